package com.velmoratsdk;

import static com.velmoratsdk.TestCases.check;
import static com.velmoratsdk.TestCases.equal;

import com.velmoratsdk.verifier.KeyResolver;
import com.velmoratsdk.verifier.SignedLinkVerifier;
import java.nio.charset.StandardCharsets;

/**
 * Checks the reference minter that the verifier tests and the benchmarks rely on: the options
 * rules, the refusals, the claim text byte for byte, and the sizes of the link's parts.
 */
public final class ReferenceMinterTest {
  private static final ReferenceMinter MINTER = new ReferenceMinter();
  private static final byte[] ZEROS = new byte[ReferenceMinter.RANDOM_BYTES_PER_LINK];

  private ReferenceMinterTest() {}

  static ReferenceMinter.Minted mint(String options) {
    Object doc = MiniJson.parseOrNull(options);
    return doc == null ? null : MINTER.mintWith("secret", "k", "https://h", doc, 1000, ZEROS);
  }

  static String claims(String options) {
    ReferenceMinter.Minted m = mint(options);
    check(m != null, "refused: " + options);
    return new String(m.claimsJson, StandardCharsets.UTF_8);
  }

  static void defaultsGiveNineMembersInByteOrder() {
    equal("{\"e\":1,\"exp\":1600,\"id\":\"x\",\"kid\":\"k\",\"nce\":\"AAAAAAAAAAAAAAAA\","
        + "\"op\":\"velmorat\",\"s\":1,\"type\":\"movie\",\"v\":1}", claims("{\"id\":\"x\"}"),
        "only id");
    equal("{\"audio\":\"\",\"compact\":1,\"dub\":\"d\",\"e\":2,\"exp\":1030,\"expand\":1,"
        + "\"format\":\"f\",\"id\":\" i \",\"kid\":\"k\",\"lang\":\"l\","
        + "\"nce\":\"AAAAAAAAAAAAAAAA\",\"op\":\"\",\"opensubs\":1,\"preferAlt\":1,"
        + "\"providers\":[],\"s\":0,\"servers\":[\"a\",\"\",\"a\"],\"stream\":1,"
        + "\"subtitles\":0,\"type\":\"t\",\"v\":1,\"verify\":1}",
        claims("{\"verify\":true,\"type\":\"t\",\"subtitles\":0,\"stream\":true,"
            + "\"servers\":[\"a\",2,null,\"\",\"a\"],\"s\":-3,\"providers\":[1],"
            + "\"preferAlt\":true,\"opensubs\":true,\"op\":\"\",\"lang\":\"l\",\"id\":\" i \","
            + "\"format\":\"f\",\"expand\":true,\"e\":2,\"dub\":\"d\",\"compact\":true,"
            + "\"audio\":\"\",\"ttlSec\":30}"),
        "every member");
  }

  static void optionRules() {
    // options after "id", and a fragment that the claims must hold ("!" first: must not hold).
    String[][] cases = {
        {"\"s\":0", "\"s\":0,"}, {"\"s\":4294967295", "\"s\":4294967295,"},
        {"\"s\":4294967296", "\"s\":0,"}, {"\"s\":4294967297", "\"s\":1,"},
        {"\"s\":9223372036854775807", "\"s\":4294967295,"},
        {"\"s\":9223372036854775808", "\"s\":1,"}, {"\"s\":2.0", "\"s\":1,"},
        {"\"s\":-0", "\"s\":1,"}, {"\"s\":\"2\"", "\"s\":1,"}, {"\"e\":true", "\"e\":1,"},
        {"\"ttlSec\":0", "\"exp\":1000,"}, {"\"ttlSec\":-60", "\"exp\":940,"},
        {"\"ttlSec\":9223372036854775808", "\"exp\":1600,"}, {"\"ttlSec\":30.0", "\"exp\":1600,"},
        {"\"ttlSec\":\"30\"", "\"exp\":1600,"},
        {"\"subtitles\":5", "!subtitles"}, {"\"subtitles\":-1", "!subtitles"},
        {"\"subtitles\":false", "!subtitles"}, {"\"subtitles\":0.0", "!subtitles"},
        {"\"subtitles\":null", "!subtitles"},
        {"\"verify\":1", "!verify"}, {"\"verify\":\"true\"", "!verify"},
        {"\"verify\":false", "!verify"},
        {"\"servers\":\"a\"", "!servers"}, {"\"servers\":null", "!servers"},
        {"\"dub\":3", "!dub"}, {"\"op\":null", "\"op\":\"velmorat\""},
        {"\"type\":\"\"", "\"type\":\"\""},
        {"\"x\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]", "\"id\":\"x\""},
        {"\"id\":\"y\"", "\"id\":\"y\""},
        {"\"dub\":\"\\\"\\\\\\t\\u0001\\u001f\\b\\f\\n\\r\\/\u00e9\u2028\\u007f\"",
            "\"dub\":\"\\\"\\\\\\t\\u0001\\u001f\\b\\f\\n\\r/\u00e9\u2028\u007f\""},
    };
    for (String[] c : cases) {
      String json = claims("{\"id\":\"x\"," + c[0] + "}");
      if (c[1].startsWith("!")) {
        check(!json.contains("\"" + c[1].substring(1) + "\""), c[0] + " gives " + json);
      } else {
        check(json.contains(c[1]), c[0] + " gives " + json + ", not " + c[1]);
      }
    }
  }

