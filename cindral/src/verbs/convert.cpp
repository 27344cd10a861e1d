#include "verbs/convert.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "build/type1_rebuild.h"
#include "formats/load.h"
#include "formats/woff.h"
#include "io/file.h"
#include "outline/compare.h"
#include "outline/redraw.h"
#include "outline/written_fields.h"
#include "subset/prepare.h"
#include "tables/basic.h"
#include "util/parallel.h"
#include "verbs/inspect.h"
#include "verbs/face_options.h"
#include "verbs/legacy.h"
#include "verbs/report_file.h"
#include "verify/compare.h"
#include "verify/facts.h"

namespace cindral {

namespace {

const char* extension(const std::string& target) {
  if (target == "otf") return ".otf";
  if (target == "ttf") return ".ttf";
  if (target == "woff") return ".woff";
  return ".woff2";
}

Json note(const std::string& code, Json params = Json::object()) {
  return Json{{"code", code}, {"params", std::move(params)}};
}

// Notes that count in no total and do not turn an item into "note".
bool informational(const std::string& code) {
  return code == "woff2_glyf_loca_reencoded" || code == "kerning_from_sidecar";
}

struct ReadOutcome {
  bool ok = false;
  Error error;
  std::size_t size = 0;  // bytes of the decoded font, to start very large ones early
};

struct InputOutcome {
  Json event;               // the converted event without index and total
  std::vector<Json> items;  // report items, one per face
  bool failed = false;
};

// The seconds since 1904 that head.created of a rebuilt font gets.
// The source file's modification time in the sfnt epoch (1904), so that a rebuild of the same
// input is byte-identical; 0 when it cannot be read.
std::int64_t mac_time_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_mtime) + 2082844800;
}

ReadOutcome read_input(const std::string& path) {
  auto font = load_font(path);
  if (!font && !legacy_format_of(path, font.error()).empty()) {
    auto legacy = open_legacy_font(path, legacy_format_of(path, font.error()));
    if (!legacy) return {false, legacy.error()};
    std::error_code ec;
    std::size_t size = std::filesystem::file_size(path, ec);
    return {true, {}, size};
  }
  if (!font) return {false, font.error()};
  for (const auto& face : (*font)->faces) {
    auto ok = check_face(face);
    if (!ok) return {false, ok.error()};
  }
  return {true, {}, (*font)->data.size()};
}

// One face of an input to convert.
struct FaceJob {
  std::string path, format;           // of the input file
  const LoadedFont* font;             // holds the face; for Type 1 its rebuild with CFF outlines
  std::uint32_t index = 0;            // in `font`
  std::uint32_t face = 0, faces = 0;  // 1-based place among the input's faces when several
  const Type1Face* type1 = nullptr;
  Json type1_notes = Json::array();  // the notes of the CFF rebuild
  // A web font's metadata and private blocks, carried into web outputs.
  std::shared_ptr<const ContainerBlocks> blocks;
};

// Whether the output agrees with the Type 1 face itself: its glyph count, advances and number
// of mapped codes. Gives the key of the first property that does not.
std::optional<std::string> type1_disagrees(const Type1Face& type1, const Face& out,
                                           const FaceFacts& after) {
  if (after.cmap_count != type1.cmap().size()) return "cmap";
  auto n = read_num_glyphs(out);
  if (!n || *n != type1.glyph_count()) return "glyph_count";
  auto hmtx = read_hmtx(out, *n);
  if (!hmtx || hmtx->advances != type1.advances()) return "advances";
  return std::nullopt;
}

// Whether any glyph's Type 1 charstring holds stem hints (hstem, vstem, hstem3, vstem3).
bool type1_stem_hints(const Type1Face& type1) {
  for (const Type1Glyph& g : type1.font().glyphs) {
    const Bytes& cs = g.charstring;
    for (std::size_t i = 0; i < cs.size();) {
      std::uint8_t b = cs[i];
      if (b == 1 || b == 3) return true;
      if (b == 12 && i + 1 < cs.size() && (cs[i + 1] == 1 || cs[i + 1] == 2)) return true;
      i += b == 12 ? 2 : b >= 247 && b <= 254 ? 2 : b == 255 ? 5 : 1;
    }
  }
  return false;
}

