// UTF-8 checks (RFC 3629) and modified UTF-8 (JNI specification).
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

#include "base/fatal.h"
#include "base/memory.h"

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

bool utf8_is_well_formed(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII are the common case; take them eight bytes at a time.
    while (i + 8 <= s.size()) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if ((w & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i >= s.size()) break;
    size_t n = sequence_len(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

Text modified_utf8_from(std::string_view s) {
  size_t extra = 1;  // the NUL terminator
  for (size_t i = 0; i < s.size();) {
    size_t n = sequence_len(s, i);
    if (n == 0) fatal_error("modified UTF-8 encoding of a malformed text");
    if (s[i] == '\0') extra += 1;
    if (n == 4) extra += 2;
    i += n;
  }
  Text out;
  out.reserve(checked_size_add(s.size(), extra));
  for (size_t i = 0; i < s.size();) {
    size_t n = sequence_len(s, i);
    const auto* p = reinterpret_cast<const uint8_t*>(s.data()) + i;
    if (p[0] == 0) {
      out.push_back(static_cast<char>(0xC0));
      out.push_back(static_cast<char>(0x80));
    } else if (n == 4) {
      uint32_t cp = (uint32_t{p[0]} & 0x07) << 18 | (uint32_t{p[1]} & 0x3F) << 12 |
                    (uint32_t{p[2]} & 0x3F) << 6 | (uint32_t{p[3]} & 0x3F);
      cp -= 0x10000;
      const uint32_t units[2] = {0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF)};
      for (uint32_t u : units) {
        out.push_back(static_cast<char>(0xE0 | (u >> 12)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      }
    } else {
      out.append(std::string_view(s.data() + i, n));
    }
    i += n;
  }
  out.push_back('\0');
  return out;
}

}  // namespace signedlink
