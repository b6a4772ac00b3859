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
// the opening brace, so no member asks whether it is the first. The writer
// checks the room left once per piece, not per byte, and stops when a piece
// does not fit; the exact length, when a caller needs it, comes from the same
// member walk with a counting sink.
#include "claims/claim_set.h"

#include <cstring>
#include <utility>

#include "base/decimal.h"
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

// The length of a string member's value: quotes, bytes and what escapes add.
// Kept out of line: only exact counts need it, and they are off the mint's
// usual path.
[[gnu::noinline]] size_t escaped_len(std::string_view s) {
  size_t n = checked_size_add(s.size(), 2);
  for (size_t i = json_plain_prefix_len(s.data(), s.size()); i < s.size(); ++i) {
    const char e = escape_of(static_cast<uint8_t>(s[i]));
    if (e != 0) n = checked_size_add(n, e == 'u' ? 5 : 1);
  }
  return n;
}

// Counts bytes exactly, strings through escaped_len.
class CountSink {
 public:
  template <size_t N>
  void literal(const char (&)[N]) { len_ += N - 1; }
  void plain(std::string_view s) { len_ = checked_size_add(len_, s.size()); }
  void byte(char) { ++len_; }
  void scalar(std::string_view s) { len_ += s.size(); }
  void string(std::string_view s) { len_ = checked_size_add(len_, escaped_len(s)); }
  // Names, punctuation and scalars add at most a few dozen bytes between two
  // checked additions, which cannot wrap a count the last check kept within
  // the signed machine word; this one catches a count beyond it.
  [[nodiscard]] size_t len() const { return checked_size_add(len_, 0); }

 private:
  size_t len_ = 0;
};

// Writes into a buffer of fixed length; once a piece does not fit, it is
// full and writes nothing more.
class WriteSink {
 public:
  WriteSink(char* out, size_t out_len) : p_(out), end_(out + out_len) {}
  template <size_t N>
  void literal(const char (&s)[N]) {
    if (!room(N - 1)) return;
    std::memcpy(p_, s, N - 1);
    p_ += N - 1;
  }
  void plain(std::string_view s) {
    if (!room(s.size())) return;
    copy_bytes(p_, s.data(), s.size());
    p_ += s.size();
  }
  void byte(char c) {
    if (!room(1)) return;
    *p_++ = c;
  }
  void scalar(std::string_view s) { plain(s); }
  void string(std::string_view s) {
    const size_t plain_len = json_plain_prefix_len(s.data(), s.size());
    if (!room(checked_size_add(plain_len, 2))) return;
    *p_++ = '"';
    copy_bytes(p_, s.data(), plain_len);
    p_ += plain_len;
    if (plain_len != s.size()) {
      escape_rest({s.data() + plain_len, s.size() - plain_len});
      byte('"');
      return;
    }
    *p_++ = '"';  // the room checked above holds it
  }
  [[nodiscard]] char* end() const { return p_; }
  [[nodiscard]] bool full() const { return full_; }

 private:
  [[nodiscard]] bool room(size_t n) {
    if (n <= static_cast<size_t>(end_ - p_)) return true;
    full_ = true;
    p_ = end_;
    return false;
  }
  // The part of a string from its first byte that needs an escape.
  void escape_rest(std::string_view s) {
    size_t run = 0;  // bytes before i that need no escape and are not yet copied
    for (size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<uint8_t>(s[i]);
      const char e = escape_of(c);
      if (e == 0) {
        ++run;
        continue;
      }
      plain({s.data() + (i - run), run});
      run = 0;
      if (e != 'u') {
        if (!room(2)) return;
        *p_++ = '\\';
        *p_++ = e;
      } else {
        constexpr char kHex[] = "0123456789abcdef";
        if (!room(6)) return;
        std::memcpy(p_, "\\u00", 4);
        p_[4] = kHex[c >> 4];
        p_[5] = kHex[c & 0x0F];
        p_ += 6;
      }
    }
    plain({s.data() + (s.size() - run), run});
  }
  char* p_;
  char* end_;
  bool full_ = false;
};