// The container of the target around a set of tables.
Result<Bytes> encode_tables(std::uint32_t flavor, const TableMap& tables,
                            const std::string& target, const ContainerBlocks* blocks) {
  std::vector<std::pair<std::uint32_t, ByteSpan>> spans;
  for (const auto& [tag, data] : tables) spans.emplace_back(tag, data);
  Bytes sfnt = write_sfnt(flavor, spans);
  if (target == "woff2") return encode_woff2(sfnt, blocks);
  if (target != "woff") return sfnt;
  auto face = parse_sfnt(sfnt);
  if (!face) return face.error();
  return encode_woff(*face, blocks);
}

// Whether a web output holds the source's metadata and private blocks (metadata that could not be
// decompressed is not re-encoded).
bool blocks_carried(const ContainerBlocks& blocks, const std::string& output) {
  auto bytes = read_file(output);
  return bytes && container_blocks_carried(blocks, *bytes);
}

// Whether the output holds the tables an option rewrote exactly as they were made (head
// without its checksum adjustment and the flag WOFF2 sets).
bool tables_as_written(const Face& out, const TableMap& rewritten) {
  for (const auto& [tag, data] : rewritten) {
    ByteSpan got = out.table(tag);
    if (tag != make_tag("head")) {
      if (!std::equal(got.begin(), got.end(), data.begin(), data.end())) return false;
      continue;
    }
    Bytes a = head_without_adjustment(got), b = head_without_adjustment(data);
    if (a.size() != b.size() || a.size() < 18) return false;
    a[16] &= ~0x08;
    b[16] &= ~0x08;
    if (a != b) return false;
  }
  return true;
}

// The default instance of a variable face as axis values ("wght=400,wdth=100"), empty when its
// fvar cannot be read.
std::string default_instance(const Face& face) {
  Reader r(face.table("fvar"));
  r.seek(4);
  std::uint16_t axes_at = r.u16();
  r.u16();
  std::uint16_t count = r.u16(), size = r.u16();
  if (!r.ok() || size < 20) return "";
  std::string out;
  for (std::uint16_t a = 0; a < count; ++a) {
    r.seek(axes_at + std::size_t(a) * size);
    std::uint32_t tag = r.u32();
    r.i32();
    std::int32_t def = r.i32();
    if (!r.ok()) return "";
    char value[40];
    std::snprintf(value, sizeof value, "%.17g", def / 65536.0);
    out += (out.empty() ? "" : ",") + tag_text(tag) + "=" + value;
  }
  return out;
}

