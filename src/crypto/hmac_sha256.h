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
  explicit HmacSha256(std::span<const uint8_t> key) { set_up(key, nullptr, {}); }

  // This constructor keys the context as the one above does and also writes
  // to digest the SHA-256 of the message made of parts, in order. When that
  // message fits one block with its padding (kHashAlongsideMaxLen bytes),
  // the three compressions (the message's and the two pad blocks') run side
  // by side in one blocks_x3 call.
  HmacSha256(std::span<const uint8_t> key, uint8_t digest[kSha256DigestLen],
             std::span<const std::span<const uint8_t>> parts) {
    set_up(key, digest, parts);
  }

  // The longest message the second constructor hashes in one block.
  static constexpr size_t kHashAlongsideMaxLen = kSha256BlockLen - 9;

  ~HmacSha256();
  HmacSha256(const HmacSha256&) = delete;
  HmacSha256& operator=(const HmacSha256&) = delete;

  // update appends data to the message.
  void update(std::span<const uint8_t> data);

  // final writes the 32-byte MAC to out and wipes the key states. It is
  // called once; the context keeps nothing of the key afterwards.
  void final(uint8_t out[kSha256DigestLen]);

 private:
  // set_up keys the context and, when digest is not null, hashes parts
  // into it.
  void set_up(std::span<const uint8_t> key, uint8_t* digest,
              std::span<const std::span<const uint8_t>> parts);

  Sha256 inner_;       // has absorbed key ^ ipad
  uint32_t outer_[8];  // the state after key ^ opad
};

// hmac_sha256 writes the HMAC-SHA-256 of data under key to out.
void hmac_sha256(uint8_t out[kSha256DigestLen], std::span<const uint8_t> key,
                 std::span<const uint8_t> data);

}  // namespace signedlink
