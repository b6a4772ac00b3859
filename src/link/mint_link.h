// mint_link: the mint from the checked request to the link text.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "base/text.h"
#include "options/mint_options.h"

namespace signedlink {

// LinkKeys: the signing secret, the key identifier and the base URL, as the
// host gave them. The caller owns the bytes for the length of the mint (the
// binding keeps all three in one buffer of its own, wiped when released).
struct LinkKeys {
  std::string_view secret;
  std::string_view kid;
  std::string_view base_url;
};

// Why a mint gives no link. The binding only needs to know that it refused;
// the reasons stay apart for tests and tools (mint_refusal_text).
enum class MintRefusal : uint8_t {
  kSecretRequired,  // an empty secret
  kIdRequired,      // an id that is empty once white space is stripped
  kClaimsTooLong,   // a claim text longer than one nonce may seal (2^36 - 32 bytes)
};

// mint_refusal_text returns the text of a refusal: "secret is required", "id
// is required", or "encrypt failed: plaintext longer than 2^36 - 32 bytes".
[[nodiscard]] std::string_view mint_refusal_text(MintRefusal refusal);

using MintResult = Result<Text, MintRefusal>;

// mint_link returns the link text for keys and options, or the reason it
// refuses. It reads the real clock and draws from the calling thread's
// RandomSource.
[[nodiscard]] MintResult mint_link(const LinkKeys& keys, const MintOptions& options);

}  // namespace signedlink
