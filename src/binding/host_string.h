// Conversion of host strings into owned UTF-8 texts and back, through the
// JNIEnv function table. Once a VM call has left a Java exception pending, the
// JNI rules allow only a few calls; HostSession remembers that state so that no
// later conversion calls into the VM again. It also holds the string class,
// looked up once per call and shared by its conversions.
#pragma once

#include <jni.h>

#include <string_view>

#include "base/text.h"
#include "binding/modified_utf8.h"

namespace signedlink {

struct HostSession {
  JNIEnv* env = nullptr;
  bool exception_pending = false;
  // A local reference of this call, found by its first read (a lookup that
  // gave nothing is tried again by the next read).
  jclass string_class = nullptr;
};

// HostBytesFn: given the VM's bytes of a host string for the length of one
// call; they are the VM's modified UTF-8, not checked here.
using HostBytesFn = void (*)(void* ctx, std::string_view bytes);

// kHostBytesStackLen: read_host_bytes has the VM write a string's bytes into
// a stack buffer of this size when they are sure to fit (three bytes a UTF-16
// unit, and a NUL); a longer string is read where the VM holds it.
inline constexpr size_t kHostBytesStackLen = 4096;

// read_host_bytes calls use with the bytes of s (no call when s is null, not
// a string or unreadable, or when the session's env cannot make the calls),
// from a buffer that lives until use returns, so a reader that checks what it
// reads needs no copy of its own. The buffer is not wiped: it is meant for
// texts that are not secret.
void read_host_bytes(HostSession& session, jstring s, HostBytesFn use, void* ctx);

// HostTexts: texts read from the host into one buffer, kept on the stack
// while they fit in kInlineLen bytes and moved to an owned text past that.
// Views of them (view, by slot) are valid until the next read. Every byte
// is wiped when it is released.
class HostTexts {
 public:
  static constexpr size_t kInlineLen = 256;

  HostTexts() = default;
  HostTexts(const HostTexts&) = delete;
  HostTexts& operator=(const HostTexts&) = delete;
  ~HostTexts();

  // read appends the UTF-8 bytes of s and says where they are; nothing is
  // appended (an empty text) when s is null, not a string, unreadable, or not
  // well-formed UTF-8, or when the session's env cannot make the calls. A
  // short text the VM writes straight after the texts held; a long one is
  // copied from the VM's buffer, released before read returns.
  [[nodiscard]] TextSlot read(HostSession& session, jstring s);
  [[nodiscard]] std::string_view view(TextSlot slot) const {
    return {(spilled_ ? spill_.data() : inline_) + slot.offset, slot.len};
  }

 private:
  // append adds bytes after the texts held, moving them all to the owned
  // buffer (and wiping the stack copy) when they no longer fit inline.
  void append(std::string_view bytes);

  char inline_[kInlineLen];
  size_t inline_len_ = 0;
  bool spilled_ = false;
  Text spill_;
};

// new_host_string returns a new local reference to a host string holding
// text (well-formed UTF-8), or null when the VM cannot make one.
[[nodiscard]] jstring new_host_string(HostSession& session, std::string_view text);

// The spare room new_host_string_in_place needs after a text's bytes: the
// NUL of a C string.
inline constexpr size_t kHostStringTerminatorLen = 1;

// new_host_string_in_place is new_host_string of a text whose modified UTF-8
// the caller knows to be its own bytes (is_own_modified_utf8 of the text, or
// of every part of it that is not ASCII, binding/modified_utf8.h), and which
// the NUL of a C string already follows, in its spare room (a NUL stored just
// before the VM reads the bytes would hold up the VM's scan for it).
[[nodiscard]] jstring new_host_string_in_place(HostSession& session, Text&& text);

}  // namespace signedlink
