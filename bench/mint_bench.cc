// Whole-mint benchmark: Java_com_velmoratsdk_SignedLink_nativeMint through a
// lean host VM, for a document with only "id" and one with every key set,
// beside a peer that makes the same link with OpenSSL's EVP interface and
// nlohmann::json; the mint on 1 to all cores; and the mint's heap
// allocations, system calls and peak memory. The counting malloc of
// bench/support sees every allocation of the library and of the peer.
//
// Extra modes (not benchmarks), for the report script:
//   mint_bench --mint-loop=N    mints N full links on one thread and exits,
//                               so that `strace -c -f` can count the system
//                               calls of N mints against a run with N=0.
//   mint_bench --mint-loop-small=N
//                               the same with the small document (for the
//                               instruction counts of scripts/mint-instructions).
//   mint_bench --mint-loop-software=N
//                               the full document with every processor feature
//                               hidden (the software paths' instruction counts).
//   mint_bench --peak-memory=ours|peer
//                               prints the heap peak and ru_maxrss growth of
//                               one mint of a 1 MiB options document.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include "base/cpu_features.h"
#include "base/text.h"
#include "crypto/aes_gcm.h"
#include "crypto/hmac_sha256.h"
#include "crypto/sha256.h"
#include "link/link_format.h"
#include "claims/random_source.h"
#include "link_opener/link_opener.h"
#include "support/alloc_counter.h"
#include "support/bench_jvm.h"
#include "support/mint_documents.h"
#include "support/fake_jni.h"
#include "support/jni_exports.h"

#if defined(SIGNEDLINK_HAVE_NLOHMANN)
#include <nlohmann/json.hpp>
#endif

namespace {

using signedlink::bench::AllocCounts;
using signedlink::bench::BenchJvm;
using signedlink::bench::thread_alloc_counts;

// ---------------------------------------------------------------------------
// The requests.

constexpr std::string_view kSecret = "bench-signing-secret-0123456789abcdef";
constexpr std::string_view kKid = "k7";
constexpr std::string_view kBaseUrl = "https://links.example.com/";

const std::string kSmallDoc{signedlink::bench::kSmallDocument};
const std::string kFullDoc{signedlink::bench::kFullDocument};

// An id and one unknown key whose string value is 1 MiB.
std::string large_doc() {
  std::string doc = R"({"id":"tt0133093","note":")";
  doc.append(size_t{1} << 20, 'x');
  doc += "\"}";
  return doc;
}

// The four host strings of one request, in one host VM.
struct Request {
  jstring secret;
  jstring kid;
  jstring base_url;
  jstring options;
};

template <typename Vm>
Request request_in(Vm& vm, const std::string& doc) {
  return Request{vm.string(std::string(kSecret)), vm.string(std::string(kKid)),
                 vm.string(std::string(kBaseUrl)), vm.string(doc)};
}

jstring native_mint(JNIEnv* env, const Request& r) {
  return Java_com_velmoratsdk_SignedLink_nativeMint(env, nullptr, r.secret, r.kid, r.base_url,
                                                    r.options);
}

// ---------------------------------------------------------------------------
// The peer: the same mint written the way a careful user of OpenSSL 3 and
// nlohmann::json would write it, with algorithms fetched once and contexts
// reused across mints.

