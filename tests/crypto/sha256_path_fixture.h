// A test fixture that runs each test once per SHA-256 compression path: the
// portable path (the SHA extensions masked off) and the SHA-instruction path
// (skipped on processors without it).
#pragma once

#include <gtest/gtest.h>

#include "base/cpu_features.h"
#include "crypto/sha256.h"

namespace signedlink::testing {

class Sha256PathTest : public ::testing::TestWithParam<Sha256Path> {
 protected:
  void SetUp() override {
    if (GetParam() == Sha256Path::kPortable) {
      cpu_features_mask_for_testing(kCpuShaNi);
      ASSERT_EQ(sha256_active_path(), Sha256Path::kPortable);
    } else {
      cpu_features_mask_for_testing(0);
      if (sha256_active_path() != Sha256Path::kShaNi)
        GTEST_SKIP() << "this processor has no SHA extensions";
    }
  }
  void TearDown() override { cpu_features_mask_for_testing(0); }
};

inline std::string sha256_path_name(const ::testing::TestParamInfo<Sha256Path>& info) {
  return info.param == Sha256Path::kPortable ? "Portable" : "ShaNi";
}

}  // namespace signedlink::testing

#define SIGNEDLINK_FOR_EACH_SHA256_PATH(suite)                                        \
  INSTANTIATE_TEST_SUITE_P(Paths, suite,                                              \
                           ::testing::Values(::signedlink::Sha256Path::kPortable,     \
                                             ::signedlink::Sha256Path::kShaNi),       \
                           ::signedlink::testing::sha256_path_name)
