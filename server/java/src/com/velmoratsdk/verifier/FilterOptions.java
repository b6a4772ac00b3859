package com.velmoratsdk.verifier;

import com.velmoratsdk.verifier.SignedLinkVerifier.Reason;
import java.util.Objects;

/**
 * The settings of the request filters ({@link SignedLinkFilter}, {@code SignedLinkServletFilter}):
 * the verifier, the base put before a request's target, and how refusals are answered. A refused
 * link gets 403 with the reason word as the whole body, or 404 "Not Found" for every refusal with
 * {@link Builder#notFoundForRefusals}, so that a prober learns nothing; an expired link gets 410
 * unless {@link Builder#expiredStatus} says otherwise; a failed key lookup gets 503, since that is
 * the server's fault, not the link's. Immutable.
 */
public final class FilterOptions {
  /** The attribute of the exchange or request that holds the result of a valid link. */
  public static final String RESULT_ATTRIBUTE = "signedlink.result";

  final SignedLinkVerifier verifier;
  private final String requestBase;
  private final boolean notFound;
  private final int expiredStatus;

  /** Sets the filters' options; see {@link FilterOptions#builder}. */
  public static final class Builder {
    private final SignedLinkVerifier verifier;
    private String requestBase;
    private boolean notFound;
    private int expiredStatus = 410;

    private Builder(SignedLinkVerifier verifier) {
      this.verifier = Objects.requireNonNull(verifier, "the verifier");
    }

    /**
     * requestBase sets the text put before the request target to make the link. The default is
     * the origin of the verifier's expected base URL (its scheme and host: the target holds the
     * base URL's path), or else the request's scheme and Host header. Behind a proxy that strips
     * a path prefix, give the base that the target is relative to.
     */
    public Builder requestBase(String base) {
      this.requestBase = Objects.requireNonNull(base, "the request base");
      return this;
    }

    /** notFoundForRefusals answers 404 "Not Found" for every refused link, expired included. */
    public Builder notFoundForRefusals(boolean value) {
      this.notFound = value;
      return this;
    }

    /** expiredStatus sets the status for an expired link (default 410, Gone): 400 to 599. */
    public Builder expiredStatus(int status) {
      if (status < 400 || status > 599) {
        throw new IllegalArgumentException(
            "an expired link gets a 4xx or 5xx status, not " + status);
      }
      this.expiredStatus = status;
      return this;
    }

    public FilterOptions build() {
      return new FilterOptions(this);
    }
  }

  private FilterOptions(Builder b) {
    this.verifier = b.verifier;
    this.requestBase = b.requestBase;
    this.notFound = b.notFound;
    this.expiredStatus = b.expiredStatus;
  }

  /** builder returns a builder of options for filters that verify with verifier. */
  public static Builder builder(SignedLinkVerifier verifier) {
    return new Builder(verifier);
  }

  // link gives the link of a request from its scheme, Host header and undecoded target, which
  // servers hand over one byte per char.
  String link(String scheme, String host, String target) {
    String base;
    if (requestBase != null) {
      base = requestBase;
    } else if (verifier.expectedBaseUrl().isPresent()) {
      base = origin(verifier.expectedBaseUrl().get());
    } else {
      base = scheme + "://" + (host == null ? "" : host);
    }
    return RequestLinks.link(base, RequestLinks.latin1(target));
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

  // verify checks a request's link, waiting for an asynchronous key lookup on this thread.
  SignedLinkVerifier.Result verify(String link) {
    return verifier.isAsync() ? verifier.verifyAsync(link).toCompletableFuture().join()
        : verifier.verify(link);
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
}
