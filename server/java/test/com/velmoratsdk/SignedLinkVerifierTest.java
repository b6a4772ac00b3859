package com.velmoratsdk;

import static com.velmoratsdk.TestCases.check;
import static com.velmoratsdk.TestCases.equal;

import com.velmoratsdk.verifier.AsyncKeyResolver;
import com.velmoratsdk.verifier.KeyResolver;
import com.velmoratsdk.verifier.SignedLinkVerifier;
import com.velmoratsdk.verifier.SignedLinkVerifier.Reason;
import com.velmoratsdk.verifier.SignedLinkVerifier.Result;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.time.Clock;
import java.time.Instant;
import java.time.ZoneOffset;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.Set;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CompletionException;
import java.util.concurrent.CompletionStage;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Checks the verifier against links of the pure-Java reference minter, and, when the system
 * property signedlink.vectors names a links file made by the library, against its cases.
 */
public final class SignedLinkVerifierTest {
  private static final ReferenceMinter MINTER = new ReferenceMinter();
  private static final String SECRET = "s3cret-signing-key";
  // One secret for every key identifier, so that only the signature tells candidates apart.
  private static final SignedLinkVerifier VERIFIER = with(SECRET).build();
  private static final long NOW = 1767225600L;  // 2026-01-01T00:00:00Z
  private static final Random RANDOM = new Random(20260101L);

  private SignedLinkVerifierTest() {}

  static KeyResolver text(String secret) {
    return KeyResolver.ofText(kid -> secret);
  }

  static SignedLinkVerifier.Builder with(String secret) {
    return SignedLinkVerifier.builder().keys(text(secret));
  }

  static SignedLinkVerifier with(KeyResolver keys) {
    return SignedLinkVerifier.builder().keys(keys).build();
  }

  // verify checks link with the default settings under one secret for every key identifier.
  static Result verify(String link, String secret, long now) {
    return with(secret).build().verify(link, now);
  }

  static Reason reason(Result r) {
    return r.reason().orElse(null);
  }

  static ReferenceMinter.Minted mint(String secret, String kid, String base, String options,
      long now) {
    byte[] random = new byte[ReferenceMinter.RANDOM_BYTES_PER_LINK];
    RANDOM.nextBytes(random);
    ReferenceMinter.Minted m =
        MINTER.mintWith(secret, kid, base, MiniJson.parse(options), now, random);
    check(m != null, "the minter refused " + options);
    return m;
  }

  static ReferenceMinter.Minted mint(String kid, String base) {
    return mint(SECRET, kid, base, "{\"id\":\"tt0133093\",\"s\":2,\"e\":5,\"dub\":\"\"}", NOW);
  }

  static String claims(ReferenceMinter.Minted m) {
    return new String(m.claimsJson, StandardCharsets.UTF_8);
  }

  static void expectValid(Result r, ReferenceMinter.Minted m, String kid, String base) {
    equal("VALID", r.verdict(), "verdict for " + m.link);
    equal(kid, r.kid().orElse(null), "key id");
    equal(base, r.baseUrl().orElse(null), "base url");
    equal(m.expiresAt, r.expiresAt().getAsLong(), "expiry");
    equal(m.linkNonce, r.linkNonce().orElse(null), "nonce");
    equal(m.linkRandom, r.linkRandom().orElse(null), "random");
    equal(claims(m), r.claimsJson().orElse(null), "claims");
    equal(false, r.cause().isPresent(), "cause");
  }

  // Replaces the character at i of s.
  static String replaceAt(String s, int i, String with) {
    return s.substring(0, i) + with + s.substring(i + 1);
  }

  // The offset of the first character of field k (0 = key id) among the six after "/r/v2.".
  static int fieldStart(String link, int k) {
    int dot = link.length();
    for (int n = 0; n < 6 - k; n++) {
      dot = link.lastIndexOf('.', dot - 1);
    }
    return dot + 1;
  }

  static void roundTripKeepsEveryField() {
    ReferenceMinter.Minted m = mint(SECRET, "k1", "https://links.example/", "{\"id\":\"tt1\","
        + "\"servers\":[\"a\",\"b\"],\"verify\":true,\"subtitles\":0,\"lang\":\"fr\"}", NOW);
    expectValid(verify(m.link, SECRET, NOW), m, "k1", "https://links.example");
    check(claims(m).contains("\"kid\":\"k1\"") && claims(m).contains("\"nce\":\"" + m.linkNonce),
        "the claims repeat kid and nonce: " + claims(m));
  }

  static void changedSignedFieldIsRefused() {
    ReferenceMinter.Minted m = mint("k1", "https://h");
    // Field 0 is the key id, then expiry, nonce, random, signature, payload. Each change keeps
    // the field's form, so only the signature can tell.
    String[][] swaps = {{"k", "j"}, {"1", "2"}, {null, null}, {null, null}, {null, null},
        {null, null}};
    for (int k = 0; k < 6; k++) {
      int at = fieldStart(m.link, k);
      if (k == 0) {
        at = m.link.indexOf("/r/v2.") + 6;
      }
      String c = m.link.substring(at, at + 1);
      String with = swaps[k][0] != null ? swaps[k][1] : (c.equals("A") ? "B" : "A");
      String changed = replaceAt(m.link, at, with);
      equal(Reason.BAD_SIGNATURE, reason(verify(changed, SECRET, NOW)),
          "field " + k + " changed: " + changed);
    }
    // The base URL is not signed: changing it keeps the link valid, and the result says so.
    String moved = "https://elsewhere" + m.link.substring("https://h".length());
    expectValid(verify(moved, SECRET, NOW), m, "k1", "https://elsewhere");
  }

  static void wrongKeysAreRefused() {
    ReferenceMinter.Minted m = mint("k1", "https://h");
    equal(Reason.BAD_SIGNATURE, reason(verify(m.link, SECRET + "x", NOW)),
        "wrong secret");
    equal(Reason.CANNOT_OPEN,
        reason(with(SECRET).keyLabel("lnkv3").build().verify(m.link, NOW)), "wrong key label");
    equal(Reason.UNKNOWN_KEY, reason(verify(m.link, "", NOW)), "empty secret");
    equal(Reason.UNKNOWN_KEY, reason(verify(m.link, (String) null, NOW)), "no secret");
    Map<String, byte[]> keys = new HashMap<String, byte[]>();
    keys.put("k0", "old".getBytes(StandardCharsets.UTF_8));
    keys.put("k1", SECRET.getBytes(StandardCharsets.UTF_8));
    SignedLinkVerifier rotating = with(keys::get);
    expectValid(rotating.verify(m.link, NOW), m, "k1", "https://h");
    keys.remove("k1");
    equal(Reason.UNKNOWN_KEY, reason(rotating.verify(m.link, NOW)), "rotated out");
    keys.put("k1", keys.get("k0"));
    equal(Reason.BAD_SIGNATURE, reason(rotating.verify(m.link, NOW)), "other key");
    SignedLinkVerifier pinned = with(SECRET).expectedKeyId("k0").build();
    equal(Reason.UNKNOWN_KEY, reason(pinned.verify(m.link, NOW)), "not the pinned kid");
  }

