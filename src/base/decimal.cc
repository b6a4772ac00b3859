// Decimal text of 64-bit integers (see decimal.h).
#include "base/decimal.h"

namespace signedlink {
namespace {

// eight_digits returns the eight decimal digits of v (below 10^8, leading
// zeros kept) as characters, the first in the lowest byte. Each step splits
// every lane of the word at once: v into two 4-digit halves (32-bit lanes),
// each into two 2-digit pairs (16-bit lanes), each pair into its two digits
// (bytes); the divisions by 100 and 10 are multiplies and shifts that are
// exact for the lane's range (n * 5243 >> 19 is n / 100 below 43,699, and
// n * 103 >> 10 is n / 10 below 179), and no lane's product reaches the next.
[[nodiscard]] uint64_t eight_digits(uint32_t v) {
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

}  // namespace

std::string_view format_uint64(char (&buf)[kMaxInt64DecimalLen], uint64_t v) {
  constexpr uint32_t kEight = 100000000;
  size_t i = kMaxInt64DecimalLen;
  if (v >= kEight) {
    const uint64_t high = v / kEight;
    put_eight_digits(buf + 12, static_cast<uint32_t>(v - high * kEight));
    i = 12;
    v = high;
  }
  while (v >= 100) {
    const uint64_t rest = v / 100;
    const auto pair = static_cast<uint32_t>(v - rest * 100);
    const uint32_t tens = pair * 103 >> 10;
    v = rest;
    i -= 2;
    buf[i] = static_cast<char>('0' + tens);
    buf[i + 1] = static_cast<char>('0' + pair - tens * 10);
  }
  const auto last = static_cast<uint32_t>(v);
  if (last >= 10) {
    const uint32_t tens = last * 103 >> 10;
    i -= 2;
    buf[i] = static_cast<char>('0' + tens);
    buf[i + 1] = static_cast<char>('0' + last - tens * 10);
  } else {
    buf[--i] = static_cast<char>('0' + last);
  }
  return {buf + i, kMaxInt64DecimalLen - i};
}

}  // namespace signedlink
