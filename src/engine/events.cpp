#include "engine/events.h"

namespace brelvane {

bool engine_event_tag_key(json::Reader& r, std::string& tag) {
  if (!r.begin_object()) return false;
  bool first = true, more = true, found = false;
  std::string_view key;
  while (r.next_member(first, more, key) && more) {
    if (key == "event") {
      if (found) return r.fail("duplicate field `event`");
      found = true;
      tag.clear();
      if (!r.read_string(tag)) return false;
    } else if (!r.skip_value()) {
      return false;
    }
  }
  if (r.failed()) return false;
  if (!found) return r.fail("missing field `event`");
  return true;
}

std::optional<EngineEvent> parse_engine_event_line(std::string_view line) {
  return parse_tagged_line<EngineEvent>(line);
}

}  // namespace brelvane
