#include "engine/events.h"

namespace brelvane {

namespace {

// The code point that starts at `pos` when it is well formed, else none.
std::optional<char32_t> decode_forward(std::string_view t, std::size_t pos, std::size_t& len) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
  unsigned char c = b(pos);
  len = 1;
  if (c < 0x80) return c;
  std::size_t need = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (need == 0 || c > 0xF4 || pos + need >= t.size()) return std::nullopt;
  char32_t cp = c & (0x3F >> need);
  for (std::size_t i = 1; i <= need; ++i) {
    if ((b(pos + i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b(pos + i) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  len = need + 1;
  return cp;
}

}  // namespace

std::string_view trim_white_space_ends(std::string_view text) {
  std::size_t len = 0;
  while (!text.empty()) {
    auto cp = decode_forward(text, 0, len);
    if (!cp || !is_white_space(*cp)) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    // The last code point starts at most three bytes before the end.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    auto cp = decode_forward(text, start, len);
    if (!cp || start + len != text.size() || !is_white_space(*cp)) break;
    text.remove_suffix(len);
  }
  return text;
}

bool engine_event_tag_key(json::Reader& r, std::string& tag) {
  if (!r.begin_object()) return false;
  bool first = true, more = true;
  std::string_view key;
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
  return parse_tagged_line<EngineEvent>(line);
}

}  // namespace brelvane
