// The strong peer's mint (strong_peer.h): simdjson On Demand for the options
// document, following every reading rule of the library's options reader; a
// claims writer straight into the buffer that is sealed; a per-thread
// ChaCha20 stream keyed from getrandom, re-keyed every 64 KiB and after a
// fork; SHA-256, HMAC-SHA-256 (pads hashed per link) and AES-256-GCM through
// EVP_AEAD (key set up per link) from BoringSSL; the link written once.
#include "strong_peer.h"

#include <openssl/aead.h>
#include <openssl/chacha.h>
#include <openssl/digest.h>
#include <openssl/hmac.h>
#include <openssl/mem.h>
#include <openssl/sha.h>
#include <pthread.h>
#include <sys/random.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <simdjson.h>

namespace strong_peer {
namespace {

namespace od = simdjson::ondemand;

constexpr std::string_view kLabel = SIGNEDLINK_KEY_LABEL;
constexpr int kMaxDepth = 127;  // arrays and objects open at once, the top-level one included

// ---- the options document

struct Reader {
  od::parser parser;
  std::string padded;  // the document with simdjson's padding after it
};

Reader& reader() {
  thread_local Reader r;
  return r;
}

// A number's kind, by the library's rules: unsigned and negative 64-bit
// integers; everything else that is finite as a double is a float.
enum class NumberKind { kUnsigned, kNegative, kFloat, kUnreadable };

struct Number {
  NumberKind kind = NumberKind::kUnreadable;
  uint64_t u = 0;
  int64_t i = 0;
};

// read_number classifies a number token by its text: an integer (no
// fraction, no exponent) is read here, digit by digit; a number with a
// fraction or an exponent goes to simdjson's double parser, which checks its
// form and whether a double holds it.
Number read_number(od::value& v) {
  Number n;
  std::string_view raw = v.raw_json_token();
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\n' || raw.back() == '\r')) {
    raw.remove_suffix(1);
  }
  const bool negative = !raw.empty() && raw[0] == '-';
  const std::string_view digits = raw.substr(negative ? 1 : 0);
  if (digits.empty()) return n;
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) {
    double d;
    if (v.get_double().get(d) == simdjson::SUCCESS && std::isfinite(d)) n.kind = NumberKind::kFloat;
    return n;
  }
  if (digits[0] == '0' && digits.size() > 1) return n;  // a leading zero is not JSON
  if (negative && digits == "0") {
    n.kind = NumberKind::kFloat;  // -0 is a float
    return n;
  }
  uint64_t u = 0;
  bool overflow = digits.size() > 20;
  for (size_t k = 0; k < digits.size() && !overflow; ++k) {
    const uint64_t d = static_cast<uint64_t>(digits[k] - '0');
    overflow = u > (UINT64_MAX - d) / 10;
    u = u * 10 + d;
  }
  if (!overflow && !negative) {
    n.kind = NumberKind::kUnsigned;
    n.u = u;
  } else if (!overflow && u <= uint64_t{1} << 63) {
    n.kind = NumberKind::kNegative;
    n.i = static_cast<int64_t>(0 - u);
  } else if (raw.size() <= 400 && std::isfinite(std::strtod(std::string(raw).c_str(), nullptr))) {
    n.kind = NumberKind::kFloat;  // an integer beyond 64 bits that a double holds
  }
  return n;
}

