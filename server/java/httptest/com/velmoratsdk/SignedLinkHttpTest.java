package com.velmoratsdk;

import static com.velmoratsdk.TestCases.check;
import static com.velmoratsdk.TestCases.equal;

import com.sun.net.httpserver.HttpContext;
import com.sun.net.httpserver.HttpServer;
import com.velmoratsdk.verifier.FilterOptions;
import com.velmoratsdk.verifier.KeyResolver;
import com.velmoratsdk.verifier.SignedLinkFilter;
import com.velmoratsdk.verifier.SignedLinkVerifier;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.net.URI;
import java.net.http.HttpClient;
import java.net.http.HttpRequest;
import java.net.http.HttpResponse;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.time.Duration;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;

/**
 * The link of an HTTP request, and the filter for the JDK's HTTP server, checked with real
 * requests: a server on 127.0.0.1 and Java's own HttpClient as the client. Needs Java 11 (the
 * client); the verifier itself is Java 8.
 */
public final class SignedLinkHttpTest {
  private static final ReferenceMinter MINTER = new ReferenceMinter();
  private static final String SECRET = "http-test-secret";
  private static final Random RANDOM = new Random(20);
  private static final HttpClient CLIENT = HttpClient.newBuilder()
      .version(HttpClient.Version.HTTP_1_1).connectTimeout(Duration.ofSeconds(10)).build();

  private SignedLinkHttpTest() {}

  static String mint(String kid, String base, String options, long now) {
    byte[] random = new byte[ReferenceMinter.RANDOM_BYTES_PER_LINK];
    RANDOM.nextBytes(random);
    ReferenceMinter.Minted m =
        MINTER.mintWith(SECRET, kid, base, MiniJson.parse(options), now, random);
    check(m != null, "minted");
    return m.link;
  }

  static String mint(String kid, String base) {
    return mint(kid, base, "{\"id\":\"tt1\",\"ttlSec\":3600}", System.currentTimeMillis() / 1000);
  }

  static void requestRule() {
    String[][] cases = {
        // base, request target, the link
        {"https://h", "/r/v2.k.1", "https://h/r/v2.k.1"},
        {"https://h///", "/r/v2.k.1", "https://h/r/v2.k.1"},
        {"https://h", "/r/v2.cl%C3%A9.1", "https://h/r/v2.clé.1"},
        {"https://h", "/r/v2.cl%c3%a9.1", "https://h/r/v2.clé.1"},
        {"https://h", "/r/v2.k%201%22%23%3C%3E%3F%60%7B%7D%7F.1", "https://h/r/v2.k 1\"#<>?`{}\u007f.1"},
        {"https://h", "/r/v2.k%00%09%1F.1", "https://h/r/v2.k\u0000\t\u001f.1"},
        {"https://h", "/r/v2.k%41%2F%25%2E%7E%5C%3D.1", "https://h/r/v2.k%41%2F%25%2E%7E%5C%3D.1"},
        {"https://h", "/r/v2.k%4.1%", "https://h/r/v2.k%4.1%"},
        {"https://h", "/r/v2.k%zz%g1.1", "https://h/r/v2.k%zz%g1.1"},
        {"https://h", "/r/v2.k?1.2", "https://h/r/v2.k?1.2"},
        {"https://h", "/a//b/../r/v2.k", "https://h/a//b/../r/v2.k"},
        {"https://h", "http://other:8080/p/r/v2.k?q", "https://h/p/r/v2.k?q"},
        {"https://h", "HTTPS://other?q", "https://h?q"},
        {"https://h", "http://other", "https://h"},
        {"", "/r/v2.😀", "/r/v2.😀"},
        {"https://h", "/r/v2.%F0%9F%98%80", "https://h/r/v2.😀"},
        {"https://h", "/r/v2.%C3", "https://h/r/v2.\udcc3"},
        {"https://h", "/r/v2.%ED%A0%80", "https://h/r/v2.\udced\udca0\udc80"},
        {"https://h", "/r/v2.%C0%AF", "https://h/r/v2.\udcc0\udcaf"},
        {"https://h", "/r/v2.%FF", "https://h/r/v2.\udcff"},
        {"https://h", "", "https://h"},
    };
    for (String[] c : cases) {
      equal(c[2], SignedLinkVerifier.linkFromRequest(c[0], c[1]), c[0] + " + " + c[1]);
    }
    // Bytes that are not UTF-8 make a link the verifier refuses on its text.
    SignedLinkVerifier v = SignedLinkVerifier.builder().keys(k -> null).build();
    equal("MALFORMED", v.verify(SignedLinkVerifier.linkFromRequest("https://h",
        "/r/v2.%C3" + mint("k", "").substring(7))).verdict(), "not UTF-8");
    // A minted link comes back through its escaped form.
    String link = mint("clé 1\"<>", "https://h");
    String escaped = link.substring("https://h".length()).replace("é", "%C3%A9")
        .replace(" ", "%20").replace("\"", "%22").replace("<", "%3C").replace(">", "%3E");
    equal(link, SignedLinkVerifier.linkFromRequest("https://h", escaped), "a round trip");
  }

