// AES-256 with AES-NI. Every function that uses the instructions carries its
// own target attribute, so the file needs no special compiler flags and the
// rest of the library runs on processors without them.
#include "crypto/aes_ni.h"

#include <cstring>

#include "base/cpu_features.h"
#include "base/endian.h"
#include "base/memory.h"

#if defined(__x86_64__)
#include <immintrin.h>
#include <wmmintrin.h>
#endif

namespace signedlink {

#if defined(__x86_64__)
namespace {

#define SIGNEDLINK_AESNI __attribute__((target("aes,sse4.1"), always_inline)) inline

// spread returns x ^ (x << 32) ^ (x << 64) ^ (x << 96): each word of a new
// round key is the XOR of the words before it. Two shifts, by one word and
// then by two, give the four terms.
SIGNEDLINK_AESNI __m128i spread(__m128i x) {
  x = _mm_xor_si128(x, _mm_slli_si128(x, 4));
  return _mm_xor_si128(x, _mm_slli_si128(x, 8));
}

// next_even derives round key 2i from keys 2i - 2 and 2i - 1 (RotWord, SubWord
// and the round constant, taken from the top word of aeskeygenassist).
template <int kRcon>
SIGNEDLINK_AESNI __m128i next_even(__m128i prev2, __m128i prev1) {
  __m128i t = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(prev1, kRcon), 0xff);
  return _mm_xor_si128(spread(prev2), t);
}

// next_odd derives round key 2i + 1 (SubWord only, from the third word).
SIGNEDLINK_AESNI __m128i next_odd(__m128i prev2, __m128i prev1) {
  __m128i t = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(prev1, 0), 0xaa);
  return _mm_xor_si128(spread(prev2), t);
}

SIGNEDLINK_AESNI __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
SIGNEDLINK_AESNI void store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The round keys read where the key holds them (aligned to 16 bytes), so no
// copy of the schedule is left on the stack to wipe.
inline const __m128i* round_keys(const AesKey& key) {
  return reinterpret_cast<const __m128i*>(key.rounds.bytes);
}

SIGNEDLINK_AESNI __m128i encrypt(__m128i x, const __m128i rk[15]) {
  x = _mm_xor_si128(x, rk[0]);
  for (int r = 1; r < 14; ++r) x = _mm_aesenc_si128(x, rk[r]);
  return _mm_aesenclast_si128(x, rk[14]);
}

SIGNEDLINK_AESNI __m128i with_counter(__m128i base, uint32_t ctr) {
  return _mm_insert_epi32(base, static_cast<int>(__builtin_bswap32(ctr)), 3);
}

// next_round stores the round key k at out and runs the round of x with it.
// The empty asm passes both through in program order, so that the compiler
// cannot make every key before the first round and then run out of
// registers: a key spilled to the stack would be a copy nobody wipes.
SIGNEDLINK_AESNI void next_round(__m128i* x, __m128i* k, uint8_t* out) {
  store(out, *k);
  *x = _mm_aesenc_si128(*x, *k);
  __asm__ __volatile__("" : "+x"(*x), "+x"(*k));
}

// two_rounds makes round keys 2i and 2i + 1 (kRcon is the former's round
// constant, an immediate of the instruction) from the pair before them,
// storing them at out and running their rounds of x.
template <int kRcon>
SIGNEDLINK_AESNI void two_rounds(__m128i* x, __m128i* even, __m128i* odd, uint8_t* out) {
  *even = next_even<kRcon>(*even, *odd);
  next_round(x, even, out);
  *odd = next_odd(*odd, *even);
  next_round(x, odd, out + 16);
}

// expand_key_hash stores each round key as soon as it is made: only the
// last two are needed for the next, so they stay in registers and the
// schedule has no array on the stack to wipe. The encryption of the zero
// block runs beside it, each round as soon as its key is there (the first
// round's input, zero XOR the first key, is the first key), and is stored
// to h unless h is null.
[[gnu::noinline]] __attribute__((target("aes,sse4.1"))) void expand_key_hash(AesKey* out, const uint8_t key[32],
                                                                          uint8_t h[16]) {
  uint8_t* rk = out->rounds.bytes;
  __m128i even = load(key), odd = load(key + 16);
  store(rk, even);
  __m128i x = even;
  next_round(&x, &odd, rk + 16);
  two_rounds<0x01>(&x, &even, &odd, rk + 32);
  two_rounds<0x02>(&x, &even, &odd, rk + 64);
  two_rounds<0x04>(&x, &even, &odd, rk + 96);
  two_rounds<0x08>(&x, &even, &odd, rk + 128);
  two_rounds<0x10>(&x, &even, &odd, rk + 160);
  two_rounds<0x20>(&x, &even, &odd, rk + 192);
  even = next_even<0x40>(even, odd);
  store(rk + 224, even);
  if (h != nullptr) store(h, _mm_aesenclast_si128(x, even));
}

