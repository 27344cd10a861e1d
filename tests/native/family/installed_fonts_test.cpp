/*
 * Checks the scan of installed fonts, first with a fake source and then with the fonts the system
 * reports. A source lists PostScript names and resolves each one to a font; the scan turns them
 * into sorted records and a status of complete, partial or failed. An unresolved name still gives
 * a record, while an unusable name lowers the status. The later tests depend on the machine: they
 * need fontconfig, the DejaVu Sans font, and Python with fontTools.
 */
#include "platform/installed_fonts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "family/installed.h"
#include "support.h"

using namespace brelvane;
using namespace brelvane::testing_support;
using json::Json;

namespace {

// Stands in for the system. An unset names list means listing itself failed, which differs from a
// list that is empty, and an unset entry within it is a font without a name. Names missing from
// the map do not resolve.
class FakeSource : public platform::InstalledFontSource {
 public:
  std::optional<std::vector<std::optional<std::string>>> names;
  std::map<std::string, platform::ResolvedFont> fonts;

  std::optional<std::vector<std::optional<std::string>>> postscript_names() override {
    return names;
  }
  std::optional<platform::ResolvedFont> resolve(const std::string& name) override {
    auto it = fonts.find(name);
    if (it == fonts.end()) return std::nullopt;
    return it->second;
  }
};

std::string scan(FakeSource& source) {
  return installed_font_scan_answer(scan_installed_fonts(source));
}

}  // namespace

TEST(InstalledFonts, ScanDegradesPerEntryAndSortsTheRecords) {
  FakeSource source;
  EXPECT_EQ(scan(source), R"({"status":"failed","fonts":[]})");
  source.names.emplace();
  EXPECT_EQ(scan(source), R"({"status":"complete","fonts":[]})");

  // "Abc" is listed twice but gives one record. "Sub" resolves to a font with another PostScript
  // name, so that font's path and label are dropped, and its own name serves as the label, as it
  // does for "NoFont". Empty strings count as absent. Sorting is by byte, so "abc" comes after
  // "Sub", and the status stays complete throughout.
  source.names = {{"abc", "Abc-Bold", "Abc", "Abc", "Sub", "NoFont", "Bare", "Empty"}};
  source.fonts["abc"] = {"abc", "abc regular", "/f/abc.otf"};
  source.fonts["Abc-Bold"] = {"Abc-Bold", "Abc Bold", "/f/abc-bold.otf"};
  source.fonts["Abc"] = {"Abc", "Abc", "/f/Abc.otf"};
  source.fonts["Sub"] = {"DejaVuSans", "DejaVu Sans", "/f/dejavu.ttf"};  // a substitute
  source.fonts["Bare"] = {"Bare", std::nullopt, std::nullopt};
  source.fonts["Empty"] = {"Empty", "", ""};
  EXPECT_EQ(scan(source),
            R"({"status":"complete","fonts":[)"
            R"({"postscript_name":"Abc","path":"/f/Abc.otf","display_label":"Abc"},)"
            R"({"postscript_name":"Abc-Bold","path":"/f/abc-bold.otf","display_label":"Abc Bold"},)"
            R"({"postscript_name":"Bare","path":null,"display_label":"Bare"},)"
            R"({"postscript_name":"Empty","path":null,"display_label":"Empty"},)"
            R"({"postscript_name":"NoFont","path":null,"display_label":"NoFont"},)"
            R"({"postscript_name":"Sub","path":null,"display_label":"Sub"},)"
            R"({"postscript_name":"abc","path":"/f/abc.otf","display_label":"abc regular"}]})");

  for (std::optional<std::string> unusable :
       {std::optional<std::string>(), std::optional(std::string())}) {
    // An unset name and an empty one are treated alike: the entry is skipped, the good font is
    // kept and the status drops to partial.
    source.names = {{"Abc", unusable}};
    EXPECT_EQ(scan(source),
              R"({"status":"partial","fonts":[)"
              R"({"postscript_name":"Abc","path":"/f/Abc.otf","display_label":"Abc"}]})");
  }
}

TEST(InstalledFonts, FontStringsMustBeUtf8) {
  EXPECT_FALSE(platform::font_string_to_text(nullptr));
  // The byte 0xff never occurs in UTF-8, so the whole string is refused instead of being repaired.
  const unsigned char bad[] = {'A', 0xff, 0};
  EXPECT_FALSE(platform::font_string_to_text(bad));
  const unsigned char good[] = {'A', 0xc3, 0xa9, 0};
  EXPECT_EQ(platform::font_string_to_text(good), "A\xc3\xa9");
}

