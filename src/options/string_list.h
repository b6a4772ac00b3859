// read_string_list: the list rule of the options document, used for
// "servers" and "providers". It works on the member value at the reader's
// cursor, so the list is filled in the same single pass as everything else.
#pragma once

#include <cstddef>
#include <optional>

#include "base/text.h"
#include "options/json_reader.h"

namespace signedlink {

// read_string_list reads the value at cursor (whitespace before it skipped;
// num_open containers open around it) into out: for an array, a present list
// of copies of its string elements in order, other elements skipped; for any
// other value, an absent list. Whatever out held before is released first, so
// the last of duplicate keys wins. It returns false when the value is not
// valid JSON.
[[nodiscard]] bool read_string_list(std::optional<TextList>& out, JsonCursor& cursor,
                                    size_t num_open);

}  // namespace signedlink
