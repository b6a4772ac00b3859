// Owned texts, base64url and UTF-8 helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/base64url.h"
#include "base/cpu_features.h"
#include "base/decimal.h"
#include "base/text.h"
#include "base/utf8.h"
#include "support/cpu_paths.h"

namespace signedlink {
namespace {

TEST(Text, AppendGrowsAndKeepsBytes) {
  Text t;
  EXPECT_TRUE(t.empty());
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    t.append("ab");
    t.push_back('\0');
    expected += std::string("ab") + '\0';
  }
  EXPECT_EQ(t.view(), expected);
  Text moved = std::move(t);
  EXPECT_EQ(moved.size(), 300u);
  EXPECT_TRUE(t.empty());  // NOLINT(bugprone-use-after-move): moved-from texts are empty
}

struct B64Case {
  std::string bytes;
  std::string text;
};

TEST(Base64url, KnownAnswersAndStrictDecode) {
  // RFC 4648 section 10 examples, in the URL-safe alphabet without padding,
  // plus bytes that reach the last two alphabet characters.
  const B64Case cases[] = {
      {"", ""},          {"f", "Zg"},         {"fo", "Zm8"},      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "-_-_"}, {"\xff\xff\xff", "____"}, {std::string("\0\0\0", 3), "AAAA"},
  };
  for (const auto& c : cases) {
    Text t;
    base64url_append(t, as_bytes(c.bytes));
    EXPECT_EQ(t.view(), c.text);
    EXPECT_EQ(base64url_len(c.bytes.size()), c.text.size());
    size_t n = 0;
    ASSERT_TRUE(base64url_decoded_len(&n, c.text.size()));
    std::string back(n, '\0');
    EXPECT_TRUE(base64url_decode_to(reinterpret_cast<uint8_t*>(back.data()), c.text));
    EXPECT_EQ(back, c.bytes);
  }
  // Every byte value round-trips.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  Text t;
  base64url_append(t, as_bytes(all));
  std::string back(all.size(), '\0');
  EXPECT_TRUE(base64url_decode_to(reinterpret_cast<uint8_t*>(back.data()), t.view()));
  EXPECT_EQ(back, all);

  const char* refused[] = {"Zg==", "Zh", "Zm9", "Z", "Zm+v", "Zm/v", "Zm9v.", "Zm9 "};
  for (const char* r : refused) {
    size_t n = 0;
    std::string buf(8, '\0');
    bool ok = base64url_decoded_len(&n, std::strlen(r)) &&
              base64url_decode_to(reinterpret_cast<uint8_t*>(buf.data()), r);
    EXPECT_FALSE(ok) << r;
  }
}

TEST(Base64url, VectorPathMatchesPortablePath) {
  // Every length up to 456 with random bytes, and every byte value at every
  // position of a group, on the processor's vector path and on the portable
  // one; the encoders say which path they ran.
  testing::hide_cpu_features(0);
  if (!cpu_has(kCpuByteShuffle)) GTEST_SKIP() << "no vector byte shuffle";
  const Base64urlEncoder fast;
  ASSERT_NE(fast.path(), base64url_paths().software);
  testing::hide_cpu_features(kCpuByteShuffle);
  const Base64urlEncoder portable;
  testing::hide_cpu_features(0);
  ASSERT_EQ(portable.path(), base64url_paths().software);

  std::string data;
  uint32_t x = 12345;
  for (int i = 0; i < 256 + 200; ++i) {
    x = x * 1103515245u + 12345u;
    data.push_back(static_cast<char>(i < 256 ? i : static_cast<int>(x >> 24)));
  }
  for (size_t len = 0; len <= data.size(); ++len) {
    std::span<const uint8_t> in(reinterpret_cast<const uint8_t*>(data.data()), len);
    std::string a(base64url_len(len), '\0'), b(base64url_len(len), '\0');
    fast.encode_to(a.data(), in);
    portable.encode_to(b.data(), in);
    ASSERT_EQ(a, b) << len;
  }
}

TEST(Base64url, ChoosesTheWidestShuffleThereIs) {
  // AVX2 where the processor has it, SSSE3 with the wide shuffle hidden, the
  // portable encoder with both hidden.
  testing::hide_cpu_features(0);
  const std::string widest = Base64urlEncoder().path()->name;
  if (cpu_has(kCpuWideByteShuffle | kCpuByteShuffle)) {
    EXPECT_EQ(widest, "avx2");
  }
  testing::hide_cpu_features(kCpuWideByteShuffle);
  EXPECT_EQ(std::string(Base64urlEncoder().path()->name), cpu_has(kCpuByteShuffle) ? "ssse3" : "portable");
  testing::hide_cpu_features(kCpuWideByteShuffle | kCpuByteShuffle);
  EXPECT_EQ(std::string(Base64urlEncoder().path()->name), "portable");
  testing::hide_cpu_features(0);
}

