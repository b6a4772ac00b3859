package com.velmoratsdk;

import static com.velmoratsdk.TestCases.check;

import com.sun.management.HotSpotDiagnosticMXBean;
import com.velmoratsdk.verifier.SignedLinkVerifier;
import java.io.File;
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.security.MessageDigest;
import java.security.SecureRandom;
import java.util.Arrays;

/**
 * After verify returns and the caller has wiped its copy of the secret, no live object may hold
 * the secret, the HMAC pads made from it or the derived AES key: the per-thread Mac, MessageDigest
 * and Cipher outlive the call. A heap dump of the live objects (what jcmd GC.heap_dump writes) is
 * searched for those bytes; a marker array kept reachable on purpose shows the search finds what
 * is there.
 */
public final class SignedLinkVerifierHeapTest {
  private static final long NOW = 1767225600L;
  // Found in the dump on purpose: proof that a reachable array's bytes can be found.
  private static byte[] marker;

  private SignedLinkVerifierHeapTest() {}

  static int indexOf(byte[] hay, byte[] needle, int from) {
    outer:
    for (int i = from; i + needle.length <= hay.length; i++) {
      for (int j = 0; j < needle.length; j++) {
        if (hay[i + j] != needle[j]) {
          continue outer;
        }
      }
      return i;
    }
    return -1;
  }

  static byte[] xor(byte[] key, int pad) {
    byte[] out = new byte[key.length];
    for (int i = 0; i < key.length; i++) {
      out[i] = (byte) (key[i] ^ pad);
    }
    return out;
  }

  static byte[] liveHeap() throws Exception {
    File dump = File.createTempFile("verifier-heap", ".hprof");
    check(dump.delete(), "the dump file name is free");
    try {
      ManagementFactory.getPlatformMXBean(HotSpotDiagnosticMXBean.class)
          .dumpHeap(dump.getPath(), true);
      return Files.readAllBytes(dump.toPath());
    } finally {
      dump.delete();
    }
  }

  static void nothingOfTheKeyStaysReachable() throws Exception {
    // A fresh secret of 40 random letters (a literal would stay in the constant pool), minted on
    // a thread that ends before the dump, so that the minter's own per-thread objects are gone.
    char[] letters = new char[40];
    SecureRandom random = new SecureRandom();
    for (int i = 0; i < letters.length; i++) {
      letters[i] = (char) ('a' + random.nextInt(26));
    }
    final String[] secretText = {new String(letters)};
    Arrays.fill(letters, ' ');
    final String kid = "heap-kid";
    final String[] link = new String[1];
    Thread minting = new Thread(() -> {
      ReferenceMinter.Minted m = SignedLinkVerifierTest.mint(secretText[0], kid, "https://h",
          "{\"id\":\"x\"}", NOW);
      link[0] = m.link;
      Arrays.fill(m.encKey, (byte) 0);
    });
    minting.start();
    minting.join();
    minting = null;

    byte[] secret = secretText[0].getBytes(StandardCharsets.UTF_8);
    secretText[0] = null;
    MessageDigest sha = MessageDigest.getInstance("SHA-256");
    sha.update(secret);
    sha.update("lnkv2".getBytes(StandardCharsets.US_ASCII));
    sha.update(kid.getBytes(StandardCharsets.UTF_8));
    byte[] encKey = sha.digest();
    // The needles: what the search looks for, each kept only as a scrambled copy until the dump
    // is in memory, so that the needles themselves are not in it.
    byte[][] hidden = {xor(secret, 0xa5), xor(xor(secret, 0x36), 0xa5), xor(xor(secret, 0x5c), 0xa5),
        xor(encKey, 0xa5)};
    String[] names = {"the secret", "the HMAC inner pad", "the HMAC outer pad", "the derived key"};

    final byte[] held = secret;
    SignedLinkVerifier verifier =
        SignedLinkVerifier.builder().keys(k -> k.equals(kid) ? held : null).build();
    SignedLinkVerifier.Result r = verifier.verify(link[0], NOW);
    check(r.isValid(), "the probe link verifies: " + r);
    Arrays.fill(secret, (byte) 0);  // the caller wipes its copy, as the class asks
    Arrays.fill(encKey, (byte) 0);
    sha.reset();
    marker = xor(new byte[] {'m', 'a', 'r', 'k', 'e', 'r', '-', 'p', 'r', 'o', 'b', 'e', '-', '4', '2',
        '!'}, 0);

    byte[] heap = liveHeap();
    check(indexOf(heap, marker, 0) >= 0, "the search finds a reachable array in the dump");
    StringBuilder found = new StringBuilder();
    for (int i = 0; i < hidden.length; i++) {
      byte[] needle = xor(hidden[i], 0xa5);
      // The pads are 64 bytes; the secret fills the first 40 of them, so search for 16 of those.
      byte[] head = Arrays.copyOf(needle, 16);
      int copies = 0;
      for (int at = indexOf(heap, head, 0); at >= 0; at = indexOf(heap, head, at + 1)) {
        copies++;
      }
      if (copies > 0) {
        found.append(found.length() == 0 ? "" : ", ").append(names[i]).append(" (").append(copies)
            .append(copies == 1 ? " copy)" : " copies)");
      }
      Arrays.fill(needle, (byte) 0);
      Arrays.fill(head, (byte) 0);
    }
    check(found.length() == 0, "still in live objects after verify: " + found);
    check(verifier.verify(link[0], NOW).verdict().equals("BAD_SIGNATURE"),
        "the verifier still works after the dump (the secret is now all zero)");
  }

  public static void main(String[] args) {
    TestCases t = new TestCases("SignedLinkVerifierHeapTest");
    t.run("nothingOfTheKeyStaysReachable", SignedLinkVerifierHeapTest::nothingOfTheKeyStaysReachable);
    t.finish();
  }
}
