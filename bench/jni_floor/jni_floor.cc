// The boundary's own cost: JniFloor.nativeFloor takes the four strings of a
// mint and makes exactly the twenty-four VM calls that nativeMint makes for
// them (FindClass and ExceptionCheck once; per argument GetObjectClass,
// IsAssignableFrom, GetStringLength, GetStringUTFRegion into a buffer on the
// stack and ExceptionCheck; then NewStringUTF of a fixed link-sized text and
// ExceptionCheck), and does no other work but what those calls need: the
// buffer zeroed before the VM writes into it.
#include <jni.h>

#include <cstring>

namespace {

// The length of the link that the benchmark's full request mints.
constexpr int kLinkLen = 617;

struct FixedLink {
  char text[kLinkLen + 1];
  constexpr FixedLink() : text() {
    for (int i = 0; i < kLinkLen; ++i) text[i] = static_cast<char>('a' + i % 26);
    text[kLinkLen] = '\0';
  }
};
constexpr FixedLink kLink;

// The options document's buffer in nativeMint; the key texts' is smaller,
// which makes no difference to the calls.
constexpr jsize kBufferLen = 4096;

// touch reads one argument as nativeMint does, keeping nothing.
bool touch(JNIEnv* env, jclass string_class, jstring s) {
  if (s == nullptr) return true;
  jclass arg_class = env->GetObjectClass(s);
  if (arg_class == nullptr || !env->IsAssignableFrom(arg_class, string_class)) return true;
  const jsize num_units = env->GetStringLength(s);
  if (num_units > (kBufferLen - 1) / 3) return true;
  char buffer[kBufferLen];
  std::memset(buffer, 0, static_cast<size_t>(num_units) * 3 + 1);
  env->GetStringUTFRegion(s, 0, num_units, buffer);
  if (env->ExceptionCheck()) return false;
  // The bytes are used, so that nothing above may be left out.
  __asm__ __volatile__("" : : "r"(buffer) : "memory");
  return true;
}

}  // namespace

extern "C" JNIEXPORT jstring JNICALL Java_com_velmoratsdk_bench_JniFloor_nativeFloor(
    JNIEnv* env, jclass /*unused*/, jstring secret, jstring kid, jstring base_url,
    jstring options_json) {
  jclass string_class = env->FindClass("java/lang/String");
  if (env->ExceptionCheck() || string_class == nullptr) return nullptr;
  if (!touch(env, string_class, secret) || !touch(env, string_class, kid) ||
      !touch(env, string_class, base_url) || !touch(env, string_class, options_json)) {
    return nullptr;
  }
  jstring result = env->NewStringUTF(kLink.text);
  if (env->ExceptionCheck()) return nullptr;
  return result;
}
