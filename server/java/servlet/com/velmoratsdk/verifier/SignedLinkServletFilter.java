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
 * {@value FilterOptions#RESULT_ATTRIBUTE}. Refusals are answered as {@link FilterOptions} says.
 * It logs nothing, and may serve many requests at once.
 *
 * <p>It is an optional part of the jar: only a server that registers it needs the Servlet API.
 * Register an instance, as the key lookup cannot come from init parameters:
 * {@code servletContext.addFilter("signedlink", new SignedLinkServletFilter(verifier))
 * .addMappingForUrlPatterns(null, false, "/r/*")}. Containers hand the undecoded URI over one
 * byte per char (ISO-8859-1), and the filter reads it so.
 */
public final class SignedLinkServletFilter implements Filter {
  /** The request attribute that holds the result of a request that got through. */
  public static final String RESULT_ATTRIBUTE = FilterOptions.RESULT_ATTRIBUTE;

  private final FilterOptions options;

  /** Creates a filter that verifies with verifier and answers refusals as by default. */
  public SignedLinkServletFilter(SignedLinkVerifier verifier) {
    this(FilterOptions.builder(verifier).build());
  }

  /** Creates a filter with options. */
  public SignedLinkServletFilter(FilterOptions options) {
    this.options = Objects.requireNonNull(options, "the options");
  }

  /** linkOf returns the link of the request, as this filter verifies it. */
  public String linkOf(HttpServletRequest request) {
    String target = request.getRequestURI() == null ? "" : request.getRequestURI();
    if (request.getQueryString() != null) {
      target += "?" + request.getQueryString();
    }
    return options.link(request.getScheme(), request.getHeader("Host"), target);
  }

  @Override
  public void doFilter(ServletRequest req, ServletResponse res, FilterChain chain)
      throws IOException, ServletException {
    if (!(req instanceof HttpServletRequest) || !(res instanceof HttpServletResponse)) {
      throw new ServletException("SignedLinkServletFilter serves HTTP requests only");
    }
    HttpServletRequest request = (HttpServletRequest) req;
    HttpServletResponse response = (HttpServletResponse) res;
    SignedLinkVerifier.Result r = options.verify(linkOf(request));
    if (r.isValid()) {
      request.setAttribute(RESULT_ATTRIBUTE, r);
      chain.doFilter(request, response);
      return;
    }
    SignedLinkVerifier.Reason reason = r.reason().get();
    byte[] body = options.body(reason).getBytes(StandardCharsets.US_ASCII);
    response.setStatus(options.status(reason));
    response.setContentType("text/plain; charset=utf-8");
    response.setHeader("Cache-Control", "no-store");
    response.setContentLength(body.length);
    if (!"HEAD".equalsIgnoreCase(request.getMethod())) {
      response.getOutputStream().write(body);
    }
  }
}