  static void malformedFieldsAreRefusedBeforeTheSignature() {
    ReferenceMinter.Minted m = mint("k1", "https://h");
    String link = m.link;
    int sig = fieldStart(link, 4);
    int payload = fieldStart(link, 5);
    int nonce = fieldStart(link, 2);
    int exp = fieldStart(link, 1);
    String head = link.substring(0, exp);
    String afterExp = link.substring(nonce - 1);
    // A signature value with non-zero unused bits: the last of 22 characters carries 2 bits.
    char last = link.charAt(payload - 2);
    String loose = "AQgw".indexOf(last) >= 0 ? "B" : "A";
    String[][] cases = {
        {"truncated signature", link.substring(0, sig) + link.substring(sig + 1)},
        {"signature padded", link.substring(0, payload - 1) + "==" + link.substring(payload - 1)},
        {"payload padded", link + "="},
        {"payload padded twice", link + "=="},
        {"signature trailing bits", replaceAt(link, payload - 2, loose)},
        {"plus in the nonce", replaceAt(link, nonce, "+")},
        {"slash in the random", replaceAt(link, fieldStart(link, 3), "/")},
        {"nonce one short", link.substring(0, nonce) + link.substring(nonce + 1)},
        {"payload of a length no encoding has",
            link.substring(0, link.length() - new int[] {3, 0, 1, 2}[(link.length() - payload) % 4])},
        {"payload shorter than nonce and tag", link.substring(0, payload) + "AAAAAAAAAAAAAAAA"},
        {"payload empty", link.substring(0, payload)},
        {"no route", link.replace("/r/v2.", "/r/v3.")},
        {"one field missing", link.substring(0, sig) + link.substring(payload)},
        {"empty", ""},
        {"unpaired surrogate in the base", "\ud800" + link},
        {"unpaired surrogate in the key id", link.replace("k1", "k\udc00")},
        {"exp empty", head + afterExp},
        {"exp minus only", head + "-" + afterExp},
        {"exp leading zero", head + "01767226200" + afterExp},
        {"exp minus zero", head + "-0" + afterExp},
        {"exp plus sign", head + "+1767226200" + afterExp},
        {"exp above the range", head + "9223372036854775808" + afterExp},
        {"exp below the range", head + "-9223372036854775809" + afterExp},
        {"exp far above", head + "99999999999999999999" + afterExp},
        {"exp exponent", head + "1e9" + afterExp},
        {"exp space", head + " 1767226200" + afterExp},
        {"exp full-width digit", head + "\uff11" + afterExp},
    };
    for (String[] c : cases) {
      equal(Reason.MALFORMED, reason(verify(c[1], SECRET, NOW)), c[0] + ": " + c[1]);
    }
    equal(Reason.MALFORMED, reason(verify(null, SECRET, NOW)), "null link");
  }

  static void expiryTakesItsWholeRange() {
    // now 0 plus the time to live gives any expiry; both ends of the signed range are valid text.
    ReferenceMinter.Minted max = mint(SECRET, "k", "", "{\"id\":\"x\",\"ttlSec\":"
        + Long.MAX_VALUE + "}", 0);
    expectValid(verify(max.link, SECRET, NOW), max, "k", "");
    check(max.link.startsWith("/r/v2.k.9223372036854775807."), max.link);
    ReferenceMinter.Minted min = mint(SECRET, "k", "", "{\"id\":\"x\",\"ttlSec\":"
        + Long.MIN_VALUE + "}", 0);
    Result r = verify(min.link, SECRET, NOW);
    equal(Reason.EXPIRED, reason(r), "the earliest expiry");
    equal(Long.MIN_VALUE, r.expiresAt().getAsLong(), "read back");
    ReferenceMinter.Minted negative = mint(SECRET, "k", "", "{\"id\":\"x\",\"ttlSec\":-5}", 0);
    check(negative.link.contains(".-5."), negative.link);
    expectValid(verify(negative.link, SECRET, -6), negative, "k", "");
    equal(Reason.EXPIRED, reason(verify(negative.link, SECRET, -5)), "at -5");
  }

  static void expiryWithAndWithoutLeeway() {
    ReferenceMinter.Minted m = mint(SECRET, "k", "https://h", "{\"id\":\"x\",\"ttlSec\":600}",
        NOW);
    long exp = NOW + 600;
    SignedLinkVerifier lenient = with(SECRET).leewaySeconds(30).build();
    Object[][] cases = {
        {VERIFIER, exp - 1, null}, {VERIFIER, exp, Reason.EXPIRED},
        {lenient, exp + 29, null}, {lenient, exp + 30, Reason.EXPIRED},
        {lenient, Long.MIN_VALUE, null}, {VERIFIER, Long.MAX_VALUE, Reason.EXPIRED},
    };
    for (Object[] c : cases) {
      Result r = ((SignedLinkVerifier) c[0]).verify(m.link, (Long) c[1]);
      equal(c[2], reason(r), "at " + c[1]);
      if (reason(r) == Reason.EXPIRED) {
        equal("k", r.kid().orElse(null), "an expired link still names its key");
        equal(exp, r.expiresAt().getAsLong(), "and its expiry");
        equal(false, r.claimsJson().isPresent(), "an expired link is not opened");
      }
      long at = (Long) c[1];
      if (at > -(1L << 50) && at < 1L << 50) {  // within the range of Instant
        equal(r, ((SignedLinkVerifier) c[0]).verify(m.link, Instant.ofEpochSecond(at, 999_999_999)),
            "an Instant counts its whole seconds");
      }
    }
    Clock before = Clock.fixed(Instant.ofEpochSecond(exp - 1), ZoneOffset.UTC);
    Clock after = Clock.fixed(Instant.ofEpochSecond(exp, 999_000_000), ZoneOffset.UTC);
    equal(null, reason(with(SECRET).clock(before).build().verify(m.link)), "clock before");
    equal(Reason.EXPIRED, reason(with(SECRET).clock(after).build().verify(m.link)), "clock after");
  }

  static void keyIdentifiersOfEveryShape() {
    String[][] cases = {
        {"a.b.c", "https://h"},
        {"", "https://h"},
        {"kid/with/slashes", "https://h"},
        {"x/r/v2.y", "https://h"},
        {"k", "https://h/r/v2.old"},
        {"k", "https://h/r/v2.k"},
        {"b/r/v2.c", "https://h/r/v2.a"},
        {"ключ-é.1", "https://пример.рф/ä"},
        {"k", ""},
        {"k", "https://h/ "},
        {"😀", "https://h?q=1.2"},
    };
    // One secret for every key id, so that only the signature tells the candidate splits apart.
    final byte[] secret = SECRET.getBytes(StandardCharsets.UTF_8);
    SignedLinkVerifier anyKid = with(kid -> secret);
    for (String[] c : cases) {
      ReferenceMinter.Minted m = mint(SECRET, c[0], c[1], "{\"id\":\"i\"}", NOW);
      expectValid(anyKid.verify(m.link, NOW), m, c[0], c[1]);
      SignedLinkVerifier byBase = with(SECRET).expectedBaseUrl(c[1] + "//").build();
      expectValid(byBase.verify(m.link, NOW), m, c[0], c[1]);
      SignedLinkVerifier byKid = with(SECRET).expectedKeyId(c[0]).build();
      expectValid(byKid.verify(m.link, NOW), m, c[0], c[1]);
    }
    ReferenceMinter.Minted m = mint("k", "https://h");
    equal(Reason.BASE_URL_MISMATCH,
        reason(with(SECRET).expectedBaseUrl("https://g").build().verify(m.link, NOW)), "other base");
    equal(Reason.BASE_URL_MISMATCH,
        reason(with(SECRET).expectedBaseUrl("https://h/x").build().verify(m.link, NOW)),
        "longer base");
  }

