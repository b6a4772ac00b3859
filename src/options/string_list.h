// read_string_list: the list rule of the options document, used for
// "servers" and "providers". It works on the member value at the reader's
// cursor, so the list is filled in the same single pass as everything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/text.h"
#include "options/json_reader.h"

namespace signedlink {

// Where a list of the request lies in its list storage (a run of TextSlot
// entries) while it is read.
struct ListSlot {
  size_t first = 0;
  size_t num_items = 0;
};

// read_string_list reads the value at cursor (whitespace before it skipped;
// num_open containers open around it) into out: for an array, a present list
// of its string elements in order, their bytes appended to text_storage and
// their slots to list_storage, other elements skipped; for any other value,
// an absent list. Whatever out held before is dropped first, so the last of
// duplicate keys wins. It returns false when the value is not valid JSON.
[[nodiscard]] bool read_string_list(std::optional<ListSlot>& out, Text& text_storage,
                                    Text& list_storage, JsonCursor& cursor, size_t num_open);

}  // namespace signedlink
