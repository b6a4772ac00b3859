// make_link_vectors: writes the published links file (vectors/links.json) from
// the library's own code. Each valid case is minted through the test-only
// seam (mint_link_with with a fixed clock reading and fixed random bytes), and
// every intermediate value is computed again by the library's functions
// (mint_claims_with, derive_enc_key, seal_payload, sign_link, assemble_link)
// and cross-checked against the final link; a disagreement stops the program
// without writing anything. The refused cases are derived from valid links:
// one changed field of each kind, wrong keys, and malformed forms, each with
// the reason a verifier gives.
//
//   make_link_vectors OUTPUT.json
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64url.h"
#include "base/decimal.h"
#include "crypto/aes_gcm.h"
#include "crypto/hmac_sha256.h"
#include "crypto/sha256.h"
#include "link/link_format.h"
#include "link/link_text.h"
#include "link/mint_link.h"
#include "link/mint_sources.h"
#include "link/seal_payload.h"
#include "options/mint_options.h"
#include "support/link_builders.h"

namespace signedlink {
namespace {

constexpr size_t kNumRandomBytes = 12 + 18 + 12;  // link_nonce, link_random, seal_nonce
constexpr uint64_t kNow = 1767225600;              // 2026-01-01T00:00:00Z

[[noreturn]] void die(const std::string& what) {
  std::cerr << "make_link_vectors: " << what << "\n";
  std::exit(1);
}

void expect(bool ok, const std::string& what) {
  if (!ok) die("cross-check failed: " + what);
}

std::string hex(std::span<const uint8_t> b) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t x : b) {
    out.push_back(kDigits[x >> 4]);
    out.push_back(kDigits[x & 15]);
  }
  return out;
}

std::string decimal(int64_t v) {
  char buf[kMaxInt64DecimalLen];
  return std::string(format_int64(buf, v));
}

std::string b64url(std::span<const uint8_t> b) {
  std::string out(base64url_len(b.size()), '\0');
  base64url_encode_to(out.data(), b);
  return out;
}

std::vector<uint8_t> unb64url(std::string_view text) {
  size_t n = 0;
  std::vector<uint8_t> out;
  if (!base64url_decoded_len(&n, text.size())) die("not base64url: " + std::string(text));
  out.resize(n);
  if (!base64url_decode_to(out.data(), text)) die("not base64url: " + std::string(text));
  return out;
}

// The random bytes of a case: SHA-256 of its name, so that adding a case
// leaves the others unchanged. They are recorded in the file, so readers never
// need to know how they were chosen.
std::vector<uint8_t> random_bytes_for(const std::string& name) {
  std::vector<uint8_t> out;
  for (char block = '0'; out.size() < kNumRandomBytes; ++block) {
    uint8_t digest[kSha256DigestLen];
    const std::string seed = "link vectors/" + name + "/" + block;
    sha256(digest, as_bytes(seed));
    out.insert(out.end(), digest, digest + kSha256DigestLen);
  }
  out.resize(kNumRandomBytes);
  return out;
}

// FixedSources: a clock that always reads now and random bytes handed out in
// order; drawing more than were given is a fault of the generator.
struct FixedSources {
  uint64_t now = 0;
  const std::vector<uint8_t>* bytes = nullptr;
  size_t used = 0;

  static uint64_t read_clock(void* ctx) { return static_cast<FixedSources*>(ctx)->now; }
  static void fill(void* ctx, std::span<uint8_t> out) {
    auto* self = static_cast<FixedSources*>(ctx);
    if (self->used + out.size() > self->bytes->size()) die("a mint drew more than 42 bytes");
    std::memcpy(out.data(), self->bytes->data() + self->used, out.size());
    self->used += out.size();
  }
  MintSources sources() { return MintSources{read_clock, fill, this}; }
};

struct ValidCase {
  std::string name;
  std::string secret;
  std::string kid;
  std::string base_url;
  std::string options;  // the options document, as text
  uint64_t now = kNow;
};

struct Minted {
  ValidCase in;
  std::vector<uint8_t> random;
  int64_t expires_at = 0;
  std::string link_nonce, link_random, claims_json, enc_key_hex, sealed_blob_hex, signing_input,
      link_signature, sealed_payload, link;
};