  static void manyRoutesNeedAnExpectation() {
    StringBuilder base = new StringBuilder("https://h");
    for (int i = 0; i < SignedLinkVerifier.MAX_CANDIDATES; i++) {
      base.append("/r/v2.").append(i);
    }
    ReferenceMinter.Minted m = mint("k", base.toString());
    equal(Reason.MALFORMED, reason(verify(m.link, SECRET, NOW)), "too many splits");
    expectValid(SignedLinkVerifier.builder().expectedBaseUrl(base.toString()).keys(text(SECRET)).build()
        .verify(m.link, NOW), m, "k", base.toString());
    expectValid(SignedLinkVerifier.builder().expectedKeyId("k").keys(text(SECRET)).build()
        .verify(m.link, NOW), m, "k", base.toString());
    ReferenceMinter.Minted fewer = mint("k", base.substring(0, base.lastIndexOf("/r/v2.")));
    expectValid(verify(fewer.link, SECRET, NOW), fewer, "k",
        base.substring(0, base.lastIndexOf("/r/v2.")));
  }

  static void secretsOfEveryLength() {
    String[] secrets = {"x", repeat('a', 64), repeat('b', 65), "пароль", repeat('z', 1000)};
    for (String s : secrets) {
      ReferenceMinter.Minted m = mint(s, "k", "https://h", "{\"id\":\"i\"}", NOW);
      expectValid(verify(m.link, s, NOW), m, "k", "https://h");
      equal(Reason.BAD_SIGNATURE, reason(verify(m.link, s + "!", NOW)),
          "a longer secret of " + s.length());
    }
    // HMAC pads a short key with zero bytes, so a secret and the same secret followed by NUL
    // sign alike; the derived sealing key still differs, and the link does not pass.
    ReferenceMinter.Minted m = mint("x", "k", "https://h", "{\"id\":\"i\"}", NOW);
    equal(Reason.CANNOT_OPEN, reason(verify(m.link, "x\u0000", NOW)), "x and x NUL");
  }

  static String repeat(char c, int n) {
    char[] a = new char[n];
    Arrays.fill(a, c);
    return new String(a);
  }

  // Characters that the mutations below insert: separators, padding, the other base64 alphabet,
  // digits, non-ASCII and half of a surrogate pair.
  private static final String[] INSERTS = {".", "=", "/", "+", "-", "_", "A", "0", "é", "\ud83d",
      "/r/v2.", "%2E", " "};

  static void mutatedLinksNeverThrowAndNeverPassChanged() {
    Random r = new Random(7);
    ReferenceMinter.Minted[] bases = {mint("k.1", "https://h/r/v2.x"), mint("", "https://h"),
        mint("k", "https://h")};
    final byte[] secret = SECRET.getBytes(StandardCharsets.UTF_8);
    SignedLinkVerifier anyKid = with(kid -> secret);
    int accepted = 0;
    Set<Reason> seen = new HashSet<Reason>();
    for (int n = 0; n < 4000; n++) {
      ReferenceMinter.Minted m = bases[n % bases.length];
      String link = m.link;
      int numEdits = 1 + r.nextInt(3);
      for (int e = 0; e < numEdits && !link.isEmpty(); e++) {
        int at = r.nextInt(link.length());
        switch (r.nextInt(4)) {
          case 0:
            link = replaceAt(link, at, String.valueOf((char) (link.charAt(at) ^ (1 << r.nextInt(7)))));
            break;
          case 1:
            link = link.substring(0, r.nextBoolean() ? at : link.length() - 1 - r.nextInt(4));
            break;
          case 2:
            link = link.substring(0, at) + INSERTS[r.nextInt(INSERTS.length)] + link.substring(at);
            break;
          default:
            link = link.substring(0, at) + link.substring(at + 1);
        }
      }
      Result res = anyKid.verify(link, NOW);
      seen.add(reason(res));
      if (res.isValid()) {
        accepted++;
        // Only the unsigned base URL may differ from what was minted.
        String suffix = link.substring(res.baseUrl().get().length());
        check(m.link.endsWith(suffix), "accepted a changed signed field: " + link);
        equal(claims(m), res.claimsJson().get(), "claims of " + link);
      }
    }
    check(seen.contains(Reason.MALFORMED) && seen.contains(Reason.BAD_SIGNATURE),
        "the mutations reach the parser and the signature: " + seen + ", " + accepted
            + " accepted");
  }

  static void concurrentUseGivesTheSameResults() throws Exception {
    final ReferenceMinter.Minted m = mint("k", "https://h");
    final boolean[] ok = new boolean[4];
    final SignedLinkVerifier other = with("other").build();
    Thread[] threads = new Thread[ok.length];
    for (int t = 0; t < threads.length; t++) {
      final int index = t;
      threads[t] = new Thread(() -> {
        boolean good = true;
        for (int i = 0; i < 300; i++) {
          good &= VERIFIER.verify(m.link, NOW).isValid();
          good &= reason(other.verify(m.link, NOW)) == Reason.BAD_SIGNATURE;
        }
        ok[index] = good;
      });
      threads[t].start();
    }
    for (Thread t : threads) {
      t.join();
    }
    for (boolean b : ok) {
      check(b, "a thread saw a wrong result");
    }
  }

  // --- links file made by the library -------------------------------------------------------

  private static final Set<String> VALID_FIELDS = new HashSet<String>(Arrays.asList("name",
      "secret", "kid", "base_url", "options", "now", "random_hex", "expires_at", "link_nonce",
      "link_random", "claims_json", "enc_key_hex", "sealed_blob_hex", "signing_input",
      "link_signature", "link"));
  private static final Set<String> INVALID_FIELDS = new HashSet<String>(Arrays.asList("name",
      "secret", "kid", "link", "reason", "now", "leeway", "base_url"));

  static String hex(byte[] b) {
    StringBuilder s = new StringBuilder();
    for (byte x : b) {
      s.append(Character.forDigit((x >> 4) & 15, 16)).append(Character.forDigit(x & 15, 16));
    }
    return s.toString();
  }

  static byte[] unhex(String s) {
    check(s.length() % 2 == 0, "hex of odd length");
    byte[] b = new byte[s.length() / 2];
    for (int i = 0; i < b.length; i++) {
      int hi = Character.digit(s.charAt(2 * i), 16);
      int lo = Character.digit(s.charAt(2 * i + 1), 16);
      check(hi >= 0 && lo >= 0, "not hex: " + s);
      b[i] = (byte) (hi << 4 | lo);
    }
    return b;
  }

  static long integer(Object v, String what) {
    check(v instanceof MiniJson.Num && ((MiniJson.Num) v).signedView() != null,
        what + " is a 64-bit integer");
    return ((MiniJson.Num) v).signedView();
  }

  static String text(Map<?, ?> c, String key) {
    Object v = c.get(key);
    check(v instanceof String, key + " is a string in " + c.get("name"));
    return (String) v;
  }

  static void unknownFields(Map<?, ?> c, Set<String> known) {
    for (Object k : c.keySet()) {
      check(known.contains(k), "case " + c.get("name") + " has a field no check reads: " + k);
    }
  }

