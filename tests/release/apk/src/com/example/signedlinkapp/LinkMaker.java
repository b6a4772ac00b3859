package com.example.signedlinkapp;

import com.velmoratsdk.SignedLink;

/** The release check's app code: what an app calls to mint a link, through the AAR's class. */
public final class LinkMaker {
  private LinkMaker() {}

  /** mint returns a link for the app's secret and key id, or null when the library refuses. */
  public static String mint(String secret, String kid, String baseUrl, String optionsJson) {
    return SignedLink.nativeMint(secret, kid, baseUrl, optionsJson);
  }

  /** version returns the library's version. */
  public static String version() {
    return SignedLink.nativeVersion();
  }
}
