// Engine answers that are an untagged union of one record and a failure object {error, params}.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/error.h"
#include "json/record.h"

namespace brelvane {

// The failure form: an object only (an array does not match it), `params` required, null being
// a value. `Tag::failed_name` names it in reader messages.
template <class Tag>
struct FailedAnswer {
  std::string error;
  json::Json params;

  static constexpr std::string_view json_name = Tag::failed_name;
  static constexpr auto json_fields() {
    using json::field;
    return std::make_tuple(field("error", &FailedAnswer::error),
                           field("params", &FailedAnswer::params));
  }
};

// One JSON value (nesting limit and syntax errors reported with their position), tried as a T,
// then as the failure form, which becomes the coded error {error, params}; a value that is
// neither fails with "data did not match any variant of untagged enum <union_name>". Only white
// space may follow the value; that is checked last.
template <class T, class Tag>
EngineResult<T> parse_record_or_failure(std::string_view text, std::string_view union_name) {
  json::Reader r(text);
  json::Kind kind;
  std::size_t start = 0;
  if (r.peek(kind)) {
    start = r.offset();
    (void)r.skip_value();
  }
  if (r.failed()) return EngineError(UnreadablePayload{r.error().with_position()});
  std::string_view value = text.substr(start, r.offset() - start);

  std::optional<EngineResult<T>> out;
  T record{};
  json::ReadError ignored;
  if (json::parse(value, record, ignored)) {
    out.emplace(std::move(record));
  } else {
    FailedAnswer<Tag> failed;
    json::Reader f(value);
    if (f.peek(kind) && kind == json::Kind::object &&
        json::RecordCodec<FailedAnswer<Tag>>::read_object(f, failed) && f.finish())
      out.emplace(EngineError(Coded{std::move(failed.error), std::move(failed.params)}));
  }
  if (!out)
    return EngineError(UnreadablePayload{"data did not match any variant of untagged enum " +
                                         std::string(union_name)});
  if (!r.finish()) return EngineError(UnreadablePayload{r.error().with_position()});
  return std::move(*out);
}

}  // namespace brelvane
