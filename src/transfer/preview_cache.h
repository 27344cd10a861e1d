// The preview cache's entry in the application cache directory.
#pragma once

#include <string>
#include <string_view>

namespace brelvane {

class AppHandle;

inline constexpr std::string_view kPreviewCacheName = "transfer-previews";

// Removes `path` without following a link: a file or link is unlinked, a directory removed with
// its tree as far as possible. Every error is ignored.
void remove_entry_quietly(const std::string& path);

// Start-up hook: removes "transfer-previews" in the application cache directory; nothing when
// there is none.
void clear_transfer_preview_cache(AppHandle& app);

}  // namespace brelvane
