/*
 * Parses the body into a manifest record, reducing any parse error to none.
 */
#include "update/manifest.h"

namespace brelvane {

std::optional<UpdateManifest> read_update_manifest(std::string_view body) {
  auto manifest = json::parse<UpdateManifest>(body);
  if (!manifest) return std::nullopt;
  return std::move(*manifest);
}

}  // namespace brelvane
