// GHASH's aggregated loops, observed on each path: a loop of n blocks per
// reduction computes Y' = (Y + X1)H^n + X2 H^(n-1) + ... + Xn H with the
// powers that prepare made. With H^n zeroed, two rounds of that loop over 2n
// blocks forget everything before block n + 2, which only the loop does (one
// block at a time, which uses H alone, gives the true hash). The vector and
// differential tests of aes_gcm_test.cc cannot see this: every loop gives the
// same bytes.
#include "crypto/ghash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/cpu_features.h"
#include "support/cpu_paths.h"
#include "support/vector_file.h"

namespace signedlink {
namespace {

using testing::hide_cpu_features;
using testing::to_hex;

struct AggregationCase {
  const char* name;
  bool hardware;
  size_t num_blocks;  // the width of the loop under test
};

class GhashAggregationTest : public ::testing::TestWithParam<AggregationCase> {
 protected:
  void SetUp() override {
    hide_cpu_features(GetParam().hardware ? 0u : uint32_t{kCpuClmul});
    if (GetParam().hardware && !cpu_has(kCpuClmul)) GTEST_SKIP() << "no carry-less multiply";
    impl_ = ghash_impl();
    ASSERT_EQ(impl_ != ghash_paths().software, GetParam().hardware)
        << impl_->name;
  }
  void TearDown() override { hide_cpu_features(0); }

  std::string hash(const GhashKey& key, const std::vector<uint8_t>& data) const {
    uint8_t state[16] = {};
    impl_->update(state, key, data);
    return to_hex(state, sizeof state);
  }

  // zero_power clears H^(index + 1) in a prepared key of this path.
  void zero_power(GhashKey* key, unsigned index) const {
    if (impl_ == ghash_paths().software) {
      key->masked.powers[index][0] = key->masked.powers[index][1] = 0;
    } else {
      std::memset(key->clmul.powers[index], 0, 16);
      std::memset(key->clmul.folded[index], 0, 16);
    }
  }

  const GhashImpl* impl_ = nullptr;
};

TEST_P(GhashAggregationTest, AggregatedLoopUsesThePreparedPowers) {
  const size_t n = GetParam().num_blocks;
  std::mt19937 rng(12);
  uint8_t h[16];
  for (auto& b : h) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> data(2 * 16 * n);
  for (auto& b : data) b = static_cast<uint8_t>(rng() | 1);  // no zero block

  GhashKey good, doctored;
  impl_->init(&good, h);
  impl_->prepare(&good, n);
  impl_->init(&doctored, h);
  impl_->prepare(&doctored, n);
  zero_power(&doctored, static_cast<unsigned>(n - 1));

  std::vector<uint8_t> forgotten = data;
  std::memset(forgotten.data(), 0, 16 * (n + 1));
  const std::string last_blocks_only = hash(good, forgotten);
  ASSERT_NE(hash(good, data), last_blocks_only);
  EXPECT_EQ(hash(doctored, data), last_blocks_only)
      << "the " << n << "-block loop did not run, or did not use H^" << n;
}

INSTANTIATE_TEST_SUITE_P(Paths, GhashAggregationTest,
                         ::testing::Values(AggregationCase{"MaskedFourBlocks", false, 4},
                                           AggregationCase{"HardwareFourBlocks", true, 4},
                                           AggregationCase{"HardwareEightBlocks", true, 8}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace signedlink
