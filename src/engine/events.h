// Engine progress lines: unions tagged by the member "event", read from one line of output and
// written back as the event's members, "event" first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/record.h"
#include "lib/text.h"

namespace brelvane {

inline constexpr std::size_t kLineLimit = 65536;

// Reads the members of the object at the reader up to "event" and gives its value (a string).
// Fails on anything but an object, a missing tag, or a tag that is not a string.
bool engine_event_tag_key(json::Reader& r, std::string& tag);

namespace detail {

template <class V>
bool read_variant(std::string_view text, V& out) {
  json::Reader r(text);
  return json::Codec<V>::read_object(r, out, "event") && r.finish();
}

template <class Union, std::size_t I = 0>
bool read_tagged(std::string_view tag, std::string_view text, Union& out) {
  if constexpr (I == std::variant_size_v<Union>) {
    return false;
  } else {
    using V = std::variant_alternative_t<I, Union>;
    if (tag != V::json_tag) return read_tagged<Union, I + 1>(tag, text, out);
    V v;
    if (!read_variant(text, v)) return false;
    out = std::move(v);
    return true;
  }
}

// The variant of `tag` from `values`, an array of its members in declaration order.
template <class Union, std::size_t I = 0>
std::optional<Union> read_sequence_variant(std::string_view tag, std::string_view values) {
  if constexpr (I == std::variant_size_v<Union>) {
    return std::nullopt;
  } else {
    using V = std::variant_alternative_t<I, Union>;
    if (tag != V::json_tag) return read_sequence_variant<Union, I + 1>(tag, values);
    V v;
    json::Reader r(values);
    if (!json::Codec<V>::read_array(r, v) || !r.finish()) return std::nullopt;
    return Union(std::move(v));
  }
}

}  // namespace detail

// An event in its array form: the tag, then the variant's members in declaration order.
template <class Union>
std::optional<Union> read_sequence_event(std::string_view text) {
  json::Reader r(text);
  bool first = true, more = true;
  std::string tag;
  if (!r.begin_array() || !r.next_element(first, more) || !more || !r.read_string(tag))
    return std::nullopt;
  if (!r.next_element(first, more)) return std::nullopt;
  // The values after the tag, as an array of their own.
  std::string values = more ? "[" + std::string(text.substr(r.offset())) : "[]";
  if (!more && !r.finish()) return std::nullopt;
  return detail::read_sequence_variant<Union>(tag, values);
}

// An event in its object form.
template <class Union>
std::optional<Union> read_engine_object_event(std::string_view text) {
  json::Reader r(text);
  std::string tag;
  if (!engine_event_tag_key(r, tag)) return std::nullopt;
  Union out;
  if (!detail::read_tagged<Union>(tag, text, out)) return std::nullopt;
  return out;
}

// An event in its object or its array form.
template <class Union>
std::optional<Union> read_engine_event(std::string_view text) {
  json::Reader r(text);
  json::Kind kind;
  if (!r.peek(kind)) return std::nullopt;
  if (kind == json::Kind::array) return read_sequence_event<Union>(text);
  return read_engine_object_event<Union>(text);
}

// One output line as an event in its object or array form, or none: over the line limit,
// blank after trimming, or not an event of the union.
// `read` reads the trimmed text (the union's own event reader by default).
template <class Union>
std::optional<Union> read_engine_event_line(
    std::string_view line,
    std::optional<Union> (*read)(std::string_view) = read_engine_event<Union>) {
  if (line.size() > kLineLimit) return std::nullopt;
  std::string_view text = trim_white_space(line);
  if (text.empty()) return std::nullopt;
  return read(text);
}

// {"event":"<tag>", the variant's members in declaration order}
template <class Union>
std::string tagged_text(const Union& event) {
  return std::visit(
      [](const auto& v) {
        using V = std::remove_cvref_t<decltype(v)>;
        json::StringSink s;
        json::Open st;
        (void)json::begin_object(s, true, st);
        (void)json::write_key(s, st, "event");
        (void)json::write_string(s, V::json_tag);
        (void)json::Codec<V>::write_members(s, v, st);
        (void)json::end_object(s, st);
        return std::move(s.text());
      },
      event);
}

// Conversion events.
struct ReadEvent {
  std::uint32_t index = 0, total = 0;
  std::string path;
  static constexpr std::string_view json_tag = "read";
  static constexpr std::string_view json_name = "variant EngineEvent::Read";
  static constexpr auto json_fields() {
    using json::field;
    return std::make_tuple(field("index", &ReadEvent::index), field("total", &ReadEvent::total),
                           field("path", &ReadEvent::path));
  }
};

struct PlannedEvent {
  std::uint32_t total = 0, errors = 0;
  static constexpr std::string_view json_tag = "planned";
  static constexpr std::string_view json_name = "variant EngineEvent::Planned";
  static constexpr auto json_fields() {
    using json::field;
    return std::make_tuple(field("total", &PlannedEvent::total),
                           field("errors", &PlannedEvent::errors));
  }
};

struct ConvertedEvent {
  std::uint32_t index = 0, total = 0;
  std::string path;
  std::string status;
  std::optional<std::string> error;
  std::optional<json::Json> params;
  std::optional<std::uint32_t> faces;
  std::optional<std::uint32_t> failed_faces;
  static constexpr std::string_view json_tag = "converted";
  static constexpr std::string_view json_name = "variant EngineEvent::Converted";
  static constexpr auto json_fields() {
    using json::field;
    using json::field_omitted_when_absent;
    return std::make_tuple(
        field("index", &ConvertedEvent::index), field("total", &ConvertedEvent::total),
        field("path", &ConvertedEvent::path), field("status", &ConvertedEvent::status),
        field_omitted_when_absent("error", &ConvertedEvent::error),
        field_omitted_when_absent("params", &ConvertedEvent::params),
        field_omitted_when_absent("faces", &ConvertedEvent::faces),
        field_omitted_when_absent("failed_faces", &ConvertedEvent::failed_faces));
  }
};

struct ReportFailedEvent {
  std::string code;
  json::Json params;
  static constexpr std::string_view json_tag = "report_failed";
  static constexpr std::string_view json_name = "variant EngineEvent::ReportFailed";
  static constexpr auto json_fields() {
    using json::field;
    return std::make_tuple(field("code", &ReportFailedEvent::code),
                           field("params", &ReportFailedEvent::params));
  }
};

struct DoneEvent {
  std::string report;
  std::uint32_t converted = 0, failed = 0;
  static constexpr std::string_view json_tag = "done";
  static constexpr std::string_view json_name = "variant EngineEvent::Done";
  static constexpr auto json_fields() {
    using json::field;
    return std::make_tuple(field("report", &DoneEvent::report),
                           field("converted", &DoneEvent::converted),
                           field("failed", &DoneEvent::failed));
  }
};

using EngineEvent =
    std::variant<ReadEvent, PlannedEvent, ConvertedEvent, ReportFailedEvent, DoneEvent>;

std::optional<EngineEvent> parse_engine_event_line(std::string_view line);

}  // namespace brelvane
