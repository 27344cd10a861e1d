// A bounded reader of single-disk, non-ZIP64 ZIP archives: the central directory, local
// headers and member data (stored or deflated, CRC-32 checked at the end of each stream).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brelvane::dropped {

// Where the end record of the archive put the central directory.
struct ZipEndRecord {
  std::uint16_t entries = 0;
  std::uint32_t directory_size = 0;
  std::uint32_t directory_offset = 0;
  std::uint64_t record_offset = 0;
};

struct ZipEntry {
  std::string name;  // UTF-8 when the language-encoding flag is set, else decoded from CP437
  std::uint8_t host = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint32_t external_attributes = 0;
  std::uint64_t local_header_offset = 0;

  bool encrypted() const { return (flags & 1) != 0; }
};

// Error texts begin with "invalid Zip archive: ", "unsupported Zip archive: " or "i/o error: ".
class ZipArchive {
 public:
  // Reads the central directory of the open file; the fd stays owned by the caller.
  static std::optional<ZipArchive> open(int fd, std::uint64_t file_size, const ZipEndRecord& end,
                                        std::string* error);

  const std::vector<ZipEntry>& entries() const { return entries_; }
  // Offset of the entry's data after its local header.
  std::optional<std::uint64_t> locate(std::size_t index, std::string* error) const;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::uint64_t data_end_ = 0;
  std::vector<ZipEntry> entries_;
};

// Streams one member's uncompressed bytes.
class ZipMemberStream {
 public:
  ZipMemberStream(const ZipArchive& archive, const ZipEntry& entry, std::uint64_t data_offset);
  ~ZipMemberStream();
  ZipMemberStream(const ZipMemberStream&) = delete;
  ZipMemberStream& operator=(const ZipMemberStream&) = delete;

  // Up to capacity bytes; 0 at the end once the CRC-32 matched; -1 on failure (see error()).
  long read(std::uint8_t* buffer, std::size_t capacity);
  const std::string& error() const { return error_; }

 private:
  struct Inflater;
  int fd_;
  std::uint16_t method_;
  std::uint32_t expected_crc_;
  std::uint32_t crc_ = 0;
  std::uint64_t next_offset_;
  std::uint64_t compressed_left_;
  bool finished_ = false;
  std::string error_;
  std::unique_ptr<Inflater> inflater_;
};

// The text of an I/O error in the reader's form.
std::string zip_io_error(int err);

}  // namespace brelvane::dropped
