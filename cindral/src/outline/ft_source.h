// CFF and CFF2 outlines (and a variable font's instance) read through FreeType, unhinted, in
// font units to a 64th of a unit.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "outline/source.h"

namespace cindral::outline {

class FreeTypeSource : public OutlineSource {
 public:
  // `font` is a whole sfnt. `instance` is empty (the default instance), a named instance's
  // subfamily or PostScript name, or axis values such as "wght=700,wdth=85"; an unknown one
  // fails with no_such_instance {instance}.
  static Result<std::unique_ptr<FreeTypeSource>> open(Bytes font, const std::string& instance = {});
  ~FreeTypeSource() override;

  std::uint32_t glyph_count() const override;
  Status draw(std::uint32_t gid, Pen& pen) const override;
  std::string kind() const override { return kind_; }
  // Advance width in font units at the selected instance.
  Result<double> advance(std::uint32_t gid) const;
  bool is_variable() const { return variable_; }
  // The glyph's name as the font stores it (CFF charset or post), if it has one.
  std::optional<std::string> glyph_name(std::uint32_t gid) const;

 private:
  FreeTypeSource() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string kind_;
  bool variable_ = false;
};

}  // namespace cindral::outline
