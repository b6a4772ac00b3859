// Result: a value or an error text. Errors are values in this library: an
// operation that can refuse returns a Result, never a code in a global.
#pragma once

#include <utility>

#include "base/text.h"

namespace signedlink {

template <class T>
class [[nodiscard]] Result {
 public:
  [[nodiscard]] static Result ok(T value) {
    Result r;
    r.value_ = std::move(value);
    r.ok_ = true;
    return r;
  }
  [[nodiscard]] static Result error(std::string_view message) {
    Result r;
    r.error_ = Text::copy_of(message);
    return r;
  }
  [[nodiscard]] static Result error(Text message) {
    Result r;
    r.error_ = std::move(message);
    return r;
  }

  explicit operator bool() const { return ok_; }
  [[nodiscard]] T& value() { return value_; }
  [[nodiscard]] const T& value() const { return value_; }
  [[nodiscard]] const Text& error() const { return error_; }

 private:
  Result() = default;
  T value_{};
  Text error_;
  bool ok_ = false;
};

}  // namespace signedlink
