// The exported entry points through a fake VM: the version, refusals, the
// calls the VM sees, and the rule that nothing but ExceptionCheck and
// ReleaseStringUTFChars follows a pending exception.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/fake_jni.h"
#include "support/jni_exports.h"
#include "support/link_oracle.h"

namespace signedlink {
namespace {

using testing::Fault;
using testing::FakeJvm;

TEST(NativeVersion, ReturnsTheVersionEveryTime) {
  FakeJvm vm;
  for (int i = 0; i < 3; ++i) {
    jstring v = Java_com_velmoratsdk_SignedLink_nativeVersion(vm.env(), nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(vm.bytes_of(v), SIGNEDLINK_VERSION);
    (void)Java_com_velmoratsdk_SignedLink_nativeMint(vm.env(), nullptr, nullptr, nullptr, nullptr,
                                                     nullptr);
  }
  EXPECT_FALSE(vm.exception_pending());
}

TEST(NativeMint, RefusedDocumentsGiveNullWithNothingPending) {
  const char* documents[] = {"", "not json", "{}", "{\"id\":\"\"}", "{\"id\":7}", "[1,2]"};
  for (const char* doc : documents) {
    FakeJvm vm;
    jstring link = Java_com_velmoratsdk_SignedLink_nativeMint(
        vm.env(), nullptr, vm.string("secret"), vm.string("k1"), vm.string("https://x.test"),
        vm.string(doc));
    EXPECT_EQ(link, nullptr) << doc;
    EXPECT_FALSE(vm.exception_pending()) << doc;
    EXPECT_EQ(vm.calls().size(), 18u) << doc;  // the string class, four conversions, no result
    EXPECT_EQ(vm.buffers_outstanding(), 0) << doc;
  }
  FakeJvm vm;
  EXPECT_EQ(Java_com_velmoratsdk_SignedLink_nativeMint(vm.env(), nullptr, nullptr, nullptr,
                                                       nullptr, nullptr),
            nullptr);
  EXPECT_FALSE(vm.exception_pending());
}

TEST(NativeMint, ASuccessfulMintMakesExactlyTwentyVmCalls) {
  FakeJvm vm;
  jstring link = Java_com_velmoratsdk_SignedLink_nativeMint(
      vm.env(), nullptr, vm.string("secret"), vm.string("k1"), vm.string("https://x.test/"),
      vm.string("{\"id\":\"tt1\"}"));
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(vm.bytes_of(link).rfind("https://x.test/r/v2.k1.", 0), 0u);
  // The string class once, then each argument into a buffer of the library's.
  std::vector<std::string> expected = {"FindClass", "ExceptionCheck"};
  for (int i = 0; i < 4; ++i) {
    for (const char* fn : {"IsInstanceOf", "GetStringLength", "GetStringUTFRegion", "ExceptionCheck"}) {
      expected.emplace_back(fn);
    }
  }
  expected.emplace_back("NewStringUTF");
  expected.emplace_back("ExceptionCheck");
  EXPECT_EQ(vm.calls(), expected);
  EXPECT_FALSE(vm.exception_pending());
  EXPECT_EQ(vm.buffers_outstanding(), 0);
}

TEST(NativeMint, KeyTextsOfAnyLengthSignAndSeal) {
  // The three key texts share a buffer on the stack while they fit in it and
  // move to the heap past that, at the first, second or third of them.
  const struct {
    size_t secret, kid, base;
  } cases[] = {{1, 1, 1}, {200, 20, 20}, {250, 3, 10}, {10, 300, 10}, {5, 5, 400}, {3000, 70, 900}};
  for (const auto& c : cases) {
    FakeJvm vm;
    const std::string secret(c.secret, 's'), kid(c.kid, 'k'), base = "https://" + std::string(c.base, 'b');
    jstring link = Java_com_velmoratsdk_SignedLink_nativeMint(vm.env(), nullptr, vm.string(secret), vm.string(kid),
                                                              vm.string(base), vm.string("{\"id\":\"tt1\"}"));
    ASSERT_NE(link, nullptr) << c.secret << " " << c.kid << " " << c.base;
    auto parts = testing::split_link(vm.bytes_of(link), base);
    ASSERT_TRUE(parts) << c.secret << " " << c.kid << " " << c.base;
    EXPECT_EQ(parts->kid, kid);
    EXPECT_EQ(parts->signature, testing::expected_signature(secret, *parts));
    EXPECT_TRUE(testing::open_payload(parts->payload, secret, kid));
  }
}

TEST(NativeMint, UnreadableArgumentsAndResultFailures) {
  const std::string doc = "{\"id\":\"tt1\"}";
  {
    // An unreadable secret reads as empty, and an empty secret is refused.
    FakeJvm vm;
    EXPECT_EQ(Java_com_velmoratsdk_SignedLink_nativeMint(vm.env(), nullptr, nullptr, vm.string("k"),
                                                         vm.string("b"), vm.string(doc)),
              nullptr);
    EXPECT_EQ(Java_com_velmoratsdk_SignedLink_nativeMint(vm.env(), nullptr, vm.string("a\xc0\x80"),
                                                         vm.string("k"), vm.string("b"), vm.string(doc)),
              nullptr);
  }
  {
    // An unreadable key identifier or base URL reads as empty and the mint goes on.
    FakeJvm vm;
    jstring link = Java_com_velmoratsdk_SignedLink_nativeMint(
        vm.env(), nullptr, vm.string("secret"), vm.not_a_string(), nullptr, vm.string(doc));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(vm.bytes_of(link).rfind("/r/v2..", 0), 0u);
  }
  for (Fault f : {Fault::kNull, Fault::kRaise}) {
    FakeJvm vm;
    vm.fail("NewStringUTF", 0, f);
    EXPECT_EQ(Java_com_velmoratsdk_SignedLink_nativeMint(vm.env(), nullptr, vm.string("secret"),
                                                         vm.string("k"), vm.string("b"), vm.string(doc)),
              nullptr);
    EXPECT_EQ(vm.exception_pending(), f == Fault::kRaise);
    EXPECT_FALSE(vm.rule_broken());
  }
}

TEST(NativeMint, PendingExceptionStopsFurtherVmCalls) {
  // Whichever conversion raises, no later call other than ExceptionCheck or
  // ReleaseStringUTFChars is made, and the result is null. The string class
  // is looked up once; texts too long for the library's buffers are read
  // where the VM holds them, so both ways of reading are made to raise.
  const std::string long_text(400, 'l');
  const struct {
    const char* fn;
    int num_at;
    bool long_texts;
  } cases[] = {{"FindClass", 1, false}, {"GetStringUTFRegion", 4, false}, {"GetStringUTFChars", 3, true}};
  for (const auto& c : cases) {
    for (int at = 0; at < c.num_at; ++at) {
      FakeJvm vm;
      vm.fail(c.fn, at, Fault::kRaise);
      // Long key texts (the options document stays short: its buffer is larger).
      const std::string secret = c.long_texts ? long_text : "secret";
      const std::string kid = c.long_texts ? long_text : "k1";
      const std::string base = c.long_texts ? "https://" + long_text : "https://x.test";
      jstring link = Java_com_velmoratsdk_SignedLink_nativeMint(
          vm.env(), nullptr, vm.string(secret), vm.string(kid), vm.string(base),
          vm.string("{\"id\":\"tt1\"}"));
      EXPECT_EQ(link, nullptr) << c.fn << at;
      EXPECT_TRUE(vm.exception_pending()) << c.fn << at;
      EXPECT_FALSE(vm.rule_broken()) << c.fn << at;
      EXPECT_EQ(vm.buffers_outstanding(), 0) << c.fn << at;
    }
  }
}

TEST(NativeMint, ConcurrentCallersEachUseTheirOwnEnv) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      FakeJvm vm;
      for (int i = 0; i < 200; ++i) {
        jstring v = Java_com_velmoratsdk_SignedLink_nativeVersion(vm.env(), nullptr);
        EXPECT_EQ(vm.bytes_of(v), SIGNEDLINK_VERSION);
      }
    });
  }
  for (auto& th : threads) th.join();
}

}  // namespace
}  // namespace signedlink
