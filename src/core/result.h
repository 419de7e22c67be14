// Errors are values: a result or the fixed error text of the system.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vesk {

// Minimal stand-in for std::expected<T, std::string> (not in GCC 12's libstdc++).
template <typename T>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  static Result error(std::string message) { return Result(std::in_place_index<1>, std::move(message)); }

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_); }

 private:
  template <std::size_t I, typename U>
  Result(std::in_place_index_t<I> tag, U&& u) : v_(tag, std::forward<U>(u)) {}
  std::variant<T, std::string> v_;
};

struct Ok {};
using Status = Result<Ok>;

inline Status ok_status() { return Status(Ok{}); }

}  // namespace vesk
