package com.velmoratsdk;

/**
 * Mints signed, encrypted links through the native library libsignedlink.
 *
 * <p>Both methods may be called from any number of threads. {@link #nativeMint} returns null when
 * it refuses the request (an unreadable options document, a missing or blank "id", an empty
 * signing secret); it never throws.
 */
public final class SignedLink {
  static {
    System.loadLibrary("signedlink");
  }

  private SignedLink() {}

  /**
   * Mints a link: {@code baseUrl + "/r/v2." + kid + "." + expiry + "." + nonce + "." + random +
   * "." + signature + "." + sealedPayload}, or null when the request is refused.
   */
  public static native String nativeMint(
      String secret, String kid, String baseUrl, String optionsJson);

  /** Returns the library version, "0.1.0". */
  public static native String nativeVersion();
}
