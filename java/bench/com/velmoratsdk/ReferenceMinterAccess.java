package com.velmoratsdk;

/**
 * Opens the package-private pure-Java minter to the benchmarks in com.velmoratsdk.bench: one
 * minter, shared, whose mint makes the same link format as the native library.
 */
public final class ReferenceMinterAccess {
  private final ReferenceMinter minter = new ReferenceMinter();

  /** mint returns a fresh link, or null when the request is refused. */
  public String mint(String secret, String kid, String baseUrl, String optionsJson) {
    return minter.mint(secret, kid, baseUrl, optionsJson);
  }
}