LinkKeys keys_of(const ValidCase& c) {
  return LinkKeys{c.secret, c.kid, c.base_url};
}

Minted mint_case(const ValidCase& c) {
  Minted m;
  m.in = c;
  m.random = random_bytes_for(c.name);
  MintOptions options;
  if (!parse_mint_options(options, c.options)) die(c.name + ": the options reader refused " + c.options);
  const LinkKeys keys = keys_of(c);

  // The first half of the mint: expiry, random texts, claims.
  FixedSources first{c.now, &m.random, 0};
  Result<MintClaims, MintRefusal> claims = mint_claims_with(keys, options, first.sources());
  if (!claims) die(c.name + ": refused: " + std::string(mint_refusal_text(claims.error())));
  m.expires_at = claims.value().expires_at;
  m.link_nonce = std::string(claims.value().nonce_view());
  m.link_random = std::string(claims.value().random_view());
  m.claims_json = std::string(claims.value().claims_json.view());
  expect(first.used == 30, c.name + ": the claims take 12 and 18 bytes");
  expect(m.link_nonce == b64url({m.random.data(), 12}), c.name + ": link_nonce");
  expect(m.link_random == b64url({m.random.data() + 12, 18}), c.name + ": link_random");

  // Sealing under the recorded nonce.
  const std::span<const uint8_t, kAesGcmNonceLen> seal_nonce(m.random.data() + 30, kAesGcmNonceLen);
  uint8_t enc_key[kSha256DigestLen];
  derive_enc_key(enc_key, as_bytes(c.secret), as_bytes(c.kid));
  m.enc_key_hex = hex(enc_key);
  Result<Text> payload = seal_payload(m.claims_json, as_bytes(c.secret), as_bytes(c.kid), seal_nonce);
  if (!payload) die(c.name + ": sealing failed");
  m.sealed_payload = std::string(payload.value().view());
  std::vector<uint8_t> blob = unb64url(m.sealed_payload);
  m.sealed_blob_hex = hex(blob);
  expect(blob.size() == m.claims_json.size() + kSealOverheadLen, c.name + ": blob length");
  expect(std::memcmp(blob.data(), seal_nonce.data(), kAesGcmNonceLen) == 0, c.name + ": blob nonce");
  {
    AesGcm256 aead(std::span<const uint8_t, kAesGcmKeyLen>(enc_key, kAesGcmKeyLen));
    const size_t n = m.claims_json.size();
    std::vector<uint8_t> text(blob.begin() + kAesGcmNonceLen, blob.begin() + static_cast<ptrdiff_t>(kAesGcmNonceLen + n));
    expect(aead.open(text, std::span<const uint8_t, kAesGcmTagLen>(blob.data() + kAesGcmNonceLen + n, kAesGcmTagLen),
                     seal_nonce),
           c.name + ": the blob opens");
    expect(std::string(text.begin(), text.end()) == m.claims_json, c.name + ": the blob opens to the claims");
  }

  // Signature: the library's sign_link, and HMAC-SHA-256 over the signed text written out here.
  m.signing_input = std::string(kLinkVersion) + "." + c.kid + "." + decimal(m.expires_at) + "." + m.link_nonce + "." + m.link_random +
                    "." + m.sealed_payload;
  const LinkFields fields{c.kid, m.expires_at, m.link_nonce, m.link_random, m.sealed_payload};
  char signature[kLinkSignatureLen];
  sign_link(signature, as_bytes(c.secret), fields);
  m.link_signature = std::string(signature, kLinkSignatureLen);
  uint8_t mac[kSha256DigestLen];
  hmac_sha256(mac, as_bytes(c.secret), as_bytes(m.signing_input));
  expect(m.link_signature == b64url({mac, kLinkSignatureBytes}), c.name + ": signature over signing_input");

  // The link, three ways: assembled from the parts, written out here, and minted whole.
  const Text assembled = assemble_link(c.base_url, fields, m.link_signature);
  std::string base = c.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string written = base + std::string(kLinkRoute) + c.kid + "." + decimal(m.expires_at) + "." + m.link_nonce + "." +
                              m.link_random + "." + m.link_signature + "." + m.sealed_payload;
  FixedSources whole{c.now, &m.random, 0};
  MintResult minted = mint_link_with(keys, options, whole.sources());
  if (!minted) die(c.name + ": mint_link_with refused");
  m.link = std::string(minted.value().view());
  expect(whole.used == kNumRandomBytes, c.name + ": a mint draws 12, 18 and 12 bytes");
  expect(m.link == assembled.view(), c.name + ": minted link equals the assembled one");
  expect(m.link == written, c.name + ": minted link equals the written-out one");
  return m;
}

