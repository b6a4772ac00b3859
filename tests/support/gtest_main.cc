// The main of every GoogleTest binary: applies SIGNEDLINK_TEST_HIDE_CPU
// before any test runs, then runs the tests.
#include <gtest/gtest.h>

#include "support/cpu_paths.h"

int main(int argc, char** argv) {
  if (!signedlink::testing::hide_cpu_features_from_environment()) return 2;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
