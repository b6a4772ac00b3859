package com.velmoratsdk;

import java.nio.charset.StandardCharsets;
import java.security.GeneralSecurityException;
import java.security.InvalidAlgorithmParameterException;
import java.security.MessageDigest;
import java.security.SecureRandom;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Base64;
import java.util.List;
import java.util.Map;
import javax.crypto.Cipher;
import javax.crypto.Mac;
import javax.crypto.spec.GCMParameterSpec;
import javax.crypto.spec.SecretKeySpec;

/**
 * A pure-Java mint of signed links for the tests and benchmarks, written apart from the native
 * library: it reads the options document leniently, writes the claim set as compact JSON with
 * members in byte order of their names, seals it with AES-256-GCM (NIST SP 800-38D) under
 * SHA-256(secret || key label || kid), and signs the fields with HMAC-SHA-256 (RFC 2104) cut to
 * 16 bytes. Like the library it refuses an options document that does not read, a missing or
 * empty "id", an id of white space only, and an empty secret. Each thread keeps its own Mac,
 * MessageDigest, Cipher and SecureRandom.
 */
final class ReferenceMinter {
  static final byte[] DEFAULT_KEY_LABEL = {'l', 'n', 'k', 'v', '2'};
  static final int RANDOM_BYTES_PER_LINK = 12 + 18 + 12;

  /** Every value of one mint, for the tests that compare them one by one. */
  static final class Minted {
    long expiresAt;
    String linkNonce;
    String linkRandom;
    byte[] claimsJson;
    byte[] encKey;
    byte[] sealedBlob;
    String sealedPayload;
    String signingInput;
    String linkSignature;
    String link;
  }

  private static final Base64.Encoder BASE64URL = Base64.getUrlEncoder().withoutPadding();

  private final byte[] keyLabel;
  private final ThreadLocal<Primitives> primitives = new ThreadLocal<Primitives>() {
    @Override
    protected Primitives initialValue() {
      return new Primitives();
    }
  };

  ReferenceMinter() {
    this(DEFAULT_KEY_LABEL);
  }

  ReferenceMinter(byte[] keyLabel) {
    this.keyLabel = keyLabel.clone();
  }

  /** mint returns a fresh link at the system clock's time, or null when the request is refused. */
  String mint(String secret, String kid, String baseUrl, String optionsJson) {
    Object doc = MiniJson.parseOrNull(optionsJson);
    if (doc == null) {
      return null;
    }
    byte[] random = new byte[RANDOM_BYTES_PER_LINK];
    primitives.get().random.nextBytes(random);
    long millis = System.currentTimeMillis();
    Minted m = mintWith(secret, kid, baseUrl, doc, millis < 0 ? 0 : millis / 1000, random);
    return m == null ? null : m.link;
  }

  /**
   * mintWith mints from a parsed options document at nowSecs, taking link_nonce, link_random and
   * the seal nonce from random (12, 18 and 12 bytes, in that order), or returns null when the
   * request is refused.
   */
  Minted mintWith(String secret, String kid, String baseUrl, Object optionsDoc, long nowSecs,
      byte[] random) {
    if (random.length != RANDOM_BYTES_PER_LINK) {
      throw new IllegalArgumentException("42 random bytes");
    }
    Options o = Options.read(optionsDoc);
    if (o == null || isBlank(o.id) || secret.isEmpty()) {
      return null;
    }
    Minted m = new Minted();
    // Saturates like the native sum: past the largest value, never expires in practice.
    long sum = nowSecs + o.ttlSec;
    if (((nowSecs ^ sum) & (o.ttlSec ^ sum)) < 0) sum = o.ttlSec > 0 ? Long.MAX_VALUE : Long.MIN_VALUE;
    m.expiresAt = sum;
    m.linkNonce = BASE64URL.encodeToString(Arrays.copyOfRange(random, 0, 12));
    m.linkRandom = BASE64URL.encodeToString(Arrays.copyOfRange(random, 12, 30));
    m.claimsJson = claimsJson(o, kid, m.expiresAt, m.linkNonce);

    byte[] secretBytes = secret.getBytes(StandardCharsets.UTF_8);
    byte[] kidBytes = kid.getBytes(StandardCharsets.UTF_8);
    Primitives p = primitives.get();
    try {
      p.sha256.update(secretBytes);
      p.sha256.update(keyLabel);
      p.sha256.update(kidBytes);
      m.encKey = p.sha256.digest();
      byte[] sealNonce = Arrays.copyOfRange(random, 30, 42);
      byte[] sealed = p.seal(m.encKey, sealNonce, m.claimsJson);
      m.sealedBlob = new byte[12 + sealed.length];
      System.arraycopy(sealNonce, 0, m.sealedBlob, 0, 12);
      System.arraycopy(sealed, 0, m.sealedBlob, 12, sealed.length);
      m.sealedPayload = BASE64URL.encodeToString(m.sealedBlob);

      m.signingInput = "v2." + kid + "." + m.expiresAt + "." + m.linkNonce + "." + m.linkRandom
          + "." + m.sealedPayload;
      p.mac.init(new SecretKeySpec(secretBytes, "HmacSHA256"));
      byte[] tag = p.mac.doFinal(m.signingInput.getBytes(StandardCharsets.UTF_8));
      m.linkSignature = BASE64URL.encodeToString(Arrays.copyOf(tag, 16));
    } catch (GeneralSecurityException e) {
      throw new IllegalStateException(e);
    } finally {
      Arrays.fill(secretBytes, (byte) 0);
    }
    m.link = stripTrailingSlashes(baseUrl) + "/r/v2." + kid + "." + m.expiresAt
        + "." + m.linkNonce + "." + m.linkRandom + "." + m.linkSignature + "." + m.sealedPayload;
    return m;
  }