// The signed 64-bit view of "s", "e", "subtitles" and "ttlSec".
std::optional<int64_t> int64_view(const Number& n) {
  if (n.kind == NumberKind::kNegative) return n.i;
  if (n.kind == NumberKind::kUnsigned && n.u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(n.u);
  return std::nullopt;
}

bool walk(od::value v, int depth);
bool field_key(simdjson::simdjson_result<od::field>& field, std::string_view* key);

bool walk_array(od::array a, int depth, std::vector<std::string_view>* strings) {
  for (auto e : a) {
    od::value ev;
    if (e.get(ev)) return false;
    if (strings != nullptr) {
      od::json_type t;
      if (ev.type().get(t)) return false;
      if (t == od::json_type::string) {
        std::string_view s;
        if (ev.get_string().get(s)) return false;
        strings->push_back(s);
        continue;
      }
    }
    if (!walk(ev, depth)) return false;
  }
  return true;
}

bool walk_object(od::object o, int depth) {
  for (auto field : o) {
    std::string_view key;
    od::value v;
    if (!field_key(field, &key) || field.value().get(v)) return false;
    if (!walk(v, depth)) return false;
  }
  return true;
}

// walk reads and checks a value under depth open containers, keeping nothing.
bool walk(od::value v, int depth) {
  od::json_type t;
  if (v.type().get(t)) return false;
  switch (t) {
    case od::json_type::object: {
      od::object o;
      return depth + 1 <= kMaxDepth && !v.get_object().get(o) && walk_object(o, depth + 1);
    }
    case od::json_type::array: {
      od::array a;
      return depth + 1 <= kMaxDepth && !v.get_array().get(a) && walk_array(a, depth + 1, nullptr);
    }
    case od::json_type::string: {
      std::string_view s;
      return !v.get_string().get(s);
    }
    case od::json_type::number: return read_number(v).kind != NumberKind::kUnreadable;
    case od::json_type::boolean: {
      bool b;
      return !v.get_bool().get(b);
    }
    case od::json_type::null: {
      bool is_null = false;
      return !v.is_null().get(is_null) && is_null;
    }
  }
  return false;
}

// The 19 keys of the request.
enum Key { kOp, kType, kId, kS, kE, kDub, kAudio, kLang, kServers, kProviders, kVerify, kExpand, kStream,
           kSubtitles, kOpensubs, kPreferAlt, kCompact, kFormat, kTtlSec, kNone };

Key key_of(std::string_view k) {
  switch (k.size()) {
    case 1: return k[0] == 's' ? kS : k[0] == 'e' ? kE : kNone;
    case 2: return k == "op" ? kOp : k == "id" ? kId : kNone;
    case 3: return k == "dub" ? kDub : kNone;
    case 4: return k == "type" ? kType : k == "lang" ? kLang : kNone;
    case 5: return k == "audio" ? kAudio : kNone;
    case 6:
      return k == "verify" ? kVerify : k == "expand" ? kExpand : k == "stream" ? kStream
           : k == "format" ? kFormat : k == "ttlSec" ? kTtlSec : kNone;
    case 7: return k == "servers" ? kServers : k == "compact" ? kCompact : kNone;
    case 8: return k == "opensubs" ? kOpensubs : kNone;
    case 9: return k == "providers" ? kProviders : k == "subtitles" ? kSubtitles : k == "preferAlt" ? kPreferAlt : kNone;
    default: return kNone;
  }
}

// field_key gives a field's key: straight from the document when it has no
// escape (the usual case), else decoded (and checked) by simdjson.
bool field_key(simdjson::simdjson_result<od::field>& field, std::string_view* key) {
  od::raw_json_string raw;
  if (field.key().get(raw)) return false;
  const char* start = raw.raw();
  const char* end = start;
  while (*end != '"' && *end != '\\') ++end;
  if (*end == '"') {
    *key = std::string_view(start, static_cast<size_t>(end - start));
    return true;
  }
  return !field.unescaped_key().get(*key);
}

uint32_t counter_of(const std::optional<int64_t>& v) {
  if (!v) return 1;
  return *v < 0 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(*v));
}

