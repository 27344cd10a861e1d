// The update manifest as the update service publishes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelvane {

struct UpdateRelease {
  std::uint32_t major = 0;
  std::string version;
  std::string download_url;
};

struct UpdateManifest {
  std::uint32_t schema = 0;
  std::string product;
  std::vector<UpdateRelease> releases;
};

// One manifest record (object or array form) followed by nothing but JSON white space.
// None for malformed JSON, a missing, repeated or mistyped member, or trailing text.
std::optional<UpdateManifest> read_update_manifest(std::string_view body);

}  // namespace brelvane
