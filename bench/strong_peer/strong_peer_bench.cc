// The strong peer beside the library, in one process: the mint of the small
// and the full document by nativeMint (through the lean host VM, as
// mint_bench times it) and by the BoringSSL + simdjson peer
// (strong_peer.h); the peer's time per stage; and the mint's primitives at
// its byte counts, ours beside BoringSSL's: SHA-256 of 40 B (the key
// derivation), HMAC-SHA-256 of 257 and 566 B (the signed texts), AES-256-GCM
// key set-up and seal of 120 and 352 B (the claims).
//
// Before any timing it checks, and stops with status 1 when a check fails:
// that no OpenSSL libcrypto is mapped into the process (BoringSSL's is); and
// that for every options document of a table of edge cases and of the JSON
// test suite (alone, and as the value of an unknown key beside an "id") the
// peer refuses exactly when the library does, and that otherwise the links
// of both open with the server-side opener to the same claims but for "exp"
// and "nce".
#include <benchmark/benchmark.h>
#include <openssl/aead.h>
#include <openssl/digest.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/aes_gcm.h"
#include "crypto/hmac_sha256.h"
#include "crypto/sha256.h"
#include "link/link_format.h"
#include "link_opener/link_opener.h"
#include "strong_peer.h"
#include "support/bench_jvm.h"
#include "support/jni_exports.h"
#include "support/mint_documents.h"

namespace {

using signedlink::bench::BenchJvm;

constexpr std::string_view kSecret = "bench-signing-secret-0123456789abcdef";
constexpr std::string_view kKid = "k7";
constexpr std::string_view kBaseUrl = "https://links.example.com/";
constexpr std::string_view kLabel = SIGNEDLINK_KEY_LABEL;

// The documents of mint_bench (support/mint_documents.h).
const std::string kSmallDoc{signedlink::bench::kSmallDocument};
const std::string kFullDoc{signedlink::bench::kFullDocument};

// Padded: a document with the peer's padding behind it.
struct Padded {
  // The text is the document plus 64 spaces, while len keeps the document's own size. view()
  // therefore stops before the spaces, and they serve just as the readable bytes that read_options
  // requires past the end. The view points into text, so the Padded object must outlive any use of
  // it.
  explicit Padded(const std::string& doc) : text(doc + std::string(strong_peer::kPadding, ' ')), len(doc.size()) {}
  std::string_view view() const { return {text.data(), len}; }
  std::string text;
  size_t len;
};

// A refusal by nativeMint comes back as a null jstring and is turned into an empty string, the
// same sign strong_peer::mint gives, so the caller can compare the two with empty(). The link is
// copied into a string of its own before vm goes out of scope.
std::string ours(const std::string& doc) {
  BenchJvm vm;
  const jstring link = Java_com_velmoratsdk_SignedLink_nativeMint(
      vm.env(), nullptr, vm.string(std::string(kSecret)), vm.string(std::string(kKid)),
      vm.string(std::string(kBaseUrl)), vm.string(doc));
  return link == nullptr ? std::string() : std::string(vm.last_created());
}

// claims_of opens link and returns its claims with the values of "exp" and
// "nce" blanked, or a text naming the refusal.
std::string claims_of(const std::string& link) {
  // A link that the opener refuses yields a text instead of claims. Two links refused with the
  // same status thus compare equal, and a link that opens differs from one that does not.
  signedlink::server::OpenedLink opened;
  const signedlink::server::OpenParams params;
  const auto status =
      signedlink::server::open_link(opened, link, kSecret, params, static_cast<int64_t>(::time(nullptr)));
  if (status != signedlink::server::OpenStatus::kOk) {
    return std::string("refused: ") + signedlink::server::open_status_name(status);
  }
  // The sign is optional because a large negative "ttlSec" puts the expiry below zero. The nonce
  // is 16 characters, the base64url form of 12 bytes. A match cannot start inside a claim's text,
  // since the claims writer escapes quotes there: "exp": within an id is written \"exp\": and does
  // not fit the pattern.
  static const std::regex kVarying(R"re("exp":-?[0-9]+|"nce":"[A-Za-z0-9_-]{16}")re");
  return std::regex_replace(opened.claims_json, kVarying, "$varying");
}

// Looks through the process's memory map for the path of a mapped libcrypto. If the map cannot be
// read, no line is seen, boringssl stays false and the check fails.
bool libcrypto_check() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  bool boringssl = false, openssl = false;
  while (std::getline(maps, line)) {
    // The Android path must be tested first, because it also contains "libcrypto.so" and would
    // otherwise be counted as the other library.
    if (line.find("/android/libcrypto.so") != std::string::npos) boringssl = true;
    else if (line.find("libcrypto.so") != std::string::npos) openssl = true;
  }
  if (!boringssl || openssl) {
    std::fprintf(stderr, "strong_peer_bench: BoringSSL's libcrypto %s, another libcrypto %s\n",
                 boringssl ? "mapped" : "NOT mapped", openssl ? "MAPPED" : "not mapped");
    return false;
  }
  return true;
}

