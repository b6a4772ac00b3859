package com.velmoratsdk.bench;

import com.velmoratsdk.ReferenceMinterAccess;
import com.velmoratsdk.SignedLink;
import com.velmoratsdk.verifier.KeyResolver;
import com.velmoratsdk.verifier.SignedLinkVerifier;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;

/**
 * The mint in a real JVM, timed in plain Java: SignedLink.nativeMint beside the pure-Java
 * reference minter of the same format and beside JniFloor.nativeFloor, which makes only the VM
 * calls of a mint. Every case is warmed up first; then each round times every case once, one
 * after the other in an order that rotates from round to round, so that a change in the machine's
 * load or in the VM's state (compilation, collection) falls on all cases alike rather than on
 * whichever ran last. The median and the minimum of the rounds' ns/op are reported, one JSON
 * object per line on standard output.
 *
 * <p>System properties: bench.warmup (calls per case before timing, default 200000),
 * bench.iterations (calls per case and round, default 50000), bench.rounds (default 21).
 */
public final class MintBench {
  static final String SECRET = "bench-signing-secret-0123456789abcdef";
  static final String KID = "k7";
  static final String BASE_URL = "https://links.example.com/";
  static final String SMALL_DOC = "{\"id\":\"tt0133093\"}";
  static final String FULL_DOC =
      "{\"op\":\"velmorat\",\"type\":\"tv\",\"id\":\"tt0903747\",\"s\":5,\"e\":14,\"dub\":\"en-US\","
      + "\"audio\":\"eac3-5.1\",\"lang\":\"pt-BR\","
      + "\"servers\":[\"alpha.example\",\"beta.example\",\"gamma.example\"],"
      + "\"providers\":[\"prov-one\",\"prov-two\"],\"verify\":true,\"expand\":false,\"stream\":true,"
      + "\"subtitles\":0,\"opensubs\":true,\"preferAlt\":true,\"compact\":true,\"format\":\"m3u8\","
      + "\"ttlSec\":3600}";

  /** One way of minting. */
  interface Minter {
    String mint(String secret, String kid, String baseUrl, String optionsJson);
  }

  // Every result's length is summed here, so that no call can be left out.
  static long sink;

  private MintBench() {}

  public static void main(String[] args) {
    int warmup = Integer.getInteger("bench.warmup", 200000);
    int iterations = Integer.getInteger("bench.iterations", 50000);
    int rounds = Integer.getInteger("bench.rounds", 21);

    final ReferenceMinterAccess reference = new ReferenceMinterAccess();
    Minter nativeMint = SignedLink::nativeMint;
    Minter javaMint = reference::mint;
    Minter floor = JniFloor::nativeFloor;

    check(nativeMint.mint(SECRET, KID, BASE_URL, SMALL_DOC), "nativeMint small");
    check(nativeMint.mint(SECRET, KID, BASE_URL, FULL_DOC), "nativeMint full");
    check(javaMint.mint(SECRET, KID, BASE_URL, SMALL_DOC), "pure-Java mint small");
    check(javaMint.mint(SECRET, KID, BASE_URL, FULL_DOC), "pure-Java mint full");

    Case[] cases = {
      new Case("jvm_native_mint_small", nativeMint, SMALL_DOC),
      new Case("jvm_native_mint_full", nativeMint, FULL_DOC),
      new Case("jvm_java_mint_small", javaMint, SMALL_DOC),
      new Case("jvm_java_mint_full", javaMint, FULL_DOC),
      new Case("jvm_jni_floor_small", floor, SMALL_DOC),
      new Case("jvm_jni_floor_full", floor, FULL_DOC),
    };
    run(cases, warmup, iterations, rounds);
  }

  // run warms every case up, times the rounds in rotating order and reports each case.
  static void run(Case[] cases, int warmup, int iterations, int rounds) {
    for (Case c : cases) {
      c.nsPerOp = new double[rounds];
      time(c, warmup);
    }
    for (int r = 0; r < rounds; r++) {
      for (int k = 0; k < cases.length; k++) {
        Case c = cases[(r + k) % cases.length];
        c.nsPerOp[r] = time(c, iterations);
      }
    }
    for (Case c : cases) {
      report(c, iterations);
    }
    if (sink == 42) {
      System.err.println("unreachable");
    }
  }

  /** One timed case and its rounds' ns/op. */
  static final class Case {
    final String name;
    final Minter minter;
    final String doc;
    double[] nsPerOp;

    Case(String name, Minter minter, String doc) {
      this.name = name;
      this.minter = minter;
      this.doc = doc;
    }
  }

  // check stops the run unless link verifies under the secret.
  static void check(String link, String what) {
    SignedLinkVerifier.Result r = link == null ? null : SignedLinkVerifier.builder()
        .keys(KeyResolver.ofText(k -> SECRET)).build().verify(link);
    if (r == null || !r.isValid()) {
      System.err.println(what + ": no valid link: " + (r == null ? "null" : r.reason()) + " " + link);
      System.exit(1);
    }
  }

  // time makes n calls of the case and returns the ns per call.
  static double time(Case c, int n) {
    long s = 0;
    long t0 = System.nanoTime();
    for (int i = 0; i < n; i++) {
      s += c.minter.mint(SECRET, KID, BASE_URL, c.doc).length();
    }
    double ns = (double) (System.nanoTime() - t0) / n;
    sink += s;
    return ns;
  }

  static void report(Case c, int iterations) {
    double[] sorted = c.nsPerOp.clone();
    Arrays.sort(sorted);
    int rounds = sorted.length;
    List<String> each = new ArrayList<String>();
    for (double v : c.nsPerOp) {
      each.add(String.format(Locale.ROOT, "%.1f", v));
    }
    System.out.println(String.format(Locale.ROOT,
        "{\"name\": \"%s\", \"median_ns\": %.1f, \"min_ns\": %.1f, \"max_ns\": %.1f, "
            + "\"iterations\": %d, \"doc_chars\": %d, \"rounds_ns\": [%s]}",
        c.name, sorted[rounds / 2], sorted[0], sorted[rounds - 1], iterations, c.doc.length(),
        String.join(", ", each)));
  }
}
