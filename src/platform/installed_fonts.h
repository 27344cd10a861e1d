// The fonts installed on the system, as fontconfig lists them, behind an interface of our own so
// that the scan can run on a fake source in tests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brelvane::platform {

// What the system gives for one resolved font; each part may be missing.
struct ResolvedFont {
  std::optional<std::string> postscript_name;
  std::optional<std::string> display_name;
  std::optional<std::string> path;
};

class InstalledFontSource {
 public:
  virtual ~InstalledFontSource() = default;
  // The PostScript names of the available fonts, in the system's order; none when the list
  // cannot be obtained. An entry without text could not be read as UTF-8.
  virtual std::optional<std::vector<std::optional<std::string>>> postscript_names() = 0;
  // The font the system gives for a name (it may be a substitute); none when it gives none.
  virtual std::optional<ResolvedFont> resolve(const std::string& postscript_name) = 0;
};

// A fresh fontconfig configuration with the system's fonts, held for the source's lifetime.
std::unique_ptr<InstalledFontSource> system_font_source();

// A fontconfig string as text: none for null or for bytes that are not UTF-8; cut at a zero byte.
std::optional<std::string> font_string_to_text(const unsigned char* value);

}  // namespace brelvane::platform