// read_field applies the rule of key to v. A later occurrence of a key
// overrides an earlier one, so each rule sets its field either way.
bool read_field(Options& o, Key key, od::value v, bool* have_id) {
  od::json_type t;
  if (v.type().get(t)) return false;
  auto text = [&](std::optional<std::string_view>* out) {
    out->reset();
    if (t != od::json_type::string) return walk(v, 1);
    std::string_view s;
    if (v.get_string().get(s)) return false;
    *out = s;
    return true;
  };
  auto flag = [&](bool* out) {
    *out = false;
    if (t != od::json_type::boolean) return walk(v, 1);
    return !v.get_bool().get(*out);
  };
  auto view = [&](std::optional<int64_t>* out) {
    out->reset();
    if (t != od::json_type::number) return walk(v, 1);
    const Number n = read_number(v);
    if (n.kind == NumberKind::kUnreadable) return false;
    *out = int64_view(n);
    return true;
  };
  auto list = [&](bool* have, std::vector<std::string_view>* out) {
    out->clear();
    *have = t == od::json_type::array;
    if (!*have) return walk(v, 1);
    od::array a;
    return !v.get_array().get(a) && 2 <= kMaxDepth && walk_array(a, 2, out);
  };
  std::optional<std::string_view> s;
  std::optional<int64_t> n;
  switch (key) {
    case kOp:
      if (!text(&s)) return false;
      o.op = s.value_or("velmorat");
      return true;
    case kType:
      if (!text(&s)) return false;
      o.type = s.value_or("movie");
      return true;
    case kId:
      if (!text(&s)) return false;
      *have_id = s.has_value();
      o.id = s.value_or("");
      return true;
    case kS:
      if (!view(&n)) return false;
      o.season = counter_of(n);
      return true;
    case kE:
      if (!view(&n)) return false;
      o.episode = counter_of(n);
      return true;
    case kDub: return text(&o.dub);
    case kAudio: return text(&o.audio);
    case kLang: return text(&o.lang);
    case kFormat: return text(&o.format);
    case kServers: return list(&o.have_servers, &o.servers);
    case kProviders: return list(&o.have_providers, &o.providers);
    case kVerify: return flag(&o.verify);
    case kExpand: return flag(&o.expand);
    case kStream: return flag(&o.stream);
    case kOpensubs: return flag(&o.opensubs);
    case kPreferAlt: return flag(&o.prefer_alt);
    case kCompact: return flag(&o.compact);
    case kSubtitles:
      if (!view(&n)) return false;
      o.subtitles = !n || *n != 0;
      return true;
    case kTtlSec:
      if (!view(&n)) return false;
      o.ttl_sec = n.value_or(600);
      return true;
    case kNone: return walk(v, 1);
  }
  return false;
}

// ---- the random stream

struct Stream {
  uint8_t key[32];
  uint8_t buf[256];
  size_t used = sizeof buf;   // bytes of buf already handed out
  size_t drawn = 0;           // bytes since the last keying
  uint32_t counter = 0;
  uint64_t generation = ~uint64_t{0};
};

std::atomic<uint64_t> g_fork_generation{0};

void on_fork_child() { g_fork_generation.fetch_add(1, std::memory_order_relaxed); }

Stream& stream() {
  static const int registered = pthread_atfork(nullptr, nullptr, on_fork_child);
  (void)registered;
  thread_local Stream s;
  return s;
}

void rekey(Stream& s) {
  for (size_t got = 0; got < sizeof s.key;) {
    const ssize_t n = getrandom(s.key + got, sizeof s.key - got, 0);
    if (n < 0) std::abort();
    got += static_cast<size_t>(n);
  }
  s.counter = 0;
  s.drawn = 0;
  s.used = sizeof s.buf;
  s.generation = g_fork_generation.load(std::memory_order_relaxed);
}

void refill(Stream& s) {
  static const uint8_t kZeros[sizeof(Stream::buf)] = {};
  static const uint8_t kNonce[12] = {};
  CRYPTO_chacha_20(s.buf, kZeros, sizeof s.buf, s.key, kNonce, s.counter);
  s.counter += sizeof s.buf / 64;
  s.used = 0;
}

// ---- writing

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

