// ClaimSet, the JSON object sealed inside every link, and claims_json, its
// compact text (RFC 8259): members in ascending byte order of their names, no
// white space, flags as the integers 1 and 0, strings with only the escapes
// JSON requires (\" \\ \b \t \n \f \r, and \u00xx in lowercase for the other
// control characters); everything else, "/" and non-ASCII included, is kept
// as its UTF-8 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/text.h"
#include "options/mint_options.h"

namespace signedlink {

// ClaimSet: the values of one mint's claims. It borrows the request and the
// key identifier for the one call that builds claims_json; the members follow
// from them by fixed rules, so no map of members is kept.
struct ClaimSet {
  const MintOptions& options;
  std::string_view kid;
  int64_t expires_at;
  std::string_view link_nonce;
};

// claims_json_len returns the exact length of the claims' text.
[[nodiscard]] size_t claims_json_len(const ClaimSet& claims);

// write_claims_json writes the claims' text to out, which has room for
// out_len bytes, and returns its length; or nothing, when the text is longer
// than out_len (out then holds a partial text). A caller can try a buffer at
// hand first and size one with claims_json_len only when that fails.
[[nodiscard]] std::optional<size_t> write_claims_json(char* out, size_t out_len, const ClaimSet& claims);

// claims_json returns the compact JSON text of claims, made with one
// allocation of its exact length.
[[nodiscard]] Text claims_json(const ClaimSet& claims);

}  // namespace signedlink
