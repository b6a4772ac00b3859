// Link reading for tests, with OpenSSL's libcrypto.
#include "support/link_oracle.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstdlib>

namespace signedlink::testing {

// Takes links apart and recomputes their secrets-based parts with libcrypto, as a second opinion
// on the mint. split_link yields the LinkParts from which signing_input_of rebuilds the signed
// text for expected_signature; derive_key gives the key with which open_blob decrypts the decoded
// payload. The functions keep no state between calls.
std::optional<LinkParts> split_link(const std::string& link, const std::string& expected_base) {
  const std::string head = expected_base + "/r/v2.";
  if (link.compare(0, head.size(), head) != 0) return std::nullopt;
  std::string rest = link.substr(head.size());
  std::string fields[5];
  // Cutting from the right lets the kid hold dots: "a.b.17.N.R.S.P" gives P, S, R, N and 17 in
  // turn and leaves "a.b" as the kid.
  for (int i = 4; i >= 0; --i) {
    size_t dot = rest.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    fields[i] = rest.substr(dot + 1);
    rest.resize(dot);
  }
  return LinkParts{expected_base, rest, fields[0], fields[1], fields[2], fields[3], fields[4]};
}

std::vector<uint8_t> b64url_decode(const std::string& text) {
  std::string std_text = text;
  for (char& c : std_text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (std_text.size() % 4 != 0) std_text.push_back('=');
  std::vector<uint8_t> out(std_text.size() / 4 * 3 + 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(std_text.data()),
                          static_cast<int>(std_text.size()));
  if (n < 0) std::abort();
  // EVP_DecodeBlock counts the padding as decoded zero bytes, so they are cut off here: 22
  // characters get two "=", decode to 18 bytes and keep 16.
  size_t pad = std_text.size() - text.size();
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string b64url_encode(const std::vector<uint8_t>& bytes) {
  // Leaves room for the last partial group and the NUL that EVP_EncodeBlock adds: 16 bytes reserve
  // 28 characters, of which 24 and the NUL are written.
  std::string out(bytes.size() / 3 * 4 + 8, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

std::string signing_input_of(const LinkParts& p) {
  return "v2." + p.kid + "." + p.exp + "." + p.link_nonce + "." + p.link_random + "." + p.payload;
}

std::string expected_signature(const std::string& secret, const LinkParts& parts) {
  const std::string input = signing_input_of(parts);
  unsigned char mac[32];
  unsigned int mac_len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &mac_len);
  return b64url_encode(std::vector<uint8_t>(mac, mac + 16));
}

std::vector<uint8_t> derive_key(const std::string& secret, const std::string& kid) {
  // The three parts are joined with no separator or length between them, so their order and exact
  // bytes decide the key.
  const std::string text = secret + SIGNEDLINK_KEY_LABEL + kid;
  std::vector<uint8_t> key(32);
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), key.data());
  return key;
}

std::optional<std::string> open_blob(const std::vector<uint8_t>& blob, const std::vector<uint8_t>& key) {
  // 12 bytes of nonce and 16 of tag are the least a blob can hold. The check also keeps the
  // subtraction below from wrapping; exactly 28 bytes open to an empty text.
  if (blob.size() < 28) return std::nullopt;
  const size_t n = blob.size() - 28;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string plain(n, '\0');
  int len = 0;
  // The order matters: cipher, nonce length, then key and nonce. The tag must be set before
  // EVP_DecryptFinal_ex, which is the call that verifies it.
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), blob.data()) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                              blob.data() + 12, static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16,
                                const_cast<uint8_t*>(blob.data() + 12 + n)) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // plain is already filled before the tag is checked, so it must not be returned when a step
  // failed.
  if (!ok) return std::nullopt;
  return plain;
}

std::optional<std::string> open_payload(const std::string& payload_text, const std::string& secret,
                                        const std::string& kid) {
  // A character outside the alphabet aborts in b64url_decode; only a short blob or a failed
  // decryption gives nullopt.
  return open_blob(b64url_decode(payload_text), derive_key(secret, kid));
}

}  // namespace signedlink::testing
