// The convert command: a ConvertRequest becomes the engine's "convert" command line, started as
// a long run of the kind "run" with "engine://progress" and "engine://finished" events.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/shell.h"
#include "json/record.h"

namespace brelvane {

struct ConvertRequest {
  std::vector<std::string> paths;
  std::string target;
  std::string out_dir;
  std::string report;
  bool compress_kerning = true;
  bool legacy_kern = false;
  bool relink_family = false;
  std::optional<std::string> subset;
  std::optional<std::string> instance;

  static constexpr std::string_view json_name = "ConvertRequest";
  static constexpr auto json_fields() {
    using json::field;
    return std::make_tuple(
        field("paths", &ConvertRequest::paths), field("target", &ConvertRequest::target),
        field("out_dir", &ConvertRequest::out_dir), field("report", &ConvertRequest::report),
        field("compress_kerning", &ConvertRequest::compress_kerning),
        field("legacy_kern", &ConvertRequest::legacy_kern),
        field("relink_family", &ConvertRequest::relink_family),
        field("subset", &ConvertRequest::subset), field("instance", &ConvertRequest::instance));
  }
};

std::vector<std::string> convert_arguments(const ConvertRequest& request);

// Dispatcher entry.
void convert_command(Call& call);

}  // namespace brelvane
