// The published links file (vectors/links.json) against the code: every case
// is minted again through the test seam with its recorded clock reading and
// random bytes and must come out byte for byte, with every intermediate value,
// on the hardware and on the software crypto paths; the server-side opener
// must accept the valid links and refuse the others with the recorded reason.
// So the file, the mint and the opener cannot drift apart.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "base/base64url.h"
#include "base/cpu_features.h"
#include "base/decimal.h"
#include "crypto/hmac_sha256.h"
#include "crypto/sha256.h"
#include "link/link_text.h"
#include "link/mint_link.h"
#include "link/mint_sources.h"
#include "link/seal_payload.h"
#include "link_opener/link_opener.h"
#include "options/mint_options.h"
#include "support/cpu_paths.h"
#include "support/link_oracle.h"
#include "support/vector_file.h"
#include "support/link_builders.h"

namespace signedlink {
namespace {

using nlohmann::json;
using testing::from_hex;
using testing::to_hex;

// The file lives at the project root, two folders above the test vectors.
json load_links_file() {
  // read_file aborts if the file is not there, so a wrong folder setting ends the whole test run
  // instead of failing one test.
  const std::string path = std::string(SIGNEDLINK_VECTORS_DIR) + "/../../vectors/links.json";
  return json::parse(testing::read_file(path));
}

// Each object must hold only fields that a check below reads.
void expect_only_fields(const json& object, const std::set<std::string>& known, const std::string& where) {
  // This finds only surplus fields, and the case goes on after a failure. A field that is absent
  // shows up later, when at() throws.
  for (const auto& item : object.items()) {
    EXPECT_TRUE(known.count(item.key())) << where << " has a field no check reads: " << item.key();
  }
}

// Uses the library's own encoder, which writes exactly base64url_len characters without padding,
// so the string needs no trimming.
std::string b64url(std::span<const uint8_t> b) {
  std::string out(base64url_len(b.size()), '\0');
  base64url_encode_to(out.data(), b);
  return out;
}

// A clock that always reads now, and the recorded random bytes handed out in order.
struct RecordedSources {
  uint64_t now = 0;
  // Holds the bytes in the order a mint draws them; used is the offset of the next one to hand
  // out.
  std::vector<uint8_t> bytes;
  size_t used = 0;
  // Stays set once a request has gone past the end, so the test can check it after the mint.
  bool overdrawn = false;

  // The callbacks are static because they get their object through ctx, which sources() sets to
  // this.
  static uint64_t read_clock(void* ctx) { return static_cast<RecordedSources*>(ctx)->now; }
  static void fill(void* ctx, std::span<uint8_t> out) {
    auto* self = static_cast<RecordedSources*>(ctx);
    // The callback returns nothing, so it cannot report a shortage. It gives zeros instead, leaves
    // used where it was and sets the flag: with 42 bytes recorded and 30 used, a request for 13 is
    // such a case.
    if (self->used + out.size() > self->bytes.size()) {
      self->overdrawn = true;
      std::memset(out.data(), 0, out.size());
      return;
    }
    std::memcpy(out.data(), self->bytes.data() + self->used, out.size());
    self->used += out.size();
  }
  // The result points at this object, which must therefore stay alive and in place until the mint
  // is done.
  MintSources sources() { return MintSources{read_clock, fill, this}; }
};

// SetUp reads the file anew for each test, and a skip or a failed assertion there keeps the test
// body from running. The tests share reproduce_every_case and differ in the CPU features in force
// when it is called.
class LinkVectors : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = load_links_file();
    // The label goes into the key derivation, so under another label the recorded keys, blobs and
    // links could not match. The test is skipped rather than failed.
    if (file_.at("label").get<std::string>() != kKeyLabel) {
      GTEST_SKIP() << "the file is for the key label " << file_.at("label") << ", this build uses " << kKeyLabel;
    }
    expect_only_fields(file_, {"comment", "label", "cases", "invalid"}, "the file");
    // With an empty list the loops below would pass without checking a single link.
    ASSERT_FALSE(file_.at("cases").empty());
    ASSERT_FALSE(file_.at("invalid").empty());
  }
  // Ends the hiding set by the software-path test, even when an assertion stopped that test early,
  // so that it does not carry over to the next one.
  void TearDown() override { testing::hide_cpu_features(0); }

  void reproduce_every_case();

  json file_;
};