#if defined(SIGNEDLINK_HAVE_NLOHMANN)
class PeerMinter {
 public:
  PeerMinter() {
    sha256_ = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    aes_gcm_ = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    hmac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    md_ctx_ = EVP_MD_CTX_new();
    cipher_ctx_ = EVP_CIPHER_CTX_new();
    mac_ctx_ = EVP_MAC_CTX_new(hmac_);
    if (!sha256_ || !aes_gcm_ || !hmac_ || !md_ctx_ || !cipher_ctx_ || !mac_ctx_) {
      std::fprintf(stderr, "peer: OpenSSL set-up failed\n");
      std::abort();
    }
    static char digest_name[] = "SHA2-256";
    mac_params_[0] = OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0);
    mac_params_[1] = OSSL_PARAM_construct_end();
  }
  PeerMinter(const PeerMinter&) = delete;
  PeerMinter& operator=(const PeerMinter&) = delete;
  ~PeerMinter() {
    EVP_MAC_CTX_free(mac_ctx_);
    EVP_CIPHER_CTX_free(cipher_ctx_);
    EVP_MD_CTX_free(md_ctx_);
    EVP_MAC_free(hmac_);
    EVP_CIPHER_free(aes_gcm_);
    EVP_MD_free(sha256_);
  }

  // mint returns the link, or an empty text when the request is refused.
  std::string mint(std::string_view secret, std::string_view kid, std::string_view base_url,
                   const std::string& options_json) {
    nlohmann::json doc = nlohmann::json::parse(options_json, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || secret.empty()) return {};
    auto id = doc.find("id");
    if (id == doc.end() || !id->is_string() || blank(id->get_ref<const std::string&>())) return {};

    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t now_secs = now.tv_sec < 0 ? 0 : static_cast<int64_t>(now.tv_sec);
    int64_t ttl = 600;
    if (auto t = doc.find("ttlSec"); t != doc.end() && t->is_number_integer()) ttl = t->get<int64_t>();
    int64_t expires_at = static_cast<int64_t>(static_cast<uint64_t>(now_secs) + static_cast<uint64_t>(ttl));

    unsigned char nonce_bytes[12], random_bytes[18], seal_nonce[12];
    if (RAND_bytes(nonce_bytes, 12) != 1 || RAND_bytes(random_bytes, 18) != 1) std::abort();
    std::string link_nonce = base64url(nonce_bytes, 12);
    std::string link_random = base64url(random_bytes, 18);

    nlohmann::json claims = nlohmann::json::object();
    claims["v"] = 1;
    claims["kid"] = kid;
    claims["op"] = text_or(doc, "op", "velmorat");
    claims["type"] = text_or(doc, "type", "movie");
    claims["id"] = *id;
    claims["s"] = counter(doc, "s");
    claims["e"] = counter(doc, "e");
    claims["exp"] = expires_at;
    claims["nce"] = link_nonce;
    for (const char* key : {"dub", "audio", "lang"}) {
      if (auto v = doc.find(key); v != doc.end() && v->is_string()) claims[key] = *v;
    }
    for (const char* key : {"servers", "providers"}) {
      auto v = doc.find(key);
      if (v == doc.end() || !v->is_array()) continue;
      nlohmann::json list = nlohmann::json::array();
      for (const auto& e : *v) {
        if (e.is_string()) list.push_back(e);
      }
      claims[key] = std::move(list);
    }
    for (const char* key : {"verify", "expand", "stream", "opensubs", "preferAlt", "compact"}) {
      if (auto v = doc.find(key); v != doc.end() && v->is_boolean() && v->get<bool>()) claims[key] = 1;
    }
    if (auto v = doc.find("subtitles"); v != doc.end() && v->is_number_integer() && v->get<int64_t>() == 0) {
      claims["subtitles"] = 0;
    }
    if (auto v = doc.find("format"); v != doc.end() && v->is_string()) claims["format"] = *v;
    std::string claims_json = claims.dump();

    // enc_key = SHA-256(secret || key label || kid)
    unsigned char enc_key[32];
    unsigned int key_len = 0;
    constexpr std::string_view kLabel = SIGNEDLINK_KEY_LABEL;
    if (EVP_DigestInit_ex(md_ctx_, sha256_, nullptr) != 1 ||
        EVP_DigestUpdate(md_ctx_, secret.data(), secret.size()) != 1 ||
        EVP_DigestUpdate(md_ctx_, kLabel.data(), kLabel.size()) != 1 ||
        EVP_DigestUpdate(md_ctx_, kid.data(), kid.size()) != 1 ||
        EVP_DigestFinal_ex(md_ctx_, enc_key, &key_len) != 1) {
      std::abort();
    }

    if (RAND_bytes(seal_nonce, 12) != 1) std::abort();
    std::string blob(12 + claims_json.size() + 16, '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    std::memcpy(out, seal_nonce, 12);
    int n = 0, tail = 0;
    if (EVP_EncryptInit_ex(cipher_ctx_, aes_gcm_, nullptr, enc_key, seal_nonce) != 1 ||
        EVP_EncryptUpdate(cipher_ctx_, out + 12, &n, reinterpret_cast<const unsigned char*>(claims_json.data()),
                          static_cast<int>(claims_json.size())) != 1 ||
        EVP_EncryptFinal_ex(cipher_ctx_, out + 12 + n, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(cipher_ctx_, EVP_CTRL_GCM_GET_TAG, 16, out + 12 + claims_json.size()) != 1) {
      std::abort();
    }
    OPENSSL_cleanse(enc_key, sizeof enc_key);
    std::string payload = base64url(out, blob.size());

    std::string signing_input = "v2." + std::string(kid) + "." + std::to_string(expires_at) + "." +
                                link_nonce + "." + link_random + "." + payload;
    unsigned char mac[32];
    size_t mac_len = 0;
    if (EVP_MAC_init(mac_ctx_, reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
                     mac_params_) != 1 ||
        EVP_MAC_update(mac_ctx_, reinterpret_cast<const unsigned char*>(signing_input.data()),
                       signing_input.size()) != 1 ||
        EVP_MAC_final(mac_ctx_, mac, &mac_len, sizeof mac) != 1) {
      std::abort();
    }
    std::string signature = base64url(mac, 16);

    std::string_view base = base_url;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base) + "/r/v2." + std::string(kid) + "." + std::to_string(expires_at) + "." +
           link_nonce + "." + link_random + "." + signature + "." + payload;
  }

 private:
  static bool blank(const std::string& s) {
    return s.find_first_not_of(" \t\n\v\f\r") == std::string::npos;
  }
  static std::string text_or(const nlohmann::json& doc, const char* key, const char* otherwise) {
    auto v = doc.find(key);
    return v != doc.end() && v->is_string() ? v->get<std::string>() : std::string(otherwise);
  }
  static uint32_t counter(const nlohmann::json& doc, const char* key) {
    auto v = doc.find(key);
    if (v == doc.end() || !v->is_number_integer()) return 1;
    int64_t n = v->get<int64_t>();
    return n < 0 ? 0 : static_cast<uint32_t>(n);
  }
  // base64url without padding: EVP_EncodeBlock, then the URL-safe letters.
  static std::string base64url(const unsigned char* in, size_t len) {
    std::string s(4 * ((len + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(s.data()), in, static_cast<int>(len));
    s.resize(static_cast<size_t>(n));
    while (!s.empty() && s.back() == '=') s.pop_back();
    std::replace(s.begin(), s.end(), '+', '-');
    std::replace(s.begin(), s.end(), '/', '_');
    return s;
  }

  EVP_MD* sha256_ = nullptr;
  EVP_CIPHER* aes_gcm_ = nullptr;
  EVP_MAC* hmac_ = nullptr;
  EVP_MD_CTX* md_ctx_ = nullptr;
  EVP_CIPHER_CTX* cipher_ctx_ = nullptr;
  EVP_MAC_CTX* mac_ctx_ = nullptr;
  OSSL_PARAM mac_params_[2];
};
#endif

// ---------------------------------------------------------------------------
// Counters shared by the timed loops.

struct Snapshot {
  AllocCounts allocs;
  uint64_t os_keyings;
};

Snapshot snapshot() { return Snapshot{thread_alloc_counts(), signedlink::random_source_os_keyings_for_testing()}; }

void set_mint_counters(benchmark::State& state, const Snapshot& before) {
  Snapshot after = snapshot();
  auto per_mint = [&](double v) { return benchmark::Counter(v / static_cast<double>(state.iterations())); };
  state.counters["allocs_per_mint"] =
      per_mint(static_cast<double>(after.allocs.num_allocs - before.allocs.num_allocs));
  state.counters["alloc_bytes_per_mint"] =
      per_mint(static_cast<double>(after.allocs.alloc_bytes - before.allocs.alloc_bytes));
  state.counters["os_keyings_per_100k_mints"] =
      per_mint(static_cast<double>(after.os_keyings - before.os_keyings) * 100000.0);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void run_native(benchmark::State& state, const std::string& doc) {
  BenchJvm vm;
  Request r = request_in(vm, doc);
  benchmark::DoNotOptimize(native_mint(vm.env(), r));  // first draw on this thread keys its generator
  Snapshot before = snapshot();
  for (auto _ : state) {
    jstring link = native_mint(vm.env(), r);
    benchmark::DoNotOptimize(link);
  }
  set_mint_counters(state, before);
  state.counters["link_len"] = static_cast<double>(vm.last_created().size());
}

void BM_Mint_Small(benchmark::State& state) { run_native(state, kSmallDoc); }
void BM_Mint_Full(benchmark::State& state) { run_native(state, kFullDoc); }
BENCHMARK(BM_Mint_Small);
BENCHMARK(BM_Mint_Full);

// The full mint with the hardware paths hidden, as on a processor without
// AES, carry-less multiply and SHA-256 instructions.
void BM_Mint_Full_SoftwarePaths(benchmark::State& state) {
  signedlink::cpu_features_hide(~0u);
  run_native(state, kFullDoc);
  signedlink::cpu_features_hide(0);
}
BENCHMARK(BM_Mint_Full_SoftwarePaths);

// The full mint through the recording test fake (every call logged in
// std::strings and maps, every string copied): what the tests' VM costs on
// top. The fake keeps every string it makes, so it is renewed every 4096 mints
// outside the timing.
void BM_Mint_Full_RecordingFakeVm(benchmark::State& state) {
  using signedlink::testing::FakeJvm;
  auto vm = std::make_unique<FakeJvm>();
  Request r = request_in(*vm, kFullDoc);
  int n = 0;
  for (auto _ : state) {
    if (++n == 4096) {
      state.PauseTiming();
      n = 0;
      vm = std::make_unique<FakeJvm>();
      r = request_in(*vm, kFullDoc);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(native_mint(vm->env(), r));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Mint_Full_RecordingFakeVm);

// A 1 MiB options document (an id and one large unknown value).
void BM_Mint_LargeOptions1MiB(benchmark::State& state) {
  std::string doc = large_doc();
  BenchJvm vm;
  Request r = request_in(vm, doc);
  benchmark::DoNotOptimize(native_mint(vm.env(), r));
  Snapshot before = snapshot();
  for (auto _ : state) benchmark::DoNotOptimize(native_mint(vm.env(), r));
  set_mint_counters(state, before);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_Mint_LargeOptions1MiB);

#if defined(SIGNEDLINK_HAVE_NLOHMANN)
void run_peer(benchmark::State& state, const std::string& doc) {
  PeerMinter peer;
  benchmark::DoNotOptimize(peer.mint(kSecret, kKid, kBaseUrl, doc));
  Snapshot before = snapshot();
  for (auto _ : state) {
    std::string link = peer.mint(kSecret, kKid, kBaseUrl, doc);
    benchmark::DoNotOptimize(link.data());
  }
  set_mint_counters(state, before);
  state.counters.erase("os_keyings_per_100k_mints");
}

void BM_Peer_Mint_Small(benchmark::State& state) { run_peer(state, kSmallDoc); }
void BM_Peer_Mint_Full(benchmark::State& state) { run_peer(state, kFullDoc); }
BENCHMARK(BM_Peer_Mint_Small);
BENCHMARK(BM_Peer_Mint_Full);
#endif

// The crypto floor: the mint's primitives alone at its byte counts, with
// nothing else of a mint around them. The counts come from a real link of the
// document: the signed text is the link less the base URL, "/r/" and the
// signature with its dot; the claims are the sealed payload less the nonce
// and the tag.
struct MintByteCounts {
  size_t claims_len = 0;
  size_t signed_len = 0;
};

MintByteCounts byte_counts_of(const std::string& doc) {
  BenchJvm vm;
  Request r = request_in(vm, doc);
  if (native_mint(vm.env(), r) == nullptr) std::abort();
  const std::string link(vm.last_created());
  std::string_view base = kBaseUrl;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  const size_t payload_chars = link.size() - link.rfind('.') - 1;
  size_t blob_len = 0;
  if (!signedlink::base64url_decoded_len(&blob_len, payload_chars)) std::abort();
  MintByteCounts c;
  c.claims_len = blob_len - signedlink::kAesGcmNonceLen - signedlink::kAesGcmTagLen;
  c.signed_len = link.size() - base.size() - 3 - (signedlink::kLinkSignatureLen + 1);
  return c;
}

void run_floor(benchmark::State& state, const std::string& doc) {
  using namespace signedlink;
  const MintByteCounts counts = byte_counts_of(doc);
  std::string signed_text(counts.signed_len, 'v');
  std::vector<uint8_t> claims(counts.claims_len, '{');
  const uint8_t nonce[kAesGcmNonceLen] = {};
  uint8_t tag[kAesGcmTagLen];
  for (auto _ : state) {
    uint8_t key[kSha256DigestLen];
    Sha256 h;
    h.update(as_bytes(kSecret));
    h.update(as_bytes(kKeyLabel));
    h.update(as_bytes(kKid));
    h.final(key);
    AesGcm256 aead(std::span<const uint8_t, kAesGcmKeyLen>(key, kAesGcmKeyLen));
    benchmark::DoNotOptimize(aead.seal(claims, tag, nonce));
    uint8_t mac[kSha256DigestLen];
    hmac_sha256(mac, as_bytes(kSecret), as_bytes(signed_text));
    benchmark::DoNotOptimize(mac);
    benchmark::ClobberMemory();
  }
  state.counters["claims_len"] = static_cast<double>(counts.claims_len);
  state.counters["signed_len"] = static_cast<double>(counts.signed_len);
}

void BM_CryptoFloor_Small(benchmark::State& state) { run_floor(state, kSmallDoc); }
void BM_CryptoFloor_Full(benchmark::State& state) { run_floor(state, kFullDoc); }
BENCHMARK(BM_CryptoFloor_Small);
BENCHMARK(BM_CryptoFloor_Full);

#if defined(SIGNEDLINK_HAVE_NLOHMANN)
// The same primitives through OpenSSL 3's EVP interface, as the peer calls them.
void run_peer_floor(benchmark::State& state, const std::string& doc) {
  const MintByteCounts counts = byte_counts_of(doc);
  std::string signed_text(counts.signed_len, 'v');
  std::vector<unsigned char> claims(counts.claims_len, '{');
  EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  EVP_CIPHER* gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  EVP_MAC_CTX* mac_ctx = EVP_MAC_CTX_new(hmac);
  static char digest_name[] = "SHA2-256";
  OSSL_PARAM params[2] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                          OSSL_PARAM_construct_end()};
  constexpr std::string_view kLabel = SIGNEDLINK_KEY_LABEL;
  const unsigned char nonce[12] = {};
  for (auto _ : state) {
    unsigned char key[32], tag[16], mac[32];
    unsigned int key_len = 0;
    int n = 0, tail = 0;
    size_t mac_len = 0;
    bool ok = EVP_DigestInit_ex(md, sha256, nullptr) == 1 &&
              EVP_DigestUpdate(md, kSecret.data(), kSecret.size()) == 1 &&
              EVP_DigestUpdate(md, kLabel.data(), kLabel.size()) == 1 &&
              EVP_DigestUpdate(md, kKid.data(), kKid.size()) == 1 && EVP_DigestFinal_ex(md, key, &key_len) == 1 &&
              EVP_EncryptInit_ex(cipher, gcm, nullptr, key, nonce) == 1 &&
              EVP_EncryptUpdate(cipher, claims.data(), &n, claims.data(), static_cast<int>(claims.size())) == 1 &&
              EVP_EncryptFinal_ex(cipher, claims.data() + n, &tail) == 1 &&
              EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1 &&
              EVP_MAC_init(mac_ctx, reinterpret_cast<const unsigned char*>(kSecret.data()), kSecret.size(),
                           params) == 1 &&
              EVP_MAC_update(mac_ctx, reinterpret_cast<const unsigned char*>(signed_text.data()),
                             signed_text.size()) == 1 &&
              EVP_MAC_final(mac_ctx, mac, &mac_len, sizeof mac) == 1;
    if (!ok) std::abort();
    benchmark::DoNotOptimize(mac);
    benchmark::ClobberMemory();
  }
  EVP_MAC_CTX_free(mac_ctx);
  EVP_CIPHER_CTX_free(cipher);
  EVP_MD_CTX_free(md);
  EVP_MAC_free(hmac);
  EVP_CIPHER_free(gcm);
  EVP_MD_free(sha256);
}

void BM_Peer_CryptoFloor_Small(benchmark::State& state) { run_peer_floor(state, kSmallDoc); }
void BM_Peer_CryptoFloor_Full(benchmark::State& state) { run_peer_floor(state, kFullDoc); }
BENCHMARK(BM_Peer_CryptoFloor_Small);
BENCHMARK(BM_Peer_CryptoFloor_Full);
#endif

// The crypto floor with the hardware paths hidden, beside the mint's.
void BM_CryptoFloor_Full_SoftwarePaths(benchmark::State& state) {
  signedlink::cpu_features_hide(~0u);
  run_floor(state, kFullDoc);
  signedlink::cpu_features_hide(0);
}
BENCHMARK(BM_CryptoFloor_Full_SoftwarePaths);

// Thread scaling: every thread mints the full document in its own host VM.
void BM_Mint_Full_Threads(benchmark::State& state) {
  BenchJvm vm;
  Request r = request_in(vm, kFullDoc);
  benchmark::DoNotOptimize(native_mint(vm.env(), r));
  for (auto _ : state) benchmark::DoNotOptimize(native_mint(vm.env(), r));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void thread_counts(benchmark::internal::Benchmark* b) {
  int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int t = 1; t < cores; t *= 2) b->Threads(t);
  b->Threads(cores);
}
BENCHMARK(BM_Mint_Full_Threads)->Apply(thread_counts)->UseRealTime();

// The machine's own scaling, as a control for the one above: arithmetic in
// registers only (no memory, no allocation, no shared state), about as long
// as one mint per iteration.
void BM_ComputeControl_Threads(benchmark::State& state) {
  uint64_t x = 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(state.thread_index());
  for (auto _ : state) {
    for (int i = 0; i < 4096; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
    }
    benchmark::DoNotOptimize(x);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ComputeControl_Threads)->Apply(thread_counts)->UseRealTime();

// ---------------------------------------------------------------------------
// Checks made once, before any timing: both mints give links that the
// server-side opener accepts, with claim sets that differ only in "exp" and
// "nce".

std::string claims_without_nonce(const std::string& claims) {
  std::string s = claims;
  size_t at = s.find("\"nce\":\"");
  if (at != std::string::npos) s.replace(at + 7, 16, 16, '*');
  at = s.find("\"exp\":");
  if (at != std::string::npos) {
    const size_t end = std::min(s.find(',', at), s.size());
    s = s.substr(0, at + 6) + "0" + s.substr(end);
  }
  return s;
}

bool open_or_report(std::string& claims, const std::string& link, const char* who) {
  namespace server = signedlink::server;
  server::OpenedLink opened;
  const server::OpenParams params;
  server::OpenStatus status =
      server::open_link(opened, link, kSecret, params, static_cast<int64_t>(std::time(nullptr)));
  if (status != server::OpenStatus::kOk) {
    std::fprintf(stderr, "%s: link does not open (%s): %s\n", who, server::open_status_text(status),
                 link.c_str());
    return false;
  }
  claims = opened.claims_json;
  return true;
}

bool check_links() {
  bool ok = true;
  for (const std::string* doc : {&kSmallDoc, &kFullDoc}) {
    BenchJvm vm;
    Request r = request_in(vm, *doc);
    if (native_mint(vm.env(), r) == nullptr) {
      std::fprintf(stderr, "nativeMint refused %s\n", doc->c_str());
      return false;
    }
    std::string ours_claims;
    ok = open_or_report(ours_claims, std::string(vm.last_created()), "nativeMint") && ok;
#if defined(SIGNEDLINK_HAVE_NLOHMANN)
    PeerMinter peer;
    std::string peer_claims;
    ok = open_or_report(peer_claims, peer.mint(kSecret, kKid, kBaseUrl, *doc), "peer") && ok;
    if (ok && claims_without_nonce(ours_claims) != claims_without_nonce(peer_claims)) {
      std::fprintf(stderr, "claim sets differ:\n  ours: %s\n  peer: %s\n", ours_claims.c_str(),
                   peer_claims.c_str());
      ok = false;
    }
#endif
  }
  return ok;
}

// ---------------------------------------------------------------------------
// The extra modes.

int mint_loop(long num_mints, const std::string& doc) {
  BenchJvm vm;
  Request r = request_in(vm, doc);
  uint64_t keyings_before = signedlink::random_source_os_keyings_for_testing();
  for (long i = 0; i < num_mints; ++i) {
    if (native_mint(vm.env(), r) == nullptr) return 1;
  }
  std::printf("mints=%ld os_keyings=%llu\n", num_mints,
              static_cast<unsigned long long>(signedlink::random_source_os_keyings_for_testing() -
                                              keyings_before));
  return 0;
}

long max_rss_kib() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// peak_memory mints the 1 MiB document once, by the library (who = "ours")
// or by the peer ("peer"), in a process of its own so that ru_maxrss shows
// that mint alone, and prints the heap peak above the live bytes before it.
int peak_memory(std::string_view who) {
  std::string doc = large_doc();
  BenchJvm vm;
  Request r = request_in(vm, doc);
  Request small = request_in(vm, kSmallDoc);
#if defined(SIGNEDLINK_HAVE_NLOHMANN)
  PeerMinter peer;
#endif
  // A small mint first keys this thread's generator and sets up the
  // peer's contexts, so that the figures below belong to the large document.
  auto mint = [&](bool large) {
#if defined(SIGNEDLINK_HAVE_NLOHMANN)
    if (who == "peer") return !peer.mint(kSecret, kKid, kBaseUrl, large ? doc : kSmallDoc).empty();
#endif
    if (who != "ours") return false;
    return native_mint(vm.env(), large ? r : small) != nullptr;
  };
  if (!mint(false)) return 1;
  long rss_before = max_rss_kib();
  AllocCounts before = thread_alloc_counts();
  thread_alloc_counts().peak_live_bytes = thread_alloc_counts().live_bytes;
  if (!mint(true)) return 1;
  long rss_after = max_rss_kib();
  std::printf("{\"who\": \"%s\", \"doc_bytes\": %zu, \"peak_heap_bytes\": %lld, \"allocs\": %llu, "
              "\"alloc_bytes\": %llu, \"maxrss_growth_kib\": %ld}\n",
              std::string(who).c_str(), doc.size(),
              static_cast<long long>(thread_alloc_counts().peak_live_bytes - before.live_bytes),
              static_cast<unsigned long long>(thread_alloc_counts().num_allocs - before.num_allocs),
              static_cast<unsigned long long>(thread_alloc_counts().alloc_bytes - before.alloc_bytes),
              rss_after - rss_before);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.rfind("--mint-loop=", 0) == 0) return mint_loop(std::atol(argv[i] + 12), kFullDoc);
    if (a.rfind("--mint-loop-small=", 0) == 0) return mint_loop(std::atol(argv[i] + 18), kSmallDoc);
    if (a.rfind("--mint-loop-software=", 0) == 0) {
      signedlink::cpu_features_hide(~0u);
      return mint_loop(std::atol(argv[i] + 21), kFullDoc);
    }
    if (a.rfind("--peak-memory=", 0) == 0) return peak_memory(a.substr(14));
  }
  if (!check_links()) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
