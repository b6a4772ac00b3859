// Base64url without padding (RFC 4648 section 5): the portable arithmetic
// encoder, the decoder, and the encoder's chooser (the processor's vector
// path when it has one).
#include "base/base64url.h"

#include <cstdint>
#include <iterator>

#include "base/base64url_avx2.h"
#include "base/base64url_ssse3.h"
#include "base/endian.h"
#include "base/path_choice.h"

namespace signedlink {
namespace {

// Mask of all ones (as an int) when lo <= c <= hi, for c in 0..255.
inline int in_range(int c, int lo, int hi) { return ((lo - 1 - c) & (c - (hi + 1))) >> 8; }

// Returns 0..63, or -1 for a character outside the alphabet.
inline int decode6(unsigned char ch) {
  int c = ch;
  int v = -1;
  v += (c - 'A' + 1) & in_range(c, 'A', 'Z');
  v += (c - 'a' + 26 + 1) & in_range(c, 'a', 'z');
  v += (c - '0' + 52 + 1) & in_range(c, '0', '9');
  v += (62 + 1) & in_range(c, '-', '-');
  v += (63 + 1) & in_range(c, '_', '_');
  return v;
}

// encode8 encodes eight sextets at once, one in each byte of x (byte k the
// k-th character), with comparisons and offsets done on all bytes alike:
// (x | 0x80) - t leaves the top bit of a byte set where its sextet is at least
// t (no byte borrows from the next), and the byte's offset to its character
// is the XOR chain of the offsets for the thresholds it passes. The final
// addition keeps the top bit of each byte out of the carry chain.
inline uint64_t encode8(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kTops = 0x8080808080808080ull;
  const uint64_t tops = x | kTops;
  auto passes = [tops](unsigned t, unsigned offset_change) {
    return (((tops - t * kOnes) & kTops) >> 7) * offset_change;
  };
  // Offsets (mod 256): 'A' - 0 for 0..25, 'a' - 26, '0' - 52, '-' - 62, '_' - 63.
  const uint64_t offset = ('A' * kOnes) ^ passes(26, 'A' ^ ('a' - 26)) ^
                          passes(52, ('a' - 26) ^ static_cast<uint8_t>('0' - 52)) ^
                          passes(62, static_cast<uint8_t>('0' - 52) ^ static_cast<uint8_t>('-' - 62)) ^
                          passes(63, static_cast<uint8_t>('-' - 62) ^ ('_' - 63));
  return ((x & ~kTops) + (offset & ~kTops)) ^ (offset & kTops);
}

// spread puts the eight sextets of the 48-bit big-endian group at g into the
// bytes of a word, the first in the lowest byte.
inline uint64_t spread(const uint8_t* g) {
  const uint64_t w = uint64_t{load_be32(g)} << 16 | uint64_t{g[4]} << 8 | g[5];
  uint64_t x = 0;
  for (unsigned k = 0; k < 8; ++k) x |= ((w >> (42 - 6 * k)) & 63) << (8 * k);
  return x;
}

void encode_portable(char* out, std::span<const uint8_t> in) {
  size_t i = 0;
  const size_t n = in.size();
  for (; i + 6 <= n; i += 6) {
    const uint64_t chars = encode8(spread(&in[i]));
    for (unsigned k = 0; k < 8; ++k) out[k] = static_cast<char>(chars >> (8 * k));
    out += 8;
  }
  // The last one to five bytes, padded with zero bits, as one more group of
  // which only the characters the bytes reach are written.
  if (i == n) return;
  uint8_t tail[6] = {};
  for (size_t k = 0; i + k < n; ++k) tail[k] = in[i + k];
  const uint64_t chars = encode8(spread(tail));
  const size_t num_chars = (4 * (n - i) + 2) / 3;
  for (size_t k = 0; k < num_chars; ++k) out[k] = static_cast<char>(chars >> (8 * k));
}

constexpr Base64urlImpl kPortable = {"portable", encode_portable};

// The vector paths, in the order the chooser prefers them.
constexpr PathRegistry<Base64urlImpl>::Getter kVector[] = {base64url_avx2_impl, base64url_ssse3_impl};
constexpr PathRegistry<Base64urlImpl> kPaths{&kPortable, kVector, std::size(kVector)};

PathChoice<Base64urlImpl> g_choice;

const Base64urlImpl* choose() { return kPaths.choose(); }

}  // namespace

const PathRegistry<Base64urlImpl>& base64url_paths() { return kPaths; }

const Base64urlImpl* base64url_impl() { return g_choice.get(choose); }

void base64url_encode_to(char* out, std::span<const uint8_t> in) {
  Base64urlEncoder().encode_to(out, in);
}

void base64url_append(Text& text, std::span<const uint8_t> in) {
  base64url_encode_to(text.append_uninitialized(base64url_len(in.size())), in);
}

bool base64url_decoded_len(size_t* out_len, size_t num_chars) {
  if (num_chars % 4 == 1) return false;
  *out_len = num_chars / 4 * 3 + (num_chars % 4 == 0 ? 0 : num_chars % 4 - 1);
  return true;
}

bool base64url_decode_to(uint8_t* out, std::string_view in) {
  size_t out_len = 0;
  if (!base64url_decoded_len(&out_len, in.size())) return false;
  int bad = 0;
  size_t i = 0;
  const size_t n = in.size();
  auto at = [&](size_t k) {
    int v = decode6(static_cast<unsigned char>(in[k]));
    bad |= v;
    return static_cast<unsigned>(v) & 63u;
  };
  for (; i + 4 <= n; i += 4) {
    unsigned w = (at(i) << 18) | (at(i + 1) << 12) | (at(i + 2) << 6) | at(i + 3);
    *out++ = static_cast<uint8_t>(w >> 16);
    *out++ = static_cast<uint8_t>(w >> 8);
    *out++ = static_cast<uint8_t>(w);
  }
  unsigned unused = 0;
  if (n - i == 2) {
    unsigned w = (at(i) << 18) | (at(i + 1) << 12);
    *out++ = static_cast<uint8_t>(w >> 16);
    unused = w & 0xFFFFu;
  } else if (n - i == 3) {
    unsigned w = (at(i) << 18) | (at(i + 1) << 12) | (at(i + 2) << 6);
    *out++ = static_cast<uint8_t>(w >> 16);
    *out++ = static_cast<uint8_t>(w >> 8);
    unused = w & 0xFFu;
  }
  return bad >= 0 && unused == 0;
}

}  // namespace signedlink
