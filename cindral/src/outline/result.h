// The error and result types of the outline module: a code and JSON parameters, e.g.
// {"corrupt_table", {"table": "glyf"}}.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace cindral::outline {

struct Error {
  std::string code;
  nlohmann::json params = nlohmann::json::object();
};

inline Error corrupt_table(const std::string& table, const std::string& detail = {}) {
  Error e{"corrupt_table", {{"table", table}}};
  if (!detail.empty()) e.params["reason"] = detail;
  return e;
}

// Success or an Error.
class Status {
 public:
  Status() = default;
  Status(Error e) : error_(std::move(e)) {}  // NOLINT: implicit on purpose
  bool ok() const { return !error_; }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

// A value or an Error.
template <class T>
class Result {
 public:
  Result(T v) : v_(std::move(v)) {}      // NOLINT
  Result(Error e) : v_(std::move(e)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace cindral::outline
