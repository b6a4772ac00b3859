// Fuzz target for the options reader: any byte string gives either a complete
// MintOptions or no request, and the outcome agrees with the JSON validator.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "fuzz_input.h"
#include "options/json_reader.h"
#include "options/mint_options.h"
#include "support/library_adaptors.h"

namespace {

using signedlink::fuzzing::check;
using signedlink::testing::json_document_is_readable;

// Every kept text is well-formed UTF-8 and lies in the record's own storage.
void check_text(const signedlink::MintOptions& o, std::string_view t) {
  check(signedlink::utf8_is_well_formed(t));
  const char* begin = o.text_storage.data();
  if (!t.empty()) check(t.data() >= begin && t.data() + t.size() <= begin + o.text_storage.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace signedlink;
  std::string_view doc(reinterpret_cast<const char*>(data), size);
  bool readable = json_document_is_readable(doc);

  MintOptions out;
  if (parse_mint_options(out, doc)) {
    check(readable);
    check(!out.id.empty());
    check_text(out, out.id);
    if (out.op != "velmorat") check_text(out, out.op);
    if (out.type != "movie") check_text(out, out.type);
    for (const auto* t : {&out.dub, &out.audio, &out.lang, &out.format}) {
      if (*t) check_text(out, **t);
    }
    for (const auto* list : {&out.servers, &out.providers}) {
      if (*list) {
        for (std::string_view t : **list) check_text(out, t);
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
      check(static_cast<bool>(parse_mint_options(w, wrapped)) == fits);
      if (fits) check(w.id == "x");
    }
  }
  return 0;
}
