// Host string conversion. The VM sees, per argument: FindClass,
// ExceptionCheck, GetObjectClass, IsAssignableFrom, GetStringUTFChars,
// ExceptionCheck, ReleaseStringUTFChars; and for a result NewStringUTF and
// ExceptionCheck. Nothing is cached: the string class is looked up afresh.
#include "binding/host_string.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "base/memory.h"
#include "base/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace signedlink {
namespace {

bool can_read(const JNIEnv* env) {
  if (env == nullptr || env->functions == nullptr) return false;
  const JNINativeInterface_* f = env->functions;
  return f->FindClass != nullptr && f->ExceptionCheck != nullptr &&
         f->GetObjectClass != nullptr && f->IsAssignableFrom != nullptr &&
         f->GetStringUTFChars != nullptr && f->ReleaseStringUTFChars != nullptr;
}

bool can_create(const JNIEnv* env) {
  if (env == nullptr || env->functions == nullptr) return false;
  return env->functions->NewStringUTF != nullptr && env->functions->ExceptionCheck != nullptr;
}

}  // namespace

void read_host_bytes(HostSession& session, jstring s, HostBytesFn use, void* ctx) {
  JNIEnv* env = session.env;
  if (session.exception_pending || !can_read(env)) return;
  const JNINativeInterface_* f = env->functions;

  jclass string_class = f->FindClass(env, "java/lang/String");
  if (f->ExceptionCheck(env)) {
    session.exception_pending = true;
    return;
  }
  if (string_class == nullptr || s == nullptr) return;
  jclass arg_class = f->GetObjectClass(env, s);
  if (arg_class == nullptr || !f->IsAssignableFrom(env, arg_class, string_class)) return;

  const char* chars = f->GetStringUTFChars(env, s, nullptr);
  if (f->ExceptionCheck(env)) {
    session.exception_pending = true;
    // A VM that raised and still handed out a buffer gets it back; releasing
    // is one of the calls allowed while an exception is pending.
    if (chars != nullptr) f->ReleaseStringUTFChars(env, s, chars);
    return;
  }
  if (chars == nullptr) return;
  use(ctx, std::string_view(chars, std::strlen(chars)));
  f->ReleaseStringUTFChars(env, s, chars);
}

HostTexts::~HostTexts() { secure_wipe(inline_, inline_len_); }

inline void HostTexts::append(std::string_view bytes) {
  if (!spilled_ && bytes.size() <= kInlineLen - inline_len_) {
    copy_bytes(inline_ + inline_len_, bytes.data(), bytes.size());
    inline_len_ += bytes.size();
    return;
  }
  if (!spilled_) {
    // From here on every text lives in the owned buffer; the stack copy is
    // wiped at once.
    spill_.reserve(checked_size_add(checked_size_add(inline_len_, bytes.size()), kInlineLen));
    spill_.append(std::string_view(inline_, inline_len_));
    secure_wipe(inline_, inline_len_);
    inline_len_ = 0;
    spilled_ = true;
  }
  spill_.append(bytes);
}

TextSlot HostTexts::read(HostSession& session, jstring s) {
  struct Into {
    HostTexts& texts;
    TextSlot slot;
  } into{*this, TextSlot{spilled_ ? spill_.size() : inline_len_, 0}};
  read_host_bytes(
      session, s,
      [](void* ctx, std::string_view bytes) {
        auto* in = static_cast<Into*>(ctx);
        if (!utf8_is_well_formed(bytes)) return;
        in->texts.append(bytes);
        in->slot.len = bytes.size();
      },
      &into);
  return into.slot;
}

namespace {

jstring make_host_string(HostSession& session, const char* modified_utf8) {
  JNIEnv* env = session.env;
  jstring result = env->functions->NewStringUTF(env, modified_utf8);
  if (env->functions->ExceptionCheck(env)) {
    session.exception_pending = true;
    return nullptr;
  }
  return result;
}

// Whether any byte of w is zero.
inline bool has_zero_byte(uint64_t w) {
  return ((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull) != 0;
}

// Whether a byte of the 8 at p is zero or a four-byte lead (F0 to F7).
inline bool word_is_foreign(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  const uint64_t high_nibbles = (w & 0xF0F0F0F0F0F0F0F0ull) ^ 0xF0F0F0F0F0F0F0F0ull;
  return has_zero_byte(w) || has_zero_byte(high_nibbles);
}

}  // namespace

// No U+0000 and no four-byte sequence (lead byte F0 to F4). Sixteen bytes at
// a time with SSE2, the last block overlapping the one before; eight
// elsewhere.
bool is_own_modified_utf8(std::string_view s) {
  const char* p = s.data();
  const size_t len = s.size();
  size_t i = 0;
#if defined(__SSE2__)
  if (len >= 16) {
    const __m128i lead = _mm_set1_epi8(static_cast<char>(0xF0));
    for (;; i += 16) {
      const bool last = i + 16 >= len;
      if (last) i = len - 16;
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      // max(v, F0) == v exactly for the bytes at or above F0 (unsigned).
      const __m128i foreign = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()),
                                           _mm_cmpeq_epi8(_mm_max_epu8(v, lead), v));
      if (_mm_movemask_epi8(foreign) != 0) return false;
      if (last) return true;
    }
  }
#endif
  for (; i + 8 <= len; i += 8) {
    if (word_is_foreign(p + i)) return false;
  }
  for (; i < len; ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    if (b == 0 || b >= 0xF0) return false;
  }
  return true;
}

jstring new_host_string(HostSession& session, std::string_view text) {
  if (session.exception_pending || !can_create(session.env)) return nullptr;
  Text encoded = modified_utf8_from(text);
  return make_host_string(session, encoded.data());
}

jstring new_host_string_in_place(HostSession& session, Text&& text) {
  if (session.exception_pending || !can_create(session.env)) return nullptr;
  Text owned = std::move(text);
  owned.push_back('\0');
  return make_host_string(session, owned.data());
}

}  // namespace signedlink
