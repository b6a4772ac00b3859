// AES-256-GCM (NIST SP 800-38D) with a 96-bit nonce and a 128-bit tag, sealing
// and opening in place. Each AesGcm256 takes the AES and GHASH choosers'
// tables when it is made: the processor's AES and carry-less multiply
// instructions where it has them, and otherwise the constant-time software
// paths (bitsliced AES, GHASH with masked multiplies), which give the same
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/aes.h"
#include "crypto/ghash.h"

namespace signedlink {

inline constexpr size_t kAesGcmKeyLen = 32, kAesGcmNonceLen = 12, kAesGcmTagLen = 16;

// The longest plaintext one nonce can seal: 2^36 - 32 bytes. The 32-bit block
// counter starts at 2 and must not wrap onto the counter block that masks
// the tag, so 2^32 - 2 blocks is the most.
inline constexpr uint64_t kAesGcmMaxPlaintextLen = (uint64_t{1} << 36) - 32;

// The longest associated data: its length in bits must fit in 64 bits.
inline constexpr uint64_t kAesGcmMaxAadLen = (uint64_t{1} << 61) - 1;

// aes_gcm_length_ok reports whether data_len bytes can be sealed under one nonce.
[[nodiscard]] constexpr bool aes_gcm_length_ok(uint64_t data_len) {
  return data_len <= kAesGcmMaxPlaintextLen;
}

// The functions of one sealing path. seal encrypts data in place and writes
// its tag, for a message without associated data of at most max_len bytes,
// in one pass that reads the key schedule of the AES table aes and the hash
// key of the GHASH table ghash with the powers prepared that data of this
// length uses; longer messages take the separate steps. The default table
// ("separate") has no functions: AesGcm256 then runs the AES and GHASH
// tables' own steps one after the other, and so it does for a table whose
// aes or ghash is not the one chosen.
struct AesGcmSealImpl {
  const char* name;  // short and lowercase: "separate", "aes-ni+clmul"
  const AesImpl* aes;
  const GhashImpl* ghash;
  size_t max_len;
  void (*seal)(std::span<uint8_t> data, uint8_t tag[16], const uint8_t nonce[12], const AesKey& aes_key,
               const GhashKey& hash_key);
};

// aes_gcm_seal_impl returns the sealing table that new objects take: the
// first stitched path the processor has (and the test mask leaves),
// otherwise the separate one. The choice is made once per process, on first
// use.
[[nodiscard]] const AesGcmSealImpl* aes_gcm_seal_impl();

// aes_gcm_seal_paths returns every sealing path: the separate one and the
// stitched ones in the chooser's order.
[[nodiscard]] const PathRegistry<AesGcmSealImpl>& aes_gcm_seal_paths();

// AesGcm256 holds the expanded key and the hash key, and wipes both in its
// destructor. One object may seal and open any number of messages, each under
// its own nonce; it is not safe to use from two threads at once.
class AesGcm256 {
 public:
  explicit AesGcm256(std::span<const uint8_t, kAesGcmKeyLen> key);
  ~AesGcm256();
  AesGcm256(const AesGcm256&) = delete;
  AesGcm256& operator=(const AesGcm256&) = delete;

  // seal encrypts data in place and writes the tag, which may be the 16 bytes
  // right after data. Returns false (and changes nothing) when data is longer
  // than kAesGcmMaxPlaintextLen or aad longer than kAesGcmMaxAadLen.
  [[nodiscard]] bool seal(std::span<uint8_t> data, uint8_t tag[kAesGcmTagLen],
                          std::span<const uint8_t, kAesGcmNonceLen> nonce,
                          std::span<const uint8_t> aad = {});

  // open checks the tag and decrypts data in place. When the tag does not
  // match it returns false and wipes data, so no unauthenticated plaintext is
  // released. When no seal could have made data and aad of these lengths it
  // returns false without reading or changing either.
  [[nodiscard]] bool open(std::span<uint8_t> data, std::span<const uint8_t, kAesGcmTagLen> tag,
                          std::span<const uint8_t, kAesGcmNonceLen> nonce,
                          std::span<const uint8_t> aad = {});

  // aes_path and ghash_path are the tables of the code paths this object
  // runs for the AES and GHASH steps.
  [[nodiscard]] const AesImpl* aes_path() const { return aes_impl_; }
  [[nodiscard]] const GhashImpl* ghash_path() const { return ghash_impl_; }
  // seal_path is the sealing table this object runs.
  [[nodiscard]] const AesGcmSealImpl* seal_path() const { return seal_impl_; }

 private:
  // prepare_hash makes the hash key powers that a message of these lengths
  // uses.
  void prepare_hash(size_t data_len, size_t aad_len);
  // seal_separate is seal's AES and GHASH steps one after the other, kept out
  // of line: its buffers on the stack would make every seal set up a frame
  // for them. The hash key powers are prepared.
  [[gnu::noinline]] void seal_separate(std::span<uint8_t> data, uint8_t tag[kAesGcmTagLen],
                                       std::span<const uint8_t, kAesGcmNonceLen> nonce,
                                       std::span<const uint8_t> aad);
  // compute_tag writes GHASH of aad and ciphertext XOR mask, the encrypted
  // counter block J0.
  void compute_tag(uint8_t tag[kAesGcmTagLen], const uint8_t mask[16],
                   std::span<const uint8_t> aad, std::span<const uint8_t> ciphertext);

  const AesImpl* aes_impl_;
  const GhashImpl* ghash_impl_;
  const AesGcmSealImpl* seal_impl_;
  AesKey aes_key_;
  GhashKey hash_key_;
};

}  // namespace signedlink
