/*
 * Turns a pair list into a GPOS table and, on request, a legacy kern table, gathering notes about
 * compression and about a kern table left out. GPOS comes first, and an error from either writer
 * ends the call with no partial result.
 */
#include "kerning/rebuilt_kerning.h"

#include "kerning/gpos_writer.h"
#include "kerning/kern_writer.h"

namespace cindral {

namespace {

Json note(const std::string& code, Json params = Json::object()) {
  return Json{{"code", code}, {"params", std::move(params)}};
}

}  // namespace

Result<RebuiltKerning> write_rebuilt_kerning(const std::vector<KernPair>& pairs, bool compress,
                                             bool legacy_kern) {
  RebuiltKerning out;
  if (pairs.empty()) return out;
  auto gpos = write_kerning_gpos(pairs, compress);
  if (!gpos) return gpos.error();
  out.gpos = std::move(gpos->table);
  if (compress) {
    const Compression& c = gpos->compression;
    // exact classes that would not make the table smaller are no skip worth reporting
    if (c.compressed)
      out.notes.push_back(note("kerning_compressed", Json{{"pairs", c.pairs}, {"classes", c.classes}}));
    else if (!gpos->not_smaller)
      out.notes.push_back(note("kerning_compression_skipped"));
  }
  if (!legacy_kern) return out;
  Kerning kerning;
  kerning.source = "gpos";
  kerning.pairs = pairs;
  // The new font has no tables to consult, so an empty Face goes in and the pairs carry the facts.
  // Any action but kWrite leaves out.kern empty without being an error.
  LegacyKernPlan plan = plan_legacy_kern(Face{}, kerning);
  if (plan.action == LegacyKernAction::kWrite) {
    auto kern = write_kern_table(pairs);
    if (!kern) return kern.error();
    out.kern = kern.take();
  } else if (!plan.note.empty()) {
    out.notes.push_back(note(plan.note, plan.params));
  }
  return out;
}

}  // namespace cindral
