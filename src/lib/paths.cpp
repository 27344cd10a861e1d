#include "lib/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/shell.h"
#include "context/context.h"

namespace brelvane {

std::optional<std::string> home_dir() {
  const char* env = std::getenv("HOME");
  if (env && *env) return std::string(env);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 512);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
  if (!found->pw_dir || !*found->pw_dir) return std::nullopt;
  return std::string(found->pw_dir);
}

std::optional<std::string> app_cache_dir_for(std::string_view bundle_identifier) {
  std::optional<std::string> home = home_dir();
  if (!home) return std::nullopt;
  std::string out = *home;
  if (out.back() != '/') out.push_back('/');
  out += "Library/Caches/";
  out += bundle_identifier;
  return out;
}

std::optional<std::string> app_cache_dir(const AppHandle& app) {
  return app_cache_dir_for(app.context().config.bundle_identifier);
}

std::string temp_dir() {
  const char* env = std::getenv("TMPDIR");
  if (env && *env) return std::string(env);
  return "/tmp";
}

}  // namespace brelvane
