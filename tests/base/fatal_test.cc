// The fatal end: the description on standard error, the Android abort
// message when the platform has one (this test binary defines it), none for
// memory exhaustion, and abort.
#include "base/fatal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "base/memory.h"
#include "base/text.h"
#include "support/death_message.h"

// Stands in for the Android function; exported from the test binary so that
// dlsym(RTLD_DEFAULT, ...) finds it as it would on a device.
extern "C" __attribute__((visibility("default"))) void android_set_abort_message(const char* msg) {
  std::fprintf(stderr, "[abort message: %s]\n", msg);
}

namespace signedlink {
namespace {

TEST(FatalErrorDeathTest, WritesDescriptionThenAbortMessageThenAborts) {
  EXPECT_DEATH(fatal_error("clock_gettime failed"),
               "signedlink: fatal: clock_gettime failed\n\\[abort message: clock_gettime failed\\]");
  EXPECT_DEATH(fatal_error_errno("getrandom failed", 5),
               "signedlink: fatal: getrandom failed: errno 5\n\\[abort message: getrandom failed: errno 5\\]");
}

TEST(FatalErrorDeathTest, EmptyDescriptionSkipsTheAbortMessage) {
  EXPECT_EXIT(fatal_error(""), ::testing::KilledBySignal(SIGABRT), whole_death_message("signedlink: fatal: \n"));
}

TEST(FatalErrorDeathTest, OutOfMemoryNamesTheBytesAndSkipsTheAbortMessage) {
  EXPECT_EXIT(fatal_out_of_memory(123456), ::testing::KilledBySignal(SIGABRT),
              whole_death_message("signedlink: fatal: out of memory: could not allocate 123456 bytes\n"));
}

TEST(FatalErrorDeathTest, FailedAllocationEndsTheProcess) {
  // No allocator grants more than PTRDIFF_MAX bytes (half the address space
  // could be granted on a 32-bit ABI); checked_alloc must not return null.
  const size_t huge = SIZE_MAX / 2 + 1;
  EXPECT_EXIT((void)checked_alloc(huge), ::testing::KilledBySignal(SIGABRT),
              "could not allocate " + std::to_string(huge) + " bytes");
  // A size computation beyond the largest signed word is an internal error.
  EXPECT_DEATH((void)checked_size_add(SIZE_MAX / 2, SIZE_MAX / 2), "size computation overflow");
  Text t;
  t.append("x");
  EXPECT_DEATH(t.reserve(huge), "could not allocate");
}

}  // namespace
}  // namespace signedlink
