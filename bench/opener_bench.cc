// The server-side opener on a 1 MB link built to make a careless reader
// quadratic: "/r/v2." repeated before a real link's fields, read with nothing
// expected, with the expected key identifier and with the expected base URL.
// Linear readers take about the time of one pass over the text (plus at most
// one HMAC over it); a reader that compares texts per candidate takes seconds.
//
// Also the opener on the "defaults" link of vectors/links.json, warm, beside
// its floor: the same crypto straight through OpenSSL's EVP interface in the
// same run (HMAC-SHA-256 over the signed text through EVP_MAC and
// CRYPTO_memcmp of its first 16 bytes, SHA-256 of secret || label || kid
// through EVP_Digest, AES-256-GCM opening the blob through EVP_DecryptUpdate),
// with the signature and the blob already decoded and no form checks, with
// the heap allocations of each per call.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/alloc_counter.h"
#if SIGNEDLINK_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif

#include "link/mint_link.h"
#include "link_opener/link_opener.h"
#include "options/mint_options.h"

namespace {

using signedlink::server::OpenParams;

std::string adversarial_link() {
  signedlink::MintOptions options;
  if (!signedlink::parse_mint_options(options, R"({"id":"tt1"})")) std::abort();
  const signedlink::LinkKeys keys{"secret", "k", "https://h"};
  auto minted = signedlink::mint_link(keys, options);
  if (!minted) std::abort();
  const std::string link(minted.value().view());
  std::string routes;
  while (routes.size() < (1u << 20)) routes += "/r/v2.";
  return "https://h" + routes + link.substr(link.find("/r/v2."));
}

void open_1mb(benchmark::State& state, int setting) {
  const std::string link = adversarial_link();
  signedlink::server::OpenSettings settings;
  settings.max_link_len = static_cast<int64_t>(link.size());
  if (setting == 1) settings.expected_kid = "k";
  if (setting == 2) settings.expected_base_url = "https://h";
  const OpenParams params = signedlink::server::make_open_params(settings).value();
  for (auto _ : state) {
    signedlink::server::OpenedLink out;
    benchmark::DoNotOptimize(signedlink::server::open_link(out, link, "secret", params, 0));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(link.size()));
}

void BM_OpenLink1MbRoutes_NothingExpected(benchmark::State& state) { open_1mb(state, 0); }
void BM_OpenLink1MbRoutes_ExpectedKid(benchmark::State& state) { open_1mb(state, 1); }
void BM_OpenLink1MbRoutes_ExpectedBase(benchmark::State& state) { open_1mb(state, 2); }
BENCHMARK(BM_OpenLink1MbRoutes_NothingExpected)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenLink1MbRoutes_ExpectedKid)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenLink1MbRoutes_ExpectedBase)->Unit(benchmark::kMicrosecond);

#if SIGNEDLINK_HAVE_NLOHMANN
// DefaultsCase is the "defaults" case of vectors/links.json, decoded.
struct DefaultsCase {
  std::string link, secret, kid, label, claims_json, signing_input;
  int64_t now = 0;
  std::vector<uint8_t> signature, blob;
};

std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

const DefaultsCase& defaults_case() {
  static const DefaultsCase c = [] {
    std::ifstream in(SIGNEDLINK_LINKS_JSON);
    std::stringstream text;
    text << in.rdbuf();
    const nlohmann::json doc = nlohmann::json::parse(text.str());
    for (const auto& k : doc["cases"]) {
      if (k["name"] != "defaults") continue;
      DefaultsCase d;
      d.link = k["link"];
      d.secret = k["secret"];
      d.kid = k["kid"];
      d.label = doc["label"];
      d.claims_json = k["claims_json"];
      d.signing_input = k["signing_input"];
      d.now = k["now"];
      d.blob = from_hex(k["sealed_blob_hex"]);
      // The signature's 22 base64url characters, decoded here once: the floor
      // times the crypto alone.
      const std::string sig = k["link_signature"];
      std::string b64 = sig;
      for (char& ch : b64) ch = ch == '-' ? '+' : ch == '_' ? '/' : ch;
      b64 += "==";
      uint8_t raw[18];
      if (EVP_DecodeBlock(raw, reinterpret_cast<const uint8_t*>(b64.data()), static_cast<int>(b64.size())) < 16) std::abort();
      d.signature.assign(raw, raw + 16);
      return d;
    }
    std::fprintf(stderr, "no \"defaults\" case in %s\n", SIGNEDLINK_LINKS_JSON);
    std::abort();
  }();
  return c;
}

