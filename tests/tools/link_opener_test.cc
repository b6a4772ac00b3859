// The server-side opener: round trips with minted links, every reason for
// refusal, tampering with each signed field (and with the unsigned base), key
// identifiers that hold "." or the route itself, and expiry with leeway.
#include "link_opener/link_opener.h"

#include <gtest/gtest.h>

#include <string>

#include "link/mint_link.h"
#include "link/mint_sources.h"
#include "support/mint_fixture.h"

namespace signedlink {
namespace {

using server::OpenedLink;
using server::OpenParams;
using server::OpenStatus;

// Mints links with the library and passes them, whole or altered, to server::open_link, then
// checks the status and the fields of OpenedLink. The mint helper supplies the link and at() the
// opener's clock and leeway. Because minting uses the real clock, tests that expect a link to open
// take their time from the same clock, or use an expiry at the far end of the range.
std::string mint(const std::string& secret, const std::string& kid, const std::string& base,
                 int64_t ttl = 600, const std::string& id = "tt1") {
  MintOptions o = testing::options_with_id(id);
  o.ttl_sec = ttl;
  LinkKeys k{secret, kid, base};
  MintResult r = mint_link(k, o);
  EXPECT_TRUE(r);
  return std::string(r.value().view());
}

// The other parameters keep their defaults; a test that pins the kid sets expected_kid on the
// result.
OpenParams at(int64_t now, int64_t leeway = 0) {
  OpenParams p;
  p.now_secs = now;
  p.leeway_secs = leeway;
  return p;
}

// A fixed time is enough where the text is refused for its form, whatever the clock says.
constexpr int64_t kNow = 1766275200;

TEST(LinkOpener, OpensWhatTheMintMakes) {
  // base_out is the base as the link carries it, without the trailing slash of the first case.
  // With the route inside the kid, the link holds "/r/v2." twice, and only the reading with kid
  // "x/r/v2.y" gives the text that was signed. With the route inside the base it is the later one
  // that counts.
  const struct { const char* name; std::string kid, base, base_out; } cases[] = {
      {"plain", "k1", "https://x.test/", "https://x.test"},
      {"dots in kid", "a.b.c", "https://x.test", "https://x.test"},
      {"empty kid", "", "https://x.test", "https://x.test"},
      {"route inside kid", "x/r/v2.y", "https://x.test", "https://x.test"},
      {"route inside base", "k", "https://x.test/r/v2.old", "https://x.test/r/v2.old"},
      {"empty base", "k", "", ""},
      {"non-ASCII", "\xe2\x82\xac", "https://\xc3\xa9.test", "https://\xc3\xa9.test"},
  };
  for (const auto& c : cases) {
    const std::string link = mint("secret", c.kid, c.base);
    OpenedLink out;
    // A mint reads the real clock; open it "now" with the real clock too.
    EXPECT_EQ(server::open_link(out, link, "secret", at(time(nullptr))), OpenStatus::kOk) << c.name;
    EXPECT_EQ(out.kid, c.kid) << c.name;
    EXPECT_EQ(out.base_url, c.base_out) << c.name;
    // Only the id is looked for, since the claims also hold an expiry and a nonce that differ from
    // mint to mint.
    EXPECT_NE(out.claims_json.find("\"id\":\"tt1\""), std::string::npos) << c.name;
  }
}

TEST(LinkOpener, RefusesWithTheRightReason) {
  const std::string link = mint("secret", "k1", "https://x.test");
  OpenedLink out;
  const int64_t now = time(nullptr);
  EXPECT_EQ(server::open_link(out, link, "other", at(now)), OpenStatus::kBadSignature);
  // After the route only "k1" is left, so the expiry, nonce, random, signature and payload fields
  // are all absent.
  EXPECT_EQ(server::open_link(out, "https://x.test/r/v2.k1", "secret", at(now)), OpenStatus::kMalformed);
  EXPECT_EQ(server::open_link(out, link + "=", "secret", at(now)), OpenStatus::kMalformed);
  EXPECT_EQ(server::open_link(out, link.substr(0, link.size() - 1), "secret", at(now)),
            OpenStatus::kMalformed);  // a payload length no encoding has, or a bad tag
  OpenParams wrong_kid = at(now);
  // The secret is the right one here; the pinned kid alone causes the refusal.
  wrong_kid.expected_kid = "k2";
  EXPECT_EQ(server::open_link(out, link, "secret", wrong_kid), OpenStatus::kUnknownKey);
  EXPECT_EQ(server::open_link(out, link, "", at(now)), OpenStatus::kUnknownKey);
  // More places where the route could end than are tried: malformed.
  std::string many = "https://x.test";
  // The genuine route and its fields follow these nine, so one of the ten possible readings has a
  // matching signature. The answer is still kMalformed because of the limit on readings.
  for (int i = 0; i < 9; ++i) many += "/r/v2.x";
  EXPECT_EQ(server::open_link(out, many + link.substr(link.find("/r/v2.")), "secret", at(now)),
            OpenStatus::kMalformed);

  // Each signed field changed by one character is refused; the base is not signed.
  const size_t route = link.find("/r/v2.");
  // "/r/v2." is 6 characters long, so the loop starts at the first character of the kid and runs
  // through the payload.
  for (size_t i = route + 6; i < link.size(); ++i) {
    if (link[i] == '.') continue;
    std::string changed = link;
    // An "A" becomes "B" and anything else becomes "A", so the link differs from the original in
    // every pass.
    changed[i] = changed[i] == 'A' ? 'B' : 'A';
    OpenStatus s = server::open_link(out, changed, "secret", at(now));
    // The place decides which status comes back: a letter in the kid leaves a well-formed link
    // with another signed text, while a letter in the expiry leaves no number to read.
    EXPECT_TRUE(s == OpenStatus::kBadSignature || s == OpenStatus::kMalformed) << i;
  }
  std::string other_base = link;
  // Only the part before the route is replaced. The signed text starts at "v2.", so the signature
  // still matches.
  other_base.replace(0, route, "https://elsewhere.test");
  EXPECT_EQ(server::open_link(out, other_base, "secret", at(now)), OpenStatus::kOk);
}

TEST(LinkOpener, ExpiryWithLeeway) {
  // The negative lifetime puts the expiry 30 seconds before the mint, so the link is expired from
  // the start, yet well within the 3600 seconds of leeway used below.
  const std::string link = mint("secret", "k", "b", -30);
  OpenedLink out;
  const int64_t now = time(nullptr);
  EXPECT_EQ(server::open_link(out, link, "secret", at(now)), OpenStatus::kExpired);
  // An expired link still fills in its claims, unlike a case where nothing could be verified.
  EXPECT_FALSE(out.claims_json.empty());
  EXPECT_EQ(server::open_link(out, link, "secret", at(now, 3600)), OpenStatus::kOk);
  // Adding this lifetime to the clock would overflow, so the expiry is expected to stop at
  // INT64_MAX. Expiry plus leeway must not wrap either: one second before the maximum the link
  // opens, and at the maximum it is expired despite the leeway of 10.
  const std::string never = mint("secret", "k", "b", INT64_MAX);
  EXPECT_EQ(server::open_link(out, never, "secret", at(INT64_MAX - 1, 10)), OpenStatus::kOk);
  EXPECT_EQ(server::open_link(out, never, "secret", at(INT64_MAX, 10)), OpenStatus::kExpired);
  EXPECT_EQ(out.expires_at, INT64_MAX);
}

TEST(LinkOpener, ArbitraryTextNeverOpens) {
  // The longer texts have nonce, random and signature fields of the usual 16, 24 and 22
  // characters. The first of them has an empty payload; the others have an expiry with a leading
  // zero, a negative zero, or 20 digits, too many for an int64_t.
  const char* inputs[] = {"", ".", ".....", "/r/v2......", "/r/v2.k.1.AAAAAAAAAAAAAAAA.BBBBBBBBBBBBBBBBBBBBBBBB.CCCCCCCCCCCCCCCCCCCCCC.",
                          "/r/v2.k.01.AAAAAAAAAAAAAAAA.BBBBBBBBBBBBBBBBBBBBBBBB.CCCCCCCCCCCCCCCCCCCCCC.AAAA",
                          "/r/v2.k.-0.AAAAAAAAAAAAAAAA.BBBBBBBBBBBBBBBBBBBBBBBB.CCCCCCCCCCCCCCCCCCCCCC.AAAA",
                          "/r/v2.k.99999999999999999999.AAAAAAAAAAAAAAAA.BBBBBBBBBBBBBBBBBBBBBBBB.CCCCCCCCCCCCCCCCCCCCCC.AAAA"};
  for (const char* in : inputs) {
    OpenedLink out;
    EXPECT_EQ(server::open_link(out, in, "secret", at(kNow)), OpenStatus::kMalformed) << in;
  }
}

}  // namespace
}  // namespace signedlink
