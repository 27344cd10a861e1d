/*
 * Answers a subsetting request read from a JSON file: it lists a font's glyphs, draws some of
 * them, plans a subset or writes one. Each action opens the source into a Source, whose glyph
 * names and cmap translate the selection into glyph ids. plan_subset then runs the closure, and
 * both the plan answer and the written file come from its result. A write goes on to encode,
 * publish, read back and verify the font before it publishes the report. Except for the listing,
 * each action must carry the hash of the source, which ties glyph names chosen earlier to the same
 * file.
 */
#include "verbs/subset.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "formats/load.h"
#include "formats/woff.h"
#include "io/file.h"
#include "kerning/model.h"
#include "naming/name_table.h"
#include "outline/ft_source.h"
#include "outline/pen.h"
#include "tables/basic.h"
#include "tables/glyph_names.h"
#include "subset/checks.h"
#include "subset/harfbuzz.h"
#include "util/digest.h"
#include "util/json_text.h"
#include "verbs/report_file.h"

namespace cindral {

namespace {

// Request files come from the application, which caps them at 20 MiB.
constexpr std::size_t kMaxRequestBytes = 20u * 1024 * 1024;

Json error_answer(const Error& e) { return Json{{"error", e.code}, {"params", e.params}}; }

// The members of `extra` are laid beside `reason`, so each refusal has one error code and tells
// its details in the parameters.
Error invalid(const std::string& reason, Json extra = Json::object()) {
  Json params{{"reason", reason}};
  for (auto& [k, v] : extra.items()) params[k] = v;
  return make_error("invalid_subset_selection", std::move(params));
}

Error malformed(const std::string& member) {
  return invalid("malformed_request", Json{{"member", member}});
}

// ---- the request ----------------------------------------------------------------------------

struct Selection {
  // Both lists name glyphs to keep and are merged later; either may be empty, but not both.
  std::vector<std::string> glyphs;
  std::vector<std::uint32_t> unicodes;
  std::optional<std::vector<std::string>> stylistic_sets;  // none keeps every set
};

// A missing member and one of the wrong type give the same error, which names the member.
Result<std::string> string_member(const Json& j, const char* key) {
  if (!j.contains(key) || !j[key].is_string()) return malformed(key);
  return j[key].get<std::string>();
}

Result<std::vector<std::string>> string_list(const Json& j, const char* key) {
  if (!j.contains(key) || !j[key].is_array()) return malformed(key);
  std::vector<std::string> out;
  for (const auto& v : j[key]) {
    if (!v.is_string()) return malformed(key);
    out.push_back(v.get<std::string>());
  }
  return out;
}

// `glyphs` must be present even when empty, while `unicodes` may be left out. For
// `stylistic_sets`, absent or null means keep all sets, and an empty list means keep none, so the
// two must not be merged into one case.
Result<Selection> read_selection(const Json& request) {
  if (!request.contains("selection") || !request["selection"].is_object())
    return malformed("selection");
  const Json& s = request["selection"];
  Selection sel;
  auto glyphs = string_list(s, "glyphs");
  if (!glyphs) return glyphs.error();
  sel.glyphs = glyphs.take();
  if (s.contains("unicodes")) {
    if (!s["unicodes"].is_array()) return malformed("unicodes");
    for (const auto& v : s["unicodes"]) {
      // Only non-negative integers count as unsigned in the parsed JSON, so -1 and 65.0 are
      // refused along with anything above the last Unicode code point, U+10FFFF.
      if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0x10FFFF)
        return malformed("unicodes");
      sel.unicodes.push_back(v.get<std::uint32_t>());
    }
  }
  if (s.contains("stylistic_sets") && !s["stylistic_sets"].is_null()) {
    auto tags = string_list(s, "stylistic_sets");
    if (!tags) return tags.error();
    sel.stylistic_sets = tags.take();
  }
  if (sel.glyphs.empty() && sel.unicodes.empty()) return invalid("empty_selection");
  return sel;
}

Result<Json> read_request(const std::string& path) {
  auto bytes = read_file(path, kMaxRequestBytes);
  if (!bytes) {
    // Here read_file's unsupported_format stands for a request above the size cap. It is renamed
    // because a caller would take the code for a complaint about the font.
    if (bytes.error().code == "unsupported_format")
      return invalid("malformed_request", Json{{"member", "request"}, {"detail", "too_large"}});
    if (bytes.error().code == "empty_file") return malformed("request");
    return bytes.error();
  }
  Json request = parse_json_text(*bytes);
  // A parse failure arrives as a discarded value, not as an exception.
  if (request.is_discarded() || !request.is_object()) return malformed("request");
  return request;
}

// ---- the source font ------------------------------------------------------------------------

struct FtLibrary {
  // Owns the FreeType library handle for the life of the process.
  FT_Library lib = nullptr;
  FtLibrary() { FT_Init_FreeType(&lib); }
  ~FtLibrary() { FT_Done_FreeType(lib); }
};

// The library is created on the first call and shared by all faces opened here. Closing it also
// destroys its faces, so an FtFace must not outlive it; in this code they are locals of one
// function.
FT_Library freetype() {
  static FtLibrary library;
  return library.lib;
}

// Releases a FreeType face at the end of its scope. It must not be copied, since both copies would
// release the same handle.
struct FtFace {
  FT_Face face = nullptr;
  ~FtFace() {
    if (face) FT_Done_Face(face);
  }
};

// A face's Unicode map (code point to glyph) through FreeType.
std::map<std::uint32_t, std::uint32_t> unicode_map(FT_Face face) {
  std::map<std::uint32_t, std::uint32_t> out;
  // A font without a Unicode charmap gives an empty map, which is not an error: its glyphs can
  // still be selected by name.
  if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) return out;
  FT_UInt gid = 0;
  FT_ULong cp = FT_Get_First_Char(face, &gid);
  // FreeType reports the end of the charmap with glyph 0, so the map holds no entry for glyph 0.
  while (gid != 0) {
    out[static_cast<std::uint32_t>(cp)] = gid;
    cp = FT_Get_Next_Char(face, cp, &gid);
  }
  return out;
}

