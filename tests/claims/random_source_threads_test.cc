// The random source across threads: each thread has its own generator, keyed
// at its first draw and wiped at its exit; threads draw at once without
// sharing output; a draw from a later thread-exit destructor ends the process.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "claims/random_source.h"

namespace signedlink {
namespace {

std::string draw_text(size_t len) {
  std::string s(len, '\0');
  fill_random(std::span<uint8_t>(reinterpret_cast<uint8_t*>(s.data()), len));
  return s;
}

TEST(RandomSourceThreads, EachThreadKeysItsOwnGenerator) {
  constexpr size_t kThreads = 8;
  constexpr int kDraws = 3000;
  std::vector<std::vector<std::string>> outputs(kThreads);
  std::vector<uint64_t> keyings_before(kThreads), keyings_after(kThreads);
  std::atomic<size_t> ready{0};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      keyings_before[t] = random_source_os_keyings_for_testing();
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kDraws; ++i) {
        outputs[t].push_back(draw_text(12));
        outputs[t].push_back(draw_text(18));
        outputs[t].push_back(draw_text(12));
      }
      keyings_after[t] = random_source_os_keyings_for_testing();
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> seen;
  for (size_t t = 0; t < kThreads; ++t) {
    EXPECT_EQ(keyings_before[t], 0u);  // nothing before the thread's first draw
    EXPECT_GE(keyings_after[t], 2u);   // 126,000 bytes: the first key and one more
    EXPECT_LE(keyings_after[t], 3u);
    for (const auto& s : outputs[t]) EXPECT_TRUE(seen.insert(s).second) << "repeated output in thread " << t;
  }
}

std::atomic<int> g_num_released{0};
std::atomic<int> g_num_released_unwiped{0};

void observe_release(const void* state, size_t state_len) {
  const auto* p = static_cast<const uint8_t*>(state);
  bool wiped = true;
  for (size_t i = 0; i < state_len; ++i) wiped = wiped && p[i] == 0;
  g_num_released.fetch_add(1);
  if (!wiped) g_num_released_unwiped.fetch_add(1);
}

TEST(RandomSourceThreads, GeneratorIsWipedAtThreadExit) {
  random_source_set_release_observer_for_testing(observe_release);
  g_num_released = 0;
  g_num_released_unwiped = 0;
  std::thread([] { (void)draw_text(100); }).join();
  std::thread([] {}).join();  // a thread that never drew has nothing to release
  std::thread([] { (void)draw_text(1); }).join();
  random_source_set_release_observer_for_testing(nullptr);
  EXPECT_EQ(g_num_released.load(), 2);
  EXPECT_EQ(g_num_released_unwiped.load(), 0);
}

// A second thread-exit destructor that draws after the generator's own ran.
pthread_key_t g_late_key;
void late_destructor(void*) { (void)draw_text(8); }

void* thread_with_late_draw(void*) {
  (void)draw_text(8);
  pthread_setspecific(g_late_key, &g_late_key);
  return nullptr;
}

TEST(RandomSourceThreadsDeathTest, DrawDuringThreadExitEndsTheProcess) {
  // A forked child, not a re-run of the binary: user-mode emulation (which
  // runs the cross-built tests) cannot exec a binary of another processor.
  // The child still creates the generator's key before the late one.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_DEATH(
      {
        // The generator's key exists before the late key, so its destructor
        // runs first at thread exit.
        (void)draw_text(1);
        ASSERT_EQ(pthread_key_create(&g_late_key, late_destructor), 0);
        pthread_t th;
        pthread_create(&th, nullptr, thread_with_late_draw, nullptr);
        pthread_join(th, nullptr);
      },
      "draw during thread exit");
}

}  // namespace
}  // namespace signedlink
