// signedlink: mint and open links from the command line, with the same code
// as the shipped library (mint) and the server-side opener (open).
//
//   signedlink mint [--secret-file F] KID BASE_URL OPTIONS_JSON
//   signedlink open [--secret-file F] [--now SECS] [--leeway SECS] [--kid KID] [--base URL] LINK
//   signedlink info [--hide-cpu all|NAME,...]
//
// info prints the version, the processor features the library found and the
// code path each primitive runs; --hide-cpu first hides features (as the
// tests' SIGNEDLINK_TEST_HIDE_CPU does), to show the software paths.
//
// The secret comes from --secret-file (one trailing "\n" or "\r\n" is
// dropped, nothing else) or from the environment variable SIGNEDLINK_SECRET,
// never from an argument, which other users could read in the process list.
// Like the library, mint takes only well-formed UTF-8 texts; open follows the
// reading rules of docs/verifying-links.md and names the reason it refuses.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64url.h"
#include "base/cpu_features.h"
#include "base/utf8.h"
#include "crypto/aes_gcm.h"
#include "crypto/sha256.h"
#include "link/mint_link.h"
#include "link_opener/link_opener.h"
#include "options/mint_options.h"

namespace {

int usage() {
  std::cerr << "usage: signedlink mint [--secret-file F] KID BASE_URL OPTIONS_JSON\n"
               "       signedlink open [--secret-file F] [--now SECS] [--leeway SECS] [--kid KID] [--base URL] LINK\n"
               "       signedlink info [--hide-cpu all|aes,clmul,sha256,shuffle]\n"
               "The secret is read from --secret-file or the environment variable SIGNEDLINK_SECRET.\n";
  return 2;
}

int fail(const std::string& message) {
  std::cerr << "signedlink: " << message << "\n";
  return 1;
}

bool read_secret(std::string& out, const std::optional<std::string>& file, std::string& error) {
  if (file) {
    std::ifstream in(*file, std::ios::binary);
    if (!in) {
      error = "cannot read the secret file " + *file + ": " + std::strerror(errno);
      return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    // One line break, as an editor leaves it; a lone "\r" or anything else stays.
    if (!out.empty() && out.back() == '\n') {
      out.pop_back();
      if (!out.empty() && out.back() == '\r') out.pop_back();
    }
    return true;
  }
  const char* env = std::getenv("SIGNEDLINK_SECRET");
  if (env == nullptr) {
    error = "no secret: give --secret-file or set SIGNEDLINK_SECRET";
    return false;
  }
  out = env;
  return true;
}

// parse_long reads an optional "-" and decimal digits that fit in 64 bits;
// nothing else (no spaces, no "+").
bool parse_long(int64_t& out, const std::string& s) {
  if (s.empty() || s == "-") return false;
  for (size_t i = s[0] == '-' ? 1 : 0; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  out = v;
  return true;
}

// Indents compact JSON (as the claims are written) by two spaces per level.
std::string pretty_json(const std::string& json) {
  std::string out;
  int depth = 0;
  bool in_string = false;
  auto newline = [&] {
    out.push_back('\n');
    out.append(static_cast<size_t>(depth) * 2, ' ');
  };
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\' && i + 1 < json.size()) out.push_back(json[++i]);
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; out.push_back(c); break;
      case '{': case '[':
        out.push_back(c);
        if (i + 1 < json.size() && (json[i + 1] == '}' || json[i + 1] == ']')) { out.push_back(json[++i]); break; }
        ++depth; newline(); break;
      case '}': case ']': --depth; newline(); out.push_back(c); break;
      case ',': out.push_back(c); newline(); break;
      case ':': out.append(": "); break;
      default: out.push_back(c);
    }
  }
  return out;
}

// info prints what this build runs on this processor, as the objects that do
// the work report it.
int info() {
  std::string features;
  for (const signedlink::CpuFeatureName& f : signedlink::kCpuFeatureNames) {
    if (!signedlink::cpu_has(f.feature)) continue;
    if (!features.empty()) features += ' ';
    features += f.name;
  }
  const uint8_t zero_key[32] = {};
  const signedlink::AesGcm256 gcm{std::span<const uint8_t, 32>(zero_key)};
  std::cout << "signedlink " << SIGNEDLINK_VERSION << "\n"
            << "processor features: " << (features.empty() ? "none" : features) << "\n"
            << "aes: " << gcm.aes_path()->name << "\n"
            << "ghash: " << gcm.ghash_path()->name << "\n"
            << "sha256: " << signedlink::Sha256().path()->name << "\n"
            << "base64url: " << signedlink::Base64urlEncoder().path()->name
            << "\n";
  return 0;
}

std::string utc_text(int64_t secs) {
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  char buf[64];
  if (gmtime_r(&t, &tm) == nullptr || std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0) return "?";
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  std::optional<std::string> secret_file, kid_filter, base_filter, hide_cpu;
  std::optional<int64_t> now, leeway;
  std::vector<std::string> args;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (a == "--secret-file" || a == "--now" || a == "--leeway" || a == "--kid" || a == "--base" ||
        a == "--hide-cpu") {
      auto v = value();
      if (!v) return fail(a + " needs a value");
      if (a == "--secret-file") secret_file = *v;
      else if (a == "--hide-cpu") hide_cpu = *v;
      else if (a == "--kid") kid_filter = *v;
      else if (a == "--base") base_filter = *v;
      else {
        int64_t n = 0;
        if (!parse_long(n, *v)) return fail(a + " takes whole seconds, not " + *v);
        (a == "--now" ? now : leeway) = n;
      }
    } else if (a == "--secret") {
      return fail("--secret is not accepted: command lines are visible to other users; use --secret-file or SIGNEDLINK_SECRET");
    } else if (a.rfind("--", 0) == 0) {
      return fail("unknown option " + a);
    } else {
      args.push_back(a);
    }
  }
  if (hide_cpu && command != "info") return usage();
  if (command == "info") {
    if (!args.empty() || secret_file || now || leeway || kid_filter || base_filter) return usage();
    uint32_t hidden = 0;
    if (hide_cpu && !signedlink::parse_cpu_feature_names(&hidden, *hide_cpu)) {
      return fail("--hide-cpu takes all or names from aes, clmul, sha256, shuffle, not " + *hide_cpu);
    }
    signedlink::cpu_features_hide(hidden);
    return info();
  }
  std::string secret, error;
  if (command == "mint") {
    if (args.size() != 3 || now || leeway || kid_filter || base_filter) return usage();
    if (!read_secret(secret, secret_file, error)) return fail(error);
    // The library's host strings are always UTF-8; raw bytes from a command
    // line or a file would mint links that no verifier accepts.
    if (!signedlink::utf8_is_well_formed(secret)) return fail("the secret is not UTF-8 text");
    const char* const kNames[] = {"key identifier", "base URL", "options document"};
    for (size_t i = 0; i < 3; ++i) {
      if (!signedlink::utf8_is_well_formed(args[i])) return fail(std::string("the ") + kNames[i] + " is not UTF-8 text");
    }
    signedlink::MintOptions options;
    if (signedlink::OptionsStatus read = signedlink::parse_mint_options(options, args[2]); !read) {
      const std::string key(read.error().key());
      return fail("the options document " + std::string(signedlink::options_fault_text(read.error().fault)) +
                  (key.empty() ? "" : " \"" + key + "\""));
    }
    const signedlink::LinkKeys keys{secret, args[0], args[1]};
    signedlink::MintResult link = signedlink::mint_link(keys, options);
    if (!link) return fail("mint refused: " + std::string(signedlink::mint_refusal_text(link.error())));
    std::cout << link.value().view() << "\n";
    return 0;
  }
  if (command == "open") {
    if (args.size() != 1) return usage();
    if (leeway && *leeway < 0) {
      std::cerr << "signedlink: the leeway is never negative\n";
      return usage();
    }
    if ((kid_filter && !signedlink::utf8_is_well_formed(*kid_filter)) ||
        (base_filter && !signedlink::utf8_is_well_formed(*base_filter))) {
      return fail("--kid and --base take UTF-8 texts");
    }
    if (!read_secret(secret, secret_file, error)) return fail(error);
    signedlink::server::OpenSettings settings;
    settings.leeway_secs = leeway.value_or(0);
    if (kid_filter) settings.expected_kid = *kid_filter;
    if (base_filter) settings.expected_base_url = *base_filter;
    // A person at a terminal with the secret may see an expired link's claims.
    settings.open_expired_for_diagnostics = true;
    const auto params = signedlink::server::make_open_params(settings);
    if (!params) {
      std::cerr << "signedlink: " << signedlink::server::settings_error_text(params.error()) << "\n";
      return usage();
    }
    const int64_t now_secs = now ? *now : static_cast<int64_t>(std::time(nullptr));
    signedlink::server::OpenedLink opened;
    auto status = signedlink::server::open_link(opened, args[0], secret, params.value(), now_secs);
    using signedlink::server::OpenStatus;
    if (status != OpenStatus::kOk && status != OpenStatus::kExpired) {
      return fail(std::string("refused: ") + signedlink::server::open_status_name(status) + " (" +
                  signedlink::server::open_status_text(status) + ")");
    }
    std::cout << "verdict: " << (status == OpenStatus::kOk ? "valid, signature and payload check out"
                                                           : "authentic but expired") << "\n"
              << "base url: " << opened.base_url << "\n"
              << "key id: " << opened.kid << "\n"
              << "expires at: " << opened.expires_at << " (" << utc_text(opened.expires_at) << ", "
              << (status == OpenStatus::kExpired ? "passed" : "not yet passed") << ")\n"
              << "claims:\n" << pretty_json(opened.claims_json) << "\n";
    return status == OpenStatus::kOk ? 0 : 3;
  }
  return usage();
}