// The opened source font and what is looked up in it. The face is a view into `font`, so `font`
// must stay as it is while the face or its tables are in use. `file` is kept beside it because a
// web font's metadata lives in the container, outside the sfnt.
struct Source {
  std::string path, hash;
  std::unique_ptr<LoadedFont> font;
  Bytes file;  // the file as read (a web font's container included)
  std::uint16_t num_glyphs = 0;
  bool has_names = false;
  std::vector<std::string> names;                // one per glyph, unique
  std::map<std::uint32_t, std::uint32_t> cmap;   // code point to glyph
  std::map<std::string, std::uint32_t> by_name;  // name to glyph

  const Face& face() const { return font->faces[0]; }
};

// The name of every glyph: its post or CFF name; a glyph without one, or whose name an earlier
// glyph already took, gets the name derived from the cmap (with "_<n>" appended while that is
// taken too).
void name_glyphs(Source& s, FT_Face ft) {
  // The cmap must be filled before this runs, because the derived names come from it.
  s.has_names = FT_HAS_GLYPH_NAMES(ft);
  std::set<std::string> taken;
  std::vector<std::string> stored(s.num_glyphs);
  if (s.has_names) {
    char buf[256];
    for (FT_UInt g = 0; g < s.num_glyphs; ++g)
      if (FT_Get_Glyph_Name(ft, g, buf, sizeof buf) == 0) stored[g] = buf;
  }
  const std::vector<std::string> derived = derived_glyph_names(s.num_glyphs, s.cmap);
  // Stored names win over derived ones wherever both could be had.
  std::vector<bool> keep(s.num_glyphs, false);
  // All stored names are claimed before any derived name is given out. If glyph 1 has no stored
  // name and would derive "A" while glyph 5 is stored as "A", glyph 5 keeps "A" and glyph 1
  // becomes "A_2". In a single pass glyph 1 would take the name first.
  for (std::uint32_t g = 0; g < s.num_glyphs; ++g)
    if (!stored[g].empty() && taken.insert(stored[g]).second) keep[g] = true;
  s.names.resize(s.num_glyphs);
  for (std::uint32_t g = 0; g < s.num_glyphs; ++g) {
    if (keep[g]) {
      s.names[g] = stored[g];
      continue;
    }
    std::string base = derived[g], name = base;
    for (int n = 2; taken.count(name); ++n) name = base + "_" + std::to_string(n);
    taken.insert(name);
    s.names[g] = name;
  }
  // The names are unique by now, so each entry leads back to exactly one glyph.
  for (std::uint32_t g = 0; g < s.num_glyphs; ++g) s.by_name[s.names[g]] = g;
}

// Opens the source of a request. With `expected_hash`, a file whose digest differs fails with
// source_changed. Only static single fonts are subset.
Result<Source> open_source(const std::string& path, const std::string* expected_hash) {
  Source s;
  s.path = path;
  auto file = read_file(path);
  if (!file) return file.error();
  s.file = file.take();
  // The digest covers the file as it lies on disk, container included, and is compared before any
  // parsing, so a changed file is reported as changed even if it no longer loads.
  s.hash = sha256_hex(s.file);
  if (expected_hash && *expected_hash != s.hash) return invalid("source_changed");
  auto font = load_font_bytes(s.file, path);
  if (!font) return font.error();
  s.font = font.take();
  // The refusals come before the FreeType work and each has its own reason, so a collection or a
  // variable font is told apart from a damaged file.
  if (s.font->collection || s.font->faces.size() != 1) return invalid("collection");
  const Face& face = s.face();
  if (auto ok = check_face(face); !ok) return ok.error();
  if (face.has("fvar") || face.has("CFF2")) return invalid("variable_font");
  auto n = read_num_glyphs(face);
  if (!n) return n.error();
  s.num_glyphs = *n;
  FtFace ft;
  // FreeType reads from this buffer without copying it, so the loaded font must outlive `ft`. The
  // handle is needed only for the cmap and the names and is closed on return.
  if (FT_New_Memory_Face(freetype(), s.font->data.data(),
                         static_cast<FT_Long>(s.font->data.size()), 0, &ft.face) != 0)
    return corrupt_table("outlines", "unreadable");
  s.cmap = unicode_map(ft.face);
  name_glyphs(s, ft.face);
  return s;
}

Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// Accepts "ss01" to "ss20": "ss07" gives 7 and passes, while "ss00" and "ss21" have the right
// shape but fall outside the range.
bool stylistic_set_tag(const std::string& tag) {
  if (tag.size() != 4 || tag.rfind("ss", 0) != 0 || !std::isdigit(tag[2]) || !std::isdigit(tag[3]))
    return false;
  int n = (tag[2] - '0') * 10 + (tag[3] - '0');
  return n >= 1 && n <= 20;
}

