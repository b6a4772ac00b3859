// Sealing, checked against OpenSSL's libcrypto as an independent opener: the
// blob layout and lengths, the key derivation, tag failure on any change, and
// the length limit.
#include "link/seal_payload.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/link_oracle.h"
#include "support/link_builders.h"

namespace signedlink {
namespace {

using testing::b64url_decode;
using testing::derive_key;
using testing::open_blob;

// The twelve bytes all differ, so a nonce written in another order or at another offset would fail
// the layout check.
constexpr uint8_t kNonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// For claims that are expected to seal: the value is read straight after the check, so a test of a
// refusal has to call seal_payload itself.
std::string seal(const std::string& claims, const std::string& secret, const std::string& kid,
                 const uint8_t (&nonce)[12] = kNonce) {
  Result<Text> r = seal_payload(claims, as_bytes(secret), as_bytes(kid), nonce);
  EXPECT_TRUE(r);
  return std::string(r.value().view());
}

// The blob is a 12-byte nonce, as many ciphertext bytes as there are claims, and a 16-byte tag.
// For 16 bytes that is 44, which unpadded base64url turns into 14 groups of four characters plus
// three, 59 in all. Lengths 15, 16 and 17 lie around the AES block size and show that nothing is
// rounded up to a block.
TEST(SealPayload, LengthsAndLayoutOpenWithAnIndependentReader) {
  // claims length -> blob length, text length
  const struct { size_t n, blob, text; } cases[] = {
      {0, 28, 38}, {1, 29, 39}, {15, 43, 58}, {16, 44, 59}, {17, 45, 60}, {180, 208, 278}};
  for (const auto& c : cases) {
    const std::string claims(c.n, 'c');
    const std::string text = seal(claims, "secret", "kid");
    EXPECT_EQ(text.size(), c.text) << c.n;
    // The alphabet has no padding sign and no dot, so a payload cannot be mistaken for two of the
    // link's dot-separated fields.
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    const std::vector<uint8_t> blob = b64url_decode(text);
    ASSERT_EQ(blob.size(), c.blob) << c.n;
    EXPECT_TRUE(std::equal(kNonce, kNonce + 12, blob.begin())) << "the blob starts with the nonce";
    EXPECT_EQ(open_blob(blob, derive_key("secret", "kid")), claims) << c.n;
  }
}

TEST(SealPayload, KeyDerivationTakesBytesUnchanged) {
  const struct { const char* name; std::string secret, kid; } cases[] = {
      {"empty secret and kid", "", ""},
      {"non-ASCII", "s\xc3\xa9" "cr\xe2\x82\xac" "t", "k\xe4\xb8\xad"},
      {"label inside the secret", std::string("x") + SIGNEDLINK_KEY_LABEL + "y", SIGNEDLINK_KEY_LABEL},
      {"long secret", std::string(300, 'z'), "k.with.dots"},
  };
  for (const auto& c : cases) {
    const std::string claims = "{\"id\":\"x\"}";
    const std::vector<uint8_t> blob = b64url_decode(seal(claims, c.secret, c.kid));
    EXPECT_EQ(open_blob(blob, derive_key(c.secret, c.kid)), claims) << c.name;
    // Moving a byte between the secret and the key identifier changes the key.
    if (!c.secret.empty()) {
      // The shorter secret and longer kid still join to the same bytes, so a key made from the
      // bare concatenation would open the blob here. An empty secret is left out because it has no
      // last byte to move.
      const std::string s2 = c.secret.substr(0, c.secret.size() - 1);
      const std::string k2 = c.secret.substr(c.secret.size() - 1) + c.kid;
      EXPECT_FALSE(open_blob(blob, derive_key(s2, k2))) << c.name;
    }
  }
  uint8_t key[32], expected[32];
  derive_enc_key(key, {}, {});
  // The 5 is the label's length without its terminating NUL, and has to change with the label.
  SHA256(reinterpret_cast<const unsigned char*>(SIGNEDLINK_KEY_LABEL), 5, expected);
  EXPECT_EQ(0, std::memcmp(key, expected, 32)) << "empty secret and kid: the key is SHA-256 of the label";
}

// These 18 bytes of claims make a 46-byte blob, so the loop flips one bit in turn in the nonce (0
// to 11), the ciphertext (12 to 29) and the tag (30 to 45). Each round starts from a new copy, so
// exactly one byte is wrong.
TEST(SealPayload, AnyChangedByteFailsTheTag) {
  const std::string claims = "{\"e\":1,\"id\":\"tt1\"}";
  const std::vector<uint8_t> blob = b64url_decode(seal(claims, "secret", "kid"));
  const std::vector<uint8_t> key = derive_key("secret", "kid");
  for (size_t i = 0; i < blob.size(); ++i) {
    std::vector<uint8_t> changed = blob;
    changed[i] ^= 0x01;
    EXPECT_FALSE(open_blob(changed, key)) << "byte " << i;
  }
}

// The nonce travels at the front of the blob, which is why open_payload needs just the secret and
// the kid to open either text.
TEST(SealPayload, FreshNonceGivesADifferentPayloadThatOpensTheSame) {
  const uint8_t other[12] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  const std::string a = seal("same claims", "s", "k");
  const std::string b = seal("same claims", "s", "k", other);
  EXPECT_NE(a, b);
  EXPECT_EQ(testing::open_payload(a, "s", "k"), "same claims");
  EXPECT_EQ(testing::open_payload(b, "s", "k"), "same claims");
}

TEST(SealPayload, RefusesClaimsBeyondWhatOneNonceMayEncrypt) {
  // A read-only, never touched mapping gives a valid range of the refused
  // length without using memory; the length is checked before any read.
  // On 32-bit ABIs no length reaches the limit.
  if (uint64_t{SIZE_MAX} <= kAesGcmMaxPlaintextLen) GTEST_SKIP() << "sizes cannot pass the limit";
  const size_t too_long = static_cast<size_t>(kAesGcmMaxPlaintextLen + 1);
  void* p = mmap(nullptr, too_long, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) GTEST_SKIP() << "no address space for the limit test";
  Result<Text> r = seal_payload(std::string_view(static_cast<const char*>(p), too_long),
                                as_bytes("s"), as_bytes("k"), kNonce);
  // Unmapped before the assertion, because a failed ASSERT returns from the test at once and would
  // leave the range mapped.
  munmap(p, too_long);
  ASSERT_FALSE(r);
  // The prefix is 16 characters long; the wording after it is left open.
  EXPECT_EQ(r.error().view().substr(0, 16), "encrypt failed: ");
}

}  // namespace
}  // namespace signedlink