  static void linksFileCases() throws Exception {
    String path = System.getProperty("signedlink.vectors");
    if (path == null || path.isEmpty()) {
      throw new TestCases.Skip("no -Dsignedlink.vectors");
    }
    byte[] raw = Files.readAllBytes(Paths.get(path));
    Map<?, ?> file = (Map<?, ?>) MiniJson.parse(StandardCharsets.UTF_8.newDecoder()
        .decode(java.nio.ByteBuffer.wrap(raw)).toString());
    unknownFields(file, new HashSet<String>(Arrays.asList("label", "cases", "invalid",
        "comment")));
    byte[] label = text(file, "label").getBytes(StandardCharsets.US_ASCII);
    ReferenceMinter minter = new ReferenceMinter(label);
    List<?> cases = (List<?>) file.get("cases");
    check(cases != null && !cases.isEmpty(), "the file has cases");
    for (Object o : cases) {
      Map<?, ?> c = (Map<?, ?>) o;
      unknownFields(c, VALID_FIELDS);
      String name = text(c, "name");
      Map<?, ?> rh = (Map<?, ?>) c.get("random_hex");
      byte[] random = new byte[ReferenceMinter.RANDOM_BYTES_PER_LINK];
      System.arraycopy(unhex(text(rh, "link_nonce")), 0, random, 0, 12);
      System.arraycopy(unhex(text(rh, "link_random")), 0, random, 12, 18);
      System.arraycopy(unhex(text(rh, "seal_nonce")), 0, random, 30, 12);
      Object options = c.get("options");
      Object doc = options instanceof String ? MiniJson.parseOrNull((String) options) : options;
      long now = integer(c.get("now"), name + " now");
      ReferenceMinter.Minted want = new ReferenceMinter.Minted();
      want.expiresAt = integer(c.get("expires_at"), "expires_at");
      want.linkNonce = text(c, "link_nonce");
      want.linkRandom = text(c, "link_random");
      want.claimsJson = text(c, "claims_json").getBytes(StandardCharsets.UTF_8);
      want.link = text(c, "link");
      // The library saturates now + ttlSec at the largest expiry; the reference minter lets the
      // sum wrap. Where the sum leaves the signed 64-bit range only the verifier is checked.
      ReferenceMinter.Options read = ReferenceMinter.Options.read(doc);
      check(read != null, name + ": the Java options reader refused it");
      boolean sumFits = true;
      try {
        Math.addExact(now, read.ttlSec);
      } catch (ArithmeticException overflow) {
        sumFits = false;
      }
      if (sumFits) {
        ReferenceMinter.Minted m = minter.mintWith(text(c, "secret"), text(c, "kid"),
            text(c, "base_url"), doc, now, random);
        check(m != null, name + ": the Java minter refused it");
        equal(want.expiresAt, m.expiresAt, name + " expires_at");
        equal(want.linkNonce, m.linkNonce, name + " link_nonce");
        equal(want.linkRandom, m.linkRandom, name + " link_random");
        equal(text(c, "claims_json"), claims(m), name + " claims_json");
        equal(text(c, "enc_key_hex"), hex(m.encKey), name + " enc_key_hex");
        equal(text(c, "sealed_blob_hex"), hex(m.sealedBlob), name + " sealed_blob_hex");
        equal(text(c, "signing_input"), m.signingInput, name + " signing_input");
        equal(text(c, "link_signature"), m.linkSignature, name + " link_signature");
        equal(want.link, m.link, name + " link");
      } else {
        check(want.expiresAt == Long.MAX_VALUE, name + ": an overflowing sum saturates");
      }
      Result r = with(text(c, "secret")).keyLabel(label).build().verify(want.link, now);
      if (want.expiresAt > now) {
        expectValid(r, want, text(c, "kid"), ReferenceMinter.stripTrailingSlashes(
            text(c, "base_url")));
      } else {
        equal(Reason.EXPIRED, reason(r), name + " is expired at its own time");
      }
    }
    Object invalid = file.get("invalid");
    for (Object o : invalid == null ? Arrays.asList() : (List<?>) invalid) {
      Map<?, ?> c = (Map<?, ?>) o;
      unknownFields(c, INVALID_FIELDS);
      final String kid = text(c, "kid");
      final byte[] secret = text(c, "secret").getBytes(StandardCharsets.UTF_8);
      SignedLinkVerifier.Builder b = SignedLinkVerifier.builder().keyLabel(label)
          .keys(k -> k.equals(kid) && secret.length > 0 ? secret : null);
      if (c.get("leeway") != null) {
        b.leewaySeconds(integer(c.get("leeway"), "leeway"));
      }
      if (c.get("base_url") != null) {
        b.expectedBaseUrl(text(c, "base_url"));
      }
      // Without a time of its own, a case tests something other than expiry.
      long now = c.get("now") == null ? Long.MIN_VALUE : integer(c.get("now"), "now");
      Result r = b.build().verify(text(c, "link"), now);
      equal(text(c, "reason"), r.verdict(), text(c, "name"));
    }
  }

  // --- the shared corpus ----------------------------------------------------------------------

  // utf16 gives the text of big-endian UTF-16 code units in hex, lone surrogates included.
  static String utf16(String hex) {
    check(hex.length() % 4 == 0, "UTF-16 hex of a length not a multiple of 4");
    char[] units = new char[hex.length() / 4];
    for (int i = 0; i < units.length; i++) {
      units[i] = (char) Integer.parseInt(hex.substring(4 * i, 4 * i + 4), 16);
    }
    return new String(units);
  }

  static Map<?, ?> corpus() throws Exception {
    String path = System.getProperty("signedlink.corpus");
    if (path == null || path.isEmpty()) {
      throw new TestCases.Skip("no -Dsignedlink.corpus");
    }
    return (Map<?, ?>) MiniJson.parse(new String(Files.readAllBytes(Paths.get(path)),
        StandardCharsets.UTF_8));
  }

  static void corpusCases() throws Exception {
    Map<?, ?> file = corpus();
    String label = text(file, "label");
    List<?> tables = (List<?>) file.get("key_tables");
    Map<String, SignedLinkVerifier> verifiers = new HashMap<String, SignedLinkVerifier>();
    int checked = 0;
    for (Object o : (List<?>) file.get("cases")) {
      Map<?, ?> c = (Map<?, ?>) o;
      String name = text(c, "name");
      String link = c.get("link") != null ? text(c, "link") : utf16(text(c, "link_utf16_hex"));
      int keys = (int) integer(c.get("keys"), "keys");
      final Map<?, ?> table = (Map<?, ?>) tables.get(keys);
      long now = Long.parseLong(text(c, "now"));
      long leeway = Long.parseLong(text(c, "leeway"));
      Map<?, ?> verdicts = (Map<?, ?>) c.get("verdicts");
      for (String setting : new String[] {"none", "kid", "base"}) {
        String expected = setting.equals("kid") ? text(c, "expected_kid")
            : setting.equals("base") ? text(c, "expected_base_url") : "";
        String key = setting + "\u0000" + leeway + "\u0000" + expected + "\u0000" + keys;
        SignedLinkVerifier v = verifiers.get(key);
        if (v == null) {
          SignedLinkVerifier.Builder b = SignedLinkVerifier.builder().keyLabel(label)
              .leewaySeconds(leeway).keys(kid -> {
                Object hex = ((Map<?, ?>) table.get("secrets")).get(kid);
                hex = hex != null ? hex : table.get("others");
                return hex == null ? null : unhex((String) hex);
              });
          if (setting.equals("kid")) {
            b.expectedKeyId(expected);
          } else if (setting.equals("base")) {
            b.expectedBaseUrl(expected);
          }
          v = b.build();
          verifiers.put(key, v);
        }
        Result r = v.verify(link, now);
        equal(verdicts.get(setting), r.verdict(), name + " (setting " + setting + ")");
        if (r.isValid()) {
          Map<?, ?> opened = (Map<?, ?>) c.get("opened");
          equal(text(opened, "base_url"), r.baseUrl().get(), name + " base_url");
          equal(text(opened, "kid"), r.kid().get(), name + " kid");
          equal(text(opened, "expires_at"), String.valueOf(r.expiresAt().getAsLong()),
              name + " expires_at");
          equal(text(opened, "link_nonce"), r.linkNonce().get(), name + " link_nonce");
          equal(text(opened, "link_random"), r.linkRandom().get(), name + " link_random");
          equal(text(opened, "claims_json"), r.claimsJson().get(), name + " claims_json");
        }
        checked++;
      }
    }
    check(checked > 0, "the corpus has cases");
  }

