// The compiled-in configuration and the table of embedded web assets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/permissions.h"

namespace brelvane {

// One embedded asset: its path (without leading slash), its brotli stream and, for an HTML
// document, the policy sources of its own inline scripts.
struct EmbeddedAsset {
  std::string_view path;
  std::span<const std::uint8_t> brotli;
  std::span<const std::string_view> script_hashes;  // "'sha256-…'"
};

struct AssetTable {
  std::span<const EmbeddedAsset> assets;            // sorted by path
  std::span<const std::string_view> script_hashes;  // sources valid for every HTML asset
};

// The asset table generated from the page build.
const AssetTable& embedded_assets();
// The window icon generated from the project's icon: 32 × 32 pixels, 8-bit RGBA, row after row.
std::span<const std::uint8_t> embedded_window_icon();

struct Version {
  unsigned major = 0, minor = 0, patch = 0;
  std::string text() const;
};

struct WindowConfig {
  std::string label;  // "main"
  std::string title;
  std::string url;  // "index.html"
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

struct PackageDescription {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
};

inline constexpr int kWindowIconSize = 32;

struct AppContext {
  AppConfig config;
  const AssetTable* assets = nullptr;
  std::vector<std::uint8_t> window_icon;  // kWindowIconSize² RGBA pixels
  PackageDescription package;
  PermissionTable permissions;
};

// Builds the compiled-in context. A failure inside is fatal.
AppContext build_app_context(const AssetTable& assets);

}  // namespace brelvane
