// The claim set writer: one pass over the members, in the order they are
// written (the byte order of their names). The members are the claims of the
// request's rows (options/option_rows.h), merged at compile time with the
// link's own four, "exp", "kid", "nce" and "v", which are always there:
//   "audio" "compact" "dub" "e" "exp" "expand" "format" "id" "kid" "lang"
//   "nce" "op" "opensubs" "preferAlt" "providers" "s" "servers" "stream"
//   "subtitles" "type" "v" "verify"
// A row's kind says when its claim is written: texts ("id", "op", "type") and
// counts ("e", "s") always; optional texts and lists when the request holds
// them (empty included); flags only in their non-default state, as a
// constant: 1 for a flag that defaults to false, 0 for "subtitles", which
// defaults to true.
//
// Every member is written as ',"name":value' and the first comma then becomes
// the opening brace, so no member asks whether it is the first. One walk
// serves both the text and its exact length: the writer keeps its position in
// a local (never in memory that a byte store could alias), checks the room
// once per piece, and once a piece does not fit it writes nothing more but
// goes on adding up the lengths, so a caller that needs a larger buffer learns
// its size from the same code. A string of up to 16 bytes (nearly every one)
// is checked and copied in one step, as two overlapping words in one vector
// lane; a longer one is scanned sixteen bytes at a time and then copied; only
// a string holding a byte to escape, or one that does not fit, goes through
// the escape path.
#include "claims/claim_set.h"

#include <cstring>
#include <utility>

#include "base/fatal.h"
#include "base/json_plain.h"
#include "base/memory.h"

