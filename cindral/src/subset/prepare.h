// A subset and an instance cut from a source face before a conversion tier writes it: the tables
// the tier then works on, checked glyph by glyph against the source, and the way the tier's
// comparison of those tables with its output is carried back to the source.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "formats/load.h"
#include "subset/selection.h"
#include "verify/compare.h"
#include "verify/facts.h"

namespace cindral::subset {

struct PrepareOptions {
  std::optional<std::string> subset;    // a selection, see parse_selection
  std::optional<std::string> instance;  // a named instance to cut, see FreeTypeSource::open
};

struct PreparedSource {
  std::unique_ptr<LoadedFont> font;        // the prepared face, alone
  FaceFacts source;                        // the facts of the source face
  Json source_properties = Json::array();  // the source compared with the prepared face
  std::set<std::string> by_design;         // properties the preparation changes and checked
  std::optional<std::string> failed;       // the first property its own checks found wrong
  std::vector<std::uint32_t> failed_glyphs;  // where (glyphs of the prepared face), if known
  bool rights_changed = false;
  Json notes = Json::array();
  std::optional<std::vector<CodeRange>> selection;
};

// Subsets (the characters of `subset` with their layout closure, composite components and
// .notdef), then cuts the instance, each step checked: a subset's kept glyphs keep their
// outlines, advances and sidebearings exactly, its cmap is the source's restricted to the
// selection, its kerning pairs among kept glyphs stay with their values, and names, units per
// em and embedding flags stay; an instance's outlines and advances are FreeType's at the
// instance and its line metrics those FreeType varies. Errors: invalid_subset_selection
// {reason}, no_such_instance {instance}, conversion_failed {reason "subsetting_failed"}, and
// the reading codes.
Result<PreparedSource> prepare_source(const LoadedFont& font, std::uint32_t index,
                                      const PrepareOptions& options);

// The same subset of another rendering of the same source with the same glyph order (a Type 1
// face rebuilt with TrueType outlines).
Result<TableMap> subset_again(const PreparedSource& prepared, ByteSpan sfnt);

// Carries the comparison of the prepared face with the tier's output back to the source: each
// property's `before` becomes the source's; what the preparation changed by design becomes
// "note", any other change it made "changed" and a failure.
void rebase(const PreparedSource& prepared, Comparison& cmp);

}  // namespace cindral::subset
