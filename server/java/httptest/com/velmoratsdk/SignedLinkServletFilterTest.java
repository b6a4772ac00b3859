package com.velmoratsdk;

import static com.velmoratsdk.TestCases.check;
import static com.velmoratsdk.TestCases.equal;

import com.velmoratsdk.verifier.FilterOptions;
import com.velmoratsdk.verifier.SignedLinkServletFilter;
import com.velmoratsdk.verifier.SignedLinkVerifier;
import jakarta.servlet.FilterChain;
import jakarta.servlet.ServletOutputStream;
import jakarta.servlet.WriteListener;
import jakarta.servlet.http.HttpServletRequest;
import jakarta.servlet.http.HttpServletResponse;
import java.io.ByteArrayOutputStream;
import java.lang.reflect.Proxy;
import java.nio.charset.StandardCharsets;
import java.util.HashMap;
import java.util.Map;

/**
 * The servlet filter in a stand-in container: requests and responses are proxies that answer
 * the few calls a filter makes (the undecoded URI, the query, the scheme, the Host header, the
 * attributes; the status, headers and body), as a container hands them over.
 */
public final class SignedLinkServletFilterTest {
  private SignedLinkServletFilterTest() {}

  /** What the stand-in container saw of one request through the filter. */
  static final class Exchange {
    final Map<String, Object> attributes = new HashMap<>();
    final Map<String, String> headers = new HashMap<>();
    final ByteArrayOutputStream body = new ByteArrayOutputStream();
    int status = 200;
    boolean reachedServlet;

    String answer() {
      return status + " " + new String(body.toByteArray(), StandardCharsets.UTF_8);
    }
  }

  // serve runs one request, given as its undecoded URI and query (null for none), through
  // the filter, as a container would.
  static Exchange serve(SignedLinkServletFilter filter, String uri, String query)
      throws Exception {
    Exchange e = new Exchange();
    HttpServletRequest request = (HttpServletRequest) Proxy.newProxyInstance(
        SignedLinkServletFilterTest.class.getClassLoader(),
        new Class<?>[] {HttpServletRequest.class}, (proxy, method, args) -> {
          switch (method.getName()) {
            case "getRequestURI": return uri;
            case "getQueryString": return query;
            case "getScheme": return "https";
            case "getHeader": return "Host".equalsIgnoreCase((String) args[0]) ? "h" : null;
            case "getMethod": return "GET";
            case "getAttribute": return e.attributes.get(args[0]);
            case "setAttribute": e.attributes.put((String) args[0], args[1]); return null;
            default: throw new UnsupportedOperationException(method.getName());
          }
        });
    ServletOutputStream out = new ServletOutputStream() {
      @Override
      public void write(int b) {
        e.body.write(b);
      }

      @Override
      public boolean isReady() {
        return true;
      }

      @Override
      public void setWriteListener(WriteListener listener) {
        throw new UnsupportedOperationException();
      }
    };
    HttpServletResponse response = (HttpServletResponse) Proxy.newProxyInstance(
        SignedLinkServletFilterTest.class.getClassLoader(),
        new Class<?>[] {HttpServletResponse.class}, (proxy, method, args) -> {
          switch (method.getName()) {
            case "setStatus": e.status = (Integer) args[0]; return null;
            case "setContentType": e.headers.put("Content-Type", (String) args[0]); return null;
            case "setHeader": e.headers.put((String) args[0], (String) args[1]); return null;
            case "setContentLength": e.headers.put("Content-Length", "" + args[0]); return null;
            case "getOutputStream": return out;
            default: throw new UnsupportedOperationException(method.getName());
          }
        });
    FilterChain chain = (req, res) -> {
      e.reachedServlet = true;
      SignedLinkVerifier.Result r =
          (SignedLinkVerifier.Result) req.getAttribute(SignedLinkServletFilter.RESULT_ATTRIBUTE);
      res.getOutputStream().write(r.claimsJson().get().getBytes(StandardCharsets.UTF_8));
    };
    filter.doFilter(request, response, chain);
    return e;
  }

  static void answersLikeTheOtherFilter() throws Exception {
    long now = System.currentTimeMillis() / 1000;
    SignedLinkVerifier verifier = SignedLinkVerifier.builder().keys(kid -> {
      if (kid.equals("down")) {
        throw new IllegalStateException("down");
      }
      return kid.startsWith("k") ? "http-test-secret".getBytes(StandardCharsets.UTF_8) : null;
    }).build();
    SignedLinkServletFilter plain = new SignedLinkServletFilter(verifier);
    SignedLinkServletFilter hidden =
        new SignedLinkServletFilter(FilterOptions.builder(verifier).notFoundForRefusals(true).build());
    String valid = SignedLinkHttpTest.mint("k 1?é", "https://h").substring("https://h".length());
    int q = valid.indexOf('?');
    // As sent by a client: the space and é escaped, the "?" starting the query.
    String uri = valid.substring(0, q).replace(" ", "%20");
    String query = valid.substring(q + 1).replace("é", "%C3%A9");
    Exchange e = serve(plain, uri, query);
    check(e.reachedServlet && e.status == 200 && e.answer().contains("\"kid\":\"k 1?é\""),
        "a valid link reaches the servlet: " + e.answer());
    String expired = SignedLinkHttpTest.mint("k1", "https://h", "{\"id\":\"x\",\"ttlSec\":5}", now - 10)
        .substring("https://h".length());
    String unknown = SignedLinkHttpTest.mint("x1", "https://h").substring("https://h".length());
    String failing = SignedLinkHttpTest.mint("down", "https://h").substring("https://h".length());
    String[][] cases = {
        // URI, then the answers of the plain and the 404 filter
        {expired, "410 EXPIRED", "404 Not Found"},
        {unknown, "403 UNKNOWN_KEY", "404 Not Found"},
        {failing, "503 KEY_LOOKUP_FAILED", "503 Service Unavailable"},
        {"/", "403 MALFORMED", "404 Not Found"},
        {uri + "%C3", "403 MALFORMED", "404 Not Found"},
    };
    for (String[] c : cases) {
      Exchange p = serve(plain, c[0], null);
      equal(c[1], p.answer(), c[0]);
      equal(false, p.reachedServlet, "a refused link stops at the filter");
      equal("no-store", p.headers.get("Cache-Control"), "refusals are not cached");
      equal(c[2], serve(hidden, c[0], null).answer(), c[0] + " (404 filter)");
    }
  }

  public static void main(String[] args) {
    TestCases t = new TestCases("SignedLinkServletFilterTest");
    t.run("answersLikeTheOtherFilter", SignedLinkServletFilterTest::answersLikeTheOtherFilter);
    t.finish();
  }
}
