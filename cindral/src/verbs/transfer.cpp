/*
 * Copies spacing, kerning and line metrics from a source font into a target font, and can also
 * inspect the two fonts, show the plan or store a preview pair. A request file becomes a Plan,
 * build_output turns that into font bytes, and a write parses the stored bytes again as a
 * TransferFace to compare them with the plan. The Plan is the shared reference: verify_output and
 * report_json take "before" from plan.target, "planned" from the plan and "after" from the parsed
 * result. A write must keep its order of stage, read back, verify, publish, report. Results leave
 * as JSON through the emit callback, and the return value is the exit code, with 0 for success.
 */
#include "verbs/transfer.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "io/file.h"
#include "formats/load.h"
#include "transfer/apply.h"
#include "transfer/check.h"
#include "transfer/face.h"
#include "transfer/match.h"
#include "transfer/plan.h"
#include "transfer/shift.h"
#include "util/digest.h"
#include "verify/facts.h"
#include "verbs/report_file.h"

namespace cindral {

namespace {

using namespace transfer;

Json error_json(const Error& e) { return Json{{"error", e.code}, {"params", e.params}}; }

// Takes a Result, so a face that failed to open still gives a record with its role and path next
// to the error. That lets run_inspect describe one readable and one unreadable font in the same
// answer.
Json face_record(const std::string& role, const std::string& path,
                 const Result<TransferFace>& face) {
  if (!face)
    return Json{{"role", role}, {"path", path}, {"error", face.error().code},
                {"params", face.error().params}};
  Json j{{"role", role}};
  Json facts = face_facts_json(*face);
  // The facts object is a local copy, so its values can be moved out. A fact named "role" would
  // replace the role set above.
  for (auto& [k, v] : facts.items()) j[k] = std::move(v);
  return j;
}

// Returns 0 when both fonts open and differ in content. A failed match does not change that:
// "matches" then stays null and the code is still 0.
int run_inspect(const TransferArgs& a, const LineSink& emit) {
  auto src = open_transfer_face(a.source);
  auto tgt = open_transfer_face(a.target);
  // The same file under two names (or twice the same bytes) is refused on both sides.
  if (src && tgt && src->sha256 == tgt->sha256) {
    // The error is handed to face_record in place of a face, so both records take the failure
    // branch although both files were readable.
    Error same = make_error("transfer_same_file", {{"path", a.target}});
    emit(Json{{"source", face_record("source", a.source, same)},
              {"target", face_record("target", a.target, same)},
              {"matches", nullptr}});
    return 1;
  }
  Json out{{"source", face_record("source", a.source, src)},
           {"target", face_record("target", a.target, tgt)},
           {"matches", nullptr}};
  if (src && tgt) {
    auto m = match_glyphs(*src, *tgt, {});
    if (m) out["matches"] = match_set_json(*src, *tgt, *m);
  }
  emit(out);
  return src && tgt ? 0 : 1;
}

// Joins reading the request and planning into one Result, so a caller has a single failure to
// handle. run_write does the two steps itself because it reports the paths in between.
Result<Plan> plan_from_file(const std::string& request) {
  auto session = read_session_file(request);
  if (!session) return session.error();
  return make_plan(session.take());
}

// A plan that was made but is not valid is still emitted with code 0, its blocking issues listed
// in the record. run_write and run_preview are the ones that refuse it.
int run_plan(const TransferArgs& a, const LineSink& emit) {
  auto plan = plan_from_file(a.request);
  if (!plan) {
    emit(error_json(plan.error()));
    return 1;
  }
  emit(plan->record);
  return 0;
}

Json counts_of(const TransferFace& f) { return counts_json(program_counts(f.program, f.kerning)); }

Json routes_of(const KerningProgram& p) {
  return program_json(p)["routes"];
}

// Reads the written bytes back and compares them with the plan; gives the property that
// differs, or nothing.
std::optional<std::string> verify_output(const Plan& plan, const Output& out,
                                         const TransferFace& written) {
  const TransferFace& T = plan.target;
  // Checked first because the box loop below runs over the target's glyph count while the boxes
  // are read with the written count. Equal counts keep the two in step.
  if (written.num_glyphs != T.num_glyphs) return "glyph_count";
  if (written.units_per_em != T.units_per_em) return "units_per_em";
  if (written.hmtx.advances != plan.advances) return "transfer_advance_widths";
  if (written.hmtx.lsbs != plan.lsbs) return "transfer_sidebearings";
  if (plan.outlines_moved) {
    // Every outline is the target's, moved by its planned amount, and starts at its sidebearing.
    if (first_unshifted_glyph(T.font->data, written.font->data, T.truetype(), plan.shifts))
      return "outlines";
    auto boxes = glyph_boxes(written.face(), written.num_glyphs);
    if (!boxes) return "outlines";
    // Looks only at glyphs with a nonzero shift. Such a glyph must have a box, and the box's left
    // edge must equal the planned sidebearing: with a planned value of 60, an x_min of 59 fails,
    // and so does a missing box.
    for (std::uint32_t g = 0; g < T.num_glyphs; ++g)
      if (plan.shifts[g] && (!(*boxes)[g] || (*boxes)[g]->x_min != plan.lsbs[g]))
        return "transfer_sidebearings";
  }
  if (!(written.vertical == plan.line_after)) return "transfer_line_metrics";
  if (written.fs_selection != plan.fs_selection_after) return "fs_selection";
  if (written.is_fixed_pitch != plan.fixed_pitch_after) return "transfer_fixed_pitch";
  if (written.panose_proportion != plan.panose_after) return "transfer_panose_proportion";
  // Compares kerning by effect: pairs with value 0 are dropped from both sides first, since they
  // move nothing. A plan of (5,9) = -80 and (5,7) = 0 therefore equals a written font holding just
  // (5,9) = -80.
  auto same_pairs = [](const PairMap& got, const PairMap& want) {
    auto nonzero = [](const PairMap& m) {
      std::map<std::pair<std::uint16_t, std::uint16_t>, std::int32_t> out;
      for (const auto& [k, v] : m)
        if (v.value) out[k] = v.value;
      return out;
    };
    return nonzero(got) == nonzero(want);
  };
  // The main lookup as Latin text gets it (unless the source leaves Latin unkerned and every
  // language system has a lookup of its own), each further one as its language system does.
  if (plan.script_lookups.empty() || plan.source.kerning.primary())
    if (!same_pairs(effective_pairs(written.kerning), plan.expected_pairs)) return "transfer_kerning";
  for (const auto& l : plan.script_lookups) {
    // If no program serves this script and language, the map stays empty, and the check passes
    // only when the expected pairs hold no nonzero value.
    PairMap got;
    if (auto prog = written.kerning.program_for(l.route.script, l.route.language))
      for (const KernPair& k : written.kerning.pairs_of(*prog))
        got.emplace(std::pair(k.left, k.right), EffectivePair{k.value});
    // emplace above keeps the first value for a repeated pair, so -40 followed by -10 for the same
    // two glyphs counts as -40. A zero that comes first likewise hides a later value.
    if (!same_pairs(got, l.expected_pairs)) return "transfer_kerning";
  }
  // Every table the transfer does not rewrite stays byte for byte.
  for (const auto& t : T.face().tables) {
    if (out.rewritten.count(t.tag) || out.removed.count(t.tag)) continue;
    ByteSpan after = written.face().table(t.tag);
    // Presence is tested apart from the bytes, so a table that has gone fails even if the target's
    // copy was empty.
    if (!written.face().has(t.tag)) return "preserved_tables";
    // The head table holds a checksum adjustment computed over the whole font file, so it changes
    // as soon as another table does. It is left out of the comparison; other tables must match in
    // both length and content.
    if (t.tag == make_tag("head")) {
      if (head_without_adjustment(t.data) != head_without_adjustment(after)) return "preserved_tables";
    } else if (!std::equal(t.data.begin(), t.data.end(), after.begin(), after.end())) {
      return "preserved_tables";
    }
  }
  // No value means the font passed. A failed check returns at once, so a caller learns the first
  // difference and not a full list.
  return std::nullopt;
}

Json line_json(const VerticalMetrics& v) { return vertical_json(v); }

// Must run after verify_output has passed and after written.path holds the published path: the
// report repeats that path, and some entries below rest on the verified result instead of testing
// again.
Json report_json(const Plan& plan, const Output& out, const TransferFace& written,
                 const std::string& output_dir) {
  const TransferFace& S = plan.source;
  const TransferFace& T = plan.target;
  const Json& r = plan.record;
  Json report = Json::object();
  report["version"] = 3;
  report["operation"] = "transfer";
  report["created"] = iso_time_now();
  report["output"] = written.path;
  report["output_dir"] = output_dir;
  report["fingerprints"] = Json{{"source", {{"path", S.path}, {"sha256", S.sha256}}},
                                {"target", {{"path", T.path}, {"sha256", T.sha256}}},
                                {"output", {{"path", written.path}, {"sha256", written.sha256}}}};
  report["scale"] = r["scale"];
  report["choices"] = r["choices"];
  report["categories"] = r["categories"];
  report["matching"] = Json{{"summary", r["matching"]["summary"]}, {"glyphs", r["matching"]["glyphs"]}};
  // A copy, so erasing "replaced" and setting the two counts leaves the plan's own record
  // unchanged.
  Json planned = r["expected_kerning"];
  planned.erase("replaced");
  // Starts at 1 if the main lookup has explicit pairs or class tables, else 0, and gains 1 for
  // each script lookup that has either. A filled main lookup with three script lookups, one of
  // them empty, gives 1 + 2 = 3.
  std::size_t lookups = !plan.explicit_pairs.empty() || !plan.class_tables.empty();
  for (const auto& l : plan.script_lookups)
    lookups += !l.explicit_pairs.empty() || !l.class_tables.empty();
  planned["lookups"] = plan.kerning_replaced ? lookups : program_counts(T.program, T.kerning).lookups;
  planned["routes"] = plan.kerning_replaced ? written.program.routes.size() : T.program.routes.size();
  report["kerning"] = Json{{"source", counts_of(S)}, {"planned", planned},
                           {"output", counts_of(written)}};
  // The target's routes are either kept or replaced as a whole, so at most one of "retained" and
  // "transferred" has entries.
  report["routes"] = Json{{"source", routes_of(S.program)},
                          {"retained", plan.kerning_replaced ? Json::array() : routes_of(T.program)},
                          {"transferred", plan.kerning_replaced ? routes_of(written.program) : Json::array()},
                          {"output", routes_of(written.program)}};
  Json metrics = Json::array();
  for (std::uint32_t g = 0; g < T.num_glyphs; ++g) {
    // Lists a glyph when its planned advance or sidebearing differs from the target's. An advance
    // planned from 600 to 580 is listed even if the sidebearing stays.
    if (plan.advances[g] == T.hmtx.advances[g] && plan.lsbs[g] == T.hmtx.lsbs[g]) continue;
    // Can be empty for a glyph whose metrics change without a matched source glyph; its source
    // name is then null.
    auto s = plan.matching.source_of[g];
    metrics.push_back(Json{{"target_glyph", T.names[g]},
                           {"source_glyph", s ? Json(S.names[*s]) : Json(nullptr)},
                           {"advance_before", T.hmtx.advances[g]},
                           {"advance_planned", plan.advances[g]},
                           {"advance_after", written.hmtx.advances[g]},
                           {"sidebearing_before", T.hmtx.lsbs[g]},
                           {"sidebearing_planned", plan.lsbs[g]},
                           {"sidebearing_after", written.hmtx.lsbs[g]}});
  }
  report["metrics"] = std::move(metrics);
  report["line_metrics"] = Json{{"before", line_json(T.vertical)},
                                {"planned", line_json(plan.line_after)},
                                {"after", line_json(written.vertical)},
                                {"fs_selection_before", T.fs_selection},
                                {"fs_selection_planned", plan.fs_selection_after},
                                {"fs_selection_after", written.fs_selection}};
  report["omissions"] = r["omissions"];
  // Compares tags alone: the first list holds tables that were neither rewritten nor removed, the
  // second those of them still present. Their bytes were already compared in verify_output.
  Json kept = Json::array(), kept_after = Json::array();
  for (const auto& t : T.face().tables)
    if (!out.rewritten.count(t.tag) && !out.removed.count(t.tag)) {
      kept.push_back(tag_text(t.tag));
      if (written.face().has(t.tag)) kept_after.push_back(tag_text(t.tag));
    }
  auto facts_before = read_facts(T.font->data, T.face(), 0);
  auto facts_after = read_facts(written.font->data, written.face(), 0);
  Json preservation = Json::array();
  preservation.push_back(Json{{"key", "preserved_tables"}, {"preserved", kept == kept_after},
                              {"before", kept}, {"after", kept_after}});
  // If the facts of either font can't be read, the glyph order, outline and cmap entries are left
  // out and the rest of the report is still made.
  if (facts_before && facts_after) {
    auto entry = [&](const char* key, const std::string& b, const std::string& a) {
      preservation.push_back(Json{{"key", key}, {"preserved", a == b}, {"before", b}, {"after", a}});
    };
    entry("glyph_order", facts_before->glyph_order, facts_after->glyph_order);
    entry("outline_digest", facts_before->outline_digest, facts_after->outline_digest);
    // Moved outlines give a different digest, so the plain comparison would say they were not
    // preserved. back() is the outline entry just added, so this block must stay between that
    // entry and the cmap one.
    if (plan.outlines_moved) {
      // Moved for the sidebearings, and verified to be the same shapes moved.
      preservation.back()["preserved"] = true;
      preservation.back()["moved_glyphs"] =
          std::count_if(plan.shifts.begin(), plan.shifts.end(), [](auto v) { return v != 0; });
    }
    entry("cmap", facts_before->cmap, facts_after->cmap);
  }
  // Device metrics dropped because the advances or outlines they cache changed.
  Json device_before = Json::array(), device_after = Json::array();
  for (const char* tag : {"hdmx", "LTSH", "VDMX"}) {
    if (!T.face().has(make_tag(tag))) continue;
    device_before.push_back(tag);
    if (written.face().has(make_tag(tag))) device_after.push_back(tag);
  }
  // Both lists are filled in the same tag order, so they differ only when the written font lacks a
  // table the target had. A target with hdmx and LTSH whose output keeps LTSH alone gets an entry;
  // a target with none of the three gets nothing.
  if (device_before != device_after)
    preservation.push_back(Json{{"key", "hinting"}, {"preserved", false},
                                {"before", device_before}, {"after", device_after},
                                {"reason", "device_metrics_stale"}});
  report["preservation"] = std::move(preservation);
  auto prop = [](const char* key, Json before, Json planned_v, Json after) {
    return Json{{"key", key}, {"before", before}, {"planned", planned_v}, {"after", after}};
  };
  std::uint32_t pairs_after = program_counts(written.program, written.kerning).effective_pairs;
  std::uint32_t pairs_before = program_counts(T.program, T.kerning).effective_pairs;
  // Adds 1 for each main pair with a nonzero value, so values of -80, 0 and 15 count as 2.
  std::uint32_t pairs_planned = 0;
  for (const auto& [k, v] : plan.expected_pairs) pairs_planned += v.value != 0;
  Json properties = Json::array();
  // The planned value repeats the target's, as a transfer must not change the glyph count or,
  // below, the units per em.
  properties.push_back(prop("glyph_count", T.num_glyphs, T.num_glyphs, written.num_glyphs));
  properties.push_back(prop("units_per_em", T.units_per_em, T.units_per_em, written.units_per_em));
  properties.push_back(prop("transfer_kerning", pairs_before, pairs_planned, pairs_after));
  properties.push_back(prop("transfer_advance_widths", T.hmtx.advances, plan.advances,
                            written.hmtx.advances));
  properties.push_back(prop("transfer_sidebearings", T.hmtx.lsbs, plan.lsbs, written.hmtx.lsbs));
  properties.push_back(prop("transfer_line_metrics", line_json(T.vertical),
                            line_json(plan.line_after), line_json(written.vertical)));
  properties.push_back(prop("fs_selection", T.fs_selection, plan.fs_selection_after, written.fs_selection));
  properties.push_back(prop("transfer_fixed_pitch", T.is_fixed_pitch, plan.fixed_pitch_after,
                            written.is_fixed_pitch));
  properties.push_back(prop("transfer_panose_proportion", T.panose_proportion, plan.panose_after,
                            written.panose_proportion));
  report["properties"] = std::move(properties);
  report["capabilities"] = Json{{"source", S.program.capabilities}, {"target", T.program.capabilities}};
  Json notes = Json::array();
  // Blocking issues are filtered out here; what remains are remarks on a plan that could still be
  // written.
  for (const auto& i : r["issues"])
    if (!i["blocking"].get<bool>()) notes.push_back(Json{{"code", i["code"]}, {"params", i["params"]}});
  // The note needs replaced kerning, a scale other than 1 and at least one expected main pair. A
  // ratio of 1000/1000 adds no note.
  if (plan.kerning_replaced && plan.numerator != plan.denominator && !plan.expected_pairs.empty())
    notes.push_back(Json{{"code", "kerning_scaled"}, {"params", {{"factor", r["scale"]["decimal"]}}}});
  report["notes"] = std::move(notes);
  return report;
}

// Reports progress as events and ends with one "done" event on each path. Code 1 means no font was
// published, 2 that the font is in place but its report is not, 0 that both are.
int run_write(const TransferArgs& a, const LineSink& emit, const TransferEnv& env) {
  auto done_error = [&](const Error& e, const Json& output) {
    emit(Json{{"event", "done"}, {"report", nullptr}, {"output", output}, {"error", e.code},
              {"params", e.params}});
    return 1;
  };
  auto session = read_session_file(a.request);
  if (!session) return done_error(session.error(), nullptr);
  // Both paths are copied out before make_plan takes the session, because the "read" event has to
  // go out before planning starts.
  std::string source_path = session->source["path"].get<std::string>();
  std::string target_path = session->target["path"].get<std::string>();
  emit(Json{{"event", "read"}, {"source", source_path}, {"target", target_path}});
  auto plan = make_plan(session.take());
  if (!plan) return done_error(plan.error(), nullptr);
  // An invalid plan stops here, before anything is built or any folder is made; the error carries
  // the codes of the blocking issues.
  if (!plan->valid) {
    Json blocking = Json::array();
    for (const auto& i : plan->record["issues"])
      if (i["blocking"].get<bool>()) blocking.push_back(i["code"]);
    return done_error(make_error("transfer_write_failed", {{"reason", "plan_invalid"}, {"issues", blocking}}),
                      nullptr);
  }
  // Adds a slash only where one is needed: "out" and "out/" both give "out/name", and an empty
  // folder gives the bare name. This is the intended path; later events use the one that
  // publishing returns.
  std::string planned_path = a.out_dir.empty() || a.out_dir.back() == '/'
                                 ? a.out_dir + plan->output_name
                                 : a.out_dir + "/" + plan->output_name;
  emit(Json{{"event", "planned"}, {"output", planned_path}});
  // Built before the folder is ensured, so a failed build does not create an output folder.
  auto out = build_output(*plan);
  if (!out) return done_error(out.error(), nullptr);
  auto folder = ensure_folder(a.out_dir);
  if (!folder) return done_error(folder.error(), nullptr);
  // Turns the general "conversion_failed" into this verb's own code and keeps its reason, or
  // "write_failed" if it has none. Other errors pass through unchanged.
  auto write_error = [&](const Error& e) {
    if (e.code == "conversion_failed")
      return done_error(make_error("transfer_write_failed", {{"reason", e.params.value("reason", "write_failed")}}),
                        nullptr);
    return done_error(e, nullptr);
  };
  // An optional hook that gets the built bytes before any of them are staged.
  if (env.built) env.built(out->sfnt);
  // The font is verified as the folder holds it before it gets its name: a font that fails,
  // or a run that is killed meanwhile, leaves nothing behind.
  auto staged = stage_file(a.out_dir, out->sfnt, env.publish);
  if (!staged) return write_error(staged.error());
  auto unreadable = [] { return make_error("transfer_verification_failed", {{"property", "output_unreadable"}}); };
  // Compares the stored bytes with those in memory, so the checks that follow speak for the file
  // on disk and not just for the buffer.
  auto stored = staged->read_back();
  if (!stored || *stored != out->sfnt) return done_error(unreadable(), nullptr);
  // Parsed from the stored bytes. The face carries the planned path for now, since the staged file
  // has no final name yet.
  auto written = read_transfer_face(stored.take(), planned_path);
  if (!written) return done_error(unreadable(), nullptr);
  if (auto bad = verify_output(*plan, *out, *written))
    return done_error(make_error("transfer_verification_failed", {{"property", *bad}}), nullptr);
  // A second check, against the source font; it runs only once the font agrees with the plan. Both
  // must come before publish, which gives the file its name.
  if (auto e = check_against_source(*plan, out->sfnt, *written)) return done_error(*e, nullptr);
  auto published = staged->publish(plan->output_name);
  if (!published) return write_error(published.error());
  // Replaces the planned path with the one publish returned, so the report names the actual file.
  written->path = *published;
  emit(Json{{"event", "written"}, {"output", *published}});
  // The checks passed before publishing; the event waits until now because it names the published
  // file.
  emit(Json{{"event", "verified"}, {"output", *published}});
  Json report = report_json(*plan, *out, *written, a.out_dir);
  auto report_path = publish_report(report, a.report, a.out_dir,
                                    Json::array({{{"output", *published}}}), env.publish);
  if (!report_path) {
    // The font stays where it was written and verified; only its report is missing.
    Error e = report_path.error();
    Json params = e.params;
    // An error with another code becomes the "reason" under report_write_failed, with the folder
    // and the published font added. One that already has this code keeps its own params. The
    // report path is set in both cases.
    if (e.code != "report_write_failed") {
      params["reason"] = e.code;
      params["output_dir"] = a.out_dir;
      params["outputs"] = Json::array({*published});
      params["output_count"] = 1;
    }
    params["report"] = a.report;
    emit(Json{{"event", "done"}, {"report", nullptr}, {"output", *published},
              {"error", "report_write_failed"}, {"params", params}});
    return 2;
  }
  emit(Json{{"event", "done"}, {"report", *report_path}, {"output", *published}, {"error", nullptr},
            {"params", nullptr}});
  return 0;
}

// A file of the pair: written when absent, else it must already hold these bytes.
Result<std::string> pair_file(const std::string& dir, const std::string& name, ByteSpan data,
                              const TransferEnv& env) {
  // The names run_preview passes in contain the digest of the data, so a repeated preview finds
  // its earlier file and reuses it without writing.
  std::string path = dir + "/" + name;
  struct stat st{};
  // lstat does not follow a symbolic link, so a link under this name is not a regular file and is
  // refused, even if it points to the right bytes.
  if (::lstat(path.c_str(), &st) == 0) {
    auto existing = read_file(path);
    if (S_ISREG(st.st_mode) && existing && sha256_hex(*existing) == sha256_hex(data)) return path;
    return make_error("transfer_write_failed", {{"reason", "preview_file_taken"}, {"path", path}});
  }
  auto published = publish_file(dir, name, data, env.publish);
  if (!published) return published.error();
  // The name is fixed by the content, so a file published under any other path is treated as a
  // failure and not returned.
  if (*published != path)
    return make_error("transfer_write_failed", {{"reason", "preview_file_taken"}, {"path", path}});
  return path;
}

// Builds the font as run_write does, then stores it beside an unchanged copy of the target for
// comparison. It emits one object, either the pair or an error, and no progress events.
int run_preview(const TransferArgs& a, const LineSink& emit, const TransferEnv& env) {
  auto fail = [&](const Error& e) {
    emit(error_json(e));
    return 1;
  };
  auto plan = plan_from_file(a.request);
  if (!plan) return fail(plan.error());
  if (!plan->valid) {
    Json blocking = Json::array();
    for (const auto& i : plan->record["issues"])
      if (i["blocking"].get<bool>()) blocking.push_back(i["code"]);
    return fail(make_error("transfer_write_failed", {{"reason", "plan_invalid"}, {"issues", blocking}}));
  }
  auto out = build_output(*plan);
  if (!out) return fail(out.error());
  std::string plan_text = plan->record.dump();
  std::string plan_sha = sha256_hex(
      ByteSpan(reinterpret_cast<const std::uint8_t*>(plan_text.data()), plan_text.size()));
  std::string after_sha = sha256_hex(out->sfnt);
  // The folder name depends on the plan text, the target and the result, so a change in any of
  // them leads to another folder and the same request leads back to the same one. The name is
  // "pair-" plus 24 hex digits, 29 characters in all.
  std::string pair_key = plan_sha + plan->target.sha256 + after_sha;
  std::string pair = "pair-" + sha256_hex(ByteSpan(reinterpret_cast<const std::uint8_t*>(pair_key.data()),
                                                   pair_key.size()))
                                   .substr(0, 24);
  // Trailing slashes are dropped so "cache" and "cache//" give the same folder. The loop stops at
  // one character, which keeps a lone "/" from becoming empty.
  std::string root = a.cache;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::string dir = root + "/" + pair;
  auto made = ensure_folder(dir);
  if (!made) return fail(made.error());
  struct stat st{};
  // Asks for a real directory at this path: lstat reports a symbolic link as a link, so one
  // standing in for the folder is refused.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail(make_error("output_folder_unwritable", {{"output_dir", dir}}));
  const std::string& fmt = plan->target.format;
  ByteSpan now_bytes = plan->target.font->data;
  // Both files take the target's format as their extension, and each name carries the digest of
  // its bytes.
  auto now = pair_file(dir, "now-" + plan->target.sha256 + "." + fmt, now_bytes, env);
  if (!now) return fail(now.error());
  auto after = pair_file(dir, "after-" + after_sha + "." + fmt, out->sfnt, env);
  if (!after) return fail(after.error());
  // Sent only after both files are in place, so a reader of this answer can open the two paths at
  // once.
  emit(Json{{"version", 1},
            {"directory", dir},
            {"plan_sha256", plan_sha},
            {"source_sha256", plan->source.sha256},
            {"target_sha256", plan->target.sha256},
            {"target_format", fmt},
            {"now", {{"role", "now"}, {"path", *now}, {"sha256", plan->target.sha256}}},
            {"after", {{"role", "after"}, {"path", *after}, {"sha256", after_sha}}}});
  return 0;
}

}  // namespace

// An action other than the three named here runs the write path, so a new action needs its own
// branch before the last line.
int run_transfer(const TransferArgs& args, const LineSink& emit, const TransferEnv& env) {
  if (args.action == "inspect") return run_inspect(args, emit);
  if (args.action == "plan") return run_plan(args, emit);
  if (args.action == "preview") return run_preview(args, emit, env);
  return run_write(args, emit, env);
}

}  // namespace cindral
