// Link checking and opening: the reading rules of the link format, then
// HMAC-SHA-256 over the signed text (RFC 2104), compared in constant time,
// and AES-256-GCM opening of the sealed payload (NIST SP 800-38D).
#include "link_opener/link_opener.h"

#include <cstring>

#include "base/base64url.h"
#include "base/ct.h"
#include "base/memory.h"
#include "base/text.h"
#include "base/utf8.h"
#include "crypto/aes_gcm.h"
#include "crypto/sha256.h"
#include "link/link_text.h"
#include "link_opener/link_signature.h"

namespace signedlink::server {
namespace {

// The value of each base64url character, or 0xFF for any other byte. The
// link is public input, so its decoding may index a table (the library's own
// decoder, which also reads secrets, does not).
constexpr auto kDecode = [] {
  // The struct wraps the array because a lambda cannot return a bare array by value.
  struct Table {
    uint8_t v[256];
  } t{};
  // The alphabet's values stop at 63, so they leave the top two bits clear, while 0xFF sets both.
  // That lets decode_public find a bad character with one mask at the end.
  for (uint8_t& v : t.v) v = 0xFF;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  for (uint8_t i = 0; i < 64; ++i) t.v[static_cast<unsigned char>(alphabet[i])] = i;
  return t;
}();

// decode_public decodes text (strict unpadded base64url: the alphabet only,
// no length of 1 mod 4, zero unused bits) into out, which has room for
// base64url_decoded_len bytes.
bool decode_public(uint8_t* out, std::string_view text) {
  // Bytes are read as unsigned so that one from 0x80 up indexes the upper half of the table and
  // never becomes a negative index.
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  // One leftover character carries 6 bits, too few for a byte. With this length refused, the tail
  // below has 0, 2 or 3 characters.
  if (n % 4 == 1) return false;
  unsigned bad = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const unsigned a = kDecode.v[in[i]], b = kDecode.v[in[i + 1]], c = kDecode.v[in[i + 2]], d = kDecode.v[in[i + 3]];
    // Errors are gathered here and tested after the loop, so out may already hold meaningless
    // bytes when the result is false; callers must then ignore it.
    bad |= a | b | c | d;
    const unsigned w = (a << 18) | (b << 12) | (c << 6) | d;
    out[0] = static_cast<uint8_t>(w >> 16);
    out[1] = static_cast<uint8_t>(w >> 8);
    out[2] = static_cast<uint8_t>(w);
    out += 3;
  }
  // Two leftover characters give one byte and three give two.
  if (n - i >= 2) {
    const unsigned a = kDecode.v[in[i]], b = kDecode.v[in[i + 1]];
    const unsigned c = n - i == 3 ? kDecode.v[in[i + 2]] : 0;
    bad |= a | b | c;
    const unsigned w = (a << 18) | (b << 12) | (c << 6);
    out[0] = static_cast<uint8_t>(w >> 16);
    if (n - i == 3) {
      out[1] = static_cast<uint8_t>(w >> 8);
      // Three characters carry 18 bits for 16 bits of output, so the last two must be zero; with
      // two characters, four bits are left over. For example "QQ" gives w = 0x410000 and decodes
      // to 0x41, while "QR" gives 0x411000 and is refused. Each byte string thus has a single
      // accepted spelling.
      if ((w & 0xFFu) != 0) return false;
    } else if ((w & 0xFFFFu) != 0) {
      return false;
    }
  }
  return (bad & 0xC0u) == 0;
}

// Sizes out before decoding, because decode_public writes without a bounds check. After a false
// result the contents of out are not meaningful.
bool decode(std::vector<uint8_t>& out, std::string_view text) {
  size_t n = 0;
  if (!base64url_decoded_len(&n, text.size())) return false;
  out.resize(n);
  return decode_public(out.data(), text);
}

// parse_int64 reads an optional "-" and 1 to 19 digits without leading zeros
// ("-0" refused) that fit in a signed 64-bit value.
bool parse_int64(int64_t& out, std::string_view s) {
  bool negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  // Nineteen digits stay below 10^19, which fits in 64 unsigned bits, so the loop cannot wrap and
  // the range test can wait until after it. A lone "-" is empty by now and is refused.
  if (s.empty() || s.size() > 19 || (s[0] == '0' && (s.size() > 1 || negative))) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  // The negative side reaches one further: 2^63 is the magnitude of INT64_MIN.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (v > limit) return false;
  // The negation is done on the unsigned value because 2^63 has no positive signed counterpart; 0
  // - 2^63 is again 2^63, which converts to INT64_MIN.
  out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

// Used for the nonce and the random field, which stay as text and are not decoded, so only their
// characters are checked, not unused bits.
bool all_base64url(std::string_view s) {
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The sealed blob: nonce (12) || ciphertext (n) || tag (16).
constexpr size_t kSealOverheadLen = kAesGcmNonceLen + kAesGcmTagLen;

// Lets the single-secret form of open_link share the lookup-based one: the same secret is the
// answer for each key identifier. It holds only a view, so the secret must outlive the object.
class OneSecret final : public KeyLookup {
 public:
  explicit OneSecret(std::string_view secret) : secret_(secret) {}
  // An empty secret is also answered with kSecret; open_link skips it, and the link ends as
  // kUnknownKey.
  KeyAnswer find(std::string_view, std::string_view* secret) const override {
    *secret = secret_;
    return KeyAnswer::kSecret;
  }

 private:
  std::string_view secret_;
};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Expects a character that is_hex accepted. Digits sort before letters in ASCII, and setting bit
// 0x20 folds case: 'F' becomes 'f', giving 5 + 10 = 15.
int hex_value(char c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// escaped_by_clients reports whether HTTP clients percent-encode byte b in a
// path: the path percent-encode set, and every byte from 0x80.
bool escaped_by_clients(unsigned b) {
  // '%' and '/' are not in the set, so link_from_request_to leaves "%25" and "%2F" as they were
  // sent.
  return b <= 0x20 || b >= 0x7F || b == '"' || b == '#' || b == '<' || b == '>' || b == '?' ||
         b == '`' || b == '{' || b == '}';
}

// expired reports now >= expires_at + leeway over the integers: a sum beyond
// the 64-bit range is above every now (positive leeway) or below every now
// (negative leeway), so it neither wraps nor saturates at either end, on
// 32-bit targets too (which have no 128-bit integers).
bool expired(int64_t now, int64_t expires_at, int64_t leeway) {
  // The expiry second itself counts as expired: with expires_at 100 and leeway 5, a clock of 104
  // passes and 105 does not.
  int64_t limit;
  if (__builtin_add_overflow(expires_at, leeway, &limit)) return leeway < 0;
  return now >= limit;
}

}  // namespace

const char* open_status_text(OpenStatus status) {
  // There is no default case, so a compiler that checks enum switches can point out a new status
  // without a text. The return after the switch serves values outside the enumerators.
  switch (status) {
    case OpenStatus::kOk: return "valid";
    case OpenStatus::kMalformed: return "malformed link";
    case OpenStatus::kBaseUrlMismatch: return "not the expected base URL";
    case OpenStatus::kUnknownKey: return "unknown key";
    case OpenStatus::kKeyLookupFailed: return "the key lookup failed";
    case OpenStatus::kBadSignature: return "bad signature";
    case OpenStatus::kExpired: return "expired";
    case OpenStatus::kCannotOpen: return "payload does not open";
  }
  return "unknown";
}

const char* open_status_name(OpenStatus status) {
  switch (status) {
    case OpenStatus::kOk: return "VALID";
    case OpenStatus::kMalformed: return "MALFORMED";
    case OpenStatus::kBaseUrlMismatch: return "BASE_URL_MISMATCH";
    case OpenStatus::kUnknownKey: return "UNKNOWN_KEY";
    case OpenStatus::kKeyLookupFailed: return "KEY_LOOKUP_FAILED";
    case OpenStatus::kBadSignature: return "BAD_SIGNATURE";
    case OpenStatus::kExpired: return "EXPIRED";
    case OpenStatus::kCannotOpen: return "CANNOT_OPEN";
  }
  return "UNKNOWN";
}

const char* settings_error_text(SettingsError error) {
  switch (error) {
    case SettingsError::kNone: return "the settings are usable";
    case SettingsError::kBadKeyLabel:
      return "the key label must be 5 bytes, each a letter, a digit or one of - . _ ~";
    case SettingsError::kNegativeLeeway: return "the leeway is never negative";
    case SettingsError::kBadMaxLinkLen: return "the max link length must be at least 1";
    case SettingsError::kExpectedKidNotUtf8: return "the expected key identifier is not UTF-8 text";
    case SettingsError::kExpectedBaseUrlNotUtf8: return "the expected base URL is not UTF-8 text";
  }
  return "unusable settings";
}

// make_open_params copies the label by index with no length check of its own, so this test must
// come before that copy.
bool key_label_is_valid(std::string_view label) {
  if (label.size() != 5) return false;
  for (char c : label) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_' || c == '~';
    if (!ok) return false;
  }
  return true;
}

// The view points into this object's own string and is valid only while the OpenParams lives
// unchanged. No value means that nothing is expected, whereas an empty text is an expectation that
// must match.
std::optional<std::string_view> OpenParams::expected_kid() const {
  if (!expected_kid_) return std::nullopt;
  return std::string_view(*expected_kid_);
}

std::optional<std::string_view> OpenParams::expected_base_url() const {
  if (!expected_base_url_) return std::nullopt;
  return std::string_view(*expected_base_url_);
}

// The checks run in a fixed order and the first failure is returned, so settings with several
// errors report only one at a time.
Result<OpenParams, SettingsError> make_open_params(const OpenSettings& settings) {
  using R = Result<OpenParams, SettingsError>;
  if (!key_label_is_valid(settings.key_label)) return R::error(SettingsError::kBadKeyLabel);
  if (settings.leeway_secs < 0) return R::error(SettingsError::kNegativeLeeway);
  // open_link converts this limit to an unsigned type for its comparison; a negative value would
  // turn into a huge limit there.
  if (settings.max_link_len < 1) return R::error(SettingsError::kBadMaxLinkLen);
  if (settings.expected_kid && !utf8_is_well_formed(*settings.expected_kid)) {
    return R::error(SettingsError::kExpectedKidNotUtf8);
  }
  if (settings.expected_base_url && !utf8_is_well_formed(*settings.expected_base_url)) {
    return R::error(SettingsError::kExpectedBaseUrlNotUtf8);
  }
  OpenParams p;
  for (size_t i = 0; i < sizeof p.key_label_; ++i) p.key_label_[i] = settings.key_label[i];
  p.leeway_secs_ = settings.leeway_secs;
  p.max_link_len_ = settings.max_link_len;
  if (settings.expected_kid) p.expected_kid_.emplace(*settings.expected_kid);
  // Stored in normalised form because route_candidates compares it byte for byte with the start of
  // the link.
  if (settings.expected_base_url) p.expected_base_url_.emplace(normalised_base_url(*settings.expected_base_url));
  p.open_expired_ = settings.open_expired_for_diagnostics;
  return R::ok(std::move(p));
}

// Splits the link and checks each field's form without any key. The text fields of out are views
// into link, which must outlive them; the signature and the blob are decoded copies. On false, out
// may be partly filled.
bool read_link_parts(LinkParts& out, std::string_view link) {
  if (!utf8_is_well_formed(link)) return false;
  std::string_view fields[5];  // payload, signature, random, nonce, expiry
  std::string_view rest = link;
  // Fields are taken from the right because the base URL and key identifier may contain dots
  // themselves. A link ending in ".100.N.R.S.P" yields P, S, R, N and 100 in turn, and what
  // remains is the prefix.
  for (auto& f : fields) {
    const size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos) return false;
    f = rest.substr(dot + 1);
    rest = rest.substr(0, dot);
  }
  out.prefix = rest;
  out.sealed_payload = fields[0];
  out.link_signature = fields[1];
  out.link_random = fields[2];
  out.link_nonce = fields[3];
  if (!parse_int64(out.expires_at, fields[4]) || out.link_nonce.size() != kLinkNonceLen ||
      out.link_random.size() != kLinkRandomLen || out.link_signature.size() != kLinkSignatureLen ||
      !all_base64url(out.link_nonce) || !all_base64url(out.link_random)) {
    return false;
  }
  size_t n = 0;
  // decode_public has no bounds check, so the decoded length is compared with the size of the
  // signature buffer before it writes.
  if (!base64url_decoded_len(&n, kLinkSignatureLen) || n != kLinkSignatureBytes ||
      !decode_public(out.signature, out.link_signature)) {
    return false;
  }
  // open_sealed subtracts the overhead from the blob size, so a shorter blob has to be refused
  // here or that subtraction would wrap. A blob of exactly 28 bytes passes and has an empty
  // ciphertext.
  return decode(out.blob, out.sealed_payload) && out.blob.size() >= kSealOverheadLen;
}

// Finds where the base URL may end and the key identifier begin. An expected base URL or key
// identifier fixes the one possible place; with neither, each occurrence of the route is a
// candidate for open_link to try.
OpenStatus route_candidates(RouteCandidates& out, std::string_view prefix, const OpenParams& params) {
  out = RouteCandidates{};
  // Searched even when a base URL or key identifier is expected, so a prefix without a route is
  // kMalformed and not a mismatch.
  size_t at = prefix.find(kLinkRoute);
  if (at == std::string_view::npos) return OpenStatus::kMalformed;
  const std::optional<std::string_view> expected_kid = params.expected_kid();
  if (const std::optional<std::string_view> expected_base = params.expected_base_url()) {
    const std::string_view base = *expected_base;
    if (prefix.size() < base.size() + kLinkRoute.size() || prefix.substr(0, base.size()) != base ||
        prefix.substr(base.size(), kLinkRoute.size()) != kLinkRoute) {
      return OpenStatus::kBaseUrlMismatch;
    }
    if (expected_kid && prefix.substr(base.size() + kLinkRoute.size()) != *expected_kid) {
      return OpenStatus::kUnknownKey;
    }
    out.at[out.num++] = base.size();
    return OpenStatus::kOk;
  }
  if (expected_kid) {
    const std::string_view kid = *expected_kid;
    // The key identifier is the end of the prefix, so this match is anchored on the right, and
    // earlier occurrences of the route then belong to the base URL.
    const size_t tail = kid.size() + kLinkRoute.size();
    if (prefix.size() < tail || prefix.substr(prefix.size() - kid.size()) != kid ||
        prefix.substr(prefix.size() - tail, kLinkRoute.size()) != kLinkRoute) {
      return OpenStatus::kUnknownKey;
    }
    out.at[out.num++] = prefix.size() - tail;
    return OpenStatus::kOk;
  }
  // "x/r/v2.a/r/v2.b" gives offsets 1 and 8: base "x" with key identifier "a/r/v2.b", or base
  // "x/r/v2.a" with "b".
  for (; at != std::string_view::npos; at = prefix.find(kLinkRoute, at + 1)) {
    // Tested before the write, so the fixed array is never overrun; exactly kMaxRouteCandidates
    // routes are still accepted.
    if (out.num == kMaxRouteCandidates) return OpenStatus::kMalformed;
    out.at[out.num++] = at;
  }
  return OpenStatus::kOk;
}

// Decrypts in place and then wipes the blob, so a blob can be opened only once. claims_json is
// assigned only on success. The blob must hold at least kSealOverheadLen bytes, which
// read_link_parts ensures.
bool open_sealed(std::string& claims_json, std::vector<uint8_t>& blob, std::string_view secret,
                 std::string_view label, std::string_view kid) {
  // enc_key = SHA-256(secret || label || kid), hashed as a stream so that the
  // secret is never copied; the context wipes itself.
  uint8_t enc_key[kSha256DigestLen];
  {
    Sha256 h;
    h.update(as_bytes(secret));
    h.update(as_bytes(label));
    h.update(as_bytes(kid));
    h.final(enc_key);
  }
  AesGcm256 aead(std::span<const uint8_t, kAesGcmKeyLen>(enc_key, kAesGcmKeyLen));
  secure_wipe(enc_key, sizeof enc_key);
  const size_t n = blob.size() - kSealOverheadLen;
  std::span<uint8_t> text(blob.data() + kAesGcmNonceLen, n);
  const bool opened =
      aead.open(text, std::span<const uint8_t, kAesGcmTagLen>(blob.data() + kAesGcmNonceLen + n, kAesGcmTagLen),
                std::span<const uint8_t, kAesGcmNonceLen>(blob.data(), kAesGcmNonceLen));
  const std::string_view plain(reinterpret_cast<const char*>(text.data()), n);
  // The text is examined only after the tag has verified.
  const bool ok = opened && utf8_is_well_formed(plain);
  if (ok) claims_json.assign(plain);
  // This has to follow the assign above, because plain is a view into the blob. It runs on failure
  // too.
  secure_wipe(blob.data(), blob.size());
  return ok;
}

OpenStatus open_link(OpenedLink& out, std::string_view link, const KeyLookup& keys, const OpenParams& params,
                     int64_t now_secs) {
  // Clears results of an earlier call. The fields are filled only once a signature matches, so
  // refusals before that leave out empty, while kExpired and kCannotOpen come with the link's
  // fields set.
  out = OpenedLink{};
  // Before any other work: a link past the limit costs one comparison.
  if (link.size() > static_cast<uint64_t>(params.max_link_len())) return OpenStatus::kMalformed;
  LinkParts parts;
  if (!read_link_parts(parts, link)) return OpenStatus::kMalformed;
  RouteCandidates candidates;
  const OpenStatus route = route_candidates(candidates, parts.prefix, params);
  if (route != OpenStatus::kOk) return route;

  // Each candidate starts at another offset, so its key identifier differs
  // from every other's: the lookup runs once per distinct key identifier.
  // The signature covers the key identifier, so at most one candidate verifies.
  OpenStatus refusal = OpenStatus::kUnknownKey;
  for (size_t c = 0; c < candidates.num; ++c) {
    const size_t at = candidates.at[c];
    const std::string_view kid = parts.prefix.substr(at + kLinkRoute.size());
    std::string_view secret;
    const KeyAnswer answer = keys.find(kid, &secret);
    // A failed lookup ends the search at once, even with candidates left, since the link can then
    // be called neither unknown nor badly signed.
    if (answer == KeyAnswer::kFailed) return OpenStatus::kKeyLookupFailed;
    // An empty secret is treated like an unknown key, so no signature is ever computed with it.
    if (answer != KeyAnswer::kSecret || secret.empty()) continue;
    const LinkFields f{kid, parts.expires_at, parts.link_nonce, parts.link_random, parts.sealed_payload};
    uint8_t expected[kLinkSignatureBytes];
    link_signature_bytes(expected, as_bytes(secret), f);
    const bool match = ct::bytes_equal(expected, parts.signature, kLinkSignatureBytes);
    // Wiped before the result is acted on, so both outcomes clear the computed signature.
    secure_wipe(expected, sizeof expected);
    if (!match) {
      // Once set, this stays: if one candidate has a wrong signature and a later one an unknown
      // key, the link is reported as kBadSignature.
      refusal = OpenStatus::kBadSignature;
      continue;
    }
    // Copies are made because the parts are views into the caller's link.
    out.base_url = std::string(parts.prefix.substr(0, at));
    out.kid = std::string(kid);
    out.expires_at = parts.expires_at;
    out.link_nonce = std::string(parts.link_nonce);
    out.link_random = std::string(parts.link_random);
    // An expired link is not opened: its claims are not handed on, unless
    // the caller asked for them for diagnostics.
    if (expired(now_secs, parts.expires_at, params.leeway_secs())) {
      if (params.open_expired_for_diagnostics()) {
        (void)open_sealed(out.claims_json, parts.blob, secret, params.key_label(), kid);
      }
      // The status is kExpired whether or not the diagnostic opening worked; if it failed,
      // claims_json stays empty.
      return OpenStatus::kExpired;
    }
    return open_sealed(out.claims_json, parts.blob, secret, params.key_label(), kid) ? OpenStatus::kOk
                                                                                      : OpenStatus::kCannotOpen;
  }
  return refusal;
}

OpenStatus open_link(OpenedLink& out, std::string_view link, std::string_view secret, const OpenParams& params,
                     int64_t now_secs) {
  const OneSecret keys(secret);
  return open_link(out, link, keys, params, now_secs);
}

// Rebuilds the link text from the configured base URL and the request target. The caller provides
// room for base_url.size() + target.size() bytes, which suffices because unescaping only shrinks
// the text. No terminating NUL is written; the length is returned.
size_t link_from_request_to(char* out, std::string_view base_url, std::string_view target) {
  if (!target.empty() && target[0] != '/') {
    // Absolute form: "scheme://authority" then the path and query.
    const size_t scheme_end = target.find("://");
    if (scheme_end != std::string_view::npos) {
      const size_t path = target.find_first_of("/?", scheme_end + 3);
      target = path == std::string_view::npos ? std::string_view() : target.substr(path);
    }
  }
  const std::string_view base = normalised_base_url(base_url);
  char* o = out;
  // An empty view may hold a null pointer, which memcpy must not be given.
  if (!base.empty()) std::memcpy(o, base.data(), base.size());
  o += base.size();
  size_t i = 0;
  while (i < target.size()) {
    // Copy the run up to the next "%" at once.
    const void* pct = std::memchr(target.data() + i, '%', target.size() - i);
    // pct is measured from the start of target, so i is subtracted to get the length of the run
    // alone.
    const size_t run = (pct == nullptr ? target.size() : static_cast<size_t>(static_cast<const char*>(pct) - target.data())) - i;
    std::memcpy(o, target.data() + i, run);
    o += run;
    i += run;
    if (i == target.size()) break;
    // Both hex digits must lie inside the target; a cut-off "%4" at the end is kept as plain text.
    if (i + 2 < target.size() && is_hex(target[i + 1]) && is_hex(target[i + 2])) {
      // "%20" gives 2 * 16 + 0 = 32, a space, which is unescaped; "%2F" gives 47 and stays
      // escaped.
      const unsigned b = static_cast<unsigned>(hex_value(target[i + 1]) * 16 + hex_value(target[i + 2]));
      if (escaped_by_clients(b)) {
        *o++ = static_cast<char>(b);
        i += 3;
        continue;
      }
    }
    *o++ = '%';
    // Only the '%' is passed over, and the next run copies what follows it. Output is never
    // scanned again, so "%2520" remains "%2520" and does not turn into a space.
    ++i;
  }
  return static_cast<size_t>(o - out);
}

std::string link_from_request(std::string_view base_url, std::string_view target) {
  // Allocated at the upper bound that link_from_request_to needs, then cut to the length it
  // returns.
  std::string link(base_url.size() + target.size(), '\0');
  link.resize(link_from_request_to(link.data(), base_url, target));
  return link;
}

}  // namespace signedlink::server
