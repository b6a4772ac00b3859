// The server side of the link format: checks a link's signature and opens
// its sealed claims with the signing secret. Not part of the shipped library,
// which only mints. The reading rules and the order of the reasons are those
// of docs/verifying-links.md, which every verifier of the project follows.
//
// A server makes its OpenParams once, from OpenSettings, with
// make_open_params: unusable settings (a bad key label, a negative leeway, a
// length limit below 1, expected texts that are not UTF-8) are refused there,
// as a SettingsError, and never reach a link. open_link then gives one
// OpenStatus per link. OpenParams is immutable and may be shared by threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "link/link_format.h"

namespace signedlink::server {

// The verdicts, in the order in which the reading steps give them.
enum class OpenStatus {
  kOk,               // authentic, not expired, opened
  kMalformed,        // too long, not well-formed UTF-8, or not of the link's form
  kBaseUrlMismatch,  // does not start with the expected base URL and the route
  kUnknownKey,       // no secret for the key identifier, or not the expected one
  kKeyLookupFailed,  // the key lookup failed for a candidate key identifier
  kBadSignature,     // the signature does not match (wrong secret, or a signed field changed)
  kExpired,          // authentic, but now >= expires_at + leeway (not opened unless asked)
  kCannotOpen,       // authentic, but the payload does not open or is not UTF-8
};

// open_status_text returns a short description of status.
[[nodiscard]] const char* open_status_text(OpenStatus status);

// open_status_name returns the reason's name shared by every verifier
// ("MALFORMED", ...), or "VALID" for kOk.
[[nodiscard]] const char* open_status_name(OpenStatus status);

// The longest link read by default, in bytes: longer than any link a realistic
// request mints (claims of a few hundred bytes, a base URL and key identifier
// of some dozens), and small enough that a verify costs little.
inline constexpr int64_t kDefaultMaxLinkLen = 8192;

// The settings of a verifier, as a caller gives them; make_open_params checks
// them. The views need only live until make_open_params returns.
struct OpenSettings {
  // The 5 bytes of the key label: letters, digits, "-", ".", "_" or "~".
  std::string_view key_label = kKeyLabel;
  int64_t leeway_secs = 0;  // accepted past the expiry; never negative
  // The longest link read, in bytes (at least 1); a longer one is kMalformed
  // before any other work.
  int64_t max_link_len = kDefaultMaxLinkLen;
  // When set, only this key identifier is accepted (well-formed UTF-8).
  std::optional<std::string_view> expected_kid = std::nullopt;
  // When set, only links starting with this base URL (trailing "/" removed)
  // and the route are accepted (well-formed UTF-8).
  std::optional<std::string_view> expected_base_url = std::nullopt;
  // Diagnostics only: open the payload of an authentic expired link too and
  // fill its claims (the verdict stays kExpired). Off, an expired link is
  // never opened, as in every other verifier.
  bool open_expired_for_diagnostics = false;
};

// Why make_open_params refused the settings.
enum class SettingsError {
  kNone,
  kBadKeyLabel,             // not 5 bytes of letters, digits, "-", ".", "_", "~"
  kNegativeLeeway,
  kBadMaxLinkLen,           // below 1
  kExpectedKidNotUtf8,
  kExpectedBaseUrlNotUtf8,
};

// settings_error_text returns a sentence that names the refused setting.
[[nodiscard]] const char* settings_error_text(SettingsError error);

// key_label_is_valid reports whether label is 5 bytes of letters, digits,
// "-", ".", "_" or "~".
[[nodiscard]] bool key_label_is_valid(std::string_view label);

// OpenParams: checked settings, owning copies of their texts. A
// default-made one has the default settings (label "lnkv2" or the build's,
// no leeway, 8192 bytes, no expectations).
class OpenParams {
 public:
  OpenParams() = default;

  [[nodiscard]] std::string_view key_label() const { return {key_label_, sizeof key_label_}; }
  [[nodiscard]] int64_t leeway_secs() const { return leeway_secs_; }
  [[nodiscard]] int64_t max_link_len() const { return max_link_len_; }
  [[nodiscard]] std::optional<std::string_view> expected_kid() const;
  // The expected base URL without its trailing "/" characters.
  [[nodiscard]] std::optional<std::string_view> expected_base_url() const;
  [[nodiscard]] bool open_expired_for_diagnostics() const { return open_expired_; }

