package com.velmoratsdk.verifier;

import java.nio.ByteBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.CharsetDecoder;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.security.GeneralSecurityException;
import java.security.MessageDigest;
import java.time.Clock;
import java.time.Instant;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Objects;
import java.util.Optional;
import java.util.OptionalLong;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CompletionException;
import java.util.concurrent.CompletionStage;
import java.util.concurrent.ExecutionException;
import javax.crypto.Cipher;
import javax.crypto.Mac;
import javax.crypto.spec.GCMParameterSpec;
import javax.crypto.spec.SecretKeySpec;

/**
 * Checks signed links on a server and opens their sealed claims, in plain Java with the JDK's own
 * HMAC-SHA-256 (RFC 2104), SHA-256 (FIPS 180-4) and AES-256-GCM (NIST SP 800-38D).
 *
 * <p>A link reads {@code <base>/r/v2.<kid>.<exp>.<nonce>.<random>.<signature>.<payload>}. The
 * signature is the first 16 bytes of HMAC-SHA-256, keyed by the secret's bytes, over
 * {@code v2.<kid>.<exp>.<nonce>.<random>.<payload>}; the payload is the base64url text of a
 * 12-byte nonce, the AES-256-GCM ciphertext of the claims JSON and its 16-byte tag, sealed without
 * associated data under SHA-256(secret || key label || kid). The base URL and the route are not
 * signed.
 *
 * <p>Reading the link. The five fields after the key identifier never hold "." (they are a decimal
 * number and base64url texts), so the link is cut at its last five dots. Everything before those
 * five fields is {@code <base>/r/v2.<kid>}; the key identifier may hold ".", "/" and even
 * "/r/v2.", and the base URL may hold "/r/v2." too, so the text alone can be ambiguous. The rule:
 * <ul>
 *   <li>with an expected base URL (trailing "/" removed, as the minter does), the key identifier
 *       is what follows that base and "/r/v2.";
 *   <li>with an expected key identifier, the text must end in "/r/v2." and that identifier;
 *   <li>otherwise every "/r/v2." in the text is a candidate split, tried from the left, and the
 *       link is accepted for the candidate whose signature verifies. The signature covers the key
 *       identifier, so two candidates cannot both verify without an HMAC forgery, and the choice
 *       depends on the secret holder's signature, never on the unsigned text around it. At most
 *       {@value #MAX_CANDIDATES} candidates are tried (each costs one key lookup and one HMAC over
 *       the link); a link with more is {@link Reason#MALFORMED} unless a base URL or key
 *       identifier is expected.
 * </ul>
 *
 * <p>Fields are read strictly: base64url without "=" padding, without "+" or "/", with zero unused
 * trailing bits; the nonce, random and signature fields are exactly 16, 24 and 22 characters; the
 * expiry is an optional "-" and decimal digits without leading zeros ("-0" included) that fit in a
 * signed 64-bit value. The link is taken as it stands: percent-escapes are not decoded (a request
 * gives its link through {@link #linkFromRequest}), and a link holding an unpaired UTF-16
 * surrogate (which no UTF-8 text gives) is malformed.
 *
 * <p>Expiry. A link is valid while {@code now < expires_at + leeway}, computed exactly at both
 * ends of the signed 64-bit range (nothing wraps or saturates): a link minted with a time to live
 * of zero is already expired, unless a leeway is given.
 *
 * <p>Checks run in this order, and the first that fails gives the reason: the length limit, then
 * the form ({@link Reason#MALFORMED}); the expected base URL and key identifier; then for each
 * candidate key identifier from the left, its key lookup (a lookup that fails ends the check with
 * {@link Reason#KEY_LOOKUP_FAILED}; one with no secret moves on to the next candidate) and the
 * signature; then the expiry (an expired link is not opened) and the opening. The key identifier
 * handed to a {@link KeyResolver} is unverified text from the link. Key material is wiped after
 * use where the JDK lets it be: the per-thread Mac, MessageDigest and Cipher are initialised with
 * a throwaway key after each use, so no reachable object of the verifier holds a secret, pad or
 * derived key once verify returns; the short-lived SecretKeySpec copies that the JDK makes cannot
 * be wiped and are left to the garbage collector.
 *
 * <p>An instance is immutable and safe to share between threads; each thread keeps its own
 * Mac, MessageDigest and Cipher. No input link makes it throw: every fault gives a {@link Reason}.
 * Settings are checked when the verifier is made: the builder throws
 * {@link IllegalArgumentException} or {@link NullPointerException}. AES-256 on Java 8 releases
 * before 8u161 needs the unlimited-strength policy.
 */
public final class SignedLinkVerifier {

