// Payload sealing: the claim text encrypted and authenticated with
// AES-256-GCM under a key derived from the signing secret and the key
// identifier; the link carries base64url of nonce || ciphertext || tag.
#pragma once

#include <cstdint>
#include <span>

#include "crypto/aes_gcm.h"
#include "crypto/sha256.h"
#include "link/link_format.h"

namespace signedlink {

// The sealed blob: nonce (12) || ciphertext (n) || tag (16).
inline constexpr size_t kSealOverheadLen = kAesGcmNonceLen + kAesGcmTagLen;

// A blob up to this length is sealed in a buffer on the stack.
inline constexpr size_t kSealStackBlobLen = 2048;

// EncKeyParts is the message whose SHA-256 is a link's sealing key: the
// secret, the key label and the key identifier, in that order.
struct EncKeyParts {
  EncKeyParts(std::span<const uint8_t> secret, std::span<const uint8_t> kid)
      : parts{secret, as_bytes(kKeyLabel), kid} {}
  std::span<const uint8_t> parts[3];
};

// derive_enc_key writes SHA-256(secret || key label || kid) to enc_key.
void derive_enc_key(uint8_t enc_key[kSha256DigestLen], std::span<const uint8_t> secret,
                    std::span<const uint8_t> kid);

// PayloadSealer holds the AEAD of one link's key, SHA-256(secret || key label
// || kid). A mint makes it before the claims exist, so that the key set-up
// can overlap the work that writes them.
class PayloadSealer {
 public:
  PayloadSealer(std::span<const uint8_t> secret, std::span<const uint8_t> kid);

  // This constructor takes the key derive_enc_key gives, hashed by the
  // caller (alongside the HMAC's pad blocks, in a mint); the caller wipes it.
  explicit PayloadSealer(std::span<const uint8_t, kSha256DigestLen> enc_key);

  // fits reports whether claims of claims_len bytes can be sealed: past
  // kAesGcmMaxPlaintextLen the GCM block counter would wrap onto the block
  // that masks the tag. Callers check it before they allocate anything.
  [[nodiscard]] static constexpr bool fits(size_t claims_len) {
    return uint64_t{claims_len} <= kAesGcmMaxPlaintextLen;
  }

  // seal seals the claims in place inside blob, which holds the nonce (12
  // bytes), then claims_len bytes of claims, then room for the tag (16);
  // claims_len fits.
  void seal(uint8_t* blob, size_t claims_len);

 private:
  // The derived key, wiped when the temporary that holds it goes.
  struct DerivedKey {
    DerivedKey(std::span<const uint8_t> secret, std::span<const uint8_t> kid);
    ~DerivedKey();
    uint8_t bytes[kSha256DigestLen];
  };

  AesGcm256 aead_;
};

}  // namespace signedlink
