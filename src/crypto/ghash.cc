// The GHASH chooser: the hardware getters in order, the masked-multiply
// table as the default.
#include "crypto/ghash.h"

#include <iterator>

#include "base/path_choice.h"
#include "crypto/ghash_clmul.h"
#include "crypto/ghash_pmull.h"
#include "crypto/ghash_pmull_aarch32.h"

namespace signedlink {
namespace {

// The hardware paths, in the order the chooser prefers them.
constexpr PathRegistry<GhashImpl>::Getter kHardware[] = {ghash_clmul_impl, ghash_pmull_impl,
                                                         ghash_pmull_aarch32_impl};
constexpr PathRegistry<GhashImpl> kPaths{&kGhashMasked, kHardware, std::size(kHardware)};

PathChoice<GhashImpl> g_choice;

const GhashImpl* choose() { return kPaths.choose(); }

}  // namespace

const PathRegistry<GhashImpl>& ghash_paths() { return kPaths; }

const GhashImpl* ghash_impl() { return g_choice.get(choose); }

}  // namespace signedlink
