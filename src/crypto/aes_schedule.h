// The AES-256 key schedule of FIPS 197 section 5.2 in its byte-oriented form,
// shared by the paths that have no key-expansion instruction: each supplies
// SubWord (the S-box on each byte of a word) in its own constant-time way.
#pragma once

#include <cstdint>

#include "base/endian.h"

namespace signedlink {

inline constexpr unsigned kAes256ScheduleWords = 60;

// aes256_schedule_words fills w with the 60 schedule words of the 32-byte
// key, a word's first byte in its lowest bits. sub_word(uint32_t) returns the
// word with the S-box applied to each byte; which word and which branch is
// taken depend only on the word's index.
template <typename SubWord>
inline void aes256_schedule_words(uint32_t w[kAes256ScheduleWords], const uint8_t key[32],
                                  SubWord sub_word) {
  for (unsigned i = 0; i < 8; ++i) w[i] = load_le32(key + 4 * i);
  uint32_t rcon = 1;
  for (unsigned i = 8; i < kAes256ScheduleWords; ++i) {
    uint32_t t = w[i - 1];
    if (i % 8 == 0) {
      t = sub_word((t >> 8) | (t << 24)) ^ rcon;  // RotWord, SubWord, Rcon
      rcon <<= 1;
    } else if (i % 8 == 4) {
      t = sub_word(t);
    }
    w[i] = w[i - 8] ^ t;
  }
}

}  // namespace signedlink
