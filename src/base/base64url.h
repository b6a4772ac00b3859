// Base64url without padding (RFC 4648 section 5): the URL-safe alphabet, most
// significant bits first, no "=". Encoding and decoding use arithmetic on the
// values rather than table lookups, so no memory index depends on the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/path_choice.h"
#include "base/text.h"

namespace signedlink {

// base64url_len returns the number of characters that num_bytes bytes encode to.
[[nodiscard]] constexpr size_t base64url_len(size_t num_bytes) {
  return num_bytes / 3 * 4 + (num_bytes % 3 == 0 ? 0 : num_bytes % 3 + 1);
}

// The encoder of one path: encode writes base64url_len(in.size())
// characters to out.
struct Base64urlImpl {
  const char* name;  // short and lowercase: "portable", "ssse3"
  void (*encode)(char* out, std::span<const uint8_t> in);
};

// base64url_impl returns the encoder table that new encoders run: the
// processor's vector path where it has one (and the test mask leaves it),
// otherwise the portable one. The choice is made once per process, on first
// use.
[[nodiscard]] const Base64urlImpl* base64url_impl();

// base64url_paths returns every encoder path: the portable one and the
// vector ones in the chooser's order.
[[nodiscard]] const PathRegistry<Base64urlImpl>& base64url_paths();

// Base64urlEncoder encodes on the path chosen when it was made, and says
// which (path()).
class Base64urlEncoder {
 public:
  Base64urlEncoder() : impl_(base64url_impl()) {}

  // encode_to writes base64url_len(in.size()) characters to out.
  void encode_to(char* out, std::span<const uint8_t> in) const { impl_->encode(out, in); }

  // path is the table of the encoder this object runs.
  [[nodiscard]] const Base64urlImpl* path() const { return impl_; }

 private:
  const Base64urlImpl* impl_;
};

// base64url_encode_to writes base64url_len(in.size()) characters to out.
void base64url_encode_to(char* out, std::span<const uint8_t> in);

// base64url_append appends the encoding of in to text.
void base64url_append(Text& text, std::span<const uint8_t> in);

// base64url_decoded_len returns the byte count that a text of num_chars
// characters decodes to, or false when no unpadded text has that length.
[[nodiscard]] bool base64url_decoded_len(size_t* out_len, size_t num_chars);

// base64url_decode_to decodes in into out (base64url_decoded_len bytes). It is
// strict: it refuses characters outside the alphabet (padding included), a
// length that no encoding has, and unused trailing bits that are not zero, so
// every byte string has exactly one accepted text.
[[nodiscard]] bool base64url_decode_to(uint8_t* out, std::string_view in);

}  // namespace signedlink
