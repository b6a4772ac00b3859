// signedlink: mint and open links from the command line, with the same code
// as the shipped library (mint) and the server-side opener (open).
//
//   signedlink mint [OPTION]... [--] KID BASE_URL OPTIONS_JSON
//   signedlink open [OPTION]... [--] [LINK | -]
//   signedlink info [--hide-cpu all|NAME,...]
//
// Each command takes --help. Options come in any order before "--", as
// "--name VALUE" or "--name=VALUE"; after "--" every argument is an operand,
// so a link whose base URL starts with "-" can be given. open reads the link
// from standard input when it is "-" or absent.
//
// The exit status is one table for every command (docs/command-line.md): 0
// valid, minted or done; 1 the link or the mint was refused; 2 a usage or
// settings error; 3 the link is authentic but expired; 4 the key lookup
// failed.
//
// The secret comes from --secret-file (one trailing "\n" or "\r\n" is
// dropped, nothing else), from --key-dir (one file per key identifier, read
// when a link names it; a file that cannot be read fails the lookup, exit 4)
// or from the environment variable SIGNEDLINK_SECRET, never from an argument,
// which other users could read in the process list.
// It is never printed, and the copies held here are wiped before they are
// freed. Like the library, mint takes only well-formed UTF-8 texts; open
// follows the reading rules of docs/verifying-links.md and names the reason
// it refuses.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <ctime>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64url.h"
#include "base/cpu_features.h"
#include "base/memory.h"
#include "base/utf8.h"
#include "crypto/aes_gcm.h"
#include "crypto/chacha20.h"
#include "crypto/sha256.h"
#include "link/link_format.h"
#include "link/mint_link.h"
#include "link_opener/link_opener.h"
#include "options/mint_options.h"

