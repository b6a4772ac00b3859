// mint_link: the mint from the checked request to the link text.
#pragma once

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

// mint_link returns the link text for keys and options, or an error text that
// the binding releases unread: "secret is required" for an empty secret, "id
// is required" for an id that is empty once white space is stripped. It reads
// the real clock and draws from the calling thread's RandomSource.
[[nodiscard]] Result<Text> mint_link(const LinkKeys& keys, const MintOptions& options);

}  // namespace signedlink
