// Link signature (HMAC-SHA-256, RFC 2104) and link text.
#include "link/link_text.h"

#include "base/base64url.h"
#include "base/decimal.h"
#include "base/memory.h"
#include "crypto/hmac_sha256.h"

namespace signedlink {

void link_signature_bytes(uint8_t out[kLinkSignatureBytes], std::span<const uint8_t> secret,
                          const LinkFields& fields) {
  char exp_digits[kMaxInt64DecimalLen];
  const std::string_view exp = format_int64(exp_digits, fields.expires_at);
  // The signed text is fed to the MAC piece by piece, so it is never built.
  HmacSha256 mac(secret);
  mac.update(as_bytes(kLinkVersion));
  mac.update(as_bytes("."));
  mac.update(as_bytes(fields.kid));
  mac.update(as_bytes("."));
  mac.update(as_bytes(exp));
  mac.update(as_bytes("."));
  mac.update(as_bytes(fields.link_nonce));
  mac.update(as_bytes("."));
  mac.update(as_bytes(fields.link_random));
  mac.update(as_bytes("."));
  mac.update(as_bytes(fields.sealed_payload));
  uint8_t full[kSha256DigestLen];
  mac.final(full);
  for (size_t i = 0; i < kLinkSignatureBytes; ++i) out[i] = full[i];
  secure_wipe(full, sizeof full);
}

void sign_link(char out[kLinkSignatureLen], std::span<const uint8_t> secret, const LinkFields& fields) {
  uint8_t sig[kLinkSignatureBytes];
  link_signature_bytes(sig, secret, fields);
  base64url_encode_to(out, {sig, sizeof sig});
}

std::string_view normalised_base_url(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return base_url;
}

Text assemble_link(std::string_view base_url, const LinkFields& fields, std::string_view link_signature) {
  char exp_digits[kMaxInt64DecimalLen];
  const std::string_view exp = format_int64(exp_digits, fields.expires_at);
  const std::string_view base = normalised_base_url(base_url);
  const std::string_view parts[] = {fields.kid, exp, fields.link_nonce, fields.link_random,
                                    link_signature, fields.sealed_payload};
  size_t len = checked_size_add(base.size(), kLinkRoute.size() + 5);
  for (std::string_view p : parts) len = checked_size_add(len, p.size());
  Text link;
  // One byte more, for the NUL that the host string conversion appends.
  link.reserve(checked_size_add(len, 1));
  link.append(base);
  link.append(kLinkRoute);
  for (size_t i = 0; i < 6; ++i) {
    if (i != 0) link.push_back('.');
    link.append(parts[i]);
  }
  return link;
}

}  // namespace signedlink