namespace {

// The exit statuses (docs/command-line.md).
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr int kExitExpired = 3;
constexpr int kExitLookupFailed = 4;

// Output through stdio: the iostreams' locale machinery would triple the size
// of the static release file.
void write_to(std::FILE* f, std::initializer_list<std::string_view> parts) {
  for (std::string_view p : parts) std::fwrite(p.data(), 1, p.size(), f);
}
void out(std::initializer_list<std::string_view> parts) { write_to(stdout, parts); }
void err(std::initializer_list<std::string_view> parts) { write_to(stderr, parts); }

constexpr const char* kMainHelp =
    "usage: signedlink COMMAND [OPTION]... [--] [ARGUMENT]...\n"
    "\n"
    "Mints and opens signed links with the library's own code.\n"
    "\n"
    "commands:\n"
    "  mint   mint a link for a key identifier, a base URL and an options document\n"
    "  open   check a link's signature and expiry, and show its fields and claims\n"
    "  info   show the version and the code path of each primitive on this processor\n"
    "\n"
    "'signedlink COMMAND --help' describes a command. '--version' prints the version.\n"
    "Exit status: 0 valid, minted or done; 1 refused; 2 usage or settings error;\n"
    "3 authentic but expired; 4 the key lookup failed.\n";

#define SIGNEDLINK_SECRET_HELP                                                                \
  "  --secret-file FILE  read the secret from FILE (one trailing line break is dropped);\n"   \
  "                      without it, the environment variable SIGNEDLINK_SECRET holds it.\n"  \
  "                      A secret is never taken from the command line.\n"                    \
  "  --key-dir DIR       instead, one secret per key identifier: the file of DIR named by\n"  \
  "                      the key identifier (bytes other than letters, digits and -_~, and\n" \
  "                      a leading \".\", written %XX); a file that exists but cannot be\n"   \
  "                      read fails the lookup\n"

constexpr const char* kMintHelp =
    "usage: signedlink mint [OPTION]... [--] KID BASE_URL OPTIONS_JSON\n"
    "\n"
    "Mints one link for the key identifier KID under BASE_URL from the options\n"
    "document OPTIONS_JSON (JSON text, or \"-\" to read it from standard input) and\n"
    "prints it on standard output. The texts and the secret must be UTF-8.\n"
    "\n"
    "options:\n" SIGNEDLINK_SECRET_HELP
    "  -h, --help          show this help and exit\n"
    "  --                  end of the options: every later argument is an operand\n"
    "\n"
    "Exit status: 0 minted; 1 the mint was refused (the reason is printed); 2 usage\n"
    "error, or no readable secret.\n";

constexpr const char* kOpenHelp =
    "usage: signedlink open [OPTION]... [--] [LINK | -]\n"
    "\n"
    "Checks the signature and the expiry of LINK and opens its claims. With \"-\" or\n"
    "no LINK, the link is read from standard input (one trailing line break is\n"
    "dropped). A valid link's fields and claims are printed on standard output;\n"
    "an expired one's fields only; a refusal names its reason on standard error.\n"
    "\n"
    "options:\n" SIGNEDLINK_SECRET_HELP
    "  --now SECS          check at this time, Unix seconds (default: the system clock)\n"
    "  --leeway SECS       seconds accepted past the expiry (default 0; never negative)\n"
    "  --kid KID           accept only the key identifier KID\n"
    "  --base URL          accept only links under the base URL (trailing \"/\" ignored)\n"
    "  --key-label LABEL   the key label the links were minted with: 5 bytes, each a\n"
    "                      letter, a digit or one of - . _ ~ (default " SIGNEDLINK_KEY_LABEL ")\n"
    "  --max-link-len N    refuse a link longer than N bytes as MALFORMED (default 8192)\n"
    "  --expired-claims    diagnostics: open an authentic expired link too and show its claims\n"
    "  -h, --help          show this help and exit\n"
    "  --                  end of the options: every later argument is an operand\n"
    "\n"
    "Exit status: 0 valid; 1 refused (MALFORMED, BASE_URL_MISMATCH, UNKNOWN_KEY,\n"
    "BAD_SIGNATURE, CANNOT_OPEN); 2 usage or settings error; 3 EXPIRED;\n"
    "4 KEY_LOOKUP_FAILED.\n";

static_assert(signedlink::server::kDefaultMaxLinkLen == 8192, "open's help names the default max link length");

constexpr const char* kInfoHelp =
    "usage: signedlink info [OPTION]...\n"
    "\n"
    "Prints the version, the processor features the library found and the code\n"
    "path each primitive runs.\n"
    "\n"
    "options:\n"
    "  --hide-cpu NAMES    first hide processor features, to show the software paths:\n"
    "                      \"all\" or a comma-separated list of aes, clmul, sha256, shuffle,\n"
    "                      wide-shuffle, wide-rotate\n"
    "  -h, --help          show this help and exit\n"
    "\n"
    "Exit status: 0 done; 2 usage error.\n";

// Secret: a text that is wiped when it goes.
class Secret {
 public:
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { wipe(); }
  std::string& text() { return text_; }
  [[nodiscard]] std::string_view view() const { return text_; }
  void wipe() {
    // The whole capacity: a shrinking edit may have left bytes past the size.
    text_.resize(text_.capacity());
    signedlink::secure_wipe(text_.data(), text_.size());
    text_.clear();
  }

 private:
  std::string text_;
};

int usage_error(std::string_view command, const std::string& message) {
  err({"signedlink: ", message, "\nTry 'signedlink", command.empty() ? "" : " ", command, " --help'.\n"});
  return kExitUsage;
}

int settings_error(const std::string& message) {
  err({"signedlink: ", message, "\n"});
  return kExitUsage;
}

int refused(const std::string& message) {
  err({"signedlink: ", message, "\n"});
  return kExitRefused;
}

// The options of one command, as the command line gave them.
struct OptionSpec {
  std::string_view name;  // with its leading "--"
  bool takes_value;
};

struct ParsedArgs {
  std::vector<std::pair<std::string_view, std::string>> values;  // name, value ("" for a flag)
  std::vector<std::string> operands;
  bool help = false;

