// json_ascii_run16 against a byte-by-byte reference: every stop position
// 0 to 16, every kind of byte that stops the run, and fillers at the edges of
// the plain range, with bytes after the first stop that would stop it too;
// json_quote_index16 at every position.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "base/json_plain.h"

namespace signedlink {
namespace {

size_t reference_run(const char* p) {
  size_t i = 0;
  while (i < 16) {
    const auto c = static_cast<uint8_t>(p[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
    ++i;
  }
  return i;
}

TEST(JsonAsciiRun, MatchesBytewiseForEveryStopPosition) {
  const uint8_t kStops[] = {'"', '\\', 0x00, 0x01, 0x1F, 0x80, 0xC3, 0xFF};
  const uint8_t kFillers[] = {0x20, 0x21, 'a', 0x5B, 0x5D, 0x7F};
  const uint8_t kAfter[] = {'a', '"', 0x00, 0xFF};
  for (uint8_t filler : kFillers) {
    for (uint8_t stop : kStops) {
      for (uint8_t after : kAfter) {
        for (size_t at = 0; at <= 16; ++at) {
          char buf[32];
          for (size_t i = 0; i < sizeof(buf); ++i) buf[i] = static_cast<char>(i < at ? filler : after);
          if (at < 16) buf[at] = static_cast<char>(stop);
          ASSERT_EQ(json_ascii_run16(buf), reference_run(buf))
              << "filler " << int{filler} << " stop " << int{stop} << " at " << at << " then " << int{after};
        }
      }
    }
  }
}

// json_quote_index16: the first quote at every position 0 to 16 (16: none),
// among fillers that stop other scans but not this one, with more quotes
// after it.
TEST(JsonQuoteIndex, FindsTheFirstQuoteAtEveryPosition) {
  const uint8_t kFillers[] = {0x00, 0x21, 0x23, '\\', 'a', 0xA2, 0xFF};
  for (uint8_t filler : kFillers) {
    for (size_t at = 0; at <= 16; ++at) {
      char buf[16];
      for (size_t i = 0; i < sizeof(buf); ++i) buf[i] = static_cast<char>(i < at ? filler : '"');
      ASSERT_EQ(json_quote_index16(buf), at) << "filler " << int{filler} << " at " << at;
    }
  }
}

}  // namespace
}  // namespace signedlink
