// GHASH over a carry-less multiply (NIST SP 800-38D, section 6.4), written
// once over a lane type: ghash_clmul.cc (PCLMULQDQ) and ghash_pmull.cc (PMULL)
// each include this file inside their anonymous namespace, after defining,
// for their 128-bit lane type V:
//   SIGNEDLINK_GHASH_INLINE  the attributes of an inline helper (the target
//                            features, always_inline)
//   SIGNEDLINK_GHASH_ENTRY   the attributes of the three table functions
//   load, store, load_aligned (a load from the 16-byte-aligned key),
//   byte_reverse, vxor, fold (x ^ x with its halves
//   swapped), swap (the halves swapped), up8 / down8 (the whole lane shifted
//   by eight bytes, zeros in), mul_low / mul_high (the carry-less product of
//   the low / high 64-bit halves), and reduction_constant (a lane whose low
//   half is 0xc200000000000000).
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

SIGNEDLINK_GHASH_INLINE void mul_add(Wide* w, V a, V h, V h_folded) {
  w->low = vxor(w->low, mul_low(a, h));
  w->high = vxor(w->high, mul_high(a, h));
  w->middle = vxor(w->middle, mul_low(fold(a), h_folded));
}

// reduce returns the 256-bit sum of products times x^-128 modulo the
// polynomial: the low 64 bits L of the value are cleared by adding L times
// the polynomial, whose low 64 bits are 1, so that the sum divides by x^64:
// L moves up by 64 bits and L * 0xc200000000000000 (the terms x^127 + x^126 +
// x^121, moved down by 64) is added. Twice, and the high half is added.
SIGNEDLINK_GHASH_INLINE V reduce(const Wide& w) {
  const V mid = vxor(w.middle, vxor(w.low, w.high));
  const V lo = vxor(w.low, up8(mid));
  const V hi = vxor(w.high, down8(mid));
  const V c = reduction_constant();
  const V once = vxor(swap(lo), mul_low(lo, c));
  return vxor(hi, vxor(swap(once), mul_low(once, c)));
}

SIGNEDLINK_GHASH_INLINE V mul(V a, V b) {
  Wide w;
  mul_first(&w, a, b, fold(b));
  return reduce(w);
}

SIGNEDLINK_GHASH_ENTRY void init(GhashKey* out_key, const uint8_t h[16]) {
  GhashClmulKey* out = &out_key->clmul;
  // The key is H * x: H as a big-endian 128-bit integer shifted left by one,
  // the polynomial's low terms (x^127 + x^126 + x^121 + 1) added through a
  // mask when the top bit falls out. A lane holds the integer in the order
  // of a little-endian store.
  uint64_t high = load_be64(h), low = load_be64(h + 8);
  const uint64_t mask = ct::value_barrier(0 - (high >> 63));
  high = (high << 1) ^ (low >> 63) ^ (mask & 0xc200000000000000u);
  low = (low << 1) ^ (mask & 1u);
  store_le32(out->powers[0], static_cast<uint32_t>(low));
  store_le32(out->powers[0] + 4, static_cast<uint32_t>(low >> 32));
  store_le32(out->powers[0] + 8, static_cast<uint32_t>(high));
  store_le32(out->powers[0] + 12, static_cast<uint32_t>(high >> 32));
  store(out->folded[0], fold(load(out->powers[0])));
  out->num_powers = 1;
}

SIGNEDLINK_GHASH_ENTRY void prepare(GhashKey* any_key, size_t num_blocks) {
  GhashClmulKey* key = &any_key->clmul;
  const unsigned want = num_blocks >= 8 ? 8u : num_blocks >= 4 ? 4u : num_blocks >= 2 ? 2u : 1u;
  if (key->num_powers >= want) return;
  // H^(a+b) = H^a H^b: the powers are made in three rounds of independent
  // multiplies (H^2; H^3 and H^4; H^5 to H^8) rather than a chain of seven.
  V p[8];
  for (unsigned i = 0; i < key->num_powers; ++i) p[i] = load(key->powers[i]);
  for (unsigned have = key->num_powers; have < want;) {
    const unsigned next = have * 2 < want ? have * 2 : want;
    for (unsigned i = have; i < next; ++i) p[i] = mul(p[i - have], p[have - 1]);
    have = next;
  }
  for (unsigned i = key->num_powers; i < want; ++i) {
    store(key->powers[i], p[i]);
    store(key->folded[i], fold(p[i]));
  }
  key->num_powers = want;
  secure_wipe(p, sizeof p);
}

