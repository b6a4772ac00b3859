// A fake host VM for tests: a JNIEnv whose function table records every call
// in order, checks the JNI rule that only ExceptionCheck and
// ReleaseStringUTFChars may follow a pending exception, tracks the buffers
// handed out by GetStringUTFChars, and injects failures on request. A string
// holds the bytes of its VM form as given; its length in UTF-16 units is
// counted from them (at least a third of their number, so that a region of
// the whole string never takes more than three bytes a unit, whatever they
// are), and GetStringUTFRegion of the whole string writes them without a NUL
// after them, which the JNI rules do not promise.
#pragma once

#include <jni.h>

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/jni_host.h"

namespace signedlink::testing {

enum class Fault {
  kNone,
  kNull,            // the call returns null without an exception
  kRaise,           // the call raises an exception and returns null
  kRaiseNonNull,    // the call raises an exception but still returns a value
                    // (IsInstanceOf: kNull answers no)
                    // (GetStringUTFRegion: kNull writes nothing, kRaise raises
                    // and writes nothing, kRaiseNonNull raises and writes)
};

class FakeJvm : public JniHost<FakeJvm> {
 public:
  FakeJvm();
  ~FakeJvm();

  // string returns a host string whose VM form (modified UTF-8) is vm_bytes.
  jstring string(std::string vm_bytes);
  // not_a_string returns a reference to an object of another class.
  jstring not_a_string();

  // fail makes the occurrence-th call (counting from 0) of function fn fail.
  void fail(const std::string& fn, int occurrence, Fault fault) { faults_[{fn, occurrence}] = fault; }
  // remove clears the function table entry of fn.
  void remove(const std::string& fn);

  const std::vector<std::string>& calls() const { return calls_; }
  bool exception_pending() const { return pending_; }
  bool rule_broken() const { return rule_broken_; }
  int buffers_outstanding() const { return outstanding_; }
  // Bytes passed to every NewStringUTF, in order.
  const std::vector<std::string>& created() const { return created_; }
  // The VM form of a string reference returned by NewStringUTF or string().
  std::string bytes_of(jstring s) const;
  void reset_log() {
    calls_.clear();
    created_.clear();
  }

 private:
  struct Object {
    bool is_string = false;
    std::string bytes;
  };
  friend class JniHost<FakeJvm>;

  Fault enter(const char* fn);
  Object* object(jobject o) const { return reinterpret_cast<Object*>(o); }

  static jclass JNICALL FindClass(JNIEnv* env, const char* name);
  static jboolean JNICALL ExceptionCheck(JNIEnv* env);
  static jboolean JNICALL IsInstanceOf(JNIEnv* env, jobject o, jclass c);
  static jsize JNICALL GetStringLength(JNIEnv* env, jstring s);
  static void JNICALL GetStringUTFRegion(JNIEnv* env, jstring s, jsize start, jsize len, char* buf);
  static const char* JNICALL GetStringUTFChars(JNIEnv* env, jstring s, jboolean* is_copy);
  static void JNICALL ReleaseStringUTFChars(JNIEnv* env, jstring s, const char* chars);
  static jstring JNICALL NewStringUTF(JNIEnv* env, const char* bytes);

  std::deque<Object> objects_;
  Object string_class_;
  Object other_class_;
  std::map<std::pair<std::string, int>, Fault> faults_;
  std::map<std::string, int> counts_;
  std::vector<std::string> calls_;
  std::vector<std::string> created_;
  bool pending_ = false;
  bool rule_broken_ = false;
  int outstanding_ = 0;
};

}  // namespace signedlink::testing
