// Links made piece by piece (see link_builders.h).
#include "support/link_builders.h"

#include <cstring>
#include <utility>

#include "base/base64url.h"
#include "base/fatal.h"
#include "base/memory.h"
#include "claims/claim_set.h"
#include "crypto/hmac_sha256.h"
#include "link/seal_payload.h"

namespace signedlink {

// Makes a link in steps that the caller chains: the claims text goes into seal_payload, its result
// becomes LinkFields::sealed_payload for sign_link, and the signature characters go to
// assemble_link. The steps share no state, so a recorded value can replace the output of any
// earlier one. sign_link and assemble_link each start a new LinkDraft and fill in its payload
// themselves.
Result<MintClaims, MintRefusal> mint_claims_with(const LinkKeys& keys, const MintOptions& options,
                                                 const MintSources& sources) {
  using R = Result<MintClaims, MintRefusal>;
  MintClaims out;
  if (Status<MintRefusal> started = begin_mint(out, keys, options, sources); !started) {
    return R::error(started.error());
  }
  // Built only after begin_mint succeeds, because the claims carry the expiry and the nonce it
  // puts in out.
  out.claims_json = claims_json(ClaimSet{options, keys.kid, out.expires_at, out.nonce_view()});
  return R::ok(std::move(out));
}

Result<Text> seal_payload(std::string_view claims_json, std::span<const uint8_t> secret,
                          std::span<const uint8_t> kid,
                          std::span<const uint8_t, kAesGcmNonceLen> seal_nonce) {
  const size_t n = claims_json.size();
  if (!PayloadSealer::fits(n)) return Result<Text>::error(mint_refusal_text(MintRefusal::kClaimsTooLong));
  const size_t blob_len = checked_size_add(n, kSealOverheadLen);
  auto* blob = static_cast<uint8_t*>(checked_alloc(blob_len));
  std::memcpy(blob, seal_nonce.data(), kAesGcmNonceLen);
  // The text goes right after the nonce and is sealed in place. An empty view may hold a null
  // pointer, which memcpy must not get even for zero bytes.
  if (n != 0) std::memcpy(blob + kAesGcmNonceLen, claims_json.data(), n);
  PayloadSealer(secret, kid).seal(blob, n);
  Text payload;
  payload.reserve(base64url_len(blob_len));
  base64url_append(payload, {blob, blob_len});
  // Must follow the encoding, which still reads the blob.
  release_wiped(blob, blob_len);
  return Result<Text>::ok(std::move(payload));
}

void sign_link(char out[kLinkSignatureLen], std::span<const uint8_t> secret, const LinkFields& fields) {
  // The draft holds the signed text as the mint writes it; the base URL does
  // not take part in the signature.
  LinkDraft d = draft_link("", fields, fields.sealed_payload.size());
  // The payload is part of the signed text, so it has to be in the draft before sign_draft runs.
  copy_bytes(d.payload, fields.sealed_payload.data(), fields.sealed_payload.size());
  HmacSha256 mac(secret);
  sign_draft(d, mac);
  std::memcpy(out, d.signature, kLinkSignatureLen);
}

Text assemble_link(std::string_view base_url, const LinkFields& fields, std::string_view link_signature) {
  LinkDraft d = draft_link(base_url, fields, fields.sealed_payload.size());
  // The copy below reads exactly kLinkSignatureLen bytes, so a shorter view would be read past its
  // end.
  if (link_signature.size() != kLinkSignatureLen) fatal_error("assemble_link: signature of the wrong length");
  std::memcpy(d.signature, link_signature.data(), kLinkSignatureLen);
  copy_bytes(d.payload, fields.sealed_payload.data(), fields.sealed_payload.size());
  return std::move(d.text);
}

}  // namespace signedlink
