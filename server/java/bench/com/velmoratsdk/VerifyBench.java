package com.velmoratsdk;

import com.velmoratsdk.verifier.SignedLinkVerifier;
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.security.MessageDigest;
import java.util.Arrays;
import java.util.Base64;
import java.util.List;
import java.util.Map;
import javax.crypto.Cipher;
import javax.crypto.Mac;
import javax.crypto.spec.GCMParameterSpec;
import javax.crypto.spec.SecretKeySpec;

/**
 * Times SignedLinkVerifier.verify on the "defaults" case of vectors/links.json, warm, on one
 * thread, beside the floor: the same crypto through plain JCA in the same run (base64url
 * decoding of the signature and payload with java.util.Base64, HMAC-SHA-256 over the signed
 * text with Mac, the key derivation with MessageDigest, AES-256-GCM with Cipher, the claims as a
 * String), with no parsing, checks or wiping. Rounds alternate between the two; each figure is
 * the median of the rounds. Also the bytes allocated per verify, for that link and for one of
 * 8 KB. Prints one JSON line per figure.
 *
 *   java -cp JAR:CLASSES com.velmoratsdk.VerifyBench vectors/links.json [ROUNDS]
 */
public final class VerifyBench {
  private static final int PER_ROUND = 20_000;
  private static volatile Object sink;

  private VerifyBench() {}

  /** The floor: what a verifier must do for this link at the least, through the JDK alone. */
  static final class Floor {
    static final byte[] THROWAWAY = new byte[32];
    final Mac mac;
    final MessageDigest sha256;
    final Cipher gcm;
    final byte[] secret;
    final byte[] label = "lnkv2".getBytes(StandardCharsets.US_ASCII);
    final byte[] kid;
    final String signatureText;
    final String payloadText;
    final byte[] signingInput;

    Floor(Map<?, ?> c) throws Exception {
      mac = Mac.getInstance("HmacSHA256");
      sha256 = MessageDigest.getInstance("SHA-256");
      gcm = Cipher.getInstance("AES/GCM/NoPadding");
      secret = ((String) c.get("secret")).getBytes(StandardCharsets.UTF_8);
      kid = ((String) c.get("kid")).getBytes(StandardCharsets.UTF_8);
      String link = (String) c.get("link");
      String[] f = link.substring(link.lastIndexOf("/r/v2.")).split("\\.");
      signatureText = f[f.length - 2];
      payloadText = f[f.length - 1];
      signingInput = ((String) c.get("signing_input")).getBytes(StandardCharsets.UTF_8);
    }

    String open() throws Exception {
      byte[] signature = Base64.getUrlDecoder().decode(signatureText);
      byte[] blob = Base64.getUrlDecoder().decode(payloadText);
      mac.init(new SecretKeySpec(secret, "HmacSHA256"));
      byte[] tag = mac.doFinal(signingInput);
      if (!MessageDigest.isEqual(Arrays.copyOf(tag, 16), signature)) {
        throw new IllegalStateException("the floor's signature does not match");
      }
      sha256.update(secret);
      sha256.update(label);
      sha256.update(kid);
      byte[] key = sha256.digest();
      gcm.init(Cipher.DECRYPT_MODE, new SecretKeySpec(key, "AES"),
          new GCMParameterSpec(128, blob, 0, 12));
      return new String(gcm.doFinal(blob, 12, blob.length - 12), StandardCharsets.UTF_8);
    }

    // openAndForget is open followed by what the verifier does to leave no key behind in these
    // objects: each initialised again with a throwaway key, the digest's buffer overwritten.
    // The JDK keeps the AES key schedule of the last key, so this costs two key expansions a
    // link where the plain floor, verifying under one key again and again, has none.
    String openAndForget() throws Exception {
      String claims = open();
      mac.init(new SecretKeySpec(THROWAWAY, "HmacSHA256"));
      sha256.update(THROWAWAY, 0, 31);
      sha256.update(THROWAWAY);
      sha256.digest();
      gcm.init(Cipher.DECRYPT_MODE, new SecretKeySpec(THROWAWAY, 0, 16, "AES"),
          new GCMParameterSpec(128, new byte[12]));
      return claims;
    }
  }

