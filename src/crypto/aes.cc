// The AES chooser: the hardware getters in order, the bitsliced table as the
// default.
#include "crypto/aes.h"

#include <iterator>

#include "base/path_choice.h"
#include "crypto/aes_aarch32.h"
#include "crypto/aes_armv8.h"
#include "crypto/aes_ni.h"

namespace signedlink {
namespace {

// The hardware paths, in the order the chooser prefers them.
constexpr PathRegistry<AesImpl>::Getter kHardware[] = {aes_ni_impl, aes_armv8_impl,
                                                       aes_aarch32_impl};
constexpr PathRegistry<AesImpl> kPaths{&kAesBitsliced, kHardware, std::size(kHardware)};

PathChoice<AesImpl> g_choice;

const AesImpl* choose() { return kPaths.choose(); }

}  // namespace

const PathRegistry<AesImpl>& aes_paths() { return kPaths; }

const AesImpl* aes_impl() { return g_choice.get(choose); }

}  // namespace signedlink