namespace signedlink {
namespace {

// The escape of each byte below 0x20 and of the two that JSON quotes: 0 means
// the byte stands as it is, 'u' means the six-character \u00xx form.
constexpr char escape_of(uint8_t c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case 0x08: return 'b';
    case 0x09: return 't';
    case 0x0A: return 'n';
    case 0x0C: return 'f';
    case 0x0D: return 'r';
    default: return c < 0x20 ? 'u' : 0;
  }
}

// Where the writer writes: text goes to out[0, cap). Beside it, each piece
// gets pos, the length so far, and returns the new one; pos beyond cap means
// a piece did not fit: out then holds a partial text and pos goes on
// counting. Every count stays within the signed machine
// word (checked where a piece's length comes from the caller), so pos + n
// never wraps for a piece of memory's size.
struct Place {
  char* out;
  size_t cap;
};

// put_bytes writes n bytes at pos when they fit and returns the new length.
[[gnu::noinline]] size_t put_bytes(Place at, size_t pos, const char* s, size_t n) {
  if (pos + n <= at.cap && n != 0) std::memcpy(at.out + pos, s, n);
  return checked_size_add(pos, n);
}

// put_byte writes c at pos when it fits and returns the new length.
inline size_t put_byte(Place at, size_t pos, char c) {
  if (pos < at.cap) at.out[pos] = c;
  return checked_size_add(pos, 1);
}

// plain_prefix_len returns how many leading bytes of s[0, n) need no escape,
// looking at sixteen bytes (or a word) at a time.
[[gnu::noinline]] size_t plain_prefix_len(const char* s, size_t n) {
  using namespace json_plain_detail;
  size_t i = 0;
#if defined(SIGNEDLINK_JSON_PLAIN_VECTOR)
  for (; i + 16 <= n; i += 16) {
    Mask highs;
    const Mask stops = stops16(load16(s + i), highs);
    if (stops != 0) return i + first_stop(stops);
  }
#else
  for (; i + 8 <= n && !has_stop(load64(s + i)); i += 8) {
  }
#endif
  for (; i < n; ++i) {
    const auto c = static_cast<uint8_t>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\') break;
  }
  return i;
}

// put_escaped writes the rest of a string from s, its closing quote
// included, escaping what JSON requires; the opening quote and the plain
// prefix before s are written. Off the usual path: a string with an escape,
// or one that does not fit.
[[gnu::noinline]] size_t put_escaped(Place at, size_t pos, std::string_view s) {
  size_t i = 0;
  while (true) {
    const size_t run = plain_prefix_len(s.data() + i, s.size() - i);
    pos = put_bytes(at, pos, s.data() + i, run);
    i += run;
    if (i == s.size()) break;
    const auto c = static_cast<uint8_t>(s[i++]);
    const char e = escape_of(c);
    char esc[6] = {'\\', e, '0', '0', 0, 0};
    size_t esc_len = 2;
    if (e == 'u') {
      constexpr char kHex[] = "0123456789abcdef";
      esc[4] = kHex[c >> 4];
      esc[5] = kHex[c & 0x0F];
      esc_len = 6;
    }
    pos = put_bytes(at, pos, esc, esc_len);
  }
  return put_bytes(at, pos, "\"", 1);
}

// put_string_general is put_string for any string: its plain prefix found
// and copied, then put_escaped when a byte needs an escape or the string
// does not fit.
[[gnu::noinline]] size_t put_string_general(Place at, size_t pos, std::string_view s) {
  const size_t n = s.size();
  // n + 2 cannot wrap: s lies in memory.
  if (n + 2 <= at.cap && pos <= at.cap - (n + 2)) {
    char* d = at.out + pos;
    d[0] = '"';
    const size_t plain_len = plain_prefix_len(s.data(), n);
    std::memcpy(d + 1, s.data(), plain_len);
    if (plain_len == n) {
      d[n + 1] = '"';
      return pos + n + 2;
    }
    return put_escaped(at, pos + 1 + plain_len, {s.data() + plain_len, n - plain_len});
  }
  // It does not fit, so nothing more is written: a string without escapes
  // (nearly all, and all of a length count) only adds its length.
  if (plain_prefix_len(s.data(), n) == n) return checked_size_add(pos, checked_size_add(n, 2));
  return put_escaped(at, put_byte(at, pos, '"'), s);
}
#if defined(SIGNEDLINK_JSON_PLAIN_VECTOR)
// The 8 bytes at lo and the 8 at hi as one lane, and back: a string of 8 to
// 16 bytes goes from memory to the lane and out again without passing
// through general registers.
#if defined(__SSE2__)
inline json_plain_detail::Lane load_words(const char* lo, const char* hi) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lo)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(hi)));
}
inline void store_words(char* lo, char* hi, json_plain_detail::Lane v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(lo), v);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(hi), _mm_unpackhi_epi64(v, v));
}
#else
inline json_plain_detail::Lane load_words(const char* lo, const char* hi) {
  return vcombine_u8(vld1_u8(reinterpret_cast<const uint8_t*>(lo)), vld1_u8(reinterpret_cast<const uint8_t*>(hi)));
}
inline void store_words(char* lo, char* hi, json_plain_detail::Lane v) {
  vst1_u8(reinterpret_cast<uint8_t*>(lo), vget_low_u8(v));
  vst1_u8(reinterpret_cast<uint8_t*>(hi), vget_high_u8(v));
}
#endif
#endif

