// The boundary's own cost: JniFloor.nativeFloor takes the four strings of a
// mint and makes exactly the thirty VM calls that nativeMint makes for them
// (per argument FindClass, ExceptionCheck, GetObjectClass, IsAssignableFrom,
// GetStringUTFChars, ExceptionCheck, ReleaseStringUTFChars; then NewStringUTF
// of a fixed link-sized text and ExceptionCheck), and does no other work.
#include <jni.h>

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

// touch reads one argument as nativeMint does, keeping nothing.
bool touch(JNIEnv* env, jstring s) {
  jclass string_class = env->FindClass("java/lang/String");
  if (env->ExceptionCheck()) return false;
  if (string_class == nullptr || s == nullptr) return true;
  jclass arg_class = env->GetObjectClass(s);
  if (arg_class == nullptr || !env->IsAssignableFrom(arg_class, string_class)) return true;
  const char* chars = env->GetStringUTFChars(s, nullptr);
  if (env->ExceptionCheck()) {
    if (chars != nullptr) env->ReleaseStringUTFChars(s, chars);
    return false;
  }
  if (chars != nullptr) env->ReleaseStringUTFChars(s, chars);
  return true;
}

}  // namespace

extern "C" JNIEXPORT jstring JNICALL Java_com_velmoratsdk_bench_JniFloor_nativeFloor(
    JNIEnv* env, jclass /*unused*/, jstring secret, jstring kid, jstring base_url,
    jstring options_json) {
  if (!touch(env, secret) || !touch(env, kid) || !touch(env, base_url) || !touch(env, options_json)) {
    return nullptr;
  }
  jstring result = env->NewStringUTF(kLink.text);
  if (env->ExceptionCheck()) return nullptr;
  return result;
}
