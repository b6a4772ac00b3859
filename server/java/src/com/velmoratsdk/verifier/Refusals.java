package com.velmoratsdk.verifier;

import com.velmoratsdk.verifier.SignedLinkVerifier.Reason;

/**
 * How the filters answer a request whose link was refused: 403 with the reason word, or 404
 * "Not Found" for every refusal; 410 (or the status set) for an expired link; 503 when the key
 * lookup failed, since that is the server's fault, not the link's.
 */
final class Refusals {
  final boolean notFound;
  final int expiredStatus;

  Refusals(boolean notFound, int expiredStatus) {
    if (expiredStatus < 400 || expiredStatus > 599) {
      throw new IllegalArgumentException(
          "an expired link gets a 4xx or 5xx status, not " + expiredStatus);
    }
    this.notFound = notFound;
    this.expiredStatus = expiredStatus;
  }

  int status(Reason reason) {
    if (reason == Reason.KEY_LOOKUP_FAILED) {
      return 503;
    }
    if (notFound) {
      return 404;
    }
    return reason == Reason.EXPIRED ? expiredStatus : 403;
  }

  String body(Reason reason) {
    if (!notFound) {
      return reason.name();
    }
    return reason == Reason.KEY_LOOKUP_FAILED ? "Service Unavailable" : "Not Found";
  }

  /**
   * baseOf gives the text put before a request target: the one set, else the origin of the
   * expected base URL (the target already holds the base URL's path: a link minted under
   * "https://h/app" arrives as "/app/r/v2..."), else the request's scheme and Host header.
   */
  static String baseOf(String requestBase, SignedLinkVerifier verifier, String scheme,
      String host) {
    if (requestBase != null) {
      return requestBase;
    }
    if (verifier.expectedBaseUrl().isPresent()) {
      return origin(verifier.expectedBaseUrl().get());
    }
    return scheme + "://" + (host == null ? "" : host);
  }

  /** origin returns url up to the first "/" after its "://", or all of it. */
  static String origin(String url) {
    int at = url.indexOf("://");
    if (at < 0) {
      return url;
    }
    int slash = url.indexOf('/', at + 3);
    return slash < 0 ? url : url.substring(0, slash);
  }
}
