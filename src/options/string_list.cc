// The list rule: an array's string elements, in order; and the array of views
// that holds the entries of a request's lists.
#include "options/string_list.h"

#include <cstring>
#include <utility>

#include "base/fatal.h"
#include "base/memory.h"

namespace signedlink {

TextViewArray::TextViewArray(TextViewArray&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      cap_(std::exchange(other.cap_, 0)) {}

TextViewArray& TextViewArray::operator=(TextViewArray&& other) noexcept {
  if (this != &other) {
    clear();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    cap_ = std::exchange(other.cap_, 0);
  }
  return *this;
}

void TextViewArray::grow() {
  // The first buffer holds the entries of a usual request.
  const size_t cap = cap_ == 0 ? 16 : checked_size_add(cap_, cap_);
  if (cap > static_cast<size_t>(PTRDIFF_MAX) / sizeof(std::string_view)) fatal_error("size computation overflow");
  auto* fresh = static_cast<std::string_view*>(checked_alloc(cap * sizeof(std::string_view)));
  if (size_ != 0) std::memcpy(static_cast<void*>(fresh), data_, size_ * sizeof(std::string_view));
  release_wiped(data_, cap_ * sizeof(std::string_view));
  data_ = fresh;
  cap_ = cap;
}

void TextViewArray::clear() {
  release_wiped(data_, cap_ * sizeof(std::string_view));
  data_ = nullptr;
  size_ = 0;
  cap_ = 0;
}

bool read_string_list(std::optional<ListSlot>& out, TextViewArray& entries, JsonCursor& cursor,
                      size_t num_open, KeepTextFn keep, void* keep_ctx) {
  out.reset();
  if (cursor.peek() != '[') {
    JsonValue ignored;
    return cursor.read_value(ignored, num_open);
  }
  if (num_open + 1 >= kJsonNestingBudget) return false;
  (void)cursor.consume('[');
  ListSlot& list = out.emplace();
  list.first = entries.size();
  cursor.skip_whitespace();
  if (cursor.consume(']')) return true;
  JsonValue element;
  for (;;) {
    // Elements of other types (containers included) are validated and skipped.
    if (!cursor.read_value(element, num_open + 1)) return false;
    if (element.kind == JsonKind::kString) {
      entries.push_back(keep(keep_ctx, element.string));
      ++list.num_items;
    }
    cursor.skip_whitespace();
    if (cursor.consume(']')) return true;
    if (!cursor.consume(',')) return false;
    cursor.skip_whitespace();
  }
}

}  // namespace signedlink
