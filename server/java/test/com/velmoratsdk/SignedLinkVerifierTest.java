package com.velmoratsdk;

import static com.velmoratsdk.TestCases.check;
import static com.velmoratsdk.TestCases.equal;

import com.velmoratsdk.SignedLinkVerifier.Reason;
import com.velmoratsdk.SignedLinkVerifier.Result;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.time.Clock;
import java.time.Instant;
import java.time.ZoneOffset;
import java.util.Arrays;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.Set;

/**
 * Checks the verifier against links of the pure-Java reference minter, and, when the system
 * property signedlink.vectors names a links file made by the library, against its cases.
 */
public final class SignedLinkVerifierTest {
  private static final ReferenceMinter MINTER = new ReferenceMinter();
  private static final SignedLinkVerifier VERIFIER = new SignedLinkVerifier();
  private static final String SECRET = "s3cret-signing-key";
  private static final long NOW = 1767225600L;  // 2026-01-01T00:00:00Z
  private static final Random RANDOM = new Random(20260101L);

  private SignedLinkVerifierTest() {}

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
    equal(null, r.reason(), "reason for " + m.link);
    equal(kid, r.keyId(), "key id");
    equal(base, r.baseUrl(), "base url");
    equal(m.expiresAt, r.expiresAt(), "expiry");
    equal(m.linkNonce, r.linkNonce(), "nonce");
    equal(m.linkRandom, r.linkRandom(), "random");
    equal(claims(m), r.claimsJson(), "claims");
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
    expectValid(VERIFIER.verify(m.link, SECRET, NOW), m, "k1", "https://links.example");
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
      equal(Reason.BAD_SIGNATURE, VERIFIER.verify(changed, SECRET, NOW).reason(),
          "field " + k + " changed: " + changed);
    }
    // The base URL is not signed: changing it keeps the link valid, and the result says so.
    String moved = "https://elsewhere" + m.link.substring("https://h".length());
    expectValid(VERIFIER.verify(moved, SECRET, NOW), m, "k1", "https://elsewhere");
  }

  static void wrongKeysAreRefused() {
    ReferenceMinter.Minted m = mint("k1", "https://h");
    equal(Reason.BAD_SIGNATURE, VERIFIER.verify(m.link, SECRET + "x", NOW).reason(),
        "wrong secret");
    equal(Reason.CANNOT_OPEN,
        new SignedLinkVerifier("lnkv3".getBytes(StandardCharsets.US_ASCII))
            .verify(m.link, SECRET, NOW).reason(), "wrong key label");
    equal(Reason.UNKNOWN_KEY, VERIFIER.verify(m.link, "", NOW).reason(), "empty secret");
    equal(Reason.UNKNOWN_KEY, VERIFIER.verify(m.link, (String) null, NOW).reason(), "no secret");
    Map<String, byte[]> keys = new HashMap<String, byte[]>();
    keys.put("k0", "old".getBytes(StandardCharsets.UTF_8));
    keys.put("k1", SECRET.getBytes(StandardCharsets.UTF_8));
    KeyResolver resolver = keys::get;
    expectValid(VERIFIER.verify(m.link, resolver, NOW), m, "k1", "https://h");
    keys.remove("k1");
    equal(Reason.UNKNOWN_KEY, VERIFIER.verify(m.link, resolver, NOW).reason(), "rotated out");
    keys.put("k1", keys.get("k0"));
    equal(Reason.BAD_SIGNATURE, VERIFIER.verify(m.link, resolver, NOW).reason(), "other key");
    SignedLinkVerifier pinned = SignedLinkVerifier.builder().expectedKeyId("k0").build();
    equal(Reason.UNKNOWN_KEY, pinned.verify(m.link, SECRET, NOW).reason(), "not the pinned kid");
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
      equal(Reason.MALFORMED, VERIFIER.verify(c[1], SECRET, NOW).reason(), c[0] + ": " + c[1]);
    }
    equal(Reason.MALFORMED, VERIFIER.verify(null, SECRET, NOW).reason(), "null link");
  }

  static void expiryTakesItsWholeRange() {
    // now 0 plus the time to live gives any expiry; both ends of the signed range are valid text.
    ReferenceMinter.Minted max = mint(SECRET, "k", "", "{\"id\":\"x\",\"ttlSec\":"
        + Long.MAX_VALUE + "}", 0);
    expectValid(VERIFIER.verify(max.link, SECRET, NOW), max, "k", "");
    check(max.link.startsWith("/r/v2.k.9223372036854775807."), max.link);
    ReferenceMinter.Minted min = mint(SECRET, "k", "", "{\"id\":\"x\",\"ttlSec\":"
        + Long.MIN_VALUE + "}", 0);
    Result r = VERIFIER.verify(min.link, SECRET, NOW);
    equal(Reason.EXPIRED, r.reason(), "the earliest expiry");
    equal(Long.MIN_VALUE, r.expiresAt(), "read back");
    ReferenceMinter.Minted negative = mint(SECRET, "k", "", "{\"id\":\"x\",\"ttlSec\":-5}", 0);
    check(negative.link.contains(".-5."), negative.link);
    expectValid(VERIFIER.verify(negative.link, SECRET, -6), negative, "k", "");
    equal(Reason.EXPIRED, VERIFIER.verify(negative.link, SECRET, -5).reason(), "at -5");
  }

  static void expiryWithAndWithoutLeeway() {
    ReferenceMinter.Minted m = mint(SECRET, "k", "https://h", "{\"id\":\"x\",\"ttlSec\":600}",
        NOW);
    long exp = NOW + 600;
    SignedLinkVerifier lenient = SignedLinkVerifier.builder().leewaySeconds(30).build();
    Object[][] cases = {
        {VERIFIER, exp - 1, null}, {VERIFIER, exp, Reason.EXPIRED},
        {lenient, exp + 29, null}, {lenient, exp + 30, Reason.EXPIRED},
        {lenient, Long.MIN_VALUE, null}, {VERIFIER, Long.MAX_VALUE, Reason.EXPIRED},
    };
    for (Object[] c : cases) {
      Result r = ((SignedLinkVerifier) c[0]).verify(m.link, SECRET, (Long) c[1]);
      equal(c[2], r.reason(), "at " + c[1]);
      if (r.reason() == Reason.EXPIRED) {
        equal("k", r.keyId(), "an expired link still names its key");
        equal(null, r.claimsJson(), "an expired link is not opened");
      }
    }
    Clock before = Clock.fixed(Instant.ofEpochSecond(exp - 1), ZoneOffset.UTC);
    Clock after = Clock.fixed(Instant.ofEpochSecond(exp, 999_000_000), ZoneOffset.UTC);
    equal(null, SignedLinkVerifier.builder().clock(before).build().verify(m.link, SECRET)
        .reason(), "clock before");
    equal(Reason.EXPIRED, SignedLinkVerifier.builder().clock(after).build().verify(m.link,
        SECRET).reason(), "clock after");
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
    KeyResolver anyKid = kid -> secret;
    for (String[] c : cases) {
      ReferenceMinter.Minted m = mint(SECRET, c[0], c[1], "{\"id\":\"i\"}", NOW);
      expectValid(VERIFIER.verify(m.link, anyKid, NOW), m, c[0], c[1]);
      SignedLinkVerifier byBase = SignedLinkVerifier.builder().expectedBaseUrl(c[1] + "//")
          .build();
      expectValid(byBase.verify(m.link, SECRET, NOW), m, c[0], c[1]);
      SignedLinkVerifier byKid = SignedLinkVerifier.builder().expectedKeyId(c[0]).build();
      expectValid(byKid.verify(m.link, SECRET, NOW), m, c[0], c[1]);
    }
    ReferenceMinter.Minted m = mint("k", "https://h");
    equal(Reason.BASE_URL_MISMATCH, SignedLinkVerifier.builder().expectedBaseUrl("https://g")
        .build().verify(m.link, SECRET, NOW).reason(), "other base");
    equal(Reason.BASE_URL_MISMATCH, SignedLinkVerifier.builder().expectedBaseUrl("https://h/x")
        .build().verify(m.link, SECRET, NOW).reason(), "longer base");
  }

  static void manyRoutesNeedAnExpectation() {
    StringBuilder base = new StringBuilder("https://h");
    for (int i = 0; i < SignedLinkVerifier.MAX_CANDIDATES; i++) {
      base.append("/r/v2.").append(i);
    }
    ReferenceMinter.Minted m = mint("k", base.toString());
    equal(Reason.MALFORMED, VERIFIER.verify(m.link, SECRET, NOW).reason(), "too many splits");
    expectValid(SignedLinkVerifier.builder().expectedBaseUrl(base.toString()).build()
        .verify(m.link, SECRET, NOW), m, "k", base.toString());
    expectValid(SignedLinkVerifier.builder().expectedKeyId("k").build()
        .verify(m.link, SECRET, NOW), m, "k", base.toString());
    ReferenceMinter.Minted fewer = mint("k", base.substring(0, base.lastIndexOf("/r/v2.")));
    expectValid(VERIFIER.verify(fewer.link, SECRET, NOW), fewer, "k",
        base.substring(0, base.lastIndexOf("/r/v2.")));
  }

  static void secretsOfEveryLength() {
    String[] secrets = {"x", repeat('a', 64), repeat('b', 65), "пароль", repeat('z', 1000)};
    for (String s : secrets) {
      ReferenceMinter.Minted m = mint(s, "k", "https://h", "{\"id\":\"i\"}", NOW);
      expectValid(VERIFIER.verify(m.link, s, NOW), m, "k", "https://h");
      equal(Reason.BAD_SIGNATURE, VERIFIER.verify(m.link, s + "!", NOW).reason(),
          "a longer secret of " + s.length());
    }
    // HMAC pads a short key with zero bytes, so a secret and the same secret followed by NUL
    // sign alike; the derived sealing key still differs, and the link does not pass.
    ReferenceMinter.Minted m = mint("x", "k", "https://h", "{\"id\":\"i\"}", NOW);
    equal(Reason.CANNOT_OPEN, VERIFIER.verify(m.link, "x\u0000", NOW).reason(), "x and x NUL");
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
    KeyResolver anyKid = kid -> secret;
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
      Result res = VERIFIER.verify(link, anyKid, NOW);
      seen.add(res.reason());
      if (res.isValid()) {
        accepted++;
        // Only the unsigned base URL may differ from what was minted.
        String suffix = link.substring(res.baseUrl().length());
        check(m.link.endsWith(suffix), "accepted a changed signed field: " + link);
        equal(claims(m), res.claimsJson(), "claims of " + link);
      }
    }
    check(seen.contains(Reason.MALFORMED) && seen.contains(Reason.BAD_SIGNATURE),
        "the mutations reach the parser and the signature: " + seen + ", " + accepted
            + " accepted");
  }

  static void concurrentUseGivesTheSameResults() throws Exception {
    final ReferenceMinter.Minted m = mint("k", "https://h");
    final boolean[] ok = new boolean[4];
    Thread[] threads = new Thread[ok.length];
    for (int t = 0; t < threads.length; t++) {
      final int index = t;
      threads[t] = new Thread(() -> {
        boolean good = true;
        for (int i = 0; i < 300; i++) {
          good &= VERIFIER.verify(m.link, SECRET, NOW).isValid();
          good &= VERIFIER.verify(m.link, "other", NOW).reason() == Reason.BAD_SIGNATURE;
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
    SignedLinkVerifier verifier = new SignedLinkVerifier(label);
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
      Result r = verifier.verify(want.link, text(c, "secret"), now);
      if (want.expiresAt > now) {
        expectValid(r, want, text(c, "kid"), SignedLinkVerifier.stripTrailingSlashes(
            text(c, "base_url")));
      } else {
        equal(Reason.EXPIRED, r.reason(), name + " is expired at its own time");
      }
    }
    Object invalid = file.get("invalid");
    for (Object o : invalid == null ? Arrays.asList() : (List<?>) invalid) {
      Map<?, ?> c = (Map<?, ?>) o;
      unknownFields(c, INVALID_FIELDS);
      final String kid = text(c, "kid");
      final byte[] secret = text(c, "secret").getBytes(StandardCharsets.UTF_8);
      SignedLinkVerifier.Builder b = SignedLinkVerifier.builder().keyLabel(label);
      if (c.get("leeway") != null) {
        b.leewaySeconds(integer(c.get("leeway"), "leeway"));
      }
      if (c.get("base_url") != null) {
        b.expectedBaseUrl(text(c, "base_url"));
      }
      // Without a time of its own, a case tests something other than expiry.
      long now = c.get("now") == null ? Long.MIN_VALUE : integer(c.get("now"), "now");
      Result r = b.build().verify(text(c, "link"),
          k -> k.equals(kid) && secret.length > 0 ? secret : null, now);
      equal(text(c, "reason"), String.valueOf(r.reason()), text(c, "name"));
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

  static void corpusCases() throws Exception {
    String path = System.getProperty("signedlink.corpus");
    if (path == null || path.isEmpty()) {
      throw new TestCases.Skip("no -Dsignedlink.corpus");
    }
    Map<?, ?> file = (Map<?, ?>) MiniJson.parse(new String(Files.readAllBytes(Paths.get(path)),
        StandardCharsets.UTF_8));
    byte[] label = text(file, "label").getBytes(StandardCharsets.US_ASCII);
    List<?> tables = (List<?>) file.get("key_tables");
    Map<String, SignedLinkVerifier> verifiers = new HashMap<String, SignedLinkVerifier>();
    int checked = 0;
    for (Object o : (List<?>) file.get("cases")) {
      Map<?, ?> c = (Map<?, ?>) o;
      String name = text(c, "name");
      String link = c.get("link") != null ? text(c, "link") : utf16(text(c, "link_utf16_hex"));
      final Map<?, ?> table = (Map<?, ?>) tables.get((int) integer(c.get("keys"), "keys"));
      KeyResolver keys = kid -> {
        Object hex = ((Map<?, ?>) table.get("secrets")).get(kid);
        hex = hex != null ? hex : table.get("others");
        return hex == null ? null : unhex((String) hex);
      };
      long now = Long.parseLong(text(c, "now"));
      long leeway = Long.parseLong(text(c, "leeway"));
      Map<?, ?> verdicts = (Map<?, ?>) c.get("verdicts");
      for (String setting : new String[] {"none", "kid", "base"}) {
        String expected = setting.equals("kid") ? text(c, "expected_kid")
            : setting.equals("base") ? text(c, "expected_base_url") : "";
        String key = setting + "\u0000" + leeway + "\u0000" + expected;
        SignedLinkVerifier v = verifiers.get(key);
        if (v == null) {
          SignedLinkVerifier.Builder b = SignedLinkVerifier.builder().keyLabel(label)
              .leewaySeconds(leeway);
          if (setting.equals("kid")) {
            b.expectedKeyId(expected);
          } else if (setting.equals("base")) {
            b.expectedBaseUrl(expected);
          }
          v = b.build();
          verifiers.put(key, v);
        }
        Result r = v.verify(link, keys, now);
        String got = r.isValid() ? "VALID" : r.reason().name();
        equal(verdicts.get(setting), got, name + " (setting " + setting + ")");
        if (r.isValid()) {
          Map<?, ?> opened = (Map<?, ?>) c.get("opened");
          equal(text(opened, "base_url"), r.baseUrl(), name + " base_url");
          equal(text(opened, "kid"), r.keyId(), name + " kid");
          equal(text(opened, "expires_at"), String.valueOf(r.expiresAt()), name + " expires_at");
          equal(text(opened, "link_nonce"), r.linkNonce(), name + " link_nonce");
          equal(text(opened, "link_random"), r.linkRandom(), name + " link_random");
          equal(text(opened, "claims_json"), r.claimsJson(), name + " claims_json");
        }
        checked++;
      }
    }
    check(checked > 0, "the corpus has cases");
  }

  // A 1 MB link of repeated routes and dots, with and without expectations, must take linear
  // time. The bound is 200 times the slowest time measured (2.5 ms a link once warm).
  static void oneMegabyteOfRoutesInLinearTime() {
    ReferenceMinter.Minted m = mint("k", "");
    StringBuilder routes = new StringBuilder();
    while (routes.length() < (1 << 20)) {
      routes.append("/r/v2.");
    }
    String[] links = {routes + m.link, "https://h" + routes + m.link.substring(6),
        repeat('.', 1 << 20), routes + "x"};
    SignedLinkVerifier[] settings = {VERIFIER,
        SignedLinkVerifier.builder().expectedKeyId("k").build(),
        SignedLinkVerifier.builder().expectedBaseUrl("https://h").build()};
    for (int round = 0; round < 2; round++) {  // the first round warms the JIT up
      for (String link : links) {
        for (SignedLinkVerifier v : settings) {
          long start = System.nanoTime();
          v.verify(link, SECRET, NOW);
          long ms = (System.nanoTime() - start) / 1_000_000;
          check(round == 0 || ms < 500, "a 1 MB link took " + ms + " ms");
        }
      }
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
    t.run("linksFileCases", SignedLinkVerifierTest::linksFileCases);
    t.run("corpusCases", SignedLinkVerifierTest::corpusCases);
    t.run("oneMegabyteOfRoutesInLinearTime",
        SignedLinkVerifierTest::oneMegabyteOfRoutesInLinearTime);
    t.finish();
  }
}
