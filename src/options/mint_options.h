// MintOptions: the typed mint request read from the options document, and
// parse_mint_options, which reads it. Optional fields keep absent apart from
// present-but-empty.
//
// The request owns its texts: parse_mint_options copies every kept text into
// one buffer of the record (and the list entries into an array of views), so
// a request costs one or two allocations however many texts it keeps, and it
// holds no reference into the document. The views below point into those
// buffers (or at static defaults); they stay valid when the record is moved.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/text.h"

namespace signedlink {

// A list of texts of the request, in document order.
using TextViewList = std::span<const std::string_view>;

// TextViewArray: an owned, growable array of text views, the entries behind
// the request's lists. Move-only; its buffer is wiped when released.
class TextViewArray {
 public:
  TextViewArray() = default;
  TextViewArray(TextViewArray&& other) noexcept;
  TextViewArray& operator=(TextViewArray&& other) noexcept;
  TextViewArray(const TextViewArray&) = delete;
  TextViewArray& operator=(const TextViewArray&) = delete;
  ~TextViewArray() { clear(); }

  void push_back(std::string_view v) {
    if (size_ == cap_) grow();
    data_[size_++] = v;
  }
  [[nodiscard]] std::string_view* data() { return data_; }
  [[nodiscard]] const std::string_view* data() const { return data_; }
  [[nodiscard]] size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  // clear wipes and releases the buffer.
  void clear();

 private:
  void grow();
  std::string_view* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

struct MintOptions {
  std::string_view op = "velmorat";  // "op"
  std::string_view type = "movie";   // "type"
  std::string_view id;               // "id", never empty once parse_mint_options accepts
  uint32_t season = 1;
  uint32_t episode = 1;
  std::optional<std::string_view> dub;
  std::optional<std::string_view> audio;
  std::optional<std::string_view> lang;
  std::optional<TextViewList> servers;
  std::optional<TextViewList> providers;
  bool verify = false;
  bool expand = false;
  bool stream = false;
  bool subtitles = true;
  bool opensubs = false;
  bool prefer_alt = false;
  bool compact = false;
  std::optional<std::string_view> format;
  int64_t ttl_sec = 600;

  // The bytes behind the texts and the entries behind the lists, when
  // parse_mint_options filled the record. Wiped when released.
  Text text_storage;
  TextViewArray list_storage;
};

// parse_mint_options reads document into out. It returns false (no request,
// with no detail) when the document is unreadable (a document that is not
// well-formed UTF-8 is: every string is checked, and outside strings only
// ASCII is valid JSON) or its "id" is missing, not a string, or empty; out is
// then left in an unspecified but valid state.
[[nodiscard]] bool parse_mint_options(MintOptions& out, std::string_view document);

}  // namespace signedlink