  // clientEscape escapes text as HTTP clients do in a path: the UTF-8 bytes of the path
  // percent-encode set and every byte from 0x80 as %XX, with upper- or lower-case digits.
  static String clientEscape(String text, boolean upper) {
    StringBuilder out = new StringBuilder();
    for (byte b : text.getBytes(StandardCharsets.UTF_8)) {
      int v = b & 0xFF;
      if (v <= 0x20 || v >= 0x7F || "\"#<>?`{}".indexOf(v) >= 0) {
        out.append(String.format(upper ? "%%%02X" : "%%%02x", v));
      } else {
        out.append((char) v);
      }
    }
    return out.toString();
  }

  // Any link, escaped the way a client escapes its path, comes back as it was: key identifiers
  // and base paths drawn from characters that clients escape, that they leave alone, and
  // escapes of their own ("%41", "%25", a "%" without two hex digits), which must stay. (A key
  // identifier that holds an escape of a byte clients escape, such as "%C3", cannot survive:
  // the server cannot tell it from the client's.)
  static void requestRuleRoundTrips() {
    String[] pieces = {"a", "Z", "0", "-", ".", "_", "~", "/", " ", "\"", "#", "<", ">", "`",
        "{", "}", "\u0001", "\u001f", "\u007f", "é", "ключ", "😀", "%41", "%25", "%z", "%2F", "!",
        "$", "&", "'", "(", "*", "+", ",", ";", "=", ":", "@", "[", "]", "|", "\\", "^"};
    Random r = new Random(5);
    for (int n = 0; n < 500; n++) {
      StringBuilder kid = new StringBuilder();
      StringBuilder path = new StringBuilder();
      for (int i = r.nextInt(6); i >= 0; i--) {
        kid.append(pieces[r.nextInt(pieces.length)]);
      }
      for (int i = r.nextInt(3); i > 0; i--) {
        path.append('/').append(pieces[r.nextInt(pieces.length)].replace("?", ""));
      }
      String link = "https://h" + path + "/r/v2." + kid + ".1.x";
      // A "?" in a key identifier starts the query: a client sends it as it is.
      String target = link.substring("https://h".length());
      int q = target.indexOf('?');
      String sent = q < 0 ? clientEscape(target, r.nextBoolean())
          : clientEscape(target.substring(0, q), true) + "?" + clientEscape(
              target.substring(q + 1), false).replace("%3F", "?");
      equal(link, SignedLinkVerifier.linkFromRequest("https://h", sent), "sent as " + sent);
    }
  }

  /** A server on 127.0.0.1 whose one context has a filter and answers 200 with the claims. */
  static final class Server implements AutoCloseable {
    final HttpServer http;
    final ExecutorService pool = Executors.newFixedThreadPool(4);
    final String origin;

    Server(FilterOptions.Builder filter) throws IOException {
      http = HttpServer.create(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0), 64);
      HttpContext context = http.createContext("/", exchange -> {
        Object r = exchange.getAttribute(SignedLinkFilter.RESULT_ATTRIBUTE);
        byte[] body = ((SignedLinkVerifier.Result) r).claimsJson().get()
            .getBytes(StandardCharsets.UTF_8);
        exchange.sendResponseHeaders(200, body.length);
        try (OutputStream out = exchange.getResponseBody()) {
          out.write(body);
        }
      });
      context.getFilters().add(new SignedLinkFilter(filter.build()));
      http.setExecutor(pool);
      http.start();
      origin = "http://127.0.0.1:" + http.getAddress().getPort();
    }

