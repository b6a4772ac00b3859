// The real-time clock and the expiry sum.
#include "claims/clock.h"

#include <errno.h>

#include <limits>

#include "base/fatal.h"

namespace signedlink {

uint64_t read_now_secs() {
  struct timespec reading {};
  if (clock_gettime(CLOCK_REALTIME, &reading) != 0) fatal_error_errno("clock_gettime(CLOCK_REALTIME)", errno);
  return now_secs_from(reading);
}

uint64_t now_secs_from(const struct timespec& reading) {
  if (reading.tv_nsec < 0 || reading.tv_nsec > 999999999) {
    fatal_error("clock_gettime(CLOCK_REALTIME): nanoseconds out of range");
  }
  // A reading before the epoch, whole second or not, counts as the epoch.
  if (reading.tv_sec < 0) return 0;
  return static_cast<uint64_t>(reading.tv_sec);
}

int64_t expires_at_from(uint64_t now_secs, int64_t ttl_sec) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr uint64_t kMaxU = static_cast<uint64_t>(kMax);
  if (ttl_sec >= 0) {
    uint64_t ttl = static_cast<uint64_t>(ttl_sec);
    if (now_secs > kMaxU || ttl > kMaxU - now_secs) return kMax;
    return static_cast<int64_t>(now_secs + ttl);
  }
  // ttl_sec < 0: subtract its magnitude (up to 2^63) in unsigned arithmetic.
  uint64_t back = 0 - static_cast<uint64_t>(ttl_sec);
  if (now_secs >= back) {
    uint64_t diff = now_secs - back;
    return diff > kMaxU ? kMax : static_cast<int64_t>(diff);
  }
  // The result is -(back - now_secs), between -2^63 and -1; written so that
  // -2^63 needs no positive 2^63 on the way.
  return -static_cast<int64_t>(back - now_secs - 1) - 1;
}

}  // namespace signedlink