char* put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// A JSON string with the claims writer's escapes. Runs of eight bytes that
// need none are copied as one word, the rest byte by byte: no call to a copy
// routine for these short texts.
char* put_json(char* p, std::string_view s) {
  *p++ = '"';
  const char* in = s.data();
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      uint64_t x;
      std::memcpy(&x, in + i, 8);
      constexpr uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
      const uint64_t q = x ^ (kOnes * '"'), b = x ^ (kOnes * '\\');
      if (((((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((x - kOnes * 0x20) & ~x)) & kHighs) == 0) {
        std::memcpy(p, &x, 8);
        p += 8;
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(in[i++]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      *p++ = static_cast<char>(c);
      continue;
    }
    *p++ = '\\';
    switch (c) {
      case '"': *p++ = '"'; break;
      case '\\': *p++ = '\\'; break;
      case '\b': *p++ = 'b'; break;
      case '\t': *p++ = 't'; break;
      case '\n': *p++ = 'n'; break;
      case '\f': *p++ = 'f'; break;
      case '\r': *p++ = 'r'; break;
      default:
        *p++ = 'u';
        *p++ = '0';
        *p++ = '0';
        *p++ = "0123456789abcdef"[c >> 4];
        *p++ = "0123456789abcdef"[c & 15];
    }
  }
  *p++ = '"';
  return p;
}

char* put_uint(char* p, uint64_t v) {
  char digits[20];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

char* put_list(char* p, const std::vector<std::string_view>& list) {
  *p++ = '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) *p++ = ',';
    p = put_json(p, list[i]);
  }
  *p++ = ']';
  return p;
}

uint32_t utf8_at(std::string_view s, size_t* i) {
  const auto c = static_cast<unsigned char>(s[*i]);
  int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  uint32_t cp = n == 1 ? c : c & (0x3F >> (n - 1));
  for (int k = 1; k < n && *i + static_cast<size_t>(k) < s.size(); ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[*i + static_cast<size_t>(k)]) & 0x3F);
  }
  *i += static_cast<size_t>(n);
  return cp;
}

}  // namespace