  /** stripTrailingSlashes removes every "/" at the end of a base URL, as the library does. */
  static String stripTrailingSlashes(String s) {
    int end = s.length();
    while (end > 0 && s.charAt(end - 1) == '/') {
      end--;
    }
    return s.substring(0, end);
  }

  /** The mint request read from the options document, with every default. */
  static final class Options {
    String op = "velmorat";
    String type = "movie";
    String id;
    long season = 1;
    long episode = 1;
    String dub;
    String audio;
    String lang;
    List<String> servers;
    List<String> providers;
    boolean verify;
    boolean expand;
    boolean stream;
    boolean subtitles = true;
    boolean opensubs;
    boolean preferAlt;
    boolean compact;
    String format;
    long ttlSec = 600;

    /** read applies the lenient rules of every key, or returns null for a missing or empty id. */
    static Options read(Object doc) {
      Options o = new Options();
      if (!(doc instanceof Map)) {
        return null;
      }
      Map<?, ?> m = (Map<?, ?>) doc;
      o.op = text(m, "op", o.op);
      o.type = text(m, "type", o.type);
      o.id = text(m, "id", null);
      o.season = counter(m.get("s"));
      o.episode = counter(m.get("e"));
      o.dub = text(m, "dub", null);
      o.audio = text(m, "audio", null);
      o.lang = text(m, "lang", null);
      o.servers = list(m.get("servers"));
      o.providers = list(m.get("providers"));
      o.verify = Boolean.TRUE.equals(m.get("verify"));
      o.expand = Boolean.TRUE.equals(m.get("expand"));
      o.stream = Boolean.TRUE.equals(m.get("stream"));
      Long subtitles = signedView(m.get("subtitles"));
      o.subtitles = subtitles == null || subtitles != 0;
      o.opensubs = Boolean.TRUE.equals(m.get("opensubs"));
      o.preferAlt = Boolean.TRUE.equals(m.get("preferAlt"));
      o.compact = Boolean.TRUE.equals(m.get("compact"));
      o.format = text(m, "format", null);
      Long ttl = signedView(m.get("ttlSec"));
      o.ttlSec = ttl == null ? 600 : ttl;
      return o.id == null || o.id.isEmpty() ? null : o;
    }

    private static String text(Map<?, ?> m, String key, String otherwise) {
      Object v = m.get(key);
      return v instanceof String ? (String) v : otherwise;
    }

    private static Long signedView(Object v) {
      return v instanceof MiniJson.Num ? ((MiniJson.Num) v).signedView() : null;
    }

    private static long counter(Object v) {
      Long n = signedView(v);
      if (n == null) {
        return 1;
      }
      return n < 0 ? 0 : n & 0xFFFFFFFFL;
    }

    private static List<String> list(Object v) {
      if (!(v instanceof List)) {
        return null;
      }
      List<String> out = new ArrayList<String>();
      for (Object e : (List<?>) v) {
        if (e instanceof String) {
          out.add((String) e);
        }
      }
      return out;
    }
  }

  /** isBlank says whether id is empty once Unicode White_Space is stripped from both ends. */
  static boolean isBlank(String id) {
    for (int i = 0; i < id.length(); i++) {
      if (!isWhiteSpace(id.charAt(i))) {
        return false;
      }
    }
    return true;
  }

