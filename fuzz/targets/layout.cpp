// The layout tables we read ourselves: GPOS pair kerning (pairs and classes), kern, GDEF
// classes, the kerning model and the kerning program a transfer reads; GSUB through subset inspect (stylistic
// sets and feature tags).
#include "../fuzz_support.h"
#include "cli/args.h"
#include "formats/load.h"
#include "kerning/model.h"
#include "kerning/pairs.h"
#include "tables/basic.h"
#include "transfer/program.h"
#include "verbs/subset.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::scratch();
  auto font = cindral::load_font_bytes(cindral::Bytes(data, data + size), "fuzz.ttf");
  if (!font || (*font)->faces.size() != 1 || !cindral::check_face((*font)->faces[0])) return 0;
  const cindral::Face& face = (*font)->faces[0];
  auto n = cindral::read_num_glyphs(face);
  if (!n) return 0;
  (void)cindral::read_gpos_pairs(face, *n);
  (void)cindral::read_kern_pairs(face, *n);
  (void)cindral::read_kerning(face, *n);
  auto model = cindral::KerningModel::read(face, *n);
  (void)model.count();
  (void)cindral::first_difference(model, model, cindral::identity_map(*n));
  auto program = cindral::transfer::read_kerning_program(face, *n);
  (void)cindral::transfer::effective_pairs(model);
  (void)cindral::transfer::program_json(program);
  (void)cindral::transfer::read_gdef_classes(face, *n);
  if (!face.has("GSUB") && !face.has("GPOS")) return 0;
  std::string path = fuzz::write_file("layout.ttf", data, size);
  std::string request = "{\"source\":\"" + path + "\"}";
  std::string req = fuzz::write_file("layout.json",
                                     reinterpret_cast<const std::uint8_t*>(request.data()),
                                     request.size());
  (void)cindral::run_subset(cindral::SubsetArgs{"inspect", req});
  return 0;
}
