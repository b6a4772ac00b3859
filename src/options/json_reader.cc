// The JSON pull reader: strings, numbers, literals and the iterative skip of
// nested values under the nesting budget (RFC 8259 grammar, RFC 3629 UTF-8).
#include "options/json_reader.h"

#include <cstring>

#include "base/json_plain.h"
#include "base/utf8.h"

namespace signedlink {
namespace {

// The midpoint between the largest finite double and 2^1024, that is
// 2^1024 - 2^970, in decimal. A magnitude at or above it rounds to infinity
// (at the midpoint itself, round half to even goes up, since the largest
// finite double has an odd significand).
constexpr char kInfinityBoundary[] =
    "17976931348623158079372897140530341507993413271003782693617377898044496829276475094664901797"
    "75872070963302864166928879109465555478519404026306574886715058206819089020007083836762738548"
    "45817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711"
    "559699508093042880177904174497792";
constexpr size_t kBoundaryDigits = sizeof(kInfinityBoundary) - 1;  // 309
static_assert(kBoundaryDigits == 309);

// Exponents beyond this decide nothing more (any document is far shorter than
// 10^15 digits), so reading stops growing them there and nothing overflows.
constexpr int64_t kExponentCap = 1'000'000'000'000'000;

// Returns the value of the four hex digits at p, or -1.
inline int32_t hex4(const char* p) {
  int32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    char c = p[i];
    int32_t d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return -1;
    }
    v = v * 16 + d;
  }
  return v;
}

