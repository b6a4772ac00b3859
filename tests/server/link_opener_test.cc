// The server-side opener: round trips with minted links, every reason for
// refusal, tampering with each signed field (and with the unsigned base), key
// identifiers that hold "." or the route itself, expiry with leeway (and no
// claims for an expired link), settings refused when the parameters are made,
// the length limit, a key lookup that fails, and the link of a request.
#include "link_opener/link_opener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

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

// params returns the checked parameters of settings, failing the test if
// they are refused.
OpenParams params(const server::OpenSettings& settings = {}) {
  auto p = server::make_open_params(settings);
  EXPECT_TRUE(p) << server::settings_error_text(p.error());
  return p ? p.value() : OpenParams();
}

OpenParams with_leeway(int64_t leeway) {
  server::OpenSettings s;
  s.leeway_secs = leeway;
  return params(s);
}

OpenParams expecting(std::optional<std::string_view> base, std::optional<std::string_view> kid) {
  server::OpenSettings s;
  s.expected_base_url = base;
  s.expected_kid = kid;
  return params(s);
}

const OpenParams kDefaults;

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
    EXPECT_EQ(server::open_link(out, link, "secret", kDefaults, time(nullptr)), OpenStatus::kOk) << c.name;
    EXPECT_EQ(out.kid, c.kid) << c.name;
    EXPECT_EQ(out.base_url, c.base_out) << c.name;
    EXPECT_NE(out.claims_json.find("\"id\":\"tt1\""), std::string::npos) << c.name;
  }
}

TEST(LinkOpener, RefusesWithTheRightReason) {
  const std::string link = mint("secret", "k1", "https://x.test");
  OpenedLink out;
  const int64_t now = time(nullptr);
  EXPECT_EQ(server::open_link(out, link, "other", kDefaults, now), OpenStatus::kBadSignature);
  EXPECT_EQ(server::open_link(out, "https://x.test/r/v2.k1", "secret", kDefaults, now), OpenStatus::kMalformed);
  EXPECT_EQ(server::open_link(out, link + "=", "secret", kDefaults, now), OpenStatus::kMalformed);
  EXPECT_EQ(server::open_link(out, link.substr(0, link.size() - 1), "secret", kDefaults, now),
            OpenStatus::kMalformed);  // a payload length no encoding has, or a bad tag
  EXPECT_EQ(server::open_link(out, link, "secret", expecting(std::nullopt, "k2"), now), OpenStatus::kUnknownKey);
  EXPECT_EQ(server::open_link(out, link, "", kDefaults, now), OpenStatus::kUnknownKey);
  EXPECT_EQ(server::open_link(out, "https://\xff/r/v2.k1" + link.substr(link.find('.', link.find("/r/v2.") + 6)), "secret",
                              kDefaults, now),
            OpenStatus::kMalformed)
      << "a link that is not UTF-8";
  // More places where the route could end than are tried: malformed.
  std::string many = "https://x.test";
  for (int i = 0; i < 9; ++i) many += "/r/v2.x";
  EXPECT_EQ(server::open_link(out, many + link.substr(link.find("/r/v2.")), "secret", kDefaults, now),
            OpenStatus::kMalformed);

  // Each signed field changed by one character is refused; the base is not signed.
  const size_t route = link.find("/r/v2.");
  for (size_t i = route + 6; i < link.size(); ++i) {
    if (link[i] == '.') continue;
    std::string changed = link;
    changed[i] = changed[i] == 'A' ? 'B' : 'A';
    OpenStatus s = server::open_link(out, changed, "secret", kDefaults, now);
    EXPECT_TRUE(s == OpenStatus::kBadSignature || s == OpenStatus::kMalformed) << i;
  }
  std::string other_base = link;
  other_base.replace(0, route, "https://elsewhere.test");
  EXPECT_EQ(server::open_link(out, other_base, "secret", kDefaults, now), OpenStatus::kOk);
}

