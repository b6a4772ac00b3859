// Every path of every primitive, run directly from its registry: each
// available table against the software one over every length from 0 to 1024
// bytes, whatever the process-wide choice is; the chooser takes the first
// hardware table there is; every table has a name of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/base64url.h"
#include "crypto/aes.h"
#include "crypto/aes_gcm.h"
#include "crypto/chacha20.h"
#include "crypto/ghash.h"
#include "crypto/sha256.h"
#include "support/cpu_paths.h"

namespace signedlink {
namespace {

constexpr size_t kMaxLen = 1024;

std::vector<uint8_t> bytes(size_t len, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(len);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// The registry's promises, for any primitive.
template <class Table>
void check_registry(const PathRegistry<Table>& paths, const Table* chosen) {
  const auto available = paths.available();
  ASSERT_GE(available.num, 1u);
  EXPECT_EQ(available.tables[0], paths.software);
  EXPECT_EQ(chosen, available.num > 1 ? available.tables[1] : paths.software)
      << "the chooser takes the first hardware table there is";
  std::set<std::string> names;
  for (const Table* t : available) {
    ASSERT_NE(t->name, nullptr);
    EXPECT_FALSE(std::string(t->name).empty());
    EXPECT_TRUE(names.insert(t->name).second) << t->name << " twice";
  }
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::hide_cpu_features(0); }
  void TearDown() override { testing::hide_cpu_features(0); }
};

TEST_F(RegistryTest, EveryRegistryKeepsItsPromises) {
  check_registry(sha256_paths(), sha256_impl());
  check_registry(aes_paths(), aes_impl());
  check_registry(ghash_paths(), ghash_impl());
  check_registry(aes_gcm_seal_paths(), aes_gcm_seal_impl());
  check_registry(base64url_paths(), base64url_impl());
  check_registry(chacha20_paths(), chacha20_impl());
}

TEST_F(RegistryTest, HiddenFeaturesLeaveOnlyTheSoftwareTables) {
  testing::hide_cpu_features(kCpuAllFeatures);
  EXPECT_EQ(sha256_paths().available().num, 1u);
  EXPECT_EQ(aes_paths().available().num, 1u);
  EXPECT_EQ(ghash_paths().available().num, 1u);
  EXPECT_EQ(aes_gcm_seal_paths().available().num, 1u);
  EXPECT_EQ(base64url_paths().available().num, 1u);
  EXPECT_EQ(chacha20_paths().available().num, 1u);
}

TEST_F(RegistryTest, Sha256PathsAgreeWithThePortableOne) {
  const Sha256Impl* ref = sha256_paths().software;
  const std::vector<uint8_t> data = bytes(kMaxLen, 1);
  for (const Sha256Impl* t : sha256_paths().available()) {
    for (size_t num_blocks = 0; num_blocks <= kMaxLen / kSha256BlockLen; ++num_blocks) {
      uint32_t a[8], b[8];
      for (uint32_t i = 0; i < 8; ++i) a[i] = b[i] = 0x01020304u * (i + 1);
      ref->blocks(a, data.data(), num_blocks);
      t->blocks(b, data.data(), num_blocks);
      ASSERT_EQ(std::vector<uint32_t>(a, a + 8), std::vector<uint32_t>(b, b + 8))
          << t->name << ", " << num_blocks << " blocks";
    }
  }
}

// blocks_x3 against one block at a time through the portable path: three
// different states and blocks, so that a lane mixed up with another or a
// block read from the wrong lane shows.
TEST_F(RegistryTest, Sha256ThreeBlockCallsAgreeWithSingleBlocks) {
  const Sha256Impl* ref = sha256_paths().software;
  for (const Sha256Impl* t : sha256_paths().available()) {
    ASSERT_NE(t->blocks_x3, nullptr) << t->name;
    ASSERT_NE(t->x3_name, nullptr) << t->name;
    for (uint32_t seed = 0; seed < 8; ++seed) {
      const std::vector<uint8_t> data = bytes(kSha256NumLanes * kSha256BlockLen, 100 + seed);
      uint32_t want[kSha256NumLanes][8], got[kSha256NumLanes][8];
      for (size_t s = 0; s < kSha256NumLanes; ++s) {
        for (uint32_t i = 0; i < 8; ++i) want[s][i] = got[s][i] = 0x9e3779b9u * (seed * 31 + static_cast<uint32_t>(s) * 8 + i + 1);
        ref->blocks(want[s], data.data() + kSha256BlockLen * s, 1);
      }
      t->blocks_x3(got, data.data());
      for (size_t s = 0; s < kSha256NumLanes; ++s) {
        ASSERT_EQ(std::vector<uint32_t>(want[s], want[s] + 8), std::vector<uint32_t>(got[s], got[s] + 8))
            << t->name << ", seed " << seed << ", lane " << s;
      }
    }
  }
}

TEST_F(RegistryTest, AesPathsAgreeWithTheBitslicedOne) {
  const AesImpl* ref = aes_paths().software;
  const std::vector<uint8_t> key = bytes(32, 2);
  const std::vector<uint8_t> data = bytes(kMaxLen, 3);
  AesKey ref_key;
  ref->expand_key(&ref_key, key.data());
  for (const AesImpl* t : aes_paths().available()) {
    AesKey k;
    t->expand_key(&k, key.data());
    uint8_t a[16], b[16];
    ref->encrypt_block(a, ref_key, data.data());
    t->encrypt_block(b, k, data.data());
    ASSERT_EQ(std::vector<uint8_t>(a, a + 16), std::vector<uint8_t>(b, b + 16)) << t->name;
    if (t->expand_key_hash != nullptr) {
      // The same schedule, and the zero block encrypted beside it.
      AesKey kh;
      uint8_t h[16], zero[16] = {};
      t->expand_key_hash(&kh, key.data(), h);
      ASSERT_EQ(0, std::memcmp(&kh, &k, t->key_len)) << t->name;
      ref->encrypt_block(a, ref_key, zero);
      ASSERT_EQ(std::vector<uint8_t>(a, a + 16), std::vector<uint8_t>(h, h + 16)) << t->name;
    }
    for (size_t len = 0; len <= kMaxLen; ++len) {
      std::vector<uint8_t> x(data.begin(), data.begin() + static_cast<ptrdiff_t>(len)), y = x;
      // A counter near the wrap of its last four bytes.
      uint8_t cx[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFA};
      uint8_t cy[16];
      std::copy(cx, cx + 16, cy);
      ref->ctr32(x, cx, ref_key);
      t->ctr32(y, cy, k);
      ASSERT_EQ(x, y) << t->name << ", " << len << " bytes";
      ASSERT_EQ(std::vector<uint8_t>(cx, cx + 16), std::vector<uint8_t>(cy, cy + 16)) << t->name << ", " << len;
    }
  }
}

TEST_F(RegistryTest, GhashPathsAgreeWithTheMaskedOne) {
  const GhashImpl* ref = ghash_paths().software;
  const std::vector<uint8_t> h = bytes(16, 4);
  const std::vector<uint8_t> data = bytes(kMaxLen, 5);
  // A state that is not zero, as after the associated data.
  const std::vector<uint8_t> start = bytes(16, 7);
  for (const GhashImpl* t : ghash_paths().available()) {
    for (size_t len = 0; len <= kMaxLen; ++len) {
      // The powers for every group width, whatever the length (GCM prepares
      // for the associated data and the message together, then hashes each),
      // so that every loop of a path meets every tail.
      for (size_t num_blocks : {size_t{1}, size_t{2}, size_t{4}, size_t{8}}) {
        GhashKey a, b;
        ref->init(&a, h.data());
        t->init(&b, h.data());
        ref->prepare(&a, num_blocks);
        t->prepare(&b, num_blocks);
        std::vector<uint8_t> sa = start, sb = start;
        ref->update(sa.data(), a, {data.data(), len});
        t->update(sb.data(), b, {data.data(), len});
        ASSERT_EQ(sa, sb) << t->name << ", " << len << " bytes, powers for " << num_blocks
                          << " blocks";
        // finish: the same data, then a lengths block, as two updates.
        if (t->finish == nullptr) continue;
        const std::vector<uint8_t> lengths = bytes(16, static_cast<uint8_t>(len));
        sa = start;
        sb = start;
        ref->update(sa.data(), a, {data.data(), len});
        ref->update(sa.data(), a, lengths);
        t->finish(sb.data(), b, {data.data(), len}, lengths.data());
        ASSERT_EQ(sa, sb) << t->name << " finish, " << len << " bytes, powers for " << num_blocks
                          << " blocks";
      }
    }
  }
}

// A sealing path seals every length it takes as the software AES-GCM does,
// with the powers prepared for any group width, and writes no byte outside
// the data and the tag (its last partial block is read and written as the
// data's last 16 bytes).
TEST_F(RegistryTest, AesGcmSealPathsAgreeWithTheSoftwareOne) {
  const std::vector<uint8_t> key = bytes(32, 8), nonce = bytes(12, 9), data = bytes(kMaxLen, 10);
  const std::span<const uint8_t, 32> key_span(key.data(), 32);
  std::vector<std::vector<uint8_t>> want(kMaxLen + 1);
  testing::hide_cpu_features(kCpuAllFeatures);
  {
    AesGcm256 ref(key_span);
    for (size_t len = 0; len <= kMaxLen; ++len) {
      want[len].assign(data.begin(), data.begin() + static_cast<ptrdiff_t>(len));
      want[len].resize(len + 16);
      ASSERT_TRUE(ref.seal({want[len].data(), len}, want[len].data() + len,
                           std::span<const uint8_t, 12>(nonce.data(), 12)));
    }
  }
  testing::hide_cpu_features(0);
  for (const AesGcmSealImpl* t : aes_gcm_seal_paths().available()) {
    if (t->seal == nullptr) continue;
    ASSERT_NE(t->aes, nullptr);
    ASSERT_NE(t->ghash, nullptr);
    ASSERT_LE(t->max_len, kMaxLen);
    AesKey aes_key;
    uint8_t h[16] = {};
    t->aes->expand_key(&aes_key, key.data());
    t->aes->encrypt_block(h, aes_key, h);
    for (size_t width : {size_t{1}, size_t{2}, size_t{4}, size_t{8}}) {
      GhashKey hash_key;
      t->ghash->init(&hash_key, h);
      t->ghash->prepare(&hash_key, width);
      for (size_t len = 0; len <= t->max_len; ++len) {
        // Guard bytes on both sides of the data, and the tag apart.
        std::vector<uint8_t> buf(len + 64, 0xA5);
        std::copy(data.begin(), data.begin() + static_cast<ptrdiff_t>(len), buf.begin() + 32);
        uint8_t tag[16];
        t->seal({buf.data() + 32, len}, tag, nonce.data(), aes_key, hash_key);
        std::vector<uint8_t> got(buf.begin() + 32, buf.begin() + 32 + static_cast<ptrdiff_t>(len));
        got.insert(got.end(), tag, tag + 16);
        ASSERT_EQ(got, want[len]) << t->name << ", " << len << " bytes, width " << width;
        for (size_t i = 0; i < 32; ++i) {
          ASSERT_EQ(buf[i], 0xA5) << t->name << ", " << len << " bytes: wrote before the data";
          ASSERT_EQ(buf[32 + len + i], 0xA5) << t->name << ", " << len << " bytes: wrote after the data";
        }
      }
    }
  }
}

TEST_F(RegistryTest, Base64urlPathsAgreeWithThePortableOne) {
  const Base64urlImpl* ref = base64url_paths().software;
  const std::vector<uint8_t> data = bytes(kMaxLen, 6);
  for (const Base64urlImpl* t : base64url_paths().available()) {
    for (size_t len = 0; len <= kMaxLen; ++len) {
      std::string a(base64url_len(len), '?'), b = a;
      ref->encode(a.data(), {data.data(), len});
      t->encode(b.data(), {data.data(), len});
      ASSERT_EQ(a, b) << t->name << ", " << len << " bytes";
    }
  }
}

// Every ChaCha20 path against the build's own over every length from 0 to
// 1024 bytes (each chunk width meets every tail), from counter 0 and from
// counters whose chunks run past 2^32 - 1 into blocks that are thrown away.
TEST_F(RegistryTest, ChaCha20PathsAgreeWithTheBuildOne) {
  const ChaCha20Impl* ref = chacha20_paths().software;
  const std::vector<uint8_t> key = bytes(kChaCha20KeyLen, 8), nonce = bytes(kChaCha20NonceLen, 9);
  const std::span<const uint8_t, kChaCha20KeyLen> k(key.data(), kChaCha20KeyLen);
  const std::span<const uint8_t, kChaCha20NonceLen> n(nonce.data(), kChaCha20NonceLen);
  for (const ChaCha20Impl* t : chacha20_paths().available()) {
    ASSERT_GE(t->num_blocks, 1u) << t->name;
    ASSERT_LE(t->num_blocks, kChaCha20MaxChunkBlocks) << t->name;
    for (uint32_t counter : {0u, 0xFFFFFFF0u, 0xFFFFFFFDu}) {
      const auto max_len = static_cast<size_t>(
          std::min<uint64_t>(kMaxLen, ((uint64_t{1} << 32) - counter) * kChaCha20BlockLen));
      for (size_t len = 0; len <= max_len; ++len) {
        std::vector<uint8_t> a(len, 0xAA), b(len, 0x55);
        chacha20_keystream_on(*ref, a, k, counter, n);
        chacha20_keystream_on(*t, b, k, counter, n);
        ASSERT_EQ(a, b) << t->name << ", counter " << counter << ", " << len << " bytes";
      }
    }
  }
}

}  // namespace
}  // namespace signedlink