// The stylistic sets (ss01 to ss20) of GSUB, each with the UI name its feature parameters
// point to. Damaged or absent GSUB data gives none.
Json stylistic_sets(const Face& face, const std::vector<NameRecord>& names) {
  Json out = Json::array();
  ByteSpan gsub = face.table("GSUB");
  Reader r(gsub);
  // Skips the version (4 bytes) and the script list offset (2 bytes) to reach the feature list
  // offset. An offset of 0 means there is no feature list.
  r.skip(6);
  std::size_t list = r.u16();
  if (!r.ok() || list == 0) return out;
  Reader fl(gsub, list);
  std::uint16_t count = fl.u16();
  std::map<std::string, Json> found;
  for (std::uint16_t i = 0; i < count && fl.ok(); ++i) {
    std::string tag = tag_text(fl.tag());
    // Record offsets count from the start of the feature list, and the parameters offset from the
    // start of the feature: a list at 200, a record offset of 30 and a parameters offset of 12
    // lead to 230 and then 242.
    std::size_t offset = list + fl.u16();
    if (!fl.ok()) break;
    if (!stylistic_set_tag(tag)) continue;
    Json label = nullptr;
    Reader feature(gsub, offset);
    std::uint16_t params = feature.u16();
    if (feature.ok() && params) {
      Reader p(gsub, offset + params);
      p.u16();  // version
      std::uint16_t name_id = p.u16();
      if (p.ok()) label = optional_text(best_name(names, name_id));
    }
    // A tag may stand in several records, one for each script or language system. The first label
    // found is kept, and a later record can only fill in a missing one.
    auto it = found.find(tag);
    if (it == found.end() || it->second.is_null()) found[tag] = label;
  }
  // The map is ordered by tag, so the sets come out from ss01 upwards whatever their order in the
  // font.
  for (auto& [tag, label] : found) out.push_back(Json{{"tag", tag}, {"label", label}});
  return out;
}

// ---- planning ---------------------------------------------------------------------------------

struct Subset {
  // `retained` and `new_gid` are inverses of each other: if retained[3] is 57, new_gid[57] is 3.
  // `tables` stays empty when the subset is only planned.
  std::vector<std::uint32_t> retained;             // source glyph of each output glyph
  std::map<std::uint32_t, std::uint32_t> new_gid;  // source glyph to output glyph
  std::vector<std::uint32_t> chars;                // the code points the output maps
  TableMap tables;                                 // the subset font when written
};

// The feature tags of a GSUB or GPOS table (damaged data gives what could be read).
void feature_tags(ByteSpan table, std::set<std::uint32_t>& out) {
  Reader r(table);
  r.skip(6);
  std::size_t list = r.u16();
  if (!r.ok() || list == 0) return;
  Reader fl(table, list);
  std::uint16_t count = fl.u16();
  for (std::uint16_t i = 0; i < count && fl.ok(); ++i) {
    std::uint32_t tag = fl.tag();
    // The offset is read only to move on to the next record; the tag counts only if the whole
    // record could be read.
    fl.u16();
    if (fl.ok()) out.insert(tag);
  }
}

// The layout features to keep: none (every feature) without `keep`, else every feature of the
// font but the stylistic sets missing from `keep`.
std::optional<std::set<std::uint32_t>> kept_features(
    const Face& face, const std::optional<std::set<std::string>>& keep) {
  // Without a list of sets there is no feature filter at all. With one, features such as kern or
  // liga pass untouched, and only ss01 to ss20 are tested against the list.
  if (!keep) return std::nullopt;
  std::set<std::uint32_t> tags, out;
  feature_tags(face.table("GSUB"), tags);
  feature_tags(face.table("GPOS"), tags);
  for (auto t : tags)
    if (!stylistic_set_tag(tag_text(t)) || keep->count(tag_text(t))) out.insert(t);
  return out;
}

// Copies the data of each table, so the map does not depend on the font's buffer.
TableMap table_map(const Face& face) {
  TableMap out;
  for (const auto& t : face.tables) out[t.tag] = Bytes(t.data.begin(), t.data.end());
  return out;
}

