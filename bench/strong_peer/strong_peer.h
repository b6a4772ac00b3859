// The strong peer: the same mint as the library's, written with the fastest
// general-purpose libraries Debian has, BoringSSL (SHA-256, HMAC, AES-256-GCM
// through EVP_AEAD, ChaCha20) and simdjson's On Demand reader. It exists to
// be measured against: bench/strong_peer/strong_peer_bench.cc checks that its
// links open with claims identical to the library's (but for "exp" and
// "nce") before it times both in one process.
//
// Only this program includes BoringSSL's headers (from /usr/include/android),
// so they never meet OpenSSL's, and it links BoringSSL's libcrypto alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace strong_peer {

// The fields of a mint request, as the options document gives them.
struct Options {
  std::string_view op = "velmorat", type = "movie", id;
  uint32_t season = 1, episode = 1;
  std::optional<std::string_view> dub, audio, lang, format;
  bool have_servers = false, have_providers = false;
  std::vector<std::string_view> servers, providers;  // reused from one mint to the next
  bool verify = false, expand = false, stream = false, subtitles = true, opensubs = false, prefer_alt = false,
       compact = false;
  int64_t ttl_sec = 600;
};

// read_options reads doc (with at least kPadding readable bytes after it,
// which it may read) into out; false when the document is unreadable or has
// no usable "id". The texts of out point into the reader's own buffers,
// valid until the next call on this thread.
inline constexpr size_t kPadding = 64;
bool read_options(Options& out, std::string_view doc);

// id_is_blank reports whether id holds only White_Space characters.
bool id_is_blank(std::string_view id);

// Stage by stage, for the per-stage timings; mint() runs them in this order.
void draw(uint8_t* out, size_t len);  // the per-thread ChaCha20 stream
size_t write_claims(char* out, const Options& o, std::string_view kid, int64_t expires_at,
                    std::string_view link_nonce);
size_t claims_len_bound(const Options& o, std::string_view kid);
void base64url(char* out, const uint8_t* in, size_t len);
size_t base64url_len(size_t len);
size_t write_decimal(char* out, int64_t v);

// mint returns the link for the request, or an empty text when it refuses.
// doc must be followed by kPadding readable bytes.
std::string mint(std::string_view secret, std::string_view kid, std::string_view base_url, std::string_view doc);

}  // namespace strong_peer