template <class Sink>
void list(Sink& sink, TextViewList items) {
  sink.byte('[');
  for (size_t i = 0; i < items.size(); ++i) {
    if (i != 0) sink.byte(',');
    sink.string(items[i]);
  }
  sink.byte(']');
}

template <class Sink>
void unsigned_value(Sink& sink, uint64_t v) {
  char digits[kMaxInt64DecimalLen];
  sink.scalar(format_uint64(digits, v));
}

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
template <OptionKind K, class Sink, class Field, size_t N>
void write_claim(Sink& sink, const Field& field, const char (&name)[N], const char (&name_one)[N + 1],
                 const char (&name_zero)[N + 1]) {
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
      list(sink, *field);
    }
  } else if constexpr (K == OptionKind::kFlag) {
    if (field) sink.literal(name_one);
  } else if constexpr (K == OptionKind::kOnUnlessZero) {
    if (!field) sink.literal(name_zero);
  } else if constexpr (K == OptionKind::kCount) {
    sink.literal(name);
    unsigned_value(sink, field);
  } else {
    static_assert(K != K, "this kind has no claim");
  }
}

template <size_t Row, class Sink>
void write_row_claim(Sink& sink, const MintOptions& o) {
#define SIGNEDLINK_ROW_CLAIM(key, kind, member, default_value, claim, meaning)                         \
  if constexpr (Row == static_cast<size_t>(OptionRow::member)) {                                     \
    write_claim<OptionKind::kind>(sink, o.member, ",\"" claim "\":", ",\"" claim "\":1", ",\"" claim "\":0"); \
  }
  SIGNEDLINK_OPTION_ROWS(SIGNEDLINK_ROW_CLAIM)
#undef SIGNEDLINK_ROW_CLAIM
}

template <size_t Link, class Sink>
void write_link_claim(Sink& sink, const ClaimSet& c) {
  if constexpr (Link == static_cast<size_t>(LinkClaim::kExp)) {
    sink.literal(",\"exp\":");
    char digits[kMaxInt64DecimalLen];
    sink.scalar(format_int64(digits, c.expires_at));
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
template <size_t I, class Sink>
inline void write_step(Sink& sink, const ClaimSet& c, const MintOptions& o) {
  constexpr ClaimStep step = kClaimOrder.steps[I];
  if constexpr (step.is_link) {
    write_link_claim<step.index>(sink, c);
  } else {
    write_row_claim<step.index>(sink, o);
  }
}

// Writes every member with a leading comma; the caller turns the first comma
// into the opening brace.
template <class Sink, size_t... I>
void write_steps(Sink& sink, const ClaimSet& c, std::index_sequence<I...>) {
  // Read once: the sink writes through char*, which may alias anything, so
  // c.options would be loaded again after every member.
  const MintOptions& o = c.options;
  (write_step<I>(sink, c, o), ...);
}

template <class Sink>
void write_members(Sink& sink, const ClaimSet& c) {
  write_steps(sink, c, std::make_index_sequence<kNumClaims>());
  sink.byte('}');
}

}  // namespace

size_t claims_json_len(const ClaimSet& claims) {
  CountSink sink;
  write_members(sink, claims);
  return sink.len();
}

std::optional<size_t> write_claims_json(char* out, size_t out_len, const ClaimSet& claims) {
  WriteSink sink(out, out_len);
  write_members(sink, claims);
  if (sink.full()) return std::nullopt;
  out[0] = '{';  // the first member's comma
  return static_cast<size_t>(sink.end() - out);
}

Text claims_json(const ClaimSet& claims) {
  const size_t len = claims_json_len(claims);
  Text text;
  char* out = text.append_uninitialized(len);
  if (write_claims_json(out, len, claims) != len) fatal_error("claims_json: length count disagrees with text");
  return text;
}

}  // namespace signedlink
