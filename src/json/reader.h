// Strict pull reader over JSON text. White space is blank, tab, line feed and carriage return;
// arrays and objects nest at most 127 levels ("recursion limit exceeded"). The first failure is
// kept with its position; every call after it fails too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace brelvane::json {

using Json = nlohmann::json;

inline constexpr int kMaxDepth = 127;

enum class Kind { null, boolean, number, string, array, object };

struct Number {
  enum Form { unsigned_int, negative_int, floating } form = unsigned_int;
  std::uint64_t u = 0;  // unsigned_int
  std::int64_t i = 0;   // negative_int
  double f = 0;         // floating (any fraction or exponent, or an integer outside 64 bits)
};

struct ReadError {
  std::string message;
  std::size_t line = 0, column = 0;
  // message + " at line L column C"
  std::string with_position() const;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Kind of the next value, after white space. Fails at the end or on a byte no value starts with.
  bool peek(Kind& kind);

  bool read_null();
  bool read_bool(bool& out);
  bool read_number(Number& out);
  bool read_string(std::string& out);  // appends to out
  // The key text is valid until the next read; an escaped key is decoded into scratch storage.
  bool begin_object();
  bool next_member(bool& first, bool& more, std::string_view& key);  // also reads the ":"
  bool begin_array();
  bool next_element(bool& first, bool& more);
  bool skip_value();
  bool read_value(Json& out);
  // Nothing but white space left.
  bool finish();

  // Fails with "invalid type: <what comes next>, expected <expected>"; a scalar is consumed.
  bool invalid_type(std::string_view expected);
  bool fail(std::string message);  // keeps the first failure, at the current position

  bool failed() const { return !error_.message.empty(); }
  const ReadError& error() const { return error_; }
  std::size_t offset() const { return pos_; }
  std::string_view text() const { return text_; }

 private:
  void skip_ws();
  bool expect_word(std::string_view word);
  bool parse_hex4(unsigned& out);
  bool read_string_raw(std::string& out, std::string_view* direct);
  bool enter();

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::string key_scratch_;
  ReadError error_;
};

// Description of a value for "invalid type" messages: integer `5`, floating point `1.5`,
// string "a", boolean `true`, null, sequence, map.
std::string describe(const Number& n);

// One JSON document of any shape, with nothing after it.
bool parse_value(std::string_view text, Json& out, ReadError& error);

}  // namespace brelvane::json
