// The list rule: an array's string elements, in order.
#include "options/string_list.h"

#include <cstring>

namespace signedlink {

bool read_string_list(std::optional<ListSlot>& out, Text& text_storage, Text& list_storage,
                      JsonCursor& cursor, size_t num_open) {
  out.reset();
  if (cursor.peek() != '[') {
    JsonValue ignored;
    return cursor.read_value(ignored, num_open);
  }
  if (num_open + 1 >= kJsonNestingBudget) return false;
  (void)cursor.consume('[');
  ListSlot& list = out.emplace();
  list.first = list_storage.size() / sizeof(TextSlot);
  cursor.skip_whitespace();
  if (cursor.consume(']')) return true;
  JsonValue element;
  for (;;) {
    // Elements of other types (containers included) are validated and skipped.
    if (!cursor.read_value(element, num_open + 1)) return false;
    if (element.kind == JsonKind::kString) {
      const TextSlot slot = json_append_text(text_storage, element.string);
      std::memcpy(list_storage.append_uninitialized(sizeof slot), &slot, sizeof slot);
      ++list.num_items;
    }
    cursor.skip_whitespace();
    if (cursor.consume(']')) return true;
    if (!cursor.consume(',')) return false;
    cursor.skip_whitespace();
  }
}

}  // namespace signedlink
