// A test fixture that runs each test once per kind of SHA-256 compression
// path: the portable path (the SHA-256 instructions hidden) and the
// processor's hardware path (skipped where it has none). SetUp checks the
// path that a context actually runs, so a chooser that quietly falls back to
// the portable code fails the hardware cases.
#pragma once

#include <gtest/gtest.h>

#include "base/cpu_features.h"
#include "crypto/sha256.h"
#include "support/cpu_paths.h"

namespace signedlink::testing {

enum class Sha256Kind { kPortable, kHardware };

class Sha256PathTest : public ::testing::TestWithParam<Sha256Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Sha256Kind::kPortable) {
      hide_cpu_features(kCpuSha256);
      ASSERT_EQ(Sha256().path(), sha256_paths().software);
    } else {
      hide_cpu_features(0);
      if (!cpu_has(kCpuSha256)) GTEST_SKIP() << "this processor has no SHA-256 instructions";
      ASSERT_NE(Sha256().path(), sha256_paths().software);
    }
  }
  void TearDown() override { hide_cpu_features(0); }
};

inline std::string sha256_kind_name(const ::testing::TestParamInfo<Sha256Kind>& info) {
  return info.param == Sha256Kind::kPortable ? "Portable" : "Hardware";
}

}  // namespace signedlink::testing

#define SIGNEDLINK_FOR_EACH_SHA256_PATH(suite)                                              \
  INSTANTIATE_TEST_SUITE_P(Paths, suite,                                                    \
                           ::testing::Values(::signedlink::testing::Sha256Kind::kPortable,  \
                                             ::signedlink::testing::Sha256Kind::kHardware), \
                           ::signedlink::testing::sha256_kind_name)
