// The random source on one thread: the shape of its output, keying from the
// operating system after 64 KiB and after a fork (seen through the keying
// counter, never through timing), and both entropy paths.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "base/base64url.h"
#include "claims/os_entropy.h"
#include "claims/random_source.h"
#include "crypto/chacha20.h"
#include "support/library_adaptors.h"

namespace signedlink {
namespace {

std::vector<uint8_t> draw(size_t len) {
  std::vector<uint8_t> out(len);
  fill_random(out);
  return out;
}

TEST(RandomSource, OutputLooksUniformAcrossDrawSizes) {
  // Draws of every size from 0 to 1447 bytes, about 1 MiB in all, so that
  // draws straddle every refill boundary. Handing out wiped bytes or the key,
  // or repeating a buffer, shows as a skewed byte count.
  std::array<uint64_t, 256> counts{};
  size_t total = 0;
  for (size_t len = 0; len < 1448; ++len) {
    for (uint8_t b : draw(len)) ++counts[b];
    total += len;
  }
  double expected = static_cast<double>(total) / 256.0;
  double chi2 = 0;
  for (uint64_t c : counts) chi2 += (static_cast<double>(c) - expected) * (static_cast<double>(c) - expected) / expected;
  // 255 degrees of freedom: mean 255, standard deviation about 22.6.
  EXPECT_LT(chi2, 420.0);
  EXPECT_NE(draw(32), draw(32));
}

TEST(RandomSource, OutputNeverHoldsAKeyOfLaterOutput) {
  // Fast key erasure: the generator keys its next refill with keystream it
  // never hands out (ChaCha20 from counter 0 under a zero nonce). So no 32
  // handed-out bytes, taken as such a key, may give keystream that appears
  // later in the output.
  std::vector<uint8_t> out = draw(4 * 4096);
  const uint8_t zero_nonce[12] = {};
  for (size_t i = 0; i + 32 <= out.size(); ++i) {
    uint8_t block[64];
    chacha20_keystream(block, std::span<const uint8_t, 32>(out.data() + i, 32), 0, zero_nonce);
    auto found = std::search(out.begin(), out.end(), block + 32, block + 48);
    ASSERT_EQ(found, out.end()) << "bytes at " << i << " key later output";
  }
}

TEST(RandomSource, KeysFromTheOsEvery64KiB) {
  (void)draw(1);
  uint64_t before = random_source_os_keyings_for_testing();
  EXPECT_GE(before, 1u);
  constexpr size_t kDrawn = 10 * kRandomBytesPerOsKey;
  for (size_t done = 0; done < kDrawn; done += 42) (void)draw(42);
  uint64_t keyings = random_source_os_keyings_for_testing() - before;
  // At least one keying per 64 KiB handed out (the keys taken from the
  // keystream make it somewhat more), and not one per draw.
  EXPECT_GE(keyings, 10u);
  EXPECT_LE(keyings, 11u);
  // Small draws make no system call between keyings.
  uint64_t at = random_source_os_keyings_for_testing();
  for (int i = 0; i < 100; ++i) (void)draw(12);
  EXPECT_LE(random_source_os_keyings_for_testing() - at, 1u);
}

TEST(RandomSource, ParentAndChildKeyAgainAfterFork) {
  (void)draw(5);  // a generator with buffered output that the fork copies
  uint64_t before = random_source_os_keyings_for_testing();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::vector<uint8_t> child = draw(32);
    uint8_t keyed = static_cast<uint8_t>(random_source_os_keyings_for_testing() - before);
    child.push_back(keyed);
    ssize_t n = write(fds[1], child.data(), child.size());
    _exit(n == static_cast<ssize_t>(child.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::vector<uint8_t> parent = draw(32);
  EXPECT_EQ(random_source_os_keyings_for_testing() - before, 1u);
  std::vector<uint8_t> child(33);
  size_t got = 0;
  while (got < child.size()) {
    ssize_t n = read(fds[0], child.data() + got, child.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(got, child.size());
  EXPECT_EQ(child[32], 1u) << "the child did not take a new key";
  child.pop_back();
  EXPECT_NE(parent, child);
  // Not even a shifted overlap: the buffered bytes from before the fork are
  // dropped on both sides.
  for (size_t shift = 1; shift < 16; ++shift) {
    EXPECT_FALSE(std::equal(parent.begin() + static_cast<long>(shift), parent.end(), child.begin()));
    EXPECT_FALSE(std::equal(child.begin() + static_cast<long>(shift), child.end(), parent.begin()));
  }
}

TEST(RandomSource, RandomTextIsBase64urlOfFreshBytes) {
  for (size_t n : {0u, 1u, 2u, 12u, 18u, 64u, 65u, 1000u}) {
    Text t = testing::random_text(n);
    ASSERT_EQ(t.size(), base64url_len(n)) << n;
    for (char ch : t.view()) {
      ASSERT_TRUE(isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_') << n << ": " << ch;
    }
  }
  EXPECT_EQ(testing::random_text(12).size(), 16u);
  EXPECT_EQ(testing::random_text(18).size(), 24u);
  EXPECT_NE(testing::random_text(12).view(), testing::random_text(12).view());
}

TEST(RandomSource, TextAndBytesOfOneReadAreFreshAndApart) {
  // One read for a text and raw bytes, as a mint draws: sizes from 0 to 210
  // and 0 to 22, so that reads fall inside the buffer and straddle refills
  // (the text then drawn in pieces). The text decodes to bytes of its own:
  // the raw part is never a copy of it, and all of it looks uniform.
  std::array<uint64_t, 256> counts{};
  size_t total = 0;
  std::vector<uint8_t> previous;
  for (size_t round = 0; round < 2000; ++round) {
    const size_t text_num_bytes = round % 211;
    std::vector<uint8_t> bytes(round % 23);
    std::string text(base64url_len(text_num_bytes), '\0');
    fill_random_text_and_bytes(text.data(), text_num_bytes, bytes);
    std::vector<uint8_t> decoded(text_num_bytes);
    ASSERT_TRUE(base64url_decode_to(decoded.data(), text)) << round;
    if (bytes.size() >= 8 && decoded.size() >= 8) {
      EXPECT_FALSE(std::search(decoded.begin(), decoded.end(), bytes.begin(), bytes.begin() + 8) != decoded.end())
          << round;
    }
    std::vector<uint8_t> all = decoded;
    all.insert(all.end(), bytes.begin(), bytes.end());
    if (all.size() >= 16 && previous.size() >= 16) {
      EXPECT_FALSE(std::equal(all.begin(), all.begin() + 16, previous.begin())) << round;
    }
    for (uint8_t b : all) ++counts[b];
    total += all.size();
    previous = all;
  }
  double expected = static_cast<double>(total) / 256.0;
  double chi2 = 0;
  for (uint64_t c : counts) chi2 += (static_cast<double>(c) - expected) * (static_cast<double>(c) - expected) / expected;
  EXPECT_LT(chi2, 420.0);
}

TEST(OsEntropy, BothPathsGiveFreshBytes) {
  using Fill = void (*)(std::span<uint8_t>);
  for (Fill fill : {static_cast<Fill>(os_entropy_fill), static_cast<Fill>(os_entropy_fill_from_devices_for_testing)}) {
    std::vector<uint8_t> a(300), b(300);
    fill(a);
    fill(b);
    EXPECT_NE(a, b);
    size_t zeros = 0;
    for (uint8_t x : a) zeros += x == 0;
    EXPECT_LT(zeros, 20u);
  }
}

}  // namespace
}  // namespace signedlink
