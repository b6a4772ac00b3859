// Placeholder mint: no link is produced until sealing lands.
#include "seal/mint_link.h"

namespace signedlink {

Result<Text> mint_link(const LinkKeys& keys, const MintOptions& options) {
  (void)keys;
  (void)options;
  return Result<Text>::error("not built yet");
}

}  // namespace signedlink
