// ZIP archives as drop intake opens them: the end record, the central directory, the checks of
// every member, then each member's local header and data streamed (stored or deflated).
#include <sys/mman.h>
#include <unistd.h>

#include "dropped/archive.h"
#include "dropped/zip_reader.h"

using namespace brelvane::dropped;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = ::memfd_create("fuzz.zip", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, data, size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return 0;
  }
  ZipEndRecord end;
  std::string error;
  if (!read_zip_end_record(fd, "fuzz.zip", end)) {
    if (auto archive = ZipArchive::open(fd, size, end, &error)) {
      std::uint64_t unpacked = 0;
      (void)scan_archive_members(*archive, "fuzz.zip", 32, unpacked);
      std::uint8_t buffer[16384];
      std::uint64_t budget = 8u << 20;  // bytes streamed per input, to keep executions quick
      for (std::size_t i = 0; i < archive->entries().size() && budget; ++i) {
        auto at = archive->locate(i, &error);
        if (!at) continue;
        ZipMemberStream stream(*archive, archive->entries()[i], *at);
        long n;
        while (budget && (n = stream.read(buffer, sizeof buffer)) > 0)
          budget -= std::min<std::uint64_t>(budget, static_cast<std::uint64_t>(n));
      }
    }
  }
  ::close(fd);
  return 0;
}
