// The AES chooser: the hardware getters in order, the bitsliced table as the
// default.
#include "crypto/aes.h"

#include "base/path_choice.h"
#include "crypto/aes_aarch32.h"
#include "crypto/aes_armv8.h"
#include "crypto/aes_ni.h"

namespace signedlink {
namespace {

PathChoice<AesImpl> g_choice;

const AesImpl* choose() {
  return first_available(&kAesBitsliced, aes_ni_impl, aes_armv8_impl, aes_aarch32_impl);
}

}  // namespace

const char* aes_path_name(AesPath path) {
  switch (path) {
    case AesPath::kBitsliced: return "bitsliced";
    case AesPath::kAesNi: return "aes-ni";
    case AesPath::kArmv8: return "armv8";
    case AesPath::kAarch32: return "aarch32";
  }
  return "?";
}

const AesImpl* aes_impl() { return g_choice.get(choose); }

}  // namespace signedlink
