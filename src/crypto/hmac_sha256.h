// HMAC-SHA-256 (RFC 2104, FIPS 198-1): a keyed context and a one-shot function.
// A key longer than the 64-byte block is replaced by its SHA-256 digest; a
// shorter one, the empty key included, is padded with zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/sha256.h"

namespace signedlink {

// HmacSha256 computes one MAC over a message given in any number of pieces.
// It holds the key's inner and outer hash states, which are wiped in its
// destructor and by final.
class HmacSha256 {
 public:
  explicit HmacSha256(std::span<const uint8_t> key);
  ~HmacSha256() = default;  // both contexts wipe themselves
  HmacSha256(const HmacSha256&) = delete;
  HmacSha256& operator=(const HmacSha256&) = delete;

  // update appends data to the message.
  void update(std::span<const uint8_t> data);

  // final writes the 32-byte MAC to out and wipes the key states. It is
  // called once; the context keeps nothing of the key afterwards.
  void final(uint8_t out[kSha256DigestLen]);

 private:
  Sha256 inner_;  // has absorbed key ^ ipad
  Sha256 outer_;  // has absorbed key ^ opad
};

// hmac_sha256 writes the HMAC-SHA-256 of data under key to out.
void hmac_sha256(uint8_t out[kSha256DigestLen], std::span<const uint8_t> key,
                 std::span<const uint8_t> data);

}  // namespace signedlink
