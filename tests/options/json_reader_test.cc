// The JSON reader under the options document's settings: the public JSON
// parser test suite, the nesting budget, whitespace, the three number kinds
// with the overflow boundary, and strict string decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "options/json_reader.h"
#include "support/library_adaptors.h"

namespace signedlink {
namespace {

using testing::json_document_is_readable;

// Binary mode keeps the bytes as they are on disk, which matters for files holding NULs, carriage
// returns or broken UTF-8. An empty file inserts nothing and sets the stream's failbit, but str()
// still returns the empty text.
std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Searching backwards from position 0 can match just at the start of the name, so this is a
// starts-with test. The directory is listed in no specified order, and sorting makes failures
// appear in the same order on each run.
std::vector<std::filesystem::path> suite_files(const std::string& prefix) {
  std::vector<std::filesystem::path> out;
  for (const auto& e :
       std::filesystem::directory_iterator(std::string(SIGNEDLINK_VECTORS_DIR) + "/json-test-suite")) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(JsonTestSuite, AcceptsEveryYFile) {
  auto files = suite_files("y_");
  // Without the count, a directory with no matching files would let the loop below pass without
  // testing anything.
  EXPECT_EQ(files.size(), 95u);
  for (const auto& f : files) EXPECT_TRUE(json_document_is_readable(read_bytes(f))) << f.filename();
}

TEST(JsonTestSuite, RefusesEveryNFile) {
  auto files = suite_files("n_");
  EXPECT_EQ(files.size(), 188u);
  for (const auto& f : files) EXPECT_FALSE(json_document_is_readable(read_bytes(f))) << f.filename();
}

// The implementation-defined files, each with the outcome the reader's
// settings give and the reason.
TEST(JsonTestSuite, ImplementationDefinedFilesFollowTheSettings) {
  // Only readable decides the result; reason is printed when a file's outcome differs.
  struct Outcome {
    bool readable;
    const char* reason;
  };
  const std::map<std::string, Outcome> expected = {
      {"i_number_double_huge_neg_exp.json", {true, "too small in magnitude: reads as zero"}},
      {"i_number_real_underflow.json", {true, "too small in magnitude: reads as zero"}},
      {"i_number_huge_exp.json", {false, "magnitude too large for a double"}},
      {"i_number_neg_int_huge_exp.json", {false, "magnitude too large for a double"}},
      {"i_number_pos_double_huge_exp.json", {false, "magnitude too large for a double"}},
      {"i_number_real_neg_overflow.json", {false, "magnitude too large for a double"}},
      {"i_number_real_pos_overflow.json", {false, "magnitude too large for a double"}},
      {"i_number_too_big_neg_int.json", {true, "integer below -2^63: a finite float"}},
      {"i_number_too_big_pos_int.json", {true, "integer above 2^64 - 1: a finite float"}},
      {"i_number_very_big_negative_int.json", {true, "integer below -2^63: a finite float"}},
      {"i_object_key_lone_2nd_surrogate.json", {false, "unpaired surrogate escape"}},
      {"i_string_1st_surrogate_but_2nd_missing.json", {false, "unpaired surrogate escape"}},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", {false, "unpaired surrogate escape"}},
      {"i_string_incomplete_surrogate_and_escape_valid.json", {false, "unpaired surrogate escape"}},
      {"i_string_incomplete_surrogate_pair.json", {false, "unpaired surrogate escape"}},
      {"i_string_incomplete_surrogates_escape_valid.json", {false, "unpaired surrogate escape"}},
      {"i_string_invalid_lonely_surrogate.json", {false, "unpaired surrogate escape"}},
      {"i_string_invalid_surrogate.json", {false, "unpaired surrogate escape"}},
      {"i_string_inverted_surrogates_U+1D11E.json", {false, "unpaired surrogate escape"}},
      {"i_string_lone_second_surrogate.json", {false, "unpaired surrogate escape"}},
      {"i_string_UTF-16LE_with_BOM.json", {false, "a byte-order mark before the value"}},
      {"i_string_utf16BE_no_BOM.json", {false, "NUL bytes outside a string"}},
      {"i_string_utf16LE_no_BOM.json", {false, "NUL bytes after the value"}},
      {"i_string_UTF-8_invalid_sequence.json", {false, "not well-formed UTF-8"}},
      {"i_string_UTF8_surrogate_U+D800.json", {false, "not well-formed UTF-8 (encoded surrogate)"}},
      {"i_string_invalid_utf-8.json", {false, "not well-formed UTF-8"}},
      {"i_string_iso_latin_1.json", {false, "not well-formed UTF-8"}},
      {"i_string_lone_utf8_continuation_byte.json", {false, "not well-formed UTF-8"}},
      {"i_string_not_in_unicode_range.json", {false, "not well-formed UTF-8 (above U+10FFFF)"}},
      {"i_string_overlong_sequence_2_bytes.json", {false, "not well-formed UTF-8 (overlong)"}},
      {"i_string_overlong_sequence_6_bytes.json", {false, "not well-formed UTF-8 (overlong)"}},
      {"i_string_overlong_sequence_6_bytes_null.json", {false, "not well-formed UTF-8 (overlong)"}},
      {"i_string_truncated-utf-8.json", {false, "not well-formed UTF-8"}},
      {"i_structure_500_nested_arrays.json", {false, "beyond the nesting budget"}},
      {"i_structure_UTF-8_BOM_empty_object.json", {false, "a byte-order mark before the value"}},
  };
  auto files = suite_files("i_");
  // Equal counts, together with the lookup of each file below, pair the files and the table one to
  // one: a file missing from the directory or from the table fails.
  EXPECT_EQ(files.size(), expected.size());
  for (const auto& f : files) {
    auto it = expected.find(f.filename().string());
    // The fatal form is needed here, since the next statement dereferences the iterator.
    ASSERT_NE(it, expected.end()) << "no expected outcome for " << f.filename();
    EXPECT_EQ(json_document_is_readable(read_bytes(f)), it->second.readable)
        << f.filename() << ": " << it->second.reason;
  }
}

// For example, depth 3 with "1" inside gives "[[[1]]]". The inner text itself sits inside depth
// open containers.
std::string nested_arrays(size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonReader, NestingBudgetAllows127OpenContainers) {
  EXPECT_TRUE(json_document_is_readable(nested_arrays(127)));
  EXPECT_FALSE(json_document_is_readable(nested_arrays(128)));
  // The object takes one level of the budget, so 126 arrays inside it reach 127 and 127 arrays
  // reach 128.
  EXPECT_TRUE(json_document_is_readable("{\"k\":" + nested_arrays(126) + "}"));
  EXPECT_FALSE(json_document_is_readable("{\"k\":" + nested_arrays(127) + "}"));
  // Objects and arrays spend the same budget, and closing returns it: many
  // siblings at the deepest level are fine.
  std::string mixed;
  // Each round opens an object and an array, so 63 rounds leave 126 containers open. The siblings
  // in the inner text then open and close level 127 one after another, which works only if each
  // close gives its level back.
  for (int i = 0; i < 63; ++i) mixed += "{\"a\":[";
  std::string inner = "{},{},[],[" + std::string("1") + "]";
  std::string closing;
  for (int i = 0; i < 63; ++i) closing += "]}";
  EXPECT_TRUE(json_document_is_readable(mixed + inner + closing));  // 126 + 1 open at most
  // One more array around the same siblings moves them to level 128.
  EXPECT_FALSE(json_document_is_readable(mixed + "[" + inner + "]" + closing));
  // A document far deeper than the budget is refused without recursion.
  EXPECT_FALSE(json_document_is_readable(std::string(1'000'000, '[')));
}

TEST(JsonReader, WhitespaceIsOnlySpaceTabLineFeedAndReturn) {
  EXPECT_TRUE(json_document_is_readable(" \t\r\n{ \"a\" \t:\r\n[ 1 , 2 ] }\n\r\t "));
  // Form feed and vertical tab count as space in C but not in JSON. The NUL is built by length
  // because a string made from a literal would end before it. The comma covers a trailing comma
  // inside the array as well as stray text around the document.
  for (std::string bad : {std::string("\f"), std::string("\v"), std::string(1, '\0'),
                          std::string("\xC2\xA0"), std::string("\xEF\xBB\xBF"), std::string(",")}) {
    EXPECT_FALSE(json_document_is_readable("{}" + bad)) << "after";
    EXPECT_FALSE(json_document_is_readable(bad + "{}")) << "before";
    EXPECT_FALSE(json_document_is_readable("[1" + bad + "]")) << "inside";
  }
  EXPECT_FALSE(json_document_is_readable(""));
  EXPECT_FALSE(json_document_is_readable(" \n"));
  EXPECT_FALSE(json_document_is_readable("{} {}"));
  EXPECT_FALSE(json_document_is_readable("1 2"));
}

// Reads a single value at depth 0 and reports through ok whether the whole text was used. The
// value must be judged together with ok, since one is returned on failure too.
JsonValue read_one(const std::string& text, bool* ok) {
  // Kept in a named local so that the padded text outlives the cursor made from it.
  const testing::PaddedJson padded(text);
  JsonCursor cursor = padded.cursor();
  JsonValue v;
  *ok = cursor.read_value(v, 0);
  // Trailing whitespace is skipped first, so at_end turns down just other leftovers, as in "1 2".
  // The skip also runs after a failed read, but ok then stays false.
  cursor.skip_whitespace();
  *ok = *ok && cursor.at_end();
  return v;
}

// An integer literal stays exact from -2^63 to 2^64 - 1 and becomes a float outside that range.
// Magnitude holds the absolute value for the two integer kinds and 0 for floats.
TEST(JsonReader, NumberKinds) {
  struct Case {
    const char* text;
    JsonNumberKind kind;
    uint64_t magnitude;
  };
  using K = JsonNumberKind;
  // The limits differ by sign: 9999999999999999999 fits in 64 unsigned bits, while the same digits
  // with a minus lie below -2^63 and give a float. A fraction or an exponent makes a float even
  // when the value is whole, as in 5.0, and so does -0, whose sign no integer could keep.
  const Case cases[] = {
      {"0", K::kUnsigned, 0},
      {"7", K::kUnsigned, 7},
      {"18446744073709551615", K::kUnsigned, UINT64_MAX},
      {"9999999999999999999", K::kUnsigned, 9999999999999999999u},
      {"-9999999999999999999", K::kFloat, 0},
      {"18446744073709551616", K::kFloat, 0},
      {"99999999999999999999", K::kFloat, 0},
      {"-1", K::kNegative, 1},
      {"-9223372036854775808", K::kNegative, uint64_t{1} << 63},
      {"-9223372036854775809", K::kFloat, 0},
      {"-18446744073709551615", K::kFloat, 0},
      {"-0", K::kFloat, 0},
      {"-0.0", K::kFloat, 0},
      {"5.0", K::kFloat, 0},
      {"5e0", K::kFloat, 0},
      {"5E+2", K::kFloat, 0},
      {"1e-400", K::kFloat, 0},
      {"0e999999999999999999999999", K::kFloat, 0},
  };
  for (const Case& c : cases) {
    bool ok = false;
    JsonValue v = read_one(c.text, &ok);
    ASSERT_TRUE(ok) << c.text;
    EXPECT_EQ(v.kind, JsonKind::kNumber) << c.text;
    EXPECT_EQ(v.number.kind, c.kind) << c.text;
    EXPECT_EQ(v.number.magnitude, c.magnitude) << c.text;
  }
}

TEST(JsonReader, SignedView) {
  struct Case {
    const char* text;
    std::optional<int64_t> view;
  };
  // An unsigned number has a signed view up to 2^63 - 1, and one more gives none. The lowest value
  // is the delicate one: its magnitude, 2^63, has no positive int64_t form. Floats get no view
  // even when whole, so 2.0 and -0 give nullopt, as do values that are not numbers.
  const Case cases[] = {
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", INT64_MIN},
      {"-5", -5},
      {"-0", std::nullopt},
      {"2.0", std::nullopt},
      {"\"2\"", std::nullopt},
      {"true", std::nullopt},
  };
  for (const Case& c : cases) {
    bool ok = false;
    JsonValue v = read_one(c.text, &ok);
    ASSERT_TRUE(ok) << c.text;
    EXPECT_EQ(json_int64_view(v), c.view) << c.text;
  }
}

// 2^1024 - 2^970: the smallest magnitude that rounds to infinity.
const std::string kBoundary =
    "17976931348623158079372897140530341507993413271003782693617377898044496829276475094664901797"
    "75872070963302864166928879109465555478519404026306574886715058206819089020007083836762738548"
    "45817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711"
    "559699508093042880177904174497792";

// The largest double is 2^1024 - 2^971, and the boundary lies halfway between it and 2^1024. A
// decision made from a rounded or shortened value would go wrong here, so the cases differ from
// the boundary by as little as one unit in its last digit.
TEST(JsonReader, OverflowBoundaryIsExact) {
  std::string below = kBoundary;
  // The boundary ends in 2, so this is the integer just below it, also of 309 digits.
  below.back() = '1';
  struct Case {
    std::string text;
    bool readable;
  };
  // The same value is written in several ways. Cutting the 309 digits after 200 and adding e109
  // moves the point back to the end; "0.000" in front puts 312 places after the point, which e312
  // undoes. The fraction .999999999999999999 after the lower integer still stays under the
  // boundary, so it must not be rounded up. Exponents too long for any integer type must keep
  // their direction, and a zero stays zero whatever its exponent.
  const Case cases[] = {
      {"1.7976931348623157e308", true},
      {"1.7976931348623158e308", true},  // rounds down to the largest double
      {"1.7976931348623159e308", false},
      {"-1.7976931348623159e308", false},
      {kBoundary, false},  // the midpoint rounds to even, which is 2^1024
      {"-" + kBoundary, false},
      {below, true},
      {below + ".999999999999999999", true},
      {kBoundary + ".0", false},
      {kBoundary.substr(0, 200) + "." + kBoundary.substr(200) + "e109", false},
      {below.substr(0, 200) + "." + below.substr(200) + "e109", true},
      {"0.000" + below + "e312", true},
      {"0.000" + kBoundary + "e312", false},
      {"1" + std::string(308, '0'), true},
      {"1" + std::string(309, '0'), false},  // a 310-digit integer
      {std::string(400, '9'), false},
      {"1e308", true},
      {"1e309", false},
      {"1e400", false},
      {"0.1e309", true},
      {"0.1e310", false},
      {"0.2e310", false},
      {"1e-99999999999999999999999", true},
      {"1e+99999999999999999999999", false},
      {"0.0000000000000000000000000000000000000000e99999999999999999", true},
      {"4.9e-324", true},
      {"1e-400", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_document_is_readable(c.text), c.readable) << c.text;
    // Inside an array the number is ended by a bracket instead of the end of the text, and the
    // decision must be the same in both places.
    std::string in_array = "[";
    in_array += c.text;
    in_array += ']';
    EXPECT_EQ(json_document_is_readable(in_array), c.readable) << c.text;
  }
}

// The C library's strtod rounds correctly (glibc), so it is an oracle for
// the overflow decision on literals close to the boundary.
TEST(JsonReader, OverflowDecisionAgreesWithStrtod) {
  // The fixed seed gives the same 20000 literals on each run, so a failure can be repeated.
  std::mt19937_64 rng(20240611);
  for (int i = 0; i < 20000; ++i) {
    // A prefix of the boundary's digits with its last digit nudged, at a
    // random split between integer and fraction digits and a matching exponent.
    size_t len = 1 + rng() % 330;
    std::string digits = kBoundary.substr(0, std::min(len, kBoundary.size()));
    while (digits.size() < len) digits.push_back(static_cast<char>('0' + rng() % 10));
    // Any position may be nudged, not just the last. An early digit moves the value far from the
    // boundary, a late one leaves it very close, and a delta of 0 keeps the digits as they are.
    size_t at = rng() % digits.size();
    int delta = static_cast<int>(rng() % 3) - 1;
    // Adding 10 before the remainder keeps the sum from going negative: 0 with delta -1 becomes 9,
    // and 9 with delta 1 becomes 20 % 10, which is 0.
    digits[at] = static_cast<char>('0' + (digits[at] - '0' + 10 + delta) % 10);
    // JSON forbids a leading zero before further digits, so a first digit nudged from 1 to 0 is
    // put back to 1.
    if (digits[0] == '0') digits[0] = '1';
    size_t int_len = 1 + rng() % digits.size();
    std::string text = digits.substr(0, int_len);
    // A point is written only when digits remain for it, since JSON wants at least one after the
    // point.
    if (int_len < digits.size()) {
      text += '.';
      text += digits.substr(int_len);
    }
    // The exponent puts the point back after 309 digits, the length of the boundary. With 200
    // integer digits it is 109; with 320 it is -11.
    long shift = 309 - static_cast<long>(int_len);
    // When no shift is needed the exponent may be left out, so about half of those literals end in
    // e0 and the rest have none.
    if (shift != 0 || rng() % 2) {
      text += 'e';
      text += std::to_string(shift);
    }
    // On overflow strtod returns an infinity, which isfinite turns into the refusal expected from
    // the reader.
    bool finite = std::isfinite(std::strtod(text.c_str(), nullptr));
    ASSERT_EQ(json_document_is_readable(text), finite) << text;
  }
}

// The opening quote is checked before read_string is called, and at_end makes sure the literal is
// the whole text. A failure returns an empty string, which is also what the literal "" decodes to,
// so callers have to look at ok. Decoding happens here, while the padded text is still alive.
std::string decoded(const std::string& literal, bool* ok) {
  const testing::PaddedJson padded(literal);
  JsonCursor cursor = padded.cursor();
  JsonString s;
  *ok = cursor.peek() == '"' && cursor.read_string(s) && cursor.at_end();
  if (!*ok) return "";
  // The length comes first because json_decode writes into a buffer that must already have its
  // full size.
  std::string t(json_decoded_len(s), '\0');
  json_decode(t.data(), s);
  return t;
}

TEST(JsonReader, StringsDecodeTheStandardEscapes) {
  struct Case {
    std::string literal;
    std::string text;
  };
  const Case cases[] = {
      {R"("")", ""},
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\u0000")", std::string(1, '\0')},
      {R"("\uD834\uDD1E")", "\xF0\x9D\x84\x9E"},
      {R"("\udbff\udfff!")", "\xF4\x8F\xBF\xBF!"},
      {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"\"\x7F\"", "\x7F"},
  };
  for (const Case& c : cases) {
    bool ok = false;
    EXPECT_EQ(decoded(c.literal, &ok), c.text) << c.literal;
    EXPECT_TRUE(ok) << c.literal;
  }
}

TEST(JsonReader, StringsRefuseFaults) {
  // The faults fall into four groups: unknown or short escapes, surrogates without their partner
  // or in the wrong order, raw control bytes and malformed UTF-8, and literals that end too early.
  // The NUL case passes its length, 5, because the text would otherwise stop after the letter a.
  const std::string cases[] = {
      R"("\x41")",        R"("\U0041")",       R"("\u12")",          R"("\u12g4")",
      R"("\uD800")",      R"("\uDC00")",       R"("\uD800\u0041")",  R"("\uD800\uD800")",
      R"("\uDC00\uD800")", R"("\uD800\n")",    R"("\uD800\)",        "\"a\tb\"",
      "\"a\nb\"",         std::string("\"a\0b\"", 5), "\"\x1F\"",   "\"\xC3\"",
      "\"\xC3\x28\"",     "\"\xED\xA0\x80\"",  "\"\xF4\x90\x80\x80\"", "\"\xC0\xAF\"",
      "\"\xFF\"",         "\"abc",             "\"abc\\\"",          "\"\\",
  };
  for (const std::string& c : cases) {
    // Starts as true, so the check below holds only if decoded clears it.
    bool ok = true;
    decoded(c, &ok);
    EXPECT_FALSE(ok) << c;
    // The same fault is tried as a nested value and then as a key. An unclosed literal takes the
    // brackets after it into the string, so the document stays unfinished and is still refused.
    EXPECT_FALSE(json_document_is_readable("{\"k\":[" + c + "]}")) << c;
    EXPECT_FALSE(json_document_is_readable("{" + c + ":1}")) << c;
  }
}

}  // namespace
}  // namespace signedlink
