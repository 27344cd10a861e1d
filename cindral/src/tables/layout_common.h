// Pieces shared by the OpenType layout tables (GSUB, GPOS, GDEF): coverage, class definitions,
// the script list and the feature list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "io/bytes.h"

namespace cindral {

// Appends the glyphs of the coverage table at `off`, in coverage order. False for an unknown
// format, a reversed range or a table that runs past the data.
bool read_coverage(ByteSpan data, std::size_t off, std::vector<std::uint16_t>& glyphs);

// Sets `classes[g]` for every glyph g < classes.size() that the class definition at `off`
// names. False for an unknown format or a table that runs past the data.
bool read_class_def(ByteSpan data, std::size_t off, std::vector<std::uint16_t>& classes);

// A language system as a script list holds it.
struct LanguageSystem {
  std::uint32_t tag = 0;  // the language; 0 for a script's default language system
  std::uint16_t required = 0xFFFF;  // the required feature index, 0xFFFF for none
  std::vector<std::uint16_t> features;  // feature indices, each once, in the order first listed
  bool readable = true;  // false: its table runs past the data (features holds those read)
};

struct ScriptRecord {
  std::uint32_t tag = 0;
  std::optional<LanguageSystem> fallback;  // the default language system
  std::vector<LanguageSystem> languages;  // in list order
};

// The most language systems, and feature indices over all of them, that a script list may hold:
// fonts list a few dozen and a few hundred (at most 48 and 631 in the 980 layout tables of a
// Debian desktop's fonts), while records that point at the same bytes again and again would
// let a table of a few kilobytes list millions.
inline constexpr std::size_t kMaxLanguageSystems = 1024;
inline constexpr std::size_t kMaxLanguageSystemFeatures = 16384;

// The scripts of the script list at `script_list` (0: none), in list order. False when a
// record, a script table or a language system table runs past the data (a language system at
// offset 0 has no table), or when the list holds more than the limits above; what was read is
// kept: a script whose table does not read has no language systems, a language system whose
// table does not read is not `readable`, and reading stops at a record past the data or at a
// limit.
bool read_script_list(ByteSpan data, std::size_t script_list, std::vector<ScriptRecord>& out);

// The most lookup indices that the features of one tag may list in all, and that the language
// systems of a script list may reach through them (each counting the lists of the features it
// names): fonts come to a few hundred at most (139 through kern, 200 through any one tag, in
// the same tables), while features sharing one long list, named by language system after
// language system, would let a table of a hundred kilobytes reach tens of millions.
inline constexpr std::size_t kMaxLookupsReached = 65536;

// The features tagged `tag` in the feature list at `feature_list` (0: none): feature index ->
// lookup indices, as each feature lists them. False when the list runs past the data or when
// those features list more than kMaxLookupsReached lookup indices in all; the features read up
// to there are kept.
bool read_feature_lookups(ByteSpan data, std::size_t feature_list, std::uint32_t tag,
                          std::map<std::uint16_t, std::vector<std::uint16_t>>& out);

// The lookups that language systems reach through `features` (as read_feature_lookups gives
// them), one language system after another.
class LookupReach {
 public:
  explicit LookupReach(const std::map<std::uint16_t, std::vector<std::uint16_t>>& features)
      : features_(features) {}
  // The lookups that `l` reaches, ascending, each once; none when it names none of the
  // features, and none from the language system whose lookups pass kMaxLookupsReached on.
  std::optional<std::vector<std::uint16_t>> of(const LanguageSystem& l);
  // Whether the limit was passed.
  bool exceeded() const { return exceeded_; }

 private:
  const std::map<std::uint16_t, std::vector<std::uint16_t>>& features_;
  std::size_t left_ = kMaxLookupsReached;
  bool exceeded_ = false;
};

}  // namespace cindral
