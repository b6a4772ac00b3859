package com.velmoratsdk.verifier;

import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.CharsetDecoder;
import java.nio.charset.CoderResult;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;

/**
 * Turns an HTTP request back into the link that was signed: the base, then the request target's
 * path and query with the percent-escapes that HTTP clients add undone (those of the URL path
 * percent-encode set and of every byte 0x80-0xFF), and no other.
 */
final class RequestLinks {
  private RequestLinks() {}

  /** utf8 returns the UTF-8 bytes of text; a lone surrogate gives bytes that do not decode. */
  static byte[] utf8(String text) {
    ByteBuffer out = ByteBuffer.allocate(text.length() * 3);
    for (int i = 0; i < text.length(); i++) {
      int c = text.charAt(i);
      if (Character.isHighSurrogate((char) c) && i + 1 < text.length()
          && Character.isLowSurrogate(text.charAt(i + 1))) {
        c = Character.toCodePoint((char) c, text.charAt(++i));
      }
      if (c < 0x80) {
        out.put((byte) c);
      } else if (c < 0x800) {
        out.put((byte) (0xC0 | c >> 6)).put((byte) (0x80 | (c & 0x3F)));
      } else if (c < 0x10000) {  // lone surrogates too, as ED A0..BF xx, which no decoder takes
        out.put((byte) (0xE0 | c >> 12)).put((byte) (0x80 | (c >> 6 & 0x3F)))
            .put((byte) (0x80 | (c & 0x3F)));
      } else {
        out.put((byte) (0xF0 | c >> 18)).put((byte) (0x80 | (c >> 12 & 0x3F)))
            .put((byte) (0x80 | (c >> 6 & 0x3F))).put((byte) (0x80 | (c & 0x3F)));
      }
    }
    byte[] b = new byte[out.position()];
    out.flip();
    out.get(b);
    return b;
  }

  /** latin1 returns the bytes of a request target that a server read one byte per char. */
  static byte[] latin1(String target) {
    for (int i = 0; i < target.length(); i++) {
      if (target.charAt(i) > 0xFF) {
        return utf8(target);  // already text, not bytes
      }
    }
    return target.getBytes(StandardCharsets.ISO_8859_1);
  }

  /** link returns base (trailing "/" removed) and the unescaped path and query of target. */
  static String link(String base, byte[] target) {
    String prefix = SignedLinkVerifier.stripTrailingSlashes(base == null ? "" : base);
    int from = pathStart(target);
    ByteBuffer out = ByteBuffer.allocate(target.length - from);
    for (int i = from; i < target.length; i++) {
      int b = target[i] & 0xFF;
      if (b == '%' && i + 2 < target.length) {
        int hi = Character.digit(target[i + 1], 16);
        int lo = Character.digit(target[i + 2], 16);
        if (hi >= 0 && lo >= 0 && clientEscapes(hi << 4 | lo)) {
          out.put((byte) (hi << 4 | lo));
          i += 2;
          continue;
        }
      }
      out.put((byte) b);
    }
    out.flip();
    return prefix + decode(out);
  }

  // pathStart gives where the path starts in an absolute-form target ("http://host/p?q"), or 0
  // for the origin form ("/p?q").
  private static int pathStart(byte[] t) {
    if (t.length == 0 || t[0] == '/') {
      return 0;
    }
    int i = 0;
    while (i < t.length && isSchemeByte(t[i], i == 0)) {
      i++;
    }
    if (i == 0 || i + 2 >= t.length || t[i] != ':' || t[i + 1] != '/' || t[i + 2] != '/') {
      return 0;
    }
    for (i += 3; i < t.length; i++) {
      if (t[i] == '/' || t[i] == '?') {
        return i;
      }
    }
    return t.length;
  }

  private static boolean isSchemeByte(byte b, boolean first) {
    boolean letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    return letter || (!first && ((b >= '0' && b <= '9') || b == '+' || b == '-' || b == '.'));
  }

  // clientEscapes says whether HTTP clients escape byte b in a path: C0 controls, space, '"',
  // '#', '<', '>', '?', '`', '{', '}', DEL and every byte from 0x80.
  private static boolean clientEscapes(int b) {
    return b <= 0x20 || b >= 0x7F || b == '"' || b == '#' || b == '<' || b == '>' || b == '?'
        || b == '`' || b == '{' || b == '}';
  }

  // decode reads bytes as UTF-8; each byte that is not part of a well-formed sequence becomes
  // the lone surrogate 0xDC00 + byte, so that the text is malformed exactly when the bytes are.
  private static String decode(ByteBuffer in) {
    CharsetDecoder d = StandardCharsets.UTF_8.newDecoder()
        .onMalformedInput(CodingErrorAction.REPORT)
        .onUnmappableCharacter(CodingErrorAction.REPORT);
    CharBuffer out = CharBuffer.allocate(in.remaining());
    while (true) {
      CoderResult r = d.decode(in, out, true);
      if (r.isUnderflow()) {
        break;
      }
      for (int n = 0; n < r.length(); n++) {
        out.put((char) (0xDC00 + (in.get() & 0xFF)));
      }
    }
    out.flip();
    return out.toString();
  }
}