// put_string writes s as a JSON string at pos and returns the new length.
// A string of at most 16 bytes (nearly every one of a request) is looked at
// in one step: as two overlapping words that cover it (a short one padded
// with spaces, which are plain), and copied when they hold no stop.
[[gnu::noinline]] size_t put_string(Place at, size_t pos, std::string_view s) {
  using namespace json_plain_detail;
  const char* p = s.data();
  const size_t n = s.size();
  if (n <= 16 && pos + n + 2 <= at.cap) {
    char* d = at.out + pos;
#if defined(SIGNEDLINK_JSON_PLAIN_VECTOR)
    if (n >= 8) {
      const Lane v = load_words(p, p + n - 8);
      Mask highs;
      if (stops16(v, highs) != 0) return put_string_general(at, pos, s);
      d[0] = '"';
      store_words(d + 1, d + n - 7, v);
      d[n + 1] = '"';
      return pos + n + 2;
    }
#endif
    constexpr uint64_t kSpaces = kOnes * ' ';
    uint64_t a = kSpaces;
    uint64_t b = kSpaces;
    if (n >= 8) {
      a = load64(p);
      b = load64(p + n - 8);
    } else if (n >= 4) {
      a = load32(p) | (kSpaces << 32);
      b = load32(p + n - 4) | (kSpaces << 32);
    } else if (n != 0) {
      // The first, middle and last bytes are all of a short string.
      a = static_cast<uint8_t>(p[0]) | uint64_t{static_cast<uint8_t>(p[n / 2])} << 8 |
          uint64_t{static_cast<uint8_t>(p[n - 1])} << 16 | (kSpaces << 24);
    }
#if defined(SIGNEDLINK_JSON_PLAIN_VECTOR)
    Mask highs;
    const bool plain = stops16(lane_of(a, b), highs) == 0;
#else
    const bool plain = !has_stop(a) && !has_stop(b);
#endif
    if (plain) {
      d[0] = '"';
      copy_bytes(d + 1, p, n);
      d[n + 1] = '"';
      return pos + n + 2;
    }
  }
  return put_string_general(at, pos, s);
}

// Two decimal digits of each number below 100.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Ten to the power of each index, 10^0 to 10^19.
constexpr auto kPowersOfTen = [] {
  struct Powers {
    uint64_t p[20];
  } powers{};
  uint64_t v = 1;
  for (uint64_t& p : powers.p) {
    p = v;
    v *= 10;
  }
  return powers;
}();

// put_decimal writes the decimal text of v, after a '-' when negative, at
// pos and returns the new length. The digits are counted first (from the
// bit length, exact after one comparison) and then written in place from
// the last, four at a time.
[[gnu::noinline]] size_t put_decimal(Place at, size_t pos, uint64_t v, bool negative) {
  // Bit length times log10(2), rounded down, is the digit count or one less.
  const unsigned bits = 64 - static_cast<unsigned>(__builtin_clzll(v | 1));
  unsigned num_digits = (bits * 1233) >> 12;
  num_digits += v >= kPowersOfTen.p[num_digits] ? 1 : 0;
  num_digits += num_digits == 0 ? 1 : 0;  // v is 0
  const size_t len = num_digits + (negative ? 1 : 0);
  if (pos + len > at.cap) return checked_size_add(pos, len);
  char* p = at.out + pos + len;
  while (v >= 10000) {
    const auto four = static_cast<uint32_t>(v % 10000);
    v /= 10000;
    p -= 4;
    std::memcpy(p, kDigitPairs + 2 * (four / 100), 2);
    std::memcpy(p + 2, kDigitPairs + 2 * (four % 100), 2);
  }
  if (v >= 100) {
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * (v % 100), 2);
    v /= 100;
  }
  if (v >= 10) {
    std::memcpy(p - 2, kDigitPairs + 2 * v, 2);
  } else {
    p[-1] = static_cast<char>('0' + v);
  }
  if (negative) at.out[pos] = '-';
  return pos + len;
}

// count_past_end returns pos + n for a piece that does not fit.
[[gnu::cold, gnu::noinline]] size_t count_past_end(size_t pos, size_t n) { return checked_size_add(pos, n); }

// put_list writes items as a JSON array of strings at pos and returns the
// new length.
[[gnu::noinline]] size_t put_list(Place at, size_t pos, TextViewList items) {
  pos = put_byte(at, pos, '[');
  for (size_t i = 0; i < items.size(); ++i) {
    if (i != 0) pos = put_byte(at, pos, ',');
    pos = put_string(at, pos, items[i]);
  }
  return put_byte(at, pos, ']');
}

