// Drop intake: dropped or chosen paths (files, folders, ZIP archives) become font files,
// extracted folders and refusals, under fixed limits. File-system work only; blocking.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelvane::dropped {

// The error of one refused input. Variants in declaration order.
enum class DropErrorKind {
  ArchiveUnreadable,        // path, detail
  UnsafeMember,             // member
  ExtractFailed,            // path, detail
  ArchiveLimitExceeded,     // path, limit
  UnsupportedArchiveEntry,  // member
  InputLimitExceeded,       // path, limit
  InputUnreadable,          // path, detail
  UnsupportedInputEntry,    // path
};

struct DropError {
  DropErrorKind kind;
  std::string path;    // also the member for the member variants
  std::string second;  // detail or limit

  static DropError archive_unreadable(std::string path, std::string detail);
  static DropError unsafe_member(std::string member);
  static DropError extract_failed(std::string path, std::string detail);
  static DropError archive_limit(std::string path, std::string limit);
  static DropError unsupported_archive_entry(std::string member);
  static DropError input_limit(std::string path, std::string limit);
  static DropError input_unreadable(std::string path, std::string detail);
  static DropError unsupported_input_entry(std::string path);

  std::string_view code() const;
  // {code, params}, params members in their declared order.
  nlohmann::ordered_json to_json() const;
  bool operator==(const DropError&) const = default;
};

struct DropRefusal {
  std::string path;  // the input exactly as sent
  DropError error;
};

struct DropResolution {
  std::vector<std::string> fonts;      // sorted byte-wise, duplicates removed
  std::vector<std::string> extracted;  // extraction folders, in input order
  std::vector<DropRefusal> refused;    // in input order
};

// The drop-wide limits and their running counters; one value per resolution.
struct DropLimits {
  static constexpr std::uint64_t kPaths = 1000;
  static constexpr std::uint64_t kVisited = 100000;
  static constexpr unsigned kDepth = 32;
  static constexpr std::uint64_t kFonts = 10000;
  static constexpr std::uint64_t kZipEntries = 40000;
  static constexpr std::uint64_t kArchiveBytes = 1ull << 30;
  static constexpr std::uint64_t kUnpackedBytes = 2ull << 30;

  std::uint64_t visited = 0;
  std::uint64_t fonts = 0;
  std::uint64_t zip_entries = 0;
  std::uint64_t archive_bytes = 0;
  std::uint64_t unpacked_bytes = 0;
};

// Resolves every input; never fails, each problem becomes one refusal. fallback_root takes
// the extraction folders of archives that cannot be extracted beside themselves.
DropResolution resolve_dropped_paths(const std::vector<std::string>& paths,
                                     const std::string& fallback_root);

// Walks a folder without following links, appending font files to fonts. Limit refusals
// name report_path.
std::optional<DropError> walk_dropped_directory(const std::string& folder,
                                                const std::string& report_path, unsigned depth,
                                                DropLimits& limits,
                                                std::vector<std::string>& fonts);

// A font by extension, or a file whose resource fork lists 'sfnt' or 'POST' resources.
// AppleDouble companions ("._name") are never fonts. Every error counts as no.
bool is_font_candidate(const std::string& path);

bool resource_map_has_font_types(const std::vector<std::uint8_t>& map,
                                 std::uint32_t type_list_offset, std::uint32_t type_count);

}  // namespace brelvane::dropped
