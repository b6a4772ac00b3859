// The fatal end of the failure policy: standard error, then the Android abort
// message (looked up at run time, so the same code runs on Linux), then abort.
#include "base/fatal.h"

#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/decimal.h"

namespace signedlink {
namespace {

// Ends the process after reporting why. The three public functions pass their text to finish, two
// of them first assembling it in a fixed stack buffer. The line goes to standard error before the
// symbol lookup and malloc, so trouble there cannot hold it back.
constexpr std::string_view kPrefix = "signedlink: fatal: ";

// A short write advances p and loops for the rest; EINTR retries, and another error drops what is
// left.
void write_all(std::string_view s) {
  const char* p = s.data();
  size_t left = s.size();
  while (left > 0) {
    ssize_t n = ::write(2, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

[[noreturn]] void finish(std::string_view description, bool may_allocate) {
  write_all(kPrefix);
  write_all(description);
  write_all("\n");
  if (may_allocate && !description.empty()) {
    using SetAbortMessage = void (*)(const char*);
    void* sym = ::dlsym(RTLD_DEFAULT, "android_set_abort_message");
    if (sym != nullptr) {
      // The abort message keeps the pointer, so the copy is never freed.
      char* copy = static_cast<char*>(std::malloc(description.size() + 1));
      if (copy != nullptr) {
        // A view need not end in NUL, which a C string must, hence the extra byte.
        std::memcpy(copy, description.data(), description.size());
        copy[description.size()] = '\0';
        reinterpret_cast<SetAbortMessage>(sym)(copy);
      }
    }
  }
  std::abort();
}

}  // namespace

void fatal_error(std::string_view description) { finish(description, true); }

void fatal_error_errno(std::string_view what, int err) {
  char buf[256];
  char digits[kMaxInt64DecimalLen];
  std::string_view num = format_int64(digits, err);
  size_t len = 0;
  auto put = [&](std::string_view s) {
    // Clips to the room left: after a what of 250 bytes, ": errno " keeps 6 of its 8 bytes and the
    // number is lost.
    size_t n = s.size() < sizeof buf - len ? s.size() : sizeof buf - len;
    std::memcpy(buf + len, s.data(), n);
    len += n;
  };
  put(what);
  put(": errno ");
  put(num);
  finish(std::string_view(buf, len), true);
}

void fatal_out_of_memory(size_t num_bytes) {
  // The copies below are not clipped: 34 head bytes, at most 20 digits of a 64-bit count and 6
  // tail bytes need 60 of the 96.
  char buf[96];
  char digits[kMaxInt64DecimalLen];
  std::string_view num = format_uint64(digits, num_bytes);
  constexpr std::string_view kHead = "out of memory: could not allocate ";
  constexpr std::string_view kTail = " bytes";
  size_t len = 0;
  std::memcpy(buf, kHead.data(), kHead.size());
  len += kHead.size();
  std::memcpy(buf + len, num.data(), num.size());
  len += num.size();
  std::memcpy(buf + len, kTail.data(), kTail.size());
  len += kTail.size();
  finish(std::string_view(buf, len), false);
}

}  // namespace signedlink
