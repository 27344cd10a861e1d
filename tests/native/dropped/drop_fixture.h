// Test helpers for drop intake: a sandbox folder per test, a small ZIP builder, resource
// maps and a snapshot of a folder tree.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dropped/drop.h"

namespace drop_test {

struct ZipMember {
  std::string name;
  std::string data;
  bool deflate = true;
  std::uint8_t host = 3;
  std::uint32_t external = 0100644u << 16;
  std::uint16_t flags = 0;
  std::optional<std::uint16_t> method;  // overrides the stored method
  std::optional<std::uint32_t> crc;     // overrides the computed CRC-32
  std::optional<std::uint32_t> uncompressed_size;
  std::optional<std::uint32_t> compressed_size;
  std::string raw_data;  // replaces the compressed bytes when not empty
};

struct ZipOptions {
  std::string comment;
  std::optional<std::uint16_t> total_entries;
  std::optional<std::uint16_t> disk;
  bool zip64_locator = false;
  std::string trailing;
};

std::string raw_deflate(const std::string& data);
// Bytes that do not compress.
std::string noise(std::size_t size);

std::string build_zip(const std::vector<ZipMember>& members, const ZipOptions& options = {});

// A regular file, folder or symlink member mode in the external attributes.
constexpr std::uint32_t unix_mode(std::uint32_t mode) { return mode << 16; }

// A resource fork holding one type list with the given 4-byte codes.
std::string resource_fork_with_types(const std::vector<std::string>& types,
                                     std::optional<std::uint16_t> stored_count = std::nullopt);

// An AppleDouble companion holding a resource fork entry.
std::string apple_double(const std::string& fork);

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
void make_dirs(const std::string& path);

// Every entry under root: relative path to its kind and contents (links by their target).
std::map<std::string, std::string> snapshot(const std::string& root);

// A fresh sandbox with its own HOME and TMPDIR, removed at the end.
class DropTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string at(const std::string& relative) const { return root_ + "/" + relative; }
  std::string root() const { return root_; }
  std::string fallback() const { return at("cache"); }
  brelvane::dropped::DropResolution resolve(const std::vector<std::string>& paths) const {
    return brelvane::dropped::resolve_dropped_paths(paths, fallback());
  }

 private:
  std::string root_;
};

}  // namespace drop_test
