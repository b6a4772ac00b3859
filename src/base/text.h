// Text: an owned UTF-8 byte string with an explicit length. It is move-only.
// Every buffer it releases is wiped first, so a text that held a secret
// leaves nothing behind in freed memory; the texts of one mint are small, so
// wiping all of them costs little and leaves no case to get wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace signedlink {

// as_bytes views the bytes of s.
[[nodiscard]] inline std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// TextSlot: where a text lies inside a buffer that may still grow. An offset
// stays right when the buffer moves; a view would not.
struct TextSlot {
  size_t offset = 0;
  size_t len = 0;
};

class Text {
 public:
  Text() = default;
  // Moves and the release of an empty text are inline: a mint's result
  // passes through several owners, and most texts of a request stay empty.
  Text(Text&& other) noexcept : data_(other.data_), len_(other.len_), cap_(other.cap_) {
    other.data_ = nullptr;
    other.len_ = 0;
    other.cap_ = 0;
  }
  Text& operator=(Text&& other) noexcept {
    if (this != &other) {
      if (data_ != nullptr) clear();
      data_ = other.data_;
      len_ = other.len_;
      cap_ = other.cap_;
      other.data_ = nullptr;
      other.len_ = 0;
      other.cap_ = 0;
    }
    return *this;
  }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  ~Text() {
    if (data_ != nullptr) clear();
  }

  // copy_of returns a new text holding the bytes of s.
  [[nodiscard]] static Text copy_of(std::string_view s);

  [[nodiscard]] std::string_view view() const { return {data_, len_}; }
  // view(slot) is the part of this text that slot names.
  [[nodiscard]] std::string_view view(TextSlot slot) const { return {data_ + slot.offset, slot.len}; }
  [[nodiscard]] const char* data() const { return data_; }
  [[nodiscard]] size_t size() const { return len_; }
  [[nodiscard]] size_t capacity() const { return cap_; }
  [[nodiscard]] bool empty() const { return len_ == 0; }
  [[nodiscard]] std::span<const uint8_t> bytes() const { return as_bytes(view()); }

  // reserve makes room for at least capacity bytes in all, so that appends up
  // to that size allocate nothing.
  void reserve(size_t capacity);
  void append(std::string_view s) {
    if (s.empty()) return;
    std::memcpy(append_uninitialized(s.size()), s.data(), s.size());
  }
  void append(std::span<const uint8_t> bytes) {
    append(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  void push_back(char c) {
    if (len_ < cap_) {
      data_[len_++] = c;
    } else {
      *append_growing(1) = c;
    }
  }
  // append_uninitialized grows the text by num_bytes and returns where they
  // start; the caller writes all of them.
  [[nodiscard]] char* append_uninitialized(size_t num_bytes) {
    if (num_bytes > cap_ - len_) return append_growing(num_bytes);
    char* at = data_ + len_;
    len_ += num_bytes;
    return at;
  }
  // clear wipes and releases the buffer.
  void clear();

 private:
  // append_uninitialized when the buffer must grow first.
  [[nodiscard]] char* append_growing(size_t num_bytes);

  char* data_ = nullptr;
  size_t len_ = 0;
  size_t cap_ = 0;
};

}  // namespace signedlink