// Plans (and with `write` makes) the subset that keeps `glyphs` and the code points mapped to
// them or named in `unicodes`, with hb-subset's closure. The code points of the glyphs the
// closure adds are kept too, so the output's cmap is the source's restricted to the glyphs it
// keeps.
Result<Subset> make_subset(const Source& source, const TableMap& tables,
                           const std::set<std::uint32_t>& glyphs,
                           const std::vector<std::uint32_t>& unicodes,
                           const std::optional<std::set<std::string>>& keep_sets, bool write) {
  // The selected glyphs bring all their code points along, so a glyph chosen by name can still be
  // typed in the output.
  std::set<std::uint32_t> cps(unicodes.begin(), unicodes.end());
  for (const auto& [cp, g] : source.cmap)
    if (glyphs.count(g)) cps.insert(cp);
  auto features = kept_features(source.face(), keep_sets);
  // The plan is repeated until it adds no new code points. If keeping A pulls in B, and B is
  // mapped from U+0042, that code point joins the set and the next round plans with both, as a new
  // code point may itself widen the closure. Eight rounds without coming to rest count as a
  // failure.
  for (int round = 0; round < 8; ++round) {
    std::vector<subset::CodeRange> ranges;
    for (auto cp : cps) ranges.push_back({cp, cp});
    subset::HbRequest request;
    request.unicodes = &ranges;
    request.glyphs = &glyphs;
    if (features) request.features = &*features;
    request.plan_only = true;
    auto planned = subset::run_hb_subset(tables, request);
    if (!planned) return planned.error();
    Subset out;
    out.retained = planned->old_gids;
    for (std::uint32_t i = 0; i < out.retained.size(); ++i) out.new_gid[out.retained[i]] = i;
    bool grew = false;
    // Only code points not yet in the set count as growth; otherwise the loop could not end.
    for (const auto& [cp, g] : source.cmap)
      if (out.new_gid.count(g) && cps.insert(cp).second) grew = true;
    if (grew) continue;
    out.chars.assign(cps.begin(), cps.end());
    if (!write) return out;
    // The same request is run again for real, so the tables must follow the plan just made. The
    // check below refuses a run that kept other glyphs or another order, as new_gid and the
    // verification rest on that order.
    request.plan_only = false;
    auto made = subset::run_hb_subset(tables, request);
    if (!made) return made.error();
    if (made->old_gids != out.retained)
      return make_error("conversion_failed", Json{{"reason", "subsetting_failed"}});
    out.tables = std::move(made->tables);
    return out;
  }
  return make_error("conversion_failed", Json{{"reason", "subsetting_failed"}});
}

// The glyphs a selection names, checked against the source.
Result<std::set<std::uint32_t>> selected_glyphs(const Source& s, const Selection& sel) {
  // A set, because a glyph may be named and also be reached through one or more code points; it is
  // then counted once.
  std::set<std::uint32_t> out;
  for (const auto& name : sel.glyphs) {
    auto it = s.by_name.find(name);
    // An unknown name or code point fails the request instead of being skipped, so nobody gets a
    // font that quietly lacks a chosen glyph.
    if (it == s.by_name.end()) return invalid("unknown_glyph", Json{{"name", name}});
    out.insert(it->second);
  }
  for (auto cp : sel.unicodes) {
    auto it = s.cmap.find(cp);
    if (it == s.cmap.end()) return invalid("unknown_unicode", Json{{"unicode", cp}});
    out.insert(it->second);
  }
  return out;
}

Result<std::optional<std::set<std::string>>> kept_sets(const Source& s, const Selection& sel) {
  // An unset result keeps every set and is different from an empty one, which drops them all.
  if (!sel.stylistic_sets) return std::optional<std::set<std::string>>();
  auto names = read_names(s.face());
  if (!names) return names.error();
  std::set<std::string> present;
  for (const auto& e : stylistic_sets(s.face(), *names)) present.insert(e["tag"].get<std::string>());
  std::set<std::string> keep;
  for (const auto& tag : *sel.stylistic_sets) {
    // A set the font does not have is refused, just as an unknown glyph is.
    if (!present.count(tag)) return invalid("unknown_stylistic_set", Json{{"tag", tag}});
    keep.insert(tag);
  }
  return std::optional<std::set<std::string>>(keep);
}

// What planning hands on to the answer and to the writer. The source tables are kept because
// carrying the kerning and checking the output both compare against them.
struct Planned {
  TableMap source_tables;
  std::set<std::uint32_t> selected;
  Subset subset;
  std::uint64_t source_pairs = 0, kept_pairs = 0;  // kerning pairs; those among kept glyphs
};

// Resolves the selection first, so that a mistake in it is reported before the closure runs.
// `write` decides only whether the subset's tables are made; the glyphs and counts are worked out
// alike.
Result<Planned> plan_subset(const Source& s, const Selection& sel, bool write) {
  Planned p;
  auto selected = selected_glyphs(s, sel);
  if (!selected) return selected.error();
  p.selected = selected.take();
  auto keep = kept_sets(s, sel);
  if (!keep) return keep.error();
  p.source_tables = table_map(s.face());
  auto subset = make_subset(s, p.source_tables, p.selected, sel.unicodes, *keep, write);
  if (!subset) return subset.error();
  p.subset = subset.take();
  KerningModel k = KerningModel::read(s.face(), s.num_glyphs);
  std::vector<bool> kept(s.num_glyphs, false);
  // Marks the kept glyphs by source id, as the kerning model counts in source ids. A pair counts
  // as kept only with both of its glyphs in the subset.
  for (const auto& [old, g] : p.subset.new_gid)
    if (old < kept.size()) kept[old] = true;
  p.source_pairs = k.count();
  p.kept_pairs = k.count(kept);
  return p;
}

