// Every hardware table of AES, GHASH and SHA-256, called directly, against
// its primitive's software table: AES's counter mode and GHASH for every
// length 0..1024, the SHA-256 compression for every block count 0..16. The
// choosers pick only one table per processor; here each getter's table runs
// on its own, so a path that the chooser would never reach first (or a
// chooser that quietly falls back) cannot hide a wrong byte. A table the
// processor or the build lacks is skipped.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "crypto/aes.h"
#include "crypto/aes_aarch32.h"
#include "crypto/aes_armv8.h"
#include "crypto/aes_bitsliced.h"
#include "crypto/aes_ni.h"
#include "crypto/ghash.h"
#include "crypto/ghash_clmul.h"
#include "crypto/ghash_masked.h"
#include "crypto/ghash_pmull.h"
#include "crypto/ghash_pmull_aarch32.h"
#include "crypto/sha256.h"
#include "crypto/sha256_aarch32.h"
#include "crypto/sha256_armv8.h"
#include "crypto/sha256_portable.h"
#include "crypto/sha256_shani.h"
#include "support/vector_file.h"

namespace signedlink {
namespace {

using testing::to_hex;
using Bytes = std::vector<uint8_t>;

template <typename Table>
struct Getter {
  const char* name;
  const Table* (*get)();
};

template <typename Table>
void PrintTo(const Getter<Table>& getter, std::ostream* os) {
  *os << getter.name;
}

template <typename Table>
std::string getter_name(const ::testing::TestParamInfo<Getter<Table>>& info) {
  return info.param.name;
}

Bytes random_bytes(std::mt19937_64& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// The table under test, or a skip where the processor or the build lacks it.
#define SIGNEDLINK_TABLE_OR_SKIP(table)                                               \
  const auto* table = GetParam().get();                                               \
  if (table == nullptr) GTEST_SKIP() << GetParam().name << " is not available here"

class AesTableTest : public ::testing::TestWithParam<Getter<AesImpl>> {};

TEST_P(AesTableTest, MatchesBitslicedForEveryLength) {
  SIGNEDLINK_TABLE_OR_SKIP(aes);
  std::mt19937_64 rng(0x5eed0023);
  for (size_t n = 0; n <= 1024; ++n) {
    const Bytes key = random_bytes(rng, 32), data = random_bytes(rng, n);
    Bytes start = random_bytes(rng, 16);
    // Every eighth case starts just below the 32-bit counter's wrap.
    if (n % 8 == 0) start[12] = start[13] = start[14] = 0xff;
    AesKey hw_key, sw_key;
    aes->expand_key(&hw_key, key.data());
    kAesBitsliced.expand_key(&sw_key, key.data());

    uint8_t hw_block[16], sw_block[16];
    aes->encrypt_block(hw_block, hw_key, start.data());
    kAesBitsliced.encrypt_block(sw_block, sw_key, start.data());
    ASSERT_EQ(to_hex(hw_block, 16), to_hex(sw_block, 16)) << "block, case " << n;

    Bytes hw = data, sw = data, hw_counter = start, sw_counter = start;
    aes->ctr32(hw, hw_counter.data(), hw_key);
    kAesBitsliced.ctr32(sw, sw_counter.data(), sw_key);
    ASSERT_EQ(to_hex(hw), to_hex(sw)) << "length " << n;
    ASSERT_EQ(to_hex(hw_counter), to_hex(sw_counter)) << "counter after length " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, AesTableTest,
                         ::testing::Values(Getter<AesImpl>{"AesNi", aes_ni_impl},
                                           Getter<AesImpl>{"Armv8", aes_armv8_impl},
                                           Getter<AesImpl>{"Aarch32", aes_aarch32_impl}),
                         getter_name<AesImpl>);

class GhashTableTest : public ::testing::TestWithParam<Getter<GhashImpl>> {};

// Each length runs with the powers for one block, four and eight, so that
// every loop of the path meets every tail.
TEST_P(GhashTableTest, MatchesMaskedForEveryLength) {
  SIGNEDLINK_TABLE_OR_SKIP(ghash);
  std::mt19937_64 rng(0x5eed0024);
  for (size_t n = 0; n <= 1024; ++n) {
    const Bytes h = random_bytes(rng, 16), data = random_bytes(rng, n), start = random_bytes(rng, 16);
    for (size_t prepared : {size_t{1}, size_t{4}, size_t{8}}) {
      GhashKey hw_key, sw_key;
      ghash->init(&hw_key, h.data());
      ghash->prepare(&hw_key, prepared);
      kGhashMasked.init(&sw_key, h.data());
      kGhashMasked.prepare(&sw_key, prepared);
      Bytes hw = start, sw = start;
      ghash->update(hw.data(), hw_key, data);
      kGhashMasked.update(sw.data(), sw_key, data);
      ASSERT_EQ(to_hex(hw), to_hex(sw)) << "length " << n << ", powers for " << prepared;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, GhashTableTest,
                         ::testing::Values(Getter<GhashImpl>{"Clmul", ghash_clmul_impl},
                                           Getter<GhashImpl>{"Pmull", ghash_pmull_impl},
                                           Getter<GhashImpl>{"PmullAarch32",
                                                             ghash_pmull_aarch32_impl}),
                         getter_name<GhashImpl>);

class Sha256TableTest : public ::testing::TestWithParam<Getter<Sha256Impl>> {};

TEST_P(Sha256TableTest, MatchesPortableForEveryBlockCount) {
  SIGNEDLINK_TABLE_OR_SKIP(sha);
  std::mt19937_64 rng(0x5eed0025);
  for (size_t num_blocks = 0; num_blocks <= 1024 / kSha256BlockLen; ++num_blocks) {
    const Bytes data = random_bytes(rng, num_blocks * kSha256BlockLen);
    uint32_t hw[8], sw[8];
    for (auto& w : hw) w = static_cast<uint32_t>(rng());
    std::memcpy(sw, hw, sizeof hw);
    sha->blocks(hw, data.data(), num_blocks);
    kSha256Portable.blocks(sw, data.data(), num_blocks);
    ASSERT_EQ(to_hex(reinterpret_cast<const uint8_t*>(hw), sizeof hw),
              to_hex(reinterpret_cast<const uint8_t*>(sw), sizeof sw))
        << num_blocks << " blocks";
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, Sha256TableTest,
                         ::testing::Values(Getter<Sha256Impl>{"ShaNi", sha256_shani_impl},
                                           Getter<Sha256Impl>{"Armv8", sha256_armv8_impl},
                                           Getter<Sha256Impl>{"Aarch32", sha256_aarch32_impl}),
                         getter_name<Sha256Impl>);

}  // namespace
}  // namespace signedlink
