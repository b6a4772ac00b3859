// Writes docs/options.md, the table of option keys, from the rows of
// options/option_rows.h. The test command runs it with --check, which fails
// when the file in the checkout is not what the rows give.
// Usage: options_doc --write FILE | --check FILE
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "options/mint_options.h"

namespace {

using signedlink::OptionKind;
using signedlink::OptionRowInfo;

struct KindText {
  std::string_view type;
  std::string_view counts;  // which values count
  std::string_view otherwise;  // what any other value, or a missing key, gives
  std::string_view claim_form;  // when and how the claim is written
};

KindText kind_text(OptionKind kind) {
  switch (kind) {
    case OptionKind::kText:
      return {"text", "a string: its decoded text, unchanged, empty included",
              "the default", "always: the text as a JSON string"};
    case OptionKind::kRequiredText:
      return {"text, required", "a string: its decoded text, unchanged (not trimmed)",
              "no request: the mint gives null (the empty string too)", "always: the text as a JSON string"};
    case OptionKind::kOptionalText:
      return {"optional text", "a string: its decoded text, unchanged, empty included",
              "absent", "when present (empty included): the text as a JSON string"};
    case OptionKind::kTextList:
      return {"optional list of texts",
              "an array: its string elements in order (empty ones and duplicates kept), other elements skipped",
              "absent", "when present (an empty list included): an array of JSON strings"};
    case OptionKind::kFlag:
      return {"flag", "JSON true gives on", "off (false, 1, \"true\" and null included)",
              "only when on: the integer 1"};
    case OptionKind::kOnUnlessZero:
      return {"flag", "the integer 0 gives off; any other integer in the signed 64-bit range gives on",
              "on (false, 0.0 and \"0\" included)", "only when off: the integer 0"};
    case OptionKind::kCount:
      return {"unsigned 32-bit integer",
              "an integer in the signed 64-bit range: a negative one gives 0, any other its low 32 bits "
              "(4294967296 gives 0)",
              "the default (floats such as 5.0 included)", "always: the integer"};
    case OptionKind::kSeconds:
      return {"signed 64-bit integer", "an integer in the signed 64-bit range, unchanged",
              "the default (floats such as 5.0 included)", "none"};
  }
  return {};
}

std::string default_of(const OptionRowInfo& row) {
  if (row.kind == OptionKind::kRequiredText) return "none";
  if (row.kind == OptionKind::kOptionalText || row.kind == OptionKind::kTextList) return "absent";
  if (row.kind == OptionKind::kFlag || row.kind == OptionKind::kOnUnlessZero) {
    return row.default_text == "true" ? "on" : "off";
  }
  return std::string(row.default_text);
}

std::string code(std::string_view s) { return "`" + std::string(s) + "`"; }
std::string quoted(std::string_view s) { return code("\"" + std::string(s) + "\""); }

std::string document() {
  std::ostringstream out;
  out << "# Option keys\n\n"
         "<!-- Generated from src/options/option_rows.h by tests/options/options_doc.cc; do not edit.\n"
         "     Regenerate: build/<dir>/tests/options_doc --write docs/options.md -->\n\n"
         "The fourth argument of `nativeMint` (and of `signedlink mint`) is the options document: one JSON\n"
         "object. The reader is strict on the document and lenient by key:\n\n"
         "- The whole text must be one JSON value in well-formed UTF-8, with only space, tab, line feed and\n"
         "  carriage return around it, at most 127 arrays and objects open at once, no lone surrogate\n"
         "  escape and no number too large for a double (such as `1e400`). Anything else refuses the\n"
         "  request, whatever the key it stands under, and the mint gives null.\n"
         "- Keys are compared byte for byte after escape decoding (`\"\\u0069d\"` is `\"id\"`): no trimming,\n"
         "  no other letter case. Keys not listed here, and every key of a nested object, are read,\n"
         "  checked and ignored. When a key stands twice, the last one counts, even when its value does\n"
         "  not and gives the default.\n"
         "- A value of another JSON type, or out of range, gives the key's default (the column \"any other\n"
         "  value\"); only a missing or unusable `\"id\"` refuses the request. A top-level value that is not\n"
         "  an object counts as an object with no keys.\n"
         "- \"An integer in the signed 64-bit range\" is an integer written without fraction or exponent,\n"
         "  from -9223372036854775808 to 9223372036854775807; `5.0`, `5e0` and `9223372036854775808`\n"
         "  are not.\n\n"
         "Each key that becomes a claim is sealed in the link under that name; a verifier reads the\n"
         "claims back unchanged. The library gives the values no meaning of its own beyond what this\n"
         "table says: what a claim asks for is for the server that opens the link to act on.\n\n"
         "| Key | Type | Default | The value counts when it is | Any other value, or the key missing | Claim | "
         "Claim written | Meaning |\n"
         "|---|---|---|---|---|---|---|---|\n";
  for (const OptionRowInfo& row : signedlink::kOptionRows) {
    const KindText k = kind_text(row.kind);
    out << "| " << quoted(row.key) << " | " << k.type << " | " << default_of(row) << " | " << k.counts << " | "
        << k.otherwise << " | " << (row.claim.empty() ? std::string("none") : quoted(row.claim)) << " | "
        << k.claim_form << " | " << row.meaning << " |\n";
  }
  out << "\nThe link adds four claims of its own: `\"exp\"` (the expiry time, in seconds since 1970, from\n"
         "the mint's clock and `\"ttlSec\"`), `\"kid\"` (the key identifier), `\"nce\"` (the link's nonce, 16\n"
         "characters, also in the link text) and `\"v\"` (the claim set's version, 1). Claims are\n"
         "written in ascending byte order of their names, as compact JSON.\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::string_view(argv[1]) != "--write" && std::string_view(argv[1]) != "--check")) {
    std::cerr << "usage: options_doc --write FILE | --check FILE\n";
    return 2;
  }
  const std::string text = document();
  if (std::string_view(argv[1]) == "--write") {
    std::ofstream f(argv[2], std::ios::binary);
    f << text;
    return f ? 0 : 1;
  }
  std::ifstream f(argv[2], std::ios::binary);
  std::stringstream have;
  have << f.rdbuf();
  if (have.str() != text) {
    std::cerr << argv[2] << " is stale: the option rows give another table. Regenerate it with\n  " << argv[0]
              << " --write " << argv[2] << "\n";
    return 1;
  }
  std::cout << argv[2] << " matches the option rows\n";
  return 0;
}