// The writer of one walk (see the top of the file). It lives in the walk's
// locals and never leaves them (no function gets its address, so its
// position stays in a register); the pieces it cannot write inline go to the
// functions above with the place and position as values.
class ClaimWriter {
 public:
  ClaimWriter(char* out, size_t out_len) : at_{out, out_len} {}
  template <size_t N>
  [[gnu::always_inline]] void literal(const char (&s)[N]) {
    constexpr size_t n = N - 1;
    if (pos_ + n <= at_.cap) [[likely]] {
      std::memcpy(at_.out + pos_, s, n);
      pos_ += n;
    } else {
      pos_ = count_past_end(pos_, n);
    }
  }
  void byte(char c) {
    if (pos_ < at_.cap) [[likely]] {
      at_.out[pos_++] = c;
    } else {
      pos_ = count_past_end(pos_, 1);
    }
  }
  void string(std::string_view s) { pos_ = put_string(at_, pos_, s); }
  void list(TextViewList items) { pos_ = put_list(at_, pos_, items); }
  void unsigned_value(uint64_t v) {
    // The counts of a request mostly have one or two digits.
    if (v < 100 && pos_ + 2 <= at_.cap) {
      if (v < 10) {
        at_.out[pos_++] = static_cast<char>('0' + v);
      } else {
        std::memcpy(at_.out + pos_, kDigitPairs + 2 * v, 2);
        pos_ += 2;
      }
      return;
    }
    pos_ = put_decimal(at_, pos_, v, false);
  }
  void signed_value(int64_t v) {
    // The magnitude of INT64_MIN does not fit in int64_t, so negate unsigned.
    pos_ = put_decimal(at_, pos_, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v), v < 0);
  }
  [[nodiscard]] size_t len() const { return pos_; }

 private:
  Place at_;
  size_t pos_ = 0;
};


// The link's own claims, in name order.
enum class LinkClaim : uint8_t { kExp, kKid, kNce, kV };
constexpr std::string_view kLinkClaimNames[] = {"exp", "kid", "nce", "v"};

// One member of the written order: a link claim or a row's claim.
struct ClaimStep {
  bool is_link = false;
  uint8_t index = 0;
};

constexpr std::string_view claim_name(ClaimStep step) {
  return step.is_link ? kLinkClaimNames[step.index] : kOptionRows[step.index].claim;
}

constexpr size_t kNumClaims = [] {
  size_t n = std::size(kLinkClaimNames);
  for (const OptionRowInfo& row : kOptionRows) n += row.claim.empty() ? 0 : 1;
  return n;
}();

// The written order: the rows' claims (in row order) merged with the link's.
constexpr auto kClaimOrder = [] {
  struct Order {
    ClaimStep steps[kNumClaims];
  } order{};
  size_t row = 0;
  size_t link = 0;
  for (size_t i = 0; i < kNumClaims; ++i) {
    while (row < kNumOptionRows && kOptionRows[row].claim.empty()) ++row;
    const bool take_link =
        row == kNumOptionRows || (link < std::size(kLinkClaimNames) && kLinkClaimNames[link] < kOptionRows[row].claim);
    order.steps[i] = take_link ? ClaimStep{true, static_cast<uint8_t>(link++)} : ClaimStep{false, static_cast<uint8_t>(row++)};
  }
  return order;
}();

// Rows out of claim-name order, or a row claiming a name the link writes,
// would write members out of order or twice: the build stops.
constexpr bool claims_are_sorted() {
  for (size_t i = 1; i < kNumClaims; ++i) {
    if (!(claim_name(kClaimOrder.steps[i - 1]) < claim_name(kClaimOrder.steps[i]))) return false;
  }
  return true;
}
static_assert(claims_are_sorted(), "option rows must stand in ascending byte order of their claim names");

