// The clock reading and the expiry sum.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <limits>

#include "claims/clock.h"

namespace signedlink {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr uint64_t kNow = 1767225600;  // 2026-01-01T00:00:00Z

TEST(Clock, ReadingGivesWholeSecondsAndPre1970GivesZero) {
  struct Case {
    time_t sec;
    long nsec;
    uint64_t now_secs;
  };
  const Case cases[] = {
      {0, 0, 0},
      {static_cast<time_t>(kNow), 999999999, kNow},  // dropped, never rounded
      {static_cast<time_t>(kNow), 0, kNow},
      {-1, 999999999, 0},  // half a nanosecond before the epoch still counts as 0
      {-86400 * 365, 0, 0},
  };
  for (const auto& c : cases) {
    struct timespec ts {};
    ts.tv_sec = c.sec;
    ts.tv_nsec = c.nsec;
    EXPECT_EQ(now_secs_from(ts), c.now_secs) << c.sec << "." << c.nsec;
  }
}

TEST(ClockDeathTest, NanosecondsOutOfRangeEndTheProcess) {
  for (long nsec : {-1L, 1000000000L}) {
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(kNow);
    ts.tv_nsec = nsec;
    EXPECT_DEATH((void)now_secs_from(ts), "nanoseconds out of range") << nsec;
  }
}

TEST(Clock, RealClockAgreesWithTime) {
  // time() may read a coarser clock that lags a tick behind, so the bounds
  // come from the same clock the library reads.
  auto realtime_secs = [] {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec);
  };
  uint64_t before = realtime_secs();
  uint64_t now = read_now_secs();
  uint64_t after = realtime_secs();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

TEST(Clock, ExpirySumSaturatesInsteadOfOverflowing) {
  struct Case {
    uint64_t now;
    int64_t ttl;
    int64_t expires_at;
  };
  const uint64_t max_u = static_cast<uint64_t>(kMax);
  const Case cases[] = {
      {kNow, 0, static_cast<int64_t>(kNow)},
      {kNow, -30, static_cast<int64_t>(kNow) - 30},
      {kNow, 600, static_cast<int64_t>(kNow) + 600},
      {0, 600, 600},  // a clock before 1970 read as 0
      {0, -30, -30},
      {0, kMin, kMin},
      {1, kMin, kMin + 1},
      {kNow, kMax, kMax},  // beyond the range: saturates
      {max_u - 600, 600, kMax},
      {max_u - 600, 601, kMax},
      {max_u, 0, kMax},
      {max_u + 1, 0, kMax},  // a reading above the signed range saturates too
      {UINT64_MAX, kMin, kMax},
      {UINT64_MAX, 0, kMax},
      {max_u + 10, -20, kMax - 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(expires_at_from(c.now, c.ttl), c.expires_at) << c.now << " + " << c.ttl;
  }
}

}  // namespace
}  // namespace signedlink