  /** Why a link was refused. */
  public enum Reason {
    /** The text is too long, not a link of this format, or a field has the wrong form. */
    MALFORMED,
    /** The link does not start with the expected base URL and route. */
    BASE_URL_MISMATCH,
    /** No secret for the link's key identifier, or it is not the expected one. */
    UNKNOWN_KEY,
    /** The key lookup threw or gave something that is not a secret; see {@link Result#cause}. */
    KEY_LOOKUP_FAILED,
    /** The signature does not match the signed fields under the secret. */
    BAD_SIGNATURE,
    /** The signature is good but the expiry, with the leeway, has passed. */
    EXPIRED,
    /** The signature is good but the payload does not open, or its text is not UTF-8. */
    CANNOT_OPEN
  }

  /**
   * The outcome of one check, immutable: valid, or the reason for refusing the link; the link's
   * signed fields once its signature verified (valid, {@link Reason#EXPIRED},
   * {@link Reason#CANNOT_OPEN}); the claims once valid; the lookup's exception for
   * {@link Reason#KEY_LOOKUP_FAILED}.
   */
  public static final class Result {
    private final Reason reason;
    private final String baseUrl;
    private final String kid;
    private final long expiresAt;
    private final String linkNonce;
    private final String linkRandom;
    private final String claimsJson;
    private final Throwable cause;

    private Result(Reason reason, String baseUrl, String kid, long expiresAt, String linkNonce,
        String linkRandom, String claimsJson, Throwable cause) {
      this.reason = reason;
      this.baseUrl = baseUrl;
      this.kid = kid;
      this.expiresAt = expiresAt;
      this.linkNonce = linkNonce;
      this.linkRandom = linkRandom;
      this.claimsJson = claimsJson;
      this.cause = cause;
    }

    static Result refused(Reason reason) {
      return new Result(reason, null, null, 0, null, null, null, null);
    }

    static Result lookupFailed(Throwable cause) {
      return new Result(Reason.KEY_LOOKUP_FAILED, null, null, 0, null, null, null, cause);
    }

    /** isValid returns true when the link verified, is not expired and its claims opened. */
    public boolean isValid() {
      return reason == null;
    }

    /** reason returns why the link was refused; empty when it is valid. */
    public Optional<Reason> reason() {
      return Optional.ofNullable(reason);
    }

    /** verdict returns "VALID" or the reason's word, the same word every verifier uses. */
    public String verdict() {
      return reason == null ? "VALID" : reason.name();
    }

    /**
     * baseUrl returns the text before "/r/v2."; it is not signed, so it says nothing about who
     * minted the link. Empty unless the signature verified.
     */
    public Optional<String> baseUrl() {
      return Optional.ofNullable(baseUrl);
    }

    /** kid returns the signed key identifier; empty unless the signature verified. */
    public Optional<String> kid() {
      return Optional.ofNullable(kid);
    }

    /** expiresAt returns the signed expiry in Unix seconds; empty unless the signature verified. */
    public OptionalLong expiresAt() {
      return kid == null ? OptionalLong.empty() : OptionalLong.of(expiresAt);
    }

    /** linkNonce returns the 16-character nonce field; empty unless the signature verified. */
    public Optional<String> linkNonce() {
      return Optional.ofNullable(linkNonce);
    }

    /** linkRandom returns the 24-character random field; empty unless the signature verified. */
    public Optional<String> linkRandom() {
      return Optional.ofNullable(linkRandom);
    }

    /** claimsJson returns the opened claims JSON exactly as sealed; empty unless valid. */
    public Optional<String> claimsJson() {
      return Optional.ofNullable(claimsJson);
    }

    /**
     * cause returns what the key lookup threw (or why its answer was refused) for
     * {@link Reason#KEY_LOOKUP_FAILED}; empty otherwise. It may say things about the key store:
     * log it with care.
     */
    public Optional<Throwable> cause() {
      return Optional.ofNullable(cause);
    }

    @Override
    public boolean equals(Object o) {
      if (!(o instanceof Result)) {
        return false;
      }
      Result r = (Result) o;
      return reason == r.reason && expiresAt == r.expiresAt && Objects.equals(baseUrl, r.baseUrl)
          && Objects.equals(kid, r.kid) && Objects.equals(linkNonce, r.linkNonce)
          && Objects.equals(linkRandom, r.linkRandom) && Objects.equals(claimsJson, r.claimsJson)
          && Objects.equals(cause, r.cause);
    }

    @Override
    public int hashCode() {
      return Objects.hash(reason, baseUrl, kid, expiresAt, linkNonce, linkRandom, claimsJson,
          cause);
    }

    /** toString names the verdict, and the key identifier and expiry once they are known. */
    @Override
    public String toString() {
      return kid == null ? verdict() : verdict() + " kid=" + kid + " exp=" + expiresAt;
    }
  }

  /** Builds a verifier; every setting is checked here, never when a link is verified. */
  public static final class Builder {
    private byte[] keyLabel = DEFAULT_KEY_LABEL.clone();
    private long leewaySeconds;
    private int maxLinkLength = DEFAULT_MAX_LINK_LENGTH;
    private Clock clock = Clock.systemUTC();
    private String expectedBaseUrl;
    private String expectedKeyId;
    private KeyResolver keys;
    private AsyncKeyResolver asyncKeys;

