/*
 * Works out which tables of a face to replace, and gathers them with notes in a TableRewrite
 * without touching the face itself. The kerning step may put a smaller class-based GPOS and a kern
 * table in it. Style linking takes two calls: plan_run_linking gives one decision per face of the
 * run, then relink_tables applies a face's decision and adds the tables that really changed.
 */
#include "verbs/face_options.h"

#include "kerning/class_compress.h"
#include "kerning/gpos_splice.h"
#include "kerning/gpos_writer.h"
#include "kerning/kern_writer.h"

namespace cindral {

namespace {

Json note(const std::string& code, Json params = Json::object()) {
  return Json{{"code", code}, {"params", std::move(params)}};
}

}  // namespace

Result<TableRewrite> rewrite_kerning(const Face& face, const Kerning& kerning, bool compress,
                                     bool legacy_kern) {
  TableRewrite out;
  if (compress && kerning.source == "gpos" && !kerning.pairs.empty()) {
    ByteSpan gpos = face.table("GPOS");
    GposKernLayout layout = inspect_gpos_kern_layout(gpos);
    // Only a GPOS that is nothing but pair kerning is rewritten; class kerning is left alone.
    if (layout.replaceable && layout.has_pair_lists) {
      // fresh stays empty when the pairs were not compressed, and the else branch then leaves GPOS
      // alone and says so in a note.
      Compression c = compress_pairs(kerning.pairs);
      std::optional<Bytes> fresh;
      if (c.compressed) fresh = write_class_gpos(c.table);
      if (fresh) {
        auto spliced = replace_gpos_kern_lookups(gpos, *fresh);
        if (!spliced) return spliced.error();
        // sparse pairs can need a class matrix larger than the lists: those stay as they are
        if (spliced->size() < gpos.size()) {
          // An equal size does not replace the table either, and no note is added: 4000 bytes
          // against 4000 keeps the old GPOS, 3999 replaces it.
          out.tables[make_tag("GPOS")] = spliced.take();
          out.notes.push_back(
              note("kerning_compressed", Json{{"pairs", c.pairs}, {"classes", c.classes}}));
        }
      } else {
        out.notes.push_back(note("kerning_compression_skipped"));
      }
    }
  }
  if (legacy_kern) {
    LegacyKernPlan plan = plan_legacy_kern(face, kerning);
    if (plan.action == LegacyKernAction::kWrite) {
      // The kern table is built from the pairs as read, so it does not depend on whether GPOS was
      // compressed above. A failure here drops the whole rewrite, including a finished GPOS.
      auto kern = write_kern_table(kerning.pairs);
      if (!kern) return kern.error();
      out.tables[make_tag("kern")] = kern.take();
    } else if (!plan.note.empty()) {
      out.notes.push_back(note(plan.note, plan.params));
    }
  }
  return out;
}

Status relink_tables(const TableMap& tables, const naming::StyleLinkDecision& decision,
                     TableRewrite& out) {
  if (!decision.changed()) return ok_status();
  auto relinked = naming::apply_style_linking(tables, decision);
  if (!relinked) return relinked.error();
  // Empty bytes mean nothing to write, and bytes equal to the present table are skipped, so
  // relinked turns true only for a real change or a table that was absent.
  auto replace = [&](const char* tag, Bytes bytes) {
    auto it = tables.find(make_tag(tag));
    if (bytes.empty() || (it != tables.end() && it->second == bytes)) return;
    out.tables[make_tag(tag)] = std::move(bytes);
    out.relinked = true;
  };
  replace("name", std::move(relinked->name));
  replace("OS/2", std::move(relinked->os2));
  replace("head", std::move(relinked->head));
  // The note is added even when no table changed.
  if (relinked->note) out.notes.push_back(note(relinked->note->code, relinked->note->params));
  return ok_status();
}

std::vector<std::optional<naming::StyleLinkDecision>> plan_run_linking(
    const std::vector<TableMap>& faces) {
  std::vector<std::optional<naming::StyleLinkDecision>> out(faces.size());
  std::vector<const TableMap*> linked;
  std::vector<std::size_t> where;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    // a face the planner refuses on its own stays as it is
    if (!naming::plan_style_linking({&faces[i]})) continue;
    // These pointers lead into faces, so it must stay unchanged until the joint plan is made.
    linked.push_back(&faces[i]);
    where.push_back(i);
  }
  auto plan = naming::plan_style_linking(linked);
  if (!plan) return out;
  // Decisions come back in the order of linked, and where maps them to face positions. With faces
  // 0, 1, 2 and face 1 refused, where is {0, 2}, so decision 1 goes to out[2]. If the joint plan
  // fails, every entry stays empty.
  for (std::size_t k = 0; k < where.size(); ++k) out[where[k]] = std::move((*plan)[k]);
  return out;
}

}  // namespace cindral
