package com.velmoratsdk.verifier;

import com.sun.net.httpserver.Filter;
import com.sun.net.httpserver.HttpExchange;
import com.sun.net.httpserver.HttpsExchange;
import java.io.IOException;
import java.io.OutputStream;
import java.net.URI;
import java.nio.charset.StandardCharsets;
import java.util.Objects;

/**
 * A filter for the JDK's {@code com.sun.net.httpserver} that lets only requests for a valid link
 * through: it rebuilds the link of the request ({@link SignedLinkVerifier#linkFromRequest}),
 * verifies it, and puts the {@link SignedLinkVerifier.Result} on the exchange as the attribute
 * {@value #RESULT_ATTRIBUTE} before the handler runs.
 *
 * <p>A refused link gets 403 with the reason word as the whole body, or 404 "Not Found" for every
 * refusal when {@link Builder#notFoundForRefusals} is set, so that a prober learns nothing; an
 * expired link gets 410 unless set otherwise; a key lookup that failed gets 503. The filter logs
 * nothing. With an asynchronous key lookup the filter waits for it on the server's thread.
 */
public final class SignedLinkFilter extends Filter {
  /** The exchange attribute that holds the result of a request that got through. */
  public static final String RESULT_ATTRIBUTE = "signedlink.result";

  private final SignedLinkVerifier verifier;
  private final String requestBase;
  private final Refusals refusals;

  /** Sets how the filter answers; see {@link SignedLinkFilter#builder}. */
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
     * base URL's path), or else the request's scheme and Host header. Behind a proxy that
     * strips a path prefix, give the base that the target is relative to.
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

    /** expiredStatus sets the status for an expired link (default 410, Gone). */
    public Builder expiredStatus(int status) {
      new Refusals(notFound, status);  // checks it
      this.expiredStatus = status;
      return this;
    }

    /** build returns the filter; it may serve many exchanges at once. */
    public SignedLinkFilter build() {
      return new SignedLinkFilter(this);
    }
  }

  private SignedLinkFilter(Builder b) {
    this.verifier = b.verifier;
    this.requestBase = b.requestBase;
    this.refusals = new Refusals(b.notFound, b.expiredStatus);
  }

  /** builder returns a builder for a filter that verifies with verifier. */
  public static Builder builder(SignedLinkVerifier verifier) {
    return new Builder(verifier);
  }

  @Override
  public String description() {
    return "verifies the signed link of each request";
  }

  /** linkOf returns the link of the exchange's request, as this filter verifies it. */
  public String linkOf(HttpExchange exchange) {
    URI uri = exchange.getRequestURI();
    String target = uri.getRawPath() == null ? "" : uri.getRawPath();
    if (uri.getRawQuery() != null) {
      target += "?" + uri.getRawQuery();
    }
    String base = Refusals.baseOf(requestBase, verifier,
        exchange instanceof HttpsExchange ? "https" : "http",
        exchange.getRequestHeaders().getFirst("Host"));
    // The server reads the request line one byte per char: those chars are the bytes sent.
    return RequestLinks.link(base, RequestLinks.latin1(target));
  }

  @Override
  public void doFilter(HttpExchange exchange, Chain chain) throws IOException {
    String link = linkOf(exchange);
    SignedLinkVerifier.Result r = verifier.isAsync()
        ? verifier.verifyAsync(link).toCompletableFuture().join()
        : verifier.verify(link);
    if (r.isValid()) {
      exchange.setAttribute(RESULT_ATTRIBUTE, r);
      chain.doFilter(exchange);
      return;
    }
    SignedLinkVerifier.Reason reason = r.reason().get();
    byte[] b = refusals.body(reason).getBytes(StandardCharsets.US_ASCII);
    exchange.getResponseHeaders().set("Content-Type", "text/plain; charset=utf-8");
    exchange.getResponseHeaders().set("Cache-Control", "no-store");
    boolean head = "HEAD".equalsIgnoreCase(exchange.getRequestMethod());
    exchange.sendResponseHeaders(refusals.status(reason), head ? -1 : b.length);
    try (OutputStream out = exchange.getResponseBody()) {
      if (!head) {
        out.write(b);
      }
    }
  }
}
