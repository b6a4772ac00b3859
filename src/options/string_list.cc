// The list rule: an array's string elements, in order; and the array of views
// that holds the entries of a request's lists.
#include "options/string_list.h"

#include <cstring>
#include <utility>

#include "base/fatal.h"
#include "base/memory.h"

namespace signedlink {

// Entries in the record itself are copied and the source's wiped; a buffer
// of the heap changes hands.
TextViewArray::TextViewArray(TextViewArray&& other) noexcept { *this = std::move(other); }

TextViewArray& TextViewArray::operator=(TextViewArray&& other) noexcept {
  if (this != &other) {
    clear();
    if (other.is_inline()) {
      if (other.size_ != 0) std::memcpy(static_cast<void*>(inline_), other.inline_, other.size_ * sizeof(std::string_view));
      size_ = other.size_;
    } else {
      data_ = other.data_;
      size_ = other.size_;
      cap_ = other.cap_;
      other.data_ = other.inline_;
      other.size_ = 0;
      other.cap_ = kInline;
    }
    other.clear();
  }
  return *this;
}

void TextViewArray::grow() {
  const size_t cap = checked_size_add(cap_, cap_);
  if (cap > static_cast<size_t>(PTRDIFF_MAX) / sizeof(std::string_view)) fatal_error("size computation overflow");
  auto* fresh = static_cast<std::string_view*>(checked_alloc(cap * sizeof(std::string_view)));
  std::memcpy(static_cast<void*>(fresh), data_, size_ * sizeof(std::string_view));
  if (is_inline()) {
    secure_wipe(inline_, size_ * sizeof(std::string_view));
  } else {
    release_wiped(data_, cap_ * sizeof(std::string_view));
  }
  data_ = fresh;
  cap_ = cap;
}

void TextViewArray::clear() {
  if (is_inline()) {
    if (size_ != 0) secure_wipe(inline_, size_ * sizeof(std::string_view));
  } else {
    release_wiped(data_, cap_ * sizeof(std::string_view));
    data_ = inline_;
    cap_ = kInline;
  }
  size_ = 0;
}

// The lists of the moved record pointed at its entries; they now point at the
// same entries here.
MintOptions& MintOptions::operator=(MintOptions&& other) noexcept {
  if (this != &other) {
    const std::string_view* old_base = other.list_storage.data();
    MintRequest::operator=(std::move(other));
    text_storage = std::move(other.text_storage);
    list_storage = std::move(other.list_storage);
    const std::string_view* base = list_storage.data();
    for (std::optional<TextViewList>* list : {&servers, &providers}) {
      if (*list && !(*list)->empty()) **list = TextViewList(base + ((*list)->data() - old_base), (*list)->size());
    }
  }
  return *this;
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
    switch (cursor.next_element(']')) {
      case JsonNext::kElement: break;
      case JsonNext::kClose: return true;
      case JsonNext::kFault: return false;
    }
  }
}

}  // namespace signedlink