  [[nodiscard]] std::optional<std::string> get(std::string_view name) const {
    for (const auto& [n, v] : values) {
      if (n == name) return v;
    }
    return std::nullopt;
  }
};

// parse_args reads args against specs: options before "--" in any order,
// "--name VALUE" or "--name=VALUE", each at most once; "-" alone and every
// argument after "--" are operands. error names the first unusable argument.
bool parse_args(ParsedArgs& out, std::string& error, std::span<char* const> args,
                std::span<const OptionSpec> specs) {
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (options_ended || a == "-" || a.empty() || a[0] != '-') {
      out.operands.emplace_back(a);
      continue;
    }
    if (a == "--") {
      options_ended = true;
      continue;
    }
    if (a == "-h" || a == "--help") {
      out.help = true;
      continue;
    }
    const size_t eq = a.find('=');
    const std::string_view name = a.substr(0, eq);
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& s : specs) {
      if (s.name == name) spec = &s;
    }
    if (spec == nullptr) {
      if (name == "--secret") {
        error = "--secret is not accepted: command lines are visible to other users; use --secret-file or "
                "SIGNEDLINK_SECRET";
      } else {
        error = "unknown option " + std::string(name);
      }
      return false;
    }
    if (out.get(spec->name)) {
      error = std::string(spec->name) + " is given twice";
      return false;
    }
    std::string value;
    if (eq != std::string_view::npos) {
      if (!spec->takes_value) {
        error = std::string(spec->name) + " takes no value";
        return false;
      }
      value = a.substr(eq + 1);
    } else if (spec->takes_value) {
      if (i + 1 >= args.size()) {
        error = std::string(spec->name) + " needs a value";
        return false;
      }
      value = args[++i];
    }
    out.values.emplace_back(spec->name, std::move(value));
  }
  return true;
}

