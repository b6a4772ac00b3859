package com.velmoratsdk;

import java.math.BigInteger;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * A small strict JSON reader (RFC 8259) for the tests: objects become LinkedHashMap (the last of
 * duplicate keys wins), arrays ArrayList, strings String, true and false Boolean, null
 * {@link #NULL}, numbers {@link Num}. It reads the way the options reader of the library does:
 * white space is only space, tab, line feed and carriage return; at most 127 arrays and objects
 * open at once; a lone surrogate escape or a raw control character in a string is an error; a
 * number too large for a double is an error.
 */
final class MiniJson {
  /** The JSON null. */
  static final Object NULL = new Object() {
    @Override
    public String toString() {
      return "null";
    }
  };

  /** A JSON number with its kind: unsigned 64-bit, negative 64-bit, or anything else (float). */
  static final class Num {
    enum Kind { UNSIGNED, NEGATIVE, FLOAT }

    final Kind kind;
    final long bits;  // the value for NEGATIVE, the unsigned value's bits for UNSIGNED
    final String text;

    Num(Kind kind, long bits, String text) {
      this.kind = kind;
      this.bits = bits;
      this.text = text;
    }

    /** signedView returns the value when it fits in a signed 64-bit integer, else null. */
    Long signedView() {
      if (kind == Kind.NEGATIVE || (kind == Kind.UNSIGNED && bits >= 0)) {
        return bits;
      }
      return null;
    }

    @Override
    public String toString() {
      return text;
    }
  }

  /** Thrown for text that is not one JSON value. */
  static final class Error extends RuntimeException {
    private static final long serialVersionUID = 1L;

    Error(String what, int at) {
      super(what + " at offset " + at);
    }
  }

  private static final int NESTING_BUDGET = 128;
  private static final BigInteger TWO_TO_64 = BigInteger.ONE.shiftLeft(64);
  private static final BigInteger MIN_LONG = BigInteger.valueOf(Long.MIN_VALUE);

  private final String s;
  private int at;
  private int budget = NESTING_BUDGET;

  private MiniJson(String text) {
    this.s = text;
  }

  /** parse reads text as one JSON value, or throws MiniJson.Error. */
  static Object parse(String text) {
    MiniJson p = new MiniJson(text);
    p.skipSpace();
    Object v = p.value();
    p.skipSpace();
    if (p.at != text.length()) {
      throw new Error("text after the value", p.at);
    }
    return v;
  }

  /** parseOrNull reads text as one JSON value, or returns null when it is not one. */
  static Object parseOrNull(String text) {
    try {
      return parse(text);
    } catch (Error e) {
      return null;
    }
  }

  private void skipSpace() {
    while (at < s.length()) {
      char c = s.charAt(at);
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        return;
      }
      at++;
    }
  }

  private char peek() {
    if (at >= s.length()) {
      throw new Error("unexpected end", at);
    }
    return s.charAt(at);
  }

  private void expectWord(String word, int from) {
    if (!s.startsWith(word, from)) {
      throw new Error("bad literal", from);
    }
    at = from + word.length();
  }

  private Object value() {
    char c = peek();
    switch (c) {
      case '{':
        return object();
      case '[':
        return array();
      case '"':
        return string();
      case 't':
        expectWord("true", at);
        return Boolean.TRUE;
      case 'f':
        expectWord("false", at);
        return Boolean.FALSE;
      case 'n':
        expectWord("null", at);
        return NULL;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          return number();
        }
        throw new Error("unexpected character", at);
    }
  }

  private void open() {
    if (--budget == 0) {
      throw new Error("nested too deeply", at);
    }
    at++;
  }

  private Map<String, Object> object() {
    open();
    Map<String, Object> m = new LinkedHashMap<String, Object>();
    skipSpace();
    if (peek() == '}') {
      at++;
      budget++;
      return m;
    }
    while (true) {
      skipSpace();
      if (peek() != '"') {
        throw new Error("expected a key", at);
      }
      String key = string();
      skipSpace();
      if (peek() != ':') {
        throw new Error("expected ':'", at);
      }
      at++;
      skipSpace();
      Object v = value();
      m.remove(key);  // the last occurrence wins, in its own position
      m.put(key, v);
      skipSpace();
      char c = peek();
      at++;
      if (c == '}') {
        budget++;
        return m;
      }
      if (c != ',') {
        throw new Error("expected ',' or '}'", at - 1);
      }
    }
  }

  private List<Object> array() {
    open();
    List<Object> a = new ArrayList<Object>();
    skipSpace();
    if (peek() == ']') {
      at++;
      budget++;
      return a;
    }
    while (true) {
      skipSpace();
      a.add(value());
      skipSpace();
      char c = peek();
      at++;
      if (c == ']') {
        budget++;
        return a;
      }
      if (c != ',') {
        throw new Error("expected ',' or ']'", at - 1);
      }
    }
  }

  private int hex4() {
    if (at + 4 > s.length()) {
      throw new Error("short \\u escape", at);
    }
    int v = 0;
    for (int i = 0; i < 4; i++) {
      int d = Character.digit(s.charAt(at + i), 16);
      if (d < 0) {
        throw new Error("bad \\u escape", at);
      }
      v = v * 16 + d;
    }
    at += 4;
    return v;
  }

  private String string() {
    at++;  // opening quote
    StringBuilder b = new StringBuilder();
    while (true) {
      char c = peek();
      at++;
      if (c == '"') {
        return b.toString();
      }
      if (c < 0x20) {
        throw new Error("raw control character in a string", at - 1);
      }
      if (Character.isSurrogate(c)) {
        // A raw surrogate must be half of a pair (the text came from valid UTF-8).
        if (Character.isHighSurrogate(c) && at < s.length()
            && Character.isLowSurrogate(s.charAt(at))) {
          b.append(c).append(s.charAt(at++));
          continue;
        }
        throw new Error("lone surrogate", at - 1);
      }
      if (c != '\\') {
        b.append(c);
        continue;
      }
      char e = peek();
      at++;
      switch (e) {
        case '"': b.append('"'); break;
        case '\\': b.append('\\'); break;
        case '/': b.append('/'); break;
        case 'b': b.append('\b'); break;
        case 'f': b.append('\f'); break;
        case 'n': b.append('\n'); break;
        case 'r': b.append('\r'); break;
        case 't': b.append('\t'); break;
        case 'u': {
          int u = hex4();
          if (u >= 0xD800 && u <= 0xDBFF) {
            if (!s.startsWith("\\u", at)) {
              throw new Error("high surrogate without its low half", at);
            }
            at += 2;
            int low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) {
              throw new Error("high surrogate without its low half", at - 6);
            }
            b.append((char) u).append((char) low);
          } else if (u >= 0xDC00 && u <= 0xDFFF) {
            throw new Error("lone low surrogate", at - 6);
          } else {
            b.append((char) u);
          }
          break;
        }
        default:
          throw new Error("bad escape", at - 1);
      }
    }
  }

  private static boolean isDigit(char c) {
    return c >= '0' && c <= '9';
  }

  private Num number() {
    int start = at;
    boolean negative = false;
    if (s.charAt(at) == '-') {
      negative = true;
      at++;
    }
    if (at >= s.length() || !isDigit(s.charAt(at))) {
      throw new Error("bad number", start);
    }
    if (s.charAt(at) == '0') {
      at++;
    } else {
      while (at < s.length() && isDigit(s.charAt(at))) {
        at++;
      }
    }
    boolean integer = true;
    if (at < s.length() && s.charAt(at) == '.') {
      integer = false;
      at++;
      int digitsFrom = at;
      while (at < s.length() && isDigit(s.charAt(at))) {
        at++;
      }
      if (at == digitsFrom) {
        throw new Error("no digits after '.'", at);
      }
    }
    if (at < s.length() && (s.charAt(at) == 'e' || s.charAt(at) == 'E')) {
      integer = false;
      at++;
      if (at < s.length() && (s.charAt(at) == '+' || s.charAt(at) == '-')) {
        at++;
      }
      int digitsFrom = at;
      while (at < s.length() && isDigit(s.charAt(at))) {
        at++;
      }
      if (at == digitsFrom) {
        throw new Error("no digits in the exponent", at);
      }
    }
    String text = s.substring(start, at);
    if (integer && text.length() <= 18) {  // fits in a long: the common case, without BigInteger
      long v = Long.parseLong(text);
      if (v < 0 || (v == 0 && negative)) {
        return v == 0 ? new Num(Num.Kind.FLOAT, 0, text) : new Num(Num.Kind.NEGATIVE, v, text);
      }
      return new Num(Num.Kind.UNSIGNED, v, text);
    }
    if (integer) {
      BigInteger v = new BigInteger(text);
      if (!negative && v.compareTo(TWO_TO_64) < 0) {
        return new Num(Num.Kind.UNSIGNED, v.longValue(), text);
      }
      if (negative && v.signum() < 0 && v.compareTo(MIN_LONG) >= 0) {
        return new Num(Num.Kind.NEGATIVE, v.longValue(), text);
      }
    }
    if (Double.isInfinite(Double.parseDouble(text))) {
      throw new Error("number too large", start);
    }
    return new Num(Num.Kind.FLOAT, 0, text);
  }
}
