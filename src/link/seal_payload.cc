// Payload sealing (AES-256-GCM, NIST SP 800-38D; key by SHA-256, FIPS 180-4).
#include "link/seal_payload.h"

#include <cstring>

#include "base/base64url.h"
#include "base/fatal.h"
#include "base/memory.h"

namespace signedlink {
void derive_enc_key(uint8_t enc_key[kSha256DigestLen], std::span<const uint8_t> secret,
                    std::span<const uint8_t> kid) {
  // Hashing the three parts in a stream gives the digest of their
  // concatenation without ever copying the secret into a new buffer.
  Sha256 h;
  h.update(secret);
  h.update(as_bytes(kKeyLabel));
  h.update(kid);
  h.final(enc_key);
}

PayloadSealer::DerivedKey::DerivedKey(std::span<const uint8_t> secret, std::span<const uint8_t> kid) {
  derive_enc_key(bytes, secret, kid);
}

PayloadSealer::DerivedKey::~DerivedKey() { secure_wipe(bytes, sizeof bytes); }

PayloadSealer::PayloadSealer(std::span<const uint8_t> secret, std::span<const uint8_t> kid)
    : PayloadSealer(DerivedKey(secret, kid)) {}

PayloadSealer::PayloadSealer(const DerivedKey& key)
    : aead_(std::span<const uint8_t, kAesGcmKeyLen>(key.bytes, kAesGcmKeyLen)) {}

void PayloadSealer::seal(uint8_t* blob, size_t claims_len) {
  const std::span<const uint8_t, kAesGcmNonceLen> nonce(blob, kAesGcmNonceLen);
  if (!aead_.seal({blob + kAesGcmNonceLen, claims_len}, blob + kAesGcmNonceLen + claims_len, nonce)) {
    fatal_error("sealing refused a length that was checked");
  }
}

Result<Text> seal_payload(std::string_view claims_json, std::span<const uint8_t> secret,
                          std::span<const uint8_t> kid,
                          std::span<const uint8_t, kAesGcmNonceLen> seal_nonce) {
  const size_t n = claims_json.size();
  // Checked before anything is allocated: past this length the GCM block
  // counter would wrap onto the block that masks the tag.
  if (uint64_t{n} > kAesGcmMaxPlaintextLen) {
    return Result<Text>::error("encrypt failed: plaintext longer than 2^36 - 32 bytes");
  }
  // One buffer holds the whole blob; the claims are sealed in place inside it.
  // A usual claim set fits the stack buffer, so it costs no allocation.
  const size_t blob_len = checked_size_add(n, kSealOverheadLen);
  uint8_t stack_blob[kSealStackBlobLen];
  auto* blob = blob_len <= sizeof stack_blob ? stack_blob : static_cast<uint8_t*>(checked_alloc(blob_len));
  std::memcpy(blob, seal_nonce.data(), kAesGcmNonceLen);
  if (n != 0) std::memcpy(blob + kAesGcmNonceLen, claims_json.data(), n);
  PayloadSealer(secret, kid).seal(blob, n);

  Text payload;
  payload.reserve(base64url_len(blob_len));
  base64url_append(payload, {blob, blob_len});
  if (blob == stack_blob) {
    secure_wipe(stack_blob, blob_len);
  } else {
    release_wiped(blob, blob_len);
  }
  return Result<Text>::ok(std::move(payload));
}

}  // namespace signedlink
