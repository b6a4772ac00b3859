// The mint, in its fixed order: the secret and content id checks, the clock
// and expiry, link_nonce and link_random, claims_json; then sealing, signing
// and the link text.
#include "link/mint_link.h"

#include <utility>

#include "claims/claim_set.h"
#include "claims/clock.h"
#include "claims/random_source.h"
#include "link/link_text.h"
#include "link/mint_sources.h"
#include "link/seal_payload.h"
#include "options/content_id.h"

namespace signedlink {
namespace {

uint64_t read_real_clock(void* /*ctx*/) { return read_now_secs(); }
void fill_from_random_source(void* /*ctx*/, std::span<uint8_t> out) { fill_random(out); }

}  // namespace

MintSources real_mint_sources() { return MintSources{read_real_clock, fill_from_random_source, nullptr}; }

Result<MintClaims> mint_claims_with(const LinkKeys& keys, const MintOptions& options,
                                    const MintSources& sources) {
  // An empty secret would sign with an empty HMAC key and seal under a key
  // that anyone can derive from the key identifier alone.
  if (keys.secret.empty()) return Result<MintClaims>::error("secret is required");
  if (content_id_is_blank(options.id)) return Result<MintClaims>::error("id is required");

  MintClaims out;
  out.expires_at = expires_at_from(sources.read_clock(sources.ctx), options.ttl_sec);
  random_text_into(out.link_nonce, sources.fill, sources.ctx, kLinkNonceBytes);
  random_text_into(out.link_random, sources.fill, sources.ctx, kLinkRandomBytes);
  out.claims_json = claims_json(ClaimSet{options, keys.kid, out.expires_at, out.nonce_view()});
  return Result<MintClaims>::ok(std::move(out));
}

Result<Text> mint_link_with(const LinkKeys& keys, const MintOptions& options, const MintSources& sources) {
  Result<MintClaims> claims = mint_claims_with(keys, options, sources);
  if (!claims) return Result<Text>::error(claims.error().view());
  const MintClaims& c = claims.value();

  uint8_t seal_nonce[kAesGcmNonceLen];
  sources.fill(sources.ctx, std::span<uint8_t>(seal_nonce));
  Result<Text> payload = seal_payload(c.claims_json.view(), as_bytes(keys.secret), as_bytes(keys.kid), seal_nonce);
  if (!payload) return payload;

  const LinkFields fields{keys.kid, c.expires_at, c.nonce_view(), c.random_view(),
                          payload.value().view()};
  char signature[kLinkSignatureLen];
  sign_link(signature, as_bytes(keys.secret), fields);
  return Result<Text>::ok(assemble_link(keys.base_url, fields, {signature, kLinkSignatureLen}));
}

Result<Text> mint_link(const LinkKeys& keys, const MintOptions& options) {
  return mint_link_with(keys, options, real_mint_sources());
}

}  // namespace signedlink