    @Override
    public void close() {
      http.stop(0);
      pool.shutdownNow();
    }
  }

  static HttpResponse<String> get(String url) throws Exception {
    return CLIENT.send(HttpRequest.newBuilder(URI.create(url)).timeout(Duration.ofSeconds(20))
        .build(), HttpResponse.BodyHandlers.ofString());
  }

  // raw sends one request line as its bytes, without a client's escaping, and gives the status
  // line and the body.
  static String raw(String origin, byte[] target) throws IOException {
    URI o = URI.create(origin);
    try (Socket s = new Socket(o.getHost(), o.getPort())) {
      s.setSoTimeout(20000);
      OutputStream out = s.getOutputStream();
      out.write("GET ".getBytes(StandardCharsets.US_ASCII));
      out.write(target);
      out.write((" HTTP/1.1\r\nHost: " + o.getAuthority() + "\r\nConnection: close\r\n\r\n")
          .getBytes(StandardCharsets.US_ASCII));
      out.flush();
      InputStream in = s.getInputStream();
      String answer = new String(in.readAllBytes(), StandardCharsets.UTF_8);
      return answer.substring(0, answer.indexOf("\r\n")) + " | "
          + answer.substring(answer.indexOf("\r\n\r\n") + 4);
    }
  }

  static void filterAnswers() throws Exception {
    final Map<String, byte[]> keys = new HashMap<>();
    keys.put("k1", SECRET.getBytes(StandardCharsets.UTF_8));
    keys.put("clé", SECRET.getBytes(StandardCharsets.UTF_8));
    KeyResolver lookup = kid -> {
      if (kid.equals("down")) {
        throw new IOException("the key store is down");
      }
      return keys.get(kid);
    };
    long now = System.currentTimeMillis() / 1000;
    try (Server s = new Server(FilterOptions.builder(
             SignedLinkVerifier.builder().keys(lookup).build()));
         Server hidden = new Server(FilterOptions.builder(
             SignedLinkVerifier.builder().keys(lookup).build()).notFoundForRefusals(true));
         Server gone = new Server(FilterOptions.builder(
             SignedLinkVerifier.builder().keys(lookup).build()).expiredStatus(403));
         Server async = new Server(FilterOptions.builder(SignedLinkVerifier.builder()
             .asyncKeys(kid -> CompletableFuture.supplyAsync(() -> {
               if (kid.equals("down")) {
                 throw new IllegalStateException("down");
               }
               return keys.get(kid);
             })).build()))) {
      String valid = mint("k1", s.origin, "{\"id\":\"tt7\",\"ttlSec\":60}", now);
      String expired = mint("k1", s.origin, "{\"id\":\"tt7\",\"ttlSec\":60}", now - 3600);
      String unknown = mint("k9", s.origin);
      String failing = mint("down", s.origin);
      int sig = valid.lastIndexOf('.') - 1;
      String tampered = valid.substring(0, sig) + (valid.charAt(sig) == 'A' ? 'Q' : 'A')
          + valid.substring(sig + 1);
      String claims = "\"exp\":" + (now + 60) + ",\"id\":\"tt7\"";
      Object[][] cases = {
          // link, then the answers of the plain, the 404, the 403-for-expired, the async server
          {valid, "200 " + claims, "200 " + claims, "200 " + claims, "200 " + claims},
          {expired, "410 EXPIRED", "404 Not Found", "403 EXPIRED", "410 EXPIRED"},
          {tampered, "403 BAD_SIGNATURE", "404 Not Found", "403 BAD_SIGNATURE",
              "403 BAD_SIGNATURE"},
          {unknown, "403 UNKNOWN_KEY", "404 Not Found", "403 UNKNOWN_KEY", "403 UNKNOWN_KEY"},
          {failing, "503 KEY_LOOKUP_FAILED", "503 Service Unavailable", "503 KEY_LOOKUP_FAILED",
              "503 KEY_LOOKUP_FAILED"},
          {s.origin + "/favicon.ico", "403 MALFORMED", "404 Not Found", "403 MALFORMED",
              "403 MALFORMED"},
      };
      HttpResponse<String> head = CLIENT.send(HttpRequest.newBuilder(URI.create(tampered))
          .method("HEAD", HttpRequest.BodyPublishers.noBody()).build(),
          HttpResponse.BodyHandlers.ofString());
      equal("403 ", head.statusCode() + " " + head.body(), "HEAD gets the status alone");
      Server[] servers = {s, hidden, gone, async};
      for (Object[] c : cases) {
        for (int i = 0; i < servers.length; i++) {
          String url = servers[i].origin + ((String) c[0]).substring(s.origin.length());
          HttpResponse<String> r = get(url);
          String got = r.statusCode() + " " + r.body();
          String want = (String) c[i + 1];
          check(want.startsWith("200 ") ? got.startsWith("200 {") && got.contains(want.substring(4))
              : got.equals(want),
              url + " on server " + i + ": " + got + ", not " + want);
        }
      }
      // The Host header stands in for a base URL: the link moved to another host is refused
      // once the verifier expects its base URL.
      try (Server pinned = new Server(FilterOptions.builder(SignedLinkVerifier.builder()
          .keys(lookup).expectedBaseUrl("https://links.example").build()))) {
        String there = mint("k1", "https://links.example");
        String path = there.substring("https://links.example".length());
        equal(200, get(pinned.origin + path).statusCode(), "the expected base stands in");
        String elsewhere = mint("k1", pinned.origin);
        equal("403 BASE_URL_MISMATCH", raw(pinned.origin, ("/x" + elsewhere.substring(
            pinned.origin.length())).getBytes(StandardCharsets.US_ASCII)).replaceFirst(
            "HTTP/1.1 (\\d+) .* \\| ", "$1 "), "another base");
      }
      // A base URL with a path arrives in the request target, so only the expected base URL's
      // origin goes before it; behind a proxy that strips "/app", the base is set.
      try (Server withPath = new Server(FilterOptions.builder(SignedLinkVerifier.builder()
          .keys(lookup).expectedBaseUrl("http://links.example/app/").build()));
           Server stripped = new Server(FilterOptions.builder(SignedLinkVerifier.builder()
               .keys(lookup).expectedBaseUrl("http://links.example/app").build())
               .requestBase("http://links.example/app"))) {
        String path = mint("k1", "http://links.example/app").substring("http://links.example".length());
        equal(200, get(withPath.origin + path).statusCode(), "the base's path in the target");
        equal(200, get(stripped.origin + path.substring("/app".length())).statusCode(),
            "a target relative to the base");
        String other = mint("k1", "http://links.example/other")
            .substring("http://links.example".length());
        equal("403 BASE_URL_MISMATCH", get(withPath.origin + other).statusCode() + " "
            + get(withPath.origin + other).body(), "another path");
      }
      // Raw bytes on the wire: the JDK's server reads the request line one byte per char, and
      // the filter takes those chars as the bytes sent.
      String cle = mint("clé", s.origin);
      byte[] sent = cle.substring(s.origin.length()).getBytes(StandardCharsets.UTF_8);
      String rawAnswer = raw(s.origin, sent);
      check(rawAnswer.startsWith("HTTP/1.1 200"), "raw UTF-8 in the request line: " + rawAnswer);
      byte[] latin1 = cle.substring(s.origin.length()).getBytes(StandardCharsets.ISO_8859_1);
      equal("HTTP/1.1 403 Forbidden | MALFORMED", raw(s.origin, latin1), "a raw 0xE9 byte");
      check(raw(s.origin, valid.getBytes(StandardCharsets.US_ASCII)).startsWith("HTTP/1.1 200"),
          "an absolute-form target");
    }
  }

  static final String[] COLUMN_KIDS = {"2026-01.k_1~", "a-._~", "clé", "k 1", "k%41", "k?1",
      "k#1", "k/1", "k\"1", "k{1}", "k|1"};

  // clientColumn sends a link for each key identifier with Java's HttpClient, given as
  // URI.create(link), to a server on 127.0.0.1, and gives what happened for each.
  static Map<String, String> clientColumn(String basePath) throws Exception {
    Map<String, String> column = new LinkedHashMap<>();
    try (Server s = new Server(FilterOptions.builder(
        SignedLinkVerifier.builder().keys(KeyResolver.ofText(kid -> SECRET)).build()))) {
      for (String kid : COLUMN_KIDS) {
        String link = mint(kid, s.origin + basePath);
        String got;
        try {
          URI uri = URI.create(link);
          HttpResponse<String> r = CLIENT.send(HttpRequest.newBuilder(uri)
              .timeout(Duration.ofSeconds(20)).build(), HttpResponse.BodyHandlers.ofString());
          got = r.statusCode() == 200 ? "yes" : "no (" + r.body() + ")";
        } catch (IllegalArgumentException refused) {
          got = "URI.create refuses it";
        }
        column.put(kid, got);
      }
    }
    return column;
  }

  static void javaHttpClientColumn() throws Exception {
    Map<String, String> want = new LinkedHashMap<>();
    want.put("2026-01.k_1~", "yes");
    want.put("a-._~", "yes");
    want.put("clé", "yes");
    want.put("k 1", "URI.create refuses it");
    want.put("k%41", "yes");
    want.put("k?1", "yes");
    want.put("k#1", "no (MALFORMED)");
    want.put("k/1", "yes");
    want.put("k\"1", "URI.create refuses it");
    want.put("k{1}", "URI.create refuses it");
    want.put("k|1", "URI.create refuses it");
    Map<String, String> got = clientColumn("");
    System.out.println("Java HttpClient, base URL without a path: " + got);
    equal(want, got, "the Java HttpClient column");
    Map<String, String> withPath = clientColumn("/app/v1");
    System.out.println("Java HttpClient, base URL with a path: " + withPath);
    equal(want, withPath, "the Java HttpClient column, base URL with a path");
  }

  static void exampleServer() throws Exception {
    Path dir = Files.createTempDirectory("keys");
    Path k1 = dir.resolve("k1");
    Files.write(k1, (SECRET + "\n").getBytes(StandardCharsets.UTF_8));
    try {
      Files.setPosixFilePermissions(k1, PosixFilePermissions.fromString("rw-r--r--"));
      try {
        example.LinkServer.readSecret(k1);
        check(false, "a key file that others can read was taken");
      } catch (IOException expected) {
        check(!expected.getMessage().contains(SECRET), "the message names no secret");
      }
      Files.setPosixFilePermissions(k1, PosixFilePermissions.fromString("rw-------"));
      Map<String, byte[]> keys = new HashMap<>();
      keys.put("k1", example.LinkServer.readSecret(k1));
      HttpServer server = example.LinkServer.start(0, keys, "https://links.example", 0, 2);
      try {
        String origin = "http://127.0.0.1:" + server.getAddress().getPort();
        String link = mint("k1", "https://links.example/");
        HttpResponse<String> r = get(origin + link.substring("https://links.example".length()));
        equal(200, r.statusCode(), "the example's answer to a valid link");
        check(r.body().startsWith("{") && r.body().contains("\"kid\":\"k1\""), r.body());
        equal("application/json", r.headers().firstValue("Content-Type").orElse(""), "type");
        equal(403, get(origin + "/r/v2.k1.x").statusCode(), "the example's answer to garbage");
      } finally {
        server.stop(0);
        ((ExecutorService) server.getExecutor()).shutdownNow();
      }
    } finally {
      Files.deleteIfExists(k1);
      Files.deleteIfExists(dir);
    }
  }

  public static void main(String[] args) {
    System.setProperty("sun.net.httpserver.nodelay", "true");
    TestCases t = new TestCases("SignedLinkHttpTest");
    t.run("requestRule", SignedLinkHttpTest::requestRule);
    t.run("requestRuleRoundTrips", SignedLinkHttpTest::requestRuleRoundTrips);
    t.run("filterAnswers", SignedLinkHttpTest::filterAnswers);
    t.run("javaHttpClientColumn", SignedLinkHttpTest::javaHttpClientColumn);
    t.run("exampleServer", SignedLinkHttpTest::exampleServer);
    t.finish();
  }
}
