// GHASH (NIST SP 800-38D, section 6.4) with the ARMv8 PMULL and PMULL2
// carry-less multiplies, eight or four blocks per reduction.
#pragma once

#include "crypto/ghash.h"

namespace signedlink {

// ghash_pmull_impl returns the PMULL path's table, or null when the
// processor lacks the 64-bit carry-less multiply (or it is masked off for
// testing), and on processors other than 64-bit ARM.
[[nodiscard]] const GhashImpl* ghash_pmull_impl();

}  // namespace signedlink