Json plan_json(const Source& s, const Planned& p) {
  // Retained and removed glyphs together make up the whole font, in source order. The additional
  // ones are those retained without being selected, which the closure brought in.
  Json additional = Json::array(), retained = Json::array(), removed = Json::array();
  for (std::uint32_t g = 0; g < s.num_glyphs; ++g) {
    if (!p.subset.new_gid.count(g)) {
      removed.push_back(s.names[g]);
      continue;
    }
    retained.push_back(s.names[g]);
    if (!p.selected.count(g)) additional.push_back(s.names[g]);
  }
  return Json{{"additional_glyphs", additional},
              {"retained_glyphs", retained},
              {"removed_glyphs", removed},
              {"dropped_kerning_pairs", p.source_pairs - p.kept_pairs},
              {"glyph_name_table_added", false}};
}

Error outline_error(const outline::Error& e) { return make_error(e.code, Json(e.params)); }

// ---- drawing ------------------------------------------------------------------------------------

std::string number(double v) {
  // Rounds to two decimals, so 12.346 becomes 12.35. A value such as -0.004 rounds to negative
  // zero, which would be printed with its sign.
  double r = std::round(v * 100) / 100;
  if (r == 0) r = 0;  // no "-0"
  std::ostringstream o;
  o << r;
  return o.str();
}

// SVG path data, y flipped so that the baseline is y = 0 and ascenders go up the screen.
class SvgPen : public outline::Pen {
 public:
  void move_to(outline::Point p) override { put('M', {p}); }
  void line_to(outline::Point p) override { put('L', {p}); }
  void quad_to(outline::Point c, outline::Point p) override { put('Q', {c, p}); }
  void cubic_to(outline::Point a, outline::Point b, outline::Point p) override {
    put('C', {a, b, p});
  }
  void close() override { d += d.empty() ? "Z" : " Z"; }
  // The path data collected so far; one pen serves one glyph, since nothing clears it.
  std::string d;

 private:
  // Writes the operator and then the points, putting a space before all but the first operator.
  // The y value is negated here alone, so the pen methods pass on font coordinates unchanged.
  void put(char op, std::initializer_list<outline::Point> pts) {
    if (!d.empty()) d += ' ';
    d += op;
    for (const auto& p : pts) d += ' ' + number(p.x) + ' ' + number(-p.y);
  }
};

Result<Json> draw_glyphs(const Source& s, const std::vector<std::string>& names) {
  auto ft = outline::FreeTypeSource::open(s.font->data);
  if (!ft.ok()) return outline_error(ft.error());
  auto hhea = read_hhea(s.face());
  if (!hhea) return hhea.error();
  auto hmtx = read_hmtx(s.face(), s.num_glyphs);
  if (!hmtx) return hmtx.error();
  auto head = read_head(s.face());
  if (!head) return head.error();
  double ascender = hhea->ascender, descender = hhea->descender;
  // Line metrics that give no height are replaced by 0.8 and -0.2 of the em, which is 800 and -200
  // at 1000 units, so that the view box does not collapse.
  if (ascender <= descender) {
    ascender = head->units_per_em * 0.8;
    descender = -(head->units_per_em * 0.2);
  }
  Json glyphs = Json::array();
  for (const auto& name : names) {
    auto it = s.by_name.find(name);
    // An unknown name is answered with available false and does not fail the request, so the
    // answer has one entry per requested name, in the same order.
    if (it == s.by_name.end()) {
      glyphs.push_back(Json{{"name", name},
                            {"available", false},
                            {"path", ""},
                            {"view_box", Json::array({0, 0, 0, 0})}});
      continue;
    }
    std::uint32_t g = it->second;
    SvgPen svg;
    outline::BoundsPen bounds;
    auto drawn = (*ft)->draw(g, svg);
    // A glyph that cannot be drawn fails the whole answer, unlike an unknown name.
    if (!drawn.ok()) return outline_error(drawn.error());
    (void)(*ft)->draw(g, bounds);
    // The advance between the line's ascender and descender, widened to ink that overhangs it.
    double x0 = 0, x1 = hmtx->advances[g];
    // Ink bounds are rounded outwards, so the box does not cut into the outline. A blank glyph,
    // such as a space, has no bounds and keeps the advance alone.
    if (!bounds.exact.empty) {
      x0 = std::min(x0, std::floor(bounds.exact.x_min));
      x1 = std::max(x1, std::ceil(bounds.exact.x_max));
    }
    // A blank glyph with no advance would have a box of no width; it gets half an em.
    if (x1 <= x0) x1 = x0 + head->units_per_em / 2.0;
    double top = std::max(ascender, bounds.exact.empty ? ascender : std::ceil(bounds.exact.y_max));
    double bottom =
        std::min(descender, bounds.exact.empty ? descender : std::floor(bounds.exact.y_min));
    // The box is given as x, y, width and height with y pointing down, so its upper edge is -top.
    // With an advance of 500, a line from -200 to 800 and ink from x -12.3 up to y 850, it is -13,
    // -850, 513, 1050.
    glyphs.push_back(Json{{"name", name},
                          {"available", true},
                          {"path", svg.d},
                          {"view_box", Json::array({x0, -top, x1 - x0, top - bottom})}});
  }
  return Json{{"source_hash", s.hash}, {"glyphs", glyphs}};
}

