// Names and style bits from the words of a face's family and style: the one place where the
// words decide weight, width and slope, where name IDs 1, 2, 4, 6, 16, 17, 21 and 22 and the
// fsSelection and macStyle bits are made from them, and where a face's own values are kept
// wherever they already agree with its words.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "family/style_words.h"

namespace cindral::family {

using NameMap = std::map<std::uint16_t, std::optional<std::string>>;

// What a face carries now.
struct StoredNaming {
  NameMap names;  // the eight IDs
  std::int64_t weight_class = 0, width_class = 0, fs_selection = 0, mac_style = 0,
               os2_version = 0;
};

// What the words of a style say; absent weight and width words read as Regular and Normal.
struct StyleMeaning {
  std::uint16_t weight = 400, width = 5;
  std::string slope = "upright";
  std::set<std::string> other;  // lower case
  bool named = false;           // some word is a weight, width, slope or regular word
  bool operator==(const StyleMeaning&) const = default;
};
StyleMeaning style_meaning(const StyleParts& parts);

struct FaceNaming {
  std::string family, style, slope;
  StyleParts parts;
  bool bold = false, sloped = false;
  NameMap names;
  std::set<std::uint16_t> unwritten;  // planned IDs the face lacks that only repeat IDs 1 and 2
  std::uint16_t weight_class = 400, width_class = 5, fs_selection = 0, mac_style = 0;
  std::vector<std::string> non_wws;
  std::vector<std::string> notes;  // family_weight_fallback, family_width_fallback
};

// The names, classes and bits of one face called `family` `style`, keeping the stored values
// that agree with those words.
FaceNaming name_face(const std::string& family, const std::string& style,
                     const StoredNaming& stored);

// Settles what only the batch can tell: a kept weight class that breaks the order of its
// family's weights goes back to its word's class, and a kept legacy pair (IDs 1 and 2) or
// PostScript name that another face also takes is made afresh. `stored` is in face order.
void settle_batch(std::vector<FaceNaming>& faces, const std::vector<StoredNaming>& stored);

// A PostScript name for the pair: printable ASCII letters and digits of each, joined by "-",
// at most 63 characters; empty when neither has any.
std::string postscript_name(const std::string& family, const std::string& style);
// Whether `name` may stand as a PostScript name: 1 to 63 printable ASCII characters other than
// blanks and [](){}<>/%.
bool valid_postscript_name(const std::string& name);

}  // namespace cindral::family
