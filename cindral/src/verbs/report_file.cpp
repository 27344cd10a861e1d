/*
 * Gives reports their timestamp and writes them as indented JSON, turning a failed write into an
 * error that still leads to the outputs already on disk.
 */
#include "verbs/report_file.h"

#include <ctime>

#include "io/file.h"

namespace cindral {

std::string iso_time_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

Result<std::string> publish_report(const Json& report, const std::string& report_path,
                                   const std::string& out_dir, const Json& items,
                                   const PublishOptions& options) {
  // Bytes that are not valid UTF-8, as a path may hold, are replaced; the default handler would
  // throw.
  std::string text = report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  std::string report_dir = parent_folder(report_path);
  auto folder = ensure_folder(report_dir);
  if (!folder) return folder.error();
  auto written = publish_file(
      report_dir, path_name(report_path),
      ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), options);
  if (written) return written;
  Error e = written.error();
  if (e.code == "conversion_failed") e.code = "report_write_failed";
  Json outputs = Json::array();
  std::size_t count = 0;
  // The count goes on past the limit of the list: 25 written outputs give 20 names and
  // output_count 25. Each item needs an `output` member, null if nothing was written.
  for (const auto& item : items)
    if (item["output"].is_string() && count++ < 20) outputs.push_back(item["output"]);
  e.params["output_dir"] = out_dir;
  e.params["outputs"] = outputs;
  e.params["output_count"] = count;
  return e;
}

}  // namespace cindral
