// Showing written files in the file manager.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brelvane {

// Checks every path (it must resolve, following links, and be absolute), turns each into a file
// URL and asks the file manager to select them all at once. Gives the failure's message text.
// Blocks: run it on the blocking pool.
std::optional<std::string> reveal_in_finder(const std::vector<std::string>& paths);

// A path as messages show it: invalid UTF-8 sequences replaced by U+FFFD.
std::string display_path(const std::string& path);

}  // namespace brelvane
