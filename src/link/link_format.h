// The link format's fixed parts, in one place for the mint, the opener and
// the vector writer: the version, the route that joins the base URL to the
// fields, the byte and text lengths of the fixed-size fields, and the key
// label. A link is
// "<base>/r/v2.<kid>.<expires_at>.<link_nonce>.<link_random>.<link_signature>.<sealed_payload>"
// and its signed text is
// "v2.<kid>.<expires_at>.<link_nonce>.<link_random>.<sealed_payload>".
#pragma once

#include <cstddef>
#include <string_view>

#include "base/base64url.h"

namespace signedlink {

// The version that opens the signed text, and the route that puts it after
// the base URL.
inline constexpr std::string_view kLinkVersion = "v2";
inline constexpr std::string_view kLinkRoute = "/r/v2.";

// The random texts and the signature: raw bytes, and their base64url length.
inline constexpr size_t kLinkNonceBytes = 12;
inline constexpr size_t kLinkNonceLen = base64url_len(kLinkNonceBytes);  // 16
inline constexpr size_t kLinkRandomBytes = 18;
inline constexpr size_t kLinkRandomLen = base64url_len(kLinkRandomBytes);  // 24
inline constexpr size_t kLinkSignatureBytes = 16;  // HMAC-SHA-256 cut to its first 16 bytes
inline constexpr size_t kLinkSignatureLen = base64url_len(kLinkSignatureBytes);  // 22

// The 5 bytes that mark the derived key as the link encryption key; a build
// setting shared with every party that opens links.
inline constexpr std::string_view kKeyLabel = SIGNEDLINK_KEY_LABEL;
static_assert(kKeyLabel.size() == 5, "the key label is 5 bytes");
static_assert(kLinkRoute.substr(3, 2) == kLinkVersion, "the route carries the version");

}  // namespace signedlink
