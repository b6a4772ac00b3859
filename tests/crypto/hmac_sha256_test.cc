// HMAC-SHA-256 on both SHA-256 compression paths: RFC 4231, the NIST HMAC
// vectors (MACs truncated to Tlen bytes), Wycheproof, and a differential
// check against libcrypto with keys on both sides of the block size.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "crypto/hmac_sha256.h"
#include "sha256_path_fixture.h"
#include "support/vector_file.h"

namespace signedlink {
namespace {

using testing::from_hex;
using testing::read_file;
using testing::read_rsp;
using testing::Sha256PathTest;
using testing::to_hex;
using testing::vector_path;

std::vector<uint8_t> mac(const std::vector<uint8_t>& key, const std::vector<uint8_t>& msg) {
  std::vector<uint8_t> out(kSha256DigestLen);
  hmac_sha256(out.data(), key, msg);
  return out;
}

std::string mac_hex_prefix(const std::vector<uint8_t>& key, const std::vector<uint8_t>& msg,
                           size_t prefix_len) {
  const auto full = mac(key, msg);
  return to_hex(full.data(), prefix_len);
}

class HmacSha256Vectors : public Sha256PathTest {};

TEST_P(HmacSha256Vectors, Rfc4231) {
  const auto records = read_rsp(vector_path("rfc4231/rfc-4231-sha256.txt"));
  ASSERT_EQ(records.size(), 6u);
  for (const auto& r : records) {
    std::vector<uint8_t> msg = r.hex("Msg");
    ASSERT_EQ(msg.size() * 8, std::stoul(r.at("Len"))) << "line " << r.line;
    EXPECT_EQ(to_hex(mac(r.hex("Key"), msg)), r.at("MD")) << "line " << r.line;
  }
}

TEST_P(HmacSha256Vectors, NistTruncated) {
  size_t num_cases = 0;
  for (const auto& r : read_rsp(vector_path("cavp/HMAC.rsp"))) {
    if (r.section.count("L") == 0 || r.section.at("L") != "32") continue;
    const std::vector<uint8_t> key = r.hex("Key");
    ASSERT_EQ(key.size(), std::stoul(r.at("Klen"))) << "line " << r.line;
    const size_t tag_len = std::stoul(r.at("Tlen"));
    ASSERT_LE(tag_len, kSha256DigestLen);
    EXPECT_EQ(mac_hex_prefix(key, r.hex("Msg"), tag_len), r.at("Mac")) << "line " << r.line;
    ++num_cases;
  }
  EXPECT_EQ(num_cases, 225u);
}

// Valid cases must give the tag (full or truncated to tagSize bits); invalid
// ones (a modified tag) must not. Every case of the file fits this MAC.
TEST_P(HmacSha256Vectors, Wycheproof) {
  const auto doc =
      nlohmann::json::parse(read_file(vector_path("wycheproof/hmac_sha256_test.json")));
  size_t num_cases = 0;
  size_t num_skipped = 0;
  for (const auto& group : doc.at("testGroups")) {
    const size_t tag_len = group.at("tagSize").get<size_t>() / 8;
    for (const auto& t : group.at("tests")) {
      const std::string result = t.at("result");
      const std::vector<uint8_t> key = from_hex(t.at("key"));
      const std::string want = t.at("tag");
      if (tag_len > kSha256DigestLen || want.size() != 2 * tag_len || result == "acceptable") {
        ++num_skipped;
        continue;
      }
      const std::string got = mac_hex_prefix(key, from_hex(t.at("msg")), tag_len);
      if (result == "valid") {
        EXPECT_EQ(got, want) << "tcId " << t.at("tcId");
      } else {
        EXPECT_NE(got, want) << "tcId " << t.at("tcId");
      }
      ++num_cases;
    }
  }
  EXPECT_EQ(num_cases + num_skipped, doc.at("numberOfTests").get<size_t>());
  EXPECT_EQ(num_skipped, 0u);
}

// Keys of 0, 1, 63, 64 (used as they stand), 65 and 200 bytes (hashed
// first), messages of every length from 0 to 1100 bytes and a few long ones,
// through the one-shot function and through the context in random pieces.
TEST_P(HmacSha256Vectors, MatchesLibcrypto) {
  std::mt19937 rng(4231);
  std::vector<size_t> msg_lens;
  for (size_t n = 0; n <= 1100; ++n) msg_lens.push_back(n);
  for (size_t n : {4097u, 65536u}) msg_lens.push_back(n);
  for (size_t key_len : {0u, 1u, 63u, 64u, 65u, 200u}) {
    std::vector<uint8_t> key(key_len);
    for (auto& b : key) b = static_cast<uint8_t>(rng());
    for (size_t n : msg_lens) {
      std::vector<uint8_t> msg(n);
      for (auto& b : msg) b = static_cast<uint8_t>(rng());
      // libcrypto reads a null key pointer as "no key given", so an empty key
      // still points somewhere.
      static const uint8_t kNoBytes[1] = {0};
      uint8_t want[32];
      unsigned int want_len = 0;
      ASSERT_NE(HMAC(EVP_sha256(), key.empty() ? kNoBytes : key.data(),
                     static_cast<int>(key.size()), msg.data(), msg.size(), want, &want_len),
                nullptr);
      const std::string want_hex = to_hex(want, want_len);
      ASSERT_EQ(to_hex(mac(key, msg)), want_hex) << "key " << key_len << ", msg " << n;

      HmacSha256 ctx(key);
      size_t pos = 0;
      while (pos < n) {
        const size_t piece = std::uniform_int_distribution<size_t>(0, n - pos)(rng);
        ctx.update(std::span<const uint8_t>(msg.data() + pos, piece));
        pos += piece;
      }
      uint8_t got[kSha256DigestLen];
      ctx.final(got);
      ASSERT_EQ(to_hex(got, sizeof got), want_hex) << "in pieces, key " << key_len << ", msg " << n;
    }
  }
}

// The constructor that hashes a message alongside the key set-up: messages
// of 0 to 70 bytes in three parts (one block up to 55 bytes, two after), keys
// on both sides of the block size; the digest against libcrypto's SHA-256 of
// the parts joined, the MAC against libcrypto's HMAC.
TEST_P(HmacSha256Vectors, HashAlongsideMatchesLibcrypto) {
  std::mt19937 rng(5505);
  for (size_t key_len : {1u, 32u, 64u, 65u}) {
    std::vector<uint8_t> key(key_len);
    for (auto& b : key) b = static_cast<uint8_t>(rng());
    for (size_t n = 0; n <= 70; ++n) {
      std::vector<uint8_t> joined(n);
      for (auto& b : joined) b = static_cast<uint8_t>(rng());
      const size_t cut1 = std::uniform_int_distribution<size_t>(0, n)(rng);
      const size_t cut2 = std::uniform_int_distribution<size_t>(cut1, n)(rng);
      const std::span<const uint8_t> parts[3] = {{joined.data(), cut1},
                                                 {joined.data() + cut1, cut2 - cut1},
                                                 {joined.data() + cut2, n - cut2}};
      const std::vector<uint8_t> msg = {'v', '2', '.', 'k'};
      uint8_t digest[kSha256DigestLen];
      HmacSha256 ctx(key, digest, parts);
      ctx.update(msg);
      uint8_t got[kSha256DigestLen];
      ctx.final(got);

      uint8_t want_digest[kSha256DigestLen];
      unsigned int want_len = 0;
      ASSERT_EQ(EVP_Digest(joined.data(), n, want_digest, &want_len, EVP_sha256(), nullptr), 1);
      EXPECT_EQ(to_hex(digest, sizeof digest), to_hex(want_digest, want_len))
          << "key " << key_len << ", message " << n << " cut at " << cut1 << ", " << cut2;
      uint8_t want[kSha256DigestLen];
      ASSERT_NE(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), msg.data(), msg.size(),
                     want, &want_len),
                nullptr);
      EXPECT_EQ(to_hex(got, sizeof got), to_hex(want, want_len)) << "key " << key_len << ", message " << n;
    }
  }
}

SIGNEDLINK_FOR_EACH_SHA256_PATH(HmacSha256Vectors);

}  // namespace
}  // namespace signedlink
