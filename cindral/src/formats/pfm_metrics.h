// Printer Font Metrics (.pfm) files: character widths and pair kerning by character code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "build/face_error.h"
#include "io/bytes.h"

namespace cindral {

struct PfmKernPair {
  std::uint8_t left = 0, right = 0;
  std::int16_t value = 0;
};

struct PfmMetrics {
  std::uint8_t charset = 0;  // 0 ANSI (Windows-1252 codes), 2 symbol (the font's own encoding)
  std::uint8_t first_char = 0, last_char = 0;
  std::uint16_t weight = 400;
  bool italic = false;
  std::uint16_t pix_width = 0;  // non-zero for fixed pitch
  std::string face_name, postscript_name;
  std::vector<std::uint16_t> widths;  // for first_char..last_char; empty without an extent table
  std::vector<PfmKernPair> kern_pairs;
};

// Reads a PFM file. A file that does not read as PFM gives `sidecar_unreadable`.
FaceResult<PfmMetrics> parse_pfm(ByteSpan data);

// The Unicode value of a Windows-1252 code, 0 where the code page has none.
std::uint32_t cp1252_to_unicode(std::uint8_t code);

}  // namespace cindral