// The offsets [start, end) of the fields of a link: 0 is the key identifier
// (after the last "/r/v2." before the five right-hand fields), then expiry,
// link_nonce, link_random, signature and payload.
struct FieldSpan {
  size_t start, end;
};
FieldSpan field_span(const std::string& link, int k) {
  std::vector<size_t> dots;  // the five last dots, from the right
  size_t at = link.size();
  for (int i = 0; i < 5; ++i) {
    at = link.rfind('.', at - 1);
    dots.insert(dots.begin(), at);
  }
  if (k == 0) {
    const size_t route = link.rfind(kLinkRoute, dots[0]);
    return {route + kLinkRoute.size(), dots[0]};
  }
  const size_t start = dots[static_cast<size_t>(k - 1)] + 1;
  const size_t end = k == 5 ? link.size() : dots[static_cast<size_t>(k)];
  return {start, end};
}

std::string replace_field(const std::string& link, int k, const std::string& with) {
  const FieldSpan f = field_span(link, k);
  return link.substr(0, f.start) + with + link.substr(f.end);
}

std::string field(const std::string& link, int k) {
  const FieldSpan f = field_span(link, k);
  return link.substr(f.start, f.end - f.start);
}

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// With the lowest unused bit of the last character set: the same bytes in a
// text that a strict decoder refuses.
std::string loose_tail(const std::string& text) {
  std::string out = text;
  const size_t v = kAlphabet.find(out.back());
  out.back() = kAlphabet[v ^ 1];
  return out;
}

struct InvalidCase {
  std::string name, secret, kid, link, reason;
  std::optional<int64_t> now, leeway;
  std::optional<std::string> base_url;
};

// A link signed correctly over a payload built here: claims (those of m by
// default) sealed under label (with the nonce and key identifier of m), then
// changed by tweak.
std::string resealed_link(const Minted& m, std::string_view label, void (*tweak)(std::vector<uint8_t>&),
                          std::optional<std::string_view> claims = std::nullopt) {
  const std::string_view plain = claims ? *claims : std::string_view(m.claims_json);
  uint8_t key[kSha256DigestLen];
  Sha256 h;
  h.update(as_bytes(m.in.secret));
  h.update(as_bytes(label));
  h.update(as_bytes(m.in.kid));
  h.final(key);
  AesGcm256 aead(std::span<const uint8_t, kAesGcmKeyLen>(key, kAesGcmKeyLen));
  const size_t n = plain.size();
  std::vector<uint8_t> blob(m.random.begin() + 30, m.random.end());
  blob.insert(blob.end(), plain.begin(), plain.end());
  blob.resize(n + kSealOverheadLen);
  const std::span<const uint8_t, kAesGcmNonceLen> nonce(m.random.data() + 30, kAesGcmNonceLen);
  if (!aead.seal({blob.data() + kAesGcmNonceLen, n}, blob.data() + kAesGcmNonceLen + n, nonce)) die("reseal");
  tweak(blob);
  const std::string payload = b64url(blob);
  const LinkFields fields{m.in.kid, m.expires_at, m.link_nonce, m.link_random, payload};
  char signature[kLinkSignatureLen];
  sign_link(signature, as_bytes(m.in.secret), fields);
  return std::string(assemble_link(m.in.base_url, fields, {signature, kLinkSignatureLen}).view());
}

