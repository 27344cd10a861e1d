// The coded error of reading and rebuilding a face: a code and its parameters.
#pragma once

#include <cassert>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

namespace cindral {

struct FaceError {
  std::string code;
  nlohmann::json params = nlohmann::json::object();
};

inline FaceError face_error(std::string code, nlohmann::json params = nlohmann::json::object()) {
  return FaceError{std::move(code), std::move(params)};
}

// Either a value or a FaceError.
template <class T>
class FaceResult {
 public:
  FaceResult(T value) : value_(std::move(value)) {}
  FaceResult(FaceError error) : error_(std::move(error)) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() {
    assert(ok());
    return *value_;
  }
  const T& value() const {
    assert(ok());
    return *value_;
  }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const FaceError& error() const {
    assert(!ok());
    return error_;
  }

 private:
  std::optional<T> value_;
  FaceError error_;
};

}  // namespace cindral
