// Links made piece by piece, for tests and the vectors writer: each piece
// (claims, sealed payload, signature, link text) through the same functions
// the mint uses, so that a test can check every step of a mint on its own.
// None of this is part of the shipped library.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "base/text.h"
#include "crypto/aes_gcm.h"
#include "link/link_format.h"
#include "link/link_text.h"
#include "link/mint_link.h"
#include "link/mint_sources.h"
#include "options/mint_options.h"

namespace signedlink {

// MintClaims: the first half of a mint, everything that comes before sealing.
struct MintClaims : MintStart {
  Text claims_json;
};

// mint_claims_with runs the checks of a mint and builds its claims from
// sources, as mint_link_with does before sealing: it refuses an empty secret
// and then a blank id before reading the clock or drawing anything, and
// otherwise reads the clock once and draws 12 and then 18 bytes.
[[nodiscard]] Result<MintClaims, MintRefusal> mint_claims_with(const LinkKeys& keys,
                                                               const MintOptions& options,
                                                               const MintSources& sources);

// seal_payload returns the base64url text of the sealed blob of claims_json
// under seal_nonce, or the error "encrypt failed: ..." when claims_json is
// longer than one nonce may encrypt.
[[nodiscard]] Result<Text> seal_payload(std::string_view claims_json, std::span<const uint8_t> secret,
                                        std::span<const uint8_t> kid,
                                        std::span<const uint8_t, kAesGcmNonceLen> seal_nonce);

// sign_link writes the 22 characters of the link signature: the leading 16
// bytes of HMAC-SHA-256 over the signed text, keyed by the secret.
void sign_link(char out[kLinkSignatureLen], std::span<const uint8_t> secret, const LinkFields& fields);

// assemble_link returns the link text.
[[nodiscard]] Text assemble_link(std::string_view base_url, const LinkFields& fields,
                                 std::string_view link_signature);

}  // namespace signedlink
