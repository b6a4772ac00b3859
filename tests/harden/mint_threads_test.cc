// Many threads minting at once through nativeMint, each with its own fake VM:
// every link opens with the server-side opener under the secret and carries
// its thread's key identifier, and no random value (link_nonce, link_random,
// the seal nonce at the front of the sealed blob) is ever handed out twice,
// within a thread or across threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link_opener/link_opener.h"
#include "support/fake_jni.h"
#include "support/jni_exports.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define SIGNEDLINK_UNDER_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define SIGNEDLINK_UNDER_SANITIZER 1
#endif

namespace signedlink {
namespace {

using testing::FakeJvm;

#if defined(SIGNEDLINK_UNDER_SANITIZER) || !defined(NDEBUG) || defined(SIGNEDLINK_TEST_EMULATED)
constexpr int kTotalMints = 20'000;
#else
constexpr int kTotalMints = 1'000'000;
#endif
// A fresh fake VM now and then, since it keeps every string it made.
constexpr int kMintsPerVm = 1'000;
constexpr char kSecret[] = "shared secret";

// 16 characters of a random value: all of link_nonce, the first 16 of
// link_random (12 of its 18 bytes), all of the seal nonce.
using Sample = std::array<char, 16>;

Sample sample_of(std::string_view s) {
  Sample out;
  std::memcpy(out.data(), s.data(), out.size());
  return out;
}

struct ThreadResult {
  std::vector<Sample> samples;
  int num_links = 0;
  int num_bad = 0;
};

void mint_on_thread(int index, int num_mints, ThreadResult& out) {
  std::string kid = "t";
  kid += std::to_string(index);
  out.samples.reserve(static_cast<size_t>(num_mints) * 3);
  std::unique_ptr<FakeJvm> vm;
  jstring args[4] = {};
  for (int i = 0; i < num_mints; ++i) {
    if (i % kMintsPerVm == 0) {
      vm = std::make_unique<FakeJvm>();
      args[0] = vm->string(kSecret);
      args[1] = vm->string(kid);
      args[2] = vm->string("https://x.test/");
      args[3] = vm->string(R"({"id":"tt1","servers":["a","b"]})");
    }
    jstring link = Java_com_velmoratsdk_SignedLink_nativeMint(vm->env(), nullptr, args[0], args[1],
                                                              args[2], args[3]);
    vm->reset_log();
    if (link == nullptr) {
      ++out.num_bad;
      continue;
    }
    const std::string text = vm->bytes_of(link);
    server::OpenedLink opened;
    const server::OpenParams params;
    server::OpenStatus status = server::open_link(opened, text, kSecret, params, 0);
    if (status != server::OpenStatus::kOk || opened.kid != kid) {
      ++out.num_bad;
      continue;
    }
    // From the right: payload, signature, link_random, link_nonce.
    size_t payload_dot = text.rfind('.');
    size_t sig_dot = text.rfind('.', payload_dot - 1);
    size_t random_dot = text.rfind('.', sig_dot - 1);
    size_t nonce_dot = text.rfind('.', random_dot - 1);
    out.samples.push_back(sample_of(std::string_view(text).substr(nonce_dot + 1)));
    out.samples.push_back(sample_of(std::string_view(text).substr(random_dot + 1)));
    // The seal nonce is the blob's first 12 bytes: the payload's first 16 characters.
    out.samples.push_back(sample_of(std::string_view(text).substr(payload_dot + 1)));
    ++out.num_links;
  }
}

TEST(MintThreads, ConcurrentMintsAllOpenAndNeverRepeatARandomValue) {
  const unsigned hw = std::thread::hardware_concurrency();
  const int num_threads = static_cast<int>(std::clamp(hw, 2u, 16u));
  const int per_thread = kTotalMints / num_threads;
  std::vector<ThreadResult> results(static_cast<size_t>(num_threads));
  std::vector<std::thread> threads;
  for (int t = 0; t < num_threads; ++t) {
    threads.emplace_back(mint_on_thread, t, per_thread, std::ref(results[static_cast<size_t>(t)]));
  }
  for (auto& th : threads) th.join();

  std::vector<Sample> all;
  for (const ThreadResult& r : results) {
    EXPECT_EQ(r.num_bad, 0);
    EXPECT_EQ(r.num_links, per_thread);
    all.insert(all.end(), r.samples.begin(), r.samples.end());
  }
  ASSERT_EQ(all.size(), static_cast<size_t>(per_thread) * static_cast<size_t>(num_threads) * 3);
  std::sort(all.begin(), all.end());
  auto repeat = std::adjacent_find(all.begin(), all.end());
  EXPECT_EQ(repeat, all.end()) << "a random value was handed out twice: "
                               << (repeat == all.end() ? "" : std::string(repeat->data(), 16));
}

}  // namespace
}  // namespace signedlink
