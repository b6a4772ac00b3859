// Minting on both sides of a fork: the parent mints (so its random generator
// holds a key and buffered output), forks, and then parent and child each
// mint a run of links. Every link is checked with the independent oracle,
// and no random value (link_nonce, link_random, seal nonce) appears on both
// sides: neither process goes on with the keystream the other holds a copy of.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_jni.h"
#include "support/jni_exports.h"
#include "support/link_oracle.h"

namespace signedlink {
namespace {

using testing::FakeJvm;

constexpr int kMintsPerSide = 200;
constexpr char kSecret[] = "fork secret";
constexpr char kKid[] = "kf";
constexpr char kBase[] = "https://x.test";

std::string mint_one() {
  FakeJvm vm;
  jstring link = Java_com_velmoratsdk_SignedLink_nativeMint(
      vm.env(), nullptr, vm.string(kSecret), vm.string(kKid), vm.string(kBase),
      vm.string(R"({"id":"tt1"})"));
  return link == nullptr ? std::string() : vm.bytes_of(link);
}

// The random values of a link, each tagged with its kind; empty when the
// link does not verify and open.
std::vector<std::string> random_values(const std::string& link) {
  auto parts = testing::split_link(link, kBase);
  if (!parts || parts->kid != kKid) return {};
  if (testing::expected_signature(kSecret, *parts) != parts->signature) return {};
  if (!testing::open_payload(parts->payload, kSecret, kKid)) return {};
  std::vector<uint8_t> blob = testing::b64url_decode(parts->payload);
  std::vector<uint8_t> seal_nonce(blob.begin(), blob.begin() + 12);
  return {"nonce:" + parts->link_nonce, "random:" + parts->link_random,
          "seal:" + testing::b64url_encode(seal_nonce)};
}

bool write_all(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// mint_across_fork mints once in the calling thread, forks from it, and
// returns the links minted after the fork by the parent and by the child.
void mint_across_fork(std::vector<std::string>& parent_links, std::vector<std::string>& child_links) {
  ASSERT_FALSE(mint_one().empty());
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    bool ok = true;
    for (int i = 0; i < kMintsPerSide && ok; ++i) ok = write_all(fds[1], mint_one() + "\n");
    close(fds[1]);
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  for (int i = 0; i < kMintsPerSide; ++i) parent_links.push_back(mint_one());
  std::string received;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) received.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (size_t start = 0, end; (end = received.find('\n', start)) != std::string::npos; start = end + 1) {
    child_links.push_back(received.substr(start, end - start));
  }
}

void expect_nothing_shared(const std::vector<std::string>& parent_links,
                           const std::vector<std::string>& child_links) {
  ASSERT_EQ(parent_links.size(), static_cast<size_t>(kMintsPerSide));
  ASSERT_EQ(child_links.size(), static_cast<size_t>(kMintsPerSide));
  std::set<std::string> seen;
  size_t num_values = 0;
  for (const auto* side : {&parent_links, &child_links}) {
    for (const std::string& link : *side) {
      std::vector<std::string> values = random_values(link);
      ASSERT_EQ(values.size(), 3u) << "link does not verify: " << link;
      for (std::string& v : values) {
        EXPECT_TRUE(seen.insert(v).second) << "handed out twice: " << v;
        ++num_values;
      }
    }
  }
  EXPECT_EQ(num_values, static_cast<size_t>(kMintsPerSide) * 2 * 3);
}

TEST(MintFork, ParentAndChildNeverShareRandomOutput) {
  std::vector<std::string> parent_links, child_links;
  mint_across_fork(parent_links, child_links);
  expect_nothing_shared(parent_links, child_links);
}

TEST(MintFork, AForkFromAThreadThatMintedBeforeShareNothingEither) {
  // The generator of a thread other than the main one is renewed as well.
  std::vector<std::string> parent_links, child_links;
  std::thread t([&] { mint_across_fork(parent_links, child_links); });
  t.join();
  expect_nothing_shared(parent_links, child_links);
}

}  // namespace
}  // namespace signedlink
