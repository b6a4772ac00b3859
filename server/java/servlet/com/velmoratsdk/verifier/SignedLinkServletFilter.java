package com.velmoratsdk.verifier;

import jakarta.servlet.Filter;
import jakarta.servlet.FilterChain;
import jakarta.servlet.ServletException;
import jakarta.servlet.ServletRequest;
import jakarta.servlet.ServletResponse;
import jakarta.servlet.http.HttpServletRequest;
import jakarta.servlet.http.HttpServletResponse;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.Objects;

/**
 * A Jakarta Servlet filter (Servlet 5, {@code jakarta.servlet}) that lets only requests for a
 * valid link through, like {@link SignedLinkFilter} for the JDK's server: the link is rebuilt
 * from the request's undecoded URI and query ({@link SignedLinkVerifier#linkFromRequest}), and a
 * valid link's {@link SignedLinkVerifier.Result} is the request attribute
 * {@value #RESULT_ATTRIBUTE}. Refused links get 403 with the reason word (or 404 "Not Found"),
 * expired ones 410 unless set otherwise, a failed key lookup 503. It logs nothing.
 *
 * <p>It is an optional part of the jar: only a server that registers it needs the Servlet API.
 * Register an instance, as the key lookup cannot come from init parameters:
 * {@code servletContext.addFilter("signedlink", SignedLinkServletFilter.builder(verifier)
 * .build()).addMappingForUrlPatterns(null, false, "/r/*")}. Containers hand the undecoded URI over
 * one byte per char (ISO-8859-1), and the filter reads it so.
 */
public final class SignedLinkServletFilter implements Filter {
  /** The request attribute that holds the result of a request that got through. */
  public static final String RESULT_ATTRIBUTE = "signedlink.result";

  private final SignedLinkVerifier verifier;
  private final String requestBase;
  private final Refusals refusals;

  /** Sets how the filter answers; see {@link SignedLinkServletFilter#builder}. */
  public static final class Builder {
    private final SignedLinkVerifier verifier;
    private String requestBase;
    private boolean notFound;
    private int expiredStatus = 410;

    private Builder(SignedLinkVerifier verifier) {
      this.verifier = Objects.requireNonNull(verifier, "the verifier");
    }

    /** requestBase sets the text put before the request's path; see SignedLinkFilter's. */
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

    /** build returns the filter; it may serve many requests at once. */
    public SignedLinkServletFilter build() {
      return new SignedLinkServletFilter(this);
    }
  }

  private SignedLinkServletFilter(Builder b) {
    this.verifier = b.verifier;
    this.requestBase = b.requestBase;
    this.refusals = new Refusals(b.notFound, b.expiredStatus);
  }

  /** builder returns a builder for a filter that verifies with verifier. */
  public static Builder builder(SignedLinkVerifier verifier) {
    return new Builder(verifier);
  }

  /** linkOf returns the link of the request, as this filter verifies it. */
  public String linkOf(HttpServletRequest request) {
    String target = request.getRequestURI() == null ? "" : request.getRequestURI();
    if (request.getQueryString() != null) {
      target += "?" + request.getQueryString();
    }
    String base = Refusals.baseOf(requestBase, verifier, request.getScheme(),
        request.getHeader("Host"));
    return RequestLinks.link(base, RequestLinks.latin1(target));
  }

  @Override
  public void doFilter(ServletRequest req, ServletResponse res, FilterChain chain)
      throws IOException, ServletException {
    if (!(req instanceof HttpServletRequest) || !(res instanceof HttpServletResponse)) {
      throw new ServletException("SignedLinkServletFilter serves HTTP requests only");
    }
    HttpServletRequest request = (HttpServletRequest) req;
    HttpServletResponse response = (HttpServletResponse) res;
    String link = linkOf(request);
    SignedLinkVerifier.Result r = verifier.isAsync()
        ? verifier.verifyAsync(link).toCompletableFuture().join()
        : verifier.verify(link);
    if (r.isValid()) {
      request.setAttribute(RESULT_ATTRIBUTE, r);
      chain.doFilter(request, response);
      return;
    }
    SignedLinkVerifier.Reason reason = r.reason().get();
    byte[] body = refusals.body(reason).getBytes(StandardCharsets.US_ASCII);
    response.setStatus(refusals.status(reason));
    response.setContentType("text/plain; charset=utf-8");
    response.setHeader("Cache-Control", "no-store");
    response.setContentLength(body.length);
    response.getOutputStream().write(body);
  }
}
