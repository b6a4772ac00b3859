// ChaCha20's block function (RFC 8439, section 2.3) written once over a lane
// type, for every keystream path: a Word holds one state word of one block
// (a uint32_t) or of several blocks (one vector lane each), and Lanes gives
// the operations on it: add, eor and rotl<N>, splat (a word in every lane)
// and counters (each lane's block number, 0 to n - 1). A path that needs
// instructions the build does not enable includes this header inside its own
// target region, so that the rounds it instantiates are compiled for them; the
// templates have internal linkage, so each file keeps its own copy.
#pragma once

#include <cstdint>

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

// chacha20_block_words sets x to the keystream words of the blocks whose
// counters are state[12] plus the lanes' counters: the state, the twenty
// rounds, the state added again. The state is read again for that addition
// rather than kept beside the words: sixteen registers hold one set, not
// both, and a copy on the stack would be one more buffer to wipe. The empty
// asm hides that the pointer is the same, so the compiler reads it again.
template <class Lanes, class Word>
inline void chacha20_block_words(Word x[16], const uint32_t state[16]) {
  for (int i = 0; i < 16; ++i) x[i] = Lanes::splat(state[i]);
  x[12] = Lanes::add(x[12], Lanes::counters());
  chacha20_twenty_rounds<Lanes>(x);
  const uint32_t* again = state;
  __asm__("" : "+r"(again));
  for (int i = 0; i < 16; ++i) x[i] = Lanes::add(x[i], Lanes::splat(again[i]));
  x[12] = Lanes::add(x[12], Lanes::counters());
}

}  // namespace
}  // namespace signedlink
