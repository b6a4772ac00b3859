// AES-256-GCM sealing speed: our hardware and software paths beside OpenSSL's
// EVP interface, and the software paths beside BearSSL's constant-time code
// (aes_ct64 counter mode, ghash_ctmul64). "NewKey" runs count the key setup
// of every message, as every link uses a fresh key; "SameKey" runs do not.
// The cpb counter is time-stamp-counter cycles per byte.
//
//   aead_bench --seal-loop=N,LEN   sets up a key and seals LEN bytes N times,
//                                  as a link does, and exits: a steady loop
//                                  for perf stat and perf record.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <x86intrin.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/cpu_features.h"
#include "crypto/aes_bitsliced.h"
#include "crypto/aes_gcm.h"
#include "crypto/ghash_masked.h"

#if defined(SIGNEDLINK_HAVE_BEARSSL)
#include <bearssl.h>
#endif

namespace {

using namespace signedlink;

// Hiding both bits takes AES and carry-less multiply away together, so the cipher and the hash
// both run in software.
constexpr uint32_t kSoftware = kCpuAes | kCpuClmul;

// The fill is fixed, so every run starts from the same bytes. Seals work in place: from the second
// iteration on, data holds the previous output, while its length stays n.
struct Input {
  uint8_t key[32];
  uint8_t nonce[12];
  std::vector<uint8_t> data;
  uint8_t tag[16];
  explicit Input(size_t n) : data(n) {
    for (unsigned i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
    for (unsigned i = 0; i < 12; ++i) nonce[i] = static_cast<uint8_t>(i * 3 + 2);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i);
  }
  std::span<const uint8_t, 32> key_span() const { return std::span<const uint8_t, 32>(key, 32); }
  std::span<const uint8_t, 12> nonce_span() const {
    return std::span<const uint8_t, 12>(nonce, 12);
  }
};

// Runs body once per iteration and reports bytes per second and cycles per byte.
template <class Body>
void run(benchmark::State& state, size_t n, Body body) {
  uint64_t cycles = 0;
  for (auto _ : state) {
    // The counter is read right around body, so cpb leaves out the loop's own bookkeeping. The
    // bytes-per-second rate uses the library's timer, which covers it.
    const uint64_t t0 = __rdtsc();
    body();
    cycles += __rdtsc() - t0;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
  // With n = 64, 1,000 iterations and 128,000 cycles this gives 128,000 / 64,000 = 2.0. n must be
  // above zero, as it is part of the divisor.
  state.counters["cpb"] = static_cast<double>(cycles) / static_cast<double>(state.iterations() * n);
}

void ours_new_key(benchmark::State& state, uint32_t hidden) {
  // The mask stays set for the whole run, since each iteration builds a new AesGcm256. It is
  // cleared at the end, or later benchmarks would run with the features still hidden.
  cpu_features_hide(hidden);
  Input in(static_cast<size_t>(state.range(0)));
  run(state, in.data.size(), [&] {
    AesGcm256 gcm(in.key_span());
    benchmark::DoNotOptimize(gcm.seal(in.data, in.tag, in.nonce_span()));
    benchmark::ClobberMemory();
  });
  cpu_features_hide(0);
}

void ours_same_key(benchmark::State& state, uint32_t hidden) {
  cpu_features_hide(hidden);
  Input in(static_cast<size_t>(state.range(0)));
  // Built outside the timed body, so key setup is not counted, but after the hide call, so that
  // the object never sees the hidden features.
  AesGcm256 gcm(in.key_span());
  run(state, in.data.size(), [&] {
    benchmark::DoNotOptimize(gcm.seal(in.data, in.tag, in.nonce_span()));
    benchmark::ClobberMemory();
  });
  cpu_features_hide(0);
}

void BM_SealHardware_NewKey(benchmark::State& s) { ours_new_key(s, 0); }
void BM_SealHardware_SameKey(benchmark::State& s) { ours_same_key(s, 0); }
void BM_SealSoftware_NewKey(benchmark::State& s) { ours_new_key(s, kSoftware); }
void BM_SealSoftware_SameKey(benchmark::State& s) { ours_same_key(s, kSoftware); }

void openssl_seal(EVP_CIPHER_CTX* ctx, Input& in, bool set_key) {
  int len = 0;
  // The null cipher keeps the one already set in ctx, so callers must set it first. A null key
  // likewise keeps the expanded key and changes only the nonce.
  EVP_EncryptInit_ex(ctx, nullptr, nullptr, set_key ? in.key : nullptr, in.nonce);
  EVP_EncryptUpdate(ctx, in.data.data(), &len, in.data.data(), static_cast<int>(in.data.size()));
  // GCM has no padding, so this writes no bytes, but it completes the tag and must come before the
  // tag is fetched.
  EVP_EncryptFinal_ex(ctx, in.data.data() + len, &len);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, in.tag);
}

void BM_SealOpenSsl_NewKey(benchmark::State& state) {
  Input in(static_cast<size_t>(state.range(0)));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The cipher is chosen once, outside the timing; the key and nonce follow in each iteration.
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  run(state, in.data.size(), [&] {
    openssl_seal(ctx, in, true);
    benchmark::ClobberMemory();
  });
  EVP_CIPHER_CTX_free(ctx);
}

void BM_SealOpenSsl_SameKey(benchmark::State& state) {
  Input in(static_cast<size_t>(state.range(0)));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, in.key, nullptr);
  run(state, in.data.size(), [&] {
    openssl_seal(ctx, in, false);
    benchmark::ClobberMemory();
  });
  EVP_CIPHER_CTX_free(ctx);
}

