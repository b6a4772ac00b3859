package com.velmoratsdk;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;

/** The native library in a real JVM: loading, the version, refusals, and many threads at once. */
public final class SignedLinkNativeTest {
  private static int failures = 0;
  private static int checks = 0;

  private static void check(boolean ok, String what) {
    checks++;
    if (!ok) {
      failures++;
      System.err.println("FAIL: " + what);
    }
  }

  public static void main(String[] args) throws Exception {
    check("0.1.0".equals(SignedLink.nativeVersion()), "nativeVersion gives 0.1.0");

    // Refusals give null and throw nothing.
    String[] refused = {null, "", "not json", "{}", "{\"id\":\"\"}", "{\"id\":\"   \"}", "[1]",
        "{\"id\":\"a\u0000b\"}", "{\"id\":\"\ud800\"}"};
    for (String doc : refused) {
      check(SignedLink.nativeMint("secret", "k1", "https://x.test", doc) == null,
          "refused document " + doc);
    }

    // Many threads calling at once.
    final AtomicInteger bad = new AtomicInteger();
    List<Thread> threads = new ArrayList<>();
    for (int t = 0; t < 8; t++) {
      Thread th = new Thread(() -> {
        for (int i = 0; i < 2000; i++) {
          if (!"0.1.0".equals(SignedLink.nativeVersion())) bad.incrementAndGet();
          if (SignedLink.nativeMint("s", "k", "b", "nope") != null) bad.incrementAndGet();
        }
      });
      threads.add(th);
      th.start();
    }
    for (Thread th : threads) th.join();
    check(bad.get() == 0, "threads saw " + bad.get() + " wrong results");
    check("0.1.0".equals(SignedLink.nativeVersion()), "nativeVersion after many calls");

    System.out.println("SignedLinkNativeTest: " + checks + " checks, " + failures + " failures");
    System.exit(failures == 0 ? 0 : 1);
  }
}