  static String nested(int depth) {
    StringBuilder b = new StringBuilder("{\"id\":\"x\",\"deep\":");
    for (int i = 0; i < depth; i++) {
      b.append('[');
    }
    for (int i = 0; i < depth; i++) {
      b.append(']');
    }
    return b.append('}').toString();
  }

  static void refusals() {
    String[] refused = {"", " \t\r\n", "{}", "[]", "\"x\"", "1", "true", "false", "null",
        "{\"id\":\"\"}", "{\"id\":1}", "{\"id\":null}", "{\"id\":[\"x\"]}", "{\"id\":{}}",
        "{\"ID\":\"x\"}", "{\"id\":\"x\",\"id\":2}", "{\"id\":\"x\"}\f", "{\"id\":\"x\"},",
        "\ufeff{\"id\":\"x\"}", "{\"id\":\"x\",\"ttlSec\":1e400}", "{\"id\":\"x\",\"n\":"
        + "1" + TestStrings.zeros(400) + "}", "{\"id\":\"x\",\"z\":\"\\ud800\"}",
        "{\"id\":\"x\",\"z\":\"\\udc00\\ud800\"}", "{\"id\":\"x\u0001\"}", "{\"id\":\"x\",}",
        "{\"id\":\"  \\t\"}", "{\"id\":\"\\u00a0\"}", "{\"id\":\"\\u3000\\u2029\\u0085\"}",
        nested(127)};
    for (String s : refused) {
      equal(null, mint(s), "refused: " + s.substring(0, Math.min(60, s.length())));
    }
    String[] accepted = {"{\"id\":\"x\"} \t\r\n", "{\"id\":\"\\u200b\"}",
        "{\"id\":2,\"id\":\"x\"}", "{\"id\":\"\\ud83d\\ude00\"}", "{\"id\":\"x\",\"n\":1e-400}",
        nested(126)};
    for (String s : accepted) {
      check(mint(s) != null, "accepted: " + s.substring(0, Math.min(60, s.length())));
    }
    check(MINTER.mintWith("", "k", "h", MiniJson.parse("{\"id\":\"x\"}"), 0, ZEROS) == null,
        "an empty secret is refused");
  }

  static void partsHaveTheirLengths() {
    for (int n = 0; n < 40; n++) {
      String id = TestStrings.zeros(n + 1);
      ReferenceMinter.Minted m = mint("{\"id\":\"" + id + "\"}");
      int blob = m.claimsJson.length + 28;
      equal(blob, m.sealedBlob.length, "blob");
      equal(blob / 3 * 4 + (blob % 3 == 0 ? 0 : blob % 3 + 1), m.sealedPayload.length(),
          "payload text");
      equal(22, m.linkSignature.length(), "signature");
      equal("https://h".length() + 1 + 4 + m.sealedPayload.length() + 73, m.link.length(),
          "link");
      equal(m.signingInput.length(), 1 + 4 + m.sealedPayload.length() + 47, "signing input");
    }
    ReferenceMinter.Minted m = MINTER.mintWith("s", "k", "https://h///", MiniJson.parse(
        "{\"id\":\"x\"}"), 0, ZEROS);
    check(m.link.startsWith("https://h/r/v2.k.600.AAAAAAAAAAAAAAAA.AAAAAAAAAAAAAAAAAAAAAAAA."),
        m.link);
    check(MINTER.mintWith("s", "k", "///", MiniJson.parse("{\"id\":\"x\"}"), 0, ZEROS).link
        .startsWith("/r/v2.k."), "slashes only");
    check(MINTER.mintWith("s", "k", "https://h/ ", MiniJson.parse("{\"id\":\"x\"}"), 0, ZEROS)
        .link.startsWith("https://h/ /r/v2."), "slash then space stays");
  }

  static void freshLinksDifferAndVerify() {
    SignedLinkVerifier v =
        SignedLinkVerifier.builder().keys(KeyResolver.ofText(k -> "secret")).build();
    String a = MINTER.mint("secret", "k", "https://h", "{\"id\":\"x\"}");
    String b = MINTER.mint("secret", "k", "https://h", "{\"id\":\"x\"}");
    check(!a.equals(b), "two mints differ");
    check(v.verify(a).isValid() && v.verify(b).isValid(), "both verify");
    equal(null, MINTER.mint("secret", "k", "https://h", "{\"id\":\"\"}"), "refused");
  }

  public static void main(String[] args) {
    TestCases t = new TestCases("ReferenceMinterTest");
    t.run("defaultsGiveNineMembersInByteOrder",
        ReferenceMinterTest::defaultsGiveNineMembersInByteOrder);
    t.run("optionRules", ReferenceMinterTest::optionRules);
    t.run("refusals", ReferenceMinterTest::refusals);
    t.run("partsHaveTheirLengths", ReferenceMinterTest::partsHaveTheirLengths);
    t.run("freshLinksDifferAndVerify", ReferenceMinterTest::freshLinksDifferAndVerify);
    t.finish();
  }

  /** Small text helpers. */
  static final class TestStrings {
    static String zeros(int n) {
      return SignedLinkVerifierTest.repeat('0', n);
    }
  }
}
