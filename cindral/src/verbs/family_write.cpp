/*
 * Writes repaired copies of a session's faces and a report about them. The request is read first,
 * then the sources are opened on several workers and checked against their recorded digests. The
 * plan is made after that, because it needs the IDs of the faces that failed. Each remaining face
 * is repaired, encoded in its source format, published, read back from disk and verified. A face
 * that fails gets an error item in the report while the others go on; a failure of the request,
 * folder, plan or report ends the run with status 2.
 */
#include "verbs/family_write.h"

#include <ctime>
#include <set>

#include "family/face_facts.h"
#include "family/plan.h"
#include "family/repair.h"
#include "formats/woff.h"
#include "io/file.h"
#include "util/digest.h"
#include "util/json_text.h"
#include "util/parallel.h"
#include "verbs/family_report.h"
#include "verbs/report_file.h"

namespace cindral {

namespace {

using family::PlannedFace;

}  // namespace

Result<Json> read_family_request(const std::string& path) {
  // The request may be at most 256 MiB.
  auto bytes = read_file(path, 256u * 1024 * 1024);
  if (!bytes) return bytes.error();
  Json j = parse_json_text(*bytes);
  if (j.is_discarded())
    return make_error("invalid_family_request", {{"reason", "not_json"}, {"path", path}});
  return j;
}

namespace {

Json note(const std::string& code, Json params = Json::object()) {
  return Json{{"code", code}, {"params", std::move(params)}};
}

// Holds either the opened source or the error, so source may be used once error is known to be
// empty.
struct ReadResult {
  std::optional<family::SourceFont> source;
  std::optional<Error> error;
};

// item is the face's report row. output can be set together with failed, when the copy was
// published but did not pass a later check.
struct WriteResult {
  Json item;
  std::optional<std::string> output;
  bool failed = false, noted = false;
};

// Any format other than these three gets the ttf extension.
std::string extension_of(const std::string& format) {
  return format == "woff" || format == "woff2" || format == "otf" ? format : "ttf";
}

WriteResult write_face(const FamilyArgs& args, const FamilyEnv& env, const PlannedFace& plan,
                       const family::SourceFont& source, const Json& collisions,
                       const std::vector<Json>& plan_notes) {
  WriteResult w;
  Json& item = w.item;
  item["face_id"] = plan.face_id;
  item["source"] = plan.path;
  item["output"] = nullptr;
  item["status"] = "ok";
  Json notes = Json::array();
  // Puts the error first and keeps the notes gathered so far after it. It does not set collisions;
  // the caller adds them for a failed face.
  auto fail = [&](const std::string& code, Json params) {
    w.failed = true;
    item["status"] = "error";
    Json all = Json::array({note(code, std::move(params))});
    for (auto& n : notes) all.push_back(n);
    item["notes"] = all;
    item["properties"] = Json::array();
    return w;
  };
  for (const auto& n : plan_notes) notes.push_back(n);

  // One source gives one copy, made from its first face.
  const Face& face = source.font->faces.front();
  auto repaired = family::repair_face(face, plan);
  if (!repaired) return fail(repaired.error().code, repaired.error().params);
  for (auto& n : repaired->notes) notes.push_back(n);

  const std::string& format = source.font->format;
  // A web font's metadata and private blocks go into its repaired copy.
  const ContainerBlocks* blocks = source.blocks.empty() ? nullptr : &source.blocks;
  Bytes out;
  if (format == "woff") {
    // The WOFF encoder takes a parsed font while the WOFF2 encoder takes the raw bytes, so the
    // repaired font is parsed again here.
    auto parsed = parse_sfnt(repaired->sfnt);
    if (!parsed) return fail("family_write_failed", {{"reason", "output_unreadable"}});
    auto woff = encode_woff(*parsed, blocks);
    if (!woff) return fail("family_write_failed", {{"reason", woff.error().code}});
    out = woff.take();
  } else if (format == "woff2") {
    auto woff2 = encode_woff2(repaired->sfnt, blocks);
    if (!woff2) return fail("family_write_failed", {{"reason", woff2.error().code}});
    out = woff2.take();
  } else {
    out = repaired->sfnt;
  }
  std::string name = path_stem(plan.path) + "-repaired." + extension_of(format);
  auto published = publish_file(args.out_dir, name, out, env.publish);
  if (!published) {
    const Error& e = published.error();
    // The general publishing code is renamed to this verb's own, keeping its reason; other codes
    // pass through unchanged.
    if (e.code == "conversion_failed")
      return fail("family_write_failed", {{"reason", e.params.value("reason", "write_failed")}});
    return fail(e.code, e.params);
  }
  // Set before the checks, so a copy that fails verification is still named in the event and the
  // report.
  w.output = *published;
  item["output"] = *published;

  // The checks use the file as it is on disk, not the bytes in memory, and it must hold exactly
  // one face.
  auto reread = load_font(*published);
  if (!reread || (*reread)->faces.size() != 1)
    return fail("family_verification_failed", {{"property", "output_unreadable"}, {"output", *published}});
  if (auto bad = family::verify_repaired(face, (*reread)->faces.front(), *repaired, plan,
                                         format == "woff2"))
    return fail("family_verification_failed", {{"property", *bad}, {"output", *published}});

  // The raw bytes are needed only to look for the carried blocks, so without blocks an empty
  // result stands in and the file is not read again.
  auto written_bytes = blocks ? read_file(*published) : Result<Bytes>(Bytes{});
  if (blocks && (!written_bytes || !container_blocks_carried(*blocks, *written_bytes)))
    return fail("family_verification_failed", {{"property", "container_data"}, {"output", *published}});
  if (blocks && !blocks->metadata_stored.empty()) {
    // Metadata that could not be decompressed is not re-encoded: the report keeps it.
    item["container_data"] = container_blocks_json(*blocks);
    notes.push_back(note("subset_container_data_saved"));
  }

  auto properties = family_properties(face, (*reread)->faces.front(), plan, format == "woff2");
  if (properties.changed) notes.push_back(note("style_linking_repaired"));
  item["properties"] = std::move(properties.rows);
  item["collisions"] = collisions;
  item["notes"] = notes;
  // Notes from the plan count too, so a face can end as "note" even when the repair itself added
  // none.
  w.noted = !notes.empty();
  item["status"] = w.noted ? "note" : "ok";
  return w;
}

}  // namespace

int run_family_write(const FamilyArgs& args, const LineSink& emit, const FamilyEnv& env) {
  const unsigned workers = env.workers ? env.workers : worker_count();
  // Used for every failure that leaves no report, from a bad request to a failed publication at
  // the end.
  auto report_failed = [&](const Error& e) {
    emit(Json{{"event", "report_failed"}, {"code", e.code}, {"params", e.params}});
    return 2;
  };
  auto request = read_family_request(args.request);
  if (!request) return report_failed(request.error());
  // A request that is not an object, or has no faces, becomes null here and fails the array check
  // below.
  Json faces = request->is_object() && request->contains("faces") ? (*request)["faces"] : Json();
  if (!faces.is_array()) return report_failed(make_error("invalid_family_request", {{"reason", "faces"}}));
  auto folder = ensure_folder(args.out_dir);
  if (!folder) return report_failed(folder.error());

  const std::uint32_t total = std::uint32_t(faces.size());
  // Sized up front so each result can be stored at its face's index and found again by the writing
  // pass.
  std::vector<ReadResult> reads(total);
  std::set<std::string> changed;
  std::uint32_t read_errors = 0;
  run_ordered<ReadResult>(
      total,
      [&](std::size_t i) {
        ReadResult r;
        const Json& f = faces[i];
        std::string path = f.is_object() ? family::str_member(f, "path") : "";
        // A file that is gone or differs from the one inspected is never repaired.
        auto bytes = read_file(path);
        // The bytes that were hashed are the ones opened below, so a file replaced in between
        // cannot get past the digest check.
        if (!bytes || sha256_hex(*bytes) != family::str_member(f, "source_sha256")) {
          r.error = make_error("family_source_changed", {{"path", path}});
          return r;
        }
        auto s = family::open_source_bytes(bytes.take(), path);
        if (!s) r.error = s.error();
        else r.source = s.take();
        return r;
      },
      [&](std::size_t i, ReadResult& r) {
        // This second callback updates the counter, the set and the results without a lock, so it
        // must not run at the same time as itself.
        std::string path = faces[i].is_object() ? family::str_member(faces[i], "path") : "";
        if (r.error) {
          ++read_errors;
          // Faces that could not be opened are added as well as those whose digest differs, so the
          // plan treats both as changed.
          if (faces[i].is_object()) changed.insert(family::str_member(faces[i], "face_id"));
        }
        emit(Json{{"event", "read"}, {"index", i + 1}, {"total", total}, {"path", path},
                  {"status", r.error ? "error" : "ok"}});
        reads[i] = std::move(r);
      },
      workers);
  emit(Json{{"event", "planned"}, {"total", total}, {"errors", read_errors}});

  family::PlanOptions options;
  // The sources were already checked against their digests above, and the failures are passed on
  // in changed.
  options.check_sources = false;
  options.changed = changed;
  auto planned = family::plan_family(*request, options);
  if (!planned) return report_failed(planned.error());
  // Blocking issues other than a changed source stop the whole family.
  Json blocking = Json::array();
  // A changed source fails just its own face. With four faces and one changed, three can still be
  // written, and the run ends with status 1.
  for (const auto& i : planned->plan["issues"])
    if (i["blocking"].get<bool>() && i["code"] != "family_source_changed") blocking.push_back(i["code"]);

  // An incomplete collision scan is noted once for the whole report, and is left out of each
  // face's notes below.
  Json report_notes = Json::array();
  for (const auto& i : planned->plan["issues"])
    if (i["code"] == "family_collision_scan_incomplete") report_notes.push_back(note(i["code"], i["params"]));

  Json items = Json::array();
  std::uint32_t written = 0, failed = 0;
  run_ordered<WriteResult>(
      total,
      [&](std::size_t i) {
        // Uses the request's index, so the plan must keep one face per request entry, in the same
        // order.
        const PlannedFace& p = planned->faces[i];
        Json collisions = Json::array();
        std::vector<Json> plan_notes;
        // A collision is listed under both faces when both belong to this run.
        for (const auto& c : planned->plan["collisions"])
          if (c["proposed_face_id"] == p.face_id || c["conflicting_face_id"] == p.face_id)
            collisions.push_back(c);
        for (const auto& is : p.issues)
          if (!is["blocking"].get<bool>() && is["code"] != "family_collision_scan_incomplete")
            plan_notes.push_back(note(is["code"], is["params"]));
        WriteResult w;
        w.item = Json{{"face_id", p.face_id}, {"source", p.path}, {"output", nullptr},
                      {"status", "error"}};
        // A face's own read error comes before the plan's blocking issues, so its item gives the
        // more exact cause.
        if (reads[i].error) {
          w.failed = true;
          Error e = *reads[i].error;
          w.item["notes"] = Json::array({note(e.code, e.params)});
          w.item["properties"] = Json::array();
          w.item["collisions"] = collisions;
          return w;
        }
        // Nothing is written for the family, but each face still gets an item and the report is
        // still published.
        if (!blocking.empty()) {
          w.failed = true;
          w.item["notes"] = Json::array(
              {note("family_write_failed", {{"reason", "plan_invalid"}, {"issues", blocking}})});
          w.item["properties"] = Json::array();
          w.item["collisions"] = collisions;
          return w;
        }
        // Replaces the whole placeholder row. The source is present here because the read error
        // was ruled out above.
        w = write_face(args, env, p, *reads[i].source, collisions, plan_notes);
        if (!w.item.contains("collisions")) w.item["collisions"] = collisions;
        return w;
      },
      [&](std::size_t i, WriteResult& w) {
        // A face with notes still counts as written; only a failed one adds to the failed count.
        emit(Json{{"event", "written"}, {"index", i + 1}, {"total", total},
                  {"path", planned->faces[i].path},
                  {"output", w.output ? Json(*w.output) : Json(nullptr)},
                  {"status", w.failed ? "error" : w.noted ? "note" : "ok"}});
        (w.failed ? failed : written) += 1;
        items.push_back(std::move(w.item));
      },
      workers);

  Json report{{"version", 2},         {"operation", "family_repair"}, {"created", iso_time_now()},
              {"output_dir", args.out_dir}, {"notes", report_notes},         {"items", items}};
  // If this fails the status is 2, although repaired copies may already be in the output folder.
  auto published = publish_report(report, args.report, args.out_dir, items, env.publish);
  if (!published) return report_failed(published.error());
  emit(Json{{"event", "done"}, {"report", *published}, {"written", written}, {"failed", failed}});
  return failed ? 1 : 0;
}


}  // namespace cindral
