// Requests for tests: a MintOptions whose texts live in its own storage, as
// parse_mint_options leaves them, so the record may outlive the caller's
// strings.
#pragma once

#include <string_view>

#include "options/mint_options.h"

namespace signedlink::testing {

// options_with_id returns the defaults of the options document with id.
inline MintOptions options_with_id(std::string_view id) {
  MintOptions o;
  o.text_storage = Text::copy_of(id);
  o.id = o.text_storage.view();
  return o;
}

}  // namespace signedlink::testing
