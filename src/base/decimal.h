// Decimal text of 64-bit integers: no sign for zero and positive values, a
// leading "-" for negative ones, no leading zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace signedlink {

// The longest text: "-9223372036854775808" and "18446744073709551615" are 20.
inline constexpr size_t kMaxInt64DecimalLen = 20;

// format_uint64 writes v into buf and returns the text (a view into buf).
// Past eight digits the last eight are written at once, the rest two at a
// time: a 10-digit time takes one eight-digit step and one pair. Out of line in decimal.cc, so that every caller, whatever
// the optimisation level of its own file, runs the one copy built for speed.
[[nodiscard]] std::string_view format_uint64(char (&buf)[kMaxInt64DecimalLen], uint64_t v);

// format_int64 writes v into buf and returns the text (a view into buf).
[[nodiscard]] inline std::string_view format_int64(char (&buf)[kMaxInt64DecimalLen], int64_t v) {
  if (v >= 0) return format_uint64(buf, static_cast<uint64_t>(v));
  // The magnitude of INT64_MIN does not fit in int64_t, so negate unsigned.
  const uint64_t magnitude = 0 - static_cast<uint64_t>(v);
  std::string_view digits = format_uint64(buf, magnitude);
  const size_t at = static_cast<size_t>(digits.data() - buf) - 1;
  buf[at] = '-';
  return {buf + at, digits.size() + 1};
}

}  // namespace signedlink
