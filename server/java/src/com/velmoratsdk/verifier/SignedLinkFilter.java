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
 * {@value FilterOptions#RESULT_ATTRIBUTE} before the handler runs. Refusals are answered as
 * {@link FilterOptions} says (403 with the reason word, 410 for an expired link, 503 for a failed
 * key lookup, by default). The filter logs nothing, and may serve many exchanges at once. With an
 * asynchronous key lookup it waits for the lookup on the server's thread.
 */
public final class SignedLinkFilter extends Filter {
  /** The exchange attribute that holds the result of a request that got through. */
  public static final String RESULT_ATTRIBUTE = FilterOptions.RESULT_ATTRIBUTE;

  private final FilterOptions options;

  /** Creates a filter that verifies with verifier and answers refusals as by default. */
  public SignedLinkFilter(SignedLinkVerifier verifier) {
    this(FilterOptions.builder(verifier).build());
  }

  /** Creates a filter with options. */
  public SignedLinkFilter(FilterOptions options) {
    this.options = Objects.requireNonNull(options, "the options");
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
    // The server reads the request line one byte per char: those chars are the bytes sent.
    return options.link(exchange instanceof HttpsExchange ? "https" : "http",
        exchange.getRequestHeaders().getFirst("Host"), target);
  }

  @Override
  public void doFilter(HttpExchange exchange, Chain chain) throws IOException {
    SignedLinkVerifier.Result r = options.verify(linkOf(exchange));
    if (r.isValid()) {
      exchange.setAttribute(RESULT_ATTRIBUTE, r);
      chain.doFilter(exchange);
      return;
    }
    SignedLinkVerifier.Reason reason = r.reason().get();
    byte[] b = options.body(reason).getBytes(StandardCharsets.US_ASCII);
    exchange.getResponseHeaders().set("Content-Type", "text/plain; charset=utf-8");
    exchange.getResponseHeaders().set("Cache-Control", "no-store");
    boolean head = "HEAD".equalsIgnoreCase(exchange.getRequestMethod());
    exchange.sendResponseHeaders(options.status(reason), head ? -1 : b.length);
    try (OutputStream out = exchange.getResponseBody()) {
      if (!head) {
        out.write(b);
      }
    }
  }
}