// Writes one face, publishes it, reads it back and compares. Gives the report item.
Json convert_face(const ConvertArgs& args, const ConvertEnv& env, const FaceJob& job,
                  const naming::StyleLinkDecision* link, const std::string& out_name,
                  bool& failed) {
  const Face& source_face = job.font->faces[job.index];
  bool cff = outline_kind(source_face) == OutlineKind::kCff;
  std::string tier = job.type1 ? "rebuild" : tier_for(job.format, cff, args.target);
  Json item{{"source", job.path}, {"output", nullptr}, {"status", "ok"}, {"tier", tier}};
  if (job.faces) {
    item["face"] = job.face;
    item["faces"] = job.faces;
  }
  Json notes = Json::array();
  auto fail = [&](const std::string& code, Json params) {
    failed = true;
    if (job.faces) {
      params["face"] = job.face;
      params["faces"] = job.faces;
    }
    notes.insert(notes.begin(), note(code, std::move(params)));
    item["status"] = "error";
    item["notes"] = notes;
    if (!item.contains("properties")) item["properties"] = Json::array();
    return item;
  };

  if (args.instance && !source_face.has("fvar"))
    return fail("no_such_instance", Json{{"instance", *args.instance}});
  // A redraw writes a static font: a variable source is cut at its default instance.
  std::optional<std::string> instance = args.instance;
  if (!instance && tier == "redraw" && source_face.has("fvar")) {
    instance = default_instance(source_face);
    if (instance->empty()) return fail("corrupt_table", Json{{"table", "fvar"}});
  }
  // A subset and an instance are cut first; the tier works on the static face they give.
  std::optional<subset::PreparedSource> prepared;
  if (args.subset || instance) {
    subset::PrepareOptions options{args.subset, instance};
    auto p = subset::prepare_source(*job.font, job.index, options);
    if (!p) return fail(p.error().code, p.error().params);
    prepared = p.take();
  }
  const LoadedFont& font = prepared ? *prepared->font : *job.font;
  const std::uint32_t index = prepared ? 0 : job.index;
  const Face& face = font.faces[index];

  auto before = read_facts(font.data, face, index);
  if (!before) return fail(before.error().code, before.error().params);
  // The sidecar's pairs are written into the rebuilt font; only those naming missing glyphs drop.
  std::size_t kerning_dropped = job.type1 ? job.type1->kerning_pairs_dropped() : 0;
  bool redraw = tier == "redraw" || (tier == "rebuild" && args.target == "ttf");

  outline::TableMap source_tables;
  Json redraw_notes = Json::array();
  // The tables to write, unless a repack writes the face as it is.
  std::uint32_t flavor = face.flavor;
  TableMap tables;
  bool whole_face = false;
  for (const auto& t : face.tables) source_tables[t.tag] = Bytes(t.data.begin(), t.data.end());
  if (job.type1) {
    Json rebuild_notes = job.type1_notes;
    if (args.target == "ttf") {
      const RebuildKerning kerning{args.compress_kerning, args.legacy_kern};
      auto rebuilt = rebuilt_font(*job.type1, OutlineFlavor::truetype, mac_time_of(job.path),
                                  &rebuild_notes, &kerning);
      if (!rebuilt) return fail(rebuilt.error().code, rebuilt.error().params);
      const Face& ttf = (*rebuilt)->faces[0];
      flavor = ttf.flavor;
      for (const auto& t : ttf.tables) tables[t.tag] = Bytes(t.data.begin(), t.data.end());
      if (prepared) {
        auto again = subset::subset_again(*prepared, (*rebuilt)->data);
        if (!again) return fail(again.error().code, again.error().params);
        tables = again.take();
      }
    } else {
      tables = source_tables;
    }
    bool archived = false;
    for (const auto& n : rebuild_notes) archived |= n["code"] == "cff_notices_archived";
    for (const auto& n : rebuild_notes)
      if (n["code"] != "kerning_pairs_dropped" &&
          !(archived && n["code"] == "cff_notices_relocated"))
        redraw_notes.push_back(n);
  } else if (tier == "redraw") {
    auto redrawn = cff ? outline::redraw_cff_to_truetype(source_tables)
                       : outline::redraw_truetype_to_cff(source_tables);
    if (!redrawn.ok()) return fail(redrawn.error().code, Json(redrawn.error().params));
    flavor = cff ? kTrueTypeFlavor : kCffFlavor;
    tables = std::move(redrawn->tables);
    bool archived = false;
    for (const auto& n : redrawn->notes) archived |= n["code"] == "cff_notices_archived";
    for (const auto& n : redrawn->notes)
      if (!(archived && n["code"] == "cff_notices_relocated")) redraw_notes.push_back(Json(n));
  } else {
    whole_face = true;
  }

  // The options that rewrite tables of their own: kerning of a font that keeps its layout
  // tables, then style linking on the tables as they will be written.
  TableRewrite rewrite;
  if (!job.type1) {
    auto kerning = rewrite_kerning(face, before->kerning, args.compress_kerning, args.legacy_kern);
    if (!kerning) return fail(kerning.error().code, kerning.error().params);
    rewrite = kerning.take();
  }
  const bool repack = whole_face;
  if (whole_face && (link || !rewrite.tables.empty())) {
    tables = source_tables;
    whole_face = false;
  }
  if (!whole_face) {
    for (const auto& [tag, data] : rewrite.tables) tables[tag] = data;
    if (link) {
      auto relinked = relink_tables(tables, *link, rewrite);
      if (!relinked) return fail(relinked.error().code, relinked.error().params);
      for (const auto& [tag, data] : rewrite.tables) tables[tag] = data;
    }
    // a repack whose options changed nothing stays byte for byte
    if (repack && rewrite.tables.empty()) whole_face = true;
  }

  const bool web_target = args.target == "woff" || args.target == "woff2";
  const ContainerBlocks* blocks = job.blocks && web_target ? job.blocks.get() : nullptr;
  Result<Bytes> bytes = make_error("conversion_failed");
  if (whole_face) {
    if (args.target == "woff") {
      bytes = encode_woff(face, blocks);
    } else {
      Bytes sfnt = write_sfnt(face);
      bytes = args.target == "woff2" ? encode_woff2(sfnt, blocks) : Result<Bytes>(std::move(sfnt));
    }
  } else {
    bytes = encode_tables(flavor, tables, args.target, blocks);
  }
  if (!bytes) return fail(bytes.error().code, bytes.error().params);

  auto published = publish_file(args.out_dir, out_name, *bytes, env.publish);
  if (!published) return fail(published.error().code, published.error().params);
  item["output"] = *published;
  // an output that cannot be read back is no font: it does not stay behind
  auto unreadable = [&] {
    ::unlink(published->c_str());
    item["output"] = nullptr;
    return fail("conversion_failed", Json{{"reason", "output_unreadable"}});
  };

  auto reread = load_font(*published);
  if (!reread || (*reread)->faces.size() != 1 || !check_face((*reread)->faces[0]))
    return unreadable();
  auto after = read_facts((*reread)->data, (*reread)->faces[0], 0);
  if (!after)
    return unreadable();

  CompareRules rules;
  // the first glyph each check failed
  std::optional<std::uint32_t> outline_glyph, metric_glyph, advance_glyph;
  rules.head_flag_lossless = args.target == "woff2";
  // WOFF2 and a redraw drop DSIG, whose signature no longer holds
  if (args.target == "woff2" || redraw) rules.dropped.insert(make_tag("DSIG"));
  rules.kerning_dropped = kerning_dropped > 0;
  rules.names_relinked = rewrite.relinked;
  // the rebuild leaves the glyphs' own stem hints behind
  if (job.type1) rules.glyph_hints_before = type1_stem_hints(*job.type1) ? "stem_hints" : "none";
  for (const auto& [tag, data] : rewrite.tables) rules.rewritten.insert(tag);
  if (redraw) {
    rules.redraw = true;
    for (const char* t : {"glyf", "loca", "CFF ", "CFF2", "VORG", "maxp", "post", "head", "hhea",
                          "hmtx", "cvt ", "fpgm", "prep", "gasp", "hdmx", "LTSH", "VDMX", "meta",
                          "fvar", "gvar", "avar", "cvar", "HVAR", "MVAR", "STAT"})
      rules.rewritten.insert(make_tag(t));
    outline::TableMap output_tables;
    for (const auto& t : (*reread)->faces[0].tables)
      output_tables[t.tag] = Bytes(t.data.begin(), t.data.end());
    auto outlines = outline::compare_outlines(source_tables, output_tables);
    if (!outlines.ok())
      return unreadable();
    rules.outlines_agree = outlines->outlines_agree();
    rules.metrics_agree = outlines->metrics_agree();
    if (!outlines->examples.empty()) outline_glyph = outlines->examples.front();
    if (!outlines->metric_examples.empty()) metric_glyph = outlines->metric_examples.front();
    if (!outlines->advance_examples.empty()) advance_glyph = outlines->advance_examples.front();
    // the fields the redraw wrote (a subset of a Type 1 rebuild is hb-subset's writing)
    auto fields = job.type1 && prepared
                      ? outline::Result<std::optional<outline::FieldMismatch>>(std::nullopt)
                      : outline::check_written_fields(source_tables, output_tables);
    if (!fields.ok() || *fields)
      return fail("conversion_failed",
                  Json{{"reason", "verification_failed"},
                       {"property", "preserved_tables"},
                       {"table", fields.ok() ? (*fields)->table : fields.error().params.value("table", "")},
                       {"field", fields.ok() ? (*fields)->field : "unreadable"},
                       {"output", *published}});
  }
  if (args.target == "woff2" && !cff) {
    rules.reencoded.insert(make_tag("glyf"));
    rules.reencoded.insert(make_tag("loca"));
  }
  Comparison cmp = compare_facts(*before, *after, rules);
  if (prepared) subset::rebase(*prepared, cmp);
  item["properties"] = cmp.properties;
  if (!cmp.failed && !tables_as_written((*reread)->faces[0], rewrite.tables))
    cmp.failed = "preserved_tables";
  if (!cmp.failed && blocks && !blocks_carried(*blocks, *published)) cmp.failed = "container_data";
  if (job.type1 && !prepared && !cmp.failed) {
    cmp.failed = type1_disagrees(*job.type1, (*reread)->faces[0], *after);
    // the outlines against the Type 1 charstrings themselves
    outline::TableMap output_tables;
    for (const auto& t : (*reread)->faces[0].tables)
      output_tables[t.tag] = Bytes(t.data.begin(), t.data.end());
    auto outlines = outline::compare_outlines(*job.type1, job.type1->advances(), output_tables);
    if (!outlines.ok())
      return unreadable();
    if (!cmp.failed && !outlines->outlines_agree()) cmp.failed = "outline_digest";
    if (!cmp.failed && !outlines->metrics_agree())
      cmp.failed = outlines->advance_mismatches ? "advances" : "sidebearings";
    if (!outlines->examples.empty()) outline_glyph = outlines->examples.front();
    if (!outlines->metric_examples.empty()) metric_glyph = outlines->metric_examples.front();
    if (!outlines->advance_examples.empty()) advance_glyph = outlines->advance_examples.front();
    // CFF outputs carry the Private dictionary's hint parameters
    if (!cmp.failed && args.target != "ttf")
      cmp.failed = type1_hints_disagree(*job.type1, output_tables);
  }

  if (prepared)
    for (auto& n : prepared->notes) notes.push_back(std::move(n));
  for (auto& n : redraw_notes) notes.push_back(std::move(n));
  for (auto& n : rewrite.notes) notes.push_back(std::move(n));
  if (rules.reencoded.size()) notes.push_back(note("woff2_glyf_loca_reencoded"));
  const FaceFacts& source = prepared ? prepared->source : *before;
  if (source.fs_type & 0x0006)
    notes.push_back(note("restricted_embedding", Json{{"fs_type", source.fs_type}}));
  bool web_source = job.font->format == "woff" || job.font->format == "woff2";
  if (web_source && (args.target == "otf" || args.target == "ttf") && source.num_glyphs < 256)
    notes.push_back(note("likely_subset", Json{{"glyphs", source.num_glyphs}}));
  bool no_sidecar = false;
  for (const auto& n : notes) no_sidecar |= n["code"] == "type1_no_sidecar";
  if (kerning_dropped)
    notes.push_back(note("kerning_pairs_dropped", Json{{"count", kerning_dropped}}));
  else if (source.kerning.source == "unreadable")
    notes.push_back(note("kerning_unreadable"));
  else if (source.kerning.pairs.empty() && !no_sidecar)
    notes.push_back(note("kerning_absent"));
  if (cmp.rights_changed) notes.push_back(note("embedded_rights_changed"));
  auto unverified = [](const Rights& r) {
    for (const auto& rec : r.records)
      if (rec.status == "unreadable") return true;
    for (const auto& c : r.checks)
      if (c.status == "unreadable") return true;
    return false;
  };
  if (unverified(source.rights) || unverified(after->rights))
    notes.push_back(note("embedded_rights_unverified"));
  // a desktop font cannot hold them: the report keeps them
  if (job.blocks && !web_target) {
    item["container_data"] = container_blocks_json(*job.blocks);
    notes.push_back(note("subset_container_data_saved"));
  }

  if (cmp.failed) {
    Json params{{"reason", "verification_failed"}, {"property", *cmp.failed}, {"output", *published}};
    // where it failed: the glyph of an outline or metric check, the pair of a kerning check
    // of a subset or an instance (whose glyph order the tier keeps)
    std::vector<std::uint32_t> where;
    if (prepared && prepared->failed) {
      where = prepared->failed_glyphs;
    } else {
      std::optional<std::uint32_t> glyph = *cmp.failed == "outline_digest" ? outline_glyph
                                           : *cmp.failed == "advances"     ? advance_glyph
                                           : *cmp.failed == "sidebearings" ? metric_glyph
                                                                           : std::nullopt;
      if (glyph) where.push_back(*glyph);
    }
    auto name_of = [&](std::uint32_t g) {
      return g < after->glyph_names.size() && !after->glyph_names[g].empty()
                 ? after->glyph_names[g]
                 : std::to_string(g);
    };
    for (std::size_t i = 0; i < where.size() && i < 2; ++i) {
      std::string prefix = i ? "second_" : "";
      params[prefix + "glyph_id"] = where[i];
      params[prefix + "glyph"] = name_of(where[i]);
    }
    return fail("conversion_failed", std::move(params));
  }
  bool counted = false;
  for (const auto& n : notes) counted |= !informational(n["code"]);
  item["status"] = counted ? "note" : "ok";
  item["notes"] = notes;
  return item;
}

