// read_string_list: the list rule of the options document, used for
// "servers" and "providers". It works on the member value at the reader's
// cursor, so the list is filled in the same single pass as everything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "options/json_reader.h"
#include "options/mint_options.h"

namespace signedlink {

// Where a list of the request lies in its entries (a run of views).
struct ListSlot {
  size_t first = 0;
  size_t num_items = 0;
};

// KeepTextFn: keeps the decoded bytes of a string in the request and returns
// them.
using KeepTextFn = std::string_view (*)(void* ctx, const JsonString& s);

// read_string_list reads the value at cursor (whitespace before it skipped;
// num_open containers open around it) into out: for an array, a present list
// of its string elements in order, each kept through keep and appended to
// entries, other elements skipped; for any other value, an absent list.
// Whatever out held before is dropped first, so the last of duplicate keys
// wins. It returns false when the value is not valid JSON.
[[nodiscard]] bool read_string_list(std::optional<ListSlot>& out, TextViewArray& entries,
                                    JsonCursor& cursor, size_t num_open, KeepTextFn keep,
                                    void* keep_ctx);

}  // namespace signedlink
