#include "platform/painting.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace brelvane::platform {
namespace {

// Whether `dri_dir` holds a DRM render node: a GPU that GL can draw with.
bool has_render_node(const std::string& dri_dir) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dri_dir, error)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

}  // namespace

void prefer_cpu_painting_without_gpu(const std::string& dri_dir) {
  if (has_render_node(dri_dir)) return;
  // setenv without overwriting keeps the user's choice.
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

}  // namespace brelvane::platform
