/*
 * Asks GLib for the user's documents folder and falls back to Documents under GLib's home
 * directory, returning a copy.
 */
#include "platform/documents.h"

#include <glib.h>

namespace brelvane::platform {

std::optional<std::string> user_documents_dir() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); dir && *dir) {
    return std::string(dir);
  }
  const char* home = g_get_home_dir();
  if (!home || !*home) return std::nullopt;
  return std::string(home) + "/Documents";
}

}  // namespace brelvane::platform
