// The user's folders as this platform knows them. The lookups create nothing and touch no file.
#pragma once

#include <optional>
#include <string>

namespace brelvane::platform {

// HOME when set and not empty; else the user database's home of the real user when not empty.
std::optional<std::string> home_dir();

// The XDG documents directory, else <home>/Documents; none without a home directory.
std::optional<std::string> user_documents_dir();

// XDG_CACHE_HOME when set to an absolute path, else <home>/.cache; none without either.
std::optional<std::string> user_cache_dir();

// TMPDIR when set and not empty, else "/tmp".
std::string temp_dir();

}  // namespace brelvane::platform
