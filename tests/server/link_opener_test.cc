// The server-side opener: round trips with minted links, every reason for
// refusal, tampering with each signed field (and with the unsigned base), key
// identifiers that hold "." or the route itself, and expiry with leeway.
#include "link_opener/link_opener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "link/mint_link.h"
#include "link/mint_sources.h"
#include "support/mint_fixture.h"

namespace signedlink {
namespace {

using server::OpenedLink;
using server::OpenParams;
using server::OpenStatus;

std::string mint(const std::string& secret, const std::string& kid, const std::string& base,
                 int64_t ttl = 600, const std::string& id = "tt1") {
  MintOptions o = testing::options_with_id(id);
  o.ttl_sec = ttl;
  LinkKeys k{secret, kid, base};
  MintResult r = mint_link(k, o);
  EXPECT_TRUE(r);
  return std::string(r.value().view());
}

OpenParams at(int64_t now, int64_t leeway = 0) {
  OpenParams p;
  p.now_secs = now;
  p.leeway_secs = leeway;
  return p;
}

constexpr int64_t kNow = 1766275200;

TEST(LinkOpener, OpensWhatTheMintMakes) {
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
    EXPECT_NE(out.claims_json.find("\"id\":\"tt1\""), std::string::npos) << c.name;
  }
}

TEST(LinkOpener, RefusesWithTheRightReason) {
  const std::string link = mint("secret", "k1", "https://x.test");
  OpenedLink out;
  const int64_t now = time(nullptr);
  EXPECT_EQ(server::open_link(out, link, "other", at(now)), OpenStatus::kBadSignature);
  EXPECT_EQ(server::open_link(out, "https://x.test/r/v2.k1", "secret", at(now)), OpenStatus::kMalformed);
  EXPECT_EQ(server::open_link(out, link + "=", "secret", at(now)), OpenStatus::kMalformed);
  EXPECT_EQ(server::open_link(out, link.substr(0, link.size() - 1), "secret", at(now)),
            OpenStatus::kMalformed);  // a payload length no encoding has, or a bad tag
  OpenParams wrong_kid = at(now);
  wrong_kid.expected_kid = "k2";
  EXPECT_EQ(server::open_link(out, link, "secret", wrong_kid), OpenStatus::kUnknownKey);
  EXPECT_EQ(server::open_link(out, link, "", at(now)), OpenStatus::kUnknownKey);
  EXPECT_EQ(server::open_link(out, "https://\xff/r/v2.k1" + link.substr(link.find('.', link.find("/r/v2.") + 6)), "secret",
                              at(now)),
            OpenStatus::kMalformed)
      << "a link that is not UTF-8";
  // More places where the route could end than are tried: malformed.
  std::string many = "https://x.test";
  for (int i = 0; i < 9; ++i) many += "/r/v2.x";
  EXPECT_EQ(server::open_link(out, many + link.substr(link.find("/r/v2.")), "secret", at(now)),
            OpenStatus::kMalformed);

  // Each signed field changed by one character is refused; the base is not signed.
  const size_t route = link.find("/r/v2.");
  for (size_t i = route + 6; i < link.size(); ++i) {
    if (link[i] == '.') continue;
    std::string changed = link;
    changed[i] = changed[i] == 'A' ? 'B' : 'A';
    OpenStatus s = server::open_link(out, changed, "secret", at(now));
    EXPECT_TRUE(s == OpenStatus::kBadSignature || s == OpenStatus::kMalformed) << i;
  }
  std::string other_base = link;
  other_base.replace(0, route, "https://elsewhere.test");
  EXPECT_EQ(server::open_link(out, other_base, "secret", at(now)), OpenStatus::kOk);
}

TEST(LinkOpener, ExpiryWithLeeway) {
  const std::string link = mint("secret", "k", "b", -30);
  OpenedLink out;
  const int64_t now = time(nullptr);
  EXPECT_EQ(server::open_link(out, link, "secret", at(now)), OpenStatus::kExpired);
  EXPECT_FALSE(out.claims_json.empty()) << "an authentic expired link still opens, for diagnostics";
  EXPECT_EQ(server::open_link(out, link, "secret", at(now, 3600)), OpenStatus::kOk);
  EXPECT_EQ(server::open_link(out, link, "secret", at(now, -1)), OpenStatus::kBadSettings);
  EXPECT_EQ(out.kid, "") << "nothing is read under unusable settings";
}

// now >= expires_at + leeway, exact at both ends of the signed 64-bit range:
// neither a wrapping nor a saturating sum gets these right.
TEST(LinkOpener, ExpiryIsExactOverTheWholeRange) {
  const std::string latest = mint("secret", "k", "b", INT64_MAX);  // saturates at INT64_MAX
  const std::string earliest = mint("secret", "k", "b", INT64_MIN);  // now + ttl is below INT64_MIN + now
  OpenedLink out;
  ASSERT_EQ(server::open_link(out, earliest, "secret", at(INT64_MAX, INT64_MAX)), OpenStatus::kExpired);
  const int64_t early = out.expires_at;
  const struct { const std::string& link; int64_t now, leeway; OpenStatus want; } cases[] = {
      {latest, INT64_MAX - 1, 0, OpenStatus::kOk},
      {latest, INT64_MAX, 0, OpenStatus::kExpired},
      {latest, INT64_MAX, 1, OpenStatus::kOk},
      {latest, INT64_MAX, INT64_MAX, OpenStatus::kOk},
      {earliest, early - 1, 0, OpenStatus::kOk},
      {earliest, early, 0, OpenStatus::kExpired},
      {earliest, early, 1, OpenStatus::kOk},
      {earliest, INT64_MIN, 0, early == INT64_MIN ? OpenStatus::kExpired : OpenStatus::kOk},
      {earliest, INT64_MAX, INT64_MAX, OpenStatus::kExpired},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(server::open_link(out, c.link, "secret", at(c.now, c.leeway)), c.want)
        << "expires_at " << out.expires_at << ", now " << c.now << ", leeway " << c.leeway;
  }
}

// An expected base URL or key identifier pins the one split, however many
// times the route appears; without them, more than 8 candidates is malformed.
TEST(LinkOpener, ExpectationsPinTheSplit) {
  const std::string base = "https://h/r/v2.a/r/v2.b/r/v2.c/r/v2.d/";
  const std::string kid = "e/r/v2.f/r/v2.g/r/v2.h/r/v2.i";
  const std::string link = mint("secret", kid, base);
  const int64_t now = time(nullptr);
  OpenParams p = at(now);
  OpenedLink out;
  EXPECT_EQ(server::open_link(out, link, "secret", p), OpenStatus::kMalformed);
  p.expected_base_url = base;
  EXPECT_EQ(server::open_link(out, link, "secret", p), OpenStatus::kOk);
  EXPECT_EQ(out.kid, kid);
  EXPECT_EQ(out.base_url, "https://h/r/v2.a/r/v2.b/r/v2.c/r/v2.d");
  p.expected_kid = kid;
  EXPECT_EQ(server::open_link(out, link, "secret", p), OpenStatus::kOk);
  p.expected_kid = "i";  // the base fits, the key identifier does not
  EXPECT_EQ(server::open_link(out, link, "secret", p), OpenStatus::kUnknownKey);
  p.expected_base_url = "https://h/r/v2.a";  // another split: the signature decides
  p.expected_kid.reset();
  EXPECT_EQ(server::open_link(out, link, "secret", p), OpenStatus::kBadSignature);
  p.expected_base_url = "https://other";
  EXPECT_EQ(server::open_link(out, link, "secret", p), OpenStatus::kBaseUrlMismatch);
  p.expected_base_url.reset();
  p.expected_kid = kid;
  EXPECT_EQ(server::open_link(out, link, "secret", p), OpenStatus::kOk);
  EXPECT_EQ(server::open_link(out, "no route." + link.substr(link.find('.', link.rfind("/r/v2.")) + 1), "secret", p),
            OpenStatus::kMalformed)
      << "a link without the route is malformed, whatever is expected";
}

// The key lookup is asked for each candidate in turn; an empty secret is none.
TEST(LinkOpener, KeyLookupPerCandidate) {
  const std::string link = mint("secret", "b/r/v2.c", "https://h/r/v2.a");
  struct Table {
    const char* kid_with_secret;
    const char* secret;
  };
  auto find = [](const void* ctx, std::string_view kid, std::string_view* secret) {
    const auto* t = static_cast<const Table*>(ctx);
    if (kid != t->kid_with_secret) return false;
    *secret = t->secret;
    return true;
  };
  const struct { Table table; OpenStatus want; } cases[] = {
      {{"b/r/v2.c", "secret"}, OpenStatus::kOk},
      {{"a/r/v2.b/r/v2.c", "secret"}, OpenStatus::kBadSignature},  // a secret, but for another split
      {{"b/r/v2.c", ""}, OpenStatus::kUnknownKey},
      {{"c", "secret"}, OpenStatus::kBadSignature},
      {{"zz", "secret"}, OpenStatus::kUnknownKey},
  };
  for (const auto& c : cases) {
    const server::KeyLookup keys{&c.table, find};
    OpenedLink out;
    EXPECT_EQ(server::open_link(out, link, keys, at(time(nullptr))), c.want) << c.table.kid_with_secret;
  }
  OpenedLink out;
  EXPECT_EQ(server::open_link(out, link.substr(1) + "=", "", at(0)), OpenStatus::kMalformed)
      << "the form is checked before the key";
}

TEST(LinkOpener, ArbitraryTextNeverOpens) {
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

namespace signedlink {
namespace {

// A 1 MB link of repeated routes and dots, with and without expectations: the
// opener's work must stay linear. The bound is 40 times the slowest time
// measured (under 1 ms a link in a release build, 12 ms under the sanitizers),
// so only a step that is not linear can miss it.
TEST(LinkOpener, OneMegabyteOfRoutesInLinearTime) {
  const std::string tail = mint("secret", "k", "");
  std::string routes;
  while (routes.size() < (1u << 20)) routes += "/r/v2.";
  const std::string links[] = {routes + tail, "https://h" + routes + "." + tail.substr(tail.find('.') + 1),
                               std::string(1u << 20, '.'), routes.substr(0, routes.size() - 1) + "x"};
  OpenParams settings[3] = {at(0), at(0), at(0)};
  settings[1].expected_kid = "k";
  settings[2].expected_base_url = "https://h";
  for (const std::string& link : links) {
    for (const OpenParams& p : settings) {
      OpenedLink out;
      const auto start = std::chrono::steady_clock::now();
      (void)server::open_link(out, link, "secret", p);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      EXPECT_LT(ms.count(), 500) << "a 1 MB link took " << ms.count() << " ms";
    }
  }
}

}  // namespace
}  // namespace signedlink