  private static boolean isWhiteSpace(char c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F
        || c == 0x205F || c == 0x3000;
  }

  /** claimsJson writes the claim set compactly, members in ascending byte order of names. */
  static byte[] claimsJson(Options o, String kid, long expiresAt, String linkNonce) {
    StringBuilder b = new StringBuilder(256);
    b.append('{');
    Writer w = new Writer(b);
    w.text("audio", o.audio);
    w.flag("compact", o.compact, 1);
    w.text("dub", o.dub);
    w.number("e", o.episode);
    w.number("exp", expiresAt);
    w.flag("expand", o.expand, 1);
    w.text("format", o.format);
    w.text("id", o.id);
    w.text("kid", kid);
    w.text("lang", o.lang);
    w.text("nce", linkNonce);
    w.text("op", o.op);
    w.flag("opensubs", o.opensubs, 1);
    w.flag("preferAlt", o.preferAlt, 1);
    w.list("providers", o.providers);
    w.number("s", o.season);
    w.list("servers", o.servers);
    w.flag("stream", o.stream, 1);
    w.flag("subtitles", !o.subtitles, 0);
    w.text("type", o.type);
    w.number("v", 1);
    w.flag("verify", o.verify, 1);
    b.append('}');
    return b.toString().getBytes(StandardCharsets.UTF_8);
  }

  /** Writes members with their commas; absent values are skipped. */
  private static final class Writer {
    private final StringBuilder b;
    private boolean first = true;

    Writer(StringBuilder b) {
      this.b = b;
    }

    private void name(String name) {
      if (!first) {
        b.append(',');
      }
      first = false;
      quote(b, name);
      b.append(':');
    }

    void text(String name, String value) {
      if (value != null) {
        name(name);
        quote(b, value);
      }
    }

    void number(String name, long value) {
      name(name);
      b.append(value);
    }

    void flag(String name, boolean present, int value) {
      if (present) {
        number(name, value);
      }
    }

    void list(String name, List<String> values) {
      if (values == null) {
        return;
      }
      name(name);
      b.append('[');
      for (int i = 0; i < values.size(); i++) {
        if (i > 0) {
          b.append(',');
        }
        quote(b, values.get(i));
      }
      b.append(']');
    }
  }

  /** quote appends s as a JSON string with the escapes of the claim set. */
  static void quote(StringBuilder b, String s) {
    b.append('"');
    for (int i = 0; i < s.length(); i++) {
      char c = s.charAt(i);
      switch (c) {
        case '"': b.append("\\\""); break;
        case '\\': b.append("\\\\"); break;
        case '\b': b.append("\\b"); break;
        case '\t': b.append("\\t"); break;
        case '\n': b.append("\\n"); break;
        case '\f': b.append("\\f"); break;
        case '\r': b.append("\\r"); break;
        default:
          if (c < 0x20) {
            b.append("\\u00").append(Character.forDigit(c >> 4, 16))
                .append(Character.forDigit(c & 15, 16));
          } else {
            b.append(c);
          }
      }
    }
    b.append('"');
  }

