// ChaCha20 against RFC 8439: the block-function examples of section 2.3.2 and
// Appendix A.1, the encryption vectors of Appendix A.2 and section 2.4.2 (read
// from the vectors folder), and libcrypto's ChaCha20 for every length from 0 to
// 1024 and for counters that cross a byte boundary.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <set>
#include <string>
#include <vector>

#include "crypto/chacha20.h"
#include "support/vector_file.h"

namespace signedlink {
namespace {

using testing::from_hex;
using testing::to_hex;

// The spans have fixed extents of 32 and 12, built from bare pointers, so the vectors' own sizes
// are not checked here: key must hold at least 32 bytes and nonce at least 12. The size of out
// alone tells the generator how much to produce, so len need not be a multiple of 64.
std::vector<uint8_t> keystream(const std::vector<uint8_t>& key, uint32_t counter,
                               const std::vector<uint8_t>& nonce, size_t len) {
  std::vector<uint8_t> out(len);
  chacha20_keystream(out, std::span<const uint8_t, 32>(key.data(), 32), counter,
                     std::span<const uint8_t, 12>(nonce.data(), 12));
  return out;
}

// Takes a by value, so the caller's plaintext stays intact. The loop runs over a's length, so b
// must be at least as long; callers draw exactly that many keystream bytes.
std::vector<uint8_t> xor_bytes(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] ^= b[i];
  return a;
}

// Holds borrowed pointers to hex text, so the strings must outlive the case.
struct BlockCase {
  const char* name;
  const char* key;
  uint32_t counter;
  const char* nonce;
  const char* block;
};

TEST(ChaCha20, BlockFunctionRfcExamples) {
  // 64 hex digits make the 32-byte key. It is a named string declared ahead of the table because
  // the cases keep its c_str().
  const std::string zero_key(64, '0');
  const BlockCase cases[] = {
      {"2.3.2", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 1,
       "000000090000004a00000000",
       "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
       "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e"},
      {"A.1 #1", zero_key.c_str(), 0, "000000000000000000000000",
       "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
       "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586"},
      {"A.1 #2", zero_key.c_str(), 1, "000000000000000000000000",
       "9f07e7be5551387a98ba977c732d080dcb0f29a048e3656912c6533e32ee7aed"
       "29b721769ce64e43d57133b074d839d531ed1f28510afb45ace10a1f4b794d6f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> key = from_hex(c.key), nonce = from_hex(c.nonce);
    EXPECT_EQ(to_hex(keystream(key, c.counter, nonce, 64)), c.block);
  }
}

TEST(ChaCha20, EncryptionVectorsAppendixA2) {
  auto records = testing::read_rsp(testing::vector_path("rfc8439/rfc7539.txt"));
  ASSERT_EQ(records.size(), 3u);
  const std::set<std::string> expected_fields = {"COUNT", "KEY", "NONCE", "INITIAL_BLOCK_COUNTER",
                                                 "PLAINTEXT", "CIPHERTEXT"};
  for (const auto& r : records) {
    SCOPED_TRACE("COUNT = " + r.at("COUNT"));
    std::set<std::string> fields;
    for (const auto& [name, value] : r.fields) fields.insert(name);
    // Comparing the whole set of names catches a missing field as well as an unexpected one,
    // before any value is used.
    ASSERT_EQ(fields, expected_fields);
    std::vector<uint8_t> plain = r.hex("PLAINTEXT");
    auto stream = keystream(r.hex("KEY"), static_cast<uint32_t>(std::stoul(r.at("INITIAL_BLOCK_COUNTER"))),
                            r.hex("NONCE"), plain.size());
    EXPECT_EQ(to_hex(xor_bytes(plain, stream)), r.at("CIPHERTEXT"));
  }
}

TEST(ChaCha20, EncryptionExampleSection242) {
  auto doc = nlohmann::json::parse(
      testing::read_file(testing::vector_path("rfc8439/chacha20_rfc_2.4.2_test.json")));
  size_t num_cases = 0;
  for (const auto& group : doc.at("testGroups")) {
    for (const auto& t : group.at("tests")) {
      ++num_cases;
      std::vector<uint8_t> msg = from_hex(t.at("msg").get<std::string>());
      auto stream = keystream(from_hex(t.at("key").get<std::string>()), t.at("init_counter").get<uint32_t>(),
                              from_hex(t.at("iv").get<std::string>()), msg.size());
      EXPECT_EQ(to_hex(xor_bytes(msg, stream)), t.at("ct").get<std::string>());
    }
  }
  // Without this count, a file with empty groups would pass with nothing compared.
  EXPECT_EQ(num_cases, 1u);
}

// libcrypto's EVP_chacha20 takes a 16-byte IV: the 32-bit counter (little
// endian) followed by the 96-bit nonce.
std::vector<uint8_t> libcrypto_keystream(const std::vector<uint8_t>& key, uint32_t counter,
                                         const std::vector<uint8_t>& nonce, size_t len) {
  // Counter 255 gives ff 00 00 00 and 0xFFFFFFF0 gives f0 ff ff ff; the nonce then fills bytes 4
  // to 15.
  uint8_t iv[16] = {static_cast<uint8_t>(counter), static_cast<uint8_t>(counter >> 8),
                    static_cast<uint8_t>(counter >> 16), static_cast<uint8_t>(counter >> 24)};
  std::copy(nonce.begin(), nonce.end(), iv + 4);
  // Encrypting zeros yields the keystream itself, since the cipher XORs it into the input. The
  // spare byte keeps out non-empty when len is 0; the final resize drops it.
  std::vector<uint8_t> zeros(len), out(len + 1);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int out_len = 0;
  EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, key.data(), iv);
  EVP_EncryptUpdate(ctx, out.data(), &out_len, zeros.data(), static_cast<int>(len));
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(out_len));
  return out;
}

TEST(ChaCha20, MatchesLibcryptoForEveryLength) {
  std::vector<uint8_t> key(32), nonce(12);
  // The step of 7 wraps modulo 256 (i = 14 gives 0x02) yet keeps all 32 key bytes distinct, so
  // swapped key bytes would change the result.
  for (size_t i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(0xA0 + i * 7);
  for (size_t i = 0; i < 12; ++i) nonce[i] = static_cast<uint8_t>(0x11 * i);
  // 1024 bytes take 16 blocks: from 255 the second block carries into the next counter byte, and
  // from 0xFFFFFFF0 the sixteenth uses 0xFFFFFFFF, the last value before a wrap.
  for (uint32_t counter : {0u, 255u, 0xFFFFFFF0u}) {
    for (size_t len = 0; len <= 1024; ++len) {
      ASSERT_EQ(keystream(key, counter, nonce, len), libcrypto_keystream(key, counter, nonce, len))
          << "counter " << counter << " length " << len;
    }
  }
}

TEST(ChaCha20DeathTest, CounterExhaustionEndsTheProcess) {
  std::vector<uint8_t> key(32), nonce(12);
  // The last block has counter 2^32 - 1; one block more has none.
  EXPECT_EQ(keystream(key, 0xFFFFFFFFu, nonce, 64).size(), 64u);
  // Byte 65 needs a second block, whose counter would wrap to 0 and reuse that block's keystream.
  // The macro runs the call in a child process and matches the message on its stderr.
  EXPECT_DEATH(keystream(key, 0xFFFFFFFFu, nonce, 65), "block counter exhausted");
}

}  // namespace
}  // namespace signedlink