std::vector<InvalidCase> invalid_cases(const std::vector<Minted>& minted) {
  const Minted& d = minted.front();  // "defaults"
  const std::string& link = d.link;
  const std::string& s = d.in.secret;
  const std::string& kid = d.in.kid;
  std::vector<InvalidCase> out;
  auto add = [&out](std::string name, std::string secret, std::string k, std::string l, std::string reason) {
    out.push_back(InvalidCase{std::move(name), std::move(secret), std::move(k), std::move(l), std::move(reason),
                              std::nullopt, std::nullopt, std::nullopt});
    return &out.back();
  };

  // One character of each signed field changed, its form kept: only the signature tells.
  add("changed key identifier", s, "k2", replace_field(link, 0, "k2"), "BAD_SIGNATURE");
  {
    std::string exp = field(link, 1);
    exp.back() = exp.back() == '9' ? '8' : static_cast<char>(exp.back() + 1);
    add("changed expiry", s, kid, replace_field(link, 1, exp), "BAD_SIGNATURE");
  }
  const char* const kNames[] = {nullptr, nullptr, "changed link_nonce", "changed link_random",
                                "changed signature", "changed payload"};
  for (int k = 2; k <= 5; ++k) {
    std::string f = field(link, k);
    f[1] = f[1] == 'A' ? 'B' : 'A';  // never the last character, which may carry unused bits
    add(kNames[k], s, kid, replace_field(link, k, f), "BAD_SIGNATURE");
  }
  add("wrong secret", s + "x", kid, link, "BAD_SIGNATURE");
  add("secret of the right length, one byte different", "secret-2", kid, link, "BAD_SIGNATURE");

  // Signed correctly, but the payload does not open.
  std::string other_label(kKeyLabel);
  other_label.back() = other_label.back() == '1' ? '3' : '1';
  add("sealed under another label (" + other_label + "), signed correctly", s, kid,
      resealed_link(d, other_label, [](std::vector<uint8_t>&) {}), "CANNOT_OPEN");
  add("ciphertext byte changed, signed again", s, kid,
      resealed_link(d, kKeyLabel, [](std::vector<uint8_t>& b) { b[kAesGcmNonceLen] ^= 1; }), "CANNOT_OPEN");
  add("tag byte changed, signed again", s, kid,
      resealed_link(d, kKeyLabel, [](std::vector<uint8_t>& b) { b.back() ^= 0x80; }), "CANNOT_OPEN");
  add("seal nonce changed, signed again", s, kid,
      resealed_link(d, kKeyLabel, [](std::vector<uint8_t>& b) { b[0] ^= 1; }), "CANNOT_OPEN");
  // Sealed and signed correctly, but the claims are not UTF-8 text.
  const auto keep = [](std::vector<uint8_t>&) {};
  add("claims not UTF-8 (a 0xFF byte), sealed and signed", s, kid,
      resealed_link(d, kKeyLabel, keep, "{\"id\":\"\xff\"}"), "CANNOT_OPEN");
  add("claims with an encoded surrogate (ED A0 80), sealed and signed", s, kid,
      resealed_link(d, kKeyLabel, keep, "{\"id\":\"\xed\xa0\x80\"}"), "CANNOT_OPEN");
  add("claims with an overlong NUL (C0 80), sealed and signed", s, kid,
      resealed_link(d, kKeyLabel, keep, "{\"id\":\"\xc0\x80\"}"), "CANNOT_OPEN");

  // An empty secret is no secret; the form is still checked first.
  add("empty secret", "", kid, link, "UNKNOWN_KEY");
  add("empty secret and a padded payload", "", kid, link + "=", "MALFORMED");

  // Malformed: refused before any signature is computed.
  const std::string sig = field(link, 4);
  add("truncated signature (21 characters)", s, kid, replace_field(link, 4, sig.substr(0, 21)), "MALFORMED");
  add("signature with \"=\" padding", s, kid, replace_field(link, 4, sig + "=="), "MALFORMED");
  add("payload with \"=\" padding", s, kid, link + "=", "MALFORMED");
  add("signature with a non-zero unused bit", s, kid, replace_field(link, 4, loose_tail(sig)), "MALFORMED");
  for (const Minted& m : minted) {  // the first payload whose last character has unused bits
    const std::string p = field(m.link, 5);
    if (p.size() % 4 != 0) {
      add("payload with a non-zero unused bit (from \"" + m.in.name + "\")", m.in.secret, m.in.kid,
          replace_field(m.link, 5, loose_tail(p)), "MALFORMED");
      break;
    }
  }
  {
    std::string nonce = field(link, 2);
    nonce[0] = '+';
    add("standard base64 \"+\" in link_nonce", s, kid, replace_field(link, 2, nonce), "MALFORMED");
    std::string random = field(link, 3);
    random[0] = '/';
    add("standard base64 \"/\" in link_random", s, kid, replace_field(link, 3, random), "MALFORMED");
  }
  add("link_nonce one character short", s, kid, replace_field(link, 2, field(link, 2).substr(1)), "MALFORMED");
  add("payload shorter than nonce and tag", s, kid, replace_field(link, 5, std::string(36, 'A')), "MALFORMED");
  add("payload empty", s, kid, replace_field(link, 5, ""), "MALFORMED");
  const std::string exp = field(link, 1);
  add("expiry \"-0\"", s, kid, replace_field(link, 1, "-0"), "MALFORMED");
  add("expiry with a leading zero", s, kid, replace_field(link, 1, "0" + exp), "MALFORMED");
  add("expiry with a plus sign", s, kid, replace_field(link, 1, "+" + exp), "MALFORMED");
  add("expiry empty", s, kid, replace_field(link, 1, ""), "MALFORMED");
  add("expiry beyond the signed 64-bit range", s, kid, replace_field(link, 1, "9223372036854775808"), "MALFORMED");
  add("no \"/r/v2.\" route", s, kid,
      link.substr(0, link.find(kLinkRoute)) + "/r/v3." + link.substr(link.find(kLinkRoute) + kLinkRoute.size()), "MALFORMED");
  {
    const FieldSpan f = field_span(link, 4);
    add("signature field missing", s, kid, link.substr(0, f.start) + link.substr(f.end + 1), "MALFORMED");
  }

  // The base URL is not signed, so this link is authentic; but with nothing
  // expected its 9 places where the route could end are more than are tried.
  {
    std::string many = "https://links.example";
    for (int i = 0; i < 8; ++i) many += "/r/v2.x";
    add("more than 8 places where the route could end, nothing expected", s, kid,
        many + link.substr(link.find(kLinkRoute)), "MALFORMED");
  }

  // Authentic links that a server still refuses.
  add("expired: now equals expires_at", s, kid, link, "EXPIRED")->now = d.expires_at;
  {
    InvalidCase* c = add("expired: now equals expires_at + leeway", s, kid, link, "EXPIRED");
    c->now = d.expires_at + 30;
    c->leeway = 30;
  }
  add("base URL other than the expected one", s, kid, link, "BASE_URL_MISMATCH")->base_url =
      "https://other.example";
  // Expiry is exact at both ends of the signed 64-bit range: no sum saturates or wraps.
  for (const Minted& m : minted) {
    if (m.expires_at == INT64_MAX) {
      add("latest expiry at the latest time (from \"" + m.in.name + "\")", m.in.secret, m.in.kid, m.link,
          "EXPIRED")->now = INT64_MAX;
      break;
    }
  }
  for (const Minted& m : minted) {
    if (m.expires_at == INT64_MIN) {
      add("earliest expiry at the earliest time (from \"" + m.in.name + "\")", m.in.secret, m.in.kid, m.link,
          "EXPIRED")->now = INT64_MIN;
      break;
    }
  }
  return out;
}

