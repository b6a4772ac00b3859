// AES-256-GCM on top of the AES and GHASH paths. The nonce is used directly:
// the counter block J0 is the nonce followed by the big-endian value 1, its
// encryption masks the tag, and the data is enciphered from counter value 2
// upward. The tag is GHASH over the associated data and the ciphertext (each
// padded to whole blocks) and one block of their bit lengths.
#include "crypto/aes_gcm.h"

#include <cstring>
#include <iterator>

#include "base/ct.h"
#include "base/memory.h"
#include "base/path_choice.h"
#include "crypto/aes_gcm_stitched.h"

namespace signedlink {
namespace {

inline size_t num_blocks(size_t len) { return len / 16 + (len % 16 != 0); }

// wipe_blocks zeroes num_blocks 16-byte blocks at p with one store each; the
// empty asm after every store keeps the compiler from merging them into a
// call or a string instruction, and from dropping them (as in secure_wipe).
inline void wipe_blocks(uint8_t* p, size_t num_blocks) {
#pragma GCC unroll 16
  for (size_t i = 0; i < num_blocks; ++i) {
    std::memset(p + 16 * i, 0, 16);
    __asm__ __volatile__("" : : "r"(p) : "memory");
  }
}

// Sixteen bytes as two words, which the compiler keeps in one vector
// register where the processor has one and stores at once.
using Words2 = uint64_t __attribute__((vector_size(16)));

// counter_block writes the nonce and the big-endian count value as one
// 16-byte store: the AES paths load the block whole, and a load that spans
// several narrower stores just made waits until they have reached the cache.
void counter_block(uint8_t out[16], std::span<const uint8_t, kAesGcmNonceLen> nonce,
                   uint8_t value) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  uint64_t low;
  uint32_t high;
  std::memcpy(&low, nonce.data(), 8);
  std::memcpy(&high, nonce.data() + 8, 4);
  const Words2 block = {low, high | uint64_t{value} << 56};
  std::memcpy(out, &block, 16);
}

constexpr AesGcmSealImpl kSealSeparate = {"separate", nullptr, nullptr, 0, nullptr};

// The stitched sealing paths, in the order the chooser prefers them.
constexpr PathRegistry<AesGcmSealImpl>::Getter kStitched[] = {aes_gcm_stitched_impl};
constexpr PathRegistry<AesGcmSealImpl> kSealPaths{&kSealSeparate, kStitched, std::size(kStitched)};

PathChoice<AesGcmSealImpl> g_seal_choice;

const AesGcmSealImpl* choose_seal() { return kSealPaths.choose(); }

// seal_path_for returns the chosen sealing table when it runs beside these
// AES and GHASH tables, and otherwise the separate one.
const AesGcmSealImpl* seal_path_for(const AesImpl* aes, const GhashImpl* ghash) {
  const AesGcmSealImpl* seal = aes_gcm_seal_impl();
  return seal->aes == aes && seal->ghash == ghash ? seal : &kSealSeparate;
}

}  // namespace

const PathRegistry<AesGcmSealImpl>& aes_gcm_seal_paths() { return kSealPaths; }

const AesGcmSealImpl* aes_gcm_seal_impl() { return g_seal_choice.get(choose_seal); }

AesGcm256::AesGcm256(std::span<const uint8_t, kAesGcmKeyLen> key)
    : aes_impl_(aes_impl()), ghash_impl_(ghash_impl()), seal_impl_(seal_path_for(aes_impl_, ghash_impl_)) {
  uint8_t h[16] = {};
  if (aes_impl_->expand_key_hash != nullptr) {
    aes_impl_->expand_key_hash(&aes_key_, key.data(), h);
  } else {
    aes_impl_->expand_key(&aes_key_, key.data());
    aes_impl_->encrypt_block(h, aes_key_, h);
  }
  ghash_impl_->init(&hash_key_, h);
  secure_wipe(h, sizeof h);
}

AesGcm256::~AesGcm256() {
  // The instruction paths write only the round keys, a quarter of the
  // bitsliced schedule that the union has room for, and the carry-less hash
  // paths only the powers they prepared. Those are wiped sixteen bytes at a
  // time: a few stores in place, where one wipe of the whole would be a
  // string instruction that takes longer to start than the stores to run.
  if (aes_impl_->key_len == sizeof aes_key_) {
    secure_wipe(&aes_key_, sizeof aes_key_);
  } else {
    wipe_blocks(aes_key_.rounds.bytes, sizeof aes_key_.rounds / 16);
  }
  if (ghash_impl_ == &kGhashMasked) {
    secure_wipe(&hash_key_.masked, sizeof hash_key_.masked);
  } else {
    GhashClmulKey& key = hash_key_.clmul;
    for (unsigned i = 0; i < key.num_powers; ++i) {
      std::memset(key.powers[i], 0, 16);
      std::memset(key.folded[i], 0, 16);
      __asm__ __volatile__("" : : "r"(&key) : "memory");
    }
  }
}

void AesGcm256::prepare_hash(size_t data_len, size_t aad_len) {
  ghash_impl_->prepare(&hash_key_, ghash_group_width(num_blocks(aad_len) + num_blocks(data_len) + 1));
}