    private Builder() {}

    /**
     * keys sets the key lookup that {@link #verify} calls; one of keys and
     * {@link #asyncKeys} is required. Text secrets: {@link KeyResolver#ofText}.
     */
    public Builder keys(KeyResolver resolver) {
      this.keys = Objects.requireNonNull(resolver, "the key lookup");
      return this;
    }

    /** asyncKeys sets a key lookup that answers later; {@link #verifyAsync} calls it. */
    public Builder asyncKeys(AsyncKeyResolver resolver) {
      this.asyncKeys = Objects.requireNonNull(resolver, "the key lookup");
      return this;
    }

    /**
     * keyLabel sets the 5 bytes of the key label, each an ASCII letter, digit, "-", ".", "_" or
     * "~"; the default is "lnkv2", and it must be the one the library was built with.
     */
    public Builder keyLabel(byte[] label) {
      Objects.requireNonNull(label, "the key label");
      if (label.length != 5) {
        throw new IllegalArgumentException("the key label is 5 bytes, not " + label.length);
      }
      for (byte b : label) {
        if (!isLabelByte(b)) {
          throw new IllegalArgumentException(
              "the key label holds only ASCII letters, digits and -._~");
        }
      }
      this.keyLabel = label.clone();
      return this;
    }

    /** keyLabel sets the key label from its text: 5 ASCII letters, digits or -._~. */
    public Builder keyLabel(String label) {
      Objects.requireNonNull(label, "the key label");
      for (int i = 0; i < label.length(); i++) {
        if (label.charAt(i) >= 0x80) {
          throw new IllegalArgumentException(
              "the key label holds only ASCII letters, digits and -._~");
        }
      }
      return keyLabel(label.getBytes(StandardCharsets.US_ASCII));
    }

    /** leewaySeconds sets how long after its expiry a link is still accepted; default 0. */
    public Builder leewaySeconds(long seconds) {
      if (seconds < 0) {
        throw new IllegalArgumentException("the leeway is not negative: " + seconds);
      }
      this.leewaySeconds = seconds;
      return this;
    }

    /**
     * maxLinkLength sets the longest link, in UTF-8 bytes, that is read at all: a longer one is
     * {@link Reason#MALFORMED} before any other work. Default {@value #DEFAULT_MAX_LINK_LENGTH}.
     */
    public Builder maxLinkLength(int bytes) {
      if (bytes < 1) {
        throw new IllegalArgumentException("the longest link is at least 1 byte: " + bytes);
      }
      this.maxLinkLength = bytes;
      return this;
    }

    /** clock sets the clock that the checks without an explicit time read, in whole seconds. */
    public Builder clock(Clock value) {
      this.clock = Objects.requireNonNull(value, "the clock");
      return this;
    }

    /**
     * expectedBaseUrl makes links that do not start with this base URL (every trailing "/"
     * removed) and "/r/v2." fail with BASE_URL_MISMATCH; null expects none.
     */
    public Builder expectedBaseUrl(String baseUrl) {
      this.expectedBaseUrl =
          baseUrl == null ? null : stripTrailingSlashes(validText(baseUrl, "the base URL"));
      return this;
    }

    /** expectedKeyId makes links for any other key identifier fail with UNKNOWN_KEY. */
    public Builder expectedKeyId(String keyId) {
      this.expectedKeyId = keyId == null ? null : validText(keyId, "the key identifier");
      return this;
    }

    /**
     * build returns the verifier. It throws NullPointerException without a key lookup,
     * IllegalArgumentException with two, and IllegalStateException when the JDK lacks one of
     * the algorithms.
     */
    public SignedLinkVerifier build() {
      if (keys == null && asyncKeys == null) {
        throw new NullPointerException("a key lookup is required: keys(...) or asyncKeys(...)");
      }
      if (keys != null && asyncKeys != null) {
        throw new IllegalArgumentException("keys(...) and asyncKeys(...) exclude each other");
      }
      return new SignedLinkVerifier(this);
    }

    private static boolean isLabelByte(byte b) {
      return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')
          || b == '-' || b == '.' || b == '_' || b == '~';
    }

    private static String validText(String s, String what) {
      if (hasUnpairedSurrogate(s)) {
        throw new IllegalArgumentException(what + " is not valid Unicode (a lone surrogate)");
      }
      return s;
    }
  }

  /** At most this many "/r/v2." splits are tried when neither base nor key id is expected. */
  public static final int MAX_CANDIDATES = 8;

  /**
   * The default longest link in UTF-8 bytes: a link is its base URL, key identifier and claims
   * plus about a third, and 8192 bytes leave room for some 5,500 bytes of claims.
   */
  public static final int DEFAULT_MAX_LINK_LENGTH = 8192;

