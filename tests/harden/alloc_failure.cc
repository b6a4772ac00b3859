// Allocation failure during a mint, and the wiping of what a mint frees.
// This binary replaces malloc and its relatives with versions that forward to
// the C library's allocator and can be made to fail the n-th allocation; the
// C++ operators new and delete (the fake VM's and the test's own allocations)
// go straight to the C library and never fail. Its free looks at every block
// allocated while a mint's window was open and counts those that are not all
// zeros when released: the library wipes everything it frees, and this checks
// it from the allocator's side, whichever code did the wiping.
//
// For each kind of mint, a child process first counts the
// allocations of one mint (n_max); then for every n from 1 to n_max a child
// arms the failure at n and mints, and must end through the library's fatal
// path naming the bytes it asked for; at n_max + 1 the mint must succeed and
// leave nothing allocated behind.
//
// The parent never mints, so every child starts with the library untouched
// and the first mint of the process includes the one-time set-up.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>
#include <ostream>
#include <string>
#include <thread>

#include "support/fake_jni.h"
#include "support/death_message.h"
#include "support/jni_exports.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {

constexpr size_t kMaxTracked = 4096;

// The window in which allocations are counted (and may fail). Only one
// thread allocates through malloc while it is open.
std::atomic<bool> g_open{false};
size_t g_num_allocs = 0;
size_t g_fail_at = 0;  // 0: never fail
size_t g_sizes[kMaxTracked];
void* g_live[kMaxTracked];  // allocations of the window not yet freed
size_t g_live_sizes[kMaxTracked];
// Window allocations released, those released with a byte other than zero,
// and the size of the first few of those.
size_t g_num_released = 0;
size_t g_num_unwiped = 0;
size_t g_unwiped_sizes[16];

// Returns false when this allocation is the one that must fail.
bool admit(size_t num_bytes) {
  if (!g_open.load(std::memory_order_relaxed)) return true;
  const size_t i = g_num_allocs++;
  if (i < kMaxTracked) g_sizes[i] = num_bytes;
  return g_fail_at == 0 || i + 1 != g_fail_at;
}

void track(void* p, size_t num_bytes) {
  if (p == nullptr || !g_open.load(std::memory_order_relaxed)) return;
  for (size_t i = 0; i < kMaxTracked; ++i) {
    if (g_live[i] == nullptr) {
      g_live[i] = p;
      g_live_sizes[i] = num_bytes;
      return;
    }
  }
}

bool all_zero(const void* p, size_t num_bytes) {
  const auto* bytes = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < num_bytes; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// untrack forgets p; when released is true, p is being freed and its bytes
// must all be zero.
void untrack(void* p, bool released) {
  if (p == nullptr) return;
  for (size_t i = 0; i < kMaxTracked; ++i) {
    if (g_live[i] != p) continue;
    g_live[i] = nullptr;
    g_num_released += released;
    if (released && !all_zero(p, g_live_sizes[i])) {
      if (g_num_unwiped < std::size(g_unwiped_sizes)) g_unwiped_sizes[g_num_unwiped] = g_live_sizes[i];
      ++g_num_unwiped;
    }
  }
}

}  // namespace

extern "C" {
void* malloc(size_t n) {
  if (!admit(n)) return nullptr;
  void* p = __libc_malloc(n);
  track(p, n);
  return p;
}
void* calloc(size_t n, size_t size) {
  if (!admit(n * size)) return nullptr;
  void* p = __libc_calloc(n, size);
  track(p, n * size);
  return p;
}
void* realloc(void* old, size_t n) {
  if (!admit(n)) return nullptr;
  void* p = __libc_realloc(old, n);
  if (p != nullptr) {
    // Whatever realloc leaves behind is not wiped, so it counts as a release.
    untrack(old, true);
    track(p, n);
  }
  return p;
}
void free(void* p) {
  untrack(p, true);
  __libc_free(p);
}
}