// A failed ASSERT leaves only this function, skipping the remaining cases. Its callers do nothing
// after it, so they need no check of their own.
void LinkVectors::reproduce_every_case() {
  for (const json& c : file_.at("cases")) {
    const std::string name = c.at("name");
    SCOPED_TRACE(name);
    expect_only_fields(c, {"name", "secret", "kid", "base_url", "options", "now", "random_hex", "expires_at",
                           "link_nonce", "link_random", "claims_json", "enc_key_hex", "sealed_blob_hex",
                           "signing_input", "link_signature", "link"},
                       name);
    const std::string secret = c.at("secret"), kid = c.at("kid"), base_url = c.at("base_url");
    const json& rh = c.at("random_hex");
    expect_only_fields(rh, {"link_nonce", "link_random", "seal_nonce"}, name + " random_hex");
    RecordedSources src;
    src.now = c.at("now").get<uint64_t>();
    // The list fixes the order of the draws: 12 bytes of link nonce, 18 of link random and 12 of
    // seal nonce. The order of the fields in the JSON object has no influence.
    for (const char* part : {"link_nonce", "link_random", "seal_nonce"}) {
      const std::vector<uint8_t> b = from_hex(rh.at(part).get<std::string>());
      src.bytes.insert(src.bytes.end(), b.begin(), b.end());
    }
    // 12 + 18 + 12 = 42. The seal nonce is later taken at offset 30, which is valid only with this
    // total.
    ASSERT_EQ(src.bytes.size(), 42u);
    const int64_t expires_at = c.at("expires_at").get<int64_t>();
    const std::string link_nonce = c.at("link_nonce"), link_random = c.at("link_random");
    const std::string claims_json = c.at("claims_json"), link = c.at("link");
    const std::string link_signature = c.at("link_signature"), signing_input = c.at("signing_input");
    const std::vector<uint8_t> blob = from_hex(c.at("sealed_blob_hex").get<std::string>());

    MintOptions options;
    // The options go through the parser as text, so a change in how they are parsed shows up as a
    // different link.
    ASSERT_TRUE(parse_mint_options(options, c.at("options").get<std::string>()));
    const LinkKeys keys{secret, kid, base_url};

    // The whole link through the seam: the recorded bytes, all of them, in order.
    MintResult minted = mint_link_with(keys, options, src.sources());
    ASSERT_TRUE(minted);
    EXPECT_EQ(minted.value().view(), link);
    // A count of 42 shows that no recorded byte was left over, and the flag below shows that no
    // more were asked for.
    EXPECT_EQ(src.used, 42u);
    EXPECT_FALSE(src.overdrawn);

    // The intermediate values, one by one.
    RecordedSources again{src.now, src.bytes, 0, false};
    Result<MintClaims, MintRefusal> claims = mint_claims_with(keys, options, again.sources());
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims.value().expires_at, expires_at);
    EXPECT_EQ(std::string(claims.value().nonce_view()), link_nonce);
    EXPECT_EQ(std::string(claims.value().random_view()), link_random);
    EXPECT_EQ(claims.value().claims_json.view(), claims_json);

    uint8_t enc_key[kSha256DigestLen];
    derive_enc_key(enc_key, as_bytes(secret), as_bytes(kid));
    EXPECT_EQ(to_hex(enc_key, sizeof enc_key), c.at("enc_key_hex"));
    const std::span<const uint8_t, kAesGcmNonceLen> seal_nonce(src.bytes.data() + 30, kAesGcmNonceLen);
    // Seals the recorded claims, not the ones just computed, so that a difference in the claims
    // does not also show up as a sealing failure.
    Result<Text> payload = seal_payload(claims_json, as_bytes(secret), as_bytes(kid), seal_nonce);
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload.value().view(), b64url(blob));

    char exp_buf[kMaxInt64DecimalLen];
    const std::string payload_text(payload.value().view());
    // Joins the signed text by hand in the order kid, expiry, nonce, random, payload. The
    // signature is left out, as it cannot cover itself.
    EXPECT_EQ(signing_input, "v2." + kid + "." + std::string(format_int64(exp_buf, expires_at)) + "." +
                                 link_nonce + "." + link_random + "." + payload_text);
    char signature[kLinkSignatureLen];
    sign_link(signature, as_bytes(secret), LinkFields{kid, expires_at, link_nonce, link_random, payload_text});
    // The signature has no NUL after it, so the length must be given.
    EXPECT_EQ(std::string(signature, kLinkSignatureLen), link_signature);

    // An independent reading with libcrypto: the key, the blob and the signature.
    EXPECT_EQ(to_hex(testing::derive_key(secret, kid)), c.at("enc_key_hex"));
    // open_blob returns an optional, so a tag that does not verify fails this comparison as well.
    EXPECT_EQ(testing::open_blob(blob, testing::derive_key(secret, kid)), claims_json);
    // The link carries the normalised base: one recorded with a trailing slash would not match the
    // head that split_link looks for.
    const auto parts = testing::split_link(link, std::string(normalised_base_url(base_url)));
    ASSERT_TRUE(parts);
    EXPECT_EQ(testing::signing_input_of(*parts), signing_input);
    EXPECT_EQ(testing::expected_signature(secret, *parts), link_signature);
  }
}

