// Fuzz target comparing the SHA-256 compression paths: any input, hashed in
// one call on the portable path, and in pieces on the SHA-instruction path
// (when the processor has it), gives the same digest; so does HMAC-SHA-256
// keyed with a prefix of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "base/cpu_features.h"
#include "crypto/hmac_sha256.h"
#include "crypto/sha256.h"

namespace {

using namespace signedlink;

void check(bool ok) {
  if (!ok) std::abort();
}

// in_pieces hashes data in pieces whose lengths come from the seed bytes.
void in_pieces(uint8_t out[kSha256DigestLen], std::span<const uint8_t> data,
               std::span<const uint8_t> seed) {
  Sha256 ctx;
  size_t pos = 0;
  for (size_t i = 0; pos < data.size(); ++i) {
    size_t piece = seed.empty() ? data.size() : seed[i % seed.size()] + size_t{1};
    if (piece > data.size() - pos) piece = data.size() - pos;
    ctx.update(data.subspan(pos, piece));
    pos += piece;
  }
  ctx.final(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  const size_t key_len = size == 0 ? 0 : data[0] % 130;  // both sides of the 64-byte block
  const std::span<const uint8_t> key = input.subspan(0, key_len < size ? key_len : size);
  const std::span<const uint8_t> seed = input.subspan(0, size < 8 ? size : 8);

  uint8_t digest_portable[kSha256DigestLen], digest_hw[kSha256DigestLen];
  uint8_t mac_portable[kSha256DigestLen], mac_hw[kSha256DigestLen];

  cpu_features_hide(kCpuSha256);
  check(Sha256().path() == sha256_paths().software);
  sha256(digest_portable, input);
  hmac_sha256(mac_portable, key, input);

  cpu_features_hide(0);
  in_pieces(digest_hw, input, seed);
  HmacSha256 ctx(key);
  const size_t half = size / 2;
  ctx.update(input.subspan(0, half));
  ctx.update(input.subspan(half));
  ctx.final(mac_hw);

  check(std::memcmp(digest_portable, digest_hw, kSha256DigestLen) == 0);
  check(std::memcmp(mac_portable, mac_hw, kSha256DigestLen) == 0);
  return 0;
}
