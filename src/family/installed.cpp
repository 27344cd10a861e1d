/*
 * Builds a sorted list of installed fonts from a font source and converts it to and from JSON. The
 * command runs the scan on the blocking pool; the scan asks the source for its names, resolves
 * them one by one and passes the records to finish_installed_font_scan, which orders them and
 * picks the status. One table of status names serves both the writer and the reader of the enum.
 */
#include "family/installed.h"

#include <algorithm>
#include <tuple>

#include "engine/error.h"
#include "platform/installed_fonts.h"
#include "runtime/pool.h"

namespace brelvane {

namespace {

// Indexed by the enum's value in both directions, so the order must be that of
// InstalledFontScanStatus: partial is 1 and reads back as 1.
constexpr std::string_view kStatusNames[] = {"complete", "partial", "failed"};

// Covers all of the record's members, so equal keys mean equal records and the sort puts
// duplicates side by side, as std::unique needs. A member added to the record but not here could
// leave duplicates apart.
auto sort_key(const InstalledFontRecord& r) {
  return std::tie(r.postscript_name, r.path, r.display_label);
}

}  // namespace

std::string_view installed_font_scan_status_name(InstalledFontScanStatus status) {
  return kStatusNames[static_cast<int>(status)];
}

InstalledFontScan finish_installed_font_scan(std::vector<InstalledFontRecord> records, bool skipped,
                                             bool unavailable) {
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& a, const auto& b) { return sort_key(a) < sort_key(b); });
  records.erase(std::unique(records.begin(), records.end()), records.end());
  InstalledFontScan scan;
  scan.fonts = std::move(records);
  scan.status = unavailable ? InstalledFontScanStatus::failed
                : skipped   ? InstalledFontScanStatus::partial
                            : InstalledFontScanStatus::complete;
  return scan;
}

InstalledFontScan scan_installed_fonts(platform::InstalledFontSource& source) {
  std::optional<std::vector<std::optional<std::string>>> names = source.postscript_names();
  if (!names) return finish_installed_font_scan({}, false, true);
  std::vector<InstalledFontRecord> records;
  records.reserve(names->size());
  bool skipped = false;
  for (const std::optional<std::string>& name : *names) {
    if (!name || name->empty()) {
      skipped = true;
      continue;
    }
    // Starts with the name as label and no path, so a font that does not resolve still gets a
    // record and does not count as skipped.
    InstalledFontRecord record{*name, std::nullopt, *name};
    std::optional<platform::ResolvedFont> font = source.resolve(*name);
    // The path and label of a font with another name would tie this name to the wrong file.
    if (font && font->postscript_name == *name) {
      if (font->display_name && !font->display_name->empty())
        record.display_label = font->display_name;
      if (font->path && !font->path->empty()) record.path = font->path;
    }
    records.push_back(std::move(record));
  }
  return finish_installed_font_scan(std::move(records), skipped, false);
}

InstalledFontScan scan_installed_fonts() {
  std::unique_ptr<platform::InstalledFontSource> source = platform::system_font_source();
  return scan_installed_fonts(*source);
}

void installed_fonts_command(Call& call) {
  // The reject branch below is for a failure of the pool call; a scan that got no name list still
  // resolves, with status failed.
  Result<InstalledFontScan> scan =
      runtime::run_blocking<InstalledFontScan>([] { return scan_installed_fonts(); });
  if (scan)
    call.reply->resolve_json_text(installed_font_scan_answer(*scan));
  else
    call.reply->reject(engine_error_to_json(EngineFailed{scan.error()}));
}

Result<std::optional<InstalledFontScan>> read_installed_font_scan(const json::Json& value) {
  return json::from_value<std::optional<InstalledFontScan>>(value);
}

std::string installed_font_scan_answer(const InstalledFontScan& scan) {
  return json::to_text(scan);
}

}  // namespace brelvane

namespace brelvane::json {

namespace {

bool status_named(Reader& r, std::string_view name, InstalledFontScanStatus& out) {
  for (std::size_t i = 0; i < std::size(kStatusNames); ++i) {
    if (kStatusNames[i] == name) {
      out = static_cast<InstalledFontScanStatus>(i);
      return true;
    }
  }
  // The names are spelled out in the message, so it must change along with kStatusNames.
  return r.fail("unknown variant `" + std::string(name) +
                "`, expected one of `complete`, `partial`, `failed`");
}

}  // namespace

bool Codec<InstalledFontScanStatus>::read(Reader& r, InstalledFontScanStatus& out) {
  Kind k;
  if (!r.peek(k)) return false;
  if (k == Kind::string) {
    std::string name;
    return r.read_string(name) && status_named(r, name, out);
  }
  if (k != Kind::object) return r.invalid_type("enum InstalledFontScanStatus");
  bool first = true, more = true;
  std::string_view key;
  if (!r.begin_object() || !r.next_member(first, more, key)) return false;
  if (!more) return r.fail("invalid type: map, expected enum InstalledFontScanStatus");
  // For {"partial": null} the key sets out to partial and the null is consumed; the next_member
  // call after it must then find the closing brace.
  if (!status_named(r, std::string(key), out) || !r.read_null()) return false;
  if (!r.next_member(first, more, key)) return false;
  if (more) return r.fail("invalid type: map, expected enum InstalledFontScanStatus");
  return true;
}

Status Codec<InstalledFontScanStatus>::write(Sink& s, InstalledFontScanStatus v) {
  return write_string(s, installed_font_scan_status_name(v));
}

}  // namespace brelvane::json