// The software primitives on their own.
void BM_CtrBitsliced(benchmark::State& state) {
  Input in(static_cast<size_t>(state.range(0)));
  AesBitslicedKey key;
  aes_bitsliced_expand_key(&key, in.key);
  run(state, in.data.size(), [&] {
    // Reset in each iteration, so that every pass starts from the same counter block.
    uint8_t counter[16] = {};
    aes_bitsliced_ctr32(in.data, counter, key);
    benchmark::ClobberMemory();
  });
}

void BM_GhashMasked(benchmark::State& state) {
  Input in(static_cast<size_t>(state.range(0)));
  GhashMaskedKey key;
  ghash_masked_init(&key, in.key);
  // The argument is the message length in 16-byte blocks: 64 bytes give 4, 16,384 give 1,024. This
  // preparation is not timed, so the figure covers the update alone.
  ghash_masked_prepare(&key, in.data.size() / 16);
  // y is never reset: each iteration goes on from the last one's hash value, which leaves the
  // amount of work unchanged.
  uint8_t y[16] = {};
  run(state, in.data.size(), [&] {
    ghash_masked_update(y, key, in.data);
    benchmark::ClobberMemory();
  });
}

#if defined(SIGNEDLINK_HAVE_BEARSSL)
// With set_key false, aes must already be initialised, because its vtable and round keys are used
// as they stand.
void bearssl_seal(br_aes_ct64_ctr_keys* aes, Input& in, bool set_key) {
  if (set_key) br_aes_ct64_ctr_init(aes, in.key, 32);
  br_gcm_context gc;
  // This derives the hash key by encrypting a zero block, so even the SameKey run pays for that on
  // every message; it saves only the AES key expansion.
  br_gcm_init(&gc, &aes->vtable, br_ghash_ctmul64);
  br_gcm_reset(&gc, in.nonce, 12);
  // Ends the additional data, here empty, and must come before the payload is run.
  br_gcm_flip(&gc);
  br_gcm_run(&gc, 1, in.data.data(), in.data.size());
  br_gcm_get_tag(&gc, in.tag);
}

