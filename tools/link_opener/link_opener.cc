// Link checking and opening: HMAC-SHA-256 over the signed text, compared in
// constant time, then AES-256-GCM opening of the sealed payload.
#include "link_opener/link_opener.h"

#include <vector>

#include "base/base64url.h"
#include "base/ct.h"
#include "base/memory.h"
#include "crypto/aes_gcm.h"
#include "link/link_format.h"
#include "link/link_text.h"
#include "link/seal_payload.h"

namespace signedlink::server {
namespace {

// Takes a link apart from its right end, finds which key identifier its signature fits, and only
// then derives a key and decrypts the payload. open_link drives everything: the helpers first vet
// the form of the fields, so nothing is hashed for a link of the wrong shape. Each possible split
// between base URL and key identifier is then tried until one signature matches. That match
// decides the result, and the loop never goes on to another split after it.
bool decode(std::vector<uint8_t>& out, std::string_view text) {
  size_t n = 0;
  if (!base64url_decoded_len(&n, text.size())) return false;
  out.resize(n);
  return base64url_decode_to(out.data(), text);
}

// Accepts one spelling per number: "0" and "-5" pass, while "-0", "007", "+5" and the empty string
// fail.
bool parse_int64(int64_t& out, std::string_view s) {
  bool negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  // At most 19 digits keeps v below 10^19, which fits in 64 unsigned bits, so the loop below
  // cannot wrap before the limit check.
  if (s.empty() || s.size() > 19 || (s[0] == '0' && (s.size() > 1 || negative))) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (v > limit) return false;
  // Negating while unsigned also covers the lowest value: for v = 2^63, 0 - v is 2^63 again, which
  // casts to INT64_MIN.
  out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

// An empty text passes, so the caller checks the lengths separately.
bool all_base64url(std::string_view s) {
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

const char* open_status_text(OpenStatus status) {
  switch (status) {
    case OpenStatus::kOk: return "valid";
    case OpenStatus::kMalformed: return "malformed link";
    case OpenStatus::kUnknownKey: return "unknown key";
    case OpenStatus::kBadSignature: return "bad signature";
    case OpenStatus::kCannotOpen: return "payload does not open";
    case OpenStatus::kExpired: return "expired";
  }
  // Reached only by a value outside the enumerators.
  return "unknown";
}

OpenStatus open_link(OpenedLink& out, std::string_view link, std::string_view secret,
                     const OpenParams& params) {
  out = OpenedLink{};
  if (secret.empty()) return OpenStatus::kUnknownKey;
  // The five fields after the key identifier, from the right.
  std::string_view fields[5];  // payload, signature, random, nonce, expiry
  std::string_view rest = link;
  for (auto& f : fields) {
    size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos) return OpenStatus::kMalformed;
    f = rest.substr(dot + 1);
    rest = rest.substr(0, dot);
  }
  const std::string_view payload = fields[0], signature = fields[1], random = fields[2],
                         nonce = fields[3], exp_text = fields[4];
  int64_t expires_at = 0;
  if (!parse_int64(expires_at, exp_text) || nonce.size() != kLinkNonceLen || random.size() != kLinkRandomLen ||
      !all_base64url(nonce) || !all_base64url(random)) {
    return OpenStatus::kMalformed;
  }
  std::vector<uint8_t> sig, blob, scratch;
  // scratch is only a test that nonce and random decode; the signature is computed over their
  // text. The minimum blob size keeps the subtraction for n below from wrapping.
  if (signature.size() != kLinkSignatureLen || !decode(sig, signature) || !decode(blob, payload) ||
      !decode(scratch, nonce) || !decode(scratch, random) || blob.size() < kSealOverheadLen) {
    return OpenStatus::kMalformed;
  }

  // Every "/r/v2." in what is left could end the base URL; the signature
  // covers the key identifier, so at most one candidate verifies.
  size_t candidates[kMaxRouteCandidates];
  size_t num_candidates = 0;
  bool found_route = false;
  for (size_t at = rest.find(kLinkRoute); at != std::string_view::npos; at = rest.find(kLinkRoute, at + 1)) {
    found_route = true;
    if (params.expected_kid) {
      if (rest.substr(at + kLinkRoute.size()) != *params.expected_kid) continue;
    } else if (num_candidates == kMaxRouteCandidates) {
      return OpenStatus::kMalformed;
    }
    candidates[num_candidates++] = at;
    if (params.expected_kid) break;
  }
  if (!found_route) return OpenStatus::kMalformed;
  if (num_candidates == 0) return OpenStatus::kUnknownKey;

  for (size_t c = 0; c < num_candidates; ++c) {
    const size_t at = candidates[c];
    const std::string_view kid = rest.substr(at + kLinkRoute.size());
    LinkFields f{kid, expires_at, nonce, random, payload};
    uint8_t expected[kLinkSignatureBytes];
    link_signature_bytes(expected, as_bytes(secret), f);
    const bool match = ct::bytes_equal(expected, sig.data(), kLinkSignatureBytes);
    secure_wipe(expected, sizeof expected);
    if (!match) continue;

    // Set before decryption, so kCannotOpen and kExpired also carry these three fields, while
    // kBadSignature leaves out empty.
    out.base_url = std::string(rest.substr(0, at));
    out.kid = std::string(kid);
    out.expires_at = expires_at;
    // Valid while now < expires_at + leeway, as for JWT's "exp"; the sum saturates.
    int64_t limit = 0;
    if (__builtin_add_overflow(expires_at, params.leeway_secs, &limit)) {
      limit = params.leeway_secs > 0 ? INT64_MAX : INT64_MIN;
    }
    // With expiry 100 and leeway 30, 129 is still valid and 130 is expired.
    const bool expired = params.now_secs >= limit;

    uint8_t enc_key[kSha256DigestLen];
    derive_enc_key(enc_key, as_bytes(secret), as_bytes(kid));
    AesGcm256 aead(std::span<const uint8_t, kAesGcmKeyLen>(enc_key, kAesGcmKeyLen));
    secure_wipe(enc_key, sizeof enc_key);
    const size_t n = blob.size() - kSealOverheadLen;
    // The blob is laid out as nonce, ciphertext of n bytes, tag. Opening works in place, so the
    // claims must be copied out before the blob is wiped.
    std::span<uint8_t> text(blob.data() + kAesGcmNonceLen, n);
    const bool opened = aead.open(
        text, std::span<const uint8_t, kAesGcmTagLen>(blob.data() + kAesGcmNonceLen + n, kAesGcmTagLen),
        std::span<const uint8_t, kAesGcmNonceLen>(blob.data(), kAesGcmNonceLen));
    if (opened) out.claims_json.assign(reinterpret_cast<const char*>(text.data()), n);
    secure_wipe(blob.data(), blob.size());
    // An expired link is reported as expired whether or not its payload
    // opens; its claims are filled when it does, for diagnostics.
    if (expired) return OpenStatus::kExpired;
    return opened ? OpenStatus::kOk : OpenStatus::kCannotOpen;
  }
  return OpenStatus::kBadSignature;
}

}  // namespace signedlink::server
