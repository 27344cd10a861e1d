// A value or an error text: how failures cross module boundaries.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace brelvane {

// Carries an error text that converts implicitly to a Result of any type or to a Status, so a
// function can return fail("...") whatever it yields on success. Callers test ok() before they
// touch the value or the error.
struct Failure {
  std::string message;
};

inline Failure fail(std::string message) { return Failure{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  // Built by index, not by type, because T may itself be std::string and the variant would then
  // hold the same type twice.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure f) : v_(std::in_place_index<1>, std::move(f.message)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Throws std::bad_variant_access on a failed result; error() does the same on a successful one.
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, std::string> v_;
};

// Success or an error text.
class [[nodiscard]] Status {
 public:
  // A default-constructed Status means success.
  Status() = default;
  Status(Failure f) : error_(std::move(f.message)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  // Valid only when ok() is false; dereferencing the empty optional is undefined and does not
  // throw.
  const std::string& error() const { return *error_; }

 private:
  std::optional<std::string> error_;
};

}  // namespace brelvane

namespace brelvane {

// A value or an error of a given type.
template <class T, class E>
class [[nodiscard]] Expected {
 public:
  // T and E must differ, or the two constructors would have the same signature.
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Expected(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  T* operator->() { return &value(); }
  E& error() { return std::get<1>(v_); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

}  // namespace brelvane
