#include "update/manifest.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <set>

namespace brelvane {

namespace {

using nlohmann::json;

// Finds the members of a record in either form: an object (by name, others skipped) or an
// array of exactly one value per member.
bool record_members(const json& value, std::initializer_list<const char*> names,
                    std::vector<const json*>& out) {
  out.clear();
  if (value.is_array()) {
    if (value.size() != names.size()) return false;
    for (const auto& element : value) out.push_back(&element);
    return true;
  }
  if (!value.is_object()) return false;
  for (const char* name : names) {
    const auto it = value.find(name);
    if (it == value.end()) return false;
    out.push_back(&*it);
  }
  return true;
}

std::optional<std::uint32_t> read_u32(const json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(v);
  } else if (value.is_number_integer() && value.get<std::int64_t>() == 0) {
    return 0;  // "-0"
  }
  return std::nullopt;
}

std::optional<UpdateRelease> read_release(const json& value) {
  std::vector<const json*> m;
  if (!record_members(value, {"major", "version", "download_url"}, m)) return std::nullopt;
  const auto major = read_u32(*m[0]);
  if (!major || !m[1]->is_string() || !m[2]->is_string()) return std::nullopt;
  return UpdateRelease{*major, m[1]->get<std::string>(), m[2]->get<std::string>()};
}

}  // namespace

std::optional<UpdateManifest> read_update_manifest(std::string_view body) {
  // nlohmann keeps the last of repeated keys; the callback notices any repetition.
  std::vector<std::set<std::string>> open_objects;
  bool repeated = false;
  const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      open_objects.emplace_back();
    } else if (event == json::parse_event_t::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == json::parse_event_t::key && !open_objects.empty()) {
      if (!open_objects.back().insert(parsed.get<std::string>()).second) repeated = true;
    }
    return true;
  };
  const json doc = json::parse(body.begin(), body.end(), watch, /*allow_exceptions=*/false);
  if (doc.is_discarded() || repeated) return std::nullopt;

  std::vector<const json*> m;
  if (!record_members(doc, {"schema", "product", "releases"}, m)) return std::nullopt;
  const auto schema = read_u32(*m[0]);
  if (!schema || !m[1]->is_string() || !m[2]->is_array()) return std::nullopt;
  UpdateManifest manifest{*schema, m[1]->get<std::string>(), {}};
  for (const auto& element : *m[2]) {
    auto release = read_release(element);
    if (!release) return std::nullopt;
    manifest.releases.push_back(std::move(*release));
  }
  return manifest;
}

}  // namespace brelvane
