// The commands answered at once on the calling thread: cancel, app_identity, default_output_dir
// and adjacent_output_dir.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/record.h"

namespace brelvane {

class AppHandle;
class Runs;

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string publisher;
  std::string bundle_identifier;
  std::string platform;
  std::string architecture;
  std::string engine_version;
  std::optional<std::string> release_url;
  bool update_check_available = false;

  static constexpr std::string_view json_name = "AppIdentity";
  static constexpr auto json_fields() {
    using json::field;
    return std::make_tuple(field("product_name", &AppIdentity::product_name),
                           field("version", &AppIdentity::version),
                           field("publisher", &AppIdentity::publisher),
                           field("bundle_identifier", &AppIdentity::bundle_identifier),
                           field("platform", &AppIdentity::platform),
                           field("architecture", &AppIdentity::architecture),
                           field("engine_version", &AppIdentity::engine_version),
                           field("release_url", &AppIdentity::release_url),
                           field("update_check_available", &AppIdentity::update_check_available));
  }
};

// The platform and processor architecture this build runs on ("linux", "x86_64").
std::string_view build_platform();
std::string_view build_architecture();

bool cancel(Runs& runs, const std::string& run_id);
AppIdentity app_identity(const AppHandle& app);
std::string default_output_dir(const AppHandle& app);
// Fails with a plain message: not absolute, unknown workflow, no parent (checked in that order).
Result<std::string> adjacent_output_dir(const std::string& path, const std::string& workflow);

}  // namespace brelvane
