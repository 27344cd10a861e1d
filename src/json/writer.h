// Compact JSON writer. Every piece (bracket, comma, colon, quote, run of plain string bytes,
// escape, number, word) goes to a Sink whole or not at all, so a bounded sink keeps the text at
// or under its limit and a document fits exactly when its compact length is at most the limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brelvane::json {

using Json = nlohmann::json;

inline constexpr std::string_view kRequestLimitError = "engine_request_limit";

// Collects the text. With a limit, a piece that does not fit in the room left is refused: the
// overflow flag is set and the write fails with the I/O error text "engine_request_limit". The
// buffer grows by doubling, never past the limit.
class Sink {
 public:
  Sink() = default;
  explicit Sink(std::size_t limit) : limit_(limit) {}

  Status put(std::string_view piece) {
    if (piece.size() > limit_ - bytes_.size()) return refuse();
    if (bytes_.size() + piece.size() > bytes_.capacity()) grow(piece.size());
    bytes_.append(piece);
    return {};
  }

  bool overflowed() const { return overflow_; }
  std::size_t limit() const { return limit_; }
  const std::string& bytes() const { return bytes_; }
  std::string& text() { return bytes_; }
  std::string take() { return std::move(bytes_); }

 private:
  Status refuse();
  void grow(std::size_t more);

  std::string bytes_;
  std::size_t limit_ = static_cast<std::size_t>(-1);
  bool overflow_ = false;
};

// Grows without limit; never fails.
using StringSink = Sink;

// Holds at most `limit` bytes.
class BoundedSink : public Sink {
 public:
  explicit BoundedSink(std::size_t limit) : Sink(limit) {}
};

// State of an open object or array: empty (closed together with its opening bracket), first (no
// member written yet) or rest.
enum class Open { empty, first, rest };

Status begin_object(Sink& sink, bool has_members, Open& state);
Status write_key(Sink& sink, Open& state, std::string_view key);  // "," unless first, key, ":"
Status end_object(Sink& sink, Open state);
Status begin_array(Sink& sink, bool has_elements, Open& state);
Status next_element(Sink& sink, Open& state);  // "," before every element but the first
Status end_array(Sink& sink, Open state);

Status write_string(Sink& sink, std::string_view text);
Status write_u32(Sink& sink, std::uint32_t v);
Status write_u64(Sink& sink, std::uint64_t v);
Status write_i32(Sink& sink, std::int32_t v);
Status write_i64(Sink& sink, std::int64_t v);
Status write_f64(Sink& sink, double v);  // null when not finite
Status write_bool(Sink& sink, bool v);
Status write_null(Sink& sink);

// Any generic value; object members in ascending byte order of their keys.
Status write_value(Sink& sink, const Json& value);
// ":" and the value: the value half of a member of an object value.
Status write_member_value(Sink& sink, const Json& value);

// Float text: shortest round-trip digits, plain between 1e-5 and 1e15 with at least one digit
// after the point, else d.ddde±x. Not finite: "null".
std::string format_f64(double v);

// Compact text of a generic value.
std::string to_text(const Json& value);

}  // namespace brelvane::json
