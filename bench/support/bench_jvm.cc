// The lean host VM for benchmarks.
#include "support/bench_jvm.h"

#include <cstring>
#include <utility>

namespace signedlink::bench {

BenchJvm::BenchJvm() {
  // Room for a link of a large request, so that NewStringUTF never grows it
  // inside a timed loop.
  created_.bytes.reserve(4096);
}

jstring BenchJvm::string(std::string bytes) {
  strings_.push_back(Object{std::move(bytes)});
  return reinterpret_cast<jstring>(&strings_.back());
}

jclass BenchJvm::FindClass(JNIEnv* env, const char* /*name*/) {
  return reinterpret_cast<jclass>(&of(env).string_class_);
}

jboolean BenchJvm::ExceptionCheck(JNIEnv* /*env*/) { return JNI_FALSE; }

jboolean BenchJvm::IsInstanceOf(JNIEnv* env, jobject /*o*/, jclass c) {
  // Every object made here is a string.
  return c == reinterpret_cast<jclass>(&of(env).string_class_) ? JNI_TRUE : JNI_FALSE;
}

jsize BenchJvm::GetStringLength(JNIEnv* /*env*/, jstring s) {
  return static_cast<jsize>(reinterpret_cast<Object*>(s)->bytes.size());
}

void BenchJvm::GetStringUTFRegion(JNIEnv* /*env*/, jstring s, jsize start, jsize len, char* buf) {
  std::memcpy(buf, reinterpret_cast<Object*>(s)->bytes.data() + start, static_cast<size_t>(len));
}

const char* BenchJvm::GetStringUTFChars(JNIEnv* /*env*/, jstring s, jboolean* is_copy) {
  if (is_copy != nullptr) *is_copy = JNI_FALSE;
  return reinterpret_cast<Object*>(s)->bytes.c_str();
}

void BenchJvm::ReleaseStringUTFChars(JNIEnv* /*env*/, jstring /*s*/, const char* /*chars*/) {}

jstring BenchJvm::NewStringUTF(JNIEnv* env, const char* bytes) {
  BenchJvm& vm = of(env);
  vm.created_.bytes.assign(bytes);
  ++vm.num_created_;
  return reinterpret_cast<jstring>(&vm.created_);
}

}  // namespace signedlink::bench
