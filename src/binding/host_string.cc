// Host string conversion. The VM sees, per call, FindClass and ExceptionCheck
// once (the string class, shared by the call's reads); per argument
// IsInstanceOf, GetStringLength, GetStringUTFRegion into a buffer of ours and
// ExceptionCheck (or, for a text too long for that buffer,
// GetStringUTFChars, ExceptionCheck and ReleaseStringUTFChars); and for a
// result NewStringUTF and ExceptionCheck. Nothing outlives the call.
#include "binding/host_string.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "base/fatal.h"
#include "base/memory.h"
#include "base/utf8.h"
#include "binding/modified_utf8.h"

namespace signedlink {
namespace {

bool can_read(const JNIEnv* env) {
  if (env == nullptr || env->functions == nullptr) return false;
  const JNINativeInterface_* f = env->functions;
  return f->FindClass != nullptr && f->ExceptionCheck != nullptr && f->IsInstanceOf != nullptr &&
         f->GetStringLength != nullptr && f->GetStringUTFRegion != nullptr &&
         f->GetStringUTFChars != nullptr && f->ReleaseStringUTFChars != nullptr;
}

bool can_create(const JNIEnv* env) {
  if (env == nullptr || env->functions == nullptr) return false;
  return env->functions->NewStringUTF != nullptr && env->functions->ExceptionCheck != nullptr;
}

// A UTF-16 unit takes at most three bytes of modified UTF-8 (a character above
// U+FFFF is two units of three bytes each).
constexpr size_t kMaxBytesPerUnit = 3;

// readable_units returns the length of s in UTF-16 units, or -1 when s is not
// to be read: null, not a string, or the session unable to make the calls
// (checked with the string class's lookup, once per session).
jsize readable_units(HostSession& session, jstring s) {
  JNIEnv* env = session.env;
  if (session.exception_pending) return -1;
  if (session.string_class == nullptr) {
    if (!can_read(env)) return -1;
    const JNINativeInterface_* f = env->functions;
    jclass string_class = f->FindClass(env, "java/lang/String");
    if (f->ExceptionCheck(env)) {
      session.exception_pending = true;
      return -1;
    }
    if (string_class == nullptr) return -1;
    session.string_class = string_class;
  }
  if (s == nullptr) return -1;
  const JNINativeInterface_* f = env->functions;
  if (!f->IsInstanceOf(env, s, session.string_class)) return -1;
  return f->GetStringLength(env, s);
}

// region_fits reports whether room bytes hold the modified UTF-8 of num_units
// UTF-16 units at the most it can take, and a zero byte after it.
bool region_fits(jsize num_units, size_t room) {
  return uint64_t{static_cast<uint32_t>(num_units)} * kMaxBytesPerUnit < room;
}

// zero_free reports whether none of the n bytes at p is zero. It reads words
// (the last one overlapping the one before): subtracting 1 from every byte
// sets the high bit of the lowest zero byte, and borrows nothing while none
// is zero, so (w - 1s) & ~w has a high bit set exactly when w holds a zero.
bool zero_free(const char* p, size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  if (n < 8) {
    for (size_t i = 0; i < n; ++i) {
      if (p[i] == 0) return false;
    }
    return true;
  }
  uint64_t flags = 0;
  uint64_t w;
  for (size_t i = 0; i + 8 < n; i += 8) {
    std::memcpy(&w, p + i, 8);
    flags |= (w - kOnes) & ~w;
  }
  std::memcpy(&w, p + n - 8, 8);
  flags |= (w - kOnes) & ~w;
  return (flags & kHighs) == 0;
}

// read_region has the VM write the modified UTF-8 of the num_units units of s
// at out (room for region_fits) and returns its length; nothing is read when
// the VM raises. The JNI rules do not promise a NUL after the bytes, so out is
// zeroed first: modified UTF-8 holds no zero byte, so the first one ends the
// text (as it ends a C string from the VM).
size_t read_region(HostSession& session, char* out, jstring s, jsize num_units) {
  JNIEnv* env = session.env;
  const JNINativeInterface_* f = env->functions;
  std::memset(out, 0, static_cast<size_t>(num_units) * kMaxBytesPerUnit + 1);
  f->GetStringUTFRegion(env, s, 0, num_units, out);
  if (f->ExceptionCheck(env)) {
    session.exception_pending = true;
    return 0;
  }
  // A text of one byte a unit (ASCII, the usual case) ends at out[num_units]
  // when no byte before is zero: a word-wise check tells it, where strlen's
  // wider loads of the bytes the VM has just written wait for its stores to
  // land. Otherwise (more bytes, a zero the VM should not have written, or a
  // VM that wrote nothing) the first zero ends the text.
  const size_t n = static_cast<size_t>(num_units);
  if (out[n] == 0 && zero_free(out, n)) return n;
  return std::strlen(out);
}

// One copy of read_into for both callers, since the object's size counts:
// GCC would otherwise also make a copy with the key texts' reader folded in.
#if defined(__clang__)
#define SIGNEDLINK_ONE_COPY [[gnu::noinline]]
#else
#define SIGNEDLINK_ONE_COPY [[gnu::noinline, gnu::noclone]]
#endif

// read_into calls use with the bytes of s, written by the VM at room when
// they are sure to fit in its room_len bytes, else where the VM holds them.
SIGNEDLINK_ONE_COPY void read_into(HostSession& session, char* room, size_t room_len,
                                   jstring s, HostBytesFn use, void* ctx) {
  const jsize num_units = readable_units(session, s);
  if (num_units < 0) return;
  if (region_fits(num_units, room_len)) {
    const size_t len = read_region(session, room, s, num_units);
    if (!session.exception_pending) use(ctx, std::string_view(room, len));
    return;
  }
  JNIEnv* env = session.env;
  const JNINativeInterface_* f = env->functions;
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

}  // namespace

void read_host_bytes(HostSession& session, jstring s, HostBytesFn use, void* ctx) {
  char bytes[kHostBytesStackLen];  // not secret (see the header): not wiped
  read_into(session, bytes, sizeof bytes, s, use, ctx);
}

// The VM may have written anywhere in inline_, texts kept or refused alike.
HostTexts::~HostTexts() { secure_wipe(inline_, kInlineLen); }

inline void HostTexts::append(std::string_view bytes) {
  if (!spilled_ && bytes.size() <= kInlineLen - inline_len_) {
    // Only texts read where the VM holds them come here (long ones, rare):
    // a plain copy will do.
    std::memcpy(inline_ + inline_len_, bytes.data(), bytes.size());
    inline_len_ += bytes.size();
    return;
  }
  if (!spilled_) {
    // From here on every text lives in the owned buffer; the stack copy is
    // wiped at once.
    spill_.reserve(checked_size_add(checked_size_add(inline_len_, bytes.size()), kInlineLen));
    spill_.append(std::string_view(inline_, inline_len_));
    secure_wipe(inline_, kInlineLen);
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
  // While the texts are inline, the VM may write right after them.
  char* room = spilled_ ? nullptr : inline_ + inline_len_;
  read_into(
      session, room, spilled_ ? 0 : kInlineLen - inline_len_, s,
      [](void* ctx, std::string_view bytes) {
        auto* in = static_cast<Into*>(ctx);
        if (!utf8_is_well_formed(bytes)) return;
        HostTexts& t = in->texts;
        if (!t.spilled_ && bytes.data() == t.inline_ + t.inline_len_) {
          t.inline_len_ += bytes.size();
        } else {
          t.append(bytes);
        }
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

}  // namespace

jstring new_host_string(HostSession& session, std::string_view text) {
  if (session.exception_pending || !can_create(session.env)) return nullptr;
  Text encoded = modified_utf8_from(text);
  return make_host_string(session, encoded.data());
}

jstring new_host_string_in_place(HostSession& session, Text&& text) {
  if (session.exception_pending || !can_create(session.env)) return nullptr;
  Text owned = std::move(text);
  if (owned.capacity() == owned.size() || owned.data()[owned.size()] != '\0') {
    fatal_error("host string: the text has no NUL after it");
  }
  return make_host_string(session, owned.data());
}

}  // namespace signedlink
