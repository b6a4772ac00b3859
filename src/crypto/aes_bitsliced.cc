// Bitsliced AES-256 encryption (FIPS 197) on 64-bit words, four blocks at a
// time. Plane i (a 64-bit word) holds bit i of all 64 state bytes: byte (row,
// col) of block b sits at bit 16*row + 4*col + b, so ShiftRows becomes fixed
// shifts and masks inside the 16 bits of each row, and MixColumns, which mixes
// rows, rotations of whole planes. The S-box is the 113-gate
// circuit of Boyar and Peralta (depth 16), so every step is a fixed sequence
// of AND, XOR and shifts: nothing indexes memory or branches on key or data.
#include "crypto/aes_bitsliced.h"

#include <bit>
#include <cstring>

#include "base/endian.h"
#include "base/memory.h"
#include "crypto/aes.h"
#include "crypto/aes_schedule.h"

namespace signedlink {
namespace {

inline void swap_move(uint64_t& a, uint64_t& b, unsigned d, uint64_t mask) {
  uint64_t t = ((a >> d) ^ b) & mask;
  b ^= t;
  a ^= t << d;
}

// transpose8 swaps, in every byte position, the word index with the bit index:
// afterwards bit 8k + c of word r is what bit 8k + r of word c was. It is its
// own inverse.
inline void transpose8(uint64_t w[8]) {
  constexpr uint64_t m1 = 0x5555555555555555ull, m2 = 0x3333333333333333ull,
                     m4 = 0x0f0f0f0f0f0f0f0full;
  swap_move(w[0], w[1], 1, m1);
  swap_move(w[2], w[3], 1, m1);
  swap_move(w[4], w[5], 1, m1);
  swap_move(w[6], w[7], 1, m1);
  swap_move(w[0], w[2], 2, m2);
  swap_move(w[1], w[3], 2, m2);
  swap_move(w[4], w[6], 2, m2);
  swap_move(w[5], w[7], 2, m2);
  swap_move(w[0], w[4], 4, m4);
  swap_move(w[1], w[5], 4, m4);
  swap_move(w[2], w[6], 4, m4);
  swap_move(w[3], w[7], 4, m4);
}

// The input to the planes. The four blocks are read as eight little-endian
// words: byte b of word m is block m >> 1, column 2(m & 1) + (b >> 2), row
// b & 3, and belongs at bit 16 row + 4 column + block = 8k + j of the planes,
// that is (before the bit transpose) at byte k = 2(b & 3) + (m & 1) of
// staging word j = 4(b >> 2) + (m >> 1). Seen as six address bits, three for
// the word and three for the byte, that move trades the word's lowest bit with
// each of the byte's three bits in turn, and then renames the words:
// kLoadWord[j] is the loaded word that becomes staging word j, so the loads
// do the renaming first and each trade pairs staging words i and i + 4.
constexpr unsigned kLoadWord[8] = {0, 2, 4, 6, 1, 3, 5, 7};

inline uint64_t load_le64(const uint8_t* p) {
  return uint64_t{load_le32(p)} | uint64_t{load_le32(p + 4)} << 32;
}

inline void store_le64(uint8_t* p, uint64_t v) {
  store_le32(p, static_cast<uint32_t>(v));
  store_le32(p + 4, static_cast<uint32_t>(v >> 32));
}

// trade_bytes swaps, between staging words i and i + 4, the bytes whose index
// has the bit of weight d / 8 set in the first with those that have it clear
// in the second. It is its own inverse.
inline void trade_bytes(uint64_t q[8], unsigned d, uint64_t mask) {
  for (unsigned i = 0; i < 4; ++i) swap_move(q[i], q[i + 4], d, mask);
}

// planes_from_staging turns the loaded words (q[j] = word kLoadWord[j]) into
// the planes.
[[gnu::noinline]] void planes_from_staging(uint64_t q[8]) {
  trade_bytes(q, 8, 0x00ff00ff00ff00ffull);
  trade_bytes(q, 16, 0x0000ffff0000ffffull);
  trade_bytes(q, 32, 0x00000000ffffffffull);
  transpose8(q);
}

inline void to_planes(uint64_t q[8], const uint8_t in[64]) {
  for (unsigned j = 0; j < 8; ++j) q[j] = load_le64(in + 8 * kLoadWord[j]);
  planes_from_staging(q);
}

void from_planes(uint8_t out[64], uint64_t q[8]) {
  transpose8(q);
  trade_bytes(q, 32, 0x00000000ffffffffull);
  trade_bytes(q, 16, 0x0000ffff0000ffffull);
  trade_bytes(q, 8, 0x00ff00ff00ff00ffull);
  for (unsigned j = 0; j < 8; ++j) store_le64(out + 8 * kLoadWord[j], q[j]);
}

// sub_bytes applies the S-box to every byte; q[7] is the most significant bit.
void sub_bytes(uint64_t q[8]) {
  const uint64_t u0 = q[7], u1 = q[6], u2 = q[5], u3 = q[4];
  const uint64_t u4 = q[3], u5 = q[2], u6 = q[1], u7 = q[0];

  // Top linear layer.
  const uint64_t t1 = u0 ^ u3, t2 = u0 ^ u5, t3 = u0 ^ u6, t4 = u3 ^ u5;
  const uint64_t t5 = u4 ^ u6, t6 = t1 ^ t5, t7 = u1 ^ u2, t8 = u7 ^ t6;
  const uint64_t t9 = u7 ^ t7, t10 = t6 ^ t7, t11 = u1 ^ u5, t12 = u2 ^ u5;
  const uint64_t t13 = t3 ^ t4, t14 = t6 ^ t11, t15 = t5 ^ t11, t16 = t5 ^ t12;
  const uint64_t t17 = t9 ^ t16, t18 = u3 ^ u7, t19 = t7 ^ t18, t20 = t1 ^ t19;
  const uint64_t t21 = u6 ^ u7, t22 = t7 ^ t21, t23 = t2 ^ t22, t24 = t2 ^ t10;
  const uint64_t t25 = t20 ^ t17, t26 = t3 ^ t16, t27 = t1 ^ t12;

  // Shared nonlinear middle: inversion in GF(2^8) through its subfields.
  const uint64_t m1 = t13 & t6, m2 = t23 & t8, m3 = t14 ^ m1, m4 = t19 & u7;
  const uint64_t m5 = m4 ^ m1, m6 = t3 & t16, m7 = t22 & t9, m8 = t26 ^ m6;
  const uint64_t m9 = t20 & t17, m10 = m9 ^ m6, m11 = t1 & t15, m12 = t4 & t27;
  const uint64_t m13 = m12 ^ m11, m14 = t2 & t10, m15 = m14 ^ m11, m16 = m3 ^ m2;
  const uint64_t m17 = m5 ^ t24, m18 = m8 ^ m7, m19 = m10 ^ m15, m20 = m16 ^ m13;
  const uint64_t m21 = m17 ^ m15, m22 = m18 ^ m13, m23 = m19 ^ t25, m24 = m22 ^ m23;
  const uint64_t m25 = m22 & m20, m26 = m21 ^ m25, m27 = m20 ^ m21, m28 = m23 ^ m25;
  const uint64_t m29 = m28 & m27, m30 = m26 & m24, m31 = m20 & m23, m32 = m27 & m31;
  const uint64_t m33 = m27 ^ m25, m34 = m21 & m22, m35 = m24 & m34, m36 = m24 ^ m25;
  const uint64_t m37 = m21 ^ m29, m38 = m32 ^ m33, m39 = m23 ^ m30, m40 = m35 ^ m36;
  const uint64_t m41 = m38 ^ m40, m42 = m37 ^ m39, m43 = m37 ^ m38, m44 = m39 ^ m40;
  const uint64_t m45 = m42 ^ m41, m46 = m44 & t6, m47 = m40 & t8, m48 = m39 & u7;
  const uint64_t m49 = m43 & t16, m50 = m38 & t9, m51 = m37 & t17, m52 = m42 & t15;
  const uint64_t m53 = m45 & t27, m54 = m41 & t10, m55 = m44 & t13, m56 = m40 & t23;
  const uint64_t m57 = m39 & t19, m58 = m43 & t3, m59 = m38 & t22, m60 = m37 & t20;
  const uint64_t m61 = m42 & t1, m62 = m45 & t4, m63 = m41 & t2;

  // Bottom linear layer, with the affine constant folded into four NOTs.
  const uint64_t l0 = m61 ^ m62, l1 = m50 ^ m56, l2 = m46 ^ m48, l3 = m47 ^ m55;
  const uint64_t l4 = m54 ^ m58, l5 = m49 ^ m61, l6 = m62 ^ l5, l7 = m46 ^ l3;
  const uint64_t l8 = m51 ^ m59, l9 = m52 ^ m53, l10 = m53 ^ l4, l11 = m60 ^ l2;
  const uint64_t l12 = m48 ^ m51, l13 = m50 ^ l0, l14 = m52 ^ m61, l15 = m55 ^ l1;
  const uint64_t l16 = m56 ^ l0, l17 = m57 ^ l1, l18 = m58 ^ l8, l19 = m63 ^ l4;
  const uint64_t l20 = l0 ^ l1, l21 = l1 ^ l7, l22 = l3 ^ l12, l23 = l18 ^ l2;
  const uint64_t l24 = l15 ^ l9, l25 = l6 ^ l10, l26 = l7 ^ l9, l27 = l8 ^ l10;
  const uint64_t l28 = l11 ^ l14, l29 = l11 ^ l17;

  q[7] = l6 ^ l24;
  q[6] = ~(l16 ^ l26);
  q[5] = ~(l19 ^ l28);
  q[4] = l6 ^ l21;
  q[3] = l20 ^ l22;
  q[2] = l25 ^ l29;
  q[1] = ~(l13 ^ l27);
  q[0] = ~(l6 ^ l23);
}

// shift_row rotates row r left by r columns: row r is bits 16r..16r+15, in
// which column c is bits 4c..4c+3.
inline uint64_t shift_row(uint64_t x) {
  return (x & 0x000000000000ffffull) | ((x >> 4) & 0x000000000fff0000ull) |
         ((x << 12) & 0x00000000f0000000ull) | ((x >> 8) & 0x000000ff00000000ull) |
         ((x << 8) & 0x0000ff0000000000ull) | ((x >> 12) & 0x000f000000000000ull) |
         ((x << 4) & 0xfff0000000000000ull);
}

void shift_rows(uint64_t q[8]) {
  for (unsigned i = 0; i < 8; ++i) q[i] = shift_row(q[i]);
}

// next_row moves row r + 1 (mod 4) of every column into row r.
inline uint64_t next_row(uint64_t x) { return std::rotr(x, 16); }
inline uint64_t row_after_next(uint64_t x) { return std::rotr(x, 32); }

// shift_rows_mix_columns is ShiftRows and then MixColumns, which computes
// 2*a_r + 3*a_{r+1} + a_{r+2} + a_{r+3} as
// 2*(a_r + a_{r+1}) + a_{r+1} + (a_{r+2} + a_{r+3}); doubling is a shift of
// planes with the reduction polynomial x^8 + x^4 + x^3 + x + 1 folded in.
// Every intermediate is a local value, not a buffer, so that the compiler
// keeps them in registers and nothing is left in memory to wipe.
void shift_rows_mix_columns(uint64_t q[8]) {
  const uint64_t s0 = shift_row(q[0]), s1 = shift_row(q[1]), s2 = shift_row(q[2]),
                 s3 = shift_row(q[3]), s4 = shift_row(q[4]), s5 = shift_row(q[5]),
                 s6 = shift_row(q[6]), s7 = shift_row(q[7]);
  const uint64_t r0 = next_row(s0), r1 = next_row(s1), r2 = next_row(s2), r3 = next_row(s3),
                 r4 = next_row(s4), r5 = next_row(s5), r6 = next_row(s6), r7 = next_row(s7);
  const uint64_t t0 = s0 ^ r0, t1 = s1 ^ r1, t2 = s2 ^ r2, t3 = s3 ^ r3, t4 = s4 ^ r4,
                 t5 = s5 ^ r5, t6 = s6 ^ r6, t7 = s7 ^ r7;
  q[0] = t7 ^ r0 ^ row_after_next(t0);
  q[1] = t0 ^ t7 ^ r1 ^ row_after_next(t1);
  q[2] = t1 ^ r2 ^ row_after_next(t2);
  q[3] = t2 ^ t7 ^ r3 ^ row_after_next(t3);
  q[4] = t3 ^ t7 ^ r4 ^ row_after_next(t4);
  q[5] = t4 ^ r5 ^ row_after_next(t5);
  q[6] = t5 ^ r6 ^ row_after_next(t6);
  q[7] = t6 ^ r7 ^ row_after_next(t7);
}

inline void add_round_key(uint64_t q[8], const uint64_t* rk) {
  for (unsigned i = 0; i < 8; ++i) q[i] ^= rk[i];
}

// sub_word applies the S-box to the four bytes of w (byte b in bits 8b..8b+7).
// Plane i holds bit i of byte b at bit b. One multiply gathers the four bits
// i of a word into a plane, and one spreads them back: the multiplier's terms
// (shifts by 0, 7, 14 and 21) send the four source bits to sixteen distinct
// positions, so no carry ever mixes them, and the wanted ones are masked out.
[[gnu::noinline]] uint32_t sub_word(uint32_t w) {
  constexpr uint64_t kSpread4 = 0x204081;  // 1 + 2^7 + 2^14 + 2^21
  uint64_t q[8];
  for (unsigned i = 0; i < 8; ++i) q[i] = (((uint64_t{w} >> i) & 0x01010101u) * kSpread4 >> 21) & 0xF;
  sub_bytes(q);
  uint32_t out = 0;
  for (unsigned i = 0; i < 8; ++i) out |= static_cast<uint32_t>(((q[i] & 0xF) * kSpread4) & 0x01010101u) << i;
  secure_wipe(q, sizeof q);
  return out;
}

}  // namespace

void aes_bitsliced_expand_key(AesBitslicedKey* out, const uint8_t key[32]) {
  // The byte-oriented schedule first: 60 words, a word's first byte lowest.
  constexpr unsigned kWords = kAes256ScheduleWords;
  static_assert(kWords == 4 * (kAesBitslicedRounds + 1));
  // Four words of zeros after them fill the last group below.
  uint32_t w[kWords + 4] = {};
  aes256_schedule_words(w, key, sub_word);

  // Then four round keys at a time into planes (key k of a group in the place
  // of block k), each copied to the places of all four blocks. Sixteen words
  // are the 64 bytes that to_planes would load; word 2m + 1 of them is the
  // high half of the little-endian word m.
  constexpr uint64_t kBlock0 = 0x1111111111111111ull;  // the bits of block 0
  uint64_t q[8];
#pragma GCC unroll 1
  for (unsigned group = 0; group * 4 < kAesBitslicedRounds + 1; ++group) {
    const uint32_t* g = w + 16 * group;
    for (unsigned j = 0; j < 8; ++j)
      q[j] = uint64_t{g[2 * kLoadWord[j]]} | uint64_t{g[2 * kLoadWord[j] + 1]} << 32;
    planes_from_staging(q);
    for (unsigned lane = 0; lane < 4 && group * 4 + lane < kAesBitslicedRounds + 1; ++lane)
      for (unsigned i = 0; i < 8; ++i)
        out->round_keys[(group * 4 + lane) * 8 + i] = ((q[i] >> lane) & kBlock0) * 0xf;
  }
  secure_wipe(w, sizeof w);
  secure_wipe(q, sizeof q);
}

void aes_bitsliced_encrypt4(uint8_t out[64], const AesBitslicedKey& key, const uint8_t in[64]) {
  uint64_t q[8];
  to_planes(q, in);
  add_round_key(q, key.round_keys);
  for (unsigned r = 1; r < kAesBitslicedRounds; ++r) {
    sub_bytes(q);
    shift_rows_mix_columns(q);
    add_round_key(q, key.round_keys + 8 * r);
  }
  sub_bytes(q);
  shift_rows(q);
  add_round_key(q, key.round_keys + 8 * kAesBitslicedRounds);
  from_planes(out, q);
  secure_wipe(q, sizeof q);
}

void aes_bitsliced_encrypt_block(uint8_t out[16], const AesBitslicedKey& key,
                                 const uint8_t in[16]) {
  uint8_t blocks[64] = {};
  std::memcpy(blocks, in, 16);
  aes_bitsliced_encrypt4(blocks, key, blocks);
  std::memcpy(out, blocks, 16);
  secure_wipe(blocks, sizeof blocks);
}

void aes_bitsliced_ctr32(std::span<uint8_t> data, uint8_t counter[16], const AesBitslicedKey& key) {
  uint8_t stream[64];
  uint32_t ctr = load_be32(counter + 12);
  uint8_t* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    for (unsigned b = 0; b < 4; ++b) {
      std::memcpy(stream + 16 * b, counter, 12);
      store_be32(stream + 16 * b + 12, ctr + b);
    }
    aes_bitsliced_encrypt4(stream, key, stream);
    const size_t n = left < 64 ? left : 64;
    for (size_t i = 0; i < n; ++i) p[i] ^= stream[i];
    ctr += static_cast<uint32_t>((n + 15) / 16);
    p += n;
    left -= n;
  }
  store_be32(counter + 12, ctr);
  secure_wipe(stream, sizeof stream);
}

const AesImpl kAesBitsliced = {
    "bitsliced",
    sizeof(AesKey),
    [](AesKey* out, const uint8_t key[32]) { aes_bitsliced_expand_key(&out->bitsliced, key); },
    [](uint8_t out[16], const AesKey& key, const uint8_t in[16]) {
      aes_bitsliced_encrypt_block(out, key.bitsliced, in);
    },
    [](std::span<uint8_t> data, uint8_t counter[16], const AesKey& key) {
      aes_bitsliced_ctr32(data, counter, key.bitsliced);
    },
};

uint64_t aes_bitsliced_sbox_for_testing(uint64_t x) {
  uint64_t q[8];
  for (unsigned i = 0; i < 8; ++i) {
    uint64_t plane = 0;
    for (unsigned b = 0; b < 8; ++b) plane |= ((x >> (8 * b + i)) & 1u) << b;
    q[i] = plane;
  }
  sub_bytes(q);
  uint64_t out = 0;
  for (unsigned i = 0; i < 8; ++i)
    for (unsigned b = 0; b < 8; ++b) out |= ((q[i] >> b) & 1u) << (8 * b + i);
  return out;
}

}  // namespace signedlink