  private static final byte[] DEFAULT_KEY_LABEL = {'l', 'n', 'k', 'v', '2'};
  private static final String ROUTE = "/r/v2.";
  private static final int NONCE_CHARS = 16;
  private static final int RANDOM_CHARS = 24;
  private static final int SIGNATURE_CHARS = 22;
  private static final int SIGNATURE_BYTES = 16;
  private static final int SEAL_NONCE_BYTES = 12;
  private static final int TAG_BYTES = 16;
  private static final byte[] SIGNED_PREFIX = {'v', '2', '.'};

  // Value of each base64url character, -1 for every other ASCII character.
  private static final byte[] BASE64URL_VALUES = new byte[128];

  static {
    Arrays.fill(BASE64URL_VALUES, (byte) -1);
    String alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (int i = 0; i < alphabet.length(); i++) {
      BASE64URL_VALUES[alphabet.charAt(i)] = (byte) i;
    }
  }

  private final byte[] keyLabel;
  private final long leewaySeconds;
  private final int maxLinkLength;
  private final Clock clock;
  private final String expectedBaseUrl;
  private final String expectedKeyId;
  private final KeyResolver keys;
  private final AsyncKeyResolver asyncKeys;
  private final ThreadLocal<Primitives> primitives;

  private SignedLinkVerifier(Builder b) {
    this.keyLabel = b.keyLabel.clone();
    this.leewaySeconds = b.leewaySeconds;
    this.maxLinkLength = b.maxLinkLength;
    this.clock = b.clock;
    this.expectedBaseUrl = b.expectedBaseUrl;
    this.expectedKeyId = b.expectedKeyId;
    this.keys = b.keys;
    this.asyncKeys = b.asyncKeys;
    this.primitives = ThreadLocal.withInitial(Primitives::new);
    primitives.get();  // fail here, not on the first link, when an algorithm is missing
  }

  /** builder returns a builder with the default settings and no key lookup yet. */
  public static Builder builder() {
    return new Builder();
  }

  /** expectedBaseUrl returns the expected base URL without its trailing "/", if one is set. */
  public Optional<String> expectedBaseUrl() {
    return Optional.ofNullable(expectedBaseUrl);
  }

  /** isAsync returns true when the key lookup answers later: use {@link #verifyAsync} then. */
  public boolean isAsync() {
    return asyncKeys != null;
  }

  /** verify checks link at the clock's time, with the key lookup set by {@link Builder#keys}. */
  public Result verify(String link) {
    return verify(link, epochSeconds(clock));
  }

  /** verify checks link at the given time (its whole seconds). */
  public Result verify(String link, Instant now) {
    return verify(link, Objects.requireNonNull(now, "the time").getEpochSecond());
  }

  /**
   * verify checks link at nowSeconds (Unix seconds). It throws IllegalStateException when the
   * verifier was built with {@link Builder#asyncKeys}, whose answers it cannot wait for.
   */
  public Result verify(String link, long nowSeconds) {
    if (keys == null) {
      throw new IllegalStateException("the key lookup is asynchronous: call verifyAsync");
    }
    Attempt a = new Attempt(nowSeconds);
    Result early = a.read(link);
    if (early != null) {
      return early;
    }
    boolean copies = keys instanceof CopyingKeyResolver;
    // Each candidate's key identifier is a different suffix of the same text, so no key
    // identifier is looked up twice.
    for (int i = 0; i < a.numCandidates(); i++) {
      String keyId = a.keyId(i);
      byte[] secret;
      try {
        secret = keys.secretFor(keyId);
      } catch (Exception e) {
        if (e instanceof InterruptedException) {
          Thread.currentThread().interrupt();  // the caller's thread still learns of it
        }
        return Result.lookupFailed(e);
      }
      try {
        Result done = a.tryCandidate(i, keyId, secret);
        if (done != null) {
          return done;
        }
      } finally {
        if (copies && secret != null) {
          Arrays.fill(secret, (byte) 0);
        }
      }
    }
    return a.exhausted();
  }

  /** verifyAsync checks link at the clock's time, read now, and completes with the result. */
  public CompletionStage<Result> verifyAsync(String link) {
    return verifyAsync(link, epochSeconds(clock));
  }

  /** verifyAsync checks link at the given time (its whole seconds). */
  public CompletionStage<Result> verifyAsync(String link, Instant now) {
    return verifyAsync(link, Objects.requireNonNull(now, "the time").getEpochSecond());
  }

  /**
   * verifyAsync checks link at nowSeconds. With {@link Builder#asyncKeys} each lookup's stage
   * is awaited in turn and the check goes on on the thread that completes it; with
   * {@link Builder#keys} the check runs at once and the stage is already complete. The stage
   * never completes exceptionally for a link or a lookup: every fault gives a reason.
   */
  public CompletionStage<Result> verifyAsync(String link, long nowSeconds) {
    if (asyncKeys == null) {
      return CompletableFuture.completedFuture(verify(link, nowSeconds));
    }
    Attempt a = new Attempt(nowSeconds);
    Result early = a.read(link);
    if (early != null) {
      return CompletableFuture.completedFuture(early);
    }
    CompletableFuture<Result> done = new CompletableFuture<Result>();
    lookUpAsync(a, 0, done);
    return done;
  }

