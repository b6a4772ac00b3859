// Payload sealing (AES-256-GCM, NIST SP 800-38D; key by SHA-256, FIPS 180-4).
#include "link/seal_payload.h"

#include <cstring>

#include "base/fatal.h"
#include "base/memory.h"

namespace signedlink {

void derive_enc_key(uint8_t enc_key[kSha256DigestLen], std::span<const uint8_t> secret,
                    std::span<const uint8_t> kid) {
  // Hashing the three parts in a stream gives the digest of their
  // concatenation without ever copying the secret into a new buffer.
  Sha256 h;
  for (std::span<const uint8_t> part : EncKeyParts(secret, kid).parts) h.update(part);
  h.final(enc_key);
}

PayloadSealer::DerivedKey::DerivedKey(std::span<const uint8_t> secret, std::span<const uint8_t> kid) {
  derive_enc_key(bytes, secret, kid);
}

PayloadSealer::DerivedKey::~DerivedKey() { secure_wipe(bytes, sizeof bytes); }

PayloadSealer::PayloadSealer(std::span<const uint8_t> secret, std::span<const uint8_t> kid)
    : PayloadSealer(std::span<const uint8_t, kSha256DigestLen>(DerivedKey(secret, kid).bytes)) {}

PayloadSealer::PayloadSealer(std::span<const uint8_t, kSha256DigestLen> enc_key)
    : aead_(std::span<const uint8_t, kAesGcmKeyLen>(enc_key.data(), kAesGcmKeyLen)) {}

void PayloadSealer::seal(uint8_t* blob, size_t claims_len) {
  const std::span<const uint8_t, kAesGcmNonceLen> nonce(blob, kAesGcmNonceLen);
  if (!aead_.seal({blob + kAesGcmNonceLen, claims_len}, blob + kAesGcmNonceLen + claims_len, nonce)) {
    fatal_error("sealing refused a length that was checked");
  }
}

}  // namespace signedlink
