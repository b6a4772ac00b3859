// HMAC-SHA-256 (RFC 2104, FIPS 198-1). The key block is XORed with the inner
// and outer pads and each pad block is compressed once; the message then
// goes through the inner hash, and the outer hash is a single block: the
// inner digest and its padding, written in place. Every copy of the key (the
// pad blocks, a hashed long key, the inner digest, the outer state) is wiped
// before it goes out of scope.
#include "crypto/hmac_sha256.h"

#include <cstring>

#include "base/endian.h"
#include "base/memory.h"
#include "crypto/sha256_constants.h"

namespace signedlink {
namespace {

// The outer message is the 64-byte pad block and the 32-byte inner digest.
constexpr uint64_t kOuterBitLen = (kSha256BlockLen + kSha256DigestLen) * 8;

}  // namespace

void HmacSha256::set_up(std::span<const uint8_t> key, uint8_t* digest,
                        std::span<const std::span<const uint8_t>> parts) {
  // Lane 0 is the inner pad, lane 1 the outer pad, lane 2 the message.
  // The outer pad is written whole from the inner one; the other two start
  // as zeros.
  uint8_t blocks[kSha256NumLanes * kSha256BlockLen];
  uint8_t* const ipad = blocks;
  uint8_t* const opad = blocks + kSha256BlockLen;
  std::memset(ipad, 0, kSha256BlockLen);
  std::memset(blocks + 2 * kSha256BlockLen, 0, kSha256BlockLen);
  if (key.size() > kSha256BlockLen) {
    // The digest goes straight into the zero-padded block; no other copy of
    // the hashed key exists.
    sha256(ipad, key);
  } else if (!key.empty()) {
    std::memcpy(ipad, key.data(), key.size());
  }
  for (size_t i = 0; i < kSha256BlockLen; ++i) {
    opad[i] = static_cast<uint8_t>(ipad[i] ^ 0x5c);
    ipad[i] ^= 0x36;
  }
  uint32_t states[kSha256NumLanes][8];
  for (auto& state : states) std::memcpy(state, kSha256InitialState, sizeof state);
  const Sha256Impl* impl = inner_.path();
  // The message goes in the third block when it fits there with its padding.
  size_t message_len = 0;
  bool alongside = digest != nullptr;
  for (std::span<const uint8_t> part : parts) {
    if (part.size() > kHashAlongsideMaxLen - message_len) {
      alongside = false;
      break;
    }
    if (!part.empty())
      std::memcpy(blocks + 2 * kSha256BlockLen + message_len, part.data(), part.size());
    message_len += part.size();
  }
  if (alongside) {
    uint8_t* const block = blocks + 2 * kSha256BlockLen;
    block[message_len] = 0x80;
    store_be64(block + kSha256BlockLen - 8, uint64_t{message_len} << 3);
    impl->blocks_x3(states, blocks);
    sha256_store_digest(digest, states[2]);
  } else {
    impl->blocks(states[0], ipad, 1);
    impl->blocks(states[1], opad, 1);
  }
  inner_.resume(states[0]);
  std::memcpy(outer_, states[1], sizeof outer_);
  // Wiped a block and a state at a time: each is a few vector stores, where
  // one call for the whole array becomes a string instruction whose start-up
  // costs more than the stores.
  for (size_t i = 0; i < kSha256NumLanes; ++i) {
    secure_wipe(blocks + kSha256BlockLen * i, kSha256BlockLen);
    secure_wipe(states[i], sizeof states[i]);
  }
  if (digest != nullptr && !alongside) {
    // Longer than one block: the message goes through a context of its own.
    Sha256 h;
    for (std::span<const uint8_t> part : parts) h.update(part);
    h.final(digest);
  }
}

HmacSha256::~HmacSha256() { secure_wipe(outer_, sizeof outer_); }

void HmacSha256::update(std::span<const uint8_t> data) { inner_.update(data); }

void HmacSha256::final(uint8_t out[kSha256DigestLen]) {
  // The outer hash's one block: the inner digest, the 1 bit, zeros and the
  // length of pad block and digest.
  uint8_t block[kSha256BlockLen];
  inner_.final(block);
  sha256_pad_block(block, kSha256DigestLen, kOuterBitLen);
  inner_.path()->blocks(outer_, block, 1);
  sha256_store_digest(out, outer_);
  secure_wipe(block, sizeof block);
  secure_wipe(outer_, sizeof outer_);
}

void hmac_sha256(uint8_t out[kSha256DigestLen], std::span<const uint8_t> key,
                 std::span<const uint8_t> data) {
  HmacSha256 ctx(key);
  ctx.update(data);
  ctx.final(out);
}

}  // namespace signedlink