  // lookUpAsync asks for candidate i's secret and, once it is there, tries it and moves on to
  // candidate i + 1 or completes done. At most MAX_CANDIDATES stages are chained.
  private void lookUpAsync(final Attempt a, final int i, final CompletableFuture<Result> done) {
    if (i == a.numCandidates()) {
      done.complete(a.exhausted());
      return;
    }
    final String keyId = a.keyId(i);
    CompletionStage<byte[]> stage;
    try {
      stage = asyncKeys.secretFor(keyId);
      if (stage == null) {
        throw new NullPointerException("the key lookup gave no CompletionStage");
      }
    } catch (Exception e) {
      done.complete(Result.lookupFailed(e));
      return;
    }
    stage.whenComplete((secret, failure) -> {
      try {
        if (failure != null) {
          done.complete(Result.lookupFailed(unwrap(failure)));
          return;
        }
        Result r = a.tryCandidate(i, keyId, secret);
        if (r != null) {
          done.complete(r);
        } else {
          lookUpAsync(a, i + 1, done);
        }
      } catch (Throwable t) {
        done.completeExceptionally(t);  // an Error of the JVM, never a verdict
      }
    });
  }

  private static Throwable unwrap(Throwable t) {
    while ((t instanceof CompletionException || t instanceof ExecutionException)
        && t.getCause() != null) {
      t = t.getCause();
    }
    return t;
  }

  /**
   * linkFromRequest returns the link of an HTTP request: base (the origin of the expected base
   * URL, since the target holds the base URL's path, or the request's scheme and host, such as
   * "https://links.example"; its trailing "/" removed) followed by the request target as sent,
   * its path and query (an absolute-form target gives its own path and query), with exactly
   * the escapes that HTTP clients add undone:
   * {@code %XX} (either case) of a C0 control, space, '"', '#', '<', '>', '?', '`', '{', '}',
   * DEL or a byte 0x80-0xFF. Every other escape ({@code %41}, {@code %2F}, {@code %25}) and a
   * "%" not followed by two hex digits stays as it is. Bytes that do not read as UTF-8 become
   * lone surrogates, which {@link #verify} refuses as MALFORMED. The target is text here, such
   * as {@code getRawPath() + "?" + getRawQuery()} of a request's {@link java.net.URI}.
   */
  public static String linkFromRequest(String base, String requestTarget) {
    return RequestLinks.link(base, RequestLinks.utf8(requestTarget));
  }

  /** The state of one check: the link's fields, its candidates and the best reason so far. */
  private final class Attempt {
    private final long now;
    private Fields fields;
    private List<Integer> splits;
    private Reason best = Reason.UNKNOWN_KEY;

    Attempt(long now) {
      this.now = now;
    }

    // read checks the length, the form and the expectations; it returns the refusal, or null
    // when the candidates are ready.
    Result read(String link) {
      if (link == null || !fitsAndIsUnicode(link, maxLinkLength)) {
        return Result.refused(Reason.MALFORMED);
      }
      fields = Fields.read(link);
      if (fields == null || fields.prefix.indexOf(ROUTE) < 0) {
        return Result.refused(Reason.MALFORMED);
      }
      Reason mismatch = expectationMismatch(fields.prefix);
      if (mismatch != null) {
        return Result.refused(mismatch);
      }
      splits = candidateSplits(fields.prefix);
      return splits == null ? Result.refused(Reason.MALFORMED) : null;
    }

    int numCandidates() {
      return splits.size();
    }

    String keyId(int i) {
      return fields.prefix.substring(splits.get(i) + ROUTE.length());
    }

    // tryCandidate checks candidate i, whose key identifier is keyId, under secret: the final
    // result when it verified, null to go on with the next candidate. The secret is read, never
    // kept.
    Result tryCandidate(int i, String keyId, byte[] secret) {
      if (secret == null || secret.length == 0) {
        return null;  // the HMAC of the JDK takes no empty key, and the minter uses none
      }
      byte[] keyIdBytes = keyId.getBytes(StandardCharsets.UTF_8);
      Primitives p = primitives.get();
      Fields f = fields;
      if (!p.signatureMatches(secret, keyIdBytes, f)) {
        best = Reason.BAD_SIGNATURE;
        return null;
      }
      String baseUrl = f.prefix.substring(0, splits.get(i));
      if (expired(f.expiresAt, now)) {
        return new Result(Reason.EXPIRED, baseUrl, keyId, f.expiresAt, f.nonce(), f.random(),
            null, null);
      }
      String claims = p.open(secret, keyLabel, keyIdBytes, f.payload);
      return new Result(claims == null ? Reason.CANNOT_OPEN : null, baseUrl, keyId, f.expiresAt,
          f.nonce(), f.random(), claims, null);
    }

    Result exhausted() {
      return Result.refused(best);
    }
  }

