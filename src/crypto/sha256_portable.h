// Portable SHA-256 compression (FIPS 180-4, section 6.2.2), in plain integer
// code for any processor. It has no branch or memory index that depends on
// the data.
#pragma once

#include "crypto/sha256.h"

namespace signedlink {

// kSha256Portable is the portable path's table, the chooser's default.
extern const Sha256Impl kSha256Portable;

}  // namespace signedlink
