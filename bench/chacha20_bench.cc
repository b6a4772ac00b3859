// ChaCha20 keystream: ours (the chosen path, and each path at 1,024 bytes)
// beside libcrypto's EVP_chacha20 (one context, re-keyed each time, as a
// generator refill would), at the random source's refill size (1,024 bytes)
// and around it, and the random source's draw of a
// small mint (42 bytes, one refill in about 24 draws). Cycles per byte come
// from the time-stamp counter, which ticks at the processor's nominal
// frequency.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <x86intrin.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "claims/random_source.h"
#include "crypto/chacha20.h"

namespace {

constexpr int64_t kSizes[] = {64, 256, 1024, 4096};

uint8_t g_key[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                     17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const uint8_t g_nonce[12] = {};

void set_counters(benchmark::State& state, size_t len, uint64_t tsc) {
  const auto bytes = static_cast<int64_t>(len) * state.iterations();
  state.SetBytesProcessed(bytes);
  if (bytes > 0) state.counters["cpb"] = static_cast<double>(tsc) / static_cast<double>(bytes);
}

void BM_ChaCha20_Ours(benchmark::State& state) {
  std::vector<uint8_t> out(static_cast<size_t>(state.range(0)));
  const uint64_t t0 = __rdtsc();
  for (auto _ : state) {
    signedlink::chacha20_keystream(out, g_key, 0, g_nonce);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_counters(state, out.size(), __rdtsc() - t0);
}

// Each path of ours directly, whatever the chooser picked: the build's own
// (SSE2 on x86-64) and the wider ones the processor has.
void run_path(benchmark::State& state, const char* name) {
  const signedlink::ChaCha20Impl* path = nullptr;
  for (const signedlink::ChaCha20Impl* t : signedlink::chacha20_paths().available()) {
    if (std::string_view(t->name) == name) path = t;
  }
  if (path == nullptr) {
    state.SkipWithError("path not available");
    return;
  }
  std::vector<uint8_t> out(static_cast<size_t>(state.range(0)));
  const uint64_t t0 = __rdtsc();
  for (auto _ : state) {
    signedlink::chacha20_keystream_on(*path, out, g_key, 0, g_nonce);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_counters(state, out.size(), __rdtsc() - t0);
}

void BM_ChaCha20_Sse2(benchmark::State& state) { run_path(state, "sse2"); }
void BM_ChaCha20_Avx512vl(benchmark::State& state) { run_path(state, "avx512vl"); }

void BM_ChaCha20_OpenSSL(benchmark::State& state) {
  std::vector<uint8_t> zeros(static_cast<size_t>(state.range(0))), out(zeros.size() + 1);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const uint8_t iv[16] = {};
  int out_len = 0;
  const uint64_t t0 = __rdtsc();
  for (auto _ : state) {
    EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, g_key, iv);
    EVP_EncryptUpdate(ctx, out.data(), &out_len, zeros.data(), static_cast<int>(zeros.size()));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_counters(state, zeros.size(), __rdtsc() - t0);
  EVP_CIPHER_CTX_free(ctx);
}

// A small mint's draw: 42 bytes, so a refill every 23.6 draws on average.
void BM_RandomDraw42(benchmark::State& state) {
  uint8_t out[42];
  signedlink::fill_random(out);
  for (auto _ : state) {
    signedlink::fill_random(out);
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(BM_ChaCha20_Ours)->ArgsProduct({std::vector<int64_t>(std::begin(kSizes), std::end(kSizes))});
BENCHMARK(BM_ChaCha20_Sse2)->Arg(1024);
BENCHMARK(BM_ChaCha20_Avx512vl)->Arg(1024);
BENCHMARK(BM_ChaCha20_OpenSSL)->ArgsProduct({std::vector<int64_t>(std::begin(kSizes), std::end(kSizes))});
BENCHMARK(BM_RandomDraw42);

}  // namespace

BENCHMARK_MAIN();
