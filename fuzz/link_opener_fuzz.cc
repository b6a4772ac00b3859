// Fuzz target for the server-side opener. Arbitrary links must never crash
// it, and a link that it accepts must carry a signature that matches its
// fields. Valid links minted from the input (with a fixed clock and fixed
// random bytes, so runs repeat) are opened as they are, under a wrong secret,
// and after the input's mutations: a mutated link may be accepted only when
// its signed part (key identifier to payload) is unchanged, and then it opens
// to the same key identifier, expiry and claims.
//
// Input layout: byte 0 chooses the mode.
//   even: a secret (length byte, bytes) and then the link (the rest).
//   odd:  secret, key identifier and base URL (each a length byte and bytes),
//         a byte choosing the options document, a byte seeding the random
//         bytes, 4 bytes of clock, a byte counting mutations, and 4 bytes per
//         mutation: kind, position (2 bytes, little-endian) and a value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "fuzz_input.h"
#include "link/link_text.h"
#include "link/mint_sources.h"
#include "link_opener/link_opener.h"
#include "options/mint_options.h"
#include "support/link_builders.h"

namespace {

using signedlink::server::OpenedLink;
using signedlink::server::OpenParams;
using signedlink::server::OpenStatus;

using signedlink::fuzzing::check;

using Reader = signedlink::fuzzing::FuzzInput;

// The number of places where the route could end the base URL, counted as
// the opener counts them: in what precedes the five fields after the key
// identifier.
size_t num_route_candidates(std::string_view link) {
  for (int i = 0; i < 5; ++i) {
    size_t dot = link.rfind('.');
    if (dot == std::string_view::npos) return 0;
    link = link.substr(0, dot);
  }
  size_t n = 0;
  for (size_t at = link.find("/r/v2."); at != std::string_view::npos; at = link.find("/r/v2.", at + 1)) ++n;
  return n;
}

bool accepted(OpenStatus s) { return s == OpenStatus::kOk || s == OpenStatus::kExpired; }

// Parameters for links of any length, opening expired ones too, so that the
// claims of every authentic link can be compared.
OpenParams fuzz_params(std::optional<std::string_view> base = std::nullopt,
                       std::optional<std::string_view> kid = std::nullopt) {
  signedlink::server::OpenSettings settings;
  settings.max_link_len = INT64_MAX;
  settings.open_expired_for_diagnostics = true;
  settings.expected_base_url = base;
  settings.expected_kid = kid;
  auto params = signedlink::server::make_open_params(settings);
  check(static_cast<bool>(params));
  return params.value();
}

// An accepted link reassembles from what the opener read, and its signature
// field is the signature of those fields.
void check_accepted(std::string_view link, std::string_view secret, const OpenedLink& opened) {
  std::string_view rest = link;
  std::string_view fields[5];  // payload, signature, random, nonce, expiry
  for (auto& f : fields) {
    size_t dot = rest.rfind('.');
    check(dot != std::string_view::npos);
    f = rest.substr(dot + 1);
    rest = rest.substr(0, dot);
  }
  check(std::string(rest) == opened.base_url + "/r/v2." + opened.kid);
  check(fields[4] == std::to_string(opened.expires_at));
  signedlink::LinkFields lf{opened.kid, opened.expires_at, fields[3], fields[2], fields[0]};
  char sig[signedlink::kLinkSignatureLen];
  signedlink::sign_link(sig, signedlink::as_bytes(secret), lf);
  check(std::string_view(sig, sizeof sig) == fields[1]);
}

constexpr const char* kDocuments[] = {
    R"({"id":"tt1"})",
    R"({"id":"x","ttlSec":-30})",
    R"({"type":"tv","id":"tt0903747","s":5,"e":14,"servers":["a","b"],"verify":true,"format":"hls"})",
    R"({"id":"\u00e9\ud83c\udfac","lang":"","ttlSec":0})",
};

struct FixedSources {
  uint64_t now;
  uint8_t seed;
  uint8_t counter = 0;
};

uint64_t fixed_clock(void* ctx) { return static_cast<FixedSources*>(ctx)->now; }
void fixed_fill(void* ctx, std::span<uint8_t> out) {
  auto* s = static_cast<FixedSources*>(ctx);
  for (uint8_t& b : out) b = static_cast<uint8_t>(s->seed + 31 * s->counter++);
}

void mutate(std::string& link, uint8_t kind, size_t pos, uint8_t value) {
  if (link.empty()) {
    link.push_back(static_cast<char>(value));
    return;
  }
  pos %= link.size();
  switch (kind % 5) {
    case 0: link[pos] = static_cast<char>(link[pos] ^ (value | 1)); break;
    case 1: link.insert(pos, 1, static_cast<char>(value)); break;
    case 2: link.erase(pos, 1 + value % 4); break;
    case 3: link[pos] = "Aa0-_./"[value % 7]; break;
    case 4: std::swap(link[pos], link[(pos + 1 + value) % link.size()]); break;
  }
}

void request_target(const std::string& text);

void arbitrary_link(Reader& in) {
  const std::string secret = in.bytes(in.byte());
  const std::string link = in.rest();
  OpenedLink opened;
  const OpenParams params = fuzz_params();
  OpenStatus status = signedlink::server::open_link(opened, link, secret, params, 0);
  if (accepted(status)) check_accepted(link, secret, opened);
  request_target(link);
}

// request_target checks the request rule on arbitrary bytes: it never
// lengthens the text, and escaping what a client escapes (every byte from
// 0x80, the C0 controls, space, DEL and '"#<>?`{}') gives text back whole
// when it holds no "%".
void request_target(const std::string& text) {
  const std::string once = signedlink::server::link_from_request("", text);
  check(once.size() <= text.size());
  if (text.find('%') != std::string::npos) return;
  std::string sent = "/";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool escaped = c <= 0x20 || c >= 0x7F || std::string_view("\"#<>?`{}").find(static_cast<char>(c)) !=
                                                     std::string_view::npos;
    if (escaped) {
      sent += '%';
      sent += "0123456789ABCDEF"[c >> 4];
      sent += "0123456789abcdef"[c & 15];  // either case is undone
    } else {
      sent += ch;
    }
  }
  check(signedlink::server::link_from_request("https://h/", sent) == "https://h/" + text);
}

