#include "dropped/command.h"

#include "dropped/text.h"

namespace brelvane::dropped {

std::string extraction_fallback_root(const std::optional<std::string>& cache_dir) {
  return cache_dir ? *cache_dir : temporary_directory();
}

DropResolution resolve_drop(const std::vector<std::string>& paths,
                            const std::optional<std::string>& cache_dir) {
  return resolve_dropped_paths(paths, extraction_fallback_root(cache_dir));
}

nlohmann::ordered_json resolve(const std::vector<std::string>& paths,
                               const std::optional<std::string>& cache_dir) {
  return drop_resolution_to_json(resolve_drop(paths, cache_dir));
}

nlohmann::json drop_processing_failed(std::string_view detail) {
  return {{"code", "drop_processing_failed"}, {"params", {{"detail", std::string(detail)}}}};
}

}  // namespace brelvane::dropped
