// MintOptions: the typed mint request read from the options document, and
// parse_mint_options, which reads it. Optional fields keep absent apart from
// present-but-empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/text.h"

namespace signedlink {

struct MintOptions {
  Text op;    // "op", default "velmorat"
  Text type;  // "type", default "movie"
  Text id;    // "id", never empty once parse_mint_options accepts the document
  uint32_t season = 1;
  uint32_t episode = 1;
  std::optional<Text> dub;
  std::optional<Text> audio;
  std::optional<Text> lang;
  std::optional<TextList> servers;
  std::optional<TextList> providers;
  bool verify = false;
  bool expand = false;
  bool stream = false;
  bool subtitles = true;
  bool opensubs = false;
  bool prefer_alt = false;
  bool compact = false;
  std::optional<Text> format;
  int64_t ttl_sec = 600;
};

// parse_mint_options reads document into out. It returns false (no request,
// with no detail) when the document is unreadable or its "id" is missing, not
// a string, or empty; out is then left in an unspecified but valid state.
[[nodiscard]] bool parse_mint_options(MintOptions& out, std::string_view document);

}  // namespace signedlink
