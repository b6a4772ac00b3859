// An independent reading of links for tests, built on OpenSSL's libcrypto:
// splits a link into its fields, recomputes the signature, derives the key and
// opens the sealed payload. Nothing here uses the library's own primitives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace signedlink::testing {

struct LinkParts {
  std::string base;  // before "/r/v2."
  std::string kid;
  std::string exp, link_nonce, link_random, signature, payload;
};

// split_link reads link from the right, taking the key identifier as
// everything between the first "/r/v2." after expected_base and the five
// last fields.
std::optional<LinkParts> split_link(const std::string& link, const std::string& expected_base);

std::vector<uint8_t> b64url_decode(const std::string& text);  // aborts on bad input
std::string b64url_encode(const std::vector<uint8_t>& bytes);

// The signed text and the 22-character signature of parts under secret.
std::string signing_input_of(const LinkParts& parts);
std::string expected_signature(const std::string& secret, const LinkParts& parts);

// SHA-256(secret || label || kid).
std::vector<uint8_t> derive_key(const std::string& secret, const std::string& kid);

// Opens a sealed payload text; nullopt when the tag does not verify.
std::optional<std::string> open_payload(const std::string& payload_text, const std::string& secret,
                                        const std::string& kid);
std::optional<std::string> open_blob(const std::vector<uint8_t>& blob, const std::vector<uint8_t>& key);

}  // namespace signedlink::testing
