// Small executable scripts that stand in for the engine.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "support/isolated_env.h"

namespace brelvane::testing_support {

// Writes an executable /bin/sh script with `body` under the test's folder; gives its path.
inline std::string write_script(const std::string& name, const std::string& body) {
  std::string path = (IsolatedEnvironment::root() / name).string();
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The process whose id the file holds no longer exists (killed and reaped).
inline bool process_gone(const std::string& pid_file) {
  std::string text = read_text(pid_file);
  if (text.empty()) return false;
  return ::kill(std::stoi(text), 0) == -1 && errno == ESRCH;
}

}  // namespace brelvane::testing_support