// groups absorbs the whole groups of N blocks at *p, with N powers
// prepared: Y' = (Y + X1)H^N + X2 H^(N-1) + ... + XN H, one reduction each.
template <int N>
SIGNEDLINK_GHASH_INLINE void groups(Wide* w, V* y, const uint8_t** p, size_t* left, const GhashClmulKey& key) {
  while (*left >= 16 * N) {
    mul_first(w, vxor(*y, byte_reverse(load(*p))), load(key.powers[N - 1]), load(key.folded[N - 1]));
    for (int i = 1; i < N; ++i) {
      mul_add(w, byte_reverse(load(*p + 16 * i)), load(key.powers[N - 1 - i]), load(key.folded[N - 1 - i]));
    }
    *y = reduce(*w);
    *p += 16 * N;
    *left -= 16 * N;
  }
}

SIGNEDLINK_GHASH_ENTRY void update(uint8_t state[16], const GhashKey& any_key, std::span<const uint8_t> data) {
  const GhashClmulKey& key = any_key.clmul;
  V y = byte_reverse(load(state));
  const uint8_t* p = data.data();
  size_t left = data.size();
  Wide w = {};
  if (key.num_powers >= 8) {
    // Y' = (Y + X1)H^8 + X2 H^7 + ... + X8 H. The powers are read where the
    // key holds them, so no copy is left on the stack to wipe.
    while (left >= 128) {
      mul_first(&w, vxor(y, byte_reverse(load(p))), load_aligned(key.powers[7]), load_aligned(key.folded[7]));
      for (int i = 1; i < 8; ++i) {
        mul_add(&w, byte_reverse(load(p + 16 * i)), load_aligned(key.powers[7 - i]),
                load_aligned(key.folded[7 - i]));
      }
      y = reduce(w);
      p += 128;
      left -= 128;
    }
  }
  // With eight powers, what is left (under 128 bytes) goes to the tail below
  // in one sum; with four or two, in groups of as many first.
  if (key.num_powers == 4) {
    groups<4>(&w, &y, &p, &left, key);
  } else if (key.num_powers == 2) {
    groups<2>(&w, &y, &p, &left, key);
  }
  // The last blocks, the partial one padded with zeros, in one sum of
  // products with one reduction when the powers are there; one at a time
  // otherwise.
  const size_t num_tail = (left + 15) / 16;
  if (num_tail > 1 && num_tail <= key.num_powers) {
    uint8_t last[16] = {};
    std::memcpy(last, p + 16 * (num_tail - 1), left - 16 * (num_tail - 1));
    for (size_t i = 0; i < num_tail; ++i) {
      const V x = byte_reverse(load(i + 1 < num_tail ? p + 16 * i : last));
      const size_t power = num_tail - 1 - i;
      if (i == 0) {
        mul_first(&w, vxor(y, x), load(key.powers[power]), load(key.folded[power]));
      } else {
        mul_add(&w, x, load(key.powers[power]), load(key.folded[power]));
      }
    }
    y = reduce(w);
    secure_wipe(last, sizeof last);
    left = 0;
  }
  const V h1 = load(key.powers[0]), h1f = load(key.folded[0]);
  while (left >= 16) {
    mul_first(&w, vxor(y, byte_reverse(load(p))), h1, h1f);
    y = reduce(w);
    p += 16;
    left -= 16;
  }
  if (left > 0) {
    uint8_t last[16] = {};
    std::memcpy(last, p, left);
    mul_first(&w, vxor(y, byte_reverse(load(last))), h1, h1f);
    y = reduce(w);
    secure_wipe(last, sizeof last);
  }
  store(state, byte_reverse(y));
  secure_wipe(&w, sizeof w);
}
