// Link signature (HMAC-SHA-256, RFC 2104) and link text.
#include "link/link_text.h"

#include <cstring>
#include <utility>

#include "base/base64url.h"
#include "base/decimal.h"
#include "base/fatal.h"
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

namespace {

char* put(char* p, std::string_view s) {
  copy_bytes(p, s.data(), s.size());
  return p + s.size();
}

}  // namespace

LinkDraft draft_link(std::string_view base_url, const LinkFields& fields, size_t payload_len) {
  char exp_digits[kMaxInt64DecimalLen];
  const std::string_view exp = format_int64(exp_digits, fields.expires_at);
  const std::string_view base = normalised_base_url(base_url);
  // The route and five dots, the fixed-length texts, then the others.
  constexpr size_t kFixedLen = kLinkRoute.size() + 5 + kLinkSignatureLen;
  size_t len = checked_size_add(base.size(), kFixedLen + exp.size());
  len = checked_size_add(len, fields.kid.size());
  len = checked_size_add(len, fields.link_nonce.size() + fields.link_random.size());
  len = checked_size_add(len, payload_len);

  LinkDraft d;
  d.text.reserve(checked_size_add(len, 1));
  char* const start = d.text.append_uninitialized(len);
  char* p = put(start, base);
  // The route is "/r/" then the version and a dot; the signed text starts at the version.
  constexpr size_t kRouteHeadLen = kLinkRoute.size() - kLinkVersion.size() - 1;
  char* const head = put(p, {kLinkRoute.data(), kRouteHeadLen});
  p = put(head, kLinkVersion);
  *p++ = '.';
  p = put(p, fields.kid);
  *p++ = '.';
  p = put(p, exp);
  *p++ = '.';
  p = put(p, fields.link_nonce);
  *p++ = '.';
  p = put(p, fields.link_random);
  *p++ = '.';
  d.signed_head = std::string_view(head, static_cast<size_t>(p - head));
  d.signature = p;
  p += kLinkSignatureLen;
  *p++ = '.';
  d.payload = p;
  d.payload_len = payload_len;
  return d;
}

void sign_draft(LinkDraft& draft, HmacSha256& mac) {
  mac.update(as_bytes(draft.signed_head));
  mac.update(as_bytes({draft.payload, draft.payload_len}));
  uint8_t full[kSha256DigestLen];
  mac.final(full);
  base64url_encode_to(draft.signature, {full, kLinkSignatureBytes});
  secure_wipe(full, sizeof full);
}

Text assemble_link(std::string_view base_url, const LinkFields& fields, std::string_view link_signature) {
  LinkDraft d = draft_link(base_url, fields, fields.sealed_payload.size());
  if (link_signature.size() != kLinkSignatureLen) fatal_error("assemble_link: signature of the wrong length");
  (void)put(d.signature, link_signature);
  (void)put(d.payload, fields.sealed_payload);
  return std::move(d.text);
}

}  // namespace signedlink
