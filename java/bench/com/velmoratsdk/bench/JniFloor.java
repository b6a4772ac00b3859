package com.velmoratsdk.bench;

/**
 * The boundary's own cost: a native method (libsignedlink_floor) that takes the four strings of a
 * mint, makes the same twenty-four VM calls as SignedLink.nativeMint and returns a fixed link-sized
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
}
