// The application cache directory. It creates nothing and touches no file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brelvane {

class AppHandle;

// <user cache directory>/<bundle identifier>; none without a cache directory.
std::optional<std::string> app_cache_dir(const AppHandle& app);
std::optional<std::string> app_cache_dir_for(std::string_view bundle_identifier);

}  // namespace brelvane
