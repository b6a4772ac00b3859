// The claims half of a mint: the three draws of one mint (12, 18 and 12 bytes)
// from the thread's random source, in three calls and in the mint's one read, with the keyings from the operating system
// (the only system calls of a draw) per 100,000 mints; and claims_json of a
// full request. libcrypto's RAND_bytes and nlohmann::json are peers.
#include <benchmark/benchmark.h>
#include <openssl/rand.h>

#include <cstdint>

#include "claims/claim_set.h"
#include "claims/random_source.h"
#include "support/library_adaptors.h"
#if defined(SIGNEDLINK_HAVE_NLOHMANN)
#include <nlohmann/json.hpp>
#endif

namespace signedlink {
namespace {

void BM_Draw42In3Calls(benchmark::State& state) {
  uint8_t a[12], b[18], c[12];
  fill_random(a);  // the thread's first draw keys its generator
  uint64_t keyings_before = random_source_os_keyings_for_testing();
  for (auto _ : state) {
    fill_random(a);
    fill_random(b);
    fill_random(c);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(c);
  }
  double keyings = static_cast<double>(random_source_os_keyings_for_testing() - keyings_before);
  state.counters["os_keyings_per_100k_mints"] = keyings * 100000.0 / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 42);
}
BENCHMARK(BM_Draw42In3Calls);

// The same 42 bytes as a mint takes them: one read, the 30 bytes of its two
// texts encoded at once.
void BM_Draw42InOneRead(benchmark::State& state) {
  char texts[40];
  uint8_t seal_nonce[12];
  fill_random(seal_nonce);  // the thread's first draw keys its generator
  uint64_t keyings_before = random_source_os_keyings_for_testing();
  for (auto _ : state) {
    fill_random_text_and_bytes(texts, 30, seal_nonce);
    benchmark::DoNotOptimize(texts);
    benchmark::DoNotOptimize(seal_nonce);
  }
  double keyings = static_cast<double>(random_source_os_keyings_for_testing() - keyings_before);
  state.counters["os_keyings_per_100k_mints"] = keyings * 100000.0 / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 42);
}
BENCHMARK(BM_Draw42InOneRead);

void BM_MintRandomTexts(benchmark::State& state) {
  uint8_t seal_nonce[12];
  for (auto _ : state) {
    Text nonce = testing::random_text(12);
    Text random = testing::random_text(18);
    fill_random(seal_nonce);
    benchmark::DoNotOptimize(nonce.data());
    benchmark::DoNotOptimize(random.data());
    benchmark::DoNotOptimize(seal_nonce);
  }
}
BENCHMARK(BM_MintRandomTexts);

void BM_Peer_OpenSslRandBytes42In3Calls(benchmark::State& state) {
  uint8_t a[12], b[18], c[12];
  for (auto _ : state) {
    RAND_bytes(a, sizeof a);
    RAND_bytes(b, sizeof b);
    RAND_bytes(c, sizeof c);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_Peer_OpenSslRandBytes42In3Calls);

constexpr std::string_view kServers[] = {"alpha", "beta", "gamma"};
constexpr std::string_view kProviders[] = {"prov-one", "prov-two"};

MintOptions full_request() {
  MintOptions o;
  o.op = "velmorat";
  o.type = "tv";
  o.id = "tt0944947";
  o.season = 8;
  o.episode = 6;
  o.dub = "de";
  o.audio = "en";
  o.lang = "fr";
  o.servers = TextViewList(kServers);
  o.providers = TextViewList(kProviders);
  o.verify = o.expand = o.stream = o.opensubs = o.prefer_alt = o.compact = true;
  o.subtitles = false;
  o.format = "hls";
  return o;
}

void BM_ClaimsJsonFull(benchmark::State& state) {
  MintOptions o = full_request();
  size_t len = 0;
  for (auto _ : state) {
    Text json = claims_json(ClaimSet{o, "k1", 1767226200, "AAECAwQFBgcICQoL"});
    len = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.counters["json_len"] = static_cast<double>(len);
}
BENCHMARK(BM_ClaimsJsonFull);

// As the mint writes them: into a buffer at hand, no length pass.
void BM_WriteClaimsJsonFull(benchmark::State& state) {
  MintOptions o = full_request();
  char out[2048];
  for (auto _ : state) {
    std::optional<size_t> len = write_claims_json(out, sizeof out, ClaimSet{o, "k1", 1767226200, "AAECAwQFBgcICQoL"});
    benchmark::DoNotOptimize(len);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_WriteClaimsJsonFull);

#if defined(SIGNEDLINK_HAVE_NLOHMANN)
// The same object through nlohmann::json (its object type keeps names sorted),
// built from the request and dumped, as a general-purpose writer would.
void BM_Peer_NlohmannClaimsJsonFull(benchmark::State& state) {
  MintOptions o = full_request();
  auto strings = [](TextViewList l) {
    nlohmann::json a = nlohmann::json::array();
    for (std::string_view t : l) a.push_back(std::string(t));
    return a;
  };
  for (auto _ : state) {
    nlohmann::json j;
    j["v"] = 1;
    j["kid"] = "k1";
    j["op"] = std::string(o.op);
    j["type"] = std::string(o.type);
    j["id"] = std::string(o.id);
    j["s"] = o.season;
    j["e"] = o.episode;
    j["exp"] = int64_t{1767226200};
    j["nce"] = "AAECAwQFBgcICQoL";
    j["dub"] = std::string(*o.dub);
    j["audio"] = std::string(*o.audio);
    j["lang"] = std::string(*o.lang);
    j["servers"] = strings(*o.servers);
    j["providers"] = strings(*o.providers);
    j["verify"] = 1;
    j["expand"] = 1;
    j["stream"] = 1;
    j["subtitles"] = 0;
    j["opensubs"] = 1;
    j["preferAlt"] = 1;
    j["compact"] = 1;
    j["format"] = std::string(*o.format);
    std::string text = j.dump();
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_Peer_NlohmannClaimsJsonFull);
#endif

}  // namespace
}  // namespace signedlink

BENCHMARK_MAIN();
