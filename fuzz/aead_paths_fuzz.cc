// Compares the AES-256-GCM code paths on fuzzer-chosen inputs: the key, the
// nonce, the associated data and the message are cut from the input; the
// hardware paths (when present) and the software paths must seal to the same
// bytes, each must open what the other sealed, and a changed tag must fail.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/cpu_features.h"
#include "crypto/aes_gcm.h"

using namespace signedlink;

namespace {

std::vector<uint8_t> seal_with(uint32_t hidden, const uint8_t* key, const uint8_t* nonce,
                               std::span<const uint8_t> aad, std::span<const uint8_t> msg) {
  cpu_features_hide(hidden);
  std::vector<uint8_t> out(msg.begin(), msg.end());
  out.resize(msg.size() + kAesGcmTagLen);
  AesGcm256 gcm(std::span<const uint8_t, 32>(key, 32));
  if (!gcm.seal(std::span<uint8_t>(out.data(), msg.size()), out.data() + msg.size(),
                std::span<const uint8_t, 12>(nonce, 12), aad))
    std::abort();
  return out;
}

bool open_with(uint32_t hidden, const uint8_t* key, const uint8_t* nonce,
               std::span<const uint8_t> aad, const std::vector<uint8_t>& sealed,
               std::span<const uint8_t> msg) {
  cpu_features_hide(hidden);
  std::vector<uint8_t> data(sealed.begin(), sealed.end() - kAesGcmTagLen);
  AesGcm256 gcm(std::span<const uint8_t, 32>(key, 32));
  const bool ok = gcm.open(data, std::span<const uint8_t, 16>(sealed.data() + data.size(), 16),
                           std::span<const uint8_t, 12>(nonce, 12), aad);
  if (ok && !msg.empty() && std::memcmp(data.data(), msg.data(), msg.size()) != 0) std::abort();
  if (!ok)
    for (uint8_t b : data)
      if (b != 0) std::abort();
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t len) {
  if (len < 45) return 0;
  const uint8_t* key = in;
  const uint8_t* nonce = in + 32;
  const size_t aad_len = in[44] % 64 < len - 45 ? in[44] % 64 : len - 45;
  const std::span<const uint8_t> aad(in + 45, aad_len);
  const std::span<const uint8_t> msg(in + 45 + aad_len, len - 45 - aad_len);

  constexpr uint32_t kSoftware = kCpuAes | kCpuClmul;
  const std::vector<uint8_t> sw = seal_with(kSoftware, key, nonce, aad, msg);
  const std::vector<uint8_t> hw = seal_with(0, key, nonce, aad, msg);
  if (sw != hw) std::abort();
  if (!open_with(0, key, nonce, aad, sw, msg) || !open_with(kSoftware, key, nonce, aad, hw, msg))
    std::abort();
  std::vector<uint8_t> bad = sw;
  bad[bad.size() - 1 - (msg.size() % kAesGcmTagLen)] ^= 1;
  if (open_with(kSoftware, key, nonce, aad, bad, msg) || open_with(0, key, nonce, aad, bad, msg))
    std::abort();
  cpu_features_hide(0);
  return 0;
}
