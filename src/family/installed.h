// The installed-font scan: the system's fonts by PostScript name, sorted and free of duplicates,
// answered to the page and read back when the page returns it inside a family session.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/shell.h"
#include "json/record.h"

namespace brelvane {

namespace platform {
class InstalledFontSource;
}

enum class InstalledFontScanStatus { complete, partial, failed };

struct InstalledFontRecord {
  std::string postscript_name;
  std::optional<std::string> path;
  std::optional<std::string> display_label;

  bool operator==(const InstalledFontRecord&) const = default;

  static constexpr std::string_view json_name = "InstalledFontRecord";
  static constexpr auto json_fields() {
    using json::field;
    using R = InstalledFontRecord;
    return std::make_tuple(field("postscript_name", &R::postscript_name), field("path", &R::path),
                           field("display_label", &R::display_label));
  }
};

struct InstalledFontScan {
  InstalledFontScanStatus status = InstalledFontScanStatus::complete;
  std::vector<InstalledFontRecord> fonts;

  bool operator==(const InstalledFontScan&) const = default;

  static constexpr std::string_view json_name = "InstalledFontScan";
  static constexpr auto json_fields() {
    using json::field;
    return std::make_tuple(field("status", &InstalledFontScan::status),
                           field("fonts", &InstalledFontScan::fonts));
  }
};

std::string_view installed_font_scan_status_name(InstalledFontScanStatus status);

// Sorts by PostScript name, path and display label (bytewise, absent first), drops exact
// duplicates and sets the status: `unavailable` gives failed, else `skipped` gives partial.
InstalledFontScan finish_installed_font_scan(std::vector<InstalledFontRecord> records, bool skipped,
                                             bool unavailable);

// Lists the source's names and resolves each; a name that resolves to a font of another name
// keeps no path. Never fails: no list gives failed, an unreadable or empty name partial.
InstalledFontScan scan_installed_fonts(platform::InstalledFontSource& source);
// The same on the system's fonts.
InstalledFontScan scan_installed_fonts();

// The page's copy, the `installed_scan` of a session: null gives none.
Result<std::optional<InstalledFontScan>> read_installed_font_scan(const json::Json& value);

std::string installed_font_scan_answer(const InstalledFontScan& scan);

// Dispatcher entry: no arguments; the scan runs on the blocking pool.
void installed_fonts_command(Call& call);

}  // namespace brelvane

namespace brelvane::json {

// A variant name as a string, or an object of one member named after it and holding null.
template <>
struct Codec<InstalledFontScanStatus> {
  static bool read(Reader& r, InstalledFontScanStatus& out);
  static Status write(Sink& s, InstalledFontScanStatus v);
};

}  // namespace brelvane::json
