// Directory lookups shared by the commands. They create nothing and touch no file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brelvane {

class AppHandle;

// HOME when set and not empty; else the user database's home of the real user when not empty.
std::optional<std::string> home_dir();

// <home>/Library/Caches/<bundle identifier>; none without a home directory.
std::optional<std::string> app_cache_dir(const AppHandle& app);
std::optional<std::string> app_cache_dir_for(std::string_view bundle_identifier);

// TMPDIR when set and not empty, else "/tmp".
std::string temp_dir();

}  // namespace brelvane
