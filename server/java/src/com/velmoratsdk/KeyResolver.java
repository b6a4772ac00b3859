package com.velmoratsdk;

/**
 * Gives the signing secret that belongs to a key identifier, so that a server can accept links
 * minted under several keys while it rotates them.
 */
public interface KeyResolver {
  /**
   * secretFor returns the UTF-8 bytes of the signing secret for keyId, or null when the key is
   * unknown. The verifier reads the array and never changes or keeps it. keyId is taken from an
   * unverified link: it may be any text, so look it up, never interpret it.
   */
  byte[] secretFor(String keyId);
}