// The faces of one input, with the fonts that hold them.
struct OpenedInput {
  std::unique_ptr<LoadedFont> font;
  std::optional<LegacyFont> legacy;
  std::unique_ptr<LoadedFont> type1_reference;  // a Type 1 face rebuilt with CFF outlines
  std::vector<FaceJob> jobs;
};

Result<OpenedInput> open_input(const ConvertArgs& args, const std::string& path) {
  OpenedInput in;
  auto font = load_font(path);
  if (!font && !legacy_format_of(path, font.error()).empty()) {
    auto opened = open_legacy_font(path, legacy_format_of(path, font.error()));
    if (!opened) return opened.error();
    in.legacy = opened.take();
    if (in.legacy->type1) {
      FaceJob job{path, in.legacy->format, nullptr};
      const RebuildKerning kerning{args.compress_kerning, args.legacy_kern};
      auto rebuilt = rebuilt_font(*in.legacy->type1, OutlineFlavor::cff, mac_time_of(path),
                                  &job.type1_notes, &kerning);
      if (!rebuilt) return rebuilt.error();
      in.type1_reference = rebuilt.take();
      job.font = in.type1_reference.get();
      job.type1 = in.legacy->type1.get();
      in.jobs.push_back(std::move(job));
    } else {
      for (const auto& f : in.legacy->sfnts)
        for (std::uint32_t i = 0; i < f->faces.size(); ++i)
          in.jobs.push_back(FaceJob{path, in.legacy->format, f.get(), i});
      for (std::uint32_t i = 0; in.jobs.size() > 1 && i < in.jobs.size(); ++i) {
        in.jobs[i].face = i + 1;
        in.jobs[i].faces = static_cast<std::uint32_t>(in.jobs.size());
      }
    }
  } else {
    if (!font) return font.error();
    in.font = font.take();
    std::shared_ptr<const ContainerBlocks> blocks;
    if (in.font->format == "woff" || in.font->format == "woff2") {
      auto file = read_file(path);
      if (!file) return file.error();
      ContainerBlocks found = read_container_blocks(*file);
      if (!found.empty()) blocks = std::make_shared<const ContainerBlocks>(std::move(found));
    }
    for (std::uint32_t i = 0; i < in.font->faces.size(); ++i) {
      in.jobs.push_back(FaceJob{path, in.font->format, in.font.get(), i});
      in.jobs.back().blocks = blocks;
      if (in.font->collection) {
        in.jobs.back().face = i + 1;
        in.jobs.back().faces = static_cast<std::uint32_t>(in.font->faces.size());
      }
    }
  }
  if (in.jobs.empty()) return make_error("missing_outlines");
  return in;
}

