// The bytes that a JSON string holds as they are: everything but the double
// quote, the backslash and the control characters below 0x20. The claims
// writer scans for the first byte that needs an escape eight bytes at a time;
// the options reader, whose strings are mostly a few bytes long, keeps a
// per-byte table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace signedlink {

// json_plain_prefix_len returns how many leading bytes of p[0, len) are
// plain.
[[nodiscard]] inline size_t json_plain_prefix_len(const char* p, size_t len) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    // A byte below 0x20, or equal to '"' or '\\' (each exact as a yes/no for
    // the whole word; the byte itself is then found one at a time).
    const uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
    const uint64_t q = w ^ (kOnes * '"');
    const uint64_t b = w ^ (kOnes * '\\');
    const uint64_t quote = (q - kOnes) & ~q & kHigh;
    const uint64_t backslash = (b - kOnes) & ~b & kHigh;
    if ((below_space | quote | backslash) != 0) break;
  }
  for (; i < len; ++i) {
    const auto c = static_cast<uint8_t>(p[i]);
    if (c < 0x20 || c == '"' || c == '\\') break;
  }
  return i;
}

}  // namespace signedlink
