// The claim set writer: one pass over the members, in the order they are
// written (the byte order of their names):
//   "audio" "compact" "dub" "e" "exp" "expand" "format" "id" "kid" "lang"
//   "nce" "op" "opensubs" "preferAlt" "providers" "s" "servers" "stream"
//   "subtitles" "type" "v" "verify"
// "e", "exp", "id", "kid", "nce", "op", "s", "type" and "v" are always there;
// the optional texts and lists when the request holds them (empty included);
// the flags only in their non-default state, as a constant: 1 for the six
// that default to false, 0 for "subtitles", which defaults to true.
//
// Every member is written as ',"name":value' and the first comma then becomes
// the opening brace, so no member asks whether it is the first. The writer
// checks the room left once per piece, not per byte, and stops when a piece
// does not fit; the exact length, when a caller needs it, comes from the same
// member walk with a counting sink.
#include "claims/claim_set.h"

#include <cstring>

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
    if (plain_len != s.size()) escape_rest({s.data() + plain_len, s.size() - plain_len});
    byte('"');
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

// Writes every member with a leading comma; the caller turns the first comma
// into the opening brace.
template <class Sink>
void write_members(Sink& sink, const ClaimSet& c) {
  const MintOptions& o = c.options;
  if (o.audio) {
    sink.literal(",\"audio\":");
    sink.string(*o.audio);
  }
  if (o.compact) sink.literal(",\"compact\":1");
  if (o.dub) {
    sink.literal(",\"dub\":");
    sink.string(*o.dub);
  }
  sink.literal(",\"e\":");
  unsigned_value(sink, o.episode);
  sink.literal(",\"exp\":");
  char digits[kMaxInt64DecimalLen];
  sink.scalar(format_int64(digits, c.expires_at));
  if (o.expand) sink.literal(",\"expand\":1");
  if (o.format) {
    sink.literal(",\"format\":");
    sink.string(*o.format);
  }
  sink.literal(",\"id\":");
  sink.string(o.id);
  sink.literal(",\"kid\":");
  sink.string(c.kid);
  if (o.lang) {
    sink.literal(",\"lang\":");
    sink.string(*o.lang);
  }
  sink.literal(",\"nce\":");
  sink.string(c.link_nonce);
  sink.literal(",\"op\":");
  sink.string(o.op);
  if (o.opensubs) sink.literal(",\"opensubs\":1");
  if (o.prefer_alt) sink.literal(",\"preferAlt\":1");
  if (o.providers) {
    sink.literal(",\"providers\":");
    list(sink, *o.providers);
  }
  sink.literal(",\"s\":");
  unsigned_value(sink, o.season);
  if (o.servers) {
    sink.literal(",\"servers\":");
    list(sink, *o.servers);
  }
  if (o.stream) sink.literal(",\"stream\":1");
  if (!o.subtitles) sink.literal(",\"subtitles\":0");
  sink.literal(",\"type\":");
  sink.string(o.type);
  sink.literal(",\"v\":1");
  if (o.verify) sink.literal(",\"verify\":1");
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