// ---- writing ------------------------------------------------------------------------------------

// A web font's extended metadata and private data block, which an sfnt cannot carry. Null when
// it has neither.
Json container_data(const Source& s) {
  const std::string& format = s.font->format;
  // Only web font containers have these blocks; they are read from the file as stored because the
  // unpacked font does not hold them.
  if (format != "woff" && format != "woff2") return nullptr;
  return container_blocks_json(read_container_blocks(s.file));
}

Json note(const std::string& code, Json params = Json::object()) {
  return Json{{"code", code}, {"params", std::move(params)}};
}

std::uint16_t fs_type_of(const Face& face) {
  auto os2 = read_os2(face);
  // A face whose OS/2 table is absent or unreadable counts as 0.
  return os2 && *os2 ? (**os2).fs_type : 0;
}

// The outcome of reading the output back. `failed` names the first property found wrong and is
// empty if the checks passed.
struct Verification {
  Json properties = Json::array();
  std::optional<std::string> failed;
  std::vector<std::uint32_t> failed_glyphs;  // where, as glyphs of the output
};

// Reads the published subset back and checks it against the source restricted to the glyphs
// it keeps: outlines, advances, sidebearings, cmap, kerning and name records glyph by glyph,
// then units per em and embedding flags. Checking stops at the first property found wrong;
// the properties it did not reach are "unknown".
Verification verify_output(const Source& s, const Planned& p, const std::string& output) {
  Verification v;
  // The file on disk is read, not the bytes in memory, so a damaged write shows up too. `out`
  // points into `reread` and stays null unless the file loads with exactly one face that passes
  // check_face; the steps below must allow for that.
  auto reread = load_font(output);
  const Face* out = nullptr;
  TableMap out_tables;
  if (reread && (*reread)->faces.size() == 1 && check_face((*reread)->faces[0])) {
    out = &(*reread)->faces[0];
    out_tables = table_map(*out);
  }
  std::uint32_t count = 0;
  if (out)
    if (auto n = read_num_glyphs(*out)) count = *n;
  // The glyph count is expected to change, so it is a note and not a check.
  v.properties.push_back(Json{{"key", "glyph_count"},
                              {"before", s.num_glyphs},
                              {"after", count},
                              {"verdict", "note"},
                              {"preserved", false}});
  if (!out) {
    // No row below has this key, so all of them come out as "unknown" when the output cannot be
    // read.
    v.failed = "output_readable";
  } else {
    auto check = subset::check_subset(p.source_tables, out_tables, p.subset.retained,
                                      p.subset.chars);
    if (!check)
      v.failed = "output_readable";
    else if (check->failed) {
      // The rows have no entry for the preserved tables, so a failure there is shown under
      // "names".
      v.failed = *check->failed == "preserved_tables" ? "names" : *check->failed;
      v.failed_glyphs = check->failed_glyphs;
    }
  }
  auto head_before = read_head(s.face());
  auto head_after = out ? read_head(*out) : Result<HeadTable>(corrupt_table("head", "absent"));
  Json upem_before = head_before ? Json(head_before->units_per_em) : Json(nullptr);
  Json upem_after = head_after ? Json(head_after->units_per_em) : Json(nullptr);
  // This and the next check run only while nothing has failed, so the first failure is the one
  // reported.
  if (!v.failed && upem_before != upem_after) v.failed = "units_per_em";
  std::uint16_t fs_before = fs_type_of(s.face()), fs_after = out ? fs_type_of(*out) : 0;
  if (!v.failed && fs_before != fs_after) v.failed = "embedding_flags";

  std::uint64_t expected_pairs = p.kept_pairs, pairs_after = 0;
  if (out) pairs_after = KerningModel::read(*out, static_cast<std::uint16_t>(count)).count();
  std::size_t names_before = 0, names_after = 0;
  if (auto n = read_names(s.face())) names_before = n->size();
  if (out)
    if (auto n = read_names(*out)) names_after = n->size();
  std::size_t cmap_after = 0;
  FtFace ft;
  if (out && FT_New_Memory_Face(freetype(), (*reread)->data.data(),
                                static_cast<FT_Long>((*reread)->data.size()), 0, &ft.face) == 0)
    cmap_after = unicode_map(ft.face).size();
  // The first four rows count glyphs and the rest give counts or values for the reader. The
  // verdicts do not come from comparing these numbers but from v.failed alone.
  const std::vector<std::tuple<std::string, Json, Json>> rows = {
      {"glyph_order", p.subset.retained.size(), count},
      {"outline_digest", p.subset.retained.size(), count},
      {"advances", p.subset.retained.size(), count},
      {"sidebearings", p.subset.retained.size(), count},
      {"cmap", p.subset.chars.size(), cmap_after},
      {"kerning_pairs", expected_pairs, pairs_after},
      {"names", names_before, names_after},
      {"units_per_em", upem_before, upem_after},
      {"embedding_flags", fs_before, fs_after}};
  for (const auto& [key, before, after] : rows) {
    bool failed = v.failed && *v.failed == key;
    // after a failure the other properties are not established
    std::string verdict = failed ? "changed" : v.failed ? "unknown" : "same";
    Json prop{{"key", key}, {"before", before}, {"after", after}, {"verdict", verdict}};
    // An unknown property has no `preserved` member, since neither true nor false has been
    // established.
    if (verdict != "unknown") prop["preserved"] = !failed;
    v.properties.push_back(std::move(prop));
  }
  return v;
}

