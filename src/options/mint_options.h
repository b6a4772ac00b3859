// MintOptions: the typed mint request read from the options document, and
// parse_mint_options, which reads it. Optional fields keep absent apart from
// present-but-empty.
//
// The request owns its texts: parse_mint_options copies every kept text into
// one buffer of the record (and the list entries into a second), so a request
// costs one or two allocations however many texts it keeps, and it holds no
// reference into the document. The views below point into those buffers (or
// at static defaults); they stay valid when the record is moved.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/text.h"

namespace signedlink {

// A list of texts of the request, in document order.
using TextViewList = std::span<const std::string_view>;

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
  Text list_storage;
};

// parse_mint_options reads document into out. It returns false (no request,
// with no detail) when the document is unreadable or its "id" is missing, not
// a string, or empty; out is then left in an unspecified but valid state.
[[nodiscard]] bool parse_mint_options(MintOptions& out, std::string_view document);

}  // namespace signedlink
