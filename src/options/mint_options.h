// MintOptions: the typed mint request read from the options document, and
// parse_mint_options, which reads it. Optional fields keep absent apart from
// present-but-empty.
//
// The request owns its texts: parse_mint_options copies every kept text into
// one buffer of the record (and the list entries into an array of views whose
// first entries live inside the record), so a request costs one allocation
// however many texts it keeps, and it holds no reference into the document.
// The views below point into those buffers (or at static defaults); a move of
// the record points its lists at the new record's entries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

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
  // The first kInline entries (the lists of a usual request) need no
  // allocation.
  static constexpr size_t kInline = 8;

  [[nodiscard]] std::string_view* data() { return data_; }
  [[nodiscard]] const std::string_view* data() const { return data_; }
  [[nodiscard]] size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  // clear wipes and releases the buffer.
  void clear();

 private:
  void grow();
  [[nodiscard]] bool is_inline() const { return data_ == inline_; }
  std::string_view inline_[kInline];
  std::string_view* data_ = inline_;
  size_t size_ = 0;
  size_t cap_ = kInline;
};

// The fields of a request; MintOptions adds the storage behind them.
struct MintRequest {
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
};

struct MintOptions : MintRequest {
  MintOptions() = default;
  MintOptions(MintOptions&& other) noexcept { *this = std::move(other); }
  MintOptions& operator=(MintOptions&& other) noexcept;
  MintOptions(const MintOptions&) = delete;
  MintOptions& operator=(const MintOptions&) = delete;
  ~MintOptions() = default;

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
