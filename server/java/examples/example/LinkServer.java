package example;

import com.sun.net.httpserver.HttpContext;
import com.sun.net.httpserver.HttpServer;
import com.velmoratsdk.verifier.SignedLinkFilter;
import com.velmoratsdk.verifier.SignedLinkVerifier;
import java.io.IOException;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermission;
import java.util.Arrays;
import java.util.HashMap;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;

/**
 * A small server for signed links on the JDK's own HTTP server: every request is checked by
 * {@link SignedLinkFilter}, and a valid link gets 200 with its claims JSON. It listens on
 * 127.0.0.1 only. Run it from a checkout with the verifier jar (server/java/build.sh):
 *
 * <pre>
 * java -cp build/server-java/signedlink-verifier.jar server/java/examples/example/LinkServer.java \
 *     --port 8080 --key-dir /etc/signedlink/keys --base-url https://links.example
 * </pre>
 *
 * <p>Options: --port N (0 picks a free port; the first line printed says which), --key-dir DIR
 * (each file is one secret, named by its key identifier), --key KID=FILE (again for more keys),
 * --base-url URL (the links' expected base URL; without it the request's scheme and Host header
 * stand in), --leeway SECONDS, --threads N (default: twice the processors).
 *
 * <p>Two settings matter for speed. The JDK's server runs every handler on its one dispatcher
 * thread unless it is given an executor, so the server gets a fixed pool. And it leaves Nagle's
 * algorithm on unless the system property sun.net.httpserver.nodelay is true before the first
 * server is made: a small response then waits for the client's delayed ACK, some 40 ms a
 * request, so main sets it (unless it is given on the command line).
 */
public final class LinkServer {
  private LinkServer() {}

  /** start serves on 127.0.0.1:port with keys (key identifier to secret) until stopped. */
  public static HttpServer start(int port, Map<String, byte[]> keys, String baseUrl,
      long leewaySeconds, int threads) throws IOException {
    final Map<String, byte[]> table = new HashMap<String, byte[]>(keys);  // read-only from here
    SignedLinkVerifier.Builder b = SignedLinkVerifier.builder().keys(table::get)
        .leewaySeconds(leewaySeconds);
    if (baseUrl != null) {
      b.expectedBaseUrl(baseUrl);
    }
    SignedLinkVerifier verifier = b.build();
    HttpServer server =
        HttpServer.create(new InetSocketAddress(InetAddress.getLoopbackAddress(), port), 256);
    HttpContext context = server.createContext("/", exchange -> {
      SignedLinkVerifier.Result r =
          (SignedLinkVerifier.Result) exchange.getAttribute(SignedLinkFilter.RESULT_ATTRIBUTE);
      byte[] body = r.claimsJson().get().getBytes(StandardCharsets.UTF_8);
      exchange.getResponseHeaders().set("Content-Type", "application/json");
      exchange.getResponseHeaders().set("Cache-Control", "no-store");
      exchange.sendResponseHeaders(200, body.length);
      try (OutputStream out = exchange.getResponseBody()) {
        out.write(body);
      }
    });
    context.getFilters().add(new SignedLinkFilter(verifier));
    final ExecutorService pool = Executors.newFixedThreadPool(threads);
    server.setExecutor(pool);
    server.start();
    return server;
  }

  /** readSecret returns a key file's bytes less one trailing "\n" or "\r\n". */
  public static byte[] readSecret(Path file) throws IOException {
    try {
      Set<PosixFilePermission> p = Files.getPosixFilePermissions(file);
      if (p.contains(PosixFilePermission.GROUP_READ)
          || p.contains(PosixFilePermission.OTHERS_READ)) {
        throw new IOException(file + " is readable by group or others: chmod 600 it");
      }
    } catch (UnsupportedOperationException notPosix) {
      // no such permissions to check on this file system
    }
    byte[] b = Files.readAllBytes(file);
    int n = b.length;
    if (n > 0 && b[n - 1] == '\n') {
      n -= n > 1 && b[n - 2] == '\r' ? 2 : 1;
    }
    byte[] secret = Arrays.copyOf(b, n);
    Arrays.fill(b, (byte) 0);
    if (secret.length == 0) {
      throw new IOException(file + " holds no secret");
    }
    return secret;
  }

  private static final String USAGE = "usage: LinkServer --port N (--key-dir DIR | --key KID=FILE"
      + " ...) [--base-url URL] [--leeway SECONDS] [--threads N]";

  private static void usage(String why) {
    System.err.println("LinkServer: " + why);
    System.err.println(USAGE);
    System.exit(2);
  }

  public static void main(String[] args) throws Exception {
    if (System.getProperty("sun.net.httpserver.nodelay") == null) {
      System.setProperty("sun.net.httpserver.nodelay", "true");  // before the first server
    }
    Integer port = null;
    String baseUrl = null;
    long leeway = 0;
    int threads = 2 * Runtime.getRuntime().availableProcessors();
    Map<String, byte[]> keys = new HashMap<String, byte[]>();
    try {
      for (int i = 0; i < args.length; i++) {
        String a = args[i];
        if (a.equals("--help")) {
          System.out.println("LinkServer: serves signed links on 127.0.0.1\n" + USAGE);
          return;
        }
        if (i + 1 == args.length) {
          usage(a + " needs a value");
        }
        String v = args[++i];
        switch (a) {
          case "--port": port = Integer.parseInt(v); break;
          case "--base-url": baseUrl = v; break;
          case "--leeway": leeway = Long.parseLong(v); break;
          case "--threads": threads = Integer.parseInt(v); break;
          case "--key": {
            int eq = v.indexOf('=');
            if (eq < 0) {
              usage("--key takes KID=FILE");
            }
            keys.put(v.substring(0, eq), readSecret(Paths.get(v.substring(eq + 1))));
            break;
          }
          case "--key-dir":
            try (DirectoryStream<Path> dir = Files.newDirectoryStream(Paths.get(v))) {
              for (Path f : dir) {
                if (Files.isRegularFile(f, LinkOption.NOFOLLOW_LINKS)) {
                  keys.put(f.getFileName().toString(), readSecret(f));
                }
              }
            }
            break;
          default: usage("unknown option " + a);
        }
      }
      if (port == null || keys.isEmpty()) {
        usage("--port and at least one key are required");
      }
      HttpServer server = start(port, keys, baseUrl, leeway, threads);
      System.out.println("listening on http://127.0.0.1:" + server.getAddress().getPort() + " with "
          + keys.size() + " keys");
    } catch (IOException | IllegalArgumentException e) {
      usage(e.getMessage());  // never a secret: the messages name files and settings only
    }
  }
}