void* operator new(size_t n) {
  void* p = __libc_malloc(n == 0 ? 1 : n);
  if (p == nullptr) std::abort();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return __libc_malloc(n == 0 ? 1 : n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return __libc_malloc(n == 0 ? 1 : n); }
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { __libc_free(p); }

namespace {

using signedlink::testing::FakeJvm;

// Where the mint under test runs, relative to earlier mints of the process.
enum class Warmup {
  kNone,         // the first mint of the process
  kOtherThread,  // the first mint of a new thread, after a mint on the main thread
  kSameThread,   // a later mint on the thread that minted before
};

struct Case {
  const char* name;
  Warmup warmup;
  const char* options;
  bool mints;  // whether the options give a link
};

constexpr Case kCases[] = {
    {"first of the process", Warmup::kNone, R"({"id":"tt1"})", true},
    {"first of a thread", Warmup::kOtherThread, R"({"id":"tt1"})", true},
    {"later on a thread", Warmup::kSameThread, R"({"id":"tt1"})", true},
    {"every option", Warmup::kSameThread,
     R"({"op":"o","type":"tv","id":"tt0903747","s":5,"e":14,"dub":"en","audio":"5.1","lang":"es",)"
     R"("servers":["a","b","c"],"providers":["p","q"],"verify":true,"expand":true,"stream":true,)"
     R"("subtitles":false,"opensubs":true,"preferAlt":true,"compact":true,"format":"hls","ttlSec":60})",
     true},
    {"refused blank id", Warmup::kSameThread, R"({"id":"   ","servers":["a"]})", false},
    {"refused document", Warmup::kSameThread, R"({"id":"x","servers":["a",})", false},
};

// Failure messages name the case, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

jstring mint(FakeJvm& vm, const char* options) {
  return Java_com_velmoratsdk_SignedLink_nativeMint(vm.env(), nullptr, vm.string("secret"),
                                                    vm.string("k\xc3\xa9"), vm.string("https://x.test/"),
                                                    vm.string(options));
}

struct Outcome {
  bool got_link = false;
  size_t num_allocs = 0;
  size_t num_live = 0;  // window allocations still held when it closed
};

// run_case runs c's warm-up and then the mint under test with the window open
// and the fail_at-th allocation failing (0: none).
Outcome run_case(const Case& c, size_t fail_at) {
  FakeJvm vm;
  if (c.warmup != Warmup::kNone) (void)mint(vm, R"({"id":"warm"})");
  g_num_allocs = 0;
  g_fail_at = fail_at;
  Outcome out;
  auto body = [&] {
    FakeJvm inner;
    g_open.store(true);
    out.got_link = mint(inner, c.options) != nullptr;
    g_open.store(false);
  };
  if (c.warmup == Warmup::kOtherThread) {
    // The window stays open until the thread has exited, so that the
    // release of its random generator is seen.
    std::thread t([&] {
      FakeJvm inner;
      g_open.store(true);
      out.got_link = mint(inner, c.options) != nullptr;
    });
    t.join();
    g_open.store(false);
  } else {
    body();
  }
  out.num_allocs = g_num_allocs;
  for (void* p : g_live) out.num_live += p != nullptr;
  return out;
}

// The allocation count and sizes of c's mint, measured in a child process.
struct Count {
  size_t num_allocs = 0;
  size_t sizes[kMaxTracked] = {};
};

bool count_in_child(const Case& c, Count& count) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Outcome o = run_case(c, 0);
    count.num_allocs = o.num_allocs;
    for (size_t i = 0; i < o.num_allocs && i < kMaxTracked; ++i) count.sizes[i] = g_sizes[i];
    const char* p = reinterpret_cast<const char*>(&count);
    size_t left = sizeof count;
    while (left > 0) {
      ssize_t n = write(fds[1], p, left);
      if (n <= 0) _exit(2);
      p += n;
      left -= static_cast<size_t>(n);
    }
    _exit(o.got_link == c.mints ? 0 : 3);
  }
  close(fds[1]);
  char* p = reinterpret_cast<char*>(&count);
  size_t got = 0;
  while (got < sizeof count) {
    ssize_t n = read(fds[0], p + got, sizeof count - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return got == sizeof count && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The library asks checked_alloc for zero bytes as one byte from the
// allocator, and reports what it was asked for.
std::string death_message(size_t num_bytes) {
  std::string message = "signedlink: fatal: out of memory: could not allocate ";
  message += num_bytes == 1 ? "(0|1)" : std::to_string(num_bytes);
  message += " bytes\n";
  return message;
}

class AllocFailure : public ::testing::TestWithParam<Case> {};

TEST_P(AllocFailure, EveryAllocationOfAMintEndsTheProcessWhenItFails) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const Case& c = GetParam();
  static Count count;
  ASSERT_TRUE(count_in_child(c, count)) << c.name;
  ASSERT_GT(count.num_allocs, 0u);
  ASSERT_LT(count.num_allocs, kMaxTracked);
  std::printf("%s: %zu allocations of", c.name, count.num_allocs);
  for (size_t i = 0; i < count.num_allocs; ++i) std::printf(" %zu", count.sizes[i]);
  std::printf(" bytes\n");

  for (size_t n = 1; n <= count.num_allocs; ++n) {
    EXPECT_EXIT((void)run_case(c, n), ::testing::KilledBySignal(SIGABRT),
                signedlink::whole_death_message(death_message(count.sizes[n - 1])))
        << c.name << ": allocation " << n << " of " << count.num_allocs;
  }

  // One allocation more than the mint makes never fails: the mint gives its
  // usual result and keeps nothing, except the random generator that a first
  // mint of the process sets up for the main thread.
  const size_t expected_live = c.warmup == Warmup::kNone ? 1 : 0;
  EXPECT_EXIT(
      {
        Outcome o = run_case(c, count.num_allocs + 1);
        std::_Exit(o.got_link == c.mints && o.num_allocs == count.num_allocs &&
                           o.num_live == expected_live
                       ? 0
                       : 1);
      },
      ::testing::ExitedWithCode(0), "")
      << c.name;
}

// Every block released during the mint (and at the exit of the thread that
// minted, which frees its random generator) is all zeros when it reaches free;
// every mint releases some, so the check cannot pass by seeing none.
TEST_P(AllocFailure, EveryBlockAMintReleasesIsWiped) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const Case& c = GetParam();
  EXPECT_EXIT(
      {
        Outcome o = run_case(c, 0);
        for (size_t i = 0; i < g_num_unwiped && i < std::size(g_unwiped_sizes); ++i) {
          std::fprintf(stderr, "released unwiped: %zu bytes\n", g_unwiped_sizes[i]);
        }
        std::_Exit(o.got_link == c.mints && g_num_released > 0 && g_num_unwiped == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "")
      << c.name;
}

INSTANTIATE_TEST_SUITE_P(Mints, AllocFailure, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param_info) {
                           std::string name;
                           for (const char* p = param_info.param.name; *p; ++p) {
                             name += (*p == ' ') ? '_' : *p;
                           }
                           return name;
                         });

}  // namespace