inline bool is_high_surrogate(int32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool is_low_surrogate(int32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

inline size_t utf8_len_of(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

inline char* put_utf8(char* out, uint32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Walks the escapes of a validated string: calls on_run for each stretch of
// bytes taken as they are, and on_char for each escaped code point.
template <class OnRun, class OnChar>
void walk_string(std::string_view raw, OnRun on_run, OnChar on_char) {
  const char* p = raw.data();
  const char* end = p + raw.size();
  while (p != end) {
    const char* run = p;
    while (p != end && *p != '\\') ++p;
    if (p != run) on_run(run, static_cast<size_t>(p - run));
    if (p == end) break;
    char e = p[1];
    uint32_t cp;
    switch (e) {
      case 'b': cp = '\b'; p += 2; break;
      case 'f': cp = '\f'; p += 2; break;
      case 'n': cp = '\n'; p += 2; break;
      case 'r': cp = '\r'; p += 2; break;
      case 't': cp = '\t'; p += 2; break;
      case 'u': {
        auto u = static_cast<uint32_t>(hex4(p + 2));
        p += 6;
        if (u >= 0xD800 && u <= 0xDBFF) {  // validated: a low surrogate escape follows
          auto lo = static_cast<uint32_t>(hex4(p + 2));
          p += 6;
          u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        }
        cp = u;
        break;
      }
      default: cp = static_cast<uint8_t>(e); p += 2; break;  // '"', '\\' and '/'
    }
    on_char(cp);
  }
}

}  // namespace

bool JsonCursor::read_escape() {
  // p_ is on the backslash.
  if (end_ - p_ < 2) return false;
  switch (p_[1]) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
      p_ += 2;
      return true;
    case 'u': break;
    default: return false;
  }
  if (end_ - p_ < 6) return false;
  int32_t u = hex4(p_ + 2);
  if (u < 0 || is_low_surrogate(u)) return false;
  if (!is_high_surrogate(u)) {
    p_ += 6;
    return true;
  }
  // A high surrogate counts only with a low surrogate escape right after it.
  if (end_ - p_ < 12 || p_[6] != '\\' || p_[7] != 'u') return false;
  int32_t lo = hex4(p_ + 8);
  if (lo < 0 || !is_low_surrogate(lo)) return false;
  p_ += 12;
  return true;
}

bool JsonCursor::read_any_string(JsonString& out) {
  ++p_;  // the opening quote
  const char* begin = p_;
  bool escapes = false;
  bool high = false;  // whether a plain byte at or above 0x80 calls for the UTF-8 check
  for (;;) {
    const JsonPlainRun run = json_plain_run(p_, static_cast<size_t>(end_ - p_));
    p_ += run.len;
    high |= run.has_high;
    if (p_ == end_) return false;
    if (*p_ == '"') break;
    if (*p_ != '\\') return false;  // a raw control character
    escapes = true;
    if (!read_escape()) return false;
  }
  out.raw = std::string_view(begin, static_cast<size_t>(p_ - begin));
  out.has_escapes = escapes;
  ++p_;  // the closing quote
  // Escapes are ASCII, so the raw bytes are well-formed exactly when the
  // unescaped bytes are.
  return !high || utf8_is_well_formed(out.raw);
}

bool JsonCursor::read_literal(std::string_view word) {
  if (static_cast<size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
    return false;
  }
  p_ += word.size();
  return true;
}

bool JsonCursor::read_number(JsonNumber& out) {
  bool negative = consume('-');
  const char* int_begin = p_;
  // The value of the integer digits, in one scan: the first 19 always fit;
  // with a 20th, the value before it (prev) tells whether adding it
  // overflowed; past 20 digits the value is not exact.
  uint64_t value = 0;
  uint64_t prev = 0;
  if (consume('0')) {
    // A leading zero stands alone; "01" fails at the next token.
  } else if (p_ != end_ && *p_ >= '1' && *p_ <= '9') {
    while (p_ != end_ && is_digit(*p_)) {
      prev = value;
      value = value * 10 + static_cast<uint64_t>(*p_ - '0');
      ++p_;
    }
  } else {
    return false;
  }
  const auto num_digits = static_cast<size_t>(p_ - int_begin);
  const bool exact = num_digits <= 19 ||
                     (num_digits == 20 && prev <= (UINT64_MAX - static_cast<uint64_t>(p_[-1] - '0')) / 10);
  std::string_view int_digits(int_begin, static_cast<size_t>(p_ - int_begin));
  if (p_ == end_ || (*p_ != '.' && *p_ != 'e' && *p_ != 'E')) {
    // A plain integer: exact up to 2^64 - 1.
    if (exact) {
      if (!negative) {
        out = {JsonNumberKind::kUnsigned, value};
        return true;
      }
      if (value != 0 && value <= (uint64_t{1} << 63)) {
        out = {JsonNumberKind::kNegative, value};
        return true;
      }
      out = {JsonNumberKind::kFloat, 0};  // -0, or a magnitude past 2^63
      return true;
    }
    // Past 2^64 - 1 it is a float; 20 digits never overflow a double, more
    // may (a 400-digit integer does).
    if (int_digits.size() <= 20) {
      out = {JsonNumberKind::kFloat, 0};
      return true;
    }
  }
  std::string_view frac_digits;
  if (consume('.')) {
    const char* frac_begin = p_;
    while (p_ != end_ && is_digit(*p_)) ++p_;
    if (p_ == frac_begin) return false;
    frac_digits = std::string_view(frac_begin, static_cast<size_t>(p_ - frac_begin));
  }
  int64_t exponent = 0;
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    bool exp_negative = false;
    if (consume('-')) {
      exp_negative = true;
    } else {
      (void)consume('+');
    }
    if (p_ == end_ || !is_digit(*p_)) return false;
    while (p_ != end_ && is_digit(*p_)) {
      if (exponent < kExponentCap) exponent = exponent * 10 + (*p_ - '0');
      ++p_;
    }
    if (exp_negative) exponent = -exponent;
  }
  if (json_decimal_rounds_to_infinity(int_digits, frac_digits, exponent)) return false;
  out = {JsonNumberKind::kFloat, 0};
  return true;
}

bool JsonCursor::read_scalar(JsonValue& out) {
  switch (peek()) {
    case '"':
      out.kind = JsonKind::kString;
      return read_string(out.string);
    case 't':
      out.kind = JsonKind::kTrue;
      return read_literal("true");
    case 'f':
      out.kind = JsonKind::kFalse;
      return read_literal("false");
    case 'n':
      out.kind = JsonKind::kNull;
      return read_literal("null");
    default:
      out.kind = JsonKind::kNumber;
      return read_number(out.number);
  }
}

// Out of line: other_value_end calls it, and would otherwise hold a copy.
[[gnu::noinline]] bool JsonCursor::read_other_value(JsonValue& out, size_t num_open) {
  char c = peek();
  if (c == '[' || c == '{') {
    out.kind = c == '[' ? JsonKind::kArray : JsonKind::kObject;
    return skip_value_here(num_open);
  }
  return read_scalar(out);
}

const char* JsonCursor::any_string_end(JsonCursor c, JsonString& out) {
  return c.read_any_string(out) ? c.p_ : nullptr;
}

const char* JsonCursor::other_value_end(JsonCursor c, JsonValue& out, size_t num_open) {
  return c.read_other_value(out, num_open) ? c.p_ : nullptr;
}

const char* JsonCursor::skipped_value_end(JsonCursor c, size_t num_open) {
  return c.skip_value_here(num_open) ? c.p_ : nullptr;
}

bool JsonCursor::skip_value_here(size_t num_open) {
  // One bit per container opened here: set for an object, clear for an array.
  // The budget bounds how many can be open, so two words hold them all.
  static_assert(kJsonNestingBudget <= 128);
  uint64_t is_object[2] = {0, 0};
  size_t depth = 0;
  JsonValue scratch;
  JsonString key;
  for (;;) {
    // A value is expected at the cursor.
    skip_whitespace();
    char c = peek();
    if (c == '[' || c == '{') {
      if (num_open + depth + 1 >= kJsonNestingBudget) return false;
      uint64_t bit = uint64_t{1} << (depth % 64);
      if (c == '{') {
        is_object[depth / 64] |= bit;
      } else {
        is_object[depth / 64] &= ~bit;
      }
      ++depth;
      ++p_;
      skip_whitespace();
      if (!consume(c == '{' ? '}' : ']')) {
        if (c == '{' && !read_member_key(key)) return false;
        continue;  // the first element or member value
      }
      --depth;  // an empty container is a complete value
    } else if (!read_scalar(scratch)) {
      return false;
    }
    // A value is complete: close containers until one takes another element.
    for (;;) {
      if (depth == 0) return true;
      skip_whitespace();
      bool in_object = (is_object[(depth - 1) / 64] >> ((depth - 1) % 64)) & 1;
      if (consume(',')) {
        skip_whitespace();
        if (in_object && !read_member_key(key)) return false;
        break;
      }
      if (!consume(in_object ? '}' : ']')) return false;
      --depth;
    }
  }
}

size_t json_decoded_len(const JsonString& s) {
  if (!s.has_escapes) return s.raw.size();
  size_t n = 0;
  walk_string(
      s.raw, [&](const char*, size_t len) { n += len; }, [&](uint32_t cp) { n += utf8_len_of(cp); });
  return n;
}

void json_decode(char* out, const JsonString& s) {
  if (!s.has_escapes) {
    if (!s.raw.empty()) std::memcpy(out, s.raw.data(), s.raw.size());
    return;
  }
  walk_string(
      s.raw,
      [&](const char* run, size_t len) {
        std::memmove(out, run, len);  // in place, the bytes may overlap
        out += len;
      },
      [&](uint32_t cp) { out = put_utf8(out, cp); });
}

std::optional<int64_t> json_int64_view(const JsonValue& v) {
  if (v.kind != JsonKind::kNumber) return std::nullopt;
  if (v.number.kind == JsonNumberKind::kUnsigned && v.number.magnitude <= uint64_t{INT64_MAX}) {
    return static_cast<int64_t>(v.number.magnitude);
  }
  // Negation in unsigned arithmetic, then the modular conversion: 2^63 gives INT64_MIN.
  if (v.number.kind == JsonNumberKind::kNegative) return static_cast<int64_t>(0 - v.number.magnitude);
  return std::nullopt;
}

bool json_decimal_rounds_to_infinity(std::string_view int_digits, std::string_view frac_digits,
                                     int64_t exponent) {
  // The digits of int_digits followed by frac_digits, read as one sequence.
  const size_t num_int = int_digits.size();
  const size_t num_all = num_int + frac_digits.size();
  auto digit_at = [&](size_t i) { return i < num_int ? int_digits[i] : frac_digits[i - num_int]; };
  size_t first = 0;
  while (first < num_all && digit_at(first) == '0') ++first;
  if (first == num_all) return false;  // zero
  if (exponent > kExponentCap) exponent = kExponentCap;
  if (exponent < -kExponentCap) exponent = -kExponentCap;
  // The value lies in [10^(magnitude - 1), 10^magnitude). Digit counts are
  // bounded by the document's size, far below 2^62.
  int64_t magnitude = static_cast<int64_t>(num_int) - static_cast<int64_t>(first) + exponent;
  const auto boundary_magnitude = static_cast<int64_t>(kBoundaryDigits);
  if (magnitude != boundary_magnitude) return magnitude > boundary_magnitude;
  // Same decimal magnitude as the boundary: compare digit by digit, with zeros
  // after the last digit.
  for (size_t i = 0; i < kBoundaryDigits; ++i) {
    char d = first + i < num_all ? digit_at(first + i) : '0';
    if (d != kInfinityBoundary[i]) return d > kInfinityBoundary[i];
  }
  return true;  // at or above the boundary
}

}  // namespace signedlink
