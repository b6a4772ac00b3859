/*
 * Keeps the environment's hidden features in one global mask and ORs it into each request, so a
 * test cannot bring those features back.
 */
#include "support/cpu_paths.h"

#include <cstdio>
#include <cstdlib>

#include "base/cpu_features.h"

namespace signedlink::testing {
namespace {

uint32_t g_environment_hidden = 0;

}  // namespace

bool hide_cpu_features_from_environment() {
  const char* text = std::getenv("SIGNEDLINK_TEST_HIDE_CPU");
  uint32_t hidden = 0;
  if (text != nullptr && !parse_cpu_feature_names(&hidden, text)) {
    std::fprintf(stderr,
                 "SIGNEDLINK_TEST_HIDE_CPU=%s: expected \"all\" or names from aes, clmul, "
                 "sha256, shuffle, wide-shuffle, wide-rotate, separated by commas\n",
                 text);
    return false;
  }
  g_environment_hidden = hidden;
  // The mask must be stored first: this call with 0 applies just the environment's features.
  hide_cpu_features(0);
  return true;
}

void hide_cpu_features(uint32_t hidden) {
  cpu_features_hide(hidden | g_environment_hidden);
}

}  // namespace signedlink::testing
