#include "outline/redraw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "outline/font_tables.h"
#include "outline/ft_source.h"
#include "outline/pen.h"
#include "outline/written_fields.h"
#include "tables/cff_charstring.h"
#include "tables/cff_read.h"
#include "tables/cff_write.h"
#include "tables/glyf_build.h"
#include "tables/glyf_source.h"
#include "tables/glyph_names.h"

#include <hb.h>

namespace cindral::outline {

namespace {

constexpr std::uint32_t kBvrn = tag("BVRN");

// Passes every command to two pens.
class TeePen : public Pen {
 public:
  // Keeps references, so both pens must outlive this one. a_ gets each command before b_.
  TeePen(Pen& a, Pen& b) : a_(a), b_(b) {}
  void move_to(Point p) override { a_.move_to(p), b_.move_to(p); }
  void line_to(Point p) override { a_.line_to(p), b_.line_to(p); }
  void quad_to(Point c, Point p) override { a_.quad_to(c, p), b_.quad_to(c, p); }
  void cubic_to(Point c1, Point c2, Point p) override {
    a_.cubic_to(c1, c2, p), b_.cubic_to(c1, c2, p);
  }
  void close() override { a_.close(), b_.close(); }

 private:
  Pen &a_, &b_;
};

nlohmann::json note(const std::string& code, nlohmann::json params = nlohmann::json::object()) {
  return {{"code", code}, {"params", std::move(params)}};
}

Result<std::uint16_t> units_per_em(const TableMap& in) {
  Reader r(table_span(in, tag("head")));
  // unitsPerEm sits at byte 18 of head. Zero is rejected along with a table that is too short.
  r.seek(18);
  std::uint16_t u = r.u16();
  if (!r.ok() || u == 0) return corrupt_table("head");
  return u;
}

Result<std::uint16_t> glyph_count(const TableMap& in) {
  Reader r(table_span(in, tag("maxp")));
  r.seek(4);
  std::uint16_t n = r.u16();
  if (!r.ok()) return corrupt_table("maxp");
  return n;
}

// Names for every glyph, unique; counts the names that had to change.
std::vector<std::string> unique_names(std::vector<std::string> names, int& changed) {
  changed = 0;
  // Glyph 0 is forced to .notdef before the search for duplicates, so another glyph with that name
  // is the one that gives way.
  if (!names.empty()) names[0] = ".notdef";
  std::set<std::string> seen;
  for (std::size_t g = 0; g < names.size(); ++g) {
    // Filling in a missing name isn't counted as a change; only clashes are.
    if (names[g].empty()) names[g] = "glyph" + std::to_string(g);
    if (seen.insert(names[g]).second) continue;
    ++changed;
    // Tries suffixes until one is free: a second "A" becomes "A.1", or "A.2" if "A.1" was seen
    // earlier. Each accepted name joins the set, so a later stored "A.1" must change in its turn.
    for (int k = 1;; ++k) {
      std::string cand = names[g] + "." + std::to_string(k);
      if (seen.insert(cand).second) {
        names[g] = cand;
        break;
      }
    }
  }
  return names;
}

// The Unicode cmap as HarfBuzz reads it: code point to glyph.
std::map<std::uint32_t, std::uint32_t> unicode_map(const TableMap& in) {
  std::map<std::uint32_t, std::uint32_t> out;
  // The blob below points into these bytes without copying them, so sfnt must stay alive until the
  // HarfBuzz objects are destroyed.
  Bytes sfnt = write_sfnt(in);
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(sfnt.data()),
                                   static_cast<unsigned>(sfnt.size()), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  hb_set_t* codes = hb_set_create();
  hb_face_collect_unicodes(face, codes);
  // Starting from the invalid value makes hb_set_next return the first member of the set.
  for (hb_codepoint_t c = HB_SET_VALUE_INVALID; hb_set_next(codes, &c);) {
    hb_codepoint_t g = 0;
    if (hb_font_get_nominal_glyph(font, c, &g)) out[c] = g;
  }
  hb_set_destroy(codes);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return out;
}

// The stored glyph names, else names derived from the cmap.
std::vector<std::string> glyph_names_of(const TableMap& in, std::uint32_t n,
                                        const std::optional<std::vector<std::string>>& stored) {
  if (!stored) return derived_glyph_names(n, unicode_map(in));
  std::vector<std::string> names = *stored;
  // Pads with empty names or cuts the list to n entries. unique_names later replaces the empty
  // ones.
  names.resize(n);
  return names;
}

std::optional<std::string> find_name(const std::vector<NameRecord>& names, std::uint16_t id) {
  // A Windows record (platform 3) in US English (0x409) wins over other Windows records, and those
  // win over other platforms. Without a Windows record the first match is kept.
  const NameRecord* best = nullptr;
  for (const auto& r : names) {
    if (r.name_id != id) continue;
    if (r.platform == 3 && (r.language == 0x409 || !best || best->platform != 3))
      best = &r;
    else if (!best)
      best = &r;
  }
  if (!best) return std::nullopt;
  return best->text;
}

void put_i16(Bytes& b, std::size_t at, std::int32_t v) {
  // Writes big-endian and does nothing if the two bytes don't fit, so callers check the table
  // length where a short table must be an error.
  if (b.size() < at + 2) return;
  b[at] = static_cast<std::uint8_t>((v >> 8) & 0xff);
  b[at + 1] = static_cast<std::uint8_t>(v & 0xff);
}

const std::uint32_t kVariationTables[] = {tag("fvar"), tag("gvar"), tag("cvar"), tag("avar"),
                                          tag("HVAR"), tag("VVAR"), tag("MVAR"), tag("STAT")};

void drop_variations(const TableMap& in, TableMap& out, nlohmann::json& notes) {
  // Without fvar the font isn't variable, so nothing is erased, not even a STAT table, and no note
  // is added.
  if (!has_table(in, tag("fvar"))) return;
  for (auto t : kVariationTables) out.erase(t);
  notes.push_back(note("variation_data_dropped"));
}

std::string trim(const std::string& s) {
  std::size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

}  // namespace

// One unit at least, otherwise a thousandth of the em: 1000 units give 1, 2048 give 2.048.
double redraw_tolerance(std::uint32_t upem) { return std::max(1.0, upem / 1000.0); }

std::string outline_kind(const TableMap& t) {
  // The order matters when a font has several outline tables: CFF2 is chosen before CFF, and CFF
  // before glyf.
  if (has_table(t, tag("CFF2"))) return "CFF2";
  if (has_table(t, tag("CFF "))) return "CFF";
  if (has_table(t, tag("glyf"))) return "glyf";
  return "";
}

// A redraw is needed only where the target uses the other kind of curve; other pairs are repacked
// with the outlines they have.
std::string outline_tier(const std::string& kind, const std::string& target) {
  if (target == "otf" && kind == "glyf") return "redraw";
  if (target == "ttf" && (kind == "CFF" || kind == "CFF2")) return "redraw";
  return "repack";
}

namespace {

// glyf (ours, or FreeType's instance) or CFF2 (FreeType's) to CFF.
Result<RedrawResult> draw_to_cff(const TableMap& in, const RedrawOptions& opts) {
  // Both callers check for their outline table first, so no glyf here means CFF2.
  const bool cff2 = !has_table(in, tag("glyf"));
  auto upem = units_per_em(in);
  if (!upem.ok()) return upem.error();
  auto count = glyph_count(in);
  if (!count.ok()) return count.error();
  const std::uint32_t n = *count;
  auto metrics = read_hmtx(in, n);
  if (!metrics.ok()) return metrics.error();
  auto names_r = read_post_names(table_span(in, tag("post")), n);
  if (!names_r.ok()) return names_r.error();

  std::unique_ptr<OutlineSource> src;
  const GlyfSource* glyf = nullptr;
  std::optional<GlyfSource> own;
  // A plain glyf font is read directly, which gives access to sidebearing shifts, composites and
  // instructions. An instance or a CFF2 font goes through open_outline_source instead. Exactly one
  // of glyf and src is set afterwards, and glyf points into own, which must stay in place.
  if (opts.instance.empty() && !cff2) {
    auto g = GlyfSource::open(in);
    if (!g.ok()) return g.error();
    own.emplace(std::move(g.value()));
    glyf = &*own;
  } else {
    auto s = open_outline_source(in, opts.instance);
    if (!s.ok()) return s.error();
    src = std::move(s.value());
  }
  const OutlineSource& source = glyf ? static_cast<const OutlineSource&>(*glyf) : *src;
  // the instance's advances, when FreeType draws it
  if (src) {
    auto* ft = dynamic_cast<FreeTypeSource*>(src.get());
    for (std::uint32_t g = 0; ft && g < n; ++g) {
      auto a = ft->advance(g);
      if (!a.ok()) return a.error();
      metrics->advance[g] = static_cast<std::uint16_t>(std::lround(*a));
    }
  }

  RedrawResult res;
  int dup = 0;
  std::vector<std::string> names = unique_names(glyph_names_of(in, n, *names_r), dup);

  // Most common advance as defaultWidthX.
  std::map<std::uint16_t, int> freq;
  for (auto a : metrics->advance) ++freq[a];
  std::uint16_t default_width = 0;
  int best = -1;
  // The map runs from narrow to wide and the comparison is strict, so a tie goes to the narrower
  // advance.
  for (auto [w, c] : freq)
    if (c > best) best = c, default_width = w;

  std::vector<Bytes> charstrings(n);
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> bodies(n);
  std::vector<GlyphBox> boxes(n);
  int composites = 0;
  bool instructions =
      has_table(in, tag("fpgm")) || has_table(in, tag("prep")) || has_table(in, tag("cvt "));
  for (std::uint32_t g = 0; g < n; ++g) {
    std::optional<double> width;
    // Glyphs with the default width leave it out of the charstring; others store the difference.
    // With a default of 600, an advance of 650 is stored as 50.
    if (metrics->advance[g] != default_width) width = double(metrics->advance[g]) - default_width;
    // Commands flow from the source through moved, cubic and, for glyf, rev into tee, which feeds
    // the charstring and the bounds together. TrueType contours run the opposite way to CFF ones,
    // hence rev. The pens are new for each glyph, so no current point or box carries over.
    CharStringPen cs(width);
    BoundsPen bounds;
    TeePen tee(cs, bounds);
    ReversePen rev(tee);
    // CFF2 contours already run the way CFF's do
    QuadToCubicPen cubic(cff2 ? static_cast<Pen&>(tee) : rev);
    // where TrueType rasterizers put the glyph when its lsb differs from its xMin
    double shift = glyf ? glyf->lsb_shift(g, metrics->lsb[g]) : 0;
    TransformPen moved(cubic, 1, 0, 0, 1, shift, 0);
    if (Status s = source.draw(g, moved); !s.ok()) return s.error();
    charstrings[g] = cs.finish();
    bodies[g] = cs.contour_bodies();
    // drawn by FreeType: the sidebearing is that of the outline drawn
    if (src)
      metrics->lsb[g] =
          bounds.exact.empty ? 0 : static_cast<std::int16_t>(std::floor(bounds.exact.x_min));
    // Rounded outwards so that the whole-number box still encloses the outline. A glyph that draws
    // nothing keeps its default box.
    if (!bounds.exact.empty)
      boxes[g] = {false, static_cast<int>(std::floor(bounds.exact.x_min)),
                  static_cast<int>(std::floor(bounds.exact.y_min)),
                  static_cast<int>(std::ceil(bounds.exact.x_max)),
                  static_cast<int>(std::ceil(bounds.exact.y_max))};
    if (glyf) {
      if (glyf->is_composite(g)) ++composites;
      // Instructions inside a single glyph also count as lost hinting, even if the font has no
      // fpgm, prep or cvt table.
      if (!instructions && glyf->has_instructions(g)) instructions = true;
    }
  }

  auto name_records = read_names(table_span(in, tag("name")));
  if (!name_records.ok()) return name_records.error();
  CffFontInfo info;
  // Name IDs 6, 4 and 1 are the PostScript, full and family names. A missing PostScript name is
  // passed on as an empty string.
  std::string ps = find_name(*name_records, 6).value_or("");
  info.postscript_name = cff_safe_font_name(ps);
  if (info.postscript_name != ps)
    res.notes.push_back(
        note("cff_font_name_adjusted", {{"name", ps}, {"written", info.postscript_name}}));
  info.full_name = find_name(*name_records, 4);
  info.family_name = find_name(*name_records, 1);
  info.units_per_em = *upem;
  Extents extents = measure_extents(boxes, metrics->advance, metrics->lsb);
  if (extents.any) {
    info.bbox[0] = extents.x_min, info.bbox[1] = extents.y_min;
    info.bbox[2] = extents.x_max, info.bbox[3] = extents.y_max;
  }
  Reader post(table_span(in, tag("post")));
  // Skips the version. The four fields are read first and used only if all were present; otherwise
  // info keeps its defaults. The angle is 16.16 fixed point, so -786432 means -12 degrees.
  post.seek(4);
  std::int32_t angle = post.i32();
  std::int16_t upos = post.i16(), uthick = post.i16();
  std::uint32_t fixed = post.u32();
  if (post.ok()) {
    info.italic_angle = angle / 65536.0;
    info.underline_position = upos;
    info.underline_thickness = uthick;
    info.fixed_pitch = fixed != 0;
  }
  info.default_width = default_width;
  // Must equal the base subtracted from the widths in the glyph loop, or advances read from the
  // CFF table would be wrong.
  info.nominal_width = default_width;
  // the charstrings carry widths relative to nominalWidthX = defaultWidthX

  res.tables = in;
  TableMap& out = res.tables;
  // DSIG signs outlines the output no longer has
  for (auto t : {tag("glyf"), tag("loca"), tag("fpgm"), tag("prep"), tag("cvt "), tag("hdmx"),
                 tag("LTSH"), tag("VDMX"), tag("CFF2"), tag("DSIG")})
    out.erase(t);
  drop_variations(in, out, res.notes);
  std::vector<Bytes> subrs = share_contours(charstrings, bodies);
  out[tag("CFF ")] = build_cff(info, names, charstrings, subrs);
  Writer maxp;
  // Version 0.5 of maxp, the form used with CFF outlines, holds nothing but the glyph count.
  maxp.u32(0x00005000), maxp.u16(static_cast<std::uint16_t>(n));
  out[tag("maxp")] = maxp.take();
  // Version 3 of post carries no glyph names; they are in the CFF table just built.
  out[tag("post")] = build_post3(table_span(in, tag("post")));
  // With the direct glyf reader the metrics weren't changed, so the copied hmtx still holds.
  if (src) out[tag("hmtx")] = build_hmtx(*metrics);
  // the extents of the charstrings as written (their coordinates are rounded)
  auto written = glyph_boxes(out);
  if (!written.ok()) return written.error();
  extents = measure_extents(*written, metrics->advance, metrics->lsb);
  // The first build used the box of the unrounded outline. If the written charstrings give another
  // box, the CFF table is built again so that its FontBBox agrees with head.
  if (extents.any && (info.bbox[0] != extents.x_min || info.bbox[1] != extents.y_min ||
                      info.bbox[2] != extents.x_max || info.bbox[3] != extents.y_max)) {
    info.bbox[0] = extents.x_min, info.bbox[1] = extents.y_min;
    info.bbox[2] = extents.x_max, info.bbox[3] = extents.y_max;
    out[tag("CFF ")] = build_cff(info, names, charstrings, subrs);
  }
  Bytes& head = out[tag("head")];
  // Bytes 36 to 43 of head are xMin, yMin, xMax and yMax, in the same order as info.bbox.
  for (int i = 0; i < 4; ++i) put_i16(head, 36 + 2 * i, static_cast<std::int32_t>(info.bbox[i]));
  Bytes& hhea = out[tag("hhea")];
  // A full hhea table has 36 bytes. A font without one fails here too, since the lookup above then
  // creates an empty table.
  if (hhea.size() < 36) return corrupt_table("hhea");
  put_hhea_extents(hhea, extents);

  // CFF2 stem hints are not redrawn
  if (instructions || cff2) res.notes.push_back(note("hinting_dropped"));
  if (composites) res.notes.push_back(note("components_decomposed", {{"count", composites}}));
  if (dup) res.notes.push_back(note("duplicate_glyph_names", {{"count", dup}}));
  return res;
}

}  // namespace

Result<RedrawResult> redraw_truetype_to_cff(const TableMap& in, const RedrawOptions& opts) {
  if (!has_table(in, tag("glyf"))) return Error{"missing_outlines", {}};
  return draw_to_cff(in, opts);
}

Result<RedrawResult> redraw_cff2_to_cff(const TableMap& in, const RedrawOptions& opts) {
  if (!has_table(in, tag("CFF2"))) return Error{"missing_outlines", {}};
  return draw_to_cff(in, opts);
}

// There are three outcomes: an error for a damaged table or entry, an empty optional when there is
// no BVRN entry, and otherwise the texts found.
Result<std::optional<BvrnNotices>> read_bvrn(ByteSpan meta) {
  auto maps = read_meta(meta);
  if (!maps.ok()) return maps.error();
  for (auto& [t, b] : *maps) {
    if (t != kBvrn) continue;
    // u16 version 1, u16 count, then per text: u16 kind (1 copyright, 2 notice), u16 0,
    // u32 length, UTF-8 text
    Reader r(b);
    std::uint16_t version = r.u16(), count = r.u16();
    if (!r.ok() || version != 1) return corrupt_table("meta", "BVRN");
    BvrnNotices n;
    for (std::uint16_t i = 0; i < count; ++i) {
      std::uint16_t kind = r.u16();
      r.u16();
      std::uint32_t len = r.u32();
      ByteSpan text = r.bytes(len);
      // Checked before the text is used, so a length running past the end of the entry is an
      // error. Kinds other than 1 and 2 are skipped, and a repeated kind replaces the earlier
      // text.
      if (!r.ok()) return corrupt_table("meta", "BVRN");
      std::string s(text.begin(), text.end());
      if (!valid_utf8(s)) return corrupt_table("meta", "BVRN text");
      if (kind == 1)
        n.copyright = s;
      else if (kind == 2)
        n.notice = s;
    }
    return std::optional<BvrnNotices>(n);
  }
  return std::optional<BvrnNotices>();
}

namespace {

// The CFF notices that the name table does not carry, as BVRN would hold them.
Result<BvrnNotices> notices_to_move(const TableMap& in) {
  BvrnNotices n;
  // A CFF2 font without a CFF table has no such notices, so the empty result means there is
  // nothing to move.
  if (!has_table(in, tag("CFF "))) return n;
  auto top = read_cff_top(table_span(in, tag("CFF ")));
  if (!top.ok()) return top.error();
  auto names = read_names(table_span(in, tag("name")));
  if (!names.ok()) return names.error();
  auto carried = [&](const std::string& text) {
    std::string t = trim(text);
    if (t.empty()) return true;
    for (const auto& r : *names)
      if (r.text.find(t) != std::string::npos) return true;
    return false;
  };
  if (top->copyright && !carried(cff_text_to_utf8(*top->copyright)))
    n.copyright = cff_text_to_utf8(*top->copyright);
  if (top->notice && !carried(cff_text_to_utf8(*top->notice)))
    n.notice = cff_text_to_utf8(*top->notice);
  return n;
}

Bytes bvrn_payload(const BvrnNotices& n) {
  Writer w;
  w.u16(1), w.u16(static_cast<std::uint16_t>(bool(n.copyright) + bool(n.notice)));
  for (auto [kind, text] : {std::pair{1, &n.copyright}, std::pair{2, &n.notice}}) {
    if (!*text) continue;
    w.u16(static_cast<std::uint16_t>(kind)), w.u16(0),
        w.u32(static_cast<std::uint32_t>((*text)->size()));
    w.bytes(ByteSpan(reinterpret_cast<const std::uint8_t*>((*text)->data()), (*text)->size()));
  }
  return w.take();
}

// The meta table with BVRN added, or the reason it cannot take it.
Result<Bytes> meta_with_bvrn(const TableMap& in, const BvrnNotices& n) {
  auto fail = [](const std::string& reason) {
    return Error{"cff_notice_archive_failed", {{"reason", reason}}};
  };
  auto maps = read_meta(table_span(in, tag("meta")));
  if (!maps.ok()) return fail("meta_unreadable");
  Bytes payload = bvrn_payload(n);
  for (auto& [t, b] : *maps) {
    if (t != kBvrn) continue;
    // An entry that already holds the same bytes is accepted, so converting again does no harm. A
    // different one is not overwritten; the call fails instead.
    if (b != payload) return fail("bvrn_exists");
    return build_meta(*maps);
  }
  maps->emplace_back(kBvrn, payload);
  return build_meta(*maps);
}

}  // namespace

// Predicts what redraw_cff_to_truetype will do with the notices, using the same helpers but
// changing nothing. An empty string means there are none to move.
std::string plan_cff_notices(const TableMap& in) {
  auto n = notices_to_move(in);
  if (!n.ok()) return "cff_notices_not_retained";
  if (!n->copyright && !n->notice) return "";
  return meta_with_bvrn(in, *n).ok() ? "cff_notices_relocated" : "cff_notices_not_retained";
}

Result<RedrawResult> redraw_cff_to_truetype(const TableMap& in, const RedrawOptions& opts) {
  std::string kind = outline_kind(in);
  if (kind != "CFF" && kind != "CFF2") return Error{"missing_outlines", {}};
  auto upem = units_per_em(in);
  if (!upem.ok()) return upem.error();
  auto count = glyph_count(in);
  if (!count.ok()) return count.error();
  const std::uint32_t n = *count;
  auto metrics = read_hmtx(in, n);
  if (!metrics.ok()) return metrics.error();
  // Read before any drawing, so an unreadable CFF or name table stops the conversion early.
  auto notices = notices_to_move(in);
  if (!notices.ok()) return notices.error();

  auto ft = FreeTypeSource::open(write_sfnt(in), opts.instance);
  if (!ft.ok()) return ft.error();
  FreeTypeSource& src = **ft;
  // The metrics, names and glyph arrays are all sized by n and indexed by glyph, so the two counts
  // must agree.
  if (src.glyph_count() != n) return corrupt_table("maxp", "glyph count differs from the outlines");

  RedrawResult res;
  std::vector<std::string> names(n);
  if (kind == "CFF") {
    auto top = read_cff_top(table_span(in, tag("CFF ")));
    // CID-keyed fonts have no glyph names, so names are made from the CID, such as cid00012, or
    // from the glyph index if there is no CID.
    bool cid = top.ok() && top->cid_keyed;
    for (std::uint32_t g = 0; g < n; ++g) {
      if (cid) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "cid%05u", src.cid(g).value_or(g));
        names[g] = buf;
      } else {
        names[g] = src.glyph_name(g).value_or("");
      }
    }
  } else {
    auto pn = read_post_names(table_span(in, tag("post")), n);
    if (!pn.ok()) return pn.error();
    names = glyph_names_of(in, n, *pn);
  }
  int dup = 0;
  names = unique_names(std::move(names), dup);