  private static final Set<String> SETTINGS_FIELDS = new HashSet<String>(Arrays.asList("name",
      "key_label", "key_label_hex", "leeway", "max_link_len", "expected_kid",
      "expected_base_url", "expected_kid_hex", "expected_kid_utf16_hex", "expected_base_url_hex",
      "expected_base_url_utf16_hex", "missing_lookup", "comment"));

  // settingsOf applies one settings entry of the corpus to a builder. Texts that are not valid
  // Unicode come as their UTF-16 units (the _utf16_hex field), as a Java caller would have them.
  // A decimal that does not fit the setter's type is refused by the parse, which is the
  // IllegalArgumentException (NumberFormatException) a caller would meet first.
  static SignedLinkVerifier.Builder settingsOf(Map<?, ?> c, SignedLinkVerifier.Builder b,
      boolean withLookup) {
    unknownFields(c, SETTINGS_FIELDS);
    if (c.get("key_label") != null) {
      b.keyLabel(text(c, "key_label"));
    }
    if (c.get("key_label_hex") != null) {
      b.keyLabel(unhex(text(c, "key_label_hex")));
    }
    if (c.get("leeway") != null) {
      b.leewaySeconds(Long.parseLong(text(c, "leeway")));
    }
    if (c.get("max_link_len") != null) {
      b.maxLinkLength(Integer.parseInt(text(c, "max_link_len")));
    }
    if (c.get("expected_kid") != null) {
      b.expectedKeyId(text(c, "expected_kid"));
    }
    if (c.get("expected_kid_utf16_hex") != null) {
      b.expectedKeyId(utf16(text(c, "expected_kid_utf16_hex")));
    }
    if (c.get("expected_base_url") != null) {
      b.expectedBaseUrl(text(c, "expected_base_url"));
    }
    if (c.get("expected_base_url_utf16_hex") != null) {
      b.expectedBaseUrl(utf16(text(c, "expected_base_url_utf16_hex")));
    }
    if (withLookup && !Boolean.TRUE.equals(c.get("missing_lookup"))) {
      b.keys(kid -> null);
    }
    return b;
  }

  static void corpusSettings() throws Exception {
    Map<?, ?> file = corpus();
    if (file.get("settings_errors") == null) {
      throw new TestCases.Skip("the corpus has no settings_errors yet");
    }
    for (Object o : (List<?>) file.get("settings_errors")) {
      Map<?, ?> c = (Map<?, ?>) o;
      try {
        settingsOf(c, SignedLinkVerifier.builder(), true).build();
        check(false, text(c, "name") + ": accepted");
      } catch (IllegalArgumentException | NullPointerException expected) {
        // refused when the verifier is made, as it must be
      }
    }
    for (Object o : (List<?>) file.get("settings_ok")) {
      Map<?, ?> c = (Map<?, ?>) o;
      settingsOf(c, SignedLinkVerifier.builder(), true).build();
    }
  }

  // answer gives what a key store holding ANSWER returns through an untyped lookup: every kind
  // of the corpus has a Java value (an Integer, a Boolean, a Map, a List, a Double for the
  // wrong types).
  static Object answer(Map<?, ?> a) throws Exception {
    String kind = text(a, "kind");
    switch (kind) {
      case "secret": return unhex(text(a, "hex"));
      case "text": return text(a, "text");
      case "none": return null;
      case "empty": return new byte[0];
      case "fails": throw new java.io.IOException("the key store is down");
      case "int": return Integer.parseInt(String.valueOf(a.get("value")));  // a decimal text
      case "bool": return Boolean.valueOf(String.valueOf(a.get("value")));
      case "object": return new HashMap<String, Object>();
      case "list": return new ArrayList<Object>();
      case "float": return Double.parseDouble(String.valueOf(a.get("value")));
      default: throw new AssertionError("an answer of an unknown kind: " + kind);
    }
  }

  static void corpusLookups() throws Exception {
    Map<?, ?> file = corpus();
    if (file.get("lookup_cases") == null) {
      throw new TestCases.Skip("the corpus has no lookup_cases yet");
    }
    String label = text(file, "label");
    Set<String> known = new HashSet<String>(SETTINGS_FIELDS);
    known.addAll(Arrays.asList("link", "link_utf16_hex", "now", "lookup", "reason", "calls"));
    Map<String, Integer> ran = new HashMap<String, Integer>();
    for (Object o : (List<?>) file.get("lookup_cases")) {
      final Map<?, ?> c = (Map<?, ?>) o;
      unknownFields(c, known);
      String name = text(c, "name");
      String link = c.get("link") != null ? text(c, "link") : utf16(text(c, "link_utf16_hex"));
      long now = Long.parseLong(text(c, "now"));
      final Map<?, ?> lookup = (Map<?, ?>) c.get("lookup");
      Map<String, Object> stripped = new HashMap<String, Object>();
      for (Map.Entry<?, ?> e : c.entrySet()) {
        if (!Arrays.asList("link", "link_utf16_hex", "now", "lookup", "reason", "calls")
            .contains(e.getKey())) {
          stripped.put((String) e.getKey(), e.getValue());
        }
      }
      // The same case three ways: untyped answers (every kind), typed bytes (the kinds a
      // byte[] lookup can give) and asynchronous bytes (the same kinds, through stages).
      for (String way : new String[] {"untyped", "bytes", "async"}) {
        final List<String> calls = new ArrayList<String>();
        SignedLinkVerifier.Builder b =
            settingsOf(stripped, SignedLinkVerifier.builder().keyLabel(label), false);
        boolean typedKind = true;
        for (Object a : lookup.values()) {
          typedKind &= Arrays.asList("secret", "none", "empty", "fails")
              .contains(((Map<?, ?>) a).get("kind"));
        }
        if (!way.equals("untyped") && !typedKind) {
          continue;  // a byte[] lookup cannot give a number, a text or a map
        }
        ran.put(way, ran.containsKey(way) ? ran.get(way) + 1 : 1);
        KeyResolver.Untyped untyped = kid -> {
          calls.add(kid);
          Map<?, ?> a = (Map<?, ?>) lookup.get(kid);
          return a == null ? null : answer(a);
        };
        Result r;
        if (way.equals("untyped")) {
          r = b.keys(KeyResolver.ofUntyped(untyped)).build().verify(link, now);
        } else if (way.equals("bytes")) {
          r = b.keys(kid -> (byte[]) untyped.secretFor(kid)).build().verify(link, now);
        } else {
          r = b.asyncKeys(kid -> CompletableFuture.supplyAsync(() -> {
            try {
              return (byte[]) untyped.secretFor(kid);
            } catch (Exception e) {
              throw new CompletionException(e);
            }
          })).build().verifyAsync(link, now).toCompletableFuture().get();
        }
        equal(text(c, "reason"), r.verdict(), name + " (" + way + ")");
        if (c.get("calls") != null) {
          equal(c.get("calls"), calls, name + " (" + way + ") calls");
        }
        equal(r.verdict().equals("KEY_LOOKUP_FAILED"), r.cause().isPresent(),
            name + " (" + way + ") cause");
      }
    }
    int all = ((List<?>) file.get("lookup_cases")).size();
    equal(all, ran.get("untyped"), "every lookup case ran through the untyped lookup");
    // Every kind runs through KeyResolver.ofUntyped; the typed byte[] and asynchronous lookups
    // run the cases whose answers they can give (secret, none, empty, fails) and skip the rest.
    System.out.println("lookup cases: " + all + " untyped (every kind), " + ran.get("bytes")
        + " typed byte[] and " + ran.get("async") + " asynchronous (secret, none, empty and fails"
        + " only)");
  }

