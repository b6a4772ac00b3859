// The boundary's own cost: JniFloor.nativeFloor takes the four strings of a
// mint and makes exactly the twenty VM calls that nativeMint makes for them
// (FindClass and ExceptionCheck once; per argument IsInstanceOf,
// GetStringLength, GetStringUTFRegion into a buffer on the stack and
// ExceptionCheck; then NewStringUTF of a fixed link-sized text and
// ExceptionCheck), and does no other work but what those calls need: the
// buffer zeroed before the VM writes into it.
//
// JniFloor's other methods each make one kind of those calls (or of the calls
// an earlier or another way of reading would make) and return their first
// argument, so that FloorParts can give each kind its cost.
#include <jni.h>

#include <cstring>
#include <initializer_list>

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

// region reads string s of num_units UTF-16 units into a buffer on the stack
// as nativeMint does (zeroed first).
bool region(JNIEnv* env, jstring s, jsize num_units) {
  if (num_units > (kBufferLen - 1) / 3) return true;
  char buffer[kBufferLen];
  std::memset(buffer, 0, static_cast<size_t>(num_units) * 3 + 1);
  env->GetStringUTFRegion(s, 0, num_units, buffer);
  if (env->ExceptionCheck()) return false;
  // The bytes are used, so that nothing above may be left out.
  __asm__ __volatile__("" : : "r"(buffer) : "memory");
  return true;
}

// touch reads one argument as nativeMint does, keeping nothing.
bool touch(JNIEnv* env, jclass string_class, jstring s) {
  if (s == nullptr) return true;
  if (!env->IsInstanceOf(s, string_class)) return true;
  return region(env, s, env->GetStringLength(s));
}

jclass string_class_of(JNIEnv* env) {
  jclass string_class = env->FindClass("java/lang/String");
  if (env->ExceptionCheck()) return nullptr;
  return string_class;
}

}  // namespace

extern "C" JNIEXPORT jstring JNICALL Java_com_velmoratsdk_bench_JniFloor_nativeFloor(
    JNIEnv* env, jclass /*unused*/, jstring secret, jstring kid, jstring base_url,
    jstring options_json) {
  jclass string_class = string_class_of(env);
  if (string_class == nullptr) return nullptr;
  if (!touch(env, string_class, secret) || !touch(env, string_class, kid) ||
      !touch(env, string_class, base_url) || !touch(env, string_class, options_json)) {
    return nullptr;
  }
  jstring result = env->NewStringUTF(kLink.text);
  if (env->ExceptionCheck()) return nullptr;
  return result;
}

// The parts, one kind of call each. Every one takes the four arguments of a
// mint and, but for nativeResult, returns the first.
#define SIGNEDLINK_FLOOR_PART(name)                                                    \
  extern "C" JNIEXPORT jstring JNICALL Java_com_velmoratsdk_bench_JniFloor_##name( \
      JNIEnv* env, jclass /*unused*/, jstring a, jstring b, jstring c, jstring d)

// The native call and its return, nothing else.
SIGNEDLINK_FLOOR_PART(nativeNothing) {
  (void)env, (void)b, (void)c, (void)d;
  return a;
}

// FindClass and ExceptionCheck, once, as a mint makes them.
SIGNEDLINK_FLOOR_PART(nativeFindClass) {
  (void)b, (void)c, (void)d;
  return string_class_of(env) == nullptr ? nullptr : a;
}

// The type check of the four arguments as the binding made it before
// (GetObjectClass, IsAssignableFrom), after one FindClass.
SIGNEDLINK_FLOOR_PART(nativeTypeChecks) {
  jclass string_class = string_class_of(env);
  if (string_class == nullptr) return nullptr;
  for (jstring s : {a, b, c, d}) {
    if (!env->IsAssignableFrom(env->GetObjectClass(s), string_class)) return nullptr;
  }
  return a;
}

// The type check as a mint makes it, IsInstanceOf, after one FindClass.
SIGNEDLINK_FLOOR_PART(nativeInstanceChecks) {
  jclass string_class = string_class_of(env);
  if (string_class == nullptr) return nullptr;
  for (jstring s : {a, b, c, d}) {
    if (!env->IsInstanceOf(s, string_class)) return nullptr;
  }
  return a;
}

// GetStringLength of the four arguments.
SIGNEDLINK_FLOOR_PART(nativeLengths) {
  jsize total = 0;
  for (jstring s : {a, b, c, d}) total += env->GetStringLength(s);
  return total < 0 ? nullptr : a;
}

// The reads of the four arguments, as a mint makes them: GetStringLength,
// GetStringUTFRegion and ExceptionCheck.
SIGNEDLINK_FLOOR_PART(nativeRegions) {
  for (jstring s : {a, b, c, d}) {
    if (!region(env, s, env->GetStringLength(s))) return nullptr;
  }
  return a;
}

// The reads as the binding made them before (GetStringUTFChars,
// ExceptionCheck, ReleaseStringUTFChars: a copy of the VM's own).
SIGNEDLINK_FLOOR_PART(nativeUtfChars) {
  for (jstring s : {a, b, c, d}) {
    const char* chars = env->GetStringUTFChars(s, nullptr);
    if (env->ExceptionCheck()) return nullptr;
    if (chars != nullptr) env->ReleaseStringUTFChars(s, chars);
  }
  return a;
}

// The options document alone read as UTF-16 (GetStringLength,
// GetStringRegion, ExceptionCheck), which no conversion of the VM's slows.
SIGNEDLINK_FLOOR_PART(nativeUtf16Document) {
  (void)b, (void)c;
  jchar units[kBufferLen / 2];
  const jsize num_units = env->GetStringLength(d);
  if (num_units > kBufferLen / 2) return a;
  env->GetStringRegion(d, 0, num_units, units);
  if (env->ExceptionCheck()) return nullptr;
  __asm__ __volatile__("" : : "r"(units) : "memory");
  return a;
}

// The options document alone, read as a mint reads it.
SIGNEDLINK_FLOOR_PART(nativeRegionDocument) {
  (void)b, (void)c;
  return region(env, d, env->GetStringLength(d)) ? a : nullptr;
}

// The result: NewStringUTF of the link-sized text and ExceptionCheck.
SIGNEDLINK_FLOOR_PART(nativeResult) {
  (void)a, (void)b, (void)c, (void)d;
  jstring result = env->NewStringUTF(kLink.text);
  if (env->ExceptionCheck()) return nullptr;
  return result;
}
