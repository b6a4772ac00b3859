// Declarations of the library's two exported entry points, for tests that
// call them through a fake VM.
#pragma once

#include <jni.h>

extern "C" {
jstring Java_com_velmoratsdk_SignedLink_nativeMint(JNIEnv* env, jclass cls, jstring secret,
                                                   jstring kid, jstring base_url,
                                                   jstring options_json);
jstring Java_com_velmoratsdk_SignedLink_nativeVersion(JNIEnv* env, jclass cls);
}
