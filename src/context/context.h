// The compiled-in configuration and the table of embedded web assets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brelvane {

// One embedded asset: its path (without leading slash) and its brotli stream.
struct EmbeddedAsset {
  std::string_view path;
  std::span<const std::uint8_t> brotli;
};

struct AssetTable {
  std::span<const EmbeddedAsset> assets;
  std::span<const std::string_view> script_hashes;  // "'sha256-…'" sources for the policy
};

// The asset table generated from the page build.
const AssetTable& embedded_assets();

struct Version {
  unsigned major = 0, minor = 0, patch = 0;
  std::string text() const;
};

struct WindowConfig {
  std::string label;  // "main"
  std::string title;
  std::string url;    // "index.html"
  int width = 0, height = 0, min_width = 0, min_height = 0;
  bool resizable = true;
};

struct AppConfig {
  std::optional<std::string> product_name;
  std::string package_name;  // "brelvane"
  Version version;
  std::string bundle_identifier;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
};

struct AppContext {
  AppConfig config;
  const AssetTable* assets = nullptr;
};

// Builds the compiled-in context. A failure inside is fatal.
AppContext build_app_context(const AssetTable& assets);

}  // namespace brelvane
