// The desktop's file manager, reached over the session D-Bus (org.freedesktop.FileManager1).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brelvane::platform {

// Asks the file manager to open the folders of the items and select them, in one request.
// Gives the D-Bus error text when no file manager answers.
std::optional<std::string> show_items_in_file_manager(const std::vector<std::string>& file_uris);

// The file URI of an absolute path, percent-encoded; a trailing slash marks a directory.
std::optional<std::string> file_uri_for_path(const std::string& path, bool is_directory);

}  // namespace brelvane::platform