// An expired link is reported with what the signature covers, but its payload
// is not opened (its claims are not handed on) unless diagnostics ask for it.
TEST(LinkOpener, ExpiryWithLeeway) {
  const std::string link = mint("secret", "k", "b", -30);
  OpenedLink out;
  const int64_t now = time(nullptr);
  EXPECT_EQ(server::open_link(out, link, "secret", kDefaults, now), OpenStatus::kExpired);
  EXPECT_EQ(out.kid, "k");
  EXPECT_EQ(out.base_url, "b");
  EXPECT_EQ(out.link_nonce.size(), kLinkNonceLen);
  EXPECT_EQ(out.claims_json, "") << "an expired link is not opened";
  server::OpenSettings diagnostics;
  diagnostics.open_expired_for_diagnostics = true;
  EXPECT_EQ(server::open_link(out, link, "secret", params(diagnostics), now), OpenStatus::kExpired);
  EXPECT_NE(out.claims_json.find("\"id\":\"tt1\""), std::string::npos) << "opened when asked, for diagnostics";
  EXPECT_EQ(server::open_link(out, link, "secret", with_leeway(3600), now), OpenStatus::kOk);
}

// now >= expires_at + leeway, exact at both ends of the signed 64-bit range:
// neither a wrapping nor a saturating sum gets these right.
TEST(LinkOpener, ExpiryIsExactOverTheWholeRange) {
  const std::string latest = mint("secret", "k", "b", INT64_MAX);  // saturates at INT64_MAX
  const std::string earliest = mint("secret", "k", "b", INT64_MIN);  // now + ttl is below INT64_MIN + now
  OpenedLink out;
  ASSERT_EQ(server::open_link(out, earliest, "secret", with_leeway(INT64_MAX), INT64_MAX), OpenStatus::kExpired);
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
    EXPECT_EQ(server::open_link(out, c.link, "secret", with_leeway(c.leeway), c.now), c.want)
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
  OpenedLink out;
  EXPECT_EQ(server::open_link(out, link, "secret", kDefaults, now), OpenStatus::kMalformed);
  EXPECT_EQ(server::open_link(out, link, "secret", expecting(base, std::nullopt), now), OpenStatus::kOk);
  EXPECT_EQ(out.kid, kid);
  EXPECT_EQ(out.base_url, "https://h/r/v2.a/r/v2.b/r/v2.c/r/v2.d");
  EXPECT_EQ(server::open_link(out, link, "secret", expecting(base, kid), now), OpenStatus::kOk);
  // The base fits, the key identifier does not.
  EXPECT_EQ(server::open_link(out, link, "secret", expecting(base, "i"), now), OpenStatus::kUnknownKey);
  // Another split: the signature decides.
  EXPECT_EQ(server::open_link(out, link, "secret", expecting("https://h/r/v2.a", std::nullopt), now),
            OpenStatus::kBadSignature);
  EXPECT_EQ(server::open_link(out, link, "secret", expecting("https://other", std::nullopt), now),
            OpenStatus::kBaseUrlMismatch);
  const OpenParams by_kid = expecting(std::nullopt, kid);
  EXPECT_EQ(server::open_link(out, link, "secret", by_kid, now), OpenStatus::kOk);
  EXPECT_EQ(server::open_link(out, "no route." + link.substr(link.find('.', link.rfind("/r/v2.")) + 1), "secret",
                              by_kid, now),
            OpenStatus::kMalformed)
      << "a link without the route is malformed, whatever is expected";
}

