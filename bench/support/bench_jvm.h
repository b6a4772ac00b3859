// A lean host VM for benchmarks: a JNIEnv whose eight functions do the least a
// VM must do, so that a timed mint measures the library and not the fake.
// GetStringLength gives the byte count (never fewer than the UTF-16 units),
// GetStringUTFRegion copies the bytes, GetStringUTFChars hands out the
// string's own bytes (no copy), NewStringUTF
// copies the result into one reused buffer, and nothing is recorded. After the
// first call nothing allocates, so heap counts taken around a mint are the
// library's alone. (tests/support/fake_jni.h is the recording fake for tests.)
#pragma once

#include <jni.h>

#include <deque>
#include <string>
#include <string_view>

#include "support/jni_host.h"

namespace signedlink::bench {

class BenchJvm : public testing::JniHost<BenchJvm> {
 public:
  BenchJvm();

  // string returns a host string holding bytes (taken as the VM's own form).
  jstring string(std::string bytes);
  // last_created returns the bytes of the most recent NewStringUTF.
  std::string_view last_created() const { return created_.bytes; }
  // num_created counts the strings made by NewStringUTF.
  unsigned long num_created() const { return num_created_; }

 private:
  struct Object {
    std::string bytes;
  };
  friend class testing::JniHost<BenchJvm>;

  static jclass JNICALL FindClass(JNIEnv* env, const char* name);
  static jboolean JNICALL ExceptionCheck(JNIEnv* env);
  static jboolean JNICALL IsInstanceOf(JNIEnv* env, jobject o, jclass c);
  static jsize JNICALL GetStringLength(JNIEnv* env, jstring s);
  static void JNICALL GetStringUTFRegion(JNIEnv* env, jstring s, jsize start, jsize len, char* buf);
  static const char* JNICALL GetStringUTFChars(JNIEnv* env, jstring s, jboolean* is_copy);
  static void JNICALL ReleaseStringUTFChars(JNIEnv* env, jstring s, const char* chars);
  static jstring JNICALL NewStringUTF(JNIEnv* env, const char* bytes);

  std::deque<Object> strings_;
  Object created_;
  Object string_class_;
  unsigned long num_created_ = 0;
};

}  // namespace signedlink::bench
