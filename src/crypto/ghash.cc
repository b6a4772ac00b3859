// The GHASH chooser: the hardware getters in order, the masked-multiply
// table as the default.
#include "crypto/ghash.h"

#include "base/path_choice.h"
#include "crypto/ghash_clmul.h"
#include "crypto/ghash_pmull.h"
#include "crypto/ghash_pmull_aarch32.h"

namespace signedlink {
namespace {

PathChoice<GhashImpl> g_choice;

const GhashImpl* choose() {
  return first_available(&kGhashMasked, ghash_clmul_impl, ghash_pmull_impl,
                         ghash_pmull_aarch32_impl);
}

}  // namespace

const char* ghash_path_name(GhashPath path) {
  switch (path) {
    case GhashPath::kMasked: return "masked";
    case GhashPath::kClmul: return "clmul";
    case GhashPath::kPmull: return "pmull";
    case GhashPath::kPmullAarch32: return "pmull-aarch32";
  }
  return "?";
}

const GhashImpl* ghash_impl() { return g_choice.get(choose); }

}  // namespace signedlink