// --- writing JSON -----------------------------------------------------------

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else if (c == 0xe2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xa8 || static_cast<unsigned char>(s[i + 2]) == 0xa9)) {
          // U+2028 and U+2029 are valid raw in JSON but invisible in an editor.
          out += static_cast<unsigned char>(s[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

std::string write_file(const std::vector<Minted>& minted, const std::vector<InvalidCase>& invalid) {
  std::ostringstream o;
  o << "{\n  \"comment\": " << quoted(
      "Links minted by the library with fixed clock readings and random bytes, with every "
      "intermediate value, and links a verifier must refuse with the reason it gives. Written by "
      "scripts/make-vectors; do not edit by hand. Texts are UTF-8; *_hex values are lowercase hex. "
      "An invalid case without \"now\" is checked at the earliest time (-9223372036854775808); its "
      "\"kid\" is the key identifier for which the verifier holds \"secret\"; \"base_url\", when "
      "present, is the base URL the verifier expects.")
    << ",\n  \"label\": " << quoted(kKeyLabel) << ",\n  \"cases\": [";
  for (size_t i = 0; i < minted.size(); ++i) {
    const Minted& m = minted[i];
    o << (i == 0 ? "\n" : ",\n") << "    {\n"
      << "      \"name\": " << quoted(m.in.name) << ",\n"
      << "      \"secret\": " << quoted(m.in.secret) << ",\n"
      << "      \"kid\": " << quoted(m.in.kid) << ",\n"
      << "      \"base_url\": " << quoted(m.in.base_url) << ",\n"
      << "      \"options\": " << quoted(m.in.options) << ",\n"
      << "      \"now\": " << m.in.now << ",\n"
      << "      \"random_hex\": {\"link_nonce\": " << quoted(hex({m.random.data(), 12}))
      << ", \"link_random\": " << quoted(hex({m.random.data() + 12, 18}))
      << ", \"seal_nonce\": " << quoted(hex({m.random.data() + 30, 12})) << "},\n"
      << "      \"expires_at\": " << m.expires_at << ",\n"
      << "      \"link_nonce\": " << quoted(m.link_nonce) << ",\n"
      << "      \"link_random\": " << quoted(m.link_random) << ",\n"
      << "      \"claims_json\": " << quoted(m.claims_json) << ",\n"
      << "      \"enc_key_hex\": " << quoted(m.enc_key_hex) << ",\n"
      << "      \"sealed_blob_hex\": " << quoted(m.sealed_blob_hex) << ",\n"
      << "      \"signing_input\": " << quoted(m.signing_input) << ",\n"
      << "      \"link_signature\": " << quoted(m.link_signature) << ",\n"
      << "      \"link\": " << quoted(m.link) << "\n    }";
  }
  o << "\n  ],\n  \"invalid\": [";
  for (size_t i = 0; i < invalid.size(); ++i) {
    const InvalidCase& c = invalid[i];
    o << (i == 0 ? "\n" : ",\n") << "    {\n"
      << "      \"name\": " << quoted(c.name) << ",\n"
      << "      \"secret\": " << quoted(c.secret) << ",\n"
      << "      \"kid\": " << quoted(c.kid) << ",\n";
    if (c.now) o << "      \"now\": " << *c.now << ",\n";
    if (c.leeway) o << "      \"leeway\": " << *c.leeway << ",\n";
    if (c.base_url) o << "      \"base_url\": " << quoted(*c.base_url) << ",\n";
    o << "      \"link\": " << quoted(c.link) << ",\n"
      << "      \"reason\": " << quoted(c.reason) << "\n    }";
  }
  o << "\n  ]\n}\n";
  return o.str();
}

std::vector<ValidCase> valid_cases() {
  const std::string k64(64, 'k');
  std::string cyrillic65;  // 32 two-byte characters and one ASCII byte
  for (int i = 0; i < 32; ++i) cyrillic65 += "\xd0\xb6";
  cyrillic65 += "!";
  std::string many_servers = "[";
  for (int i = 0; i < 24; ++i) many_servers += std::string(i == 0 ? "" : ",") + "\"edge-" + std::to_string(i) + ".cdn.example\"";
  many_servers += "]";
  return {
      {"defaults", "secret-1", "k1", "https://links.example/", R"({"id":"tt0133093"})"},
      {"every option", "secret-1", "k1", "https://links.example",
       R"({"op":"stream","type":"show","id":"tt0944947","s":3,"e":9,"dub":"de","audio":"en-US",)"
       R"("lang":"fr","servers":["eu-1","us-2"],"providers":["p1","p2"],"verify":true,"expand":true,)"
       R"("stream":true,"subtitles":0,"opensubs":true,"preferAlt":true,"compact":true,"format":"hls",)"
       R"("ttlSec":3600})"},
      {"optional texts and lists present but empty", "secret-1", "k1", "https://links.example",
       R"({"id":"tt1","dub":"","audio":"","lang":"","servers":[],"providers":[],"format":""})"},
      {"lenient options: last duplicate wins, wrapped counters, wrong types take defaults", "secret-1", "k1",
       "https://links.example",
       R"({"id":"first","id":"tt2","s":4294967297,"e":-3,"servers":["a",2,null,"b","","a"],)"
       R"("subtitles":5,"verify":1,"expand":"true","dub":7,"ttlSec":"30","op":""})"},
      {"empty key identifier", "secret-1", "", "https://links.example", R"({"id":"tt1"})"},
      {"key identifier with dots", "secret-1", "2026.01.k", "https://links.example", R"({"id":"tt1"})"},
      {"key identifier holding the route, base holding it too", "secret-1", "x/r/v2.y", "https://h/r/v2.old/",
       R"({"id":"tt1"})"},
      {"key label inside the secret and the key identifier", "lnkv2lnkv2", "lnkv2", "https://links.example",
       R"({"id":"tt1"})"},
      {"non-ASCII secret, key identifier, base URL and claims", "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c-\xf0\x9f\x94\x91",
       "\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87-\xc3\xa9", "https://\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80.\xd1\x80\xd1\x84/\xc3\xa4",
       "{\"id\":\"\xd1\x84\xd0\xb8\xd0\xbb\xd1\x8c\xd0\xbc-\xc3\xbc-\xf0\x9f\x98\x80\",\"lang\":\"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\","
       "\"servers\":[\"\\u00e9\",\"\\ud83d\\ude00\"]}"},
      {"secret of 64 bytes (used as the HMAC key unchanged)", k64, "k1", "https://links.example", R"({"id":"tt1"})"},
      {"secret of 65 bytes (hashed to 32 for HMAC)", k64 + "k", "k1", "https://links.example", R"({"id":"tt1"})"},
      {"secret of 65 UTF-8 bytes in 33 characters", cyrillic65, "k1", "https://links.example", R"({"id":"tt1"})"},
      {"negative expiry", "secret-1", "k1", "https://links.example", R"({"id":"tt1","ttlSec":-2000000000})"},
      {"zero time to live (expired at once)", "secret-1", "k1", "https://links.example", R"({"id":"tt1","ttlSec":0})"},
      {"saturated expiry: now + ttlSec beyond the signed 64-bit range", "secret-1", "k1", "https://links.example",
       R"({"id":"tt1","ttlSec":9223372036854775807})"},
      {"largest expiry without saturation", "secret-1", "k1", "https://links.example",
       R"({"id":"tt1","ttlSec":9223372036854775807})", 0},
      {"earliest expiry", "secret-1", "k1", "https://links.example", R"({"id":"tt1","ttlSec":-9223372036854775808})",
       0},
      {"clock before 1970 reads as 0", "secret-1", "k1", "https://links.example", R"({"id":"tt1"})", 0},
      {"base URL with trailing slashes", "secret-1", "k1", "https://links.example///", R"({"id":"tt1"})"},
      {"base URL of slashes only", "secret-1", "k1", "///", R"({"id":"tt1"})"},
      {"empty base URL", "secret-1", "k1", "", R"({"id":"tt1"})"},
      {"base URL ending in a slash and a space (kept)", "secret-1", "k1", "https://links.example/ ",
       R"({"id":"tt1"})"},
      {"escapes in the claims", "secret-1", "k\"\\1", "https://links.example",
       R"({"id":"q\"uote\\back\b\t\n\f\r\u0001\u001f\u007f/\u2028\u2029\u00e9","format":"a\/b","lang":"\u0000"})"},
      {"NUL in the id", "secret-1", "k1", "https://links.example", R"({"id":"a\u0000b"})"},
      {"id with surrounding white space (kept)", "secret-1", "k1", "https://links.example",
       R"({"id":" \u00a0tt1\u3000\t"})"},
      {"id of a zero-width space only (not white space)", "secret-1", "k1", "https://links.example",
       R"({"id":"\u200b"})"},
      {"long claims", "secret-1", "k1", "https://links.example",
       R"({"id":"tt1","type":"show","servers":)" + many_servers + R"(,"providers":)" + many_servers + "}"},
  };
}

}  // namespace
}  // namespace signedlink

int main(int argc, char** argv) {
  using namespace signedlink;
  if (argc != 2) {
    std::cerr << "usage: make_link_vectors OUTPUT.json\n";
    return 2;
  }
  std::vector<Minted> minted;
  for (const ValidCase& c : valid_cases()) minted.push_back(mint_case(c));
  const std::string text = write_file(minted, invalid_cases(minted));
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) die(std::string("cannot write ") + argv[1]);
  std::cerr << "make_link_vectors: " << minted.size() << " cases written to " << argv[1] << "\n";
  return 0;
}