bool id_is_blank(std::string_view id) {
  for (size_t i = 0; i < id.size();) {
    const uint32_t c = utf8_at(id, &i);
    const bool space = (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
                       (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
                       c == 0x205F || c == 0x3000;
    if (!space) return false;
  }
  return true;
}

bool read_options(Options& out, std::string_view doc) {
  Reader& r = reader();
  // Every field to its default; the lists keep their buffers.
  out.op = "velmorat";
  out.type = "movie";
  out.id = {};
  out.season = out.episode = 1;
  out.dub = out.audio = out.lang = out.format = std::nullopt;
  out.have_servers = out.have_providers = false;
  out.servers.clear();
  out.providers.clear();
  out.verify = out.expand = out.stream = out.opensubs = out.prefer_alt = out.compact = false;
  out.subtitles = true;
  out.ttl_sec = 600;
  od::document d;
  if (r.parser.iterate(doc.data(), doc.size(), doc.size() + kPadding).get(d)) return false;
  od::json_type t;
  if (d.type().get(t) || t != od::json_type::object) return false;  // no "id" without an object
  od::object o;
  if (d.get_object().get(o)) return false;
  bool have_id = false;
  for (auto field : o) {
    std::string_view key;
    od::value v;
    if (!field_key(field, &key) || field.value().get(v)) return false;
    if (!read_field(out, key_of(key), v, &have_id)) return false;
  }
  // Nothing but white space after the object: no token left in bounds.
  const char* rest = nullptr;
  if (d.current_location().get(rest) == simdjson::SUCCESS) return false;
  return have_id && !out.id.empty();
}

void draw(uint8_t* out, size_t len) {
  Stream& s = stream();
  if (s.generation != g_fork_generation.load(std::memory_order_relaxed) || s.drawn + len > (64u << 10)) rekey(s);
  s.drawn += len;
  while (len > 0) {
    if (s.used == sizeof s.buf) refill(s);
    const size_t n = std::min(len, sizeof s.buf - s.used);
    std::memcpy(out, s.buf + s.used, n);
    OPENSSL_cleanse(s.buf + s.used, n);
    s.used += n;
    out += n;
    len -= n;
  }
}

size_t base64url_len(size_t len) { return len / 3 * 4 + (len % 3 == 0 ? 0 : len % 3 + 1); }

// Two characters for each 12 bits, so that three bytes take two look-ups.
struct Base64urlPairs {
  char pair[4096][2];
  constexpr Base64urlPairs() : pair() {
    for (int v = 0; v < 4096; ++v) {
      pair[v][0] = kB64[v >> 6];
      pair[v][1] = kB64[v & 63];
    }
  }
};
constexpr Base64urlPairs kPairs;

void base64url(char* out, const uint8_t* in, size_t len) {
  size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    std::memcpy(out, kPairs.pair[v >> 12], 2);
    std::memcpy(out + 2, kPairs.pair[v & 0xFFF], 2);
    out += 4;
  }
  if (len - i == 1) {
    *out++ = kB64[in[i] >> 2];
    *out++ = kB64[(in[i] & 3) << 4];
  } else if (len - i == 2) {
    const uint32_t v = (uint32_t{in[i]} << 8) | in[i + 1];
    *out++ = kB64[v >> 10];
    *out++ = kB64[(v >> 4) & 63];
    *out++ = kB64[(v & 15) << 2];
  }
}

size_t write_decimal(char* out, int64_t v) {
  char* p = out;
  if (v < 0) *p++ = '-';
  p = put_uint(p, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
  return static_cast<size_t>(p - out);
}

size_t claims_len_bound(const Options& o, std::string_view kid) {
  // Every text at most 6 bytes per byte escaped, and the names, numbers and punctuation.
  size_t n = 400 + 6 * (o.op.size() + o.type.size() + o.id.size() + kid.size());
  for (const auto* t : {&o.dub, &o.audio, &o.lang, &o.format}) n += *t ? 6 * (*t)->size() : 0;
  for (const auto* l : {&o.servers, &o.providers}) {
    for (std::string_view s : *l) n += 6 * s.size() + 3;
  }
  return n;
}

size_t write_claims(char* out, const Options& o, std::string_view kid, int64_t expires_at,
                    std::string_view link_nonce) {
  // The members in ascending byte order of their names.
  char* p = out;
  *p++ = '{';
  auto name = [&](std::string_view n) {
    if (p != out + 1) *p++ = ',';
    p = put(p, n);
  };
  if (o.audio) name("\"audio\":"), p = put_json(p, *o.audio);
  if (o.compact) name("\"compact\":1");
  if (o.dub) name("\"dub\":"), p = put_json(p, *o.dub);
  name("\"e\":"), p = put_uint(p, o.episode);
  name("\"exp\":"), p += write_decimal(p, expires_at);
  if (o.expand) name("\"expand\":1");
  if (o.format) name("\"format\":"), p = put_json(p, *o.format);
  name("\"id\":"), p = put_json(p, o.id);
  name("\"kid\":"), p = put_json(p, kid);
  if (o.lang) name("\"lang\":"), p = put_json(p, *o.lang);
  name("\"nce\":"), p = put_json(p, link_nonce);
  name("\"op\":"), p = put_json(p, o.op);
  if (o.opensubs) name("\"opensubs\":1");
  if (o.prefer_alt) name("\"preferAlt\":1");
  if (o.have_providers) name("\"providers\":"), p = put_list(p, o.providers);
  name("\"s\":"), p = put_uint(p, o.season);
  if (o.have_servers) name("\"servers\":"), p = put_list(p, o.servers);
  if (o.stream) name("\"stream\":1");
  if (!o.subtitles) name("\"subtitles\":0");
  name("\"type\":"), p = put_json(p, o.type);
  name("\"v\":1");
  if (o.verify) name("\"verify\":1");
  *p++ = '}';
  return static_cast<size_t>(p - out);
}

std::string mint(std::string_view secret, std::string_view kid, std::string_view base_url, std::string_view doc) {
  thread_local Options o;
  if (secret.empty() || !read_options(o, doc) || id_is_blank(o.id)) return {};

  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t now_secs = now.tv_sec < 0 ? 0 : static_cast<int64_t>(now.tv_sec);
  // As the library does: a sum past the 64-bit range stays at its top.
  const int64_t expires_at = o.ttl_sec > INT64_MAX - now_secs ? INT64_MAX : now_secs + o.ttl_sec;
  uint8_t random[12 + 18 + 12];  // link nonce, link random, seal nonce
  draw(random, sizeof random);
  char texts[16 + 24];
  base64url(texts, random, 12);
  base64url(texts + 16, random + 12, 18);
  const std::string_view link_nonce(texts, 16), link_random(texts + 16, 24);

  // The claims, written where they are sealed: blob = seal nonce, claims, tag.
  thread_local std::vector<uint8_t> blob;
  const size_t bound = claims_len_bound(o, kid);
  if (blob.size() < 12 + bound + 16) blob.resize(12 + bound + 16);
  std::memcpy(blob.data(), random + 30, 12);
  const size_t claims_len =
      write_claims(reinterpret_cast<char*>(blob.data() + 12), o, kid, expires_at, link_nonce);

  uint8_t enc_key[SHA256_DIGEST_LENGTH];
  SHA256_CTX sha;
  SHA256_Init(&sha);
  SHA256_Update(&sha, secret.data(), secret.size());
  SHA256_Update(&sha, kLabel.data(), kLabel.size());
  SHA256_Update(&sha, kid.data(), kid.size());
  SHA256_Final(enc_key, &sha);
  EVP_AEAD_CTX aead;
  size_t sealed_len = 0;
  if (!EVP_AEAD_CTX_init(&aead, EVP_aead_aes_256_gcm(), enc_key, sizeof enc_key, 16, nullptr) ||
      !EVP_AEAD_CTX_seal(&aead, blob.data() + 12, &sealed_len, claims_len + 16, blob.data(), 12, blob.data() + 12,
                         claims_len, nullptr, 0)) {
    std::abort();
  }
  EVP_AEAD_CTX_cleanup(&aead);
  OPENSSL_cleanse(enc_key, sizeof enc_key);
  OPENSSL_cleanse(&sha, sizeof sha);
  const size_t blob_len = 12 + sealed_len;

  // The link, written once: base "/r/" "v2." kid "." exp "." nonce "." random "." signature "." payload.
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  char exp_text[21];
  const size_t exp_len = write_decimal(exp_text, expires_at);
  const size_t payload_len = base64url_len(blob_len);
  std::string link(base_url.size() + 6 + kid.size() + 1 + exp_len + 1 + 16 + 1 + 24 + 1 + 22 + 1 + payload_len, '\0');
  char* p = link.data();
  p = put(p, base_url);
  p = put(p, "/r/");
  char* const signed_start = p;
  p = put(p, "v2.");
  p = put(p, kid);
  *p++ = '.';
  p = put(p, std::string_view(exp_text, exp_len));
  *p++ = '.';
  p = put(p, link_nonce);
  *p++ = '.';
  p = put(p, link_random);
  *p++ = '.';
  char* const signed_end = p;  // the signed text goes on at the payload
  char* const signature = p;
  p += 22;
  *p++ = '.';
  base64url(p, blob.data(), blob_len);
  OPENSSL_cleanse(blob.data() + 12, claims_len);  // the claims were written in clear there first

  HMAC_CTX hmac;
  HMAC_CTX_init(&hmac);
  uint8_t mac[EVP_MAX_MD_SIZE];
  unsigned mac_len = 0;
  if (!HMAC_Init_ex(&hmac, secret.data(), secret.size(), EVP_sha256(), nullptr) ||
      !HMAC_Update(&hmac, reinterpret_cast<const uint8_t*>(signed_start), static_cast<size_t>(signed_end - signed_start)) ||
      !HMAC_Update(&hmac, reinterpret_cast<const uint8_t*>(p), payload_len) || !HMAC_Final(&hmac, mac, &mac_len)) {
    std::abort();
  }
  HMAC_CTX_cleanup(&hmac);
  base64url(signature, mac, 16);
  return link;
}

}  // namespace strong_peer
