// The engine's error and result types: an error is a lower_snake_case code with JSON parameters.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

namespace cindral {

using Json = nlohmann::ordered_json;

struct Error {
  std::string code;
  Json params = Json::object();
};

inline Error make_error(std::string code, Json params = Json::object()) {
  return Error{std::move(code), std::move(params)};
}

// A value or an error. Errors cross module boundaries this way, never as exceptions.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T take() { return std::move(*value_); }
  const Error& error() const { return error_; }

 private:
  std::optional<T> value_;
  Error error_;
};

struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Status(Unit{}); }

}  // namespace cindral