  const double tol = redraw_tolerance(*upem);
  std::vector<Bytes> glyphs(n);
  std::uint32_t max_points = 0, max_contours = 0;
  std::vector<GlyphBox> boxes(n);
  // These pens are shared by all glyphs. Cubics are fitted in quad, reversed in rev and encoded in
  // gp, and gp.finish() must collect each glyph before the next is drawn.
  GlyfGlyphPen gp;
  ReversePen rev(gp);
  // control points rounded to the grid inside the fit, so the glyf points keep the tolerance
  CubicToQuadPen quad(rev, tol, true);
  for (std::uint32_t g = 0; g < n; ++g) {
    if (src.is_variable()) {
      auto a = src.advance(g);
      if (!a.ok()) return a.error();
      metrics->advance[g] = static_cast<std::uint16_t>(std::lround(*a));
    }
    if (Status s = src.draw(g, quad); !s.ok()) return s.error();
    glyphs[g] = gp.finish();
    // A blank glyph keeps its original sidebearing and a default box, and gp's counts and extents
    // aren't used for it.
    if (glyphs[g].empty()) continue;
    max_points = std::max(max_points, gp.points);
    max_contours = std::max(max_contours, gp.contours);
    boxes[g] = {false, gp.x_min, gp.y_min, gp.x_max, gp.y_max};
    // With the sidebearing equal to xMin, the glyph is placed where it was drawn, with no shift.
    metrics->lsb[g] = gp.x_min;
  }
  const Extents e = measure_extents(boxes, metrics->advance, metrics->lsb);
  // maxp stores both maxima in 16 bits, and larger values would be cut off silently.
  if (max_points > 0xffff || max_contours > 0xffff) return corrupt_table("glyf", "glyph too large");
  GlyfTables gt = assemble_glyf(glyphs);