// Builds the inputs for same_as_library in three groups: the fixed table, nested arrays around the
// depth limit, and the files of the test suite with two wrappings of each file's text.
std::vector<std::string> check_documents() {
  // Some values sit on the edges of the peer's rules. For "s" and "e", -3 becomes 0, 4294967296
  // wraps to 0 and 4294967297 to 1 in 32 bits, and 9223372036854775808 has no signed 64-bit view,
  // so the default 1 applies. A "ttlSec" of 9223372036854775807 holds the expiry at the 64-bit
  // top. For repeated keys the last one counts: "id":"a" then "id":2 is refused, while 2 then "b"
  // mints.
  std::vector<std::string> docs = {
      kSmallDoc, kFullDoc, "", " ", "{}", "[]", "\"x\"", "1", "true", "null", R"({"id":""})", R"({"id":" "})",
      R"({"id":"\u3000\u00a0 \t"})", R"({"id":"\u200b"})", R"({"id":" a "})", R"({"ID":"x"})", R"({"id":5})",
      R"({"id":null})", R"({"id":["x"]})", R"({"id":"a","id":2})", R"({"id":2,"id":"b"})", R"({"id":"a","id":"b"})",
      "{\"id\":\"x\"} \t\r\n", "{\"id\":\"x\"}\f", "{\"id\":\"x\"}\x01", "{\"id\":\"x\"},", "{\"id\":\"x\"}{}",
      "\xEF\xBB\xBF{\"id\":\"x\"}", R"({"id":"x","op":"","type":""})", R"({"id":"x","op":null,"type":3})",
      R"({"id":"x","s":-3,"e":0})", R"({"id":"x","s":4294967295,"e":4294967296})",
      R"({"id":"x","s":4294967297,"e":9223372036854775807})", R"({"id":"x","s":9223372036854775808,"e":-9223372036854775808})",
      R"({"id":"x","s":2.0,"e":-0})", R"({"id":"x","s":"2","e":true})", R"({"id":"x","s":18446744073709551616})",
      R"({"id":"x","s":-9223372036854775809})", R"({"id":"x","s":1e2,"e":1E-400})",
      R"({"id":"x","ttlSec":30})", R"({"id":"x","ttlSec":0})", R"({"id":"x","ttlSec":-60})",
      R"({"id":"x","ttlSec":9223372036854775807})", R"({"id":"x","ttlSec":9223372036854775808})",
      R"({"id":"x","ttlSec":30.0})", R"({"id":"x","ttlSec":"30"})", R"({"id":"x","ttlSec":1e400})",
      R"({"id":"x","k":123456789012345678901234567890})", R"({"id":"x","subtitles":0})",
      R"({"id":"x","subtitles":1})", R"({"id":"x","subtitles":-1})", R"({"id":"x","subtitles":false})",
      R"({"id":"x","subtitles":0.0})", R"({"id":"x","subtitles":"0"})", R"({"id":"x","subtitles":null})",
      R"({"id":"x","verify":true,"expand":1,"stream":"true","opensubs":false,"preferAlt":true,"compact":null})",
      R"({"id":"x","servers":["a",2,null,"b","","a"],"providers":[]})", R"({"id":"x","servers":[1,2],"providers":"p"})",
      R"({"id":"x","servers":null,"providers":[["a"],{"b":"c"},"d"]})",
      R"({"id":"x","dub":"","audio":5,"lang":"pt","format":""})",
      R"({"id":"q\"b\\t\t\u0001\u001f/\u00e9\u2028\ud83d\ude00","kid":"z"})",
      R"({"id":"x","note":"\ud800"})", R"({"id":"x","note":"\udc00\ud800"})", R"({"\ud800":1,"id":"x"})",
      R"({"\u0069d":"escaped key"})", "{\"id\":\"x\",\"n\":\"a\x01b\"}", R"({"id":"x","op":"\/"})",
      R"({"id":"x","n":01})", R"({"id":"x","n":1.})", R"({"id":"x","n":.5})", R"({"id":"x","n":-})",
      R"({"id":"x","n":[1,]})", R"({"id":"x","n":{"a":1,}})", R"({"id":"x",})", R"({"id":"x" "op":"y"})",
      R"({"id":"x","n":tru})", R"({"id":"x","n":nul})", R"({"id":"x","servers":["a","b"],"servers":["c"]})",
      R"({"id":"x","dub":"a","dub":1})"};
  // The peer allows 127 open containers and the outer object is one of them, so 126 nested arrays
  // pass and 127 are refused. "deep" is an unknown key and goes through walk, while "servers"
  // enters walk_array with a list to fill. Both paths have to arrive at the same limit.
  for (int depth : {125, 126, 127, 128}) {
    docs.push_back(R"({"id":"x","deep":)" + std::string(static_cast<size_t>(depth), '[') +
                   std::string(static_cast<size_t>(depth), ']') + "}");
    docs.push_back(R"({"id":"x","servers":)" + std::string(static_cast<size_t>(depth), '[') +
                   std::string(static_cast<size_t>(depth), ']') + "}");
  }
  // The JSON test suite's documents, alone and as the value of an unknown key.
  std::error_code ec;
  // With ec passed, a directory that cannot be opened gives an empty loop instead of an exception,
  // and the documents above are then the whole set. The count printed by same_as_library shows how
  // many were used.
  for (const auto& e : std::filesystem::directory_iterator(SIGNEDLINK_JSON_SUITE_DIR, ec)) {
    std::ifstream f(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string text = ss.str();
    // nativeMint takes UTF-8 text from the VM; the suite's invalid-UTF-8 files cannot come from there.
    if (text.find('\0') != std::string::npos || e.path().filename().string().find("utf") != std::string::npos ||
        e.path().filename().string().find("invalid") != std::string::npos) {
      continue;
    }
    docs.push_back(text);
    docs.push_back(R"({"id":"x","k":)" + text + "}");
    // Here "id" comes after the suite's text, so a reader that loses its place inside the unknown
    // value misses the "id" or fails on it. In the wrapping before this one the "id" has already
    // been read by then.
    docs.push_back(R"({"k":)" + text + R"(,"id":"y"})");
  }
  return docs;
}

