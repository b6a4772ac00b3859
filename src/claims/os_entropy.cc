// Entropy from the kernel. Android's C library at API level 21 has no getrandom
// wrapper, so the system call is made directly; kernels before 3.17 lack it and
// answer ENOSYS, and then the device files serve.
#include "claims/os_entropy.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "base/fatal.h"

namespace signedlink {
namespace {

// Set once the kernel has answered ENOSYS, so later keyings go straight to the
// device files; set once "/dev/random" has polled readable, which happens once
// per process (the pool stays initialised from then on).
std::atomic<bool> g_getrandom_missing{false};
std::atomic<bool> g_pool_ready{false};

// Returns false when the kernel has no getrandom system call.
bool fill_from_getrandom(std::span<uint8_t> out) {
#if defined(SYS_getrandom)
  uint8_t* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    // No flags: the call blocks until the pool is initialised, then never
    // fails for lack of entropy. Short reads happen when a signal arrives.
    long n = ::syscall(SYS_getrandom, p, left, 0);
    if (n < 0) {
      int err = errno;
      if (err == EINTR) continue;
      if (err == ENOSYS && p == out.data()) return false;
      fatal_error_errno("getrandom", err);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
#else
  (void)out;
  return false;
#endif
}

void wait_for_pool() {
  if (g_pool_ready.load(std::memory_order_acquire)) return;
  int fd = ::open("/dev/random", O_RDONLY | O_CLOEXEC);
  if (fd < 0) fatal_error_errno("open /dev/random", errno);
  for (;;) {
    struct pollfd pfd = {fd, POLLIN, 0};
    int r = ::poll(&pfd, 1, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      fatal_error_errno("poll /dev/random", errno);
    }
    if (r == 1 && (pfd.revents & POLLIN) != 0) break;
    if ((pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) fatal_error("poll /dev/random: not readable");
  }
  ::close(fd);
  g_pool_ready.store(true, std::memory_order_release);
}

void fill_from_devices(std::span<uint8_t> out) {
  wait_for_pool();
  int fd;
  do {
    fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) fatal_error_errno("open /dev/urandom", errno);
  uint8_t* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    ssize_t n = ::read(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fatal_error_errno("read /dev/urandom", errno);
    }
    if (n == 0) fatal_error("read /dev/urandom: end of file");
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace

void os_entropy_fill(std::span<uint8_t> out) {
  if (!g_getrandom_missing.load(std::memory_order_relaxed)) {
    if (fill_from_getrandom(out)) return;
    g_getrandom_missing.store(true, std::memory_order_relaxed);
  }
  fill_from_devices(out);
}

void os_entropy_fill_from_devices_for_testing(std::span<uint8_t> out) { fill_from_devices(out); }

}  // namespace signedlink