__attribute__((target("aes,sse4.1"))) void expand_key(AesKey* out, const uint8_t key[32]) {
  expand_key_hash(out, key, nullptr);
}

__attribute__((target("aes,sse4.1"))) void encrypt_block(uint8_t out[16], const AesKey& key,
                                                         const uint8_t in[16]) {
  store(out, encrypt(load(in), round_keys(key)));
}

// xor_keystream encrypts the N counter blocks from ctr and XORs them into
// the bytes at p: 16N of them, or len (more than 16(N - 1)) for the last
// group. N independent blocks keep the AES units busy while each round's
// result is still in flight; a fixed N lets the compiler lay the blocks out
// without a loop per instruction.
template <int N>
SIGNEDLINK_AESNI void xor_keystream(uint8_t* p, size_t len, __m128i base, uint32_t ctr, const __m128i* rk) {
  __m128i b[N];
  for (int i = 0; i < N; ++i) b[i] = _mm_xor_si128(with_counter(base, ctr + static_cast<uint32_t>(i)), rk[0]);
  for (int r = 1; r < 14; ++r)
    for (int i = 0; i < N; ++i) b[i] = _mm_aesenc_si128(b[i], rk[r]);
  for (int i = 0; i < N; ++i) b[i] = _mm_aesenclast_si128(b[i], rk[14]);
  // Every index into b is a constant once the loop is unrolled, so the
  // keystream stays in registers and leaves no array on the stack to wipe;
  // only a partial block goes through memory.
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) {
    const size_t at = 16 * static_cast<size_t>(i);
    if (at + 16 <= len) {
      store(p + at, _mm_xor_si128(b[i], load(p + at)));
    } else if (at < len) {
      uint8_t stream[16];
      store(stream, b[i]);
      for (size_t j = 0; j < len - at; ++j) p[at + j] ^= stream[j];
      secure_wipe(stream, sizeof stream);
    }
  }
}

__attribute__((target("aes,sse4.1"))) void ctr32(std::span<uint8_t> data, uint8_t counter[16],
                                                 const AesKey& key) {
  const __m128i* rk = round_keys(key);
  const __m128i base = load(counter);
  uint32_t ctr = load_be32(counter + 12);
  uint8_t* p = data.data();
  size_t left = data.size();
  while (left >= 128) {
    xor_keystream<8>(p, 128, base, ctr, rk);
    ctr += 8;
    p += 128;
    left -= 128;
  }
  // The last blocks go in groups of four, then the one group of up to four,
  // two or one that holds the end.
  while (left > 64) {
    xor_keystream<4>(p, 64, base, ctr, rk);
    ctr += 4;
    p += 64;
    left -= 64;
  }
  if (left > 32) {
    xor_keystream<4>(p, left, base, ctr, rk);
  } else if (left > 16) {
    xor_keystream<2>(p, left, base, ctr, rk);
  } else if (left > 0) {
    xor_keystream<1>(p, left, base, ctr, rk);
  }
  ctr += static_cast<uint32_t>((left + 15) / 16);
  store_be32(counter + 12, ctr);
}

}  // namespace

constexpr AesImpl kAesNi = {"aes-ni", sizeof(AesRoundKeys), expand_key, encrypt_block, ctr32, expand_key_hash};

const AesImpl* aes_ni_impl() {
  // kCpuAes stands for AES-NI, CPUID.1:ECX[25], together with SSE4.1
  // (pinsrd builds the counter blocks), CPUID.1:ECX[19].
  return cpu_has(kCpuAes) ? &kAesNi : nullptr;
}

#else

const AesImpl* aes_ni_impl() { return nullptr; }

#endif

}  // namespace signedlink
