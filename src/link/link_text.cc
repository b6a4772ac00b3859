// The link text and its signature (HMAC-SHA-256, RFC 2104), made in place.
#include "link/link_text.h"

#include <cstring>

#include "base/base64url.h"
#include "base/decimal.h"
#include "base/memory.h"
#include "crypto/hmac_sha256.h"

namespace signedlink {

std::string_view normalised_base_url(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return base_url;
}

namespace {

// put copies s to p and returns the end of the copy. Besides copy_bytes'
// short cases, 17 to 32 bytes (a base URL, the link random) take two
// overlapping 16-byte moves instead of a call.
[[gnu::always_inline]] inline char* put(char* p, std::string_view s) {
  const size_t n = s.size();
  if (n > 16 && n <= 32) {
    char a[16], b[16];
    std::memcpy(a, s.data(), 16);
    std::memcpy(b, s.data() + n - 16, 16);
    std::memcpy(p, a, 16);
    std::memcpy(p + n - 16, b, 16);
  } else {
    copy_bytes(p, s.data(), n);
  }
  return p + n;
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
  d.text.reserve(checked_size_add(len, kLinkTextSpareLen));
  char* const start = d.text.append_uninitialized(len);
  start[len] = '\0';  // the spare room's NUL (see the header)
  char* p = put(start, base);
  // The route is "/r/" then the version and a dot; the signed text starts at the version.
  constexpr size_t kRouteHeadLen = kLinkRoute.size() - kLinkVersion.size() - 1;
  char* const head = put(p, {kLinkRoute.data(), kRouteHeadLen});
  p = head;
  put_signed_head([&p](std::string_view s) { p = put(p, s); }, fields, exp);
  d.signed_head = std::string_view(head, static_cast<size_t>(p - head));
  d.signature = p;
  p += kLinkSignatureLen;
  *p++ = '.';
  d.payload = p;
  d.payload_len = payload_len;
  return d;
}

void sign_draft(LinkDraft& draft, HmacSha256& mac, const Base64urlEncoder& b64) {
  mac.update(as_bytes(draft.signed_head));
  mac.update(as_bytes({draft.payload, draft.payload_len}));
  with_link_signature(mac, [&draft, &b64](std::span<const uint8_t, kLinkSignatureBytes> sig) {
    b64.encode_to(draft.signature, sig);
  });
}

}  // namespace signedlink
