/*
 * Builds the application's cache path by appending the bundle identifier, taken from the
 * configuration or given directly, to the user's cache directory.
 */
#include "lib/paths.h"

#include "base/shell.h"
#include "context/context.h"
#include "platform/directories.h"

namespace brelvane {

std::optional<std::string> app_cache_dir_for(std::string_view bundle_identifier) {
  std::optional<std::string> cache = platform::user_cache_dir();
  if (!cache) return std::nullopt;
  // Avoids a doubled slash at the join.
  if (cache->back() != '/') cache->push_back('/');
  return *cache + std::string(bundle_identifier);
}

std::optional<std::string> app_cache_dir(const AppHandle& app) {
  return app_cache_dir_for(app.context().config.bundle_identifier);
}

}  // namespace brelvane
