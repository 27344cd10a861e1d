// The update manifest as the update service publishes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace brelvane {

struct UpdateRelease {
  std::uint32_t major = 0;
  std::string version;
  std::string download_url;

  static constexpr std::string_view json_name = "Release";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("major", &UpdateRelease::major),
                           json::field("version", &UpdateRelease::version),
                           json::field("download_url", &UpdateRelease::download_url));
  }
};

struct UpdateManifest {
  std::uint32_t schema = 0;
  std::string product;
  std::vector<UpdateRelease> releases;

  static constexpr std::string_view json_name = "Manifest";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("schema", &UpdateManifest::schema),
                           json::field("product", &UpdateManifest::product),
                           json::field("releases", &UpdateManifest::releases));
  }
};

// One manifest record (object or array form) followed by nothing but JSON white space.
// None for malformed JSON, a missing, repeated or mistyped member, or trailing text.
std::optional<UpdateManifest> read_update_manifest(std::string_view body);

}  // namespace brelvane
