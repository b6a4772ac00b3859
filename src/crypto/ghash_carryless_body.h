// GHASH over a carry-less multiply (NIST SP 800-38D, section 6.4), written
// once over a lane type: ghash_clmul.cc (PCLMULQDQ) and ghash_pmull.cc (PMULL)
// each include this file inside their anonymous namespace, after defining,
// for their 128-bit lane type V:
//   SIGNEDLINK_GHASH_INLINE  the attributes of an inline helper (the target
//                            features, always_inline)
//   SIGNEDLINK_GHASH_ENTRY   the attributes of the four table functions
//   load, store, load_aligned (a load from the 16-byte-aligned key),
//   byte_reverse, vxor, fold (x ^ x with its halves
//   swapped), swap (the halves swapped), up8 / down8 (the whole lane shifted
//   by eight bytes, zeros in), mul_low / mul_high (the carry-less product of
//   the low / high 64-bit halves), from_halves (a lane from its low and high
//   64-bit halves), reduction_constant (a lane whose low half is
//   0xc200000000000000), and in_order (an empty volatile asm that takes
//   three lanes in registers and gives them back, a point the compiler does
//   not move computations across).
// Blocks are byte-reversed into lanes so that a lane holds the block as a
// big-endian 128-bit integer. In that order GCM's multiply is the field
// product of POLYVAL (RFC 8452): a * b * x^-128 modulo x^128 + x^127 + x^126 +
// x^121 + 1, taken with the key H * x instead of H (RFC 8452, appendix A), so
// that the carry-less product needs no shift. Products are summed unreduced
// (Karatsuba: three multiplies each) and reduced once per group of blocks
// by two carry-less multiplies with the constant, each clearing 64 low bits
// (a Montgomery reduction). No branch or memory index depends on the key or
// the data: the multiplies take the same time whatever their operands, and
// every loop and index depends only on lengths. (No include guard: it is
// included once per architecture file.)

// The three Karatsuba parts of a sum of products.
struct Wide {
  V low, high, middle;
};

SIGNEDLINK_GHASH_INLINE void mul_first(Wide* w, V a, V h, V h_folded) {
  w->low = mul_low(a, h);
  w->high = mul_high(a, h);
  w->middle = mul_low(fold(a), h_folded);
}

// mul_add adds a block's products to the sums at once: passed through
// in_order, the sums are made block by block, so the compiler does not make
// many blocks' products first and spill them (products of the hash key with
// known data) to the stack.
SIGNEDLINK_GHASH_INLINE void mul_add(Wide* w, V a, V h, V h_folded) {
  w->low = vxor(w->low, mul_low(a, h));
  w->high = vxor(w->high, mul_high(a, h));
  w->middle = vxor(w->middle, mul_low(fold(a), h_folded));
  in_order(&w->low, &w->high, &w->middle);
}

// reduce returns the 256-bit sum of products times x^-128 modulo the
// polynomial: the low 64 bits L of the value are cleared by adding L times
// the polynomial, whose low 64 bits are 1, so that the sum divides by x^64:
// L moves up by 64 bits and L * 0xc200000000000000 (the terms x^127 + x^126 +
// x^121, moved down by 64) is added. Twice, and the high half is added.
SIGNEDLINK_GHASH_INLINE V reduce_halves(V lo, V hi) {
  const V c = reduction_constant();
  const V once = vxor(swap(lo), mul_low(lo, c));
  return vxor(hi, vxor(swap(once), mul_low(once, c)));
}

SIGNEDLINK_GHASH_INLINE V reduce(const Wide& w) {
  const V mid = vxor(w.middle, vxor(w.low, w.high));
  return reduce_halves(vxor(w.low, up8(mid)), vxor(w.high, down8(mid)));
}

SIGNEDLINK_GHASH_INLINE V mul(V a, V b) {
  Wide w;
  mul_first(&w, a, b, fold(b));
  return reduce(w);
}