  // expectationMismatch says which expectation the prefix "<base>/r/v2.<kid>" fails, or null:
  // the base URL first, then the key identifier. Each looks only where the rule says, so the
  // check is linear in the link however often "/r/v2." appears.
  private Reason expectationMismatch(String prefix) {
    if (expectedBaseUrl != null) {
      if (!prefix.startsWith(ROUTE, expectedBaseUrl.length())
          || !prefix.startsWith(expectedBaseUrl)) {
        return Reason.BASE_URL_MISMATCH;
      }
      if (expectedKeyId != null
          && !prefix.substring(expectedBaseUrl.length() + ROUTE.length()).equals(expectedKeyId)) {
        return Reason.UNKNOWN_KEY;
      }
    } else if (expectedKeyId != null) {
      int at = prefix.length() - expectedKeyId.length() - ROUTE.length();
      if (at < 0 || !prefix.startsWith(ROUTE, at) || !prefix.endsWith(expectedKeyId)) {
        return Reason.UNKNOWN_KEY;
      }
    }
    return null;
  }

  // candidateSplits gives the offsets of the "/r/v2." after which the key identifier may start:
  // the one that the expectations pin (checked by expectationMismatch), or with nothing
  // expected every "/r/v2." from the left, and null when there are more than MAX_CANDIDATES.
  private List<Integer> candidateSplits(String prefix) {
    List<Integer> found = new ArrayList<Integer>();
    if (expectedBaseUrl != null) {
      found.add(expectedBaseUrl.length());
      return found;
    }
    if (expectedKeyId != null) {
      found.add(prefix.length() - expectedKeyId.length() - ROUTE.length());
      return found;
    }
    for (int i = prefix.indexOf(ROUTE); i >= 0; i = prefix.indexOf(ROUTE, i + 1)) {
      if (found.size() == MAX_CANDIDATES) {
        return null;
      }
      found.add(i);
    }
    return found;
  }

  private boolean expired(long expiresAt, long now) {
    // Expired when now >= expiresAt + leeway over the integers. The leeway is never negative, so
    // a sum beyond Long.MAX_VALUE is above every now; otherwise it fits and is compared as is.
    if (expiresAt > Long.MAX_VALUE - leewaySeconds) {
      return false;
    }
    return now >= expiresAt + leewaySeconds;
  }

  private static long epochSeconds(Clock c) {
    return Math.floorDiv(c.millis(), 1000L);
  }

  static String stripTrailingSlashes(String s) {
    int end = s.length();
    while (end > 0 && s.charAt(end - 1) == '/') {
      end--;
    }
    return s.substring(0, end);
  }

  // fitsAndIsUnicode says whether s is well-formed UTF-16 of at most max UTF-8 bytes. A text of
  // more UTF-16 units than max is refused before it is read: its UTF-8 form is never shorter.
  private static boolean fitsAndIsUnicode(String s, int max) {
    if (s.length() > max) {
      return false;
    }
    long bytes = 0;
    for (int i = 0; i < s.length(); i++) {
      char c = s.charAt(i);
      if (c < 0x80) {
        bytes += 1;
      } else if (c < 0x800) {
        bytes += 2;
      } else if (Character.isHighSurrogate(c)) {
        if (i + 1 == s.length() || !Character.isLowSurrogate(s.charAt(i + 1))) {
          return false;
        }
        bytes += 4;
        i++;
      } else if (Character.isLowSurrogate(c)) {
        return false;
      } else {
        bytes += 3;
      }
    }
    return bytes <= max;
  }

  private static boolean hasUnpairedSurrogate(String s) {
    for (int i = 0; i < s.length(); i++) {
      char c = s.charAt(i);
      if (Character.isHighSurrogate(c)) {
        if (i + 1 == s.length() || !Character.isLowSurrogate(s.charAt(i + 1))) {
          return true;
        }
        i++;
      } else if (Character.isLowSurrogate(c)) {
        return true;
      }
    }
    return false;
  }

  /**
   * decodeBase64Url returns the bytes of s[from, to) read as strict unpadded base64url, or null.
   * The texts decoded here are not secret, so the lookup table is fine.
   */
  static byte[] decodeBase64Url(String s, int from, int to) {
    int n = to - from;
    int rem = n & 3;
    if (n < 0 || rem == 1) {
      return null;
    }
    byte[] out = new byte[n / 4 * 3 + (rem == 0 ? 0 : rem - 1)];
    int bad = 0;  // negative once any character is not base64url: its value is -1
    int o = 0;
    int i = from;
    for (int full = to - rem; i < full; i += 4) {
      int a = value(s.charAt(i));
      int b = value(s.charAt(i + 1));
      int c = value(s.charAt(i + 2));
      int d = value(s.charAt(i + 3));
      bad |= a | b | c | d;
      int x = a << 18 | b << 12 | c << 6 | d;
      out[o] = (byte) (x >> 16);
      out[o + 1] = (byte) (x >> 8);
      out[o + 2] = (byte) x;
      o += 3;
    }
    // The unused trailing bits of a last group of 2 or 3 characters must be zero.
    if (rem == 2) {
      int a = value(s.charAt(i));
      int b = value(s.charAt(i + 1));
      bad |= a | b | -(b & 0xF);
      out[o] = (byte) (a << 2 | b >> 4);
    } else if (rem == 3) {
      int a = value(s.charAt(i));
      int b = value(s.charAt(i + 1));
      int c = value(s.charAt(i + 2));
      bad |= a | b | c | -(c & 0x3);
      int x = a << 12 | b << 6 | c;
      out[o] = (byte) (x >> 10);
      out[o + 1] = (byte) (x >> 2);
    }
    return bad < 0 ? null : out;
  }

