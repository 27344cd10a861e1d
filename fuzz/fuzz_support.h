// Shared by the fuzz targets: a private scratch folder per process, files written into it, and
// the engine set up for fuzzing (work in this process, where the sanitizers see it).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "util/isolated.h"

namespace fuzz {

using Bytes = std::vector<std::uint8_t>;

inline const std::filesystem::path& scratch() {
  // never destroyed, so that the removal at exit still has it
  static const std::filesystem::path* dir = [] {
    cindral::set_isolation(false);
    std::string base = std::filesystem::temp_directory_path() / "cindral-fuzz-XXXXXX";
    if (!::mkdtemp(base.data())) std::abort();
    auto* made = new std::filesystem::path(base);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*dir, ec);
    });
    return made;
  }();
  return *dir;
}

inline std::string write_file(const std::string& name, const std::uint8_t* data, std::size_t size) {
  std::filesystem::path p = scratch() / name;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return p.string();
}

inline void clear(const std::string& name) {
  std::error_code ec;
  std::filesystem::remove_all(scratch() / name, ec);
}

}  // namespace fuzz

#include "outline/pen.h"

namespace fuzz {

// Takes every drawing command and keeps nothing.
struct NullPen : cindral::outline::Pen {
  void move_to(cindral::outline::Point) override {}
  void line_to(cindral::outline::Point) override {}
  void quad_to(cindral::outline::Point, cindral::outline::Point) override {}
  void cubic_to(cindral::outline::Point, cindral::outline::Point,
                cindral::outline::Point) override {}
  void close() override {}
};

}  // namespace fuzz
