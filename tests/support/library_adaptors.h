// Conveniences over the library's own functions that only the tests, the
// benchmarks and the fuzzers use, so the shipped code carries none of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/base64url.h"
#include "base/text.h"
#include "claims/random_source.h"
#include "options/json_reader.h"

namespace signedlink::testing {

// random_text returns num_bytes fresh bytes from the calling thread's
// RandomSource as base64url text without padding, drawn the way a mint draws
// its random texts.
[[nodiscard]] inline Text random_text(size_t num_bytes) {
  Text text;
  char* out = text.append_uninitialized(base64url_len(num_bytes));
  random_text_into(out, [](void*, std::span<uint8_t> bytes) { fill_random(bytes); }, nullptr, num_bytes);
  return text;
}

// PaddedJson: a copy of a document with the zero padding JsonCursor reads
// after it.
class PaddedJson {
 public:
  explicit PaddedJson(std::string_view document) : bytes_(document), size_(document.size()) {
    bytes_.append(kJsonPadding, '\0');
  }
  [[nodiscard]] JsonCursor cursor() const { return JsonCursor(std::string_view(bytes_.data(), size_)); }

 private:
  std::string bytes_;
  size_t size_;
};

// json_document_is_readable reports whether document is exactly one JSON
// value with only JSON whitespace around it, under the reader's settings.
[[nodiscard]] inline bool json_document_is_readable(std::string_view document) {
  const PaddedJson padded(document);
  JsonCursor cursor = padded.cursor();
  cursor.skip_whitespace();
  if (!cursor.skip_value(0)) return false;
  cursor.skip_whitespace();
  return cursor.at_end();
}

}  // namespace signedlink::testing
