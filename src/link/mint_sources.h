// The clock and the random bytes that a mint draws on, made replaceable for
// tests: with a fixed clock reading and fixed bytes a mint is reproducible, so
// published test vectors can be checked. The exported entry points reach only
// mint_link, which always uses the real clock and the thread's RandomSource.
#pragma once

#include <cstdint>
#include <span>

#include "base/base64url.h"
#include "base/result.h"
#include "claims/random_source.h"
#include "link/link_format.h"
#include "link/mint_link.h"
#include "options/mint_options.h"

namespace signedlink {

// MintSources: where a mint takes now_secs and its random bytes from. Every
// function gets ctx; none can fail. fill_texts, where a source has it, makes
// a mint's three draws in one: the link_nonce and link_random bytes as their
// texts at text_out (text_num_bytes of them, both texts' bytes being
// multiples of 3), then the seal nonce's bytes; without it a mint makes the
// draws one by one with fill.
struct MintSources {
  uint64_t (*read_clock)(void* ctx);
  FillRandomFn fill;
  void* ctx;
  void (*fill_texts)(void* ctx, char* text_out, size_t text_num_bytes, std::span<uint8_t> bytes) = nullptr;
};

// real_mint_sources returns the sources of mint_link: CLOCK_REALTIME and the
// calling thread's RandomSource.
[[nodiscard]] MintSources real_mint_sources();

// MintStart: what a mint fixes before its claims are written.
// The two texts lie one after the other, as one draw writes them.
struct MintStart {
  int64_t expires_at = 0;
  char link_texts[kLinkNonceLen + kLinkRandomLen] = {};

  [[nodiscard]] char* link_nonce() { return link_texts; }
  [[nodiscard]] char* link_random() { return link_texts + kLinkNonceLen; }
  [[nodiscard]] std::string_view nonce_view() const { return {link_texts, kLinkNonceLen}; }
  [[nodiscard]] std::string_view random_view() const { return {link_texts + kLinkNonceLen, kLinkRandomLen}; }
};

// begin_mint runs the checks of a mint and fixes its start from sources: it
// refuses an empty secret and then a blank id before reading the clock or
// drawing anything, and otherwise reads the clock once and draws 12 and then
// 18 bytes. mint_link_with and the tests' mint_claims_with both start here.
[[nodiscard]] Status<MintRefusal> begin_mint(MintStart& out, const LinkKeys& keys, const MintOptions& options,
                                             const MintSources& sources);

// mint_link_with is mint_link with the clock and random bytes from sources.
[[nodiscard]] MintResult mint_link_with(const LinkKeys& keys, const MintOptions& options,
                                        const MintSources& sources);

}  // namespace signedlink
