// JsonCursor: a pull reader for JSON text (RFC 8259) that validates as it
// goes and builds no document tree. The options reader walks the top-level
// object with it and lets it skip, fully validated, every value it does not
// keep. Its settings: whitespace is only space, tab, LF and CR; at most 127
// arrays and objects are open at once (a budget of 128); strings are strict
// (standard escapes only, paired surrogates, no raw control characters,
// well-formed UTF-8); numbers are unsigned or negative 64-bit integers or
// floats, and a float whose value rounds to infinity as a double is refused.
//
// The cursor reads a document followed by kJsonPadding zero bytes: it looks
// at a byte, and at the 16 bytes after an opening quote, without asking
// whether the document has ended (a NUL, a control character, stops every
// scan as the end would, and is never valid JSON).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/json_plain.h"
#include "base/text.h"

namespace signedlink {

// Each opening bracket or brace spends one unit; the reader fails when the
// budget would reach zero, so at most kJsonNestingBudget - 1 containers are
// open at the same time.
inline constexpr size_t kJsonNestingBudget = 128;

enum class JsonKind : uint8_t { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };

// What follows a value inside an array or object: a comma and another
// element, the container's close, or a fault.
enum class JsonNext : uint8_t { kElement, kClose, kFault };

enum class JsonNumberKind : uint8_t {
  kUnsigned,  // no sign, fraction or exponent; 0 to 2^64 - 1
  kNegative,  // a minus sign, no fraction or exponent; -2^63 to -1
  kFloat,     // everything else (-0, fractions, exponents, integers out of range)
};

struct JsonNumber {
  JsonNumberKind kind = JsonNumberKind::kFloat;
  // The value for kUnsigned, the magnitude (1 to 2^63) for kNegative, 0 for kFloat.
  uint64_t magnitude = 0;
};

// A string as it stands in the document: the bytes between the quotes, already
// validated. Decoding happens only for strings that are kept.
struct JsonString {
  std::string_view raw;
  bool has_escapes = false;
};

// One value read by JsonCursor::read_value. Arrays and objects are validated
// and skipped; only their kind is reported.
struct JsonValue {
  JsonKind kind = JsonKind::kNull;
  JsonString string;
  JsonNumber number;
};

// The zero bytes that follow every document a JsonCursor reads.
inline constexpr size_t kJsonPadding = 16;

class JsonCursor {
 public:
  // The kJsonPadding bytes after document must be readable and zero.
  explicit JsonCursor(std::string_view padded_document)
      : p_(padded_document.data()), end_(padded_document.data() + padded_document.size()) {}

  // skip_whitespace moves past space, tab, LF and CR, and nothing else.
  void skip_whitespace() {
    // All four lie at or below the space, so most bytes are passed by one
    // test; the padding's NUL stops it at the end.
    while (static_cast<unsigned char>(*p_) <= ' ' && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
      ++p_;
    }
  }
  // peek returns the next byte, or NUL at the end (the padding's). A raw NUL
  // is never valid JSON, so the two need no telling apart.
  [[nodiscard]] char peek() const { return *p_; }
  [[nodiscard]] bool at_end() const { return p_ == end_; }
  // consume moves past c (never NUL) when it is the next byte.
  [[nodiscard]] bool consume(char c) {
    if (*p_ != c) return false;
    ++p_;
    return true;
  }