// square is mul(a, a) in two multiplies: the cross terms of a square cancel
// in characteristic two, so the product is the squares of the halves.
SIGNEDLINK_GHASH_INLINE V square(V a) { return reduce_halves(mul_low(a, a), mul_high(a, a)); }

// A file that defines SIGNEDLINK_GHASH_HELPERS_ONLY takes the multiplies and
// the reduction above and makes its own entry points.
#if !defined(SIGNEDLINK_GHASH_HELPERS_ONLY)

SIGNEDLINK_GHASH_ENTRY void init(GhashKey* out_key, const uint8_t h[16]) {
  GhashClmulKey* out = &out_key->clmul;
  // The key is H * x: H as a big-endian 128-bit integer shifted left by one,
  // the polynomial's low terms (x^127 + x^126 + x^121 + 1) added through a
  // mask when the top bit falls out.
  const uint64_t high = load_be64(h), low = load_be64(h + 8);
  const uint64_t mask = ct::value_barrier(0 - (high >> 63));
  const V hx = from_halves((low << 1) ^ (mask & 1u), (high << 1) ^ (low >> 63) ^ (mask & 0xc200000000000000u));
  store(out->powers[0], hx);
  store(out->folded[0], fold(hx));
  out->num_powers = 1;
}

SIGNEDLINK_GHASH_ENTRY void prepare(GhashKey* any_key, size_t num_blocks) {
  GhashClmulKey* key = &any_key->clmul;
  const unsigned want = num_blocks >= 8 ? 8u : num_blocks >= 4 ? 4u : num_blocks >= 2 ? 2u : 1u;
  // H^(a+b) = H^a H^b: H^(i+1) is made from H^(i+1-have) and H^have, where
  // have doubles, so the powers come in rounds of independent multiplies
  // (H^2; H^3 and H^4; H^5 to H^8) rather than a chain of seven; an even
  // power is the square of its half, which takes fewer multiplies. The loop
  // is kept rolled: unrolled for every count it would be most of the code.
  unsigned have = key->num_powers;
#pragma GCC unroll 1
  for (unsigned i = key->num_powers; i < want; ++i) {
    if (i == 2 * have) have = i;
    const V p = (i & 1) != 0 ? square(load_aligned(key->powers[i / 2]))
                             : mul(load_aligned(key->powers[i - have]), load_aligned(key->powers[have - 1]));
    store(key->powers[i], p);
    store(key->folded[i], fold(p));
  }
  if (key->num_powers < want) key->num_powers = want;
}

// sum_blocks adds the num_blocks blocks at p, the first XORed with y, times
// H^num_blocks down to H into w: the terms of Y' = (Y + X1)H^n + X2 H^(n-1)
// + ... + Xn H, reduced once by the caller. The powers are read where the key
// holds them, so no copy is left on the stack to wipe.
SIGNEDLINK_GHASH_INLINE void sum_blocks(Wide* w, V y, const uint8_t* p, size_t num_blocks, const GhashClmulKey& key) {
  mul_first(w, vxor(y, byte_reverse(load(p))), load_aligned(key.powers[num_blocks - 1]),
            load_aligned(key.folded[num_blocks - 1]));
  for (size_t i = 1; i < num_blocks; ++i) {
    mul_add(w, byte_reverse(load(p + 16 * i)), load_aligned(key.powers[num_blocks - 1 - i]),
            load_aligned(key.folded[num_blocks - 1 - i]));
  }
}

