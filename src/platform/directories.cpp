/*
 * Finds the user's folders from the environment first and from the user database or GLib after
 * that. home_dir is the base of the documents and cache lookups, which give none when it does.
 */
#include "platform/directories.h"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace brelvane::platform {

std::optional<std::string> home_dir() {
  const char* env = std::getenv("HOME");
  if (env && *env) return std::string(env);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it names no limit; 512 bytes serve then.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 512);
  passwd pw{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with found left null, so both are tested. The strings of the
  // entry lie in buf and must be copied before it goes.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
  if (!found->pw_dir || !*found->pw_dir) return std::nullopt;
  return std::string(found->pw_dir);
}

std::optional<std::string> user_documents_dir() {
  // GLib answers "/" as the home of a user without one; its lookups count only with a home.
  std::optional<std::string> home = home_dir();
  if (!home) return std::nullopt;
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); dir && *dir) {
    return std::string(dir);
  }
  // Keeps a home of "/" from giving "//Documents".
  if (home->back() != '/') home->push_back('/');
  return *home + "Documents";
}

std::optional<std::string> user_cache_dir() {
  const char* env = std::getenv("XDG_CACHE_HOME");
  if (env && *env == '/') return std::string(env);
  std::optional<std::string> home = home_dir();
  if (!home) return std::nullopt;
  if (home->back() != '/') home->push_back('/');
  return *home + ".cache";
}

std::string temp_dir() {
  const char* env = std::getenv("TMPDIR");
  if (env && *env) return std::string(env);
  return "/tmp";
}

}  // namespace brelvane::platform
