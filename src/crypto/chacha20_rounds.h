// ChaCha20's twenty rounds (RFC 8439, section 2.3) written once over a lane
// type, for every keystream path: Lanes::Word holds one state word of one
// block (a uint32_t) or of several blocks (one vector lane each), and Lanes
// gives the three operations, add, eor and rotl<N>, on it. A path that needs
// instructions the build does not enable includes this header inside its own
// target region, so that the rounds it instantiates are compiled for them; the
// templates have internal linkage, so each file keeps its own copy.
#pragma once

namespace signedlink {
namespace {

template <class Lanes, class Word>
inline void chacha20_quarter_round(Word* x, int a, int b, int c, int d) {
  x[a] = Lanes::add(x[a], x[b]);
  x[d] = Lanes::template rotl<16>(Lanes::eor(x[d], x[a]));
  x[c] = Lanes::add(x[c], x[d]);
  x[b] = Lanes::template rotl<12>(Lanes::eor(x[b], x[c]));
  x[a] = Lanes::add(x[a], x[b]);
  x[d] = Lanes::template rotl<8>(Lanes::eor(x[d], x[a]));
  x[c] = Lanes::add(x[c], x[d]);
  x[b] = Lanes::template rotl<7>(Lanes::eor(x[b], x[c]));
}

// chacha20_twenty_rounds runs the ten double rounds (columns, then
// diagonals) on the sixteen words of x.
template <class Lanes, class Word>
inline void chacha20_twenty_rounds(Word* x) {
  for (int round = 0; round < 10; ++round) {
    chacha20_quarter_round<Lanes>(x, 0, 4, 8, 12);
    chacha20_quarter_round<Lanes>(x, 1, 5, 9, 13);
    chacha20_quarter_round<Lanes>(x, 2, 6, 10, 14);
    chacha20_quarter_round<Lanes>(x, 3, 7, 11, 15);
    chacha20_quarter_round<Lanes>(x, 0, 5, 10, 15);
    chacha20_quarter_round<Lanes>(x, 1, 6, 11, 12);
    chacha20_quarter_round<Lanes>(x, 2, 7, 8, 13);
    chacha20_quarter_round<Lanes>(x, 3, 4, 9, 14);
  }
}

}  // namespace
}  // namespace signedlink