  // Links of repeated routes and dots, with and without expectations, must take time linear in
  // their length: 1 MB may take at most 64 times as long as 64 KB of the same shape (16 times
  // when linear, 256 when quadratic). Each time is the least of five, after a warm-up round.
  static void routeFloodsInLinearTime() {
    ReferenceMinter.Minted m = mint("k", "");
    int limit = 2 << 20;  // above every link here: the default limit would refuse them at once
    SignedLinkVerifier[] settings = {with(SECRET).maxLinkLength(limit).build(),
        with(SECRET).maxLinkLength(limit).expectedKeyId("k").build(),
        with(SECRET).maxLinkLength(limit).expectedBaseUrl("https://h").build()};
    String[] shapes = {"routes before the link", "routes after a base", "dots", "routes alone"};
    for (int shape = 0; shape < shapes.length; shape++) {
      for (int s = 0; s < settings.length; s++) {
        long[] best = new long[2];
        for (int size = 0; size < 2; size++) {
          String link = floodLink(shape, size == 0 ? 1 << 16 : 1 << 20, m.link);
          best[size] = Long.MAX_VALUE;
          for (int run = 0; run < 6; run++) {
            long start = System.nanoTime();
            settings[s].verify(link, NOW);
            long took = System.nanoTime() - start;
            best[size] = run == 0 ? best[size] : Math.min(best[size], took);
          }
        }
        check(best[1] < 64 * best[0], shapes[shape] + " with setting " + s + ": 1 MB took "
            + best[1] / 1000 + " us, 64 KB " + best[0] / 1000 + " us");
      }
    }
  }

  // What one verify of a 1 MB link allocates stays within 4 times the link's length (one byte a
  // character here: the links are Latin-1 strings), with and without expectations. The count
  // is the JVM's own, per thread; a JVM without it skips.
  static void memoryPerVerifyIsLinear() {
    java.lang.management.ThreadMXBean bean =
        java.lang.management.ManagementFactory.getThreadMXBean();
    if (!(bean instanceof com.sun.management.ThreadMXBean)) {
      throw new TestCases.Skip("this JVM counts no allocated bytes");
    }
    com.sun.management.ThreadMXBean threads = (com.sun.management.ThreadMXBean) bean;
    long self = Thread.currentThread().getId();
    ReferenceMinter.Minted m = mint("k", "");
    int limit = 2 << 20;
    SignedLinkVerifier[] settings = {with(SECRET).maxLinkLength(limit).build(),
        with(SECRET).maxLinkLength(limit).expectedKeyId("k").build(),
        with(SECRET).maxLinkLength(limit).expectedBaseUrl("https://h").build()};
    for (int shape = 0; shape < 4; shape++) {
      String link = floodLink(shape, 1 << 20, m.link);
      for (int s = 0; s < settings.length; s++) {
        settings[s].verify(link, NOW);  // the first call makes the thread's JDK objects
        long before = threads.getThreadAllocatedBytes(self);
        settings[s].verify(link, NOW);
        long bytes = threads.getThreadAllocatedBytes(self) - before;
        check(bytes <= 4L * link.length(), "shape " + shape + ", setting " + s + ": " + bytes
            + " bytes allocated for a link of " + link.length());
      }
    }
  }

  static String floodLink(int shape, int size, String link) {
    StringBuilder routes = new StringBuilder();
    while (routes.length() < size) {
      routes.append("/r/v2.");
    }
    switch (shape) {
      case 0: return routes + link;
      case 1: return "https://h" + routes + link.substring(6);
      case 2: return repeat('.', size);
      default: return routes + "x";
    }
  }

  // The payload field read as strict base64url, checked through verify against its own rule:
  // text of the alphabet only, no length of 1 mod 4, zero unused bits in the last character,
  // at least 28 bytes; such text is read (BAD_SIGNATURE, since it was changed), any other is
  // MALFORMED. Lengths 30 to 70 cover every tail; one character in nine is out of the alphabet.
  static void payloadsOfEveryLengthAndTail() {
    ReferenceMinter.Minted m = mint("k", "https://h");
    String head = m.link.substring(0, m.link.lastIndexOf('.') + 1);
    String alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    String others = "+/=.%é\u0000 ~\ud83d";
    Random r = new Random(11);
    for (int n = 0; n < 3000; n++) {
      int len = 30 + r.nextInt(41);
      StringBuilder p = new StringBuilder();
      boolean inAlphabet = true;
      for (int i = 0; i < len; i++) {
        if (r.nextInt(9 * len) < 9) {
          p.append(others.charAt(r.nextInt(others.length())));
          inAlphabet = false;
        } else {
          p.append(alphabet.charAt(r.nextInt(64)));
        }
      }
      int last = inAlphabet ? alphabet.indexOf(p.charAt(len - 1)) : 0;
      boolean readable = inAlphabet && len % 4 != 1 && len / 4 * 3 + Math.max(len % 4 - 1, 0) >= 28
          && (len % 4 != 2 || (last & 0xF) == 0) && (len % 4 != 3 || (last & 0x3) == 0);
      equal(readable ? "BAD_SIGNATURE" : "MALFORMED", VERIFIER.verify(head + p, NOW).verdict(),
          "payload " + p);
    }
  }

  interface Setting {
    void apply(SignedLinkVerifier.Builder b);
  }

