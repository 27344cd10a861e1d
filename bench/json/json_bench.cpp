// Reads a generated inspection-like engine answer of some tens of MiB with the typed reader and
// with nlohmann::json::parse, in the same run, and prints the ratio.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "json/record.h"

namespace json = brelvane::json;

namespace {

// Builds one JSON array in memory and times two parsers on that same text. An Inspected holds
// Faces, which hold Axes, and their json_fields tuples pair JSON keys with member pointers, so one
// description serves both json::to_text when generate writes the records and json::parse when main
// reads them back. best_seconds supplies the time for each parser. The element counts of both
// results have to agree before a figure is printed.
struct Axis {
  std::string tag;
  double min = 0, def = 0, max = 0;
  static constexpr std::string_view json_name = "Axis";
  static constexpr auto json_fields() {
    // The key for def is "default", a C++ keyword that no member can be named after.
    return std::make_tuple(json::field("tag", &Axis::tag), json::field("min", &Axis::min),
                           json::field("default", &Axis::def), json::field("max", &Axis::max));
  }
};

struct Face {
  std::uint32_t index = 0;
  std::string family;
  std::string subfamily;
  std::string postscript_name;
  std::optional<std::string> typographic_family;
  std::uint16_t weight_class = 0;
  std::uint16_t width_class = 0;
  std::int32_t ascender = 0, descender = 0;
  std::uint32_t glyph_count = 0;
  std::uint64_t kerning_pairs = 0;
  bool italic = false;
  std::vector<Axis> axes;
  std::vector<std::string> tables;
  std::vector<std::uint32_t> unicode_points;
  static constexpr std::string_view json_name = "Face";
  static constexpr auto json_fields() {
    using json::field;
    return std::make_tuple(
        field("index", &Face::index), field("family", &Face::family),
        field("subfamily", &Face::subfamily), field("postscript_name", &Face::postscript_name),
        field("typographic_family", &Face::typographic_family),
        field("weight_class", &Face::weight_class), field("width_class", &Face::width_class),
        field("ascender", &Face::ascender), field("descender", &Face::descender),
        field("glyph_count", &Face::glyph_count), field("kerning_pairs", &Face::kerning_pairs),
        field("italic", &Face::italic), field("axes", &Face::axes), field("tables", &Face::tables),
        field("unicode_points", &Face::unicode_points));
  }
};

struct Inspected {
  std::string path;
  std::string format;
  std::vector<Face> faces;
  std::optional<std::string> license;
  static constexpr std::string_view json_name = "Inspected";
  static constexpr auto json_fields() {
    using json::field;
    return std::make_tuple(field("path", &Inspected::path), field("format", &Inspected::format),
                           field("faces", &Inspected::faces),
                           field("license", &Inspected::license));
  }
};

// Appends whole records until the text has reached target_bytes, so the result overshoots by up to
// one record and the closing bracket. A target of 0 skips the loop and gives "[]". The values
// derive from n and f alone, so the same target yields the same text on each run.
std::string generate(std::size_t target_bytes) {
  std::vector<Inspected> all;
  json::StringSink sink;
  std::size_t n = 0;
  std::string text = "[";
  while (text.size() < target_bytes) {
    Inspected r;
    // The quotation marks have to be escaped in JSON and the accented letter takes two UTF-8
    // bytes, so the paths are not plain ASCII.
    r.path = "/home/user/Fonts/Family " + std::to_string(n) + "/Face-\xc3\xa9 \"Bold\".otf";
    r.format = n % 3 ? "opentype_cff" : "truetype";
    // Set on every fourth record only, so the input has this optional both filled and empty.
    if (n % 4 == 0)
      r.license = "Licensed under the SIL Open Font License, Version 1.1.\nSee OFL.txt";
    for (std::uint32_t f = 0; f < 3; ++f) {
      Face face;
      face.index = f;
      face.family = "Family " + std::to_string(n);
      face.subfamily = f == 0 ? "Regular" : f == 1 ? "Bold" : "Italic";
      face.postscript_name = "Family" + std::to_string(n) + "-" + face.subfamily;
      if (f == 2) face.typographic_family = face.family;
      // The comparison counts as 0 or 1: Bold gets 700, the other two faces 400.
      face.weight_class = static_cast<std::uint16_t>(400 + 300 * (f == 1));
      face.width_class = 5;
      face.ascender = 800 + static_cast<int>(n % 200);
      face.descender = -200 - static_cast<int>(n % 50);
      face.glyph_count = 400 + static_cast<std::uint32_t>(n % 3000);
      face.kerning_pairs = n * 17;
      face.italic = f == 2;
      face.axes = {{"wght", 100.0, 400.0, 900.0}, {"wdth", 75.5, 100.0, 125.25}};
      face.tables = {"CFF ", "GDEF", "GPOS", "GSUB", "OS/2", "cmap",
                     "head", "hhea", "hmtx", "maxp", "name", "post"};
      // Sixty numbers in steps of 7, shifted by the face index: face 0 runs from 32 to 445, face 2
      // from 34 to 447.
      for (std::uint32_t c = 0; c < 60; ++c) face.unicode_points.push_back(0x20 + c * 7 + f);
      r.faces.push_back(std::move(face));
    }
    if (n) text.push_back(',');
    text += json::to_text(r);
    ++n;
  }
  text.push_back(']');
  return text;
}

// Returns the shortest of three runs, the one least disturbed by other work on the machine. f has
// to do its whole work again on each call.
template <class F>
double best_seconds(F&& f) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 48;
  std::string text = generate(mib << 20);
  std::size_t records = 0;
  double typed = best_seconds([&] {
    // r is destroyed before the lambda returns, so freeing the records is part of the measured
    // time. The generic document is a temporary inside its own lambda and is charged the same way.
    auto r = json::parse<std::vector<Inspected>>(text);
    if (!r) {
      std::fprintf(stderr, "typed reader failed: %s\n", r.error().c_str());
      std::exit(1);
    }
    records = r->size();
  });
  std::size_t generic_count = 0;
  double generic = best_seconds([&] { generic_count = nlohmann::json::parse(text).size(); });
  // Different counts mean the two readers did not see the same array, so no ratio is printed.
  if (generic_count != records) return 1;
  double mb = text.size() / 1048576.0;
  std::printf("input %.1f MiB, %zu records\n", mb, records);
  std::printf("typed reader          %.3f s  %.1f MiB/s\n", typed, mb / typed);
  std::printf("nlohmann::json::parse %.3f s  %.1f MiB/s\n", generic, mb / generic);
  // Above 1 the typed reader is the faster: 0.60 s against 0.20 s prints 3.00.
  std::printf("ratio (nlohmann time / typed time): %.2f\n", generic / typed);
  return 0;
}
