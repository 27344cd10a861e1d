// CFF and CFF2 outlines (and a variable font's instance) read through FreeType, unhinted, in
// font units (CFF coordinates come rounded to whole units).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
  // A variable font's axes at the selected instance: tag and design value, in fvar order.
  std::vector<std::pair<std::uint32_t, double>> design_coordinates() const;
  // The same as normalized coordinates (-1 to 1, after avar), in fvar order.
  std::vector<double> normalized_coordinates() const;
  // The glyph's name as the font stores it (CFF charset or post), if it has one.
  std::optional<std::string> glyph_name(std::uint32_t gid) const;
  // A CID-keyed font's CID of the glyph.
  std::optional<std::uint32_t> cid(std::uint32_t gid) const;

 private:
  FreeTypeSource() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string kind_;
  bool variable_ = false;
};

}  // namespace cindral::outline