 private:
  friend Result<OpenParams, SettingsError> make_open_params(const OpenSettings& settings);
  char key_label_[5] = {kKeyLabel[0], kKeyLabel[1], kKeyLabel[2], kKeyLabel[3], kKeyLabel[4]};
  int64_t leeway_secs_ = 0;
  int64_t max_link_len_ = kDefaultMaxLinkLen;
  std::optional<std::string> expected_kid_;
  std::optional<std::string> expected_base_url_;
  bool open_expired_ = false;
};

// make_open_params checks settings and returns the parameters made from
// them, or the first setting that is unusable.
[[nodiscard]] Result<OpenParams, SettingsError> make_open_params(const OpenSettings& settings);

// What a key lookup found for one key identifier.
enum class KeyAnswer {
  kSecret,  // *secret is set; an empty secret counts as none
  kNone,    // no secret for this key identifier
  kFailed,  // the lookup could not tell (a key store that is down): the link
            // is refused with kKeyLookupFailed, never read as an unknown key
};

// KeyLookup gives the secret for a key identifier. find is called at most
// once per candidate key identifier in one open_link, one call at a time,
// from the left; open_link may run in several threads at once, each calling
// find, so it must be thread-safe. The secret it sets must stay valid until
// open_link returns; open_link copies nothing of it and wipes what it derives.
// The key identifier comes from an unverified link: look it up, never
// interpret it.
class KeyLookup {
 public:
  virtual ~KeyLookup() = default;
  [[nodiscard]] virtual KeyAnswer find(std::string_view kid, std::string_view* secret) const = 0;
};

// KeyLookupFn adapts a callable KeyAnswer(std::string_view kid, std::string_view* secret).
template <class F>
class KeyLookupFn final : public KeyLookup {
 public:
  explicit KeyLookupFn(F f) : f_(std::move(f)) {}
  [[nodiscard]] KeyAnswer find(std::string_view kid, std::string_view* secret) const override {
    return f_(kid, secret);
  }

 private:
  F f_;
};

struct OpenedLink {
  // Filled once the signature verified (kOk, kExpired, kCannotOpen):
  std::string base_url;  // as it stands in the link (not signed)
  std::string kid;
  int64_t expires_at = 0;
  std::string link_nonce;
  std::string link_random;
  // Filled for kOk only (and for kExpired when diagnostics asked for it and
  // the payload opens): the claims JSON exactly as sealed.
  std::string claims_json;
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
// secret, label and kid, writing the claims to claims_json; false when the
// tag does not verify or the text is not well-formed UTF-8. blob is
// overwritten.
[[nodiscard]] bool open_sealed(std::string& claims_json, std::vector<uint8_t>& blob,
                               std::string_view secret, std::string_view label, std::string_view kid);

// open_link checks link at now_secs (Unix seconds) with the secrets of keys
// and fills out. The steps and the first reason to refuse: the length
// (kMalformed), well-formed text and field forms (kMalformed), the route and
// the expectations (kMalformed, kBaseUrlMismatch, kUnknownKey), for each
// candidate split from the left the lookup (kKeyLookupFailed ends it) and the
// signature (kUnknownKey when no candidate had a secret, else
// kBadSignature), the expiry, computed exactly (kExpired), the payload
// (kCannotOpen). Time linear in the link's length.
[[nodiscard]] OpenStatus open_link(OpenedLink& out, std::string_view link, const KeyLookup& keys,
                                   const OpenParams& params, int64_t now_secs);

// open_link checks link with one secret for every key identifier.
[[nodiscard]] OpenStatus open_link(OpenedLink& out, std::string_view link, std::string_view secret,
                                   const OpenParams& params, int64_t now_secs);

// link_from_request returns the link of an HTTP request: base_url (the
// expected base URL, or the request's scheme and host) without its trailing
// "/" characters, followed by the request target as sent (its path and query;
// an absolute-form target gives its own), with exactly the escapes that HTTP
// clients add undone: "%XX" (either case) of a C0 control, space, '"', "#",
// "<", ">", "?", "`", "{", "}", DEL or a byte 0x80-0xFF. Every other escape
// ("%41", "%2F", "%25"), and a "%" not followed by two hex digits, stays.
// The target holds the whole path, so for an expected base URL with a path
// of its own ("https://h/media") pass its scheme and authority ("https://h").
[[nodiscard]] std::string link_from_request(std::string_view base_url, std::string_view target);

// link_from_request_to writes the link of a request to out, which has room
// for base_url.size() + target.size() bytes, and returns its length.
[[nodiscard]] size_t link_from_request_to(char* out, std::string_view base_url, std::string_view target);

}  // namespace signedlink::server