  static void settingsAreCheckedWhenMade() {
    KeyResolver none = kid -> null;
    Object[][] refused = {
        {"no key lookup", (Setting) b -> {}},
        {"a null key lookup", (Setting) b -> b.keys(null)},
        {"a null asynchronous key lookup", (Setting) b -> b.keys(none).asyncKeys(null)},
        {"two key lookups", (Setting) b -> b.keys(none).asyncKeys(kid -> null)},
        {"a null text lookup", (Setting) b -> b.keys(KeyResolver.ofText(null))},
        {"a label of 4 bytes", (Setting) b -> b.keys(none).keyLabel("lnkv")},
        {"a label of 6 bytes", (Setting) b -> b.keys(none).keyLabel("lnkv22")},
        {"a label with a space", (Setting) b -> b.keys(none).keyLabel("lnk v")},
        {"a label with a slash", (Setting) b -> b.keys(none).keyLabel("lnk/2")},
        {"a label of 5 non-ASCII bytes", (Setting) b -> b.keys(none)
            .keyLabel(new byte[] {'l', 'n', 'k', 'v', (byte) 0xE9})},
        {"a label of non-ASCII text", (Setting) b -> b.keys(none).keyLabel("lnkvé")},
        {"a null label", (Setting) b -> b.keys(none).keyLabel((String) null)},
        {"a negative leeway", (Setting) b -> b.keys(none).leewaySeconds(-1)},
        {"the most negative leeway", (Setting) b -> b.keys(none).leewaySeconds(Long.MIN_VALUE)},
        {"a length limit of 0", (Setting) b -> b.keys(none).maxLinkLength(0)},
        {"a negative length limit", (Setting) b -> b.keys(none).maxLinkLength(-8192)},
        {"a lone high surrogate in the base", (Setting) b -> b.keys(none)
            .expectedBaseUrl("https://h/\ud800")},
        {"a lone low surrogate in the kid", (Setting) b -> b.keys(none).expectedKeyId("\udc00k")},
        {"a null clock", (Setting) b -> b.keys(none).clock(null)},
    };
    for (Object[] c : refused) {
      try {
        SignedLinkVerifier.Builder b = SignedLinkVerifier.builder();
        ((Setting) c[1]).apply(b);
        b.build();
        check(false, c[0] + ": accepted");
      } catch (IllegalArgumentException | NullPointerException expected) {
        check(expected.getMessage() != null, c[0] + ": the error says why");
      }
    }
    ReferenceMinter.Minted m = mint("k", "https://h");
    Setting[] accepted = {
        b -> b.keyLabel("a-._~"), b -> b.keyLabel("LNKV2"), b -> b.leewaySeconds(0),
        b -> b.leewaySeconds(Long.MAX_VALUE), b -> b.maxLinkLength(1),
        b -> b.maxLinkLength(Integer.MAX_VALUE), b -> b.expectedBaseUrl("https://h/😀"),
        b -> b.expectedKeyId(""), b -> b.expectedBaseUrl(null),
    };
    for (Setting a : accepted) {
      SignedLinkVerifier.Builder b = with(SECRET);
      a.apply(b);
      b.build().verify(m.link, NOW);
    }
    try {
      SignedLinkVerifier.builder().asyncKeys(kid -> null).build().verify(m.link);
      check(false, "verify waited for an asynchronous lookup");
    } catch (IllegalStateException expected) {
      // the caller is told to use verifyAsync
    }
  }

  // A link whose text gives three candidate key identifiers, "x/r/v2.b/r/v2.a", "b/r/v2.a" and
  // "a", minted for the middle one: which lookups run, in which order, and what they end in.
  static void lookupsRunOncePerCandidateInOrder() throws Exception {
    ReferenceMinter.Minted m = mint("b/r/v2.a", "https://h/r/v2.x");
    final byte[] secret = SECRET.getBytes(StandardCharsets.UTF_8);
    final IllegalStateException down = new IllegalStateException("the key store is down");
    final List<String> calls = new ArrayList<String>();
    String first = "x/r/v2.b/r/v2.a";
    String signed = "b/r/v2.a";
    Object[][] cases = {
        // answers by key identifier, then the verdict and the calls
        {new Object[] {first, null, signed, secret}, "VALID", Arrays.asList(first, signed)},
        {new Object[] {first, new byte[0], signed, SECRET}, "VALID", Arrays.asList(first, signed)},
        {new Object[] {first, "", signed, SECRET}, "VALID", Arrays.asList(first, signed)},
        {new Object[] {first, down, signed, secret}, "KEY_LOOKUP_FAILED", Arrays.asList(first)},
        {new Object[] {first, 42, signed, secret}, "KEY_LOOKUP_FAILED", Arrays.asList(first)},
        {new Object[] {first, true}, "KEY_LOOKUP_FAILED", Arrays.asList(first)},
        {new Object[] {first, 1.5}, "KEY_LOOKUP_FAILED", Arrays.asList(first)},
        {new Object[] {first, new HashMap<String, String>()}, "KEY_LOOKUP_FAILED",
            Arrays.asList(first)},
        {new Object[] {first, new ArrayList<String>()}, "KEY_LOOKUP_FAILED",
            Arrays.asList(first)},
        {new Object[] {first, CompletableFuture.completedFuture(secret)}, "KEY_LOOKUP_FAILED",
            Arrays.asList(first)},
        {new Object[] {first, "bad\ud800"}, "KEY_LOOKUP_FAILED", Arrays.asList(first)},
        {new Object[] {signed, down}, "KEY_LOOKUP_FAILED", Arrays.asList(first, signed)},
        {new Object[] {first, "wrong"}, "BAD_SIGNATURE", Arrays.asList(first, signed, "a")},
        {new Object[] {}, "UNKNOWN_KEY", Arrays.asList(first, signed, "a")},
        {new Object[] {"a", secret, signed, "wrong"}, "BAD_SIGNATURE",
            Arrays.asList(first, signed, "a")},
    };
    for (Object[] c : cases) {
      final Object[] answers = (Object[]) c[0];
      calls.clear();
      Result r = SignedLinkVerifier.builder().keys(KeyResolver.ofUntyped(kid -> {
        calls.add(kid);
        for (int i = 0; i < answers.length; i += 2) {
          if (answers[i].equals(kid)) {
            if (answers[i + 1] instanceof Exception) {
              throw (Exception) answers[i + 1];
            }
            return answers[i + 1];
          }
        }
        return null;
      })).build().verify(m.link, NOW);
      String what = Arrays.asList(answers).toString();
      equal(c[1], r.verdict(), what);
      equal(c[2], calls, what + " calls");
      if (c[1].equals("KEY_LOOKUP_FAILED")) {
        Throwable cause = r.cause().get();
        check(cause == down || cause instanceof IllegalArgumentException, what + ": " + cause);
        equal(false, r.kid().isPresent() || r.claimsJson().isPresent(), "nothing else is known");
      } else {
        equal(false, r.cause().isPresent(), what + ": no cause");
      }
    }
    // A refusal before the signature asks no key store at all.
    calls.clear();
    KeyResolver counting = kid -> {
      calls.add(kid);
      return secret;
    };
    String[] early = {"", m.link.replace("/r/v2.", "/r/v3."), m.link + "=", "\ud800" + m.link};
    for (String link : early) {
      equal("MALFORMED", with(counting).verify(link, NOW).verdict(), link);
    }
    equal("BASE_URL_MISMATCH", SignedLinkVerifier.builder().keys(counting)
        .expectedBaseUrl("https://g").build().verify(m.link, NOW).verdict(), "other base");
    equal(Arrays.asList(), calls, "lookups for links refused on their form");
    equal(true, with(counting).verify(m.link, NOW).isValid(), "the link itself");
    check(Arrays.equals(secret, SECRET.getBytes(StandardCharsets.UTF_8)),
        "the verifier leaves the lookup's array as it was");
    // The typed lookup's own exception is the cause, checked exceptions included.
    final java.io.IOException io = new java.io.IOException("no route to the key store");
    Result r = with(kid -> {
      throw io;
    }).verify(m.link, NOW);
    equal(Reason.KEY_LOOKUP_FAILED, reason(r), "a throwing lookup");
    check(r.cause().get() == io, "the cause is what the lookup threw");
    check(!r.toString().contains("key store"), "toString leaves the cause out: " + r);
  }

