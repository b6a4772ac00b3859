// Owned texts.
#include "base/text.h"

#include <cstring>

#include "base/fatal.h"
#include "base/memory.h"

namespace signedlink {

Text Text::copy_of(std::string_view s) {
  Text t;
  t.append(s);
  return t;
}

void Text::reserve(size_t capacity) {
  if (capacity <= cap_) return;
  // Growing moves the bytes to a new buffer and wipes the old one, so no
  // stale copy of a secret is left behind (realloc would not wipe).
  char* fresh = static_cast<char*>(checked_alloc(capacity));
  if (data_ != nullptr) {
    if (len_ != 0) std::memcpy(fresh, data_, len_);
    release_wiped(data_, cap_);
  }
  data_ = fresh;
  cap_ = capacity;
}

char* Text::append_growing(size_t num_bytes) {
  size_t needed = checked_size_add(len_, num_bytes);
  size_t doubled = cap_ > static_cast<size_t>(PTRDIFF_MAX) / 2 ? needed : cap_ * 2;
  reserve(needed > doubled ? needed : (doubled < 16 ? 16 : doubled));
  char* at = data_ + len_;
  len_ = needed;
  return at;
}

void Text::clear() {
  release_wiped(data_, cap_);
  data_ = nullptr;
  len_ = 0;
  cap_ = 0;
}

}  // namespace signedlink
