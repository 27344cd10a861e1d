// How the window's web view paints its page.
#pragma once

#include <string>

namespace brelvane::platform {

// Whether `dri_dir` holds a DRM render node: a GPU that GL can draw with.
bool has_render_node(const std::string& dri_dir);

// Without a GPU, GL is a software rasterizer, and WebKit painting the page's tiles through it is
// slower than painting them on the CPU: then WebKit is told to paint on the CPU, unless the user
// chose either way in WEBKIT_SKIA_ENABLE_CPU_RENDERING. Called before the web view starts.
void prefer_cpu_painting_without_gpu(const std::string& dri_dir = "/dev/dri");

}  // namespace brelvane::platform