  private static int value(char c) {
    return c < 128 ? BASE64URL_VALUES[c] : -1;
  }

  // parseExpiry reads s[from, to) as a signed decimal without leading zeros, or returns null.
  private static Long parseExpiry(String s, int from, int to) {
    boolean negative = from < to && s.charAt(from) == '-';
    int start = negative ? from + 1 : from;
    int numDigits = to - start;
    if (numDigits < 1 || numDigits > 19) {
      return null;
    }
    if (s.charAt(start) == '0' && (numDigits > 1 || negative)) {
      return null;
    }
    long value = 0;  // accumulated as a negative number, so that Long.MIN_VALUE fits
    for (int i = start; i < to; i++) {
      int d = s.charAt(i) - '0';
      if (d < 0 || d > 9) {
        return null;
      }
      if (value < (Long.MIN_VALUE + d) / 10) {
        return null;
      }
      value = value * 10 - d;
    }
    if (!negative) {
      if (value == Long.MIN_VALUE) {
        return null;
      }
      value = -value;
    }
    return value;
  }

  /** The link cut at its last five dots, with every field read and checked. */
  private static final class Fields {
    final String prefix;      // "<base>/r/v2.<kid>"
    final long expiresAt;
    final byte[] signedTail;  // ASCII of ".<exp>.<nonce>.<random>.<signature>.<payload>"
    final int signatureAt;    // offset in signedTail of the "." before the signature
    final int payloadAt;      // offset in signedTail of the "." before the payload
    final byte[] signature;
    final byte[] payload;

    private Fields(String prefix, long expiresAt, byte[] signedTail, int signatureAt,
        int payloadAt, byte[] signature, byte[] payload) {
      this.prefix = prefix;
      this.expiresAt = expiresAt;
      this.signedTail = signedTail;
      this.signatureAt = signatureAt;
      this.payloadAt = payloadAt;
      this.signature = signature;
      this.payload = payload;
    }

    String nonce() {
      int at = signatureAt - RANDOM_CHARS - 1 - NONCE_CHARS;
      return new String(signedTail, at, NONCE_CHARS, StandardCharsets.US_ASCII);
    }

    String random() {
      return new String(signedTail, signatureAt - RANDOM_CHARS, RANDOM_CHARS,
          StandardCharsets.US_ASCII);
    }

    static Fields read(String link) {
      int[] dots = new int[5];  // dots[0] is the one after the key identifier
      int end = link.length();
      for (int k = 4; k >= 0; k--) {
        end = link.lastIndexOf('.', end - 1);
        if (end < 0) {
          return null;
        }
        dots[k] = end;
      }
      Long expiresAt = parseExpiry(link, dots[0] + 1, dots[1]);
      if (expiresAt == null
          || dots[2] - dots[1] - 1 != NONCE_CHARS
          || dots[3] - dots[2] - 1 != RANDOM_CHARS
          || dots[4] - dots[3] - 1 != SIGNATURE_CHARS
          || decodeBase64Url(link, dots[1] + 1, dots[2]) == null
          || decodeBase64Url(link, dots[2] + 1, dots[3]) == null) {
        return null;
      }
      byte[] signature = decodeBase64Url(link, dots[3] + 1, dots[4]);
      byte[] payload = decodeBase64Url(link, dots[4] + 1, link.length());
      if (signature == null || payload == null
          || payload.length < SEAL_NONCE_BYTES + TAG_BYTES) {
        return null;
      }
      // Every character from the first of these dots on is now known to be ASCII.
      byte[] tail = link.substring(dots[0]).getBytes(StandardCharsets.US_ASCII);
      return new Fields(link.substring(0, dots[0]), expiresAt, tail, dots[3] - dots[0],
          dots[4] - dots[0], signature, payload);
    }
  }

  /**
   * One thread's JDK primitives, made once and initialised again for every key. After each use
   * they are initialised once more with a throwaway all-zero key, so that between calls they hold
   * no secret, HMAC pad or derived key: the JDK keeps the pads and the AES key schedule inside
   * these objects, and the digest keeps the last partial block of its input.
   */
  private static final class Primitives {
    private static final byte[] THROWAWAY_KEY = new byte[32];    // not secret: all zero
    private static final byte[] THROWAWAY_NONCE = new byte[12];  // not secret: all zero
    private static final byte[] FILLER = new byte[63];           // overwrites the digest's buffer

