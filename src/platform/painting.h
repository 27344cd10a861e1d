// How the window's web view paints its page.
#pragma once

#include <string>

namespace brelvane::platform {

// Without a GPU, GL is a software rasterizer, and WebKit painting the page's tiles through it is
// slower than painting them on the CPU: then WebKit is told to paint on the CPU, unless the user
// chose either way in WEBKIT_SKIA_ENABLE_CPU_RENDERING. Called before the web view starts.
void prefer_cpu_painting_without_gpu(const std::string& dri_dir = "/dev/dri");

}  // namespace brelvane::platform
