// The processor features that tests hide, including those that the
// environment hides for the whole run: SIGNEDLINK_TEST_HIDE_CPU=all (or a
// comma-separated list of feature names: aes, clmul, sha256, shuffle,
// wide-shuffle, wide-rotate) makes every GoogleTest binary run the software paths for
// those features, and the cases that need the hidden hardware skip
// themselves.
#pragma once

#include <cstdint>

namespace signedlink::testing {

// hide_cpu_features_from_environment reads SIGNEDLINK_TEST_HIDE_CPU and hides
// what it names for the rest of the run (false, with a message on standard
// error, when the variable cannot be read). The test main calls it first.
[[nodiscard]] bool hide_cpu_features_from_environment();

// hide_cpu_features hides hidden and whatever the environment hides; 0
// brings back every feature the environment leaves.
void hide_cpu_features(uint32_t hidden);

}  // namespace signedlink::testing
