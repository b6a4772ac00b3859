// Result and Status: what an operation that can refuse returns. Errors are
// values in this library, never a code in a global, and each carries a reason
// the caller can print. Result holds a value or an error; Status holds only
// an error, for an operation that fills a record in place. The error is a text
// by default, or a small enum or record where callers tell the reasons apart.
#pragma once

#include <string_view>
#include <type_traits>
#include <utility>

#include "base/fatal.h"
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
  // value is the value of a result that holds one; asked of an error, it ends
  // the process.
  [[nodiscard]] T& value() {
    if (!ok_) [[unlikely]] fatal_error("Result::value of an error");
    return value_;
  }
  [[nodiscard]] const T& value() const {
    if (!ok_) [[unlikely]] fatal_error("Result::value of an error");
    return value_;
  }
  [[nodiscard]] const E& error() const { return error_; }

 private:
  Result() = default;
  T value_{};
  E error_{};
  bool ok_ = false;
};

template <class E>
class [[nodiscard]] Status {
 public:
  [[nodiscard]] static Status ok() {
    Status s;
    s.ok_ = true;
    return s;
  }
  [[nodiscard]] static Status error(E error) {
    Status s;
    s.error_ = std::move(error);
    return s;
  }

  explicit operator bool() const { return ok_; }
  // error is the reason of a status that is not ok.
  [[nodiscard]] const E& error() const { return error_; }

 private:
  Status() = default;
  E error_{};
  bool ok_ = false;
};

}  // namespace signedlink
