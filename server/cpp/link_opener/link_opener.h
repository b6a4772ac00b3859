// The server side of the link format: checks a link's signature and opens
// its sealed claims with the signing secret. Not part of the shipped library,
// which only mints. The reading rules and the order of the reasons are those
// of docs/verifying-links.md, which every verifier of the project follows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/link_format.h"

namespace signedlink::server {

// The verdicts, in the order in which the reading steps give them.
enum class OpenStatus {
  kOk,               // authentic, not expired, opened
  kMalformed,        // not well-formed UTF-8, or not of the link's form
  kBaseUrlMismatch,  // does not start with the expected base URL and the route
  kUnknownKey,       // no secret for the key identifier, or not the expected one
  kBadSignature,     // the signature does not match (wrong secret, or a signed field changed)
  kExpired,          // authentic, but now >= expires_at + leeway (claims filled when they open)
  kCannotOpen,       // authentic, but the payload does not open or is not UTF-8
  kBadSettings,      // the settings are unusable (a negative leeway): no link is read
};

// open_status_text returns a short description of status.
[[nodiscard]] const char* open_status_text(OpenStatus status);

// open_status_name returns the reason's name shared by every verifier
// ("MALFORMED", ...), or "VALID" for kOk and "BAD_SETTINGS" for kBadSettings.
[[nodiscard]] const char* open_status_name(OpenStatus status);

struct OpenParams {
  int64_t now_secs = 0;     // the caller's clock, Unix seconds
  int64_t leeway_secs = 0;  // accepted past the expiry; negative is kBadSettings
  // When set, only this key identifier is accepted.
  std::optional<std::string_view> expected_kid;
  // When set, only links starting with this base URL (trailing "/" removed)
  // and the route are accepted.
  std::optional<std::string_view> expected_base_url;
};

// KeyLookup gives the secret for a key identifier: find returns true and sets
// *secret, or returns false when it has none. An empty secret counts as none.
// The key identifier comes from an unverified link: look it up, never
// interpret it.
struct KeyLookup {
  const void* ctx = nullptr;
  bool (*find)(const void* ctx, std::string_view kid, std::string_view* secret) = nullptr;
};

struct OpenedLink {
  std::string base_url;  // as it stands in the link (not signed)
  std::string kid;
  int64_t expires_at = 0;
  std::string link_nonce;
  std::string link_random;
  std::string claims_json;  // filled for kOk, and for kExpired when the payload opens
};

// The most places where the route could end that are tried without an
// expected base URL or key identifier; each costs one HMAC over the link.
inline constexpr size_t kMaxRouteCandidates = 8;

// LinkParts: a link cut at its last five dots, every field's form checked.
// The views point into the link.
struct LinkParts {
  std::string_view prefix;  // "<base>/r/v2.<kid>"
  int64_t expires_at = 0;
  std::string_view link_nonce, link_random, link_signature, sealed_payload;
  uint8_t signature[kLinkSignatureBytes] = {};
  std::vector<uint8_t> blob;  // the sealed payload's bytes (not secret: the link carries them)
};

// read_link_parts checks that link is well-formed UTF-8 and cuts it at its
// last five dots, checking each field's form (expiry decimal and range,
// lengths, strict base64url, a blob of at least 28 bytes); false when any
// check fails.
[[nodiscard]] bool read_link_parts(LinkParts& out, std::string_view link);

// RouteCandidates: the offsets in the prefix of the "/r/v2." after which the
// key identifier may start, from the left.
struct RouteCandidates {
  size_t at[kMaxRouteCandidates] = {};
  size_t num = 0;
};

// route_candidates finds where the key identifier may start in prefix. With
// an expected base URL or key identifier there is one candidate at most (and
// kBaseUrlMismatch or kUnknownKey when the text does not fit); otherwise
// every "/r/v2." is one, and more than kMaxRouteCandidates is kMalformed, as
// is a prefix without the route. Linear in the prefix's length.
[[nodiscard]] OpenStatus route_candidates(RouteCandidates& out, std::string_view prefix,
                                          const OpenParams& params);

// open_sealed opens blob (nonce, ciphertext, tag) under the key derived from
// secret and kid, writing the claims to claims_json; false when the tag does
// not verify or the text is not well-formed UTF-8. blob is overwritten.
[[nodiscard]] bool open_sealed(std::string& claims_json, std::vector<uint8_t>& blob,
                               std::string_view secret, std::string_view kid);

// open_link checks link with the secrets of keys and fills out. The steps and
// the first reason to refuse: well-formed text and field forms (kMalformed),
// the route and the expectations (kMalformed, kBaseUrlMismatch, kUnknownKey),
// the signature for each candidate split from the left (kUnknownKey when no
// candidate had a secret, else kBadSignature), the expiry, computed exactly
// (kExpired), the payload (kCannotOpen). out's fields are filled once the
// signature verifies. Time linear in the link's length.
[[nodiscard]] OpenStatus open_link(OpenedLink& out, std::string_view link, const KeyLookup& keys,
                                   const OpenParams& params);

// open_link checks link with one secret for every key identifier.
[[nodiscard]] OpenStatus open_link(OpenedLink& out, std::string_view link, std::string_view secret,
                                   const OpenParams& params);

}  // namespace signedlink::server
