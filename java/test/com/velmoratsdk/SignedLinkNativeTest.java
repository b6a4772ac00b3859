package com.velmoratsdk;

import com.velmoratsdk.verifier.KeyResolver;
import com.velmoratsdk.verifier.SignedLinkVerifier;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * The native library in a real JVM: loading, the version, refusals, complete mints opened with the
 * JDK's own javax.crypto through SignedLinkVerifier, the claims compared byte for byte with an
 * independent writer, and many threads minting at once.
 */
public final class SignedLinkNativeTest {
  private static int failures = 0;
  private static int checks = 0;
  /** The release version, handed over by the build from the VERSION file. */
  private static final String VERSION = System.getProperty("signedlink.version", "(not set)");

  private static void check(boolean ok, String what) {
    checks++;
    if (!ok) {
      failures++;
      System.err.println("FAIL: " + what);
    }
  }

  private static final SignedLinkVerifier VERIFIER =
      SignedLinkVerifier.builder().keys(KeyResolver.ofText(kid -> "secret")).build();

  /** Mints through the library, verifies with the JVM verifier and checks the claims. */
  private static void mintAndCheck(String secret, String kid, String base, String doc) {
    mintAndCheck(secret, kid, base, doc, kid == null ? "" : kid);
  }

  private static void mintAndCheck(String secret, String kid, String base, String doc,
      String expectedKid) {
    String link = SignedLink.nativeMint(secret, kid, base, doc);
    String what = "mint of " + doc + " kid=" + kid + " base=" + base;
    if (link == null) {
      check(false, what + " gave null");
      return;
    }
    String expectedBase = base == null ? "" : base.replaceAll("/+$", "");
    check(link.startsWith(expectedBase + "/r/v2."), what + ": link starts with the base and route");
    SignedLinkVerifier.Result r = SignedLinkVerifier.builder().leewaySeconds(0)
        .expectedBaseUrl(expectedBase).keys(KeyResolver.ofText(k -> secret)).build()
        .verify(link, Long.MIN_VALUE / 2);
    check(r.isValid(), what + ": verifies (" + r + ")");
    if (!r.isValid()) return;
    check(r.kid().get().equals(expectedKid), what + ": key id");
    ReferenceMinter.Options o = ReferenceMinter.Options.read(MiniJson.parse(doc));
    byte[] expected = ReferenceMinter.claimsJson(o, r.kid().get(), r.expiresAt().getAsLong(),
        r.linkNonce().get());
    check(Arrays.equals(expected, r.claimsJson().get().getBytes(StandardCharsets.UTF_8)),
        what + ": claims\n  got  " + r.claimsJson().get() + "\n  want "
            + new String(expected, StandardCharsets.UTF_8));
    long now = System.currentTimeMillis() / 1000;
    check(Math.abs(r.expiresAt().getAsLong() - (now + o.ttlSec)) <= 5, what + ": expiry is now + ttl");
  }

  public static void main(String[] args) throws Exception {
    check(VERSION.equals(SignedLink.nativeVersion()), "nativeVersion gives " + VERSION);

    // Refusals give null and throw nothing.
    String[] refused = {null, "", "not json", "{}", "{\"id\":\"\"}", "{\"id\":\"   \"}", "[1]",
        "{\"id\":\"a\u0000b\"}", "{\"id\":\"\ud800\"}", "{\"id\":\"x\"} x", "\ufeff{\"id\":\"x\"}"};
    for (String doc : refused) {
      check(SignedLink.nativeMint("secret", "k1", "https://x.test", doc) == null,
          "refused document " + doc);
    }
    check(SignedLink.nativeMint(null, "k1", "https://x.test", "{\"id\":\"x\"}") == null,
        "a null secret is refused");
    check(SignedLink.nativeMint("", "k1", "https://x.test", "{\"id\":\"x\"}") == null,
        "an empty secret is refused");
    check(SignedLink.nativeMint("a\ud800", "k1", "https://x.test", "{\"id\":\"x\"}") == null,
        "a secret that cannot be read is refused");

    // Complete mints: a table of documents and awkward strings.
    String[] docs = {
        "{\"id\":\"tt1\"}",
        "{\"id\":\" x \",\"subtitles\":0}",
        "{\"op\":\"\",\"type\":\"series\",\"id\":\"tt2\",\"s\":3,\"e\":-4,\"dub\":\"\",\"audio\":\"en\","
            + "\"lang\":\"fr\",\"servers\":[\"a\",2,null,\"b\",\"\",\"a\"],\"providers\":[],"
            + "\"verify\":true,\"expand\":true,\"stream\":true,\"subtitles\":5,\"opensubs\":true,"
            + "\"preferAlt\":true,\"compact\":true,\"format\":\"hls\",\"ttlSec\":-60}",
        "{\"id\":\"q\\\"b\\\\t\\t\\u0001/\u00e9\u2028\\ud83c\\udfac\",\"ttlSec\":0}",
        "{\"id\":\"\u20ac\u4e2d\",\"lang\":\"\u00e9\",\"s\":4294967297,\"ttlSec\":30}",
        "{\"id\":\"a\",\"id\":\"b\",\"format\":1}",
    };
    for (String doc : docs) mintAndCheck("secret", "k1", "https://x.test/", doc);
    mintAndCheck("secret", "kid.with.dots", "https://x.test", "{\"id\":\"tt1\"}");
    mintAndCheck("secret", null, null, "{\"id\":\"tt1\"}");
    mintAndCheck("s\u00e9cr\u20act", "k\u4e2d", "https://\u00e9.test///", "{\"id\":\"tt1\"}");
    mintAndCheck(new String(new char[65]).replace('\0', 'k'), "k", "b", "{\"id\":\"tt1\"}");
    // The VM hands characters above U+FFFF over as surrogate pairs, which read as the empty text:
    // a secret holding one is refused, a key identifier holding one becomes empty.
    check(SignedLink.nativeMint("emoji \ud83c\udfac", "k", "b", "{\"id\":\"x\"}") == null,
        "a secret with a character above U+FFFF reads as empty and is refused");
    mintAndCheck("secret", "\ud83c\udfac", "https://x.test", "{\"id\":\"tt1\"}", "");

    // Eight threads minting at once: every link valid and every nonce distinct.
    final int threadsCount = 8;
    final int perThread = 500;
    final AtomicInteger bad = new AtomicInteger();
    final Set<String> nonces = Collections.synchronizedSet(new HashSet<String>());
    List<Thread> threads = new ArrayList<>();
    for (int t = 0; t < threadsCount; t++) {
      final String kid = "k" + t;
      Thread th = new Thread(() -> {
        for (int i = 0; i < perThread; i++) {
          String link = SignedLink.nativeMint("secret", kid, "https://x.test", "{\"id\":\"tt1\"}");
          SignedLinkVerifier.Result r = link == null ? null : VERIFIER.verify(link);
          if (r == null || !r.isValid() || !VERSION.equals(SignedLink.nativeVersion())) {
            bad.incrementAndGet();
          } else {
            nonces.add(r.linkNonce().get());
          }
        }
      });
      threads.add(th);
      th.start();
    }
    for (Thread th : threads) th.join();
    check(bad.get() == 0, "threads saw " + bad.get() + " bad links");
    check(nonces.size() == threadsCount * perThread, "nonces distinct: " + nonces.size());
    check(VERSION.equals(SignedLink.nativeVersion()), "nativeVersion after many calls");

    System.out.println("SignedLinkNativeTest: " + checks + " checks, " + failures + " failures");
    System.exit(failures == 0 ? 0 : 1);
  }
}
