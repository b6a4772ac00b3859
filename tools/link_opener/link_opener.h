// The server side of the link format: checks a link's signature and opens
// its sealed claims with the signing secret. Not part of the shipped library,
// which only mints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace signedlink::server {

enum class OpenStatus {
  kOk,            // authentic, opened, not expired
  kMalformed,     // not of the link's form
  kUnknownKey,    // an empty secret, or a key identifier other than the expected one
  kBadSignature,  // the signature does not match (wrong secret, or a signed field changed)
  kCannotOpen,    // signed, but the payload does not open under the derived key
  kExpired,       // authentic, but now >= expiry + leeway (claims filled when they open)
};

// open_status_text returns a short description of status.
[[nodiscard]] const char* open_status_text(OpenStatus status);

struct OpenParams {
  int64_t now_secs = 0;     // the caller's clock, Unix seconds
  int64_t leeway_secs = 0;  // accepted past the expiry
  // When set, only this key identifier is accepted.
  std::optional<std::string_view> expected_kid;
};

struct OpenedLink {
  std::string base_url;  // as it stands in the link (not signed)
  std::string kid;
  int64_t expires_at = 0;
  std::string claims_json;  // filled for kOk and kExpired
};

// The most places where the route could end that are tried without an
// expected key identifier; each costs one HMAC over the link.
inline constexpr size_t kMaxRouteCandidates = 8;

// open_link checks link with secret and fills out. The fields after the key
// identifier never hold ".", so the link is read from the right; the key
// identifier may hold "." and even "/r/v2.", so every place where the route
// could end is tried (at most kMaxRouteCandidates, else the link is
// malformed) and the one whose signature verifies is taken. The checks come
// in the order form, key identifier, signature, expiry, payload, as in the
// JVM verifier, so both give the same reason for a link.
[[nodiscard]] OpenStatus open_link(OpenedLink& out, std::string_view link, std::string_view secret,
                                   const OpenParams& params);

}  // namespace signedlink::server