  interface Op {
    Object run() throws Exception;
  }

  static double nsPerOp(Op op) throws Exception {
    long start = System.nanoTime();
    for (int i = 0; i < PER_ROUND; i++) {
      sink = op.run();
    }
    return (System.nanoTime() - start) / (double) PER_ROUND;
  }

  static long allocatedPerOp(Op op) throws Exception {
    com.sun.management.ThreadMXBean t =
        (com.sun.management.ThreadMXBean) ManagementFactory.getThreadMXBean();
    long id = Thread.currentThread().getId();
    long before = t.getThreadAllocatedBytes(id);
    for (int i = 0; i < 1000; i++) {
      sink = op.run();
    }
    return (t.getThreadAllocatedBytes(id) - before) / 1000;
  }

  static double median(double[] xs) {
    double[] s = xs.clone();
    Arrays.sort(s);
    return s[s.length / 2];
  }

  public static void main(String[] args) throws Exception {
    Map<?, ?> file = (Map<?, ?>) MiniJson.parse(new String(Files.readAllBytes(Paths.get(args[0])),
        StandardCharsets.UTF_8));
    Map<?, ?> c = (Map<?, ?>) ((List<?>) file.get("cases")).get(0);
    if (!"defaults".equals(c.get("name"))) {
      throw new IllegalStateException("the first case is not \"defaults\"");
    }
    int rounds = args.length > 1 ? Integer.parseInt(args[1]) : 15;
    final String link = (String) c.get("link");
    final long now = ((MiniJson.Num) c.get("now")).signedView();
    final byte[] secret = ((String) c.get("secret")).getBytes(StandardCharsets.UTF_8);
    final SignedLinkVerifier verifier = SignedLinkVerifier.builder().keys(kid -> secret).build();
    final Floor floor = new Floor(c);
    if (!verifier.verify(link, now).claimsJson().get().equals(floor.open())) {
      throw new IllegalStateException("the verifier and the floor disagree");
    }
    Op[] ops = {() -> verifier.verify(link, now), floor::open, floor::openAndForget};
    for (int i = 0; i < 10; i++) {  // warm all up: some 600,000 calls, past every JIT tier
      for (Op op : ops) {
        nsPerOp(op);
      }
    }
    double[][] t = new double[ops.length][rounds];
    for (int r = 0; r < rounds; r++) {
      for (int k = 0; k < ops.length; k++) {  // the order turns from round to round
        int o = (k + r) % ops.length;
        t[o][r] = nsPerOp(ops[o]);
      }
    }
    double verify = median(t[0]);
    double base = median(t[1]);
    double wiped = median(t[2]);
    System.out.printf(java.util.Locale.ROOT,
        "{\"name\":\"jvm_verify_defaults\",\"ns_per_op\":%.0f,\"jca_floor_ns_per_op\":%.0f,"
            + "\"ratio\":%.2f,\"jca_floor_with_wipes_ns_per_op\":%.0f,"
            + "\"ratio_to_floor_with_wipes\":%.2f,\"rounds\":%d,\"calls_per_round\":%d}%n",
        verify, base, verify / base, wiped, verify / wiped, rounds, PER_ROUND);
    Op ours = ops[0];
    Op jca = ops[1];
    // Bytes allocated per verify: the defaults link, and one of 8 KB of claims-like payload
    // (a garbage link of 8 KB, refused after the form checks, and the floor for comparison).
    StringBuilder big = new StringBuilder(link.substring(0, link.lastIndexOf('.') + 1));
    while (big.length() < 8192) {
      big.append('A');
    }
    final String bigLink = big.substring(0, 8192);
    System.out.printf(java.util.Locale.ROOT,
        "{\"name\":\"jvm_verify_allocation\",\"link_bytes\":%d,\"bytes_per_verify\":%d,"
            + "\"jca_floor_bytes\":%d,\"link_8k_bytes_per_verify\":%d}%n",
        link.length(), allocatedPerOp(ours), allocatedPerOp(jca),
        allocatedPerOp(() -> verifier.verify(bigLink, now)));
  }
}
