#include "family/write.h"

#include "engine/events.h"
#include "engine/monitor.h"
#include "engine/request_file.h"
#include "lib/dispatcher.h"
#include "lib/text.h"

namespace brelvane {

namespace {

// The variant of `tag` from `values`, an array of its members in declaration order.
template <std::size_t I = 0>
std::optional<FamilyEngineEvent> read_sequence_variant(std::string_view tag,
                                                       std::string_view values) {
  if constexpr (I == std::variant_size_v<FamilyEngineEvent>) {
    return std::nullopt;
  } else {
    using V = std::variant_alternative_t<I, FamilyEngineEvent>;
    if (tag != V::json_tag) return read_sequence_variant<I + 1>(tag, values);
    V v;
    json::Reader r(values);
    if (!json::Codec<V>::read_array(r, v) || !r.finish()) return std::nullopt;
    return FamilyEngineEvent(std::move(v));
  }
}

std::optional<FamilyEngineEvent> read_sequence_event(std::string_view text) {
  json::Reader r(text);
  bool first = true, more = true;
  std::string tag;
  if (!r.begin_array() || !r.next_element(first, more) || !more || !r.read_string(tag))
    return std::nullopt;
  if (!r.next_element(first, more)) return std::nullopt;
  // The values after the tag, as an array of their own.
  std::string values = more ? "[" + std::string(text.substr(r.offset())) : "[]";
  if (!more && !r.finish()) return std::nullopt;
  return read_sequence_variant(tag, values);
}

}  // namespace

std::optional<FamilyEngineEvent> read_family_engine_event(std::string_view text) {
  json::Reader r(text);
  json::Kind kind;
  if (!r.peek(kind)) return std::nullopt;
  if (kind == json::Kind::array) return read_sequence_event(text);
  std::string tag;
  if (!engine_event_tag_key(r, tag)) return std::nullopt;
  FamilyEngineEvent out;
  if (!detail::read_tagged<FamilyEngineEvent>(tag, text, out)) return std::nullopt;
  return out;
}

std::optional<FamilyEngineEvent> parse_family_event_line(std::string_view line) {
  if (line.size() > kLineLimit) return std::nullopt;
  std::string_view text = trim_white_space_ends(line);
  if (text.empty()) return std::nullopt;
  return read_family_engine_event(text);
}

std::vector<std::string> family_write_arguments(const std::string& request_file,
                                                const FamilyWriteRequest& request) {
  return {"family",        "write",    lossy_utf8(request_file), "--out",
          request.out_dir, "--report", request.report,           "--progress"};
}

void family_write_command(Call& call) {
  auto request = read_arg<FamilyWriteRequest>(call, "request");
  if (!request) return;
  EngineResult<std::string> path = write_family_request_file(
      request_file_dir(*call.app), "family-write-session", request->session);
  if (!path) {
    call.reply->reject(engine_error_to_json(std::move(path.error())));
    return;
  }
  RunKind kind{"family-run", "family://progress", "family://finished",
               [](std::string_view line) -> std::optional<std::string> {
                 std::optional<FamilyEngineEvent> event = parse_family_event_line(line);
                 if (!event) return std::nullopt;
                 return tagged_text(*event);
               }};
  EngineResult<RunId> id = spawn_engine_run(
      *call.app, kind, family_write_arguments(*path, *request), RunCleanup(*path, std::nullopt));
  if (id)
    call.reply->resolve(*id);
  else
    call.reply->reject(engine_error_to_json(std::move(id.error())));
}

}  // namespace brelvane
