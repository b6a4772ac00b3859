// SHA-256 and HMAC-SHA-256: both of our compression paths beside libcrypto's
// EVP interface and HMAC(), the portable path beside BearSSL's portable
// SHA-256, and a mint's key set-up hashed together and apart. Cycles per byte come from the time-stamp counter, which ticks at
// the processor's nominal frequency.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <x86intrin.h>

#include <cstdint>
#include <vector>

#include "base/cpu_features.h"
#include "crypto/hmac_sha256.h"
#include "crypto/sha256.h"

#if defined(SIGNEDLINK_HAVE_BEARSSL)
#include <bearssl.h>
#endif

namespace {

using signedlink::kSha256DigestLen;

constexpr int64_t kSizes[] = {64, 256, 1024, 16384};

std::vector<uint8_t> message(size_t len) {
  std::vector<uint8_t> m(len);
  for (size_t i = 0; i < len; ++i) m[i] = static_cast<uint8_t>(i * 131 + 7);
  return m;
}

// PathScope selects one of our compression paths for one benchmark.
class PathScope {
 public:
  explicit PathScope(benchmark::State& state, bool portable) {
    signedlink::cpu_features_hide(portable ? uint32_t{signedlink::kCpuSha256} : 0u);
    const bool ran_portable = signedlink::Sha256().path() == signedlink::sha256_paths().software;
    if (ran_portable != portable) state.SkipWithError("path not available");
  }
  ~PathScope() { signedlink::cpu_features_hide(0); }
};

void set_counters(benchmark::State& state, size_t len, uint64_t tsc) {
  const auto bytes = static_cast<int64_t>(len) * state.iterations();
  state.SetBytesProcessed(bytes);
  if (bytes > 0)
    state.counters["cpb"] = static_cast<double>(tsc) / static_cast<double>(bytes);
}

void run_ours(benchmark::State& state, bool portable) {
  PathScope scope(state, portable);
  const auto msg = message(static_cast<size_t>(state.range(0)));
  uint8_t out[kSha256DigestLen];
  const uint64_t t0 = __rdtsc();
  for (auto _ : state) {
    signedlink::sha256(out, msg);
    benchmark::DoNotOptimize(out);
  }
  set_counters(state, msg.size(), __rdtsc() - t0);
}

void BM_Sha256_Ours_ShaNi(benchmark::State& state) { run_ours(state, false); }
void BM_Sha256_Ours_Portable(benchmark::State& state) { run_ours(state, true); }

// libcrypto at its fastest: the digest fetched once, one context reused.
void BM_Sha256_OpenSSL_EVP(benchmark::State& state) {
  const auto msg = message(static_cast<size_t>(state.range(0)));
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int out_len = 0;
  const uint64_t t0 = __rdtsc();
  for (auto _ : state) {
    EVP_DigestInit_ex2(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, msg.data(), msg.size());
    EVP_DigestFinal_ex(ctx, out, &out_len);
    benchmark::DoNotOptimize(out);
  }
  set_counters(state, msg.size(), __rdtsc() - t0);
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
}

#if defined(SIGNEDLINK_HAVE_BEARSSL)
void BM_Sha256_BearSSL(benchmark::State& state) {
  const auto msg = message(static_cast<size_t>(state.range(0)));
  uint8_t out[32];
  br_sha256_context ctx;
  const uint64_t t0 = __rdtsc();
  for (auto _ : state) {
    br_sha256_init(&ctx);
    br_sha256_update(&ctx, msg.data(), msg.size());
    br_sha256_out(&ctx, out);
    benchmark::DoNotOptimize(out);
  }
  set_counters(state, msg.size(), __rdtsc() - t0);
}
#endif

// HMAC with the key set up on every call, as a mint does: a 32-byte secret.
void run_hmac_ours(benchmark::State& state, bool portable) {
  PathScope scope(state, portable);
  const auto key = message(32);
  const auto msg = message(static_cast<size_t>(state.range(0)));
  uint8_t out[kSha256DigestLen];
  const uint64_t t0 = __rdtsc();
  for (auto _ : state) {
    signedlink::hmac_sha256(out, key, msg);
    benchmark::DoNotOptimize(out);
  }
  set_counters(state, msg.size(), __rdtsc() - t0);
}

void BM_Hmac_Ours_ShaNi(benchmark::State& state) { run_hmac_ours(state, false); }
void BM_Hmac_Ours_Portable(benchmark::State& state) { run_hmac_ours(state, true); }

void BM_Hmac_OpenSSL_OneShot(benchmark::State& state) {
  const auto key = message(32);
  const auto msg = message(static_cast<size_t>(state.range(0)));
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int out_len = 0;
  const uint64_t t0 = __rdtsc();
  for (auto _ : state) {
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), msg.data(), msg.size(), out,
         &out_len);
    benchmark::DoNotOptimize(out);
  }
  set_counters(state, msg.size(), __rdtsc() - t0);
}

// A mint's key set-up: the HMAC keyed with a 32-byte secret and the sealing
// key hashed from 40 bytes (secret, label, key identifier). Together is the
// mint's way, the three single blocks in one blocks_x3 call; apart is the
// HMAC's constructor and a streamed SHA-256, as before that call existed.
void run_key_set_up(benchmark::State& state, bool portable, bool together) {
  PathScope scope(state, portable);
  const auto secret = message(32);
  const auto label_and_kid = message(8);
  const std::span<const uint8_t> parts[2] = {secret, label_and_kid};
  uint8_t enc_key[kSha256DigestLen];
  for (auto _ : state) {
    if (together) {
      signedlink::HmacSha256 mac(secret, enc_key, parts);
      benchmark::DoNotOptimize(&mac);
    } else {
      signedlink::HmacSha256 mac(secret);
      signedlink::Sha256 h;
      for (std::span<const uint8_t> part : parts) h.update(part);
      h.final(enc_key);
      benchmark::DoNotOptimize(&mac);
    }
    benchmark::DoNotOptimize(enc_key);
  }
}

void BM_KeySetUp_Together_ShaNi(benchmark::State& state) { run_key_set_up(state, false, true); }
void BM_KeySetUp_Apart_ShaNi(benchmark::State& state) { run_key_set_up(state, false, false); }
void BM_KeySetUp_Together_Portable(benchmark::State& state) { run_key_set_up(state, true, true); }
void BM_KeySetUp_Apart_Portable(benchmark::State& state) { run_key_set_up(state, true, false); }

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : kSizes) b->Arg(n);
}

// The HMAC sizes add 350 bytes, about the length of a link's signed text.
void hmac_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(350);
  sizes(b);
}

}  // namespace

BENCHMARK(BM_Sha256_Ours_ShaNi)->Apply(sizes);
BENCHMARK(BM_Sha256_OpenSSL_EVP)->Apply(sizes);
BENCHMARK(BM_Sha256_Ours_Portable)->Apply(sizes);
#if defined(SIGNEDLINK_HAVE_BEARSSL)
BENCHMARK(BM_Sha256_BearSSL)->Apply(sizes);
#endif
BENCHMARK(BM_Hmac_Ours_ShaNi)->Apply(hmac_sizes);
BENCHMARK(BM_Hmac_Ours_Portable)->Apply(hmac_sizes);
BENCHMARK(BM_Hmac_OpenSSL_OneShot)->Apply(hmac_sizes);
BENCHMARK(BM_KeySetUp_Together_ShaNi);
BENCHMARK(BM_KeySetUp_Apart_ShaNi);
BENCHMARK(BM_KeySetUp_Together_Portable);
BENCHMARK(BM_KeySetUp_Apart_Portable);

BENCHMARK_MAIN();