// Mints each document on both sides and compares in two steps: first whether both refuse or both
// mint, then, if both minted, the opened claims. Documents that both refuse count as checked but
// not as accepted.
bool same_as_library() {
  int checked = 0, accepted = 0, failures = 0;
  for (const std::string& doc : check_documents()) {
    const std::string a = ours(doc);
    const Padded padded(doc);
    const std::string b = strong_peer::mint(kSecret, kKid, kBaseUrl, padded.view());
    ++checked;
    std::string why;
    if (a.empty() != b.empty()) {
      why = a.empty() ? "the library refuses, the peer mints" : "the library mints, the peer refuses";
    } else if (!a.empty()) {
      ++accepted;
      const std::string ca = claims_of(a), cb = claims_of(b);
      if (ca != cb) why = "claims differ:\n  library " + ca + "\n  peer    " + cb;
    }
    // The increment runs just when why is set, so failures counts all differences although the
    // first ten alone are printed. Keep it after the && for that reason.
    if (!why.empty() && ++failures <= 10) {
      std::fprintf(stderr, "strong_peer_bench: document %s\n  %s\n", doc.substr(0, 200).c_str(), why.c_str());
    }
  }
  std::fprintf(stderr, "strong_peer_bench: %d documents, %d minted, %d differ from the library\n", checked, accepted,
               failures);
  return failures == 0;
}

// ---- the mint

void run_ours(benchmark::State& state, const std::string& doc) {
  // The VM and the four argument strings are made once, before the loop, so the timing covers the
  // native call and not the conversion of its inputs.
  BenchJvm vm;
  const jstring secret = vm.string(std::string(kSecret)), kid = vm.string(std::string(kKid)),
                base = vm.string(std::string(kBaseUrl)), options = vm.string(doc);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Java_com_velmoratsdk_SignedLink_nativeMint(vm.env(), nullptr, secret, kid, base, options));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The padded copy is made outside the loop. The link is a local of the loop body, so its