// The tables style linking reads (name, OS/2, head, post) of every face of an input, in the order of
// its faces; none when the input cannot be opened (its conversion reports that).
std::vector<TableMap> linking_tables(const ConvertArgs& args, const std::string& path) {
  std::vector<TableMap> out;
  auto opened = open_input(args, path);
  if (!opened) return out;
  for (const FaceJob& job : opened->jobs) {
    const Face& face = job.font->faces[job.index];
    TableMap t;
    for (const char* tag : {"name", "OS/2", "head", "post"})
      if (face.has(tag)) {
        ByteSpan d = face.table(tag);
        t[make_tag(tag)] = Bytes(d.begin(), d.end());
      }
    out.push_back(std::move(t));
  }
  return out;
}

using RunLinks = std::vector<std::optional<naming::StyleLinkDecision>>;

InputOutcome convert_input(const ConvertArgs& args, const ConvertEnv& env, const std::string& path,
                           const ReadOutcome& read, const RunLinks& links) {
  InputOutcome out;
  out.event = Json{{"path", path}};
  auto input_failed = [&](const Error& e) {
    out.failed = true;
    out.event["status"] = "error";
    out.event["error"] = e.code;
    out.event["params"] = e.params;
    out.items.push_back(Json{{"source", path},
                             {"output", nullptr},
                             {"status", "error"},
                             {"notes", Json::array({note(e.code, e.params)})},
                             {"properties", Json::array()}});
    return out;
  };
  if (!read.ok) return input_failed(read.error);
  auto opened = open_input(args, path);
  if (!opened) return input_failed(opened.error());
  const std::vector<FaceJob>& jobs = opened->jobs;
  std::string stem = path_stem(path);
  std::uint32_t failed_faces = 0;
  Json first_error;
  bool any_note = false;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    const FaceJob& job = jobs[j];
    const naming::StyleLinkDecision* link = j < links.size() && links[j] ? &*links[j] : nullptr;
    std::string name = job.faces ? stem + "-" + std::to_string(job.face) : stem;
    bool failed = false;
    Json item = convert_face(args, env, job, link, name + extension(args.target), failed);
    if (failed) {
      ++failed_faces;
      if (first_error.is_null()) first_error = item["notes"][0];
    }
    any_note |= item["status"] == "note";
    out.items.push_back(std::move(item));
  }
  out.failed = failed_faces > 0;
  out.event["status"] = out.failed ? "error" : any_note ? "note" : "ok";
  if (out.failed) {
    out.event["error"] = first_error["code"];
    out.event["params"] = first_error["params"];
  }
  if (jobs.front().faces) {
    out.event["faces"] = jobs.front().faces;
    out.event["failed_faces"] = failed_faces;
  }
  return out;
}

}  // namespace

