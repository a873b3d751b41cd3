// Result<T>: the value of a fallible call, or the error (number and description) that stopped it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kestrova {

// An error as the server reports it: a number and a description.
struct Error {
  long number{};
  std::string description;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T take() { return std::get<0>(std::move(v_)); }
  T valueOr(T fallback) const { return ok() ? std::get<0>(v_) : std::move(fallback); }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : e_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  void take() {}
  const Error& error() const { return *e_; }

 private:
  std::optional<Error> e_;
};

inline Error makeError(long number, std::string description) { return Error{number, std::move(description)}; }

}  // namespace kestrova

// TRY(expr): evaluate a Result; on error return that error from the calling function,
// otherwise yield the value (nothing for Result<void>).
// Use at most one TRY per statement while other objects of that statement are being built
// (`T{TRY(a), TRY(b)}` leaks the first member when the second returns early).
#define TRY(expr)                                   \
  ({                                                \
    auto&& kestrova_try_result_ = (expr);           \
    if (!kestrova_try_result_.ok()) return kestrova_try_result_.error(); \
    std::move(kestrova_try_result_).take();         \
  })