// read_all reads fd to its end, or up to max_len bytes when it is set; sets
// *at_end when the end was reached. False on a read error (errno set).
bool read_all(std::string& out, int fd, std::optional<size_t> max_len, bool* at_end) {
  *at_end = false;
  char buf[4096];
  for (;;) {
    size_t want = sizeof buf;
    if (max_len) {
      if (out.size() >= *max_len) return true;
      want = std::min(want, *max_len - out.size());
    }
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      signedlink::secure_wipe(buf, sizeof buf);
      return false;
    }
    if (n == 0) {
      *at_end = true;
      signedlink::secure_wipe(buf, sizeof buf);
      return true;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

// drop_line_break drops one trailing "\n" or "\r\n", as an editor or echo
// leaves it; a lone "\r" or anything else stays.
void drop_line_break(std::string& s) {
  if (!s.empty() && s.back() == '\n') {
    s.pop_back();
    if (!s.empty() && s.back() == '\r') s.pop_back();
  }
}

// read_secret fills secret from the file, or from SIGNEDLINK_SECRET; false
// with error set when there is none or the file cannot be read.
bool read_secret(Secret& secret, const std::optional<std::string>& file, std::string& error) {
  if (file) {
    std::FILE* f = std::fopen(file->c_str(), "rb");
    bool at_end = false;
    if (f == nullptr || !read_all(secret.text(), fileno(f), std::nullopt, &at_end)) {
      error = "cannot read the secret file " + *file + ": " + std::strerror(errno);
      if (f != nullptr) std::fclose(f);
      secret.wipe();
      return false;
    }
    std::fclose(f);
    drop_line_break(secret.text());
    return true;
  }
  const char* env = std::getenv("SIGNEDLINK_SECRET");
  if (env == nullptr) {
    error = "no secret: give --secret-file FILE or set SIGNEDLINK_SECRET";
    return false;
  }
  secret.text() = env;
  return true;
}

// parse_int64 reads an optional "-" and decimal digits that fit in 64 bits;
// nothing else (no spaces, no "+").
bool parse_int64(int64_t& out, const std::string& s) {
  if (s.empty() || s == "-") return false;
  for (size_t i = s[0] == '-' ? 1 : 0; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  out = v;
  return true;
}

// key_file_name writes the file name of kid in a key directory: letters,
// digits, "-", "_", "~" and "." (but a leading one) as they are, every other
// byte as %XX, so that no key identifier names a path outside the folder.
// False when the name would be too long for a file.
bool key_file_name(std::string& out, std::string_view kid) {
  out.clear();
  for (size_t i = 0; i < kid.size(); ++i) {
    const auto c = static_cast<unsigned char>(kid[i]);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '~' || (c == '.' && i > 0);
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back("0123456789ABCDEF"[c >> 4]);
      out.push_back("0123456789ABCDEF"[c & 15]);
    }
  }
  return !out.empty() && out.size() <= 255;
}

// KeyDirectory: the secrets of a key directory, read when a link names them.
// A missing file is no secret; a file that cannot be read (a permission, a
// folder in its place, an input error) fails the lookup.
class KeyDirectory final : public signedlink::server::KeyLookup {
 public:
  ~KeyDirectory() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool open(const std::string& dir, std::string& error) {
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) error = "cannot open the key directory " + dir + ": " + std::strerror(errno);
    return fd_ >= 0;
  }
  [[nodiscard]] signedlink::server::KeyAnswer find(std::string_view kid, std::string_view* secret) const override {
    using signedlink::server::KeyAnswer;
    std::string name;
    if (!key_file_name(name, kid)) return KeyAnswer::kNone;
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? KeyAnswer::kNone : KeyAnswer::kFailed;
    struct stat st{};
    Secret& s = secrets_.emplace_back();
    bool at_end = false;
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && read_all(s.text(), fd, std::nullopt, &at_end);
    ::close(fd);
    if (!ok) return KeyAnswer::kFailed;
    drop_line_break(s.text());
    *secret = s.view();
    return KeyAnswer::kSecret;
  }
  // secret_for reads kid's secret for a mint; false with error set when
  // there is none or it cannot be read.
  bool secret_for(std::string_view kid, std::string_view* secret, std::string& error) const {
    switch (find(kid, secret)) {
      case signedlink::server::KeyAnswer::kSecret: return true;
      case signedlink::server::KeyAnswer::kNone: error = "no key file for the key identifier"; return false;
      case signedlink::server::KeyAnswer::kFailed: error = "the key file of the key identifier cannot be read"; return false;
    }
    return false;
  }

 private:
  int fd_ = -1;
  mutable std::deque<Secret> secrets_;  // wiped when the lookup goes
};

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

std::string utc_text(int64_t secs) {
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  char buf[64];
  if (gmtime_r(&t, &tm) == nullptr || std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0) return "?";
  return buf;
}

void print_help(const char* text) { std::fputs(text, stdout); }

// ---- info

int run_info(std::span<char* const> args) {
  static constexpr OptionSpec kSpecs[] = {{"--hide-cpu", true}};
  ParsedArgs parsed;
  std::string error;
  if (!parse_args(parsed, error, args, kSpecs)) return usage_error("info", error);
  if (parsed.help) {
    print_help(kInfoHelp);
    return kExitOk;
  }
  if (!parsed.operands.empty()) return usage_error("info", "info takes no operand");
  uint32_t hidden = 0;
  if (auto names = parsed.get("--hide-cpu"); names && !signedlink::parse_cpu_feature_names(&hidden, *names)) {
    return usage_error("info", "--hide-cpu takes all or names from aes, clmul, sha256, shuffle, wide-shuffle, wide-rotate, not " + *names);
  }
  signedlink::cpu_features_hide(hidden);
  std::string features;
  for (const signedlink::CpuFeatureName& f : signedlink::kCpuFeatureNames) {
    if (!signedlink::cpu_has(f.feature)) continue;
    if (!features.empty()) features += ' ';
    features += f.name;
  }
  // The objects that do the work report their paths; an all-zero key is not secret.
  const uint8_t zero_key[32] = {};
  const signedlink::AesGcm256 gcm{std::span<const uint8_t, 32>(zero_key)};
  out({"signedlink " SIGNEDLINK_VERSION "\nprocessor features: ", features.empty() ? "none" : features,
       "\naes: ", gcm.aes_path()->name, "\nghash: ", gcm.ghash_path()->name,
       "\naes-gcm seal: ", gcm.seal_path()->name,
       "\nsha256: ", signedlink::Sha256().path()->name, "\nsha256 x3: ", signedlink::Sha256().path()->x3_name,
       "\nbase64url: ", signedlink::Base64urlEncoder().path()->name,
       "\nchacha20: ", signedlink::chacha20_impl()->name,
       "\n"});
  return kExitOk;
}

// ---- mint

int run_mint(std::span<char* const> args) {
  static constexpr OptionSpec kSpecs[] = {{"--secret-file", true}, {"--key-dir", true}};
  ParsedArgs parsed;
  std::string error;
  if (!parse_args(parsed, error, args, kSpecs)) return usage_error("mint", error);
  if (parsed.get("--secret-file") && parsed.get("--key-dir")) {
    return usage_error("mint", "--secret-file and --key-dir are two sources of the secret: give one");
  }
  if (parsed.help) {
    print_help(kMintHelp);
    return kExitOk;
  }
  if (parsed.operands.size() != 3) {
    return usage_error("mint", "mint takes three operands, KID BASE_URL OPTIONS_JSON, not " +
                                   std::to_string(parsed.operands.size()));
  }
  Secret secret;
  KeyDirectory keys_dir;
  std::string_view secret_text;
  if (auto dir = parsed.get("--key-dir")) {
    if (!keys_dir.open(*dir, error) || !keys_dir.secret_for(parsed.operands[0], &secret_text, error)) {
      return settings_error(error);
    }
  } else {
    if (!read_secret(secret, parsed.get("--secret-file"), error)) return settings_error(error);
    secret_text = secret.view();
  }
  std::string& document = parsed.operands[2];
  if (document == "-") {
    document.clear();
    bool at_end = false;
    if (!read_all(document, STDIN_FILENO, std::nullopt, &at_end)) {
      return settings_error(std::string("cannot read the options document from standard input: ") +
                            std::strerror(errno));
    }
  }
  // The library's host strings are always UTF-8; raw bytes from a command
  // line or a file would mint links that no verifier accepts.
  if (!signedlink::utf8_is_well_formed(secret_text)) return refused("mint refused: the secret is not UTF-8 text");
  const char* const kNames[] = {"key identifier", "base URL", "options document"};
  for (size_t i = 0; i < 3; ++i) {
    if (!signedlink::utf8_is_well_formed(parsed.operands[i])) {
      return refused(std::string("mint refused: the ") + kNames[i] + " is not UTF-8 text");
    }
  }
  signedlink::MintOptions options;
  if (const signedlink::OptionsStatus read = signedlink::parse_mint_options(options, document); !read) {
    // The reader's reason: "is not valid JSON in UTF-8", or the required key it lacks.
    const std::string_view key = read.error().key();
    return refused("mint refused: the options document " +
                   std::string(signedlink::options_fault_text(read.error().fault)) +
                   (key.empty() ? "" : " \"" + std::string(key) + "\""));
  }
  const signedlink::LinkKeys keys{secret_text, parsed.operands[0], parsed.operands[1]};
  signedlink::MintResult link = signedlink::mint_link(keys, options);
  if (!link) return refused("mint refused: " + std::string(signedlink::mint_refusal_text(link.error())));
  out({link.value().view(), "\n"});
  return kExitOk;
}

// ---- open

// The settings of open as the command line gives them; make_open_params
// checks them before any secret or link is read.
struct OpenArgs {
  std::string key_label{signedlink::kKeyLabel};
  std::optional<std::string> expected_kid, expected_base_url;
  signedlink::server::OpenSettings settings;
  int64_t now_secs = 0;
};

// read_open_args fills a from parsed; false with error naming the first
// option whose value is not a number.
bool read_open_args(OpenArgs& a, std::string& error, const ParsedArgs& parsed) {
  const std::pair<const char*, int64_t*> numbers[] = {{"--now", &a.now_secs},
                                                      {"--leeway", &a.settings.leeway_secs},
                                                      {"--max-link-len", &a.settings.max_link_len}};
  a.now_secs = static_cast<int64_t>(std::time(nullptr));
  for (const auto& [name, field] : numbers) {
    if (auto v = parsed.get(name); v && !parse_int64(*field, *v)) {
      error = std::string(name) + (field == &a.settings.max_link_len ? " takes a whole number of bytes, not "
                                                                      : " takes whole seconds, not ") + *v;
      return false;
    }
  }
  if (auto v = parsed.get("--key-label")) a.key_label = *v;
  a.expected_kid = parsed.get("--kid");
  a.expected_base_url = parsed.get("--base");
  a.settings.key_label = a.key_label;
  if (a.expected_kid) a.settings.expected_kid = *a.expected_kid;
  if (a.expected_base_url) a.settings.expected_base_url = *a.expected_base_url;
  a.settings.open_expired_for_diagnostics = parsed.get("--expired-claims").has_value();
  return true;
}

// read_link_from_stdin reads one link from standard input and drops one
// trailing line break. It reads no more than a link past the limit needs:
// what it returns is then longer than the limit and refused as such.
bool read_link_from_stdin(std::string& link, std::string& error, int64_t max_link_len) {
  const size_t limit = static_cast<uint64_t>(max_link_len) > SIZE_MAX - 3 ? SIZE_MAX - 3
                                                                          : static_cast<size_t>(max_link_len);
  bool at_end = false;
  if (!read_all(link, STDIN_FILENO, limit + 3, &at_end)) {
    error = std::string("cannot read the link from standard input: ") + std::strerror(errno);
    return false;
  }
  if (at_end) drop_line_break(link);
  return true;
}

int run_open(std::span<char* const> args) {
  static constexpr OptionSpec kSpecs[] = {
      {"--secret-file", true}, {"--key-dir", true},   {"--now", true},          {"--leeway", true},
      {"--kid", true},         {"--base", true},      {"--key-label", true},    {"--max-link-len", true},
      {"--expired-claims", false}};
  ParsedArgs parsed;
  std::string error;
  if (!parse_args(parsed, error, args, kSpecs)) return usage_error("open", error);
  if (parsed.get("--secret-file") && parsed.get("--key-dir")) {
    return usage_error("open", "--secret-file and --key-dir are two sources of the secret: give one");
  }
  if (parsed.help) {
    print_help(kOpenHelp);
    return kExitOk;
  }
  if (parsed.operands.size() > 1) {
    return usage_error("open", "open takes one link (or \"-\" for standard input), not " +
                                   std::to_string(parsed.operands.size()) + " operands");
  }
  OpenArgs open_args;
  if (!read_open_args(open_args, error, parsed)) return usage_error("open", error);
  const auto params = signedlink::server::make_open_params(open_args.settings);
  if (!params) return settings_error(signedlink::server::settings_error_text(params.error()));
  Secret secret;
  KeyDirectory keys_dir;
  if (auto dir = parsed.get("--key-dir")) {
    if (!keys_dir.open(*dir, error)) return settings_error(error);
  } else if (!read_secret(secret, parsed.get("--secret-file"), error)) {
    return settings_error(error);
  }
  std::string link;
  if (parsed.operands.empty() || parsed.operands[0] == "-") {
    if (!read_link_from_stdin(link, error, params.value().max_link_len())) return settings_error(error);
  } else {
    link = std::move(parsed.operands[0]);
  }

  signedlink::server::OpenedLink opened;
  using signedlink::server::OpenStatus;
  const OpenStatus status =
      parsed.get("--key-dir")
          ? signedlink::server::open_link(opened, link, keys_dir, params.value(), open_args.now_secs)
          : signedlink::server::open_link(opened, link, secret.view(), params.value(), open_args.now_secs);
  secret.wipe();
  if (status != OpenStatus::kOk && status != OpenStatus::kExpired) {
    err({"signedlink: refused: ", signedlink::server::open_status_name(status), " (",
         signedlink::server::open_status_text(status), ")\n"});
    return status == OpenStatus::kKeyLookupFailed ? kExitLookupFailed : kExitRefused;
  }
  const bool valid = status == OpenStatus::kOk;
  const std::string expires = std::to_string(opened.expires_at);
  out({"verdict: ", signedlink::server::open_status_name(status),
       valid ? " (signature and payload check out)" : " (authentic, expired)", "\nbase url: ", opened.base_url,
       "\nkey id: ", opened.kid, "\nexpires at: ", expires, " (", utc_text(opened.expires_at), ", ",
       valid ? "not yet passed" : "passed", ")\nlink nonce: ", opened.link_nonce, "\nlink random: ",
       opened.link_random, "\n"});
  // An expired link's claims are shown only when --expired-claims asked the
  // opener for them, as no verifier returns them otherwise.
  if (valid || !opened.claims_json.empty()) out({"claims:\n", pretty_json(opened.claims_json), "\n"});
  return valid ? kExitOk : kExitExpired;
}

}  // namespace

int main(int argc, char** argv) {
  const std::span<char* const> all(argv, static_cast<size_t>(argc));
  if (all.size() < 2) {
    err({kMainHelp});
    return kExitUsage;
  }
  const std::string_view command = all[1];
  const std::span<char* const> rest = all.subspan(2);
  if (command == "mint") return run_mint(rest);
  if (command == "open") return run_open(rest);
  if (command == "info") return run_info(rest);
  if (command == "-h" || command == "--help" || command == "help") {
    if (command == "help" && rest.size() == 1) {
      const std::string_view topic = rest[0];
      for (const auto& [name, text] : {std::pair{"mint", kMintHelp}, {"open", kOpenHelp}, {"info", kInfoHelp}}) {
        if (topic == name) {
          print_help(text);
          return kExitOk;
        }
      }
      return usage_error("", "no command " + std::string(topic));
    }
    if (!rest.empty()) return usage_error("", std::string(command) + " takes no operand");
    std::fputs(kMainHelp, stdout);
    return kExitOk;
  }
  if (command == "--version") {
    out({"signedlink " SIGNEDLINK_VERSION "\n"});
    return kExitOk;
  }
  return usage_error("", "unknown command " + std::string(command));
}
