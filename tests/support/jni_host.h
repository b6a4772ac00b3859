// JniHost: what every host VM built for tests and benchmarks shares. It holds
// the JNI function table of the eight functions a mint calls, taken from the
// static members of Vm, and the JNIEnv that hands the table out; of(env) finds
// the Vm again from an env it gave out. Vm derives from JniHost<Vm> and makes
// it a friend, so that its functions may stay private.
#pragma once

#include <jni.h>

namespace signedlink::testing {

template <class Vm>
class JniHost {
 public:
  JniHost(const JniHost&) = delete;
  JniHost& operator=(const JniHost&) = delete;

  JNIEnv* env() { return &holder_.env; }

 protected:
  JniHost() {
    table_.FindClass = &Vm::FindClass;
    table_.ExceptionCheck = &Vm::ExceptionCheck;
    table_.IsInstanceOf = &Vm::IsInstanceOf;
    table_.GetStringLength = &Vm::GetStringLength;
    table_.GetStringUTFRegion = &Vm::GetStringUTFRegion;
    table_.GetStringUTFChars = &Vm::GetStringUTFChars;
    table_.ReleaseStringUTFChars = &Vm::ReleaseStringUTFChars;
    table_.NewStringUTF = &Vm::NewStringUTF;
    holder_.env.functions = &table_;
    holder_.self = static_cast<Vm*>(this);
  }
  ~JniHost() = default;

  static Vm& of(JNIEnv* env) { return *reinterpret_cast<Holder*>(env)->self; }
  JNINativeInterface_& table() { return table_; }

 private:
  // The env comes first, so the env's address is the holder's.
  struct Holder {
    JNIEnv env;
    Vm* self;
  };

  JNINativeInterface_ table_{};
  Holder holder_{};
};

}  // namespace signedlink::testing
