// SHA-256 on both compression paths: the NIST byte-oriented vectors (short,
// long and the Monte Carlo chain), a differential check against libcrypto
// with random messages fed in random pieces, and the choice of path.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/cpu_features.h"
#include "crypto/sha256.h"
#include "crypto/sha256_chunks.h"
#include "sha256_path_fixture.h"
#include "support/cpu_paths.h"
#include "support/vector_file.h"

namespace signedlink {
namespace {

using testing::from_hex;
using testing::hide_cpu_features;
using testing::read_rsp;
using testing::Sha256PathTest;
using testing::to_hex;
using testing::vector_path;

std::string digest_hex(std::span<const uint8_t> msg) {
  uint8_t out[kSha256DigestLen];
  sha256(out, msg);
  return to_hex(out, sizeof out);
}

std::vector<uint8_t> openssl_sha256(const std::vector<uint8_t>& msg) {
  std::vector<uint8_t> out(32);
  unsigned int out_len = 0;
  EXPECT_EQ(EVP_Digest(msg.data(), msg.size(), out.data(), &out_len, EVP_sha256(), nullptr), 1);
  return out;
}

// sha256_in_pieces feeds msg to one context in pieces of random length
// (empty pieces included), then hashes it again with the same context to
// check that final left it ready for a new message.
std::vector<uint8_t> sha256_in_pieces(const std::vector<uint8_t>& msg, std::mt19937& rng) {
  Sha256 ctx;
  std::vector<uint8_t> out(kSha256DigestLen);
  for (int pass = 0; pass < 2; ++pass) {
    size_t pos = 0;
    while (pos < msg.size()) {
      const size_t left = msg.size() - pos;
      const size_t piece = std::uniform_int_distribution<size_t>(0, left < 150 ? left : 150)(rng);
      ctx.update(std::span<const uint8_t>(msg.data() + pos, piece));
      pos += piece;
    }
    std::vector<uint8_t> again(kSha256DigestLen);
    ctx.final(pass == 0 ? out.data() : again.data());
    if (pass == 1) {
      EXPECT_EQ(to_hex(again), to_hex(out)) << "second message on a reused context";
    }
  }
  return out;
}

class Sha256Vectors : public Sha256PathTest {};

TEST_P(Sha256Vectors, ShortAndLongMessages) {
  for (const char* file : {"cavp/SHA256ShortMsg.rsp", "cavp/SHA256LongMsg.rsp"}) {
    const auto records = read_rsp(vector_path(file));
    ASSERT_GT(records.size(), 60u) << file;
    for (const auto& r : records) {
      const size_t len = std::stoul(r.at("Len")) / 8;
      std::vector<uint8_t> msg = r.hex("Msg");
      msg.resize(len);  // "Msg = 00" stands for the empty message
      EXPECT_EQ(digest_hex(msg), r.at("MD")) << file << " line " << r.line;
    }
  }
}

// The SHAVS Monte Carlo chain: each of the 100 checkpoints is the end of
// 1000 hashes, each over the three digests before it.
TEST_P(Sha256Vectors, MonteCarlo) {
  const auto records = read_rsp(vector_path("cavp/SHA256Monte.rsp"));
  ASSERT_EQ(records.size(), 101u);
  std::vector<uint8_t> seed = records[0].hex("Seed");
  for (size_t j = 1; j < records.size(); ++j) {
    std::vector<uint8_t> md[3] = {seed, seed, seed};
    for (int i = 3; i < 1003; ++i) {
      std::vector<uint8_t> msg;
      for (const auto& m : md) msg.insert(msg.end(), m.begin(), m.end());
      std::vector<uint8_t> next(kSha256DigestLen);
      sha256(next.data(), msg);
      md[0] = std::move(md[1]);
      md[1] = std::move(md[2]);
      md[2] = std::move(next);
    }
    seed = md[2];
    ASSERT_EQ(to_hex(seed), records[j].at("MD")) << "COUNT = " << records[j].at("COUNT");
  }
}

// Random messages of every length from 0 to 1100 bytes (every position of the
// padding in the last one or two blocks, and many block counts per call) and a
// few long ones, in one call and in random pieces.
TEST_P(Sha256Vectors, MatchesLibcrypto) {
  std::mt19937 rng(20261221);
  std::vector<size_t> lens;
  for (size_t n = 0; n <= 1100; ++n) lens.push_back(n);
  for (size_t n : {4095u, 4096u, 4097u, 30000u, 65535u, 65536u}) lens.push_back(n);
  for (size_t n : lens) {
    std::vector<uint8_t> msg(n);
    for (auto& b : msg) b = static_cast<uint8_t>(rng());
    const std::string want = to_hex(openssl_sha256(msg));
    ASSERT_EQ(digest_hex(msg), want) << "one call, " << n << " bytes";
    ASSERT_EQ(to_hex(sha256_in_pieces(msg, rng)), want) << "in pieces, " << n << " bytes";
  }
}

SIGNEDLINK_FOR_EACH_SHA256_PATH(Sha256Vectors);

// append_to_block at every position with every length that fits: the bytes
// land where a plain copy puts them, those before them are kept, those after
// them to the end of their chunk are zero, the later chunks are untouched.
// Each source is a heap block of exactly its length, so that a load past it
// shows under the address sanitizer.
TEST(Sha256Chunks, AppendToBlockAtEveryPositionAndLength) {
  std::mt19937 rng(1604);
  for (size_t pos = 0; pos <= kSha256BlockLen; ++pos) {
    for (size_t n = 0; pos + n <= kSha256BlockLen; ++n) {
      uint8_t block[kSha256BlockLen];
      for (auto& b : block) b = static_cast<uint8_t>(rng() | 1);  // never zero
      std::vector<uint8_t> src(n);
      for (auto& b : src) b = static_cast<uint8_t>(rng());
      uint8_t want[kSha256BlockLen];
      std::memcpy(want, block, sizeof want);
      if (n != 0) {
        std::memcpy(want + pos, src.data(), n);
        for (size_t i = pos + n; i % 16 != 0; ++i) want[i] = 0;
      }
      sha256_chunks::append_to_block(block, pos, src.data(), n);
      ASSERT_EQ(to_hex(block, sizeof block), to_hex(want, sizeof want))
          << "at " << pos << ", " << n << " bytes";
    }
  }
}

// Hiding the SHA-256 instructions makes new contexts run the portable path,
// hiding the other features leaves the hardware path alone, and a context
// keeps the path it was made with when the mask changes under it.
TEST(Sha256Dispatch, ContextsRunTheChosenPath) {
  hide_cpu_features(0);
  if (!cpu_has(kCpuSha256)) GTEST_SKIP() << "no SHA-256 instructions";
  const Sha256Impl* hardware = Sha256().path();
  EXPECT_NE(hardware, sha256_paths().software);
  EXPECT_EQ(sha256_impl(), hardware);

  Sha256 before;
  hide_cpu_features(kCpuSha256);
  EXPECT_EQ(Sha256().path(), sha256_paths().software);
  EXPECT_EQ(before.path(), hardware);
  hide_cpu_features(kCpuAllFeatures & ~uint32_t{kCpuSha256});
  EXPECT_EQ(Sha256().path(), hardware);
  hide_cpu_features(0);

  // A context that ran the hardware path gives the digest of the portable one.
  const uint8_t msg[3] = {'a', 'b', 'c'};
  before.update(msg);
  uint8_t out[kSha256DigestLen];
  before.final(out);
  EXPECT_EQ(to_hex(out, sizeof out),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(before.path(), hardware) << "final keeps the context's path";
}

}  // namespace
}  // namespace signedlink
