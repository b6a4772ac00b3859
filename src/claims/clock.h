// The mint's clock reading and expiry time: whole seconds of the real-time
// clock since the Unix epoch, and expires_at = now + time to live as a signed
// 64-bit Unix time that saturates instead of overflowing.
#pragma once

#include <cstdint>
#include <ctime>

namespace signedlink {

// read_now_secs returns the whole seconds of CLOCK_REALTIME since
// 1970-01-01T00:00:00 UTC, or 0 for a reading before that instant. A clock that
// cannot be read ends the process.
[[nodiscard]] uint64_t read_now_secs();

// now_secs_from returns the whole seconds of reading (the nanoseconds dropped),
// or 0 when it lies before the epoch. A nanosecond field outside 0 to
// 999,999,999 ends the process: the clock is then not to be trusted.
[[nodiscard]] uint64_t now_secs_from(const struct timespec& reading);

// expires_at_from returns now_secs + ttl_sec. A sum beyond the signed 64-bit
// range saturates at its largest value (a link that never expires in
// practice); nothing else is clamped, so a negative ttl_sec gives an expiry in
// the past.
[[nodiscard]] int64_t expires_at_from(uint64_t now_secs, int64_t ttl_sec);

}  // namespace signedlink
