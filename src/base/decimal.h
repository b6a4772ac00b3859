// Decimal text of 64-bit integers: no sign for zero and positive values, a
// leading "-" for negative ones, no leading zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace signedlink {

// The longest text: "-9223372036854775808" and "18446744073709551615" are 20.
inline constexpr size_t kMaxInt64DecimalLen = 20;

// eight_digits returns the eight decimal digits of v (below 10^8, leading
// zeros kept) as characters, the first in the lowest byte. Each step splits
// every lane of the word at once: v into two 4-digit halves (32-bit lanes),
// each into two 2-digit pairs (16-bit lanes), each pair into its two digits
// (bytes); the divisions by 100 and 10 are multiplies and shifts that are
// exact for the lane's range (n * 5243 >> 19 is n / 100 below 43,699, and
// n * 103 >> 10 is n / 10 below 179), and no lane's product reaches the next.
[[nodiscard]] inline uint64_t eight_digits(uint32_t v) {
  const uint64_t halves = uint64_t{v / 10000} | uint64_t{v % 10000} << 32;
  const uint64_t hundreds = ((halves * 5243) >> 19) & 0x0000007f0000007full;
  const uint64_t pairs = hundreds | (halves - hundreds * 100) << 16;
  const uint64_t tens = ((pairs * 103) >> 10) & 0x000f000f000f000full;
  const uint64_t digits = tens | (pairs - tens * 10) << 8;
  return digits + 0x3030303030303030ull;
}

// put_eight_digits writes the eight digits of v (below 10^8) at p.
inline void put_eight_digits(char* p, uint32_t v) {
  const uint64_t digits = eight_digits(v);
  for (unsigned k = 0; k < 8; ++k) p[k] = static_cast<char>(digits >> (8 * k));
}

// format_uint64 writes v into buf and returns the text (a view into buf).
// Past eight digits the last eight (and then eight more) are written at
// once, the rest two at a time: a 10-digit time takes one eight-digit step
// and one pair.
[[gnu::noinline]] inline std::string_view format_uint64(char (&buf)[kMaxInt64DecimalLen], uint64_t v) {
  constexpr uint32_t kEight = 100000000;
  size_t i = kMaxInt64DecimalLen;
  if (v >= kEight) {
    uint64_t high = v / kEight;
    put_eight_digits(buf + 12, static_cast<uint32_t>(v - high * kEight));
    i = 12;
    if (high >= kEight) {
      const uint64_t higher = high / kEight;
      put_eight_digits(buf + 4, static_cast<uint32_t>(high - higher * kEight));
      i = 4;
      high = higher;
    }
    v = high;
  }
  auto small = static_cast<uint32_t>(v);
  while (small >= 100) {
    const uint32_t pair = small % 100;
    small /= 100;
    const uint32_t tens = pair * 103 >> 10;
    i -= 2;
    buf[i] = static_cast<char>('0' + tens);
    buf[i + 1] = static_cast<char>('0' + pair - tens * 10);
  }
  if (small >= 10) {
    const uint32_t tens = small * 103 >> 10;
    i -= 2;
    buf[i] = static_cast<char>('0' + tens);
    buf[i + 1] = static_cast<char>('0' + small - tens * 10);
  } else {
    buf[--i] = static_cast<char>('0' + small);
  }
  return {buf + i, kMaxInt64DecimalLen - i};
}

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