  static void lengthIsCheckedFirst() {
    ReferenceMinter.Minted m = mint("k", "https://é.example");  // é: 1 UTF-16 unit, 2 bytes
    int bytes = m.link.getBytes(StandardCharsets.UTF_8).length;
    check(bytes == m.link.length() + 1, "one character of two bytes");
    final int[] lookups = {0};
    KeyResolver counting = kid -> {
      lookups[0]++;
      return SECRET.getBytes(StandardCharsets.UTF_8);
    };
    Object[][] cases = {
        {bytes, "VALID"}, {bytes - 1, "MALFORMED"}, {m.link.length() - 1, "MALFORMED"},
        {1, "MALFORMED"},
    };
    for (Object[] c : cases) {
      lookups[0] = 0;
      Result r = SignedLinkVerifier.builder().keys(counting).maxLinkLength((Integer) c[0]).build()
          .verify(m.link, NOW);
      equal(c[1], r.verdict(), "limit " + c[0] + " for a link of " + bytes + " bytes");
      equal(c[1].equals("VALID") ? 1 : 0, lookups[0], "lookups under limit " + c[0]);
    }
    // The default fits a link with a few kilobytes of claims, and refuses 8193 bytes of anything.
    ReferenceMinter.Minted big = mint(SECRET, "k", "https://h", "{\"id\":\"" + repeat('i', 5000)
        + "\"}", NOW);
    check(big.link.length() < SignedLinkVerifier.DEFAULT_MAX_LINK_LENGTH, "5000 bytes of id fit");
    expectValid(VERIFIER.verify(big.link, NOW), big, "k", "https://h");
    equal("MALFORMED", VERIFIER.verify(repeat('a', 8193), NOW).verdict(), "8193 bytes");
    equal("MALFORMED", VERIFIER.verify(repeat('é', 4097), NOW).verdict(), "8194 bytes of é");
  }

  interface AsyncKeyLookup {
    CompletionStage<byte[]> secretFor(String kid) throws Exception;
  }

  static void asynchronousLookups() throws Exception {
    final ReferenceMinter.Minted m = mint("b/r/v2.a", "https://h/r/v2.x");
    final byte[] secret = SECRET.getBytes(StandardCharsets.UTF_8);
    final ExecutorService pool = Executors.newFixedThreadPool(2);
    try {
      final AtomicInteger pending = new AtomicInteger();
      final List<String> calls = Collections.synchronizedList(new ArrayList<String>());
      // Answers come later from the pool; a second lookup while one is pending is a fault.
      SignedLinkVerifier v = SignedLinkVerifier.builder().asyncKeys(kid -> {
        check(pending.incrementAndGet() == 1, "two lookups at once");
        calls.add(kid);
        return CompletableFuture.supplyAsync(() -> {
          try {
            Thread.sleep(5);
          } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
          }
          pending.decrementAndGet();
          return kid.equals("b/r/v2.a") ? secret : null;
        }, pool);
      }).build();
      check(v.isAsync(), "isAsync");
      Result r = v.verifyAsync(m.link, NOW).toCompletableFuture().get();
      expectValid(r, m, "b/r/v2.a", "https://h/r/v2.x");
      equal(Arrays.asList("x/r/v2.b/r/v2.a", "b/r/v2.a"), calls, "calls in order");
      equal(r, v.verifyAsync(m.link, Instant.ofEpochSecond(NOW)).toCompletableFuture().get(),
          "the same at an Instant");

      final IllegalStateException down = new IllegalStateException("down");
      final CompletableFuture<byte[]> failed = new CompletableFuture<byte[]>();
      failed.completeExceptionally(down);
      Object[][] faults = {
          {(AsyncKeyLookup) kid -> failed, down},
          {(AsyncKeyLookup) kid -> CompletableFuture.supplyAsync(() -> {
            throw down;
          }, pool), down},
          {(AsyncKeyLookup) kid -> {
            throw down;
          }, down},
          {(AsyncKeyLookup) kid -> null, null},
      };
      for (Object[] f : faults) {
        final AsyncKeyLookup lookup = (AsyncKeyLookup) f[0];
        AsyncKeyResolver resolver = lookup::secretFor;
        Result fr = SignedLinkVerifier.builder().asyncKeys(resolver).build()
            .verifyAsync(m.link, NOW).toCompletableFuture().get();
        equal(Reason.KEY_LOOKUP_FAILED, reason(fr), "a failing asynchronous lookup");
        check(f[1] == null ? fr.cause().get() instanceof NullPointerException
            : fr.cause().get() == f[1], "the cause, unwrapped: " + fr.cause().get());
      }
      // A synchronous lookup answers verifyAsync at once; a malformed link never waits.
      CompletionStage<Result> now = VERIFIER.verifyAsync(m.link, NOW);
      check(now.toCompletableFuture().isDone(), "a synchronous lookup completes at once");
      equal("MALFORMED", v.verifyAsync("x", NOW).toCompletableFuture().get().verdict(), "x");
    } finally {
      pool.shutdownNow();
    }
  }

  public static void main(String[] args) {
    TestCases t = new TestCases("SignedLinkVerifierTest");
    t.run("roundTripKeepsEveryField", SignedLinkVerifierTest::roundTripKeepsEveryField);
    t.run("changedSignedFieldIsRefused", SignedLinkVerifierTest::changedSignedFieldIsRefused);
    t.run("wrongKeysAreRefused", SignedLinkVerifierTest::wrongKeysAreRefused);
    t.run("malformedFieldsAreRefusedBeforeTheSignature",
        SignedLinkVerifierTest::malformedFieldsAreRefusedBeforeTheSignature);
    t.run("expiryTakesItsWholeRange", SignedLinkVerifierTest::expiryTakesItsWholeRange);
    t.run("expiryWithAndWithoutLeeway", SignedLinkVerifierTest::expiryWithAndWithoutLeeway);
    t.run("keyIdentifiersOfEveryShape", SignedLinkVerifierTest::keyIdentifiersOfEveryShape);
    t.run("manyRoutesNeedAnExpectation", SignedLinkVerifierTest::manyRoutesNeedAnExpectation);
    t.run("secretsOfEveryLength", SignedLinkVerifierTest::secretsOfEveryLength);
    t.run("mutatedLinksNeverThrowAndNeverPassChanged",
        SignedLinkVerifierTest::mutatedLinksNeverThrowAndNeverPassChanged);
    t.run("concurrentUseGivesTheSameResults",
        SignedLinkVerifierTest::concurrentUseGivesTheSameResults);
    t.run("payloadsOfEveryLengthAndTail", SignedLinkVerifierTest::payloadsOfEveryLengthAndTail);
    t.run("settingsAreCheckedWhenMade", SignedLinkVerifierTest::settingsAreCheckedWhenMade);
    t.run("lookupsRunOncePerCandidateInOrder",
        SignedLinkVerifierTest::lookupsRunOncePerCandidateInOrder);
    t.run("lengthIsCheckedFirst", SignedLinkVerifierTest::lengthIsCheckedFirst);
    t.run("asynchronousLookups", SignedLinkVerifierTest::asynchronousLookups);
    t.run("linksFileCases", SignedLinkVerifierTest::linksFileCases);
    t.run("corpusCases", SignedLinkVerifierTest::corpusCases);
    t.run("corpusSettings", SignedLinkVerifierTest::corpusSettings);
    t.run("corpusLookups", SignedLinkVerifierTest::corpusLookups);
    t.run("routeFloodsInLinearTime", SignedLinkVerifierTest::routeFloodsInLinearTime);
    t.run("memoryPerVerifyIsLinear", SignedLinkVerifierTest::memoryPerVerifyIsLinear);
    t.finish();
  }
}
