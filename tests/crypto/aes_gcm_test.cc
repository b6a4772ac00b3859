// AES-256, GHASH and AES-256-GCM on every code path: the FIPS 197 known
// answer, the NIST CAVP and Wycheproof vectors, OpenSSL as an independent
// oracle on random inputs, and the hardware paths against the software ones.
#include "crypto/aes_gcm.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/mman.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/cpu_features.h"
#include "crypto/aes.h"
#include "crypto/aes_bitsliced.h"
#include "support/cpu_paths.h"
#include "support/vector_file.h"

namespace signedlink {
namespace {

using testing::from_hex;
using testing::hide_cpu_features;
using testing::to_hex;
using Bytes = std::vector<uint8_t>;

// Each combination of software and hardware paths, by the features it
// hides; a hardware case accepts whichever hardware path the processor has.
struct PathCase {
  const char* name;
  bool hardware_aes;
  bool hardware_ghash;
  uint32_t hidden() const {
    return (hardware_aes ? 0u : uint32_t{kCpuAes}) | (hardware_ghash ? 0u : uint32_t{kCpuClmul});
  }
};
constexpr PathCase kPaths[] = {
    {"Software", false, false},
    {"Hardware", true, true},
    {"HardwareAesMaskedHash", true, false},
    {"BitslicedHardwareHash", false, true},
};

bool path_present(const PathCase& c) {
  hide_cpu_features(0);
  return (!c.hardware_aes || cpu_has(kCpuAes)) && (!c.hardware_ghash || cpu_has(kCpuClmul));
}

class GcmPathTest : public ::testing::TestWithParam<PathCase> {
 protected:
  void SetUp() override {
    if (!path_present(GetParam())) GTEST_SKIP() << "processor lacks " << GetParam().name;
    hide_cpu_features(GetParam().hidden());
  }
  void TearDown() override { hide_cpu_features(0); }
};

std::span<const uint8_t, 32> key_span(const Bytes& k) {
  return std::span<const uint8_t, 32>(k.data(), 32);
}
std::span<const uint8_t, 12> nonce_span(const Bytes& n) {
  return std::span<const uint8_t, 12>(n.data(), 12);
}

// openssl_seal is the oracle: ciphertext followed by the 16-byte tag.
Bytes openssl_seal(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& pt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(pt.size() + 16);
  int len = 0;
  EXPECT_EQ(1, EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()));
  if (!aad.empty()) {
    EXPECT_EQ(1, EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())));
  }
  if (!pt.empty()) {
    EXPECT_EQ(1, EVP_EncryptUpdate(ctx, out.data(), &len, pt.data(), static_cast<int>(pt.size())));
  }
  EXPECT_EQ(1, EVP_EncryptFinal_ex(ctx, out.data() + pt.size(), &len));
  EXPECT_EQ(1, EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + pt.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// ours_seal seals pt in a buffer with the tag written right after the data,
// as the link's sealed blob is laid out.
Bytes ours_seal(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& pt) {
  Bytes buf(pt);
  buf.resize(pt.size() + 16);
  AesGcm256 gcm(key_span(key));
  EXPECT_TRUE(gcm.seal(std::span<uint8_t>(buf.data(), pt.size()), buf.data() + pt.size(),
                       nonce_span(nonce), aad));
  return buf;
}

Bytes random_bytes(std::mt19937_64& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

TEST(AesBitslicedTest, SboxCircuitMatchesTheFieldInverse) {
  auto mul = [](unsigned a, unsigned b) {
    unsigned r = 0;
    for (; b; b >>= 1, a = (a << 1) ^ ((a & 0x80) ? 0x11b : 0)) r ^= (b & 1) ? a : 0;
    return r & 0xff;
  };
  for (unsigned x = 0; x < 256; ++x) {
    unsigned inv = 0;
    for (unsigned y = 1; y < 256 && x != 0; ++y)
      if (mul(x, y) == 1) inv = y;
    unsigned s = inv;
    for (unsigned r = 1; r < 5; ++r) s ^= ((inv << r) | (inv >> (8 - r))) & 0xff;
    s ^= 0x63;
    // Each of the eight byte lanes gets a different input.
    uint64_t in = 0;
    for (unsigned lane = 0; lane < 8; ++lane) in |= uint64_t{(x + 37 * lane) & 0xff} << (8 * lane);
    const uint64_t out = aes_bitsliced_sbox_for_testing(in);
    EXPECT_EQ(out & 0xff, s) << "x=" << x;
  }
}

// FIPS 197 appendix C.3: AES-256 on the key 00 01 .. 1f.
TEST_P(GcmPathTest, Fips197Aes256KnownAnswer) {
  Bytes key(32);
  for (unsigned i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
  const Bytes pt = from_hex("00112233445566778899aabbccddeeff");
  const std::string want = "8ea2b7ca516745bfeafc49904b496089";
  const AesImpl* aes = aes_impl();
  ASSERT_EQ(aes != aes_paths().software, GetParam().hardware_aes);
  AesKey k;
  aes->expand_key(&k, key.data());
  uint8_t out[16];
  aes->encrypt_block(out, k, pt.data());
  EXPECT_EQ(to_hex(out, 16), want);
}

TEST_P(GcmPathTest, ChoosesTheExpectedPaths) {
  Bytes key(32, 7);
  AesGcm256 gcm(key_span(key));
  EXPECT_EQ(gcm.aes_path() != aes_paths().software, GetParam().hardware_aes)
      << gcm.aes_path()->name;
  EXPECT_EQ(gcm.ghash_path() != ghash_paths().software, GetParam().hardware_ghash)
      << gcm.ghash_path()->name;
}

// The CAVP files cover IV lengths other than 96 bits and truncated tags,
// which this AEAD does not offer; those records are counted and skipped.
TEST_P(GcmPathTest, CavpEncrypt) {
  const auto records = testing::read_rsp(testing::vector_path("cavp/gcmEncryptExtIV256.rsp"));
  const std::set<std::string> fields = {"Count", "Key", "IV", "PT", "AAD", "CT", "Tag"};
  size_t run = 0, skipped = 0;
  for (const auto& r : records) {
    if (r.section.at("IVlen") != "96" || r.section.at("Taglen") != "128") {
      ++skipped;
      continue;
    }
    std::set<std::string> seen;
    for (const auto& [k, v] : r.fields) seen.insert(k);
    ASSERT_EQ(seen, fields) << "line " << r.line;
    ASSERT_TRUE(r.flags.empty()) << "line " << r.line;
    const Bytes sealed = ours_seal(r.hex("Key"), r.hex("IV"), r.hex("AAD"), r.hex("PT"));
    EXPECT_EQ(to_hex(sealed), r.at("CT") + r.at("Tag")) << "line " << r.line;
    ++run;
  }
  EXPECT_EQ(run, 375u);  // 25 sections of 15
  EXPECT_EQ(skipped, 7875u - 375u);
}

TEST_P(GcmPathTest, CavpDecrypt) {
  const auto records = testing::read_rsp(testing::vector_path("cavp/gcmDecrypt256.rsp"));
  size_t run = 0, refused = 0, skipped = 0;
  for (const auto& r : records) {
    if (r.section.at("IVlen") != "96" || r.section.at("Taglen") != "128") {
      ++skipped;
      continue;
    }
    const bool fail = r.flags.size() == 1 && r.flags[0] == "FAIL";
    ASSERT_TRUE(fail || (r.flags.empty() && r.has("PT"))) << "line " << r.line;
    ASSERT_EQ(r.fields.size(), fail ? 6u : 7u) << "line " << r.line;
    const Bytes key = r.hex("Key"), iv = r.hex("IV"), aad = r.hex("AAD"), tag = r.hex("Tag");
    Bytes data = r.hex("CT");
    AesGcm256 gcm(key_span(key));
    const bool opened =
        gcm.open(data, std::span<const uint8_t, 16>(tag.data(), 16), nonce_span(iv), aad);
    EXPECT_EQ(opened, !fail) << "line " << r.line;
    if (fail) {
      EXPECT_EQ(data, Bytes(data.size(), 0)) << "line " << r.line;
      ++refused;
    } else {
      EXPECT_EQ(to_hex(data), r.at("PT")) << "line " << r.line;
    }
    ++run;
  }
  EXPECT_EQ(run, 375u);  // 25 sections of 15
  EXPECT_GT(refused, 0u);
  EXPECT_EQ(skipped, 7875u - 375u);
}

// Wycheproof: the 256-bit-key groups with 96-bit IVs and 128-bit tags.
TEST_P(GcmPathTest, Wycheproof) {
  const auto doc = nlohmann::json::parse(
      testing::read_file(testing::vector_path("wycheproof/aes_gcm_test.json")));
  size_t run = 0, skipped = 0;
  for (const auto& group : doc.at("testGroups")) {
    const bool fits =
        group.at("keySize") == 256 && group.at("ivSize") == 96 && group.at("tagSize") == 128;
    for (const auto& t : group.at("tests")) {
      if (!fits) {
        ++skipped;
        continue;
      }
      const std::string id = "tcId " + std::to_string(t.at("tcId").get<int>());
      const Bytes key = from_hex(t.at("key")), iv = from_hex(t.at("iv")),
                  aad = from_hex(t.at("aad"));
      const Bytes msg = from_hex(t.at("msg")), ct = from_hex(t.at("ct")),
                  tag = from_hex(t.at("tag"));
      const std::string result = t.at("result");
      ASSERT_NE(result, "acceptable") << id;
      if (result == "valid") {
        Bytes want = ct;
        want.insert(want.end(), tag.begin(), tag.end());
        EXPECT_EQ(ours_seal(key, iv, aad, msg), want) << id;
      }
      Bytes data = ct;
      AesGcm256 gcm(key_span(key));
      const bool opened =
          gcm.open(data, std::span<const uint8_t, 16>(tag.data(), 16), nonce_span(iv), aad);
      EXPECT_EQ(opened, result == "valid") << id;
      EXPECT_EQ(data, opened ? msg : Bytes(ct.size(), 0)) << id;
      ++run;
    }
  }
  EXPECT_GT(run, 0u);
  std::printf("wycheproof: %zu run, %zu skipped (other key, IV or tag sizes)\n", run, skipped);
}

// Random keys, nonces and associated data for every length 0..1100 and some
// longer ones, sealed by OpenSSL and by us, then opened by us.
TEST_P(GcmPathTest, MatchesOpenSsl) {
  std::mt19937_64 rng(0x5eed0001);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 1100; ++n) lengths.push_back(n);
  for (size_t n : {4095u, 4096u, 16383u, 16384u, 16385u, 65535u, 65536u}) lengths.push_back(n);
  for (size_t n : lengths) {
    const Bytes key = random_bytes(rng, 32), nonce = random_bytes(rng, 12);
    const Bytes aad = random_bytes(rng, n % 3 == 0 ? 0 : rng() % 80);
    const Bytes pt = random_bytes(rng, n);
    const Bytes sealed = ours_seal(key, nonce, aad, pt);
    ASSERT_EQ(to_hex(sealed), to_hex(openssl_seal(key, nonce, aad, pt))) << "length " << n;
    Bytes data(sealed.begin(), sealed.end() - 16);
    AesGcm256 gcm(key_span(key));
    ASSERT_TRUE(gcm.open(data, std::span<const uint8_t, 16>(sealed.data() + n, 16),
                         nonce_span(nonce), aad));
    ASSERT_EQ(data, pt) << "length " << n;
  }
}

// One key seals many messages: the hash key powers prepared for a long
// message must not disturb a short one, and the reverse.
TEST_P(GcmPathTest, OneKeyManyMessages) {
  std::mt19937_64 rng(0x5eed0002);
  const Bytes key = random_bytes(rng, 32);
  AesGcm256 gcm(key_span(key));
  for (size_t n : {3u, 200u, 17u, 1000u, 64u, 0u, 129u}) {
    const Bytes nonce = random_bytes(rng, 12), aad = random_bytes(rng, n % 50),
                pt = random_bytes(rng, n);
    Bytes buf = pt;
    buf.resize(n + 16);
    ASSERT_TRUE(
        gcm.seal(std::span<uint8_t>(buf.data(), n), buf.data() + n, nonce_span(nonce), aad));
    EXPECT_EQ(buf, openssl_seal(key, nonce, aad, pt)) << "length " << n;
  }
}

// Any changed byte of the ciphertext, the tag or the associated data, or a
// different nonce or key, fails the check, and the buffer comes back zeroed.
TEST_P(GcmPathTest, OpenRefusesEveryChangeAndWipes) {
  std::mt19937_64 rng(0x5eed0003);
  const Bytes key = random_bytes(rng, 32), nonce = random_bytes(rng, 12);
  const Bytes aad = random_bytes(rng, 21), pt = random_bytes(rng, 45);
  const Bytes sealed = ours_seal(key, nonce, aad, pt);
  auto try_open = [&](Bytes blob, Bytes k, Bytes iv, Bytes a) {
    Bytes data(blob.begin(), blob.end() - 16);
    AesGcm256 gcm(key_span(k));
    const bool ok = gcm.open(data, std::span<const uint8_t, 16>(blob.data() + data.size(), 16),
                             nonce_span(iv), a);
    EXPECT_EQ(data, ok ? pt : Bytes(data.size(), 0));
    return ok;
  };
  EXPECT_TRUE(try_open(sealed, key, nonce, aad));
  for (size_t i = 0; i < sealed.size(); ++i) {
    Bytes bad = sealed;
    bad[i] ^= static_cast<uint8_t>(1u << (i % 8));
    EXPECT_FALSE(try_open(bad, key, nonce, aad)) << "byte " << i;
  }
  for (size_t i = 0; i < aad.size(); ++i) {
    Bytes bad = aad;
    bad[i] ^= 0x80;
    EXPECT_FALSE(try_open(sealed, key, nonce, bad)) << "aad byte " << i;
  }
  Bytes other_nonce = nonce, other_key = key;
  other_nonce[11] ^= 1;
  other_key[0] ^= 1;
  EXPECT_FALSE(try_open(sealed, key, other_nonce, aad));
  EXPECT_FALSE(try_open(sealed, other_key, nonce, aad));
  EXPECT_FALSE(try_open(sealed, key, nonce, Bytes(aad.begin(), aad.end() - 1)));
}

INSTANTIATE_TEST_SUITE_P(Paths, GcmPathTest, ::testing::ValuesIn(kPaths),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The hardware paths against the software ones for every length 0..1024
// (with and without associated data).
TEST(GcmCrossCheckTest, HardwareMatchesSoftware) {
  if (!path_present(kPaths[1])) GTEST_SKIP() << "processor lacks hardware AES or carry-less multiply";
  std::mt19937_64 rng(0x5eed0004);
  for (size_t n = 0; n <= 1024; ++n) {
    const Bytes key = random_bytes(rng, 32), nonce = random_bytes(rng, 12);
    const Bytes aad = random_bytes(rng, n % 2 ? n % 70 : 0), pt = random_bytes(rng, n);
    hide_cpu_features(0);
    const Bytes hw = ours_seal(key, nonce, aad, pt);
    hide_cpu_features(kCpuAes | kCpuClmul);
    const Bytes sw = ours_seal(key, nonce, aad, pt);
    hide_cpu_features(0);
    ASSERT_EQ(to_hex(hw), to_hex(sw)) << "length " << n;
  }
}

// The length limit, checked where seal checks it: a buffer of 2^36 bytes
// cannot be made in a test, so the check itself is exercised.
TEST(GcmLimitTest, LengthCheck) {
  EXPECT_TRUE(aes_gcm_length_ok(0));
  EXPECT_TRUE(aes_gcm_length_ok(kAesGcmMaxPlaintextLen));
  EXPECT_FALSE(aes_gcm_length_ok(kAesGcmMaxPlaintextLen + 1));
  EXPECT_FALSE(aes_gcm_length_ok(uint64_t{1} << 36));
  EXPECT_FALSE(aes_gcm_length_ok(UINT64_MAX));
  // 2^32 - 2 blocks: counter values 2 .. 2^32 - 1, never wrapping onto 0 or 1.
  static_assert(kAesGcmMaxPlaintextLen == ((uint64_t{1} << 32) - 2) * 16);
}

// seal and open refuse data longer than one nonce may cover before they touch
// a byte of it: the data lies in an address range mapped with no access at
// all (reserved, never backed), so any read or write ends the test.
TEST_P(GcmPathTest, SealAndOpenRefuseTooLongDataUntouched) {
  if (sizeof(size_t) < 8) GTEST_SKIP() << "no room for 2^36 bytes of address space";
  // Computed in 64 bits: a 32-bit size_t cannot hold it (those ABIs skip above).
  constexpr size_t kMapLen = static_cast<size_t>(uint64_t{1} << 36);
  void* map = mmap(nullptr, kMapLen, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(map, MAP_FAILED) << "cannot reserve 2^36 bytes of address space";
  auto* base = static_cast<uint8_t*>(map);
  const Bytes key(32, 0x11), nonce(12, 0x22);
  AesGcm256 gcm(key_span(key));
  for (size_t len : {static_cast<size_t>(kAesGcmMaxPlaintextLen) + 1, kMapLen}) {
    Bytes tag(16, 0xa5);
    EXPECT_FALSE(gcm.seal(std::span<uint8_t>(base, len), tag.data(), nonce_span(nonce))) << len;
    EXPECT_EQ(tag, Bytes(16, 0xa5)) << "seal wrote a tag for " << len << " bytes";
    EXPECT_FALSE(gcm.open(std::span<uint8_t>(base, len), std::span<const uint8_t, 16>(tag.data(), 16),
                          nonce_span(nonce)))
        << len;
  }
  ASSERT_EQ(munmap(map, kMapLen), 0);
}

// The 32-bit counter wraps modulo 2^32 inside the counter block and leaves
// the nonce bytes alone, on each AES path (the hardware case on whichever
// hardware AES the processor has); libcrypto's AES-256 on each counter block
// is the oracle.
class AesCounterWrapTest : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override { hide_cpu_features(0); }
};

TEST_P(AesCounterWrapTest, CounterWrapsInItsLastFourBytes) {
  const bool hardware = GetParam();
  hide_cpu_features(hardware ? 0u : uint32_t{kCpuAes});
  if (hardware && !cpu_has(kCpuAes)) GTEST_SKIP() << "processor lacks hardware AES";
  const AesImpl* aes = aes_impl();
  ASSERT_EQ(aes != aes_paths().software, hardware) << aes->name;

  const Bytes key(32, 0x42);
  uint8_t start[16];
  for (unsigned i = 0; i < 16; ++i) start[i] = static_cast<uint8_t>(i);
  start[12] = start[13] = start[14] = 0xff;
  start[15] = 0xfe;
  // 13 blocks from 0xfffffffe, the last one partial: counter values
  // 0xfffffffe, 0xffffffff, 0, 1, ... 10.
  Bytes counters;
  for (uint32_t n = 0; n < 13; ++n) {
    const uint32_t value = 0xfffffffeu + n;
    counters.insert(counters.end(), start, start + 12);
    for (int shift = 24; shift >= 0; shift -= 8) counters.push_back(static_cast<uint8_t>(value >> shift));
  }
  Bytes want(counters.size());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  ASSERT_EQ(1, EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr));
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  ASSERT_EQ(1, EVP_EncryptUpdate(ctx, want.data(), &len, counters.data(),
                                 static_cast<int>(counters.size())));
  EVP_CIPHER_CTX_free(ctx);
  want.resize(200);

  AesKey k;
  aes->expand_key(&k, key.data());
  uint8_t counter[16];
  std::memcpy(counter, start, 16);
  Bytes stream(200, 0);
  aes->ctr32(stream, counter, k);
  EXPECT_EQ(to_hex(stream), to_hex(want));
  EXPECT_EQ(to_hex(counter, 16), "000102030405060708090a0b0000000b");
}

INSTANTIATE_TEST_SUITE_P(Paths, AesCounterWrapTest, ::testing::Values(false, true),
                         [](const auto& param_info) { return param_info.param ? "Hardware" : "Bitsliced"; });

}  // namespace
}  // namespace signedlink