TEST(Base64url, EveryPathWritesOnlyItsCharacters) {
  // The vector paths write their last characters with overlapping stores and
  // read 16-byte blocks: for every length up to 100, each path's text sits
  // between guard bytes that must stay as they were, and the input is a
  // buffer of exactly its length (so a read past it shows under valgrind or
  // a sanitizer).
  testing::hide_cpu_features(0);
  constexpr size_t kGuardLen = 32;
  for (const Base64urlImpl* path : base64url_paths().available()) {
    for (size_t len = 0; len <= 100; ++len) {
      std::vector<uint8_t> in(len);
      for (size_t i = 0; i < len; ++i) in[i] = static_cast<uint8_t>(0xfb + 37 * i);
      const size_t text_len = base64url_len(len);
      std::string out(kGuardLen + text_len + kGuardLen, '#');
      path->encode(out.data() + kGuardLen, in);
      std::string expected(text_len, '\0');
      base64url_paths().software->encode(expected.data(), in);
      EXPECT_EQ(out.substr(0, kGuardLen), std::string(kGuardLen, '#')) << path->name << ", " << len;
      EXPECT_EQ(out.substr(kGuardLen, text_len), expected) << path->name << ", " << len;
      EXPECT_EQ(out.substr(kGuardLen + text_len), std::string(kGuardLen, '#')) << path->name << ", " << len;
    }
  }
}

TEST(Decimal, EveryStepBoundary) {
  // The pair loop, the single digit, and the eight-digit steps (one and
  // two), at and around each place where the number of digits changes.
  struct Case {
    uint64_t v;
    const char* text;
  };
  const Case cases[] = {
      {0, "0"},
      {9, "9"},
      {10, "10"},
      {99, "99"},
      {100, "100"},
      {1234567, "1234567"},
      {99999999, "99999999"},
      {100000000, "100000000"},
      {1790000001, "1790000001"},
      {9999999999999999, "9999999999999999"},
      {10000000000000000, "10000000000000000"},
      {10000000000000001, "10000000000000001"},
      {18446744073709551615u, "18446744073709551615"},
  };
  char buf[kMaxInt64DecimalLen];
  for (const Case& c : cases) EXPECT_EQ(format_uint64(buf, c.v), c.text) << c.text;
  // Every value below 10^6 against the plain digit loop.
  for (uint64_t v = 0; v < 1000000; ++v) {
    std::string expected;
    for (uint64_t x = v; expected.empty() || x != 0; x /= 10) expected.insert(expected.begin(), char('0' + x % 10));
    ASSERT_EQ(format_uint64(buf, v), expected);
  }
  EXPECT_EQ(format_int64(buf, INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(format_int64(buf, -100000000), "-100000000");
  EXPECT_EQ(format_int64(buf, -1), "-1");
  EXPECT_EQ(format_int64(buf, INT64_MAX), "9223372036854775807");
}

TEST(Utf8, WellFormedness) {
  struct Case {
    std::string bytes;
    bool ok;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii text, long enough for the fast path", true},
      {"\xc3\xa9\xe2\x82\xac\xe4\xb8\xad", true},  // é € 中
      {"\xf0\x9f\x8e\xac", true},                  // U+1F3AC
      {"\xf4\x8f\xbf\xbf", true},                  // U+10FFFF
      {"\xc0\x80", false},                         // modified UTF-8 NUL
      {"\xed\xa0\x80", false},                     // lone high surrogate
      {"\xed\xbf\xbf", false},                     // lone low surrogate
      {"\xed\x9f\xbf", true},                      // U+D7FF
      {"\xe0\x80\xaf", false},                     // overlong
      {"\xf0\x8f\xbf\xbf", false},                 // overlong four bytes
      {"\xf4\x90\x80\x80", false},                 // above U+10FFFF
      {"\x80", false},                             // stray continuation
      {"\xc3", false},                             // truncated
      {"abcdefgh\xe2\x82", false},                 // truncated after the fast path
      {"abcdefghij\x80", false},                   // in a last run shorter than a word
      {"abcdefgh\xc3\xa9xyz", true},               // a sequence, then a short run
      {"\xc3\xa9" "abcdefg", true},                 // the last word overlaps the sequence
      {"\xf8\x88\x80\x80\x80", false},             // five-byte form
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_is_well_formed(c.bytes), c.ok) << c.bytes;
}

}  // namespace
}  // namespace signedlink