// The key lookup is asked once for each candidate in turn, from the left; an
// empty secret is none, and the first failure ends the verify.
TEST(LinkOpener, KeyLookupPerCandidate) {
  const std::string link = mint("secret", "b/r/v2.c", "https://h/r/v2.a");
  const std::string k_abc = "a/r/v2.b/r/v2.c", k_bc = "b/r/v2.c", k_c = "c";
  struct Answer {
    std::string kid;
    server::KeyAnswer answer;
    std::string secret;
  };
  const struct {
    const char* name;
    std::vector<Answer> table;  // kids not listed: none
    OpenStatus want;
    std::vector<std::string> calls;
  } cases[] = {
      {"the middle one signs", {{k_bc, server::KeyAnswer::kSecret, "secret"}}, OpenStatus::kOk, {k_abc, k_bc}},
      {"a secret for another split", {{k_abc, server::KeyAnswer::kSecret, "secret"}}, OpenStatus::kBadSignature,
       {k_abc, k_bc, k_c}},
      {"an empty secret is none", {{k_bc, server::KeyAnswer::kSecret, ""}}, OpenStatus::kUnknownKey,
       {k_abc, k_bc, k_c}},
      {"the last one has a wrong secret", {{k_c, server::KeyAnswer::kSecret, "secret"}}, OpenStatus::kBadSignature,
       {k_abc, k_bc, k_c}},
      {"none", {}, OpenStatus::kUnknownKey, {k_abc, k_bc, k_c}},
      {"the first fails", {{k_abc, server::KeyAnswer::kFailed, ""}, {k_bc, server::KeyAnswer::kSecret, "secret"}},
       OpenStatus::kKeyLookupFailed, {k_abc}},
      {"fails after a wrong secret", {{k_abc, server::KeyAnswer::kSecret, "x"}, {k_bc, server::KeyAnswer::kFailed, ""}},
       OpenStatus::kKeyLookupFailed, {k_abc, k_bc}},
      {"fails after the match: never asked", {{k_bc, server::KeyAnswer::kSecret, "secret"},
                                               {k_c, server::KeyAnswer::kFailed, ""}},
       OpenStatus::kOk, {k_abc, k_bc}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> calls;
    const server::KeyLookupFn keys([&](std::string_view kid, std::string_view* secret) {
      calls.emplace_back(kid);
      for (const Answer& a : c.table) {
        if (a.kid != kid) continue;
        *secret = a.secret;
        return a.answer;
      }
      return server::KeyAnswer::kNone;
    });
    OpenedLink out;
    EXPECT_EQ(server::open_link(out, link, keys, kDefaults, time(nullptr)), c.want) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
    if (c.want == OpenStatus::kKeyLookupFailed) {
      EXPECT_EQ(out.kid, "") << "nothing is filled: " << c.name;
    }
  }
  OpenedLink out;
  EXPECT_EQ(server::open_link(out, link.substr(1) + "=", "", kDefaults, 0), OpenStatus::kMalformed)
      << "the form is checked before the key";
}

// Settings are checked once, when the parameters are made; a refused setting
// never becomes a verdict.
TEST(LinkOpener, SettingsAreCheckedWhenMade) {
  using server::SettingsError;
  const struct {
    const char* name;
    server::OpenSettings settings;
    SettingsError want;
  } cases[] = {
      {"defaults", {}, SettingsError::kNone},
      {"label of every allowed kind", {.key_label = "a-._~"}, SettingsError::kNone},
      {"label Z9zA0", {.key_label = "Z9zA0"}, SettingsError::kNone},
      {"label of 4 bytes", {.key_label = "lnkv"}, SettingsError::kBadKeyLabel},
      {"label of 6 bytes", {.key_label = "lnkv22"}, SettingsError::kBadKeyLabel},
      {"label with a space", {.key_label = "lnk 2"}, SettingsError::kBadKeyLabel},
      {"label with a slash", {.key_label = "lnk/2"}, SettingsError::kBadKeyLabel},
      {"label with a NUL", {.key_label = std::string_view("lnk\0002", 5)}, SettingsError::kBadKeyLabel},
      {"label of 5 non-ASCII bytes", {.key_label = "\xc3\xa9\xc3\xa9x"}, SettingsError::kBadKeyLabel},
      {"leeway 0", {.leeway_secs = 0}, SettingsError::kNone},
      {"leeway -1", {.leeway_secs = -1}, SettingsError::kNegativeLeeway},
      {"leeway INT64_MIN", {.leeway_secs = INT64_MIN}, SettingsError::kNegativeLeeway},
      {"max length 1", {.max_link_len = 1}, SettingsError::kNone},
      {"max length 0", {.max_link_len = 0}, SettingsError::kBadMaxLinkLen},
      {"max length -1", {.max_link_len = -1}, SettingsError::kBadMaxLinkLen},
      {"expected kid not UTF-8", {.expected_kid = "k\xff"}, SettingsError::kExpectedKidNotUtf8},
      {"expected kid a lone surrogate", {.expected_kid = "\xed\xa0\x80"}, SettingsError::kExpectedKidNotUtf8},
      {"expected base not UTF-8", {.expected_base_url = "https://\xc3"}, SettingsError::kExpectedBaseUrlNotUtf8},
      {"expected texts empty", {.expected_kid = "", .expected_base_url = ""}, SettingsError::kNone},
  };
  for (const auto& c : cases) {
    const auto p = server::make_open_params(c.settings);
    EXPECT_EQ(p ? SettingsError::kNone : p.error(), c.want) << c.name;
  }
}

// The key label is the derivation's: a link minted under another label
// verifies (the signature does not cover it) but does not open.
TEST(LinkOpener, KeyLabelIsASetting) {
  const std::string link = mint("secret", "k", "https://x.test");
  OpenedLink out;
  EXPECT_EQ(server::open_link(out, link, "secret", params({.key_label = kKeyLabel}), time(nullptr)),
            OpenStatus::kOk);
  EXPECT_EQ(server::open_link(out, link, "secret", params({.key_label = "a-._~"}), time(nullptr)),
            OpenStatus::kCannotOpen);
  EXPECT_EQ(out.kid, "k");
  EXPECT_EQ(out.claims_json, "");
}

// The length limit is checked first: a link one byte over it is malformed
// whatever else it is, a link at it reads as usual.
TEST(LinkOpener, LengthLimitComesFirst) {
  const std::string link = mint("secret", "k", "https://x.test");
  const auto len = static_cast<int64_t>(link.size());
  OpenedLink out;
  const int64_t now = time(nullptr);
  EXPECT_EQ(server::open_link(out, link, "secret", params({.max_link_len = len}), now), OpenStatus::kOk);
  EXPECT_EQ(server::open_link(out, link, "secret", params({.max_link_len = len - 1}), now), OpenStatus::kMalformed);
  int num_calls = 0;
  const server::KeyLookupFn failing([&](std::string_view, std::string_view*) {
    ++num_calls;
    return server::KeyAnswer::kFailed;
  });
  EXPECT_EQ(server::open_link(out, link, failing, params({.max_link_len = len - 1, .expected_base_url = "https://o"}),
                              now),
            OpenStatus::kMalformed);
  EXPECT_EQ(num_calls, 0);
  EXPECT_EQ(server::open_link(out, std::string(server::kDefaultMaxLinkLen + 1, 'x'), "secret", kDefaults, now),
            OpenStatus::kMalformed);
  EXPECT_EQ(server::open_link(out, link, failing, kDefaults, now), OpenStatus::kKeyLookupFailed);
}

// The link of a request: exactly the escapes that clients add are undone.
TEST(LinkOpener, LinkFromRequest) {
  const struct { const char* base; const char* target; const char* want; } cases[] = {
      {"https://h", "/r/v2.k1.1.a", "https://h/r/v2.k1.1.a"},
      {"https://h/", "/r/v2.k", "https://h/r/v2.k"},
      {"https://h//", "/p", "https://h/p"},
      {"", "/r/v2.k", "/r/v2.k"},
      {"https://h", "/r/v2.cl%C3%A9.1", "https://h/r/v2.cl\xc3\xa9.1"},
      {"https://h", "/r/v2.cl%c3%a9.1", "https://h/r/v2.cl\xc3\xa9.1"},
      {"https://h", "/r/v2.k%201", "https://h/r/v2.k 1"},
      {"https://h", "/r/v2.k%3F1", "https://h/r/v2.k?1"},
      {"https://h", "/r/v2.k?1.2", "https://h/r/v2.k?1.2"},
      {"https://h", "/r/v2.k%231", "https://h/r/v2.k#1"},
      {"https://h", "/%1f%1F%22%3c%3C%3e%60%7b%7B%7d%7f%7F%80%ff", "https://h/\x1f\x1f\"<<>`{{}\x7f\x7f\x80\xff"},
      {"https://h", "/r/v2.k%41", "https://h/r/v2.k%41"},
      {"https://h", "/a%2Fb%2fc%25%2E%7E%21%3D%26%2B%5b%5D%7C%5C%3a%40%24", "https://h/a%2Fb%2fc%25%2E%7E%21%3D%26%2B%5b%5D%7C%5C%3a%40%24"},
      {"https://h", "/a%", "https://h/a%"},
      {"https://h", "/a%2", "https://h/a%2"},
      {"https://h", "/a%2g%g2%%20", "https://h/a%2g%g2% "},
      {"https://h", "/a%2520", "https://h/a%2520"},
      {"https://h", "/already raw \xc3\xa9", "https://h/already raw \xc3\xa9"},
      {"https://h", "https://other.test/r/v2.k%20x?q", "https://h/r/v2.k x?q"},
      {"https://h", "http://other.test?q", "https://h?q"},
      {"https://h", "http://other.test", "https://h"},
      {"https://h", "", "https://h"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(server::link_from_request(c.base, c.target), std::string(c.want)) << c.base << " " << c.target;
  }
  EXPECT_EQ(server::link_from_request("", "/%00%01"), std::string("/\0\x01", 3)) << "NUL is undone too";
  // Round trip: a minted link sent percent-encoded as a client does.
  const std::string link = mint("secret", "cl\xc3\xa9 k?1", "https://x.test");
  std::string target;
  for (char c : link.substr(std::string("https://x.test").size())) {
    const auto ch = static_cast<unsigned char>(c);
    if (ch >= 0x80 || ch == ' ') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", ch);
      target += buf;
    } else {
      target += static_cast<char>(ch);
    }
  }
  OpenedLink out;
  EXPECT_EQ(server::open_link(out, server::link_from_request("https://x.test", target), "secret",
                              expecting("https://x.test", std::nullopt), time(nullptr)),
            OpenStatus::kOk);
  EXPECT_EQ(out.kid, "cl\xc3\xa9 k?1");
}

TEST(LinkOpener, ArbitraryTextNeverOpens) {
  const char* inputs[] = {"", ".", ".....", "/r/v2......", "/r/v2.k.1.AAAAAAAAAAAAAAAA.BBBBBBBBBBBBBBBBBBBBBBBB.CCCCCCCCCCCCCCCCCCCCCC.",
                          "/r/v2.k.01.AAAAAAAAAAAAAAAA.BBBBBBBBBBBBBBBBBBBBBBBB.CCCCCCCCCCCCCCCCCCCCCC.AAAA",
                          "/r/v2.k.-0.AAAAAAAAAAAAAAAA.BBBBBBBBBBBBBBBBBBBBBBBB.CCCCCCCCCCCCCCCCCCCCCC.AAAA",
                          "/r/v2.k.99999999999999999999.AAAAAAAAAAAAAAAA.BBBBBBBBBBBBBBBBBBBBBBBB.CCCCCCCCCCCCCCCCCCCCCC.AAAA"};
  for (const char* in : inputs) {
    OpenedLink out;
    EXPECT_EQ(server::open_link(out, in, "secret", kDefaults, kNow), OpenStatus::kMalformed) << in;
  }
}

}  // namespace
}  // namespace signedlink

