/*
 * Finds the tag of an engine event and parses conversion event lines.
 */
#include "engine/events.h"

namespace brelvane {

bool engine_event_tag_key(json::Reader& r, std::string& tag) {
  if (!r.begin_object()) return false;
  bool first = true, more = true;
  std::string_view key;
  // Members may come in any order, so those before the tag are skipped. Reading stops at the tag,
  // and read_engine_object_event then parses the text again from its start.
  while (r.next_member(first, more, key) && more) {
    if (key == "event") {
      tag.clear();
      return r.read_string(tag);
    }
    if (!r.skip_value()) return false;
  }
  if (r.failed()) return false;
  return r.fail("missing field `event`");
}

std::optional<EngineEvent> parse_engine_event_line(std::string_view line) {
  // Conversion events come in their object form only.
  return read_engine_event_line<EngineEvent>(line, read_engine_object_event<EngineEvent>);
}

}  // namespace brelvane