TEST_F(LinkVectors, EveryCaseIsMintedByteForByte) { reproduce_every_case(); }

TEST_F(LinkVectors, EveryCaseIsMintedByteForByteOnTheSoftwarePaths) {
  // The features are hidden before any hashing or encoding object is made here. The two assertions
  // then confirm that new objects really choose the software paths; otherwise this test could
  // repeat the previous one unnoticed.
  testing::hide_cpu_features(kCpuAllFeatures);
  ASSERT_EQ(Sha256().path(), sha256_paths().software);
  ASSERT_EQ(Base64urlEncoder().path(), base64url_paths().software);
  reproduce_every_case();
}

// Success is spelled "null", so a case in the "invalid" list can also record that its link must
// open, for instance thanks to its leeway.
const char* reason_of(server::OpenStatus status) {
  return status == server::OpenStatus::kOk ? "null" : server::open_status_name(status);
}

TEST_F(LinkVectors, OpenerAcceptsTheValidLinks) {
  for (const json& c : file_.at("cases")) {
    const std::string name = c.at("name");
    SCOPED_TRACE(name);
    const std::string secret = c.at("secret"), kid = c.at("kid"), link = c.at("link");
    const int64_t now = c.at("now").get<int64_t>();
    const int64_t expires_at = c.at("expires_at").get<int64_t>();
    // Each link is opened twice, first without an expected kid and then with its own, and both
    // must give the same result.
    for (bool pin_kid : {false, true}) {
      server::OpenSettings settings;
      if (pin_kid) settings.expected_kid = kid;
      settings.open_expired_for_diagnostics = true;  // the expired ones' claims are compared too
      const auto params = server::make_open_params(settings);
      ASSERT_TRUE(params);
      // A new object for each pass, so no field can be left over from the one before.
      server::OpenedLink out;
      const server::OpenStatus status = server::open_link(out, link, secret, params.value(), now);
      // The comparison is strict: with an expiry of 100 the link opens at 99 and is expired at
      // 100.
      EXPECT_EQ(status, expires_at > now ? server::OpenStatus::kOk : server::OpenStatus::kExpired);
      EXPECT_EQ(out.kid, kid);
      EXPECT_EQ(out.base_url, normalised_base_url(c.at("base_url").get<std::string>()));
      EXPECT_EQ(out.expires_at, expires_at);
      EXPECT_EQ(out.claims_json, c.at("claims_json").get<std::string>());
    }
  }
}

TEST_F(LinkVectors, OpenerRefusesTheInvalidLinksForTheRecordedReason) {
  for (const json& c : file_.at("invalid")) {
    const std::string name = c.at("name");
    SCOPED_TRACE(name);
    expect_only_fields(c, {"name", "secret", "kid", "link", "reason", "now", "leeway", "base_url"}, name);
    server::OpenSettings settings;
    // Without a time of its own, a case tests something other than expiry.
    const int64_t now = c.contains("now") ? c.at("now").get<int64_t>() : INT64_MIN;
    // A case without a leeway of its own is judged with none.
    settings.leeway_secs = c.contains("leeway") ? c.at("leeway").get<int64_t>() : 0;
    const std::string base_url = c.contains("base_url") ? c.at("base_url").get<std::string>() : "";
    if (c.contains("base_url")) settings.expected_base_url = base_url;
    const auto params = server::make_open_params(settings);
    ASSERT_TRUE(params);
    server::OpenedLink out;
    const server::OpenStatus status = server::open_link(out, c.at("link").get<std::string>(),
                                                        c.at("secret").get<std::string>(), params.value(), now);
    // Compares the characters, not the pointers; the temporary string lives until the end of the
    // statement.
    EXPECT_STREQ(reason_of(status), c.at("reason").get<std::string>().c_str());
    // With these two statuses the link was read in full, so out.kid is compared. After any other
    // refusal the contents of out are not looked at.
    if (status == server::OpenStatus::kOk || status == server::OpenStatus::kExpired) {
      EXPECT_EQ(out.kid, c.at("kid").get<std::string>()) << "the key for which the secret is held";
    }
  }
}

}  // namespace
}  // namespace signedlink
