// Placeholder options reader: refuses every request until the reader lands.
#include "options/mint_options.h"

namespace signedlink {

bool parse_mint_options(MintOptions& out, std::string_view document) {
  (void)out;
  (void)document;
  return false;
}

}  // namespace signedlink