void BM_SealBearSslCt64_NewKey(benchmark::State& state) {
  Input in(static_cast<size_t>(state.range(0)));
  br_aes_ct64_ctr_keys aes;
  run(state, in.data.size(), [&] {
    bearssl_seal(&aes, in, true);
    benchmark::ClobberMemory();
  });
}

void BM_SealBearSslCt64_SameKey(benchmark::State& state) {
  Input in(static_cast<size_t>(state.range(0)));
  br_aes_ct64_ctr_keys aes;
  br_aes_ct64_ctr_init(&aes, in.key, 32);
  run(state, in.data.size(), [&] {
    bearssl_seal(&aes, in, false);
    benchmark::ClobberMemory();
  });
}

void BM_CtrBearSslCt64(benchmark::State& state) {
  Input in(static_cast<size_t>(state.range(0)));
  br_aes_ct64_ctr_keys aes;
  br_aes_ct64_ctr_init(&aes, in.key, 32);
  run(state, in.data.size(), [&] {
    // Counter 2 is where GCM payload starts with a 12-byte nonce, as block 1 masks the tag. The
    // call returns the next counter value, which is kept from being optimised away.
    benchmark::DoNotOptimize(
        br_aes_ct64_ctr_run(&aes, in.nonce, 2, in.data.data(), in.data.size()));
    benchmark::ClobberMemory();
  });
}

void BM_GhashBearSslCtmul64(benchmark::State& state) {
  Input in(static_cast<size_t>(state.range(0)));
  uint8_t y[16] = {};
  run(state, in.data.size(), [&] {
    br_ghash_ctmul64(y, in.key, in.data.data(), in.data.size());
    benchmark::ClobberMemory();
  });
}
#endif

// The leading arrow chains onto what BENCHMARK yields. Each value reaches the function as
// state.range(0), and all are whole numbers of 16-byte blocks.
#define SIZES ->Arg(64)->Arg(256)->Arg(1024)->Arg(16384)
BENCHMARK(BM_SealOpenSsl_NewKey) SIZES;
BENCHMARK(BM_SealHardware_NewKey) SIZES;
BENCHMARK(BM_SealOpenSsl_SameKey) SIZES;
BENCHMARK(BM_SealHardware_SameKey) SIZES;
BENCHMARK(BM_SealSoftware_NewKey) SIZES;
BENCHMARK(BM_SealSoftware_SameKey) SIZES;
BENCHMARK(BM_CtrBitsliced) SIZES;
BENCHMARK(BM_GhashMasked) SIZES;
#if defined(SIGNEDLINK_HAVE_BEARSSL)
BENCHMARK(BM_SealBearSslCt64_NewKey) SIZES;
BENCHMARK(BM_SealBearSslCt64_SameKey) SIZES;
BENCHMARK(BM_CtrBearSslCt64) SIZES;
BENCHMARK(BM_GhashBearSslCtmul64) SIZES;
#endif

// seal_loop is what --seal-loop runs: a fresh key and one seal per round.
int seal_loop(long num_rounds, size_t len) {
  Input in(len);
  for (long i = 0; i < num_rounds; ++i) {
    // Only the low byte of i goes in, so keys repeat after 256 rounds: round 256 uses the key of
    // round 0.
    in.key[0] = static_cast<uint8_t>(i);
    AesGcm256 gcm(in.key_span());
    // A failed seal ends the loop at once, and the 1 becomes the exit status of the program.
    if (!gcm.seal(in.data, in.tag, in.nonce_span())) return 1;
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(in.tag);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // Looked for before the benchmark library sees the arguments, as it would report this flag as
    // unrecognised.
    if (a.rfind("--seal-loop=", 0) == 0) {
      char* end = nullptr;
      // 12 is the length of the prefix "--seal-loop=". For "1000,350", end stops at the comma and
      // the length is 350; for "1000" alone it is 120.
      const long n = std::strtol(argv[i] + 12, &end, 10);
      const long len = *end == ',' ? std::strtol(end + 1, nullptr, 10) : 120;
      return seal_loop(n, static_cast<size_t>(len));
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