  // next_element moves past what follows a value inside a container: a comma
  // and the whitespace after it (kElement, the cursor then on the next
  // element), or close (kClose, consumed). The compact form, a comma right
  // before the next token, takes no whitespace tests.
  [[nodiscard]] JsonNext next_element(char close) {
    if (p_[0] == ',' && static_cast<unsigned char>(p_[1]) > ' ') {
      ++p_;
      return JsonNext::kElement;
    }
    skip_whitespace();
    if (consume(close)) return JsonNext::kClose;
    if (!consume(',')) return JsonNext::kFault;
    skip_whitespace();
    return JsonNext::kElement;
  }
  // read_string reads the string whose opening quote is the next byte. Most
  // strings of a request are short and plain, so their closing quote is
  // looked for first in the 16 bytes after the opening one (readable: the
  // quote lies before the end, the padding after it).
  [[nodiscard]] bool read_string(JsonString& out) {
    const size_t len = json_ascii_run16(p_ + 1);
    if (len < 16 && p_[1 + len] == '"') {
      out.raw = std::string_view(p_ + 1, len);
      out.has_escapes = false;
      p_ += len + 2;
      return true;
    }
    return move_to(any_string_end(*this, out));
  }
  // read_value reads one value of any type at the cursor (whitespace before it
  // already skipped); num_open counts the containers open around it.
  [[nodiscard]] bool read_value(JsonValue& out, size_t num_open) {
    if (peek() == '"') {
      out.kind = JsonKind::kString;
      return read_string(out.string);
    }
    return move_to(other_value_end(*this, out, num_open));
  }
  // read_small_unsigned reads a number of 1 to 18 digits with no sign,
  // fraction or exponent, the usual number of a request, in one scan of its
  // digits. For any other value it returns false and leaves the cursor where
  // it was, for read_value to read it whole.
  [[nodiscard]] bool read_small_unsigned(uint64_t& out) {
    // The padding's NUL ends the digits at the end.
    const char* p = p_;
    uint64_t value = static_cast<uint8_t>(*p) - uint64_t{'0'};
    if (value > 9) return false;
    ++p;
    if (value != 0) {  // a leading zero stands alone
      for (const char* const limit = p + 17; p != limit; ++p) {
        const uint64_t d = static_cast<uint8_t>(*p) - uint64_t{'0'};
        if (d > 9) break;
        value = value * 10 + d;
      }
    }
    if (*p == '.' || *p == 'e' || *p == 'E' || is_digit(*p)) return false;
    p_ = p;
    out = value;
    return true;
  }
  // read_true_or_false reads the literal true or false. For any other value
  // it returns false and leaves the cursor where it was.
  [[nodiscard]] bool read_true_or_false(bool& out) {
    // Five bytes are readable: a byte of the document, then the padding.
    if (std::memcmp(p_, "true", 4) == 0) {
      p_ += 4;
      out = true;
      return true;
    }
    if (std::memcmp(p_, "fals", 4) == 0 && p_[4] == 'e') {
      p_ += 5;
      out = false;
      return true;
    }
    return false;
  }
  // skip_value validates one value of any type at the cursor and moves past it.
  [[nodiscard]] bool skip_value(size_t num_open) { return move_to(skipped_value_end(*this, num_open)); }
  // read_member_key reads an object key and the colon after it; the cursor is
  // then on the member's value.
  [[nodiscard]] bool read_member_key(JsonString& key) {
    if (peek() != '"' || !read_string(key)) return false;
    return read_colon();
  }
  // rest returns the bytes not read yet.
  [[nodiscard]] std::string_view rest() const { return {p_, static_cast<size_t>(end_ - p_)}; }
  // advance moves past num_bytes bytes that the caller has read from rest()
  // and found valid where they stand.
  void advance(size_t num_bytes) { p_ += num_bytes; }
  // read_colon reads the colon after an object key, and the whitespace
  // around it; the cursor is then on the member's value.
  [[nodiscard]] bool read_colon() {
    if (p_[0] == ':' && static_cast<unsigned char>(p_[1]) > ' ') {  // the compact form
      ++p_;
      return true;
    }
    if (*p_ == ':') {
      ++p_;
    } else {
      skip_whitespace();
      if (!consume(':')) return false;
    }
    skip_whitespace();
    return true;
  }

 private:
  // The readers out of line work on a copy of the cursor and return where
  // it ends, or null for a fault: a caller's cursor never has its address
  // taken, so that it can stay in registers while the caller writes bytes.
  static const char* any_string_end(JsonCursor c, JsonString& out);
  static const char* other_value_end(JsonCursor c, JsonValue& out, size_t num_open);
  static const char* skipped_value_end(JsonCursor c, size_t num_open);
  [[nodiscard]] bool move_to(const char* p) {
    if (p == nullptr) return false;
    p_ = p;
    return true;
  }
  [[nodiscard]] bool skip_value_here(size_t num_open);
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  [[nodiscard]] bool read_any_string(JsonString& out);
  [[nodiscard]] bool read_other_value(JsonValue& out, size_t num_open);
  [[nodiscard]] bool read_scalar(JsonValue& out);
  [[nodiscard]] bool read_number(JsonNumber& out);
  [[nodiscard]] bool read_literal(std::string_view word);
  [[nodiscard]] bool read_escape();

  const char* p_;
  const char* end_;
};

// json_decoded_len returns the number of bytes s decodes to.
[[nodiscard]] size_t json_decoded_len(const JsonString& s);

// json_decode writes the decoded bytes of s to out, which has room for
// json_decoded_len(s) bytes. out may be s.raw.data() itself, to decode in
// place: no escape decodes to more bytes than it is written with.
void json_decode(char* out, const JsonString& s);

// json_int64_view returns the value of v when it is an integer in the signed
// 64-bit range: an unsigned integer up to 2^63 - 1 or a negative integer.
[[nodiscard]] std::optional<int64_t> json_int64_view(const JsonValue& v);

// json_decimal_rounds_to_infinity reports whether the decimal number with
// integer digits int_digits, fraction digits frac_digits and exponent exponent
// has a magnitude that rounds to infinity as a double (round half to even).
// The digit texts hold only '0' to '9'.
[[nodiscard]] bool json_decimal_rounds_to_infinity(std::string_view int_digits,
                                                   std::string_view frac_digits, int64_t exponent);

}  // namespace signedlink
