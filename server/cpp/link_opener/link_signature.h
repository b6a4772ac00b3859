// link_signature_bytes: the signature an opener expects of a link, computed
// over the signed text that put_signed_head makes (the bytes the mint signs),
// fed to the MAC piece by piece so that the text is never built.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "base/decimal.h"
#include "base/text.h"
#include "crypto/hmac_sha256.h"
#include "link/link_format.h"
#include "link/link_text.h"

namespace signedlink {

// link_signature_bytes writes the 16 signature bytes (before base64url) of
// the signed text of fields, keyed by secret.
inline void link_signature_bytes(uint8_t out[kLinkSignatureBytes], std::span<const uint8_t> secret,
                                 const LinkFields& fields) {
  char exp_digits[kMaxInt64DecimalLen];
  HmacSha256 mac(secret);
  put_signed_head([&mac](std::string_view s) { mac.update(as_bytes(s)); }, fields,
                  format_int64(exp_digits, fields.expires_at));
  mac.update(as_bytes(fields.sealed_payload));
  with_link_signature(mac, [out](std::span<const uint8_t, kLinkSignatureBytes> sig) {
    std::memcpy(out, sig.data(), kLinkSignatureBytes);
  });
}

}  // namespace signedlink