int run_convert(const ConvertArgs& args, const LineSink& emit, const ConvertEnv& env) {
  const unsigned workers = env.workers ? env.workers : worker_count();
  const std::uint32_t total = static_cast<std::uint32_t>(args.paths.size());
  auto report_failed = [&](const Error& e) {
    emit(Json{{"event", "report_failed"}, {"code", e.code}, {"params", e.params}});
    return 2;
  };
  auto folder = ensure_folder(args.out_dir);
  if (!folder) return report_failed(folder.error());

  std::vector<ReadOutcome> reads(total);
  std::uint32_t read_errors = 0;
  run_ordered<ReadOutcome>(
      total, [&](std::size_t i) { return read_input(args.paths[i]); },
      [&](std::size_t i, ReadOutcome& r) {
        if (!r.ok) ++read_errors;
        reads[i] = std::move(r);
        emit(Json{{"event", "read"}, {"index", i + 1}, {"total", total}, {"path", args.paths[i]}});
      },
      workers);
  emit(Json{{"event", "planned"}, {"total", total}, {"errors", read_errors}});

  // Style linking is decided once for every face of the run before any face is written.
  std::vector<RunLinks> links(total);
  if (args.relink_family) {
    std::vector<std::vector<TableMap>> linking(total);
    run_ordered<std::vector<TableMap>>(
        total, [&](std::size_t i) { return reads[i].ok ? linking_tables(args, args.paths[i])
                                                       : std::vector<TableMap>{}; },
        [&](std::size_t i, std::vector<TableMap>& t) { linking[i] = std::move(t); }, workers);
    std::vector<TableMap> faces;
    for (auto& input : linking)
      for (auto& f : input) faces.push_back(std::move(f));
    RunLinks decisions = plan_run_linking(faces);
    std::size_t at = 0;
    for (std::size_t i = 0; i < total; ++i)
      for (std::size_t j = 0; j < linking[i].size(); ++j) links[i].push_back(decisions[at++]);
  }

  std::vector<std::size_t> sizes(total);
  for (std::size_t i = 0; i < total; ++i) sizes[i] = reads[i].size;
  const std::vector<std::size_t> start_order = input_order_heavy_first(sizes, workers);
  Json items = Json::array();
  std::uint32_t converted = 0, failed = 0;
  run_ordered<InputOutcome>(
      total,
      [&](std::size_t i) { return convert_input(args, env, args.paths[i], reads[i], links[i]); },
      [&](std::size_t i, InputOutcome& r) {
        Json event{{"event", "converted"}, {"index", i + 1}, {"total", total}};
        for (auto& [k, v] : r.event.items()) event[k] = v;
        emit(event);
        (r.failed ? failed : converted) += 1;
        for (auto& item : r.items) items.push_back(std::move(item));
      },
      workers, &start_order);

  Json report{{"version", 1},
              {"operation", "convert"},
              {"created", iso_time_now()},
              {"target_format", args.target},
              {"output_dir", args.out_dir},
              {"options",
               {{"compress_kerning", args.compress_kerning},
                {"legacy_kern", args.legacy_kern},
                {"relink_family", args.relink_family}}},
              {"items", items}};
  auto written = publish_report(report, args.report, args.out_dir, items, env.publish);
  if (!written) return report_failed(written.error());
  emit(Json{{"event", "done"}, {"report", *written}, {"converted", converted}, {"failed", failed}});
  return failed ? 1 : 0;
}

}  // namespace cindral
