// Serving the embedded page: one request path in, the answer of the asset table out.
// Used by the window's custom URI scheme and by the test harness alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"

namespace brelvane {

struct AssetResponse {
  int status = 200;  // 200, or 500 when a stream does not decompress
  std::string path;  // the asset that answered, e.g. "index.html"
  std::string content_type;
  std::optional<std::string> content_security_policy;  // HTML answers only
  std::vector<std::uint8_t> body;
};

// The asset for a request path (percent-encoded, query already removed): the path itself, then
// with ".html", then with "/index.html", then "index.html". Null when none exists.
const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view request_path);

// Answers a request path; empty only when the table holds not even "index.html".
std::optional<AssetResponse> serve_asset(const AppContext& context, std::string_view request_path);

// The content type by extension (html, js, mjs, css, json), else by the bytes.
std::string asset_content_type(std::string_view path, const std::vector<std::uint8_t>& body);

// The configured policy with script-src 'self', the table's hashes and the asset's own.
std::string asset_policy(const std::string& configured, const AssetTable& table,
                         const EmbeddedAsset& asset);

// Whole brotli stream to bytes; empty on a corrupt or truncated stream.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream);

}  // namespace brelvane
