// The link's signature and text: field order and lengths, the base URL
// normalisation, and the signature against OpenSSL's HMAC.
#include "link/link_text.h"

#include <gtest/gtest.h>

#include <string>

#include "support/link_oracle.h"
#include "support/link_builders.h"

namespace signedlink {
namespace {

const std::string kNonceText = "AAAAAAAAAAAAAAAA";          // 16
const std::string kRandomText = "BBBBBBBBBBBBBBBBBBBBBBBB";  // 24

TEST(LinkText, BaseUrlLosesOnlyTrailingSlashes) {
  const struct { const char* in; const char* out; } cases[] = {
      {"https://x.test", "https://x.test"}, {"https://x.test/", "https://x.test"},
      {"https://x.test///", "https://x.test"}, {"https://x.test/ ", "https://x.test/ "},
      {"///", ""}, {"", ""}, {"a/b/", "a/b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalised_base_url(c.in), c.out) << c.in;
    LinkFields f{"k", 1, kNonceText, kRandomText, "P"};
    Text link = assemble_link(c.in, f, "SSSSSSSSSSSSSSSSSSSSSS");
    EXPECT_EQ(std::string(link.view()),
              std::string(c.out) + "/r/v2.k.1." + kNonceText + "." + kRandomText + ".SSSSSSSSSSSSSSSSSSSSSS.P");
  }
}

TEST(LinkText, SignatureMatchesHmacOfTheSignedText) {
  const struct { const char* name; std::string secret, kid; int64_t exp; } cases[] = {
      {"plain", "secret", "k1", 1766275200},
      {"empty secret allowed here", "", "k1", 0},
      {"64-byte secret used as is", std::string(64, 'a'), "k1", 1},
      {"65-byte secret hashed first", std::string(65, 'a'), "k1", 1},
      {"kid with dots", "s", "a.b.c", 42},
      {"negative expiry", "s", "k", -30},
      {"smallest expiry", "s", "k", INT64_MIN},
      {"largest expiry", "s", "k", INT64_MAX},
      {"non-ASCII kid", "s\xc3\xa9", "\xe2\x82\xac", 7},
  };
  for (const auto& c : cases) {
    LinkFields f{c.kid, c.exp, kNonceText, kRandomText, "cGF5bG9hZA"};
    char sig[kLinkSignatureLen];
    sign_link(sig, as_bytes(c.secret), f);
    testing::LinkParts parts{"", c.kid, std::to_string(c.exp), kNonceText, kRandomText, "", "cGF5bG9hZA"};
    EXPECT_EQ(std::string(sig, kLinkSignatureLen), testing::expected_signature(c.secret, parts)) << c.name;

    Text link = assemble_link("https://x.test/", f, std::string_view(sig, kLinkSignatureLen));
    const std::string expected = "https://x.test/r/v2." + c.kid + "." + std::to_string(c.exp) + "." +
                                 kNonceText + "." + kRandomText + "." + std::string(sig, 22) + ".cGF5bG9hZA";
    EXPECT_EQ(std::string(link.view()), expected) << c.name;
    // The library's link is the 14-byte base, "/r/" and the signed text with
    // the 22-character signature and a dot put before the 10-byte payload;
    // the signed text is "v2", five dots, the kid, the expiry, the 16- and
    // 24-character random texts and the payload.
    const std::string exp_text = std::to_string(c.exp);
    EXPECT_EQ(link.size(), 14 + 3 + 23 + c.kid.size() + exp_text.size() + 16 + 24 + 10 + 7) << c.name;
    std::string carried(link.view().substr(17));
    carried.erase(carried.size() - 10 - 23, 23);
    EXPECT_EQ(carried, testing::signing_input_of(parts)) << c.name;
  }
  // 64 and 65 bytes of the same letter must give different signatures.
  LinkFields f{"k", 1, kNonceText, kRandomText, "P"};
  char a[22], b[22];
  sign_link(a, as_bytes(std::string(64, 'a')), f);
  sign_link(b, as_bytes(std::string(65, 'a')), f);
  EXPECT_NE(std::string(a, 22), std::string(b, 22));
}

TEST(LinkText, EverySignedFieldChangesTheSignature) {
  const LinkFields base{"k1", 100, kNonceText, kRandomText, "cGF5"};
  char ref[22];
  sign_link(ref, as_bytes("s"), base);
  const std::string other_nonce = "AAAAAAAAAAAAAAAB", other_random = "BBBBBBBBBBBBBBBBBBBBBBBC";
  const LinkFields changed[] = {
      {"k2", 100, kNonceText, kRandomText, "cGF5"}, {"k1", 101, kNonceText, kRandomText, "cGF5"},
      {"k1", 100, other_nonce, kRandomText, "cGF5"}, {"k1", 100, kNonceText, other_random, "cGF5"},
      {"k1", 100, kNonceText, kRandomText, "cGF6"},
  };
  for (const auto& f : changed) {
    char sig[22];
    sign_link(sig, as_bytes("s"), f);
    EXPECT_NE(std::string(sig, 22), std::string(ref, 22));
  }
}

}  // namespace
}  // namespace signedlink
