// The first half of a mint through its test seam: which secrets and ids are
// refused and what is then drawn, the order of the clock and the draws, and
// the values that reach claims_json.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/mint_link.h"
#include "link/mint_sources.h"
#include "options/content_id.h"
#include "support/mint_fixture.h"
#include "support/link_builders.h"

namespace signedlink {
namespace {

// Records every clock read and draw, and fills draws with 0x00, 0x01, ...
struct Recorder {
  uint64_t now = 1767225600;
  int num_clock_reads = 0;
  std::vector<std::string> events;
  uint8_t next = 0;

  static uint64_t read_clock(void* ctx) {
    auto* r = static_cast<Recorder*>(ctx);
    ++r->num_clock_reads;
    r->events.push_back("clock");
    return r->now;
  }
  static void fill(void* ctx, std::span<uint8_t> out) {
    auto* r = static_cast<Recorder*>(ctx);
    r->events.push_back("draw " + std::to_string(out.size()));
    for (auto& b : out) b = r->next++;
  }
  MintSources sources() { return MintSources{read_clock, fill, this}; }
};

LinkKeys keys_with(std::string_view secret) {
  return LinkKeys{secret, "k1", "https://x.test/"};
}

MintOptions options_with(std::string_view id) { return testing::options_with_id(id); }

TEST(ContentId, WhiteSpaceAloneIsBlank) {
  const char* blank[] = {
      "", " ", "\t\n\v\f\r", "   ", "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x85",
      "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80",
      " \xe3\x80\x80\t\xc2\xa0 ",
  };
  for (const char* id : blank) EXPECT_TRUE(content_id_is_blank(id)) << ::testing::PrintToString(id);
  // Not White_Space: U+200B, U+FEFF, U+180E, U+2060, U+001C, U+00A1, U+2030,
  // U+3001; and any other character among white space.
  const char* not_blank[] = {
      "\xe2\x80\x8b", "\xef\xbb\xbf", "\xe1\xa0\x8e", "\xe2\x81\xa0", "\x1c", "\xc2\xa1", "\xe2\x80\xb0",
      "\xe3\x80\x81", " a ", "a", "\xe3\x80\x80x\xe3\x80\x80", "\t\x01", "\xc2", "\xe2\x80",
  };
  for (const char* id : not_blank) EXPECT_FALSE(content_id_is_blank(id)) << ::testing::PrintToString(id);
}

TEST(MintClaims, RefusalsComeFirstAndDrawNothing) {
  struct Case {
    std::string secret;
    std::string id;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {"", "tt1", "secret is required"},
      {"", "   ", "secret is required"},  // the secret is checked before the id
      {"s", "", "id is required"},
      {"s", " \t\xe3\x80\x80", "id is required"},
      {"s", "\xe2\x80\x8b", nullptr},
      {"s", " a ", nullptr},
      {std::string("\0", 1), "tt1", nullptr},  // any non-empty secret, even a NUL byte
      {std::string(200, '\xff'), "tt1", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.secret) + " / " + ::testing::PrintToString(c.id));
    Recorder rec;
    Result<MintClaims, MintRefusal> r = mint_claims_with(keys_with(c.secret), options_with(c.id), rec.sources());
    if (c.error != nullptr) {
      ASSERT_FALSE(r);
      EXPECT_EQ(mint_refusal_text(r.error()), c.error);
      EXPECT_TRUE(rec.events.empty());
      // The real mint refuses the same way.
      MintResult link = mint_link(keys_with(c.secret), options_with(c.id));
      ASSERT_FALSE(link);
      EXPECT_EQ(mint_refusal_text(link.error()), c.error);
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(rec.events, (std::vector<std::string>{"clock", "draw 12", "draw 18"}));
    }
  }
}

TEST(MintClaims, FixedSourcesGiveFixedClaims) {
  Recorder rec;
  MintOptions o = options_with(" tt1 ");
  o.ttl_sec = -30;
  Result<MintClaims, MintRefusal> r = mint_claims_with(keys_with("secret"), o, rec.sources());
  ASSERT_TRUE(r);
  const MintClaims& c = r.value();
  EXPECT_EQ(c.expires_at, 1767225570);
  // Bytes 0x00..0x0b, then 0x0c..0x1d, in base64url.
  EXPECT_EQ(c.nonce_view(), "AAECAwQFBgcICQoL");
  EXPECT_EQ(c.random_view(), "DA0ODxAREhMUFRYXGBkaGxwd");
  EXPECT_EQ(c.claims_json.view(),
            R"({"e":1,"exp":1767225570,"id":" tt1 ","kid":"k1","nce":"AAECAwQFBgcICQoL","op":"velmorat",)"
            R"("s":1,"type":"movie","v":1})");
}

TEST(MintClaims, RealSourcesGiveFreshTexts) {
  MintSources real = real_mint_sources();
  Result<MintClaims, MintRefusal> a = mint_claims_with(keys_with("s"), options_with("tt1"), real);
  Result<MintClaims, MintRefusal> b = mint_claims_with(keys_with("s"), options_with("tt1"), real);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  for (const MintClaims* c : {&a.value(), &b.value()}) {
    ASSERT_EQ(c->nonce_view().size(), 16u);
    ASSERT_EQ(c->random_view().size(), 24u);
    for (char ch : std::string(c->nonce_view()) + std::string(c->random_view())) {
      EXPECT_TRUE(isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_') << ch;
    }
  }
  EXPECT_NE(a.value().nonce_view(), b.value().nonce_view());
  EXPECT_NE(a.value().random_view(), b.value().random_view());
  EXPECT_LE(b.value().expires_at - a.value().expires_at, 1);
}

}  // namespace
}  // namespace signedlink