  res.tables = in;
  TableMap& out = res.tables;
  for (auto t : {tag("CFF "), tag("CFF2"), tag("VORG"), tag("DSIG")}) out.erase(t);
  // The font's own default outlines need no note; only a variable font loses its variation tables.
  if (src.is_variable()) drop_variations(in, out, res.notes);
  out[tag("glyf")] = std::move(gt.glyf);
  out[tag("loca")] = std::move(gt.loca);
  Writer maxp;
  maxp.u32(0x00010000), maxp.u16(static_cast<std::uint16_t>(n));
  maxp.u16(static_cast<std::uint16_t>(max_points)),
      maxp.u16(static_cast<std::uint16_t>(max_contours));
  // No composite glyphs are written, so both composite maxima are 0, and maxZones is 2. The 16
  // zero bytes are the eight remaining fields, which brings maxp 1.0 to its full 32 bytes.
  maxp.u16(0), maxp.u16(0), maxp.u16(2);
  maxp.zeros(16);
  out[tag("maxp")] = maxp.take();
  // glyf has no place for glyph names, so they go into a version 2 post table.
  out[tag("post")] = build_post2(table_span(in, tag("post")), names);
  out[tag("hmtx")] = build_hmtx(*metrics);
  Bytes& head = out[tag("head")];
  if (head.size() < 54) return corrupt_table("head");
  put_i16(head, 36, e.x_min), put_i16(head, 38, e.y_min);
  put_i16(head, 40, e.x_max), put_i16(head, 42, e.y_max);
  // indexToLocFormat must match how loca was written, or readers would find the wrong glyph
  // offsets. The field after it, glyphDataFormat, is 0.
  put_i16(head, 50, gt.long_loca ? 1 : 0);
  put_i16(head, 52, 0);
  Bytes& hhea = out[tag("hhea")];
  if (hhea.size() < 36) return corrupt_table("hhea");
  put_hhea_extents(hhea, e);

  res.notes.push_back(note("hinting_dropped"));
  if (dup) res.notes.push_back(note("duplicate_glyph_names", {{"count", dup}}));

  if (notices->copyright || notices->notice) {
    // If the notices can't be stored, the whole conversion fails rather than dropping them.
    auto meta = meta_with_bvrn(in, *notices);
    if (!meta.ok()) return meta.error();
    out[tag("meta")] = std::move(meta.value());
    res.notes.push_back(note("cff_notices_relocated"));
    // read the written table back
    auto back = read_bvrn(table_span(out, tag("meta")));
    if (!back.ok() || !*back || (*back)->copyright != notices->copyright ||
        (*back)->notice != notices->notice)
      return Error{"cff_notice_archive_failed", {{"reason", "verification"}}};
    res.notes.push_back(note("cff_notices_archived"));
  }
  return res;
}

}  // namespace cindral::outline
