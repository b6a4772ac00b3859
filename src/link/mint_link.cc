// The mint, in its fixed order: the secret and content id checks, the clock
// and expiry, link_nonce and link_random, claims_json; then sealing, signing
// and the link text.
//
// The claims are written straight into the buffer that is sealed in place
// (on the stack when they fit it), and the link text is made at its
// full length first, so that the sealed payload is encoded and the signature
// written into their places in it: a mint makes one text, the link.
#include "link/mint_link.h"

#include <cstring>
#include <optional>
#include <utility>

#include "base/base64url.h"
#include "base/fatal.h"
#include "base/memory.h"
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
void fill_texts_from_random_source(void* /*ctx*/, char* text_out, size_t text_num_bytes, std::span<uint8_t> bytes) {
  fill_random_text_and_bytes(text_out, text_num_bytes, bytes);
}

// The checks, the clock and the draws: begin_mint for the tests' seam (the
// first two draws), inlined into the mint itself, which also passes
// seal_nonce for the third.
[[gnu::always_inline]] inline Status<MintRefusal> start_mint(MintStart& out, uint8_t* seal_nonce,
                                                             const LinkKeys& keys, const MintOptions& options,
                                                             const MintSources& sources) {
  // An empty secret would sign with an empty HMAC key and seal under a key
  // that anyone can derive from the key identifier alone.
  if (keys.secret.empty()) return Status<MintRefusal>::error(MintRefusal::kSecretRequired);
  if (content_id_is_blank(options.id)) return Status<MintRefusal>::error(MintRefusal::kIdRequired);
  out.expires_at = expires_at_from(sources.read_clock(sources.ctx), options.ttl_sec);
  if (seal_nonce != nullptr && sources.fill_texts != nullptr) {
    // The three draws as one (the thread's own generator reads them at once),
    // the two texts (12 and 18 bytes, both multiples of 3) encoded as one,
    // straight into their place.
    static_assert(kLinkNonceBytes % 3 == 0 &&
                  sizeof out.link_texts == base64url_len(kLinkNonceBytes + kLinkRandomBytes));
    sources.fill_texts(sources.ctx, out.link_texts, kLinkNonceBytes + kLinkRandomBytes,
                       {seal_nonce, kAesGcmNonceLen});
    return Status<MintRefusal>::ok();
  }
  random_text_into(out.link_nonce(), sources.fill, sources.ctx, kLinkNonceBytes);
  random_text_into(out.link_random(), sources.fill, sources.ctx, kLinkRandomBytes);
  if (seal_nonce != nullptr) sources.fill(sources.ctx, std::span<uint8_t>(seal_nonce, kAesGcmNonceLen));
  return Status<MintRefusal>::ok();
}

}  // namespace

std::string_view mint_refusal_text(MintRefusal refusal) {
  switch (refusal) {
    case MintRefusal::kSecretRequired: return "secret is required";
    case MintRefusal::kIdRequired: return "id is required";
    case MintRefusal::kClaimsTooLong: return "encrypt failed: plaintext longer than 2^36 - 32 bytes";
  }
  return "refused";
}

constexpr MintSources kRealMintSources{read_real_clock, fill_from_random_source, nullptr,
                                        fill_texts_from_random_source};

MintSources real_mint_sources() { return kRealMintSources; }

Status<MintRefusal> begin_mint(MintStart& out, const LinkKeys& keys, const MintOptions& options,
                               const MintSources& sources) {
  return start_mint(out, nullptr, keys, options, sources);
}

MintResult mint_link_with(const LinkKeys& keys, const MintOptions& options, const MintSources& sources) {
  MintStart c;
  uint8_t seal_nonce[kAesGcmNonceLen];
  if (Status<MintRefusal> started = start_mint(c, seal_nonce, keys, options, sources); !started) {
    return MintResult::error(started.error());
  }
  // The two keyed set-ups depend on the keys alone; made first, their hash
  // and key schedule work can overlap the writing of the claims. The sealing
  // key's hash is one more single block beside the HMAC's two pad blocks, so
  // the three are hashed in one call.
  uint8_t enc_key[kSha256DigestLen];
  HmacSha256 mac(as_bytes(keys.secret), enc_key, EncKeyParts(as_bytes(keys.secret), as_bytes(keys.kid)).parts);
  PayloadSealer sealer{std::span<const uint8_t, kSha256DigestLen>(enc_key)};
  secure_wipe(enc_key, sizeof enc_key);

  // The blob is nonce || claims || tag; the claims are written at their
  // place and sealed there: in the buffer on the stack when they fit, or else
  // in one of their exact length.
  uint8_t stack_blob[kSealStackBlobLen];
  uint8_t* blob = stack_blob;
  const ClaimSet claims{options, keys.kid, c.expires_at, c.nonce_view()};
  std::optional<size_t> written = write_claims_json(reinterpret_cast<char*>(stack_blob + kAesGcmNonceLen),
                                                    sizeof stack_blob - kSealOverheadLen, claims);
  if (!written) {
    secure_wipe(stack_blob, sizeof stack_blob);  // a partial claims text
    const size_t len = claims_json_len(claims);
    if (!PayloadSealer::fits(len)) return MintResult::error(MintRefusal::kClaimsTooLong);
    blob = static_cast<uint8_t*>(checked_alloc(checked_size_add(len, kSealOverheadLen)));
    written = write_claims_json(reinterpret_cast<char*>(blob + kAesGcmNonceLen), len, claims);
    if (written != len) fatal_error("claims_json: length count disagrees with text");
  }
  const size_t n = *written;
  std::memcpy(blob, seal_nonce, kAesGcmNonceLen);  // not secret: it is sent in the link
  const size_t blob_len = n + kSealOverheadLen;
  sealer.seal(blob, n);

  const LinkFields fields{keys.kid, c.expires_at, c.nonce_view(), c.random_view(), {}};
  LinkDraft link = draft_link(keys.base_url, fields, base64url_len(blob_len));
  const Base64urlEncoder b64;  // one path choice for the payload and the signature
  b64.encode_to(link.payload, {blob, blob_len});
  // Sealed, the blob is what the link carries: the stack copy is not secret
  // and is left as it is. A blob of its own is wiped all the same, as every
  // buffer the library frees is.
  if (blob != stack_blob) release_wiped(blob, blob_len);
  sign_draft(link, mac, b64);
  return MintResult::ok(std::move(link.text));
}

MintResult mint_link(const LinkKeys& keys, const MintOptions& options) {
  return mint_link_with(keys, options, kRealMintSources);
}

}  // namespace signedlink
