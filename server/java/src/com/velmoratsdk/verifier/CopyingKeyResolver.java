package com.velmoratsdk.verifier;

import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.CharsetEncoder;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * A resolver whose arrays are fresh copies made for the verifier, which wipes them after use;
 * the arrays of any other resolver belong to the caller and are left as they are.
 */
abstract class CopyingKeyResolver implements KeyResolver {
  /** utf8 returns the strict UTF-8 bytes of a secret text, leaving no other copy behind. */
  static byte[] utf8(String secret) {
    CharsetEncoder encoder = StandardCharsets.UTF_8.newEncoder()
        .onMalformedInput(CodingErrorAction.REPORT)
        .onUnmappableCharacter(CodingErrorAction.REPORT);
    ByteBuffer out = ByteBuffer.allocate(secret.length() * 3);
    try {
      if (encoder.encode(CharBuffer.wrap(secret), out, true).isError()
          || encoder.flush(out).isError()) {
        throw new CharacterCodingException();
      }
      return Arrays.copyOf(out.array(), out.position());
    } catch (CharacterCodingException e) {
      throw new IllegalArgumentException("the secret text is not valid Unicode");
    } finally {
      Arrays.fill(out.array(), (byte) 0);
    }
  }
}
