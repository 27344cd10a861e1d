// Resource forks on a file system without named forks: a file's fork lives in the AppleDouble
// companion "._<name>" in the same folder, the form macOS itself uses on such volumes.
// Plain C++ and POSIX only; shared by the application and the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelvane::platform {

// True for a companion's file name: "._" followed by at least one byte.
bool is_apple_double_name(std::string_view file_name);

// The companion path of a file ("dir/._name"). None when the path has no file name, ends in
// ".." or names a companion itself (a companion has no fork of its own).
std::optional<std::string> resource_fork_companion_path(std::string_view path);

// The resource-fork entry (id 2) of AppleDouble bytes, as offset and length inside them. None
// when the bytes are shorter than 26, lack the magic, or the first id-2 entry does not fit.
struct ForkSpan {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};
std::optional<ForkSpan> apple_double_fork_span(const std::uint8_t* data, std::size_t size);

// Read access to one file's resource fork. The companion is opened without following a link
// and must be a regular file.
class ResourceForkReader {
 public:
  // None when the file has no companion or the companion holds no resource fork.
  static std::optional<ResourceForkReader> open(std::string_view path);

  ResourceForkReader(ResourceForkReader&& other) noexcept;
  ResourceForkReader& operator=(ResourceForkReader&& other) noexcept;
  ResourceForkReader(const ResourceForkReader&) = delete;
  ResourceForkReader& operator=(const ResourceForkReader&) = delete;
  ~ResourceForkReader();

  std::uint64_t size() const { return span_.length; }
  // Reads up to n bytes of the fork from offset; fewer at its end. -1 on a read error.
  long read_at(std::uint64_t offset, void* buffer, std::size_t n) const;

 private:
  ResourceForkReader(int fd, ForkSpan span) : fd_(fd), span_(span) {}
  int fd_ = -1;
  ForkSpan span_;
};

// The whole fork, when it has at most max_bytes; none when absent, larger or unreadable.
std::optional<std::vector<std::uint8_t>> read_resource_fork(std::string_view path,
                                                            std::uint64_t max_bytes);

// Replaces the file's fork with the given bytes: writes a new companion holding one
// resource-fork entry beside a temporary name and renames it into place, so a failed write
// leaves the previous companion. Gives 0 or the errno of the failure.
int write_resource_fork(std::string_view path, const std::uint8_t* data, std::size_t size);

}  // namespace brelvane::platform
