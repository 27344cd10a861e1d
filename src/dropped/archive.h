// ZIP archive checks and extraction for drop intake.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "dropped/drop.h"
#include "dropped/zip_reader.h"

namespace brelvane::dropped {

struct ArchiveLimits {
  static constexpr std::uint64_t kArchiveBytes = 256ull << 20;
  static constexpr std::uint64_t kEntries = 10000;
  static constexpr std::uint64_t kMemberBytes = 128ull << 20;
  static constexpr std::uint64_t kTotalBytes = 512ull << 20;
  static constexpr std::uint64_t kExpansion = 200;
  static constexpr std::uint64_t kCompanionBytes = 16ull << 20;
  static constexpr std::uint64_t kCompanionsTotalBytes = 64ull << 20;
};

// Finds and tests the end record from the archive's tail. path: the archive input as text.
std::optional<DropError> read_zip_end_record(int fd, const std::string& path, ZipEndRecord& end);

// Tests every member before anything is written; gives the sum of declared sizes.
std::optional<DropError> scan_archive_members(const ZipArchive& archive, const std::string& path,
                                              unsigned depth_limit, std::uint64_t& unpacked);

// "__MACOSX/dir/._name" gives "dir/name"; none for any other name.
std::optional<std::string> apple_double_target(std::string_view name);

std::optional<DropError> charge_unpacked_bytes(DropLimits& limits, std::uint64_t amount,
                                               const std::string& path);

// The member name as a relative path without "." and empty components.
std::string normalized_member_path(std::string_view name);

// Creates parent/stem, else parent/stem-2 ... parent/stem-1000; 0 or an errno, with
// error_text "directory_collision_limit" when every name was taken.
int create_unique_dir(const std::string& parent, const std::string& stem, std::string& created,
                      std::string& error_text);

std::optional<DropError> create_extraction_folder(const std::string& archive_path,
                                                  const std::string& fallback_root,
                                                  std::string& folder);

std::optional<DropError> extract_archive(const ZipArchive& archive, const std::string& path,
                                         const std::string& folder);

}  // namespace brelvane::dropped