// write_claim writes the member of a row's field, as its kind says.
template <OptionKind K, class Field, size_t N>
[[gnu::always_inline]] inline void write_claim(ClaimWriter& sink, const Field& field, const char (&name)[N],
                                               const char (&name_one)[N + 1], const char (&name_zero)[N + 1]) {
  if constexpr (K == OptionKind::kText || K == OptionKind::kRequiredText) {
    sink.literal(name);
    sink.string(field);
  } else if constexpr (K == OptionKind::kOptionalText) {
    if (field) {
      sink.literal(name);
      sink.string(*field);
    }
  } else if constexpr (K == OptionKind::kTextList) {
    if (field) {
      sink.literal(name);
      sink.list(*field);
    }
  } else if constexpr (K == OptionKind::kFlag) {
    if (field) sink.literal(name_one);
  } else if constexpr (K == OptionKind::kOnUnlessZero) {
    if (!field) sink.literal(name_zero);
  } else if constexpr (K == OptionKind::kCount) {
    sink.literal(name);
    sink.unsigned_value(field);
  } else {
    static_assert(K != K, "this kind has no claim");
  }
}

template <size_t Row>
void write_row_claim(ClaimWriter& sink, const MintOptions& o) {
#define SIGNEDLINK_ROW_CLAIM(key, kind, member, default_value, claim, meaning)                         \
  if constexpr (Row == static_cast<size_t>(OptionRow::member)) {                                     \
    write_claim<OptionKind::kind>(sink, o.member, ",\"" claim "\":", ",\"" claim "\":1", ",\"" claim "\":0"); \
  }
  SIGNEDLINK_OPTION_ROWS(SIGNEDLINK_ROW_CLAIM)
#undef SIGNEDLINK_ROW_CLAIM
}

template <size_t Link>
void write_link_claim(ClaimWriter& sink, const ClaimSet& c) {
  if constexpr (Link == static_cast<size_t>(LinkClaim::kExp)) {
    sink.literal(",\"exp\":");
    sink.signed_value(c.expires_at);
  } else if constexpr (Link == static_cast<size_t>(LinkClaim::kKid)) {
    sink.literal(",\"kid\":");
    sink.string(c.kid);
  } else if constexpr (Link == static_cast<size_t>(LinkClaim::kNce)) {
    sink.literal(",\"nce\":");
    sink.string(c.link_nonce);
  } else {
    static_assert(Link == static_cast<size_t>(LinkClaim::kV));
    sink.literal(",\"v\":1");
  }
}

// write_step writes the member at position I of the written order.
template <size_t I>
inline void write_step(ClaimWriter& sink, const ClaimSet& c, const MintOptions& o) {
  constexpr ClaimStep step = kClaimOrder.steps[I];
  if constexpr (step.is_link) {
    write_link_claim<step.index>(sink, c);
  } else {
    write_row_claim<step.index>(sink, o);
  }
}

// Writes every member with a leading comma and the closing brace, and
// returns the text's length; the caller turns the first comma into the
// opening brace. The writer is a local of this function, so that its
// position stays in a register across the byte stores.
template <size_t... I>
size_t write_steps(char* out, size_t out_len, const ClaimSet& c, std::index_sequence<I...>) {
  // Read once: the writer stores through char*, which may alias anything, so
  // c.options would be loaded again after every member.
  const MintOptions& o = c.options;
  ClaimWriter sink(out, out_len);
  (write_step<I>(sink, c, o), ...);
  sink.byte('}');
  return sink.len();
}

// write_members writes the claims' text to out[0, out_len) and returns its
// exact length, which is beyond out_len when it did not fit.
size_t write_members(char* out, size_t out_len, const ClaimSet& c) {
  return write_steps(out, out_len, c, std::make_index_sequence<kNumClaims>());
}

}  // namespace

size_t claims_json_len(const ClaimSet& claims) { return write_members(nullptr, 0, claims); }

std::optional<size_t> write_claims_json(char* out, size_t out_len, const ClaimSet& claims) {
  const size_t len = write_members(out, out_len, claims);
  if (len > out_len) return std::nullopt;
  out[0] = '{';  // the first member's comma
  return len;
}

Text claims_json(const ClaimSet& claims) {
  const size_t len = claims_json_len(claims);
  Text text;
  char* out = text.append_uninitialized(len);
  if (write_claims_json(out, len, claims) != len) fatal_error("claims_json: length count disagrees with text");
  return text;
}

}  // namespace signedlink
