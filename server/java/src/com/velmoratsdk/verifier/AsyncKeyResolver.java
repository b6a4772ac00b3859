package com.velmoratsdk.verifier;

import java.util.concurrent.CompletionStage;

/**
 * Gives the signing secret for a key identifier later, for key stores reached over the network:
 * the verifier goes on when the stage completes, on the thread that completes it.
 *
 * <p>The verifier asks for one candidate key identifier at a time, in the link's order, and asks
 * for the next only once the stage before has completed; several verifies may call one resolver
 * at the same time, so it must be thread-safe.
 */
@FunctionalInterface
public interface AsyncKeyResolver {
  /**
   * secretFor returns a stage that completes with the secret's bytes for keyId, or with null (or
   * an empty array) when there is none. A stage that completes exceptionally, a null stage, or an
   * exception thrown here ends the verify with
   * {@link SignedLinkVerifier.Reason#KEY_LOOKUP_FAILED}, its exception kept as the cause. The
   * verifier reads the array and never changes or keeps it.
   */
  CompletionStage<byte[]> secretFor(String keyId) throws Exception;
}
