// Outline sources: a font's glyphs drawn into pens.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "outline/pen.h"
#include "outline/result.h"
#include "outline/table_map.h"

namespace cindral::outline {

class OutlineSource {
 public:
  virtual ~OutlineSource() = default;
  virtual std::uint32_t glyph_count() const = 0;
  // Draws glyph `gid` in font units; an error names the table at fault.
  virtual Status draw(std::uint32_t gid, Pen& pen) const = 0;
  // Whether the glyph is built from components (always false where outlines have none).
  virtual bool is_composite(std::uint32_t) const { return false; }
  // "glyf", "CFF " or "CFF2".
  virtual std::string kind() const = 0;
};

// The source for a font's outlines: glyf read by us, CFF and CFF2 through FreeType.
// `instance` selects a variable font's instance (see FreeTypeSource::open); empty is the default.
Result<std::unique_ptr<OutlineSource>> open_outline_source(const TableMap& tables,
                                                           const std::string& instance = {});

}  // namespace cindral::outline
