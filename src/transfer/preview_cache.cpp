#include "transfer/preview_cache.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "lib/paths.h"

namespace brelvane {

namespace {

int remove_one(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_DP || type == FTW_DNR || type == FTW_D)
    ::rmdir(path);
  else
    ::unlink(path);
  return 0;  // go on whatever failed
}

}  // namespace

void remove_entry_quietly(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlink(path.c_str());
    return;
  }
  // Depth first, links not followed.
  ::nftw(path.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

void clear_transfer_preview_cache(AppHandle& app) {
  std::optional<std::string> dir = app_cache_dir(app);
  if (!dir) return;
  remove_entry_quietly(*dir + "/" + std::string(kPreviewCacheName));
}

}  // namespace brelvane