    private final Mac mac;
    private final MessageDigest sha256;
    private final Cipher gcm;
    private final CharsetDecoder utf8;

    Primitives() {
      try {
        mac = Mac.getInstance("HmacSHA256");
        sha256 = MessageDigest.getInstance("SHA-256");
        gcm = Cipher.getInstance("AES/GCM/NoPadding");
      } catch (GeneralSecurityException e) {
        throw new IllegalStateException("the JDK lacks HMAC-SHA-256, SHA-256 or AES-GCM", e);
      }
      utf8 = StandardCharsets.UTF_8.newDecoder()
          .onMalformedInput(CodingErrorAction.REPORT)
          .onUnmappableCharacter(CodingErrorAction.REPORT);
    }

    // signatureMatches recomputes "v2.<kid>.<exp>.<nonce>.<random>.<payload>" under secret and
    // compares its first 16 bytes with the signature field in constant time.
    boolean signatureMatches(byte[] secret, byte[] keyIdBytes, Fields f) {
      byte[] full = null;
      try {
        mac.init(new SecretKeySpec(secret, "HmacSHA256"));
        mac.update(SIGNED_PREFIX);
        mac.update(keyIdBytes);
        mac.update(f.signedTail, 0, f.signatureAt + 1);  // ".<exp>.<nonce>.<random>."
        mac.update(f.signedTail, f.payloadAt + 1, f.signedTail.length - f.payloadAt - 1);
        full = mac.doFinal();
        return MessageDigest.isEqual(Arrays.copyOf(full, SIGNATURE_BYTES), f.signature);
      } catch (GeneralSecurityException | IllegalArgumentException e) {
        return false;
      } finally {
        if (full != null) {
          Arrays.fill(full, (byte) 0);
        }
        forgetMacKey();
      }
    }

    // forgetMacKey replaces the pads derived from the secret with those of the throwaway key.
    private void forgetMacKey() {
      try {
        mac.init(new SecretKeySpec(THROWAWAY_KEY, "HmacSHA256"));
      } catch (GeneralSecurityException e) {
        throw new IllegalStateException("HMAC-SHA-256 refused a 32-byte key", e);
      }
    }

    // forgetDigestInput overwrites the digest's block buffer, which still holds the tail of
    // secret || label || kid: fewer bytes than a block are copied into it, and the padding of
    // the final block overwrites the rest and the message schedule.
    private void forgetDigestInput() {
      sha256.update(FILLER);
      sha256.digest();
    }

    // forgetCipherKey replaces the AES key schedule and GHASH key with those of a throwaway key.
    // A 16-byte one does: the JDK overwrites the last key and its schedule when the key changes,
    // whatever its length, and the 10 rounds of AES-128 take less to expand than the 14 of
    // AES-256, which this costs on every link.
    private void forgetCipherKey() {
      try {
        gcm.init(Cipher.DECRYPT_MODE, new SecretKeySpec(THROWAWAY_KEY, 0, 16, "AES"),
            new GCMParameterSpec(TAG_BYTES * 8, THROWAWAY_NONCE));
      } catch (GeneralSecurityException e) {
        throw new IllegalStateException("AES-GCM refused a 16-byte key", e);
      }
    }

    // utf8Text reads b as strict UTF-8; claims are mostly ASCII, which takes the short way.
    private String utf8Text(byte[] b) throws CharacterCodingException {
      for (byte x : b) {
        if (x < 0) {
          return utf8.reset().decode(ByteBuffer.wrap(b)).toString();
        }
      }
      return new String(b, StandardCharsets.US_ASCII);
    }

    // open derives SHA-256(secret || label || kid) and opens the sealed blob, giving the claims
    // text, or null when the tag does not verify or the text is not UTF-8.
    String open(byte[] secret, byte[] label, byte[] keyIdBytes, byte[] blob) {
      byte[] key = null;
      byte[] plain = null;
      try {
        sha256.update(secret);
        sha256.update(label);
        sha256.update(keyIdBytes);
        key = sha256.digest();
        gcm.init(Cipher.DECRYPT_MODE, new SecretKeySpec(key, "AES"),
            new GCMParameterSpec(TAG_BYTES * 8, blob, 0, SEAL_NONCE_BYTES));
        plain = gcm.doFinal(blob, SEAL_NONCE_BYTES, blob.length - SEAL_NONCE_BYTES);
        return utf8Text(plain);
      } catch (GeneralSecurityException | CharacterCodingException | IllegalArgumentException
          | IllegalStateException e) {
        return null;
      } finally {
        if (key != null) {
          Arrays.fill(key, (byte) 0);
        }
        if (plain != null) {
          Arrays.fill(plain, (byte) 0);
        }
        forgetDigestInput();
        forgetCipherKey();
      }
    }
  }
}
