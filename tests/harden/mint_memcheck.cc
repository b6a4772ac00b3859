// A small program for valgrind's memcheck: mints through the fake VM on the
// main thread and on a thread that then exits (so its random generator is
// released), with the hardware and with the software crypto paths, along with
// each kind of refusal and VM failure. It exits with 1 when a result is not
// the expected one; memcheck itself reports invalid accesses, reads of
// uninitialised memory and leaks.
#include <cstdio>
#include <string>
#include <thread>

#include "base/cpu_features.h"
#include "support/fake_jni.h"
#include "support/jni_exports.h"

namespace {

using signedlink::testing::FakeJvm;
using signedlink::testing::Fault;

int g_failures = 0;

void expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "unexpected result: %s\n", what);
    ++g_failures;
  }
}

jstring mint(FakeJvm& vm, const char* secret, const char* options) {
  return Java_com_velmoratsdk_SignedLink_nativeMint(vm.env(), nullptr, vm.string(secret),
                                                    vm.string("k\xc3\xa9"), vm.string("https://x.test/"),
                                                    vm.string(options));
}

void mint_every_way() {
  {
    FakeJvm vm;
    jstring link = mint(vm, "secret", R"({"id":"tt1","servers":["a","b"],"lang":"es","ttlSec":-5})");
    expect(link != nullptr && vm.bytes_of(link).rfind("https://x.test/r/v2.k\xc3\xa9.", 0) == 0,
           "a link");
    expect(mint(vm, std::string(100, 'S').c_str(), R"({"id":"x"})") != nullptr, "a long secret");
    expect(mint(vm, "", R"({"id":"x"})") == nullptr, "an empty secret");
    expect(mint(vm, "secret", R"({"id":"  "})") == nullptr, "a blank id");
    expect(mint(vm, "secret", R"({"id":"x",)") == nullptr, "an unreadable document");
    expect(mint(vm, "secret", "") == nullptr, "an empty document");
    jstring version = Java_com_velmoratsdk_SignedLink_nativeVersion(vm.env(), nullptr);
    expect(version != nullptr && vm.bytes_of(version) == SIGNEDLINK_VERSION, "the version");
    expect(vm.buffers_outstanding() == 0 && !vm.rule_broken(), "the VM rules");
  }
  for (const char* fn : {"FindClass", "GetStringUTFRegion", "GetStringUTFChars", "NewStringUTF"}) {
    for (Fault f : {Fault::kNull, Fault::kRaise, Fault::kRaiseNonNull}) {
      FakeJvm vm;
      vm.fail(fn, 0, f);
      (void)mint(vm, "secret", R"({"id":"x"})");
      expect(vm.buffers_outstanding() == 0 && !vm.rule_broken(), "the VM rules under a fault");
    }
  }
}

}  // namespace

int main() {
  for (uint32_t hidden : {0u, ~0u}) {
    signedlink::cpu_features_hide(hidden);
    mint_every_way();
    std::thread t(mint_every_way);
    t.join();
  }
  return g_failures == 0 ? 0 : 1;
}
