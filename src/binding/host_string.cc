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
#include "binding/modified_utf8.h"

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

}  // namespace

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
