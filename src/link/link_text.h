// The link's signature and text. The signed text is
// "v2.<kid>.<expires_at>.<link_nonce>.<link_random>.<sealed_payload>"; the
// link is "<base without trailing slashes>/r/v2.<kid>.<expires_at>.<link_nonce>.
// <link_random>.<link_signature>.<sealed_payload>".
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/base64url.h"
#include "base/memory.h"
#include "base/text.h"
#include "crypto/hmac_sha256.h"
#include "link/link_format.h"

namespace signedlink {

// The parts of one link, as texts.
struct LinkFields {
  std::string_view kid;
  int64_t expires_at = 0;
  std::string_view link_nonce;
  std::string_view link_random;
  std::string_view sealed_payload;
};

// normalised_base_url returns base_url without its trailing "/" characters.
[[nodiscard]] std::string_view normalised_base_url(std::string_view base_url);

// put_signed_head makes the bytes of the signed text's head,
// "v2.<kid>.<expires_at>.<link_nonce>.<link_random>.", handing them in order
// to put (a callable taking std::string_view); exp is expires_at in decimal.
// It is the one place those bytes are made: the mint writes them into its
// link text, an opener feeds them to its MAC. The signed text is the head
// followed by the sealed payload.
template <class Put>
inline void put_signed_head(Put&& put, const LinkFields& fields, std::string_view exp) {
  put(kLinkVersion);
  put(std::string_view("."));
  put(fields.kid);
  put(std::string_view("."));
  put(exp);
  put(std::string_view("."));
  put(fields.link_nonce);
  put(std::string_view("."));
  put(fields.link_random);
  put(std::string_view("."));
}

// with_link_signature finishes mac (keyed with the secret, having absorbed
// the signed text) and hands use the 16 signature bytes (before base64url):
// the leading bytes of the HMAC-SHA-256. The full digest is wiped after.
template <class Use>
inline void with_link_signature(HmacSha256& mac, Use&& use) {
  uint8_t full[kSha256DigestLen];
  mac.final(full);
  use(std::span<const uint8_t, kLinkSignatureBytes>(full, kLinkSignatureBytes));
  secure_wipe(full, sizeof full);
}

// LinkDraft: a link text made at its full length with everything but the
// signature and the sealed payload written; the two are filled in place, so
// neither needs a text of its own. signed_head is the signed text's start,
// "v2.<kid>.<expires_at>.<link_nonce>.<link_random>.", inside the link.
struct LinkDraft {
  Text text;
  std::string_view signed_head;
  char* signature = nullptr;  // kLinkSignatureLen characters
  char* payload = nullptr;    // the payload's characters, up to the end of the text
  size_t payload_len = 0;
};

// The spare room of every link text: bytes a caller may append without the
// text growing (the binding appends a C string's NUL).
inline constexpr size_t kLinkTextSpareLen = 1;

// draft_link returns the draft of the link for base_url and the fields (their
// sealed_payload is not read) with a sealed payload of payload_len
// characters, and kLinkTextSpareLen bytes of spare room, the first of them a
// NUL: the text is a C string as it stands, written long before it is read
// as one.
[[nodiscard]] LinkDraft draft_link(std::string_view base_url, const LinkFields& fields,
                                   size_t payload_len);

// sign_draft writes the signature of a draft whose payload is filled in: the
// signed text is its head followed by its payload. mac is keyed with the
// secret and has absorbed nothing yet; b64 encodes the signature.
void sign_draft(LinkDraft& draft, HmacSha256& mac, const Base64urlEncoder& b64);
// sign_draft(draft, mac) encodes the signature on the path chosen now.
inline void sign_draft(LinkDraft& draft, HmacSha256& mac) { sign_draft(draft, mac, Base64urlEncoder()); }

}  // namespace signedlink