// absorb hashes data, its last block padded with zeros, and then the block
// lengths when it is not null, into state. The blocks go in sums of as many
// as the powers prepared, one reduction each, the first sum shorter where the
// count is not a multiple: so the last sum, the only one that holds the
// padded block and the lengths (with two powers or more), is full, and no
// reduction is spent on a short sum at the end.
[[gnu::noinline]] SIGNEDLINK_GHASH_ENTRY void absorb(uint8_t state[16], const GhashClmulKey& key,
                                                     std::span<const uint8_t> data, const uint8_t* lengths) {
  const size_t width = key.num_powers;
  if (lengths != nullptr && width < 2) {
    // One block per sum: the last data block and the lengths are two.
    absorb(state, key, data, nullptr);
    absorb(state, key, std::span<const uint8_t>(lengths, 16), nullptr);
    return;
  }
  const uint8_t* p = data.data();
  size_t left = data.size();
  size_t num_left = (left + 15) / 16 + (lengths != nullptr ? 1 : 0);
  if (num_left == 0) return;
  V y = byte_reverse(load(state));
  Wide w;
  if (num_left > width) {
    // width is 1, 2, 4 or 8 (prepare's counts), so the remainder is a mask.
    const size_t num_first = ((num_left - 1) & (width - 1)) + 1;
    sum_blocks(&w, y, p, num_first, key);
    y = reduce(w);
    p += 16 * num_first;
    left -= 16 * num_first;
    num_left -= num_first;
  }
  // The full groups before the last sum: eight wide, the case of long
  // messages, with the inner loop unrolled. In each group loop the key is
  // reached through a pointer the compiler cannot follow from one group to
  // the next, so that it reads the powers in place every time instead of
  // hoisting them out of the loop and spilling them to the stack, a copy of
  // the hash key nobody would wipe.
  if (width == 8) {
    for (; num_left > 8; num_left -= 8, p += 128, left -= 128) {
      const GhashClmulKey* k = &key;
      __asm__ __volatile__("" : "+r"(k));
      mul_first(&w, vxor(y, byte_reverse(load(p))), load_aligned(k->powers[7]), load_aligned(k->folded[7]));
      for (int i = 1; i < 8; ++i) {
        mul_add(&w, byte_reverse(load(p + 16 * i)), load_aligned(k->powers[7 - i]), load_aligned(k->folded[7 - i]));
      }
      y = reduce(w);
    }
  }
  // Four and two wide, the widths of short messages, with the count a
  // constant so that the sum has no loop.
  for (; num_left > width; num_left -= width, p += 16 * width, left -= 16 * width) {
    const GhashClmulKey* k = &key;
    __asm__ __volatile__("" : "+r"(k));
    if (width == 4) {
      sum_blocks(&w, y, p, 4, *k);
    } else if (width == 2) {
      sum_blocks(&w, y, p, 2, *k);
    } else {
      sum_blocks(&w, y, p, width, *k);
    }
    y = reduce(w);
  }
  // The last sum: the whole blocks, the last data block padded, the lengths.
  const size_t num_data = (left + 15) / 16;
  uint8_t last[16] = {};
  if (num_data > 0) {
    const size_t last_len = left - 16 * (num_data - 1);
    if (last_len > 16) __builtin_unreachable();
    copy_bytes(last, p + 16 * (num_data - 1), last_len);
  }
  const auto block = [&](size_t i) { return i + 1 < num_data ? p + 16 * i : i + 1 == num_data ? last : lengths; };
  mul_first(&w, vxor(y, byte_reverse(load(block(0)))), load_aligned(key.powers[num_left - 1]),
            load_aligned(key.folded[num_left - 1]));
  for (size_t i = 1; i < num_left; ++i) {
    mul_add(&w, byte_reverse(load(block(i))), load_aligned(key.powers[num_left - 1 - i]),
            load_aligned(key.folded[num_left - 1 - i]));
  }
  y = reduce(w);
  store(state, byte_reverse(y));
  // w, like y, is kept in registers: wiping it would only make the compiler
  // store it to the stack first.
  secure_wipe(last, sizeof last);
}

SIGNEDLINK_GHASH_ENTRY void update(uint8_t state[16], const GhashKey& key, std::span<const uint8_t> data) {
  absorb(state, key.clmul, data, nullptr);
}

SIGNEDLINK_GHASH_ENTRY void finish(uint8_t state[16], const GhashKey& key, std::span<const uint8_t> data,
                                   const uint8_t lengths[16]) {
  absorb(state, key.clmul, data, lengths);
}

#endif  // !defined(SIGNEDLINK_GHASH_HELPERS_ONLY)
