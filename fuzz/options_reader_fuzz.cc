// Fuzz target for the options reader: any byte string gives either a complete
// MintOptions or no request, and the outcome agrees with the JSON validator.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "options/json_reader.h"
#include "options/mint_options.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_text(const signedlink::Text& t) { check(signedlink::utf8_is_well_formed(t.view())); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace signedlink;
  std::string_view doc(reinterpret_cast<const char*>(data), size);
  bool readable = json_document_is_readable(doc);

  MintOptions out;
  if (parse_mint_options(out, doc)) {
    check(readable);
    check(!out.id.empty());
    check_text(out.id);
    check_text(out.op);
    check_text(out.type);
    for (const auto* t : {&out.dub, &out.audio, &out.lang, &out.format}) {
      if (*t) check_text(**t);
    }
    for (const auto* list : {&out.servers, &out.providers}) {
      if (*list) {
        for (const Text& t : (*list)->items()) check_text(t);
      }
    }
  }

  // A readable value placed under a key of an object with a usable id is
  // accepted exactly when it still fits the nesting budget one level down,
  // whichever key it sits under.
  if (readable) {
    std::string in_array = "[" + std::string(doc) + "]";
    bool fits = json_document_is_readable(in_array);
    for (const char* key : {"k", "servers", "op", "s", "subtitles"}) {
      std::string wrapped = std::string(R"({"id":"x",")") + key + "\":" + std::string(doc) + "}";
      MintOptions w;
      check(parse_mint_options(w, wrapped) == fits);
      if (fits) check(w.id.view() == "x");
    }
  }
  return 0;
}