// allocation and its release are both part of the measured time.
void run_peer(benchmark::State& state, const std::string& doc) {
  const Padded padded(doc);
  for (auto _ : state) {
    std::string link = strong_peer::mint(kSecret, kKid, kBaseUrl, padded.view());
    benchmark::DoNotOptimize(link.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_Ours_Mint_Small(benchmark::State& state) { run_ours(state, kSmallDoc); }
void BM_Ours_Mint_Full(benchmark::State& state) { run_ours(state, kFullDoc); }
void BM_StrongPeer_Mint_Small(benchmark::State& state) { run_peer(state, kSmallDoc); }
void BM_StrongPeer_Mint_Full(benchmark::State& state) { run_peer(state, kFullDoc); }
// Registered in pairs, so that the results of both mints for one document are printed next to each
// other.
BENCHMARK(BM_Ours_Mint_Small);
BENCHMARK(BM_StrongPeer_Mint_Small);
BENCHMARK(BM_Ours_Mint_Full);
BENCHMARK(BM_StrongPeer_Mint_Full);

// ---- the peer's stages, each alone on the inputs a mint of the document gives it

struct StageInputs {
  // The texts in options point into this thread's reader buffers, so they hold until the next
  // read_options on the thread. The kOptions stage does call it again, but it reads into another
  // Options and leaves these alone; kClaims relies on them and must not be preceded by such a
  // call.
  explicit StageInputs(const std::string& d) : doc(d) {
    if (!strong_peer::read_options(options, doc.view())) std::abort();
    // The expiry and the nonce are fixed, with the 10 digits and 16 characters a real mint has, so
    // the claims have a realistic length. They must fit in the 4096 bytes of claims, as
    // write_claims does no bounds check.
    claims_len = strong_peer::write_claims(claims, options, kKid, 1767226200, "E4Ye6oJw0IJAvHEz");
    blob_len = 12 + claims_len + 16;
    // The signed text is "v2.", the kid, the expiry, the nonce and the random, each of these four
    // with its dot, and then the payload; the signature and its dot are left out. With 120 bytes
    // of claims the blob is 148 bytes, its base64url 198 characters, and the sum 59 + 198 = 257.
    // With 352 bytes it is 59 + 507 = 566.
    signed_len = 3 + kKid.size() + 1 + 10 + 1 + 16 + 1 + 24 + 1 + strong_peer::base64url_len(blob_len);
  }
  Padded doc;
  strong_peer::Options options;
  char claims[4096];
  size_t claims_len, blob_len, signed_len;
};

// The names matter to the STAGE macro, which puts a k before its argument to find the enumerator.
// A new stage needs a value here, a case in run_stage and a STAGE line.
enum class Stage { kOptions, kClockRandomTexts, kClaims, kKeyDerivation, kAesKeySetup, kSeal, kLinkText, kHmac };

// Prepares the inputs of all stages before the loop, so that the loop holds the chosen case and
// the switch alone. The stages do not add up to a whole mint: the blank-id check and the wiping of
// the derived key and the claims, for instance, belong to none of them.
void run_stage(benchmark::State& state, const std::string& doc, Stage stage) {
  StageInputs in(doc);
  // Sealing goes from blob to sealed, so the plaintext stays the same in all iterations. mint
  // itself seals in place, inside one buffer.
  std::vector<uint8_t> blob(in.blob_len, 0x5a), sealed(in.blob_len);
  std::string signed_text(in.signed_len, 'v');
  uint8_t key[32] = {1};
  EVP_AEAD_CTX aead;
  // This context is for kSeal, which thereby leaves out the key set-up. It is built before the
  // loop, so kKeyDerivation writing to key later does not affect it.
  if (!EVP_AEAD_CTX_init(&aead, EVP_aead_aes_256_gcm(), key, 32, 16, nullptr)) std::abort();
  char link[4096];
  strong_peer::Options o;
  for (auto _ : state) {
    switch (stage) {
      case Stage::kOptions: benchmark::DoNotOptimize(strong_peer::read_options(o, in.doc.view())); break;
      case Stage::kClockRandomTexts: {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        // The 42 bytes are the link nonce (12), the link random (18) and the seal nonce (12). The
        // first two become 16 and 24 characters; the last is used raw. A new key is drawn from
        // getrandom once per 1560 calls, since 1560 * 42 = 65520 and another 42 would pass 65536,
        // so the average time includes a share of that system call.
        uint8_t random[42];
        strong_peer::draw(random, sizeof random);
        char texts[40];
        strong_peer::base64url(texts, random, 12);
        strong_peer::base64url(texts + 16, random + 12, 18);
        benchmark::DoNotOptimize(texts);
        benchmark::DoNotOptimize(now);
        break;
      }
      case Stage::kClaims: {
        char out[4096];
        benchmark::DoNotOptimize(strong_peer::write_claims(out, in.options, kKid, 1767226200, "E4Ye6oJw0IJAvHEz"));
        // Just the returned length is handed to DoNotOptimize, so the barrier makes the bytes
        // written to out count as used too.
        benchmark::ClobberMemory();
        break;
      }
      case Stage::kKeyDerivation: {
        SHA256_CTX sha;
        SHA256_Init(&sha);
        // Secret, label, kid: the same three updates in the same order as in mint, because the
        // order decides the key.
        SHA256_Update(&sha, kSecret.data(), kSecret.size());
        SHA256_Update(&sha, kLabel.data(), kLabel.size());
        SHA256_Update(&sha, kKid.data(), kKid.size());
        SHA256_Final(key, &sha);
        benchmark::DoNotOptimize(key);
        break;
      }
      case Stage::kAesKeySetup: {
        EVP_AEAD_CTX c;
        benchmark::DoNotOptimize(EVP_AEAD_CTX_init(&c, EVP_aead_aes_256_gcm(), key, 32, 16, nullptr));
        EVP_AEAD_CTX_cleanup(&c);
        break;
      }
      case Stage::kSeal: {
        size_t n = 0;
        // blob has the layout mint uses, with the nonce in its first 12 bytes and the claims after
        // them. The output limit of claims_len + 16 is exactly the ciphertext plus the tag, which
        // fills sealed from byte 12 to its end.
        benchmark::DoNotOptimize(EVP_AEAD_CTX_seal(&aead, sealed.data() + 12, &n, in.claims_len + 16, blob.data(), 12,
                                                   blob.data() + 12, in.claims_len, nullptr, 0));
        break;
      }
      case Stage::kLinkText: {
        char* p = link;
        constexpr std::string_view kHead =
            "https://links.example.com/r/v2.k7.1767226200.E4Ye6oJw0IJAvHEz.sgIC-EVbOqIS7cAMDjysRAsA.";
        std::memcpy(p, kHead.data(), kHead.size());
        // Skips the 22 characters of the signature and its dot, which belong to the kHmac stage.
        // The head is 28 + 59 = 87 characters, so the payload starts at 110.
        p += kHead.size() + 23;
        strong_peer::base64url(p, blob.data(), in.blob_len);
        std::string s(link, static_cast<size_t>(p - link) + strong_peer::base64url_len(in.blob_len));
        benchmark::DoNotOptimize(s.data());
        break;
      }
      case Stage::kHmac: {
        HMAC_CTX h;
        HMAC_CTX_init(&h);
        uint8_t mac[32];
        unsigned mac_len = 0;
        // The key is passed in each iteration, so the hashing of the two pads is timed, as it is
        // for each link in mint. The message goes in as one piece here, where mint feeds two
        // because the signature lies between them.
        HMAC_Init_ex(&h, kSecret.data(), kSecret.size(), EVP_sha256(), nullptr);
        HMAC_Update(&h, reinterpret_cast<const uint8_t*>(signed_text.data()), signed_text.size());
        HMAC_Final(&h, mac, &mac_len);
        HMAC_CTX_cleanup(&h);
        char sig[22];
        // The first 16 of the 32 MAC bytes are encoded: five groups of three give 20 characters
        // and the last byte two more, which fills sig exactly.
        strong_peer::base64url(sig, mac, 16);
        benchmark::DoNotOptimize(sig);
        break;
      }
    }
  }
  EVP_AEAD_CTX_cleanup(&aead);
}

// Defines and registers a benchmark per document for one stage: STAGE(Seal) makes
// BM_StrongPeer_Stage_Seal_Full and its _Small twin, both running Stage::kSeal. The last line has
// no semicolon, so the line that uses the macro supplies it.
#define STAGE(name)                                                                                \
  void BM_StrongPeer_Stage_##name##_Full(benchmark::State& s) { run_stage(s, kFullDoc, Stage::k##name); } \
  void BM_StrongPeer_Stage_##name##_Small(benchmark::State& s) { run_stage(s, kSmallDoc, Stage::k##name); } \
  BENCHMARK(BM_StrongPeer_Stage_##name##_Full);                                                    \
  BENCHMARK(BM_StrongPeer_Stage_##name##_Small)
STAGE(Options);
STAGE(ClockRandomTexts);
STAGE(Claims);
STAGE(KeyDerivation);
STAGE(AesKeySetup);
STAGE(Seal);
STAGE(LinkText);
STAGE(Hmac);

// ---- the primitives at the mint's sizes, ours beside BoringSSL's

void BM_Primitive_Sha256_Ours(benchmark::State& state) {
  const std::vector<uint8_t> in(static_cast<size_t>(state.range(0)), 'k');
  uint8_t out[32];
  for (auto _ : state) {
    // The hasher is built anew in each iteration to match the one-shot SHA256 call below. An input
    // of 40 bytes plus at least 9 of padding fits one 64-byte block.
    signedlink::Sha256 h;
    h.update(in);
    h.final(out);
    benchmark::DoNotOptimize(out);
  }
}
void BM_Primitive_Sha256_BoringSSL(benchmark::State& state) {
  const std::vector<uint8_t> in(static_cast<size_t>(state.range(0)), 'k');
  uint8_t out[32];
  for (auto _ : state) {
    SHA256(in.data(), in.size(), out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Primitive_Sha256_Ours)->Arg(40);
BENCHMARK(BM_Primitive_Sha256_BoringSSL)->Arg(40);

// The 37-byte secret is shorter than a SHA-256 block, so HMAC pads it without hashing it first.
// Done in full, 257 bytes take 8 block computations: one per pad, 5 for the message and one for
// the outer digest. 566 bytes take 12.
void BM_Primitive_HmacSha256_Ours(benchmark::State& state) {
  const std::vector<uint8_t> in(static_cast<size_t>(state.range(0)), 'v');
  uint8_t mac[32];
  for (auto _ : state) {
    signedlink::hmac_sha256(mac, signedlink::as_bytes(kSecret), in);
    benchmark::DoNotOptimize(mac);
  }
}
void BM_Primitive_HmacSha256_BoringSSL(benchmark::State& state) {
  const std::vector<uint8_t> in(static_cast<size_t>(state.range(0)), 'v');
  uint8_t mac[32];
  unsigned mac_len = 0;
  for (auto _ : state) {
    HMAC(EVP_sha256(), kSecret.data(), kSecret.size(), in.data(), in.size(), mac, &mac_len);
    benchmark::DoNotOptimize(mac);
  }
}
BENCHMARK(BM_Primitive_HmacSha256_Ours)->Arg(257)->Arg(566);
BENCHMARK(BM_Primitive_HmacSha256_BoringSSL)->Arg(257)->Arg(566);

void BM_Primitive_AesGcmSetupSeal_Ours(benchmark::State& state) {
  std::vector<uint8_t> msg(static_cast<size_t>(state.range(0)), '{');
  const uint8_t key[32] = {7}, nonce[12] = {};
  uint8_t tag[16];
  for (auto _ : state) {
    // Constructed inside the loop so that the key set-up is timed along with the seal, as the
    // BoringSSL twin does with its init.
    signedlink::AesGcm256 aead(std::span<const uint8_t, 32>(key, 32));
    benchmark::DoNotOptimize(aead.seal(msg, tag, nonce));
    benchmark::ClobberMemory();
  }
}
void BM_Primitive_AesGcmSetupSeal_BoringSSL(benchmark::State& state) {
  // out has 16 bytes more than the message for the tag, which the seal appends to the ciphertext:
  // 136 bytes for a message of 120.
  std::vector<uint8_t> msg(static_cast<size_t>(state.range(0)), '{'), out(msg.size() + 16);
  const uint8_t key[32] = {7}, nonce[12] = {};
  for (auto _ : state) {
    EVP_AEAD_CTX c;
    size_t n = 0;
    if (!EVP_AEAD_CTX_init(&c, EVP_aead_aes_256_gcm(), key, 32, 16, nullptr) ||
        !EVP_AEAD_CTX_seal(&c, out.data(), &n, out.size(), nonce, 12, msg.data(), msg.size(), nullptr, 0)) {
      std::abort();
    }
    EVP_AEAD_CTX_cleanup(&c);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Primitive_AesGcmSetupSeal_Ours)->Arg(120)->Arg(352);
BENCHMARK(BM_Primitive_AesGcmSetupSeal_BoringSSL)->Arg(120)->Arg(352);

}  // namespace

int main(int argc, char** argv) {
  // The library check comes first, and when it fails the documents are not compared. Both run
  // before the arguments are parsed, so even a run that measures nothing does the full comparison.
  if (!libcrypto_check() || !same_as_library()) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