// The subset's tables as the output carries them (hb-subset's, with the kerning carried as the
// source applies it: see carry_kerning), in the target's container.
Result<Bytes> encode_output(const Source& s, const Planned& p, const std::string& target) {
  // Works on a copy, because the kerning step changes the tables and the plan is still needed for
  // verification.
  TableMap tables = p.subset.tables;
  // Source glyph to output glyph, with -1 for each glyph that was dropped.
  std::vector<std::int64_t> new_gid(s.num_glyphs, -1);
  for (const auto& [old, g] : p.subset.new_gid)
    if (old < new_gid.size()) new_gid[old] = g;
  subset::carry_kerning(p.source_tables, tables, new_gid);
  // The spans point into `tables`, which must not change from here until the sfnt is written.
  std::vector<std::pair<std::uint32_t, ByteSpan>> spans;
  for (const auto& [tag, data] : tables) spans.emplace_back(tag, data);
  // The source's flavor is kept, as subsetting does not change the kind of outlines. Both web
  // formats are packed from this finished sfnt.
  Bytes sfnt = write_sfnt(s.face().flavor, spans);
  if (target == "woff2") return encode_woff2(sfnt);
  if (target == "woff") {
    auto written = parse_sfnt(sfnt);
    if (!written) return written.error();
    return encode_woff(*written);
  }
  return sfnt;
}

Result<Json> write_subset(const Source& s, const Selection& sel, const std::string& output_dir,
                          const std::string& target, const SubsetEnv& env) {
  bool cff = outline_kind(s.face()) == OutlineKind::kCff;
  // A desktop target takes the format that fits the outlines, so nothing has to be converted.
  std::string format = target == "desktop" ? (cff ? "otf" : "ttf") : target;
  auto planned = plan_subset(s, sel, true);
  if (!planned) return planned.error();
  const Planned& p = *planned;
  auto bytes = encode_output(s, p, format);
  if (!bytes) return bytes.error();
  // The folder is made only after planning and encoding have succeeded, so a refused request
  // leaves nothing behind.
  if (auto folder = ensure_folder(output_dir); !folder) return folder.error();
  std::string stem = path_stem(s.path);
  // From here on the returned path is used, not the name asked for, since publishing may settle on
  // another.
  auto output = publish_file(output_dir, stem + "-subset." + format, *bytes, env.publish);
  if (!output) return output.error();

  // A failed verification does not stop the write: the output stays, and the report and the answer
  // both say that it failed.
  Verification v = verify_output(s, p, *output);
  Json notes = Json::array();
  // Starts from all retained glyphs and takes off each one that was selected: 120 retained with
  // 100 of them selected leaves 20.
  std::size_t additional = p.subset.retained.size();
  for (auto g : p.subset.retained) additional -= p.selected.count(g);
  notes.push_back(note("subset_selection",
                       Json{{"selected", p.selected.size()},
                            {"additional", additional},
                            {"retained", p.subset.retained.size()},
                            {"removed", s.num_glyphs - p.subset.retained.size()}}));
  std::uint64_t dropped = p.source_pairs - p.kept_pairs;
  if (dropped) notes.push_back(note("subset_kerning_pairs_dropped", Json{{"dropped_pairs", dropped}}));
  Json container = container_data(s);
  if (!container.is_null()) notes.push_back(note("subset_container_data_saved"));
  // The selection note is present every time, so only a second note raises the status from "ok" to
  // "note".
  std::string status = notes.size() > 1 ? "note" : "ok";
  if (v.failed) {
    status = "error";
    Json params{{"property", *v.failed}, {"output", *output}};
    // the glyph (or kerning pair) where the check failed, by its source name
    for (std::size_t i = 0; i < v.failed_glyphs.size() && i < 2; ++i) {
      // The check gives output glyph ids, which mean nothing to a reader of the source, so they
      // are led back through `retained`: output glyph 3 with retained[3] equal to 57 is reported
      // under the name of source glyph 57. A kerning pair fills both the plain and the "second_"
      // members.
      std::uint32_t g = v.failed_glyphs[i];
      std::string prefix = i ? "second_" : "";
      params[prefix + "glyph_id"] = g;
      if (g < p.subset.retained.size() && p.subset.retained[g] < s.names.size())
        params[prefix + "glyph"] = s.names[p.subset.retained[g]];
    }
    // The failure goes first, ahead of the routine notes.
    notes.insert(notes.begin(), note("subset_verification_failed", std::move(params)));
  }
  Json item{{"source", s.path},
            {"output", *output},
            {"status", status},
            {"notes", notes},
            {"properties", v.properties}};
  if (!container.is_null()) item["container_data"] = container;
  Json report{{"version", 1},
              {"operation", "subset"},
              {"created", iso_time_now()},
              {"target_format", format},
              {"output_dir", output_dir},
              {"items", Json::array({item})}};
  std::string text = report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  auto report_path = publish_file(output_dir, stem + "-subset-report.json",
                                  ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()),
                                           text.size()),
                                  env.publish);
  if (!report_path) {
    Error e = report_path.error();
    // The font is already on disk at this point, so the error tells where it is.
    e.params["output"] = *output;
    return e;
  }
  auto reread = load_font(*output);
  // The planned count is only a fallback for an output that cannot be read back; otherwise the
  // number comes from the file.
  std::uint32_t glyph_count = p.subset.retained.size();
  if (reread && (*reread)->faces.size() == 1)
    if (auto n = read_num_glyphs((*reread)->faces[0])) glyph_count = *n;
  return Json{{"output", *output},
              {"report", *report_path},
              {"verified", !v.failed},
              {"glyph_count", glyph_count}};
}

