// Base64url without padding (RFC 4648 section 5): the portable arithmetic
// encoder, the decoder, and the encoder's chooser (the processor's vector
// path when it has one).
#include "base/base64url.h"

#include <iterator>

#include "base/base64url_ssse3.h"
#include "base/path_choice.h"

namespace signedlink {
namespace {

// Mask of all ones (as an int) when lo <= c <= hi, for c in 0..255.
inline int in_range(int c, int lo, int hi) { return ((lo - 1 - c) & (c - (hi + 1))) >> 8; }

inline char encode6(unsigned v) {
  int x = static_cast<int>(v);
  int c = x + 'A';
  c += ((25 - x) >> 8) & ('a' - 'A' - 26);    // 26..51 -> 'a'..'z'
  c += ((51 - x) >> 8) & ('0' - 'a' - 26);    // 52..61 -> '0'..'9'
  c += ((61 - x) >> 8) & ('-' - '0' - 10);    // 62 -> '-'
  c += ((62 - x) >> 8) & ('_' - '-' - 1);     // 63 -> '_'
  return static_cast<char>(c);
}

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

void encode_portable(char* out, std::span<const uint8_t> in) {
  size_t i = 0;
  const size_t n = in.size();
  for (; i + 3 <= n; i += 3) {
    unsigned w = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8) | in[i + 2];
    *out++ = encode6(w >> 18);
    *out++ = encode6((w >> 12) & 63);
    *out++ = encode6((w >> 6) & 63);
    *out++ = encode6(w & 63);
  }
  if (n - i == 1) {
    unsigned w = unsigned{in[i]} << 16;
    *out++ = encode6(w >> 18);
    *out++ = encode6((w >> 12) & 63);
  } else if (n - i == 2) {
    unsigned w = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8);
    *out++ = encode6(w >> 18);
    *out++ = encode6((w >> 12) & 63);
    *out++ = encode6((w >> 6) & 63);
  }
}

constexpr Base64urlImpl kPortable = {"portable", encode_portable};

// The vector paths, in the order the chooser prefers them.
constexpr PathRegistry<Base64urlImpl>::Getter kVector[] = {base64url_ssse3_impl};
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
