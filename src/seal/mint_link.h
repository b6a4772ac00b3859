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
// the binding releases unread.
[[nodiscard]] Result<Text> mint_link(const LinkKeys& keys, const MintOptions& options);

}  // namespace signedlink