namespace signedlink {
namespace {

// thread_cpu_ns is the processor time this thread has used, in nanoseconds:
// unlike the wall clock, it does not count the time other processes ran.
int64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Links of repeated routes and dots, with and without expectations: the
// opener's work must grow linearly with the link. Each shape at 1 MB is timed
// against the same shape 16 times shorter, as the least processor time of five
// opens each: linear work takes about 16 times as long (8 to 28 measured, in
// release and sanitizer builds, on two cores with three other busy processes),
// a quadratic step 256 times (113 to 344 measured for a re-check of the text
// before every 4 KB); the bound is 64. A ratio of two times taken in the same
// moment does not depend on how fast or loaded the machine is, as a bound on
// the time itself would.
TEST(LinkOpener, OneMegabyteOfRoutesInLinearTime) {
  const std::string tail = mint("secret", "k", "");
  const auto routes = [](size_t len) {
    std::string r;
    while (r.size() < len) r += "/r/v2.";
    return r;
  };
  const auto shapes = {
      +[](const std::string& r, const std::string& t) { return r + t; },
      +[](const std::string& r, const std::string& t) { return "https://h" + r + "." + t.substr(t.find('.') + 1); },
      +[](const std::string& r, const std::string&) { return std::string(r.size(), '.'); },
      +[](const std::string& r, const std::string&) { return r.substr(0, r.size() - 1) + "x"; }};
  // Links this long are read only with a limit set above their length.
  const int64_t limit = 2 << 20;
  const OpenParams settings[3] = {params({.max_link_len = limit}), params({.max_link_len = limit, .expected_kid = "k"}),
                                  params({.max_link_len = limit, .expected_base_url = "https://h"})};
  const auto least_ns = [](const std::string& link, const OpenParams& p) {
    int64_t least = INT64_MAX;
    for (int run = 0; run < 5; ++run) {
      OpenedLink out;
      const int64_t start = thread_cpu_ns();
      (void)server::open_link(out, link, "secret", p, 0);
      least = std::min(least, thread_cpu_ns() - start);
    }
    return std::max<int64_t>(least, 1);
  };
  const std::string small_routes = routes(1u << 16);
  const std::string big_routes = routes(1u << 20);
  int shape_num = 0;
  for (const auto& shape : shapes) {
    const std::string small = shape(small_routes, tail);
    const std::string big = shape(big_routes, tail);
    for (size_t s = 0; s < 3; ++s) {
      const int64_t small_ns = least_ns(small, settings[s]);
      const int64_t big_ns = least_ns(big, settings[s]);
      EXPECT_LT(big_ns, 64 * small_ns) << "shape " << shape_num << ", setting " << s << ": " << big.size() << " bytes took "
                                       << big_ns << " ns, " << small.size() << " bytes " << small_ns << " ns";
    }
    ++shape_num;
  }
}

}  // namespace
}  // namespace signedlink
