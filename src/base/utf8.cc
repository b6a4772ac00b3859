// UTF-8 checks (RFC 3629).
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace signedlink {
namespace {

inline bool is_cont(uint8_t b) { return (b & 0xC0) == 0x80; }

// Returns the length of the well-formed sequence at s[i] (1 to 4), or 0.
size_t sequence_len(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data()) + i;
  const size_t left = s.size() - i;
  uint8_t b0 = p[0];
  if (b0 < 0x80) return 1;
  if (b0 < 0xC2) return 0;
  if (b0 < 0xE0) return left >= 2 && is_cont(p[1]) ? 2 : 0;
  if (b0 < 0xF0) {
    if (left < 3 || !is_cont(p[1]) || !is_cont(p[2])) return 0;
    if (b0 == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (b0 == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b0 < 0xF5) {
    if (left < 4 || !is_cont(p[1]) || !is_cont(p[2]) || !is_cont(p[3])) return 0;
    if (b0 == 0xF0 && p[1] < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

size_t utf8_sequence_len(std::string_view s, size_t i) { return sequence_len(s, i); }

bool utf8_is_well_formed(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII are the common case; take them eight bytes at a time,
    // and a last short run as the text's last eight bytes.
    constexpr uint64_t kHighBits = 0x8080808080808080ull;
    uint64_t w;
    while (i + 8 <= s.size()) {
      std::memcpy(&w, s.data() + i, 8);
      if ((w & kHighBits) != 0) break;
      i += 8;
    }
    if (i >= s.size()) break;
    if (s.size() >= 8 && i + 8 > s.size()) {
      std::memcpy(&w, s.data() + s.size() - 8, 8);
      if ((w & kHighBits) == 0) break;
    }
    size_t n = sequence_len(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace signedlink
