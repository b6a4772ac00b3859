// Result: a value or an error. Errors are values in this library: an
// operation that can refuse returns a Result, never a code in a global. The
// error is a text by default, or a small enum where callers only need to tell
// the reasons apart.
#pragma once

#include <string_view>
#include <type_traits>
#include <utility>

#include "base/text.h"

namespace signedlink {

template <class T, class E = Text>
class [[nodiscard]] Result {
 public:
  [[nodiscard]] static Result ok(T value) {
    Result r;
    r.value_ = std::move(value);
    r.ok_ = true;
    return r;
  }
  [[nodiscard]] static Result error(E error) {
    Result r;
    r.error_ = std::move(error);
    return r;
  }
  [[nodiscard]] static Result error(std::string_view message)
    requires std::is_same_v<E, Text>
  {
    return error(Text::copy_of(message));
  }

  explicit operator bool() const { return ok_; }
  [[nodiscard]] T& value() { return value_; }
  [[nodiscard]] const T& value() const { return value_; }
  [[nodiscard]] const E& error() const { return error_; }

 private:
  Result() = default;
  T value_{};
  E error_{};
  bool ok_ = false;
};

}  // namespace signedlink
