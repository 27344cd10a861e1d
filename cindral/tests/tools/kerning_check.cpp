// Compares the kerning model with HarfBuzz on real fonts: every pair of glyphs that the cmap
// reaches (at most --max of them, in glyph order) is shaped by HarfBuzz and looked up in the
// model. Prints the pairs compared, the pairs each side adjusts and the first differences.
// Usage: kerning_check <font> [--script latn] [--language TAG] [--max 1500]
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "hb_pairs.h"
#include "io/file.h"
#include "kerning/model.h"
#include "sfnt/sfnt.h"
#include "tables/basic.h"

using namespace cindral;

// HarfBuzz splits a legacy kern value between the two glyphs; compare where the glyphs land.
bool same_effect(const PairAdjustment& a, const PairAdjustment& b) {
  // The sums say where the first glyph, the second glyph and whatever follows land, for x and then
  // y. A kern of -40 given wholly as the first advance yields 0, -40, -40; split into -20 on the
  // first advance and -20 on both the placement and advance of the second, it yields the same.
  auto effect = [](const PairAdjustment& p) {
    return std::array<std::int32_t, 6>{p.x_placement1, p.x_advance1 + p.x_placement2,
                                       p.x_advance1 + p.x_advance2, p.y_placement1,
                                       p.y_advance1 + p.y_placement2, p.y_advance1 + p.y_advance2};
  };
  return effect(a) == effect(b);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kerning_check <font> [--script latn] [--language TAG] [--max N]\n");
    return 2;
  }
  std::string script = "latn";
  const char* language = nullptr;
  std::size_t max = 1500;
  // Options are read as name and value pairs: an unknown name is skipped with its value, and a
  // last name without a value is ignored.
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--script")) script = argv[i + 1];
    if (!std::strcmp(argv[i], "--language")) language = argv[i + 1];
    if (!std::strcmp(argv[i], "--max")) max = std::stoul(argv[i + 1]);
  }
  auto bytes = read_file(argv[1]);
  if (!bytes) return 1;
  auto faces = parse_faces(*bytes);
  if (!faces || faces->empty()) return 1;
  const Face& face = faces->front();
  auto n = read_num_glyphs(face);
  if (!n) return 1;
  auto t0 = std::chrono::steady_clock::now();
  KerningModel model = KerningModel::read(face, *n);
  auto t1 = std::chrono::steady_clock::now();
  // Counting the whole font is timed apart from reading the model, so the two costs are printed
  // separately.
  std::uint64_t all = model.count();
  auto t2 = std::chrono::steady_clock::now();

  // glyphs reached by the cmap, through HarfBuzz's own reading
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes->data()),
                                   unsigned(bytes->size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  // The blob refers to the file's bytes without copying them, so they must outlive it. Index 0
  // picks the same face as faces->front() above.
  hb_face_t* hface = hb_face_create(blob, 0);
  hb_font_t* hfont = hb_font_create(hface);
  hb_set_t* unicodes = hb_set_create();
  hb_face_collect_unicodes(hface, unicodes);
  std::set<unsigned> glyphs;
  for (hb_codepoint_t u = HB_SET_VALUE_INVALID; hb_set_next(unicodes, &u);) {
    hb_codepoint_t g;
    // Glyph ids beyond the font's count are dropped, because the ids index keep below.
    if (hb_font_get_nominal_glyph(hfont, u, &g) && g < *n) glyphs.insert(g);
  }
  std::vector<unsigned> list(glyphs.begin(), glyphs.end());
  // The set is ordered, so the lowest glyph ids remain. The limit matters because the work grows
  // with its square: 1500 glyphs make 2,250,000 pairs.
  if (list.size() > max) list.resize(max);
  std::vector<bool> keep(*n, false);
  for (unsigned g : list) keep[g] = true;

  std::string tag = script;
  // HarfBuzz names scripts by ISO 15924 tags, with a capital, while the model takes the OpenType
  // tag. Scripts other than these three are passed on unchanged.
  const char* hb_script = script == "latn" ? "Latn" : script == "cyrl" ? "Cyrl" : script == "grek" ? "Grek" : script.c_str();
  cindral::test::HbPairs hb(bytes->data(), unsigned(bytes->size()), hb_script, language);
  auto program = model.program_for(tag, language ? std::optional<std::string>(language) : std::nullopt);
  std::uint64_t compared = 0, hb_pairs = 0, model_pairs = 0, differ = 0;
  for (unsigned a : list)
    for (unsigned b : list) {
      ++compared;
      PairAdjustment h = hb.adjustment(a, b);
      // Without a program for the script and language the model kerns nothing, so any adjustment
      // by HarfBuzz then counts as a difference.
      PairAdjustment m = program ? model.adjustment(*program, std::uint16_t(a), std::uint16_t(b))
                                 : PairAdjustment{};
      hb_pairs += h.nonzero();
      model_pairs += m.nonzero();
      // The counter rises only when the effects differ, and goes on rising after the tenth
      // difference, when printing stops.
      if (!same_effect(h, m) && differ++ < 10)
        std::printf("differs: %u %u harfbuzz x_advance %d (any %d), model %d (any %d)\n", a, b,
                    h.x_advance1, h.nonzero(), m.x_advance1, m.nonzero());
    }
  std::printf(
      "%s: source %s, %zu programs, %zu glyphs compared, %llu pairs: harfbuzz adjusts %llu, "
      "model %llu, %llu differ; model count over these glyphs %llu; whole font %llu pairs "
      "(read %.1f ms, counted %.1f ms)\n",
      argv[1], model.source().c_str(), model.programs(), list.size(),
      (unsigned long long)compared, (unsigned long long)hb_pairs, (unsigned long long)model_pairs,
      (unsigned long long)differ, (unsigned long long)model.count(keep), (unsigned long long)all,
      std::chrono::duration<double, std::milli>(t1 - t0).count(),
      std::chrono::duration<double, std::milli>(t2 - t1).count());
  hb_set_destroy(unicodes);
  hb_font_destroy(hfont);
  hb_face_destroy(hface);
  hb_blob_destroy(blob);
  // A difference gives the same status, 1, as a font that cannot be read; only the printed summary
  // tells them apart.
  return differ ? 1 : 0;
}
