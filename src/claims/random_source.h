// RandomSource: one cryptographically secure generator per thread, created by
// the thread's first draw and wiped and released when the thread exits. It is
// ChaCha20 (RFC 8439) keyed with 32 bytes from the operating system, with fast
// key erasure: every refill of its buffer replaces the key from the
// generator's own output, and bytes are wiped from the buffer as they are
// handed out, so a later look at its memory reveals no earlier draw. It takes
// a new key from the operating system after 64 KiB of keystream under one
// such key and, in parent and child alike, after a fork. A draw takes no lock
// and makes no system call except when keying from the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>


namespace signedlink {

// A source of random bytes: fills out completely, never fails.
using FillRandomFn = void (*)(void* ctx, std::span<uint8_t> out);

// fill_random fills out from the calling thread's RandomSource.
void fill_random(std::span<uint8_t> out);

// random_text_into writes the base64url text of num_bytes bytes from fill
// (with ctx) to out, base64url_len(num_bytes) characters; the bytes
// themselves are wiped.
void random_text_into(char* out, FillRandomFn fill, void* ctx, size_t num_bytes);

// fill_random_text_and_bytes draws text_num_bytes + bytes.size() bytes from
// the calling thread's RandomSource in one read: the first text_num_bytes
// become their base64url text at text_out (base64url_len(text_num_bytes)
// characters), the rest fill bytes. The drawn bytes are wiped. A mint draws
// its two texts and its sealing nonce this way: with text parts whose sizes
// are multiples of 3, the text of their concatenation is the concatenation
// of their texts.
void fill_random_text_and_bytes(char* text_out, size_t text_num_bytes, std::span<uint8_t> bytes);

// The amount of keystream generated under one key from the operating system.
inline constexpr size_t kRandomBytesPerOsKey = 64 * 1024;

// random_source_os_keyings_for_testing returns how many times the calling
// thread's generator has been keyed from the operating system (0 before its
// first draw).
[[nodiscard]] uint64_t random_source_os_keyings_for_testing();

// random_source_set_release_observer_for_testing installs observer (or removes
// it, with null); the thread-exit release of a generator calls it with the
// generator's memory after wiping it and before freeing it.
void random_source_set_release_observer_for_testing(void (*observer)(const void* state,
                                                                     size_t state_len));

}  // namespace signedlink
