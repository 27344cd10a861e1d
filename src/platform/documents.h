// The user's Documents folder.
#pragma once

#include <optional>
#include <string>

namespace brelvane::platform {

// The XDG documents directory, else "Documents" in the home directory; empty without a home.
std::optional<std::string> user_documents_dir();

}  // namespace brelvane::platform
