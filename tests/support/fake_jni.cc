// The fake host VM.
#include "support/fake_jni.h"

#include <cstring>

namespace signedlink::testing {

FakeJvm::FakeJvm() = default;

FakeJvm::~FakeJvm() = default;

jstring FakeJvm::string(std::string vm_bytes) {
  // The handle is the element's own address, so it stays usable just as long as objects_ keeps
  // that element in place.
  objects_.push_back(Object{true, std::move(vm_bytes)});
  return reinterpret_cast<jstring>(&objects_.back());
}

jstring FakeJvm::not_a_string() {
  objects_.push_back(Object{false, {}});
  return reinterpret_cast<jstring>(&objects_.back());
}

// A name that matches none of these leaves the table as it was.
void FakeJvm::remove(const std::string& fn) {
  JNINativeInterface_& t = table();
  if (fn == "FindClass") t.FindClass = nullptr;
  if (fn == "ExceptionCheck") t.ExceptionCheck = nullptr;
  if (fn == "IsInstanceOf") t.IsInstanceOf = nullptr;
  if (fn == "GetStringLength") t.GetStringLength = nullptr;
  if (fn == "GetStringUTFRegion") t.GetStringUTFRegion = nullptr;
  if (fn == "GetStringUTFChars") t.GetStringUTFChars = nullptr;
  if (fn == "ReleaseStringUTFChars") t.ReleaseStringUTFChars = nullptr;
  if (fn == "NewStringUTF") t.NewStringUTF = nullptr;
}

std::string FakeJvm::bytes_of(jstring s) const { return object(s)->bytes; }

// Runs first in each fake function: logs the call, checks the pending-exception rule and picks the
// fault set for this call. The rule is checked before this call's own fault sets pending_, so the
// call that raises does not itself break it.
Fault FakeJvm::enter(const char* fn) {
  calls_.emplace_back(fn);
  std::string name(fn);
  if (pending_ && name != "ExceptionCheck" && name != "ReleaseStringUTFChars") rule_broken_ = true;
  // Calls are counted from 0 for each name, so a fault stored under {"FindClass", 1} strikes the
  // second FindClass.
  int n = counts_[name]++;
  auto it = faults_.find({name, n});
  Fault f = it == faults_.end() ? Fault::kNone : it->second;
  // kRaiseNonNull leaves an exception pending while functions that test just kNull and kRaise
  // still return their normal result.
  if (f == Fault::kRaise || f == Fault::kRaiseNonNull) pending_ = true;
  return f;
}

jclass FakeJvm::FindClass(JNIEnv* env, const char* name) {
  FakeJvm& vm = of(env);
  Fault f = vm.enter("FindClass");
  if (f == Fault::kNull || f == Fault::kRaise) return nullptr;
  if (std::strcmp(name, "java/lang/String") != 0) return reinterpret_cast<jclass>(&vm.other_class_);
  return reinterpret_cast<jclass>(&vm.string_class_);
}

jboolean FakeJvm::ExceptionCheck(JNIEnv* env) {
  FakeJvm& vm = of(env);
  vm.enter("ExceptionCheck");
  return vm.pending_ ? JNI_TRUE : JNI_FALSE;
}

jboolean FakeJvm::IsInstanceOf(JNIEnv* env, jobject o, jclass c) {
  FakeJvm& vm = of(env);
  Fault f = vm.enter("IsInstanceOf");
  // Any fault gives JNI_FALSE here, kRaiseNonNull included.
  if (f != Fault::kNone) return JNI_FALSE;
  // Only strings are instances of the string class here (and the binding
  // asks of no other class, nor of null, which is an instance of any).
  return vm.object(o)->is_string && c == reinterpret_cast<jclass>(&vm.string_class_) ? JNI_TRUE
                                                                                     : JNI_FALSE;
}

namespace {

// The UTF-16 length of a string whose VM form is bytes: a unit per lead byte,
// two for a four-byte lead, and never fewer than a third of the bytes.
jsize units_of(const std::string& bytes) {
  size_t n = 0;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) != 0x80) n += b >= 0xF0 ? 2 : 1;
  }
  // The floor matters when continuation bytes have no lead: four 0x80 bytes give n = 0 but (4 + 2)
  // / 3 = 2. As bytes.size() never exceeds three times the result, a buffer of three bytes per
  // unit holds all that GetStringUTFRegion copies.
  const size_t floor = (bytes.size() + 2) / 3;
  return static_cast<jsize>(n > floor ? n : floor);
}

}  // namespace

jsize FakeJvm::GetStringLength(JNIEnv* env, jstring s) {
  FakeJvm& vm = of(env);
  vm.enter("GetStringLength");
  return units_of(vm.object(s)->bytes);
}

void FakeJvm::GetStringUTFRegion(JNIEnv* env, jstring s, jsize start, jsize len, char* buf) {
  FakeJvm& vm = of(env);
  Fault f = vm.enter("GetStringUTFRegion");
  const std::string& bytes = vm.object(s)->bytes;
  // Only a region of the whole string is made here.
  if (start != 0 || len != units_of(bytes)) vm.rule_broken_ = true;
  if (f == Fault::kNull || f == Fault::kRaise) return;
  // No terminating NUL is written here.
  std::memcpy(buf, bytes.data(), bytes.size());
}

const char* FakeJvm::GetStringUTFChars(JNIEnv* env, jstring s, jboolean* is_copy) {
  FakeJvm& vm = of(env);
  Fault f = vm.enter("GetStringUTFChars");
  if (f == Fault::kNull || f == Fault::kRaise) return nullptr;
  if (is_copy != nullptr) *is_copy = JNI_TRUE;
  const std::string& bytes = vm.object(s)->bytes;
  char* copy = new char[bytes.size() + 1];
  std::memcpy(copy, bytes.data(), bytes.size());
  copy[bytes.size()] = '\0';
  // Counts copies not yet released; a null return above leaves the count alone, as there is
  // nothing to release.
  ++vm.outstanding_;
  return copy;
}

void FakeJvm::ReleaseStringUTFChars(JNIEnv* env, jstring /*s*/, const char* chars) {
  FakeJvm& vm = of(env);
  vm.enter("ReleaseStringUTFChars");
  --vm.outstanding_;
  delete[] chars;
}

jstring FakeJvm::NewStringUTF(JNIEnv* env, const char* bytes) {
  FakeJvm& vm = of(env);
  Fault f = vm.enter("NewStringUTF");
  // Recorded before the fault is acted on, so created_ also holds the text of a call that returns
  // null.
  vm.created_.emplace_back(bytes);
  if (f == Fault::kNull || f == Fault::kRaise) return nullptr;
  return vm.string(bytes);
}

}  // namespace signedlink::testing