// The system's own fonts through fontconfig.
TEST(InstalledFonts, CommandListsTheSystemsFonts) {
  auto a = call("installed_fonts", Json::object());
  ASSERT_EQ(a.kind, "text") << a.value.dump();
  Json scan = Json::parse(a.text);
  // Partial is accepted here, because a machine may hold fonts without a usable name.
  EXPECT_NE(scan["status"], "failed");
  const Json& fonts = scan["fonts"];
  ASSERT_FALSE(fonts.empty());
  bool found = false;
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    EXPECT_FALSE(fonts[i]["postscript_name"].get<std::string>().empty());
    if (i > 0) {
      EXPECT_LE(fonts[i - 1]["postscript_name"], fonts[i]["postscript_name"]);
    }
    if (fonts[i]["postscript_name"] == "DejaVuSans") {
      found = true;
      EXPECT_EQ(fonts[i]["path"], "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
      EXPECT_EQ(fonts[i]["display_label"], "DejaVu Sans");
    }
  }
  EXPECT_TRUE(found) << a.text.substr(0, 400);
}

// fontconfig lists a variable font without a PostScript name: the scan reads it from the file,
// so a folder holding one is scanned completely.
TEST(InstalledFonts, VariableFontsAreNamedFromTheirFiles) {
  namespace fs = std::filesystem;
  fs::path dir = IsolatedEnvironment::root() / "variable-fonts";
  fs::create_directories(dir / "fonts");
  fs::path font = dir / "fonts" / "TestVariable.ttf";
  // Builds a minimal variable font: the fvar table gives it a weight axis from 100 to 900 with one
  // named instance, and the gvar table holds no variations. The psName is what the scan must find.
  std::string script =
      "import sys\n"
      "from fontTools.fontBuilder import FontBuilder\n"
      "from fontTools.pens.ttGlyphPen import TTGlyphPen\n"
      "fb = FontBuilder(1000, isTTF=True)\n"
      "fb.setupGlyphOrder(['.notdef'])\n"
      "fb.setupCharacterMap({})\n"
      "fb.setupGlyf({'.notdef': TTGlyphPen(None).glyph()})\n"
      "fb.setupHorizontalMetrics({'.notdef': (500, 0)})\n"
      "fb.setupHorizontalHeader(ascent=800, descent=-200)\n"
      "fb.setupNameTable({'familyName': 'Brelvane Variable Test', 'styleName': 'Regular',\n"
      "                   'psName': 'BrelvaneVariableTest-Regular'})\n"
      "fb.setupOS2()\n"
      "fb.setupPost()\n"
      "fb.setupFvar([('wght', 100, 400, 900, 'Weight')], [{'location': {'wght': 900}, 'stylename': 'Black'}])\n"
      "from fontTools.ttLib import newTable\n"
      "gvar = newTable('gvar')\n"
      "gvar.version, gvar.reserved, gvar.variations = 1, 0, {'.notdef': []}\n"
      "fb.font['gvar'] = gvar\n"
      "fb.save(sys.argv[1])\n";
  fs::path maker = dir / "make_font.py";
  std::ofstream(maker) << script;
  // Both files are closed by now if written above, and the quotes keep paths with spaces whole.
  // Without the font the rest would prove nothing, so a failed build stops the test.
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + maker.string() + "' '" + font.string() + "'").c_str()), 0);
  // Limits fontconfig to the folder with the new font and gives it a cache of its own, so system
  // fonts cannot enter the result.
  fs::path config = dir / "fonts.conf";
  std::ofstream(config) << "<?xml version=\"1.0\"?><fontconfig><dir>" << (dir / "fonts").string()
                        << "</dir><cachedir>" << (dir / "cache").string() << "</cachedir></fontconfig>";
  const char* before = getenv("FONTCONFIG_FILE");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  setenv("FONTCONFIG_FILE", config.c_str(), 1);
  InstalledFontScan scan = scan_installed_fonts();
  // Restored before the checks so that later tests see their usual configuration; a variable that
  // was not set is removed, not left empty.
  if (saved) setenv("FONTCONFIG_FILE", saved->c_str(), 1);
  else unsetenv("FONTCONFIG_FILE");
  EXPECT_EQ(scan.status, InstalledFontScanStatus::complete);
  bool named = false;
  // More than one record is allowed, but every one must point at the generated file and at least
  // one must carry its PostScript name.
  for (const InstalledFontRecord& r : scan.fonts) {
    named = named || r.postscript_name == "BrelvaneVariableTest-Regular";
    EXPECT_EQ(r.path, font.string()) << r.postscript_name;
  }
  EXPECT_TRUE(named);
}
