// Whole mints with a fixed clock and fixed random bytes, read back with an
// independent reader: field order and lengths, the draws in order, the
// signature and the sealed claims.
#include "link/mint_link.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "link/mint_sources.h"
#include "support/link_oracle.h"
#include "support/mint_fixture.h"
#include "support/link_builders.h"

namespace signedlink {
namespace {

// Both callbacks reach this state through the ctx pointer in MintSources, so a Recorder must
// outlive the mint it serves. The byte counter runs on from one draw to the next, and a fresh
// Recorder starts it at 0 again, so two mints can be given the same bytes.
struct Recorder {
  uint64_t now = 1766275200;  // 2025-12-21T00:00:00Z
  uint8_t next = 0;
  std::vector<size_t> draws;
};

uint64_t fixed_clock(void* ctx) { return static_cast<Recorder*>(ctx)->now; }
// Draws of 12, 18 and 12 bytes receive 0 to 11, 12 to 29 and 30 to 41, so a byte's value shows
// which draw it came from. The counter wraps to 0 after 255.
void counting_fill(void* ctx, std::span<uint8_t> out) {
  auto* r = static_cast<Recorder*>(ctx);
  r->draws.push_back(out.size());
  for (uint8_t& b : out) b = r->next++;
}

// With the default of 600 seconds and the clock at 1766275200, the expiry is 1766275800.
MintOptions options_for(const std::string& id, int64_t ttl = 600) {
  MintOptions o = testing::options_with_id(id);
  o.ttl_sec = ttl;
  return o;
}

LinkKeys keys_for(const std::string& secret, const std::string& kid, const std::string& base) {
  return LinkKeys{secret, kid, base};
}

TEST(MintLink, FixedSourcesGiveAVerifiableLinkOfTheWorkedShape) {
  const std::string base = "https://links.example.dev";  // 25 characters
  ASSERT_EQ(base.size(), 25u);
  // Size the id so that the claim text is 180 bytes.
  Recorder probe;
  MintSources probe_src{fixed_clock, counting_fill, &probe};
  // A trial run with a one-character id measures the text around the id. It has its own Recorder,
  // so the real mint below still starts at byte 0.
  Result<MintClaims, MintRefusal> c1 = mint_claims_with(keys_for("s", "k1", base), options_for("x"), probe_src);
  ASSERT_TRUE(c1);
  // Taking 1 off the trial length removes the x and leaves the fixed part. The letter i needs no
  // escaping, so each one adds a single byte and the total comes to exactly 180.
  const std::string id(180 - (c1.value().claims_json.size() - 1), 'i');

  Recorder rec;
  MintSources src{fixed_clock, counting_fill, &rec};
  // The mint drops the two extra slashes, so the link still splits against the plain base.
  MintResult link = mint_link_with(keys_for("secret", "k1", base + "//"), options_for(id), src);
  ASSERT_TRUE(link) << mint_refusal_text(link.error());
  const std::string text(link.value().view());
  // 25 for the base, 3 for "/r/", 337 of signed text, and 23 for the signature with its dot.
  EXPECT_EQ(text.size(), 388u);
  EXPECT_EQ(rec.draws, (std::vector<size_t>{12, 18, 12}));

  auto parts = testing::split_link(text, base);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->kid, "k1");
  EXPECT_EQ(parts->exp, "1766275800");
  EXPECT_EQ(parts->link_nonce, testing::b64url_encode({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(parts->link_random.size(), 24u);
  EXPECT_EQ(parts->signature, testing::expected_signature("secret", *parts));
  // 180 bytes of claims, a 12-byte nonce and a 16-byte tag are 208 bytes: 69 groups of three give
  // 276 characters and the last byte gives two more.
  EXPECT_EQ(parts->payload.size(), 278u);
  // 2 for "v2", 5 dots, 2 for the kid, 10 for the expiry, 16 and 24 for the random texts, and 278
  // for the payload.
  EXPECT_EQ(testing::signing_input_of(*parts).size(), 337u);
  const auto claims = testing::open_payload(parts->payload, "secret", "k1");
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->size(), 180u);
  EXPECT_NE(claims->find("\"nce\":\"" + parts->link_nonce + "\""), std::string::npos);
  EXPECT_NE(claims->find("\"exp\":1766275800"), std::string::npos);
  // The sealing nonce is the third draw: bytes 30 to 41.
  const std::vector<uint8_t> blob = testing::b64url_decode(parts->payload);
  for (uint8_t i = 0; i < 12; ++i) EXPECT_EQ(blob[i], 30 + i);
}

TEST(MintLink, ClaimsOnEitherSideOfTheStackBufferSealTheExactText) {
  // Claim sets that fit are written into a buffer on the stack, larger ones
  // (after a try that runs out of room) into one of their exact length: both
  // must seal exactly the claims text, escapes included.
  const std::string ids[] = {"tt1", std::string(1800, 'a'), std::string(1900, 'b'), std::string(2100, 'c'),
                             std::string(320, '\x01'), std::string(330, '\x02'),
                             std::string(400, '\x01'), "q\"\\" + std::string(1000, '\n')};
  // The escaped length counts, not the id's own: 0x01 has no short JSON escape and takes six
  // characters, so 320 of them fill 1920 bytes and 330 fill 1980.
  for (const std::string& id : ids) {
    Recorder rec;
    MintSources src{fixed_clock, counting_fill, &rec};
    const MintOptions o = options_for(id);
    MintResult r = mint_link_with(keys_for("secret", "k1", "https://x.test"), o, src);
    ASSERT_TRUE(r) << id.size();
    auto parts = testing::split_link(std::string(r.value().view()), "https://x.test");
    ASSERT_TRUE(parts);
    const auto claims = testing::open_payload(parts->payload, "secret", "k1");
    ASSERT_TRUE(claims) << id.size();
    // A second Recorder replays the bytes from 0, so the claims built on their own carry the same
    // nonce as those sealed in the link.
    Recorder again;
    MintSources src2{fixed_clock, counting_fill, &again};
    auto expected = mint_claims_with(keys_for("secret", "k1", "https://x.test"), o, src2);
    ASSERT_TRUE(expected);
    EXPECT_EQ(*claims, expected.value().claims_json.view()) << id.size();
  }
}

// The secret is checked before the id: the second case breaks both rules and reports the secret.
// The third id holds a space, a tab, U+00A0 and U+3000, so blank covers Unicode spaces too.
TEST(MintLink, RefusalsDrawNothing) {
  const struct { const char* name; std::string secret, id, error; } cases[] = {
      {"empty secret", "", "tt1", "secret is required"},
      {"empty secret before a blank id", "", "  ", "secret is required"},
      {"blank id", "s", " \t\xc2\xa0\xe3\x80\x80", "id is required"},
  };
  for (const auto& c : cases) {
    Recorder rec;
    MintSources src{fixed_clock, counting_fill, &rec};
    MintResult r = mint_link_with(keys_for(c.secret, "k", "b"), options_for(c.id), src);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(mint_refusal_text(r.error()), c.error) << c.name;
    EXPECT_TRUE(rec.draws.empty()) << c.name;
  }
}

TEST(MintLink, RealSourcesGiveFreshLinksThatAllVerify) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    // A ttl of -30 makes a link that has already expired, and minting accepts it; the checks below
    // look at the signature and the payload, not at the time.
    MintResult r = mint_link(keys_for("secret", "kid.with.dots", "https://x.test/"), options_for("tt1", -30));
    ASSERT_TRUE(r);
    const std::string text(r.value().view());
    EXPECT_TRUE(seen.insert(text).second);
    auto parts = testing::split_link(text, "https://x.test");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->kid, "kid.with.dots");
    EXPECT_EQ(parts->signature, testing::expected_signature("secret", *parts));
    EXPECT_TRUE(testing::open_payload(parts->payload, "secret", "kid.with.dots"));
  }
}

}  // namespace
}  // namespace signedlink
