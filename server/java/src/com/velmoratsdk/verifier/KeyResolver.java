package com.velmoratsdk.verifier;

import java.util.Objects;

/**
 * Gives the signing secret that belongs to a key identifier, so that a server can accept links
 * minted under several keys while it rotates them.
 *
 * <p>The verifier calls it at most once per candidate key identifier of a link, one call after
 * the other, from the thread that called verify; several verifies on several threads may call one
 * resolver at the same time, so it must be thread-safe.
 */
@FunctionalInterface
public interface KeyResolver {
  /**
   * secretFor returns the bytes of the signing secret for keyId, or null (or an empty array) when
   * it has none. The verifier reads the array and never changes or keeps it. keyId is taken from
   * an unverified link: it may be any text, so look it up, never interpret it. An exception
   * thrown here ends the verify with {@link SignedLinkVerifier.Reason#KEY_LOOKUP_FAILED} and is
   * kept as the result's cause; the verifier never logs it.
   */
  byte[] secretFor(String keyId) throws Exception;

  /** A key lookup that keeps its secrets as text; see {@link KeyResolver#ofText}. */
  @FunctionalInterface
  interface Text {
    /** secretFor returns the secret for keyId as text, or null when it has none. */
    String secretFor(String keyId) throws Exception;
  }

  /** A key lookup whose answers are not typed; see {@link KeyResolver#ofUntyped}. */
  @FunctionalInterface
  interface Untyped {
    /** secretFor returns a byte[] or a String for keyId, or null when it has none. */
    Object secretFor(String keyId) throws Exception;
  }

  /**
   * ofText returns a resolver that takes each secret text as its UTF-8 bytes. A text that is not
   * valid Unicode (a lone surrogate) has no UTF-8 form and is a lookup fault. The verifier wipes
   * the bytes it made once it is done with them.
   */
  static KeyResolver ofText(Text lookup) {
    Objects.requireNonNull(lookup, "the key lookup");
    return new CopyingKeyResolver() {
      @Override
      public byte[] secretFor(String keyId) throws Exception {
        String secret = lookup.secretFor(keyId);
        return secret == null ? null : CopyingKeyResolver.utf8(secret);
      }
    };
  }

  /**
   * ofUntyped returns a resolver for lookups over untyped stores (a parsed configuration, a
   * scripting bridge): a byte[] is taken as it is, a String as its UTF-8 bytes, null as no
   * secret, and anything else (a number, a boolean, a map, a list, a future) is a lookup fault,
   * never a key.
   */
  static KeyResolver ofUntyped(Untyped lookup) {
    Objects.requireNonNull(lookup, "the key lookup");
    return new CopyingKeyResolver() {
      @Override
      public byte[] secretFor(String keyId) throws Exception {
        Object secret = lookup.secretFor(keyId);
        if (secret == null) {
          return null;
        }
        if (secret instanceof byte[]) {
          return ((byte[]) secret).clone();
        }
        if (secret instanceof String) {
          return CopyingKeyResolver.utf8((String) secret);
        }
        throw new IllegalArgumentException(
            "the key lookup gave a " + secret.getClass().getName() + ", not bytes or text");
      }
    };
  }
}