// OpensslFloor opens the defaults link with OpenSSL alone, its algorithms
// fetched and contexts made once, as a server would keep them.
class OpensslFloor {
 public:
  OpensslFloor() : mac_(EVP_MAC_fetch(nullptr, "HMAC", nullptr)), sha256_(EVP_MD_fetch(nullptr, "SHA256", nullptr)),
                   gcm_(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr)), mac_ctx_(EVP_MAC_CTX_new(mac_)),
                   cipher_ctx_(EVP_CIPHER_CTX_new()) {
    if (!mac_ || !sha256_ || !gcm_ || !mac_ctx_ || !cipher_ctx_) std::abort();
  }
  ~OpensslFloor() {
    EVP_CIPHER_CTX_free(cipher_ctx_);
    EVP_MAC_CTX_free(mac_ctx_);
    EVP_CIPHER_free(gcm_);
    EVP_MD_free(sha256_);
    EVP_MAC_free(mac_);
  }
  OpensslFloor(const OpensslFloor&) = delete;
  OpensslFloor& operator=(const OpensslFloor&) = delete;

  // open returns the claims, or an empty text when a check fails.
  std::string open(const DefaultsCase& c) {
    char digest_name[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0), OSSL_PARAM_construct_end()};
    uint8_t tag[32];
    size_t tag_len = 0;
    if (EVP_MAC_init(mac_ctx_, reinterpret_cast<const uint8_t*>(c.secret.data()), c.secret.size(), params) != 1 ||
        EVP_MAC_update(mac_ctx_, reinterpret_cast<const uint8_t*>(c.signing_input.data()), c.signing_input.size()) != 1 ||
        EVP_MAC_final(mac_ctx_, tag, &tag_len, sizeof tag) != 1 || CRYPTO_memcmp(tag, c.signature.data(), 16) != 0) {
      return {};
    }
    std::string key_input = c.secret + c.label + c.kid;
    uint8_t key[32];
    unsigned key_len = 0;
    if (EVP_Digest(key_input.data(), key_input.size(), key, &key_len, sha256_, nullptr) != 1) return {};
    const size_t n = c.blob.size() - 28;
    std::string plain(n, '\0');
    int out_len = 0;
    int final_len = 0;
    const bool ok = EVP_DecryptInit_ex2(cipher_ctx_, gcm_, key, c.blob.data(), nullptr) == 1 &&
                    EVP_DecryptUpdate(cipher_ctx_, reinterpret_cast<uint8_t*>(plain.data()), &out_len, c.blob.data() + 12,
                                      static_cast<int>(n)) == 1 &&
                    EVP_CIPHER_CTX_ctrl(cipher_ctx_, EVP_CTRL_GCM_SET_TAG, 16, const_cast<uint8_t*>(c.blob.data() + 12 + n)) == 1 &&
                    EVP_DecryptFinal_ex(cipher_ctx_, reinterpret_cast<uint8_t*>(plain.data()) + out_len, &final_len) == 1;
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(key_input.data(), key_input.size());
    return ok ? plain : std::string();
  }

 private:
  EVP_MAC* mac_;
  EVP_MD* sha256_;
  EVP_CIPHER* gcm_;
  EVP_MAC_CTX* mac_ctx_;
  EVP_CIPHER_CTX* cipher_ctx_;
};

// run_counted times once() and reports its heap allocations and bytes per call.
template <typename F>
void run_counted(benchmark::State& state, F&& once) {
  auto& counts = signedlink::bench::thread_alloc_counts();
  const auto before = counts;
  for (auto _ : state) once();
  const double n = static_cast<double>(state.iterations());
  state.counters["allocs_per_op"] = static_cast<double>(counts.num_allocs - before.num_allocs) / n;
  state.counters["bytes_per_op"] = static_cast<double>(counts.alloc_bytes - before.alloc_bytes) / n;
}

void BM_OpenDefaults(benchmark::State& state) {
  const DefaultsCase& c = defaults_case();
  const OpenParams params = signedlink::server::make_open_params({}).value();
  {
    signedlink::server::OpenedLink out;
    if (signedlink::server::open_link(out, c.link, c.secret, params, c.now) != signedlink::server::OpenStatus::kOk ||
        out.claims_json != c.claims_json) {
      state.SkipWithError("the opener does not open the defaults link");
      return;
    }
  }
  run_counted(state, [&] {
    signedlink::server::OpenedLink out;
    benchmark::DoNotOptimize(signedlink::server::open_link(out, c.link, c.secret, params, c.now));
    benchmark::DoNotOptimize(out.claims_json.data());
  });
}

void BM_Peer_OpenDefaults_OpenSSL(benchmark::State& state) {
  const DefaultsCase& c = defaults_case();
  OpensslFloor floor;
  if (floor.open(c) != c.claims_json) {
    state.SkipWithError("the OpenSSL floor does not open the defaults link");
    return;
  }
  run_counted(state, [&] {
    std::string claims = floor.open(c);
    benchmark::DoNotOptimize(claims.data());
  });
}

BENCHMARK(BM_OpenDefaults)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Peer_OpenDefaults_OpenSSL)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