void minted_link(Reader& in) {
  std::string secret = in.bytes(in.byte());
  if (secret.empty()) secret = "s";  // an empty secret mints nothing
  const std::string kid = in.bytes(in.byte());
  const std::string base = in.bytes(in.byte());
  const char* document = kDocuments[in.byte() % 4];
  FixedSources fixed{0, in.byte()};
  for (int i = 0; i < 4; ++i) fixed.now = fixed.now << 8 | in.byte();

  signedlink::MintOptions options;
  check(static_cast<bool>(signedlink::parse_mint_options(options, document)));
  const signedlink::LinkKeys keys{secret, kid, base};
  signedlink::MintSources sources{fixed_clock, fixed_fill, &fixed};
  signedlink::MintResult minted = signedlink::mint_link_with(keys, options, sources);
  check(static_cast<bool>(minted));
  const std::string original(minted.value().view());

  const OpenParams params = fuzz_params();
  const auto now = static_cast<int64_t>(fixed.now);
  OpenedLink reference;
  const OpenStatus status_of_original = signedlink::server::open_link(reference, original, secret, params, now);
  if (!signedlink::utf8_is_well_formed(kid) || !signedlink::utf8_is_well_formed(base)) {
    // Texts that are not UTF-8 make a link that no verifier reads.
    check(status_of_original == OpenStatus::kMalformed);
    return;
  }
  // With the base URL and key identifier it was minted for expected, the one
  // split is pinned: the link opens however many routes its texts hold.
  {
    const OpenParams pinned = fuzz_params(base, kid);
    OpenedLink opened;
    check(accepted(signedlink::server::open_link(opened, original, secret, pinned, now)));
    check(opened.kid == kid && opened.base_url == signedlink::normalised_base_url(base));
  }
  if (num_route_candidates(original) > signedlink::server::kMaxRouteCandidates) {
    // The opener bounds its work: a link with too many candidates is refused.
    check(status_of_original == OpenStatus::kMalformed);
    return;
  }
  check(accepted(status_of_original));
  check(reference.kid == kid);
  check_accepted(original, secret, reference);
  OpenedLink wrong;
  check(signedlink::server::open_link(wrong, original, secret + "x", params, now) ==
        OpenStatus::kBadSignature);

  // The signed part: everything from the route on.
  const std::string signed_part = original.substr(signedlink::normalised_base_url(base).size());
  std::string link = original;
  const int num_mutations = in.byte() % 8;
  for (int i = 0; i < num_mutations; ++i) {
    const uint8_t kind = in.byte();
    const size_t pos = in.byte() | static_cast<size_t>(in.byte()) << 8;
    mutate(link, kind, pos, in.byte());
  }
  OpenedLink opened;
  OpenStatus status = signedlink::server::open_link(opened, link, secret, params, now);
  if (!accepted(status)) return;
  check_accepted(link, secret, opened);
  check(link.size() >= signed_part.size() &&
        link.compare(link.size() - signed_part.size(), signed_part.size(), signed_part) == 0);
  check(opened.kid == reference.kid);
  check(opened.expires_at == reference.expires_at);
  check(opened.claims_json == reference.claims_json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  if (in.byte() & 1) {
    minted_link(in);
  } else {
    arbitrary_link(in);
  }
  return 0;
}
