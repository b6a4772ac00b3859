// White_Space (Unicode's property, as in PropList.txt) at the UTF-8 level.
// Stripping both ends leaves nothing exactly when every character is white
// space, so one forward pass that stops at the first other character decides.
// The id is well-formed UTF-8 (the options reader checked it); each white-space
// character is matched by its full byte sequence, so a malformed byte simply
// counts as not blank.
#include "options/content_id.h"

#include <cstddef>
#include <cstdint>

namespace signedlink {
namespace {

// Returns the length of the white-space character that starts s, or 0.
size_t white_space_len(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t c = b(0);
  if (c == 0x20 || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && s.size() >= 2) {
    return (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;  // U+0085, U+00A0
  }
  if (s.size() < 3) return 0;
  if (c == 0xE1) return (b(1) == 0x9A && b(2) == 0x80) ? 3 : 0;  // U+1680
  if (c == 0xE3) return (b(1) == 0x80 && b(2) == 0x80) ? 3 : 0;  // U+3000
  if (c == 0xE2) {
    if (b(1) == 0x80) {
      uint8_t t = b(2);
      // U+2000 to U+200A, U+2028, U+2029, U+202F
      return ((t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF) ? 3 : 0;
    }
    if (b(1) == 0x81) return b(2) == 0x9F ? 3 : 0;  // U+205F
  }
  return 0;
}

}  // namespace

bool content_id_is_blank(std::string_view id) {
  while (!id.empty()) {
    size_t n = white_space_len(id);
    if (n == 0) return false;
    id.remove_prefix(n);
  }
  return true;
}

}  // namespace signedlink