void AesGcm256::compute_tag(uint8_t tag[kAesGcmTagLen], const uint8_t mask[16],
                            std::span<const uint8_t> aad, std::span<const uint8_t> ciphertext) {
  uint8_t s[16] = {};
  if (!aad.empty()) ghash_impl_->update(s, hash_key_, aad);
  // The bit lengths, big-endian: byte-swapped words stored whole, which the
  // compiler makes two instructions (a byte loop it does not always merge).
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  // As one vector, stored at once: GHASH loads the block whole.
  const Words2 bit_lens = {__builtin_bswap64(uint64_t{aad.size()} * 8),
                           __builtin_bswap64(uint64_t{ciphertext.size()} * 8)};
  uint8_t lengths[16];  // not secret
  std::memcpy(lengths, &bit_lens, sizeof lengths);
  if (ghash_impl_->finish != nullptr) {
    ghash_impl_->finish(s, hash_key_, ciphertext, lengths);
  } else {
    ghash_impl_->update(s, hash_key_, ciphertext);
    ghash_impl_->update(s, hash_key_, std::span<const uint8_t>(lengths, sizeof lengths));
  }
  for (unsigned i = 0; i < 16; ++i) s[i] ^= mask[i];
  std::memcpy(tag, s, sizeof s);
  secure_wipe(s, sizeof s);
}

bool AesGcm256::seal(std::span<uint8_t> data, uint8_t tag[kAesGcmTagLen],
                     std::span<const uint8_t, kAesGcmNonceLen> nonce,
                     std::span<const uint8_t> aad) {
  if (!aes_gcm_length_ok(data.size()) || uint64_t{aad.size()} > kAesGcmMaxAadLen) return false;
  // The hash key powers first: their chain of multiplies does not wait for
  // the keystream, and placed before it, it runs beside it.
  prepare_hash(data.size(), aad.size());
  if (seal_impl_->seal != nullptr && aad.empty() && data.size() <= seal_impl_->max_len) {
    seal_impl_->seal(data, tag, nonce.data(), aes_key_, hash_key_);
  } else {
    seal_separate(data, tag, nonce, aad);
  }
  return true;
}

void AesGcm256::seal_separate(std::span<uint8_t> data, uint8_t tag[kAesGcmTagLen],
                              std::span<const uint8_t, kAesGcmNonceLen> nonce, std::span<const uint8_t> aad) {
  uint8_t counter[16];  // not secret: the nonce and a count
  if (aes_impl_ == &kAesBitsliced) {
    // The bitsliced path encrypts four blocks per pass, so the mask and the
    // keystream of the first three data blocks come from one pass from J0:
    // the mask costs no pass of its own. The instruction paths encrypt the
    // single block for less than the extra pass costs them.
    // stream[0..15] becomes the tag's mask, E(J0).
    uint8_t stream[64] = {};
    counter_block(counter, nonce, 1);
    aes_impl_->ctr32(std::span<uint8_t>(stream), counter, aes_key_);
    const size_t head_len = data.size() < 48 ? data.size() : 48;
    for (size_t i = 0; i < head_len; ++i) data[i] ^= stream[16 + i];
    if (data.size() > head_len) aes_impl_->ctr32(data.subspan(head_len), counter, aes_key_);
    compute_tag(tag, stream, aad, data);
    secure_wipe(stream, sizeof stream);
  } else {
    uint8_t mask[16];
    counter_block(mask, nonce, 1);
    aes_impl_->encrypt_block(mask, aes_key_, mask);
    counter_block(counter, nonce, 2);
    aes_impl_->ctr32(data, counter, aes_key_);
    compute_tag(tag, mask, aad, data);
    secure_wipe(mask, sizeof mask);
  }
}

bool AesGcm256::open(std::span<uint8_t> data, std::span<const uint8_t, kAesGcmTagLen> tag,
                     std::span<const uint8_t, kAesGcmNonceLen> nonce,
                     std::span<const uint8_t> aad) {
  // Lengths no seal could have made are refused before any byte is read or
  // written: nothing has been decrypted, so there is nothing to wipe.
  if (!aes_gcm_length_ok(data.size()) || uint64_t{aad.size()} > kAesGcmMaxAadLen) return false;
  // The tag is computed over the ciphertext, the data decrypted, and then
  // kept or zeroed through a mask: neither the comparison nor the wipe
  // branches on the secret outcome, and the caller branches only on the
  // returned value.
  prepare_hash(data.size(), aad.size());
  uint8_t mask[16];
  counter_block(mask, nonce, 1);
  aes_impl_->encrypt_block(mask, aes_key_, mask);
  uint8_t expected[kAesGcmTagLen];
  compute_tag(expected, mask, aad, data);
  secure_wipe(mask, sizeof mask);
  const uint32_t keep = ct::bytes_equal_mask(expected, tag.data(), kAesGcmTagLen);
  secure_wipe(expected, sizeof expected);

  uint8_t counter[16];
  counter_block(counter, nonce, 2);
  aes_impl_->ctr32(data, counter, aes_key_);
  secure_wipe(counter, sizeof counter);
  const uint8_t keep_byte = static_cast<uint8_t>(keep);
  for (uint8_t& b : data) b &= keep_byte;
  return (keep & 1u) != 0;
}

}  // namespace signedlink
