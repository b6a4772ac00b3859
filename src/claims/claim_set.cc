// The claim set writer. One description of the object, write_claims, runs
// twice: once counting bytes and once writing them into a buffer reserved at
// that exact size, so the two can never disagree about the length.
//
// Members, in the order they are written (the byte order of their names):
//   "audio" "compact" "dub" "e" "exp" "expand" "format" "id" "kid" "lang"
//   "nce" "op" "opensubs" "preferAlt" "providers" "s" "servers" "stream"
//   "subtitles" "type" "v" "verify"
// "e", "exp", "id", "kid", "nce", "op", "s", "type" and "v" are always there;
// the optional texts and lists when the request holds them (empty included);
// the flags only in their non-default state, as a constant: 1 for the six
// that default to false, 0 for "subtitles", which defaults to true.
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
  if (c >= 0x20 && c != '"' && c != '\\') return 0;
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

// Strings take checked additions; the names, punctuation and digits between
// them add at most a few dozen bytes each, which cannot wrap a count that the
// last check kept within the signed machine word, and the next check (or the
// final one) catches a count beyond it.
class CountSink {
 public:
  void raw(std::string_view s) { len_ += s.size(); }
  void byte(char) { ++len_; }
  void string(std::string_view s) {
    // The quotes and the bytes, plus what escapes add.
    size_t n = checked_size_add(s.size(), 2);
    for (size_t i = json_plain_prefix_len(s.data(), s.size()); i < s.size(); ++i) {
      char e = escape_of(static_cast<uint8_t>(s[i]));
      if (e != 0) n = checked_size_add(n, e == 'u' ? 5 : 1);
    }
    len_ = checked_size_add(len_, n);
  }
  [[nodiscard]] size_t len() const { return checked_size_add(len_, 0); }

 private:
  size_t len_ = 0;
};

class WriteSink {
 public:
  WriteSink(char* out, size_t cap) : p_(out), end_(out + cap) {}
  void raw(std::string_view s) {
    if (s.empty()) return;  // an empty text may have no buffer at all
    check(s.size());
    std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
  }
  void byte(char c) {
    check(1);
    *p_++ = c;
  }
  void string(std::string_view s) {
    byte('"');
    // The plain start of the text goes in one copy.
    const size_t plain = json_plain_prefix_len(s.data(), s.size());
    raw(std::string_view(s.data(), plain));
    size_t run = 0;  // bytes before i that need no escape and are not yet copied
    for (size_t i = plain; i < s.size(); ++i) {
      uint8_t c = static_cast<uint8_t>(s[i]);
      char e = escape_of(c);
      if (e == 0) {
        ++run;
        continue;
      }
      raw(std::string_view(s.data() + (i - run), run));
      run = 0;
      byte('\\');
      if (e != 'u') {
        byte(e);
      } else {
        constexpr char kHex[] = "0123456789abcdef";
        raw("u00");
        byte(kHex[c >> 4]);
        byte(kHex[c & 0x0F]);
      }
    }
    raw(std::string_view(s.data() + (s.size() - run), run));
    byte('"');
  }
  [[nodiscard]] char* end() const { return p_; }

 private:
  void check(size_t n) {
    if (n > static_cast<size_t>(end_ - p_)) fatal_error("claims_json: length count disagrees with text");
  }
  char* p_;
  char* end_;
};

template <class Sink>
class ObjectWriter {
 public:
  explicit ObjectWriter(Sink& sink) : sink_(sink) { sink_.byte('{'); }
  void finish() { sink_.byte('}'); }

  void string(std::string_view name, std::string_view value) {
    member(name);
    sink_.string(value);
  }
  void optional_string(std::string_view name, const std::optional<std::string_view>& value) {
    if (value) string(name, *value);
  }
  void unsigned_integer(std::string_view name, uint64_t value) {
    member(name);
    char digits[kMaxInt64DecimalLen];
    sink_.raw(format_uint64(digits, value));
  }
  void signed_integer(std::string_view name, int64_t value) {
    member(name);
    char digits[kMaxInt64DecimalLen];
    sink_.raw(format_int64(digits, value));
  }
  // A flag member is written only in its non-default state, as a constant.
  void flag(std::string_view name, bool present, char constant) {
    if (!present) return;
    member(name);
    sink_.byte(constant);
  }
  void optional_list(std::string_view name, const std::optional<TextViewList>& list) {
    if (!list) return;
    member(name);
    sink_.byte('[');
    bool first = true;
    for (std::string_view item : *list) {
      if (!first) sink_.byte(',');
      first = false;
      sink_.string(item);
    }
    sink_.byte(']');
  }

 private:
  // Member names are plain ASCII letters, so they are written without the
  // escape scan.
  void member(std::string_view name) {
    if (!first_) sink_.byte(',');
    first_ = false;
    sink_.byte('"');
    sink_.raw(name);
    sink_.raw("\":");
  }
  Sink& sink_;
  bool first_ = true;
};

template <class Sink>
void write_claims(Sink& sink, const ClaimSet& c) {
  const MintOptions& o = c.options;
  ObjectWriter<Sink> w(sink);
  w.optional_string("audio", o.audio);
  w.flag("compact", o.compact, '1');
  w.optional_string("dub", o.dub);
  w.unsigned_integer("e", o.episode);
  w.signed_integer("exp", c.expires_at);
  w.flag("expand", o.expand, '1');
  w.optional_string("format", o.format);
  w.string("id", o.id);
  w.string("kid", c.kid);
  w.optional_string("lang", o.lang);
  w.string("nce", c.link_nonce);
  w.string("op", o.op);
  w.flag("opensubs", o.opensubs, '1');
  w.flag("preferAlt", o.prefer_alt, '1');
  w.optional_list("providers", o.providers);
  w.unsigned_integer("s", o.season);
  w.optional_list("servers", o.servers);
  w.flag("stream", o.stream, '1');
  w.flag("subtitles", !o.subtitles, '0');
  w.string("type", o.type);
  w.unsigned_integer("v", 1);
  w.flag("verify", o.verify, '1');
  w.finish();
}

}  // namespace

Text claims_json(const ClaimSet& claims) {
  CountSink counter;
  write_claims(counter, claims);
  size_t len = counter.len();
  Text text;
  char* out = text.append_uninitialized(len);
  WriteSink writer(out, len);
  write_claims(writer, claims);
  if (writer.end() != out + len) fatal_error("claims_json: length count disagrees with text");
  return text;
}

}  // namespace signedlink