  /**
   * main writes a links file of fixed cases, in the format that the verifier tests read, to
   * standard output; the random bytes come from a seeded generator, so the file is the same on
   * every run. The tools' tests keep a few of its links.
   */
  public static void main(String[] args) {
    String[][] cases = {
        {"defaults", "secret-1", "k1", "https://links.example/", "{\"id\":\"tt0133093\"}"},
        {"every option", "secret-1", "k1", "https://links.example",
            "{\"id\":\"tt1\",\"type\":\"show\",\"s\":2,\"e\":7,\"dub\":\"\",\"audio\":\"en\","
                + "\"lang\":\"fr\",\"servers\":[\"a\",\"b\"],\"providers\":[],\"verify\":true,"
                + "\"subtitles\":0,\"compact\":true,\"format\":\"hls\",\"ttlSec\":3600}"},
        {"dotted key id", "secret-2", "2026.01.k", "https://h/r/v2.proxy", "{\"id\":\"x\"}"},
        {"non-ASCII", "\u043f\u0430\u0440\u043e\u043b\u044c", "\u043a\u043b\u044e\u0447",
            "https://\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444",
            "{\"id\":\"\\\"q\\\" \\u0001 \u00e9\"}"},
        {"empty key id, negative expiry", "s", "", "", "{\"id\":\"x\",\"ttlSec\":-2000000000}"},
    };
    java.util.Random seeded = new java.util.Random(42);
    ReferenceMinter minter = new ReferenceMinter();
    long now = 1767225600L;
    StringBuilder out = new StringBuilder("{\"label\":\"lnkv2\",\"cases\":[");
    String firstLink = null;
    for (int i = 0; i < cases.length; i++) {
      String[] c = cases[i];
      byte[] random = new byte[RANDOM_BYTES_PER_LINK];
      seeded.nextBytes(random);
      Minted m = minter.mintWith(c[1], c[2], c[3], MiniJson.parse(c[4]), now, random);
      firstLink = firstLink == null ? m.link : firstLink;
      out.append(i == 0 ? "\n" : ",\n").append('{');
      field(out, "name", c[0]).append(',');
      field(out, "secret", c[1]).append(',');
      field(out, "kid", c[2]).append(',');
      field(out, "base_url", c[3]).append(',');
      field(out, "options", c[4]).append(",\"now\":").append(now).append(',');
      out.append("\"random_hex\":{");
      field(out, "link_nonce", hex(random, 0, 12)).append(',');
      field(out, "link_random", hex(random, 12, 30)).append(',');
      field(out, "seal_nonce", hex(random, 30, 42)).append("},");
      out.append("\"expires_at\":").append(m.expiresAt).append(',');
      field(out, "link_nonce", m.linkNonce).append(',');
      field(out, "link_random", m.linkRandom).append(',');
      field(out, "claims_json", new String(m.claimsJson, StandardCharsets.UTF_8)).append(',');
      field(out, "enc_key_hex", hex(m.encKey, 0, 32)).append(',');
      field(out, "sealed_blob_hex", hex(m.sealedBlob, 0, m.sealedBlob.length)).append(',');
      field(out, "signing_input", m.signingInput).append(',');
      field(out, "link_signature", m.linkSignature).append(',');
      field(out, "link", m.link).append('}');
    }
    out.append("],\n\"invalid\":[\n{");
    field(out, "name", "wrong secret").append(',');
    field(out, "secret", "secret-2").append(',');
    field(out, "kid", "k1").append(',');
    field(out, "link", firstLink).append(',');
    field(out, "reason", "BAD_SIGNATURE").append("},\n{");
    field(out, "name", "expired").append(',');
    field(out, "secret", "secret-1").append(',');
    field(out, "kid", "k1").append(',');
    field(out, "link", firstLink).append(",\"now\":").append(now + 600).append(',');
    field(out, "reason", "EXPIRED").append("},\n{");
    field(out, "name", "padded signature").append(',');
    field(out, "secret", "secret-1").append(',');
    field(out, "kid", "k1").append(',');
    int payloadDot = firstLink.lastIndexOf('.');
    field(out, "link", firstLink.substring(0, payloadDot) + "==" + firstLink.substring(payloadDot))
        .append(',');
    field(out, "reason", "MALFORMED").append("}]}\n");
    System.out.print(out);
  }

  private static StringBuilder field(StringBuilder b, String name, String value) {
    quote(b, name);
    b.append(':');
    quote(b, value);
    return b;
  }

  private static String hex(byte[] b, int from, int to) {
    StringBuilder s = new StringBuilder();
    for (int i = from; i < to; i++) {
      s.append(Character.forDigit((b[i] >> 4) & 15, 16)).append(Character.forDigit(b[i] & 15, 16));
    }
    return s.toString();
  }

  /** One thread's JDK primitives and random source. */
  private static final class Primitives {
    final Mac mac;
    final MessageDigest sha256;
    final SecureRandom random = new SecureRandom();
    Cipher gcm;

    Primitives() {
      try {
        mac = Mac.getInstance("HmacSHA256");
        sha256 = MessageDigest.getInstance("SHA-256");
        gcm = Cipher.getInstance("AES/GCM/NoPadding");
      } catch (GeneralSecurityException e) {
        throw new IllegalStateException(e);
      }
    }

    // seal gives ciphertext || tag. The JDK refuses to encrypt twice in a row under the same key
    // and nonce on one Cipher, which fixed test inputs do; a fresh Cipher takes the repeat.
    byte[] seal(byte[] key, byte[] nonce, byte[] plain) throws GeneralSecurityException {
      SecretKeySpec k = new SecretKeySpec(key, "AES");
      GCMParameterSpec spec = new GCMParameterSpec(128, nonce);
      try {
        gcm.init(Cipher.ENCRYPT_MODE, k, spec);
      } catch (InvalidAlgorithmParameterException repeat) {
        gcm = Cipher.getInstance("AES/GCM/NoPadding");
        gcm.init(Cipher.ENCRYPT_MODE, k, spec);
      }
      return gcm.doFinal(plain);
    }
  }
}
