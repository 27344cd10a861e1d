// How the window's web view paints its page.
#pragma once

#include <string>

namespace brelvane::platform {

// Without a GPU, GL is a software rasterizer, and WebKit drawing through it is slower than on the
// CPU: painting the page's tiles, and compositing every frame, which keeps a dozen rasterizer
// threads busy while the page changes. Then WebKit is told to paint on the CPU and not to
// composite (WEBKIT_SKIA_ENABLE_CPU_RENDERING, WEBKIT_DISABLE_COMPOSITING_MODE), each unless the
// user chose either way in it. Called before the web view starts.
void prefer_cpu_painting_without_gpu(const std::string& dri_dir = "/dev/dri");

}  // namespace brelvane::platform
