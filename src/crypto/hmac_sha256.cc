// HMAC-SHA-256 (RFC 2104, FIPS 198-1). The key block is XORed with the inner
// and outer pads and absorbed once into two SHA-256 contexts; the message
// then goes through the inner one and its digest through the outer one. Every
// copy of the key (the padded block, a hashed long key, the inner digest) is
// wiped before it goes out of scope.
#include "crypto/hmac_sha256.h"

#include <cstring>

#include "base/memory.h"

namespace signedlink {

HmacSha256::HmacSha256(std::span<const uint8_t> key) {
  uint8_t block[kSha256BlockLen] = {};
  if (key.size() > kSha256BlockLen) {
    // The digest goes straight into the zero-padded block; no other copy of
    // the hashed key exists.
    sha256(block, key);
  } else if (!key.empty()) {
    std::memcpy(block, key.data(), key.size());
  }
  for (uint8_t& b : block) b ^= 0x36;
  inner_.update(block);
  // 0x36 ^ 0x5c turns the inner pad into the outer pad in place.
  for (uint8_t& b : block) b ^= 0x36 ^ 0x5c;
  outer_.update(block);
  secure_wipe(block, sizeof block);
}

void HmacSha256::update(std::span<const uint8_t> data) { inner_.update(data); }

void HmacSha256::final(uint8_t out[kSha256DigestLen]) {
  uint8_t inner_digest[kSha256DigestLen];
  inner_.final(inner_digest);
  outer_.update(inner_digest);
  outer_.final(out);
  secure_wipe(inner_digest, sizeof inner_digest);
}

void hmac_sha256(uint8_t out[kSha256DigestLen], std::span<const uint8_t> key,
                 std::span<const uint8_t> data) {
  HmacSha256 ctx(key);
  ctx.update(data);
  ctx.final(out);
}

}  // namespace signedlink
