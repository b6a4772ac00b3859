// The list rule: an array's string elements, in order, as owned texts.
#include "options/string_list.h"

namespace signedlink {

bool read_string_list(std::optional<TextList>& out, JsonCursor& cursor, size_t num_open) {
  out.reset();
  if (cursor.peek() != '[') {
    JsonValue ignored;
    return cursor.read_value(ignored, num_open);
  }
  if (num_open + 1 >= kJsonNestingBudget) return false;
  (void)cursor.consume('[');
  TextList& list = out.emplace();
  cursor.skip_whitespace();
  if (cursor.consume(']')) return true;
  JsonValue element;
  for (;;) {
    // Elements of other types (containers included) are validated and skipped.
    if (!cursor.read_value(element, num_open + 1)) return false;
    if (element.kind == JsonKind::kString) list.push_back(json_text_of(element.string));
    cursor.skip_whitespace();
    if (cursor.consume(']')) return true;
    if (!cursor.consume(',')) return false;
    cursor.skip_whitespace();
  }
}

}  // namespace signedlink
