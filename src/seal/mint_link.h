// mint_link: the mint from the checked request to the link text.
#pragma once

#include "base/result.h"
#include "base/text.h"
#include "options/mint_options.h"

namespace signedlink {

// LinkKeys: the signing secret, the key identifier and the base URL, as the
// host gave them.
struct LinkKeys {
  Text secret;
  Text kid;
  Text base_url;
};

// mint_link returns the link text for keys and options, or an error text that
// the binding releases unread: "secret is required" for an empty secret, "id
// is required" for an id that is empty once white space is stripped. It reads
// the real clock and draws from the calling thread's RandomSource.
[[nodiscard]] Result<Text> mint_link(const LinkKeys& keys, const MintOptions& options);

}  // namespace signedlink
