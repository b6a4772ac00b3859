// Modified UTF-8: the encoding of result strings, and the check that a text
// is its own modified UTF-8, each form of it called directly over every length
// from 0 to 48 with a foreign byte at every position or none.
#include "binding/modified_utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace signedlink {
namespace {

TEST(Utf8, ModifiedUtf8Encoding) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", std::string("\0", 1)},
      {"abc", std::string("abc\0", 4)},
      {std::string("a\0b", 3), std::string("a\xc0\x80" "b\0", 5)},
      {"\xc3\xa9\xe2\x82\xac", std::string("\xc3\xa9\xe2\x82\xac\0", 6)},
      {"\xf0\x9f\x8e\xac", std::string("\xed\xa0\xbc\xed\xbe\xac\0", 7)},  // U+1F3AC
      {"\xf4\x8f\xbf\xbf", std::string("\xed\xaf\xbf\xed\xbf\xbf\0", 7)},  // U+10FFFF
  };
  for (const auto& c : cases) {
    Text t = modified_utf8_from(c.in);
    EXPECT_EQ(std::string(t.view()), c.out);
  }
}

// The reference: no byte 00 and no byte at or above F0.
bool own_reference(const std::string& s) {
  for (unsigned char b : s) {
    if (b == 0 || b >= 0xF0) return false;
  }
  return true;
}

TEST(Utf8, OwnModifiedUtf8EveryFormAgreesWithTheReference) {
  struct Form {
    const char* name;
    bool (*check)(std::string_view);
  };
  const std::vector<Form> forms = {
      {"words", modified_utf8_detail::is_own_words},
#if defined(SIGNEDLINK_MODIFIED_UTF8_VECTOR)
      {"vector", modified_utf8_detail::is_own_vector},
#endif
      {"chosen", is_own_modified_utf8},
  };
  // Foreign bytes, and high bytes that are not (continuations, leads of two
  // and three bytes), each alone at every position.
  const unsigned char bytes[] = {0x00, 0xF0, 0xF4, 0xFF, 0x80, 0xC3, 0xEF, 0x7F};
  for (size_t len = 0; len <= 48; ++len) {
    for (size_t at = 0; at <= len; ++at) {  // len: none
      for (unsigned char b : bytes) {
        std::string text(len, 'a');
        if (at < len) text[at] = static_cast<char>(b);
        const std::vector<char> buf(text.begin(), text.end());  // nothing readable past the end
        const bool want = own_reference(text);
        for (const Form& f : forms) {
          ASSERT_EQ(f.check({buf.data(), buf.size()}), want)
              << f.name << ", " << len << " bytes, byte " << int(b) << " at " << at;
        }
        if (at == len) break;
      }
    }
  }
}

}  // namespace
}  // namespace signedlink