// Reads the request members an action needs before opening the source, so a malformed request is
// refused without loading a font.
Result<Json> run(const SubsetArgs& args, const SubsetEnv& env) {
  auto request = read_request(args.request);
  if (!request) return request.error();
  const Json& req = *request;
  auto source = string_member(req, "source");
  if (!source) return source.error();

  if (args.action == "inspect") {
    // The listing is the one action without an expected hash: it is what tells the caller the hash
    // to send with the others.
    auto s = open_source(*source, nullptr);
    if (!s) return s.error();
    auto names = read_names(s->face());
    if (!names) return names.error();
    Json glyphs = Json::array();
    // Turns the cmap around, from code point to glyph into a list of code points per glyph. The
    // cmap is ordered, so each list is ascending.
    std::vector<Json> unicodes(s->num_glyphs, Json::array());
    for (const auto& [cp, g] : s->cmap)
      if (g < s->num_glyphs) unicodes[g].push_back(cp);
    for (std::uint32_t g = 0; g < s->num_glyphs; ++g)
      glyphs.push_back(Json{{"gid", g}, {"name", s->names[g]}, {"unicodes", unicodes[g]}});
    // Name ids 16 and 17 are the typographic family and style. Many fonts leave them out, and ids
    // 1 and 2 then take their place.
    auto family = best_name(*names, 16);
    if (!family) family = best_name(*names, 1);
    auto style = best_name(*names, 17);
    if (!style) style = best_name(*names, 2);
    bool cff = outline_kind(s->face()) == OutlineKind::kCff;
    return Json{{"source", *source},
                {"source_hash", s->hash},
                {"family", optional_text(family)},
                {"style", optional_text(style)},
                {"glyphs", glyphs},
                {"stylistic_sets", stylistic_sets(s->face(), *names)},
                {"desktop_format", cff ? "otf" : "ttf"}};
  }

  auto hash = string_member(req, "source_hash");
  if (!hash) return hash.error();
  if (args.action == "glyphs") {
    auto names = string_list(req, "glyphs");
    if (!names) return names.error();
    // The limit is tested before the source is opened, so an oversized request costs little.
    if (names->size() > kMaxDrawnGlyphs)
      return invalid("too_many_glyphs", Json{{"count", names->size()}, {"limit", kMaxDrawnGlyphs}});
    auto s = open_source(*source, &*hash);
    if (!s) return s.error();
    return draw_glyphs(*s, *names);
  }

  auto selection = read_selection(req);
  if (!selection) return selection.error();
  std::string output_dir, target;
  if (args.action == "write") {
    auto dir = string_member(req, "output_dir");
    if (!dir) return dir.error();
    auto t = string_member(req, "target");
    if (!t) return t.error();
    // Only these targets may go on, because the value becomes the file extension or is turned into
    // one.
    if (*t != "desktop" && *t != "woff" && *t != "woff2")
      return invalid("unknown_target", Json{{"target", *t}});
    if (dir->empty()) return make_error("output_folder_unwritable", Json{{"output_dir", *dir}});
    output_dir = *dir;
    target = *t;
  }
  auto s = open_source(*source, &*hash);
  if (!s) return s.error();
  if (args.action == "plan") {
    auto planned = plan_subset(*s, *selection, false);
    if (!planned) return planned.error();
    return Json{{"source_hash", s->hash}, {"plan", plan_json(*s, *planned)}};
  }
  return write_subset(*s, *selection, output_dir, target, env);
}

}  // namespace

Json run_subset(const SubsetArgs& args, const SubsetEnv& env) {
  // Callers get an answer in every case run foresees: its own errors and the standard exceptions
  // thrown beneath it take the same {error, params} form.
  try {
    auto answer = run(args, env);
    if (!answer) return error_answer(answer.error());
    return answer.take();
  } catch (const std::exception& e) {
    // A JSON type error on a member read past its checks, or an allocation failure.
    return error_answer(make_error("invalid_subset_selection",
                                   Json{{"reason", "malformed_request"}, {"detail", e.what()}}));
  }
}

}  // namespace cindral
