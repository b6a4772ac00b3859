package com.velmoratsdk.bench;

/**
 * The boundary's own cost: a native method (libsignedlink_floor) that takes the four strings of a
 * mint, makes the same twenty VM calls as SignedLink.nativeMint and returns a fixed link-sized
 * string, doing no other work.
 */
public final class JniFloor {
  static {
    System.loadLibrary("signedlink_floor");
  }

  private JniFloor() {}

  /** Returns a fixed 617-character string after reading the four arguments as a mint does. */
  public static native String nativeFloor(
      String secret, String kid, String baseUrl, String optionsJson);

  // The parts of the floor, one kind of VM call each (see bench/jni_floor/jni_floor.cc), timed by
  // FloorParts. Each returns its first argument but nativeResult, which returns the fixed string.

  static native String nativeNothing(String a, String b, String c, String d);

  static native String nativeFindClass(String a, String b, String c, String d);

  static native String nativeTypeChecks(String a, String b, String c, String d);

  static native String nativeInstanceChecks(String a, String b, String c, String d);

  static native String nativeLengths(String a, String b, String c, String d);

  static native String nativeRegions(String a, String b, String c, String d);

  static native String nativeUtfChars(String a, String b, String c, String d);

  static native String nativeUtf16Document(String a, String b, String c, String d);

  static native String nativeRegionDocument(String a, String b, String c, String d);

  static native String nativeResult(String a, String b, String c, String d);
}
