/*
 * Turns a request path into a finished answer from the embedded asset table. serve_asset finds the
 * entry, decompresses its brotli stream, derives the content type from path and bytes and, for
 * HTML, adds the security policy. The lookups return pointers into the table's own storage, so the
 * table must stay alive while they are used.
 */
#include "context/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace brelvane {
namespace {

// Decodes in a single pass, so an escaped percent sign is not decoded twice: "%2541" becomes
// "%41". An incomplete or non-hex escape is copied as it stands.
std::string percent_decode(std::string_view in) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(char(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

// A binary search, correct only while the table is sorted by path in the byte order of
// string_view.
const EmbeddedAsset* lookup(const AssetTable& table, std::string_view path) {
  auto it = std::lower_bound(table.assets.begin(), table.assets.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  if (it != table.assets.end() && it->path == path) return &*it;
  return nullptr;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool starts_with_bytes(const std::vector<std::uint8_t>& b, std::string_view magic) {
  return b.size() >= magic.size() && std::memcmp(b.data(), magic.data(), magic.size()) == 0;
}

}  // namespace

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view request_path) {
  // Decoding comes before the slash is removed, so an encoded leading slash is removed as well.
  // For "/guide" the candidates are "guide", "guide.html" and "guide/index.html", and only then
  // the start page.
  std::string path = percent_decode(request_path);
  if (!path.empty() && path[0] == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
    if (const EmbeddedAsset* a = lookup(table, candidate)) return a;
  }
  return lookup(table, "index.html");
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each round drains up to 64 KiB. The whole input is offered at once, so a decoder that asks for
  // more input has met a truncated stream; that ends the loop and counts as failure.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buffer[65536];
    size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.insert(out.end(), buffer, next_out);
  }
  // Bytes left over after a complete stream also make the result a failure. The state is destroyed
  // before either return.
  bool ok = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
  BrotliDecoderDestroyInstance(state);
  if (!ok) return std::nullopt;
  return out;
}

std::string asset_content_type(std::string_view path, const std::vector<std::uint8_t>& body) {
  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".js") || ends_with(path, ".mjs")) return "text/javascript";
  if (ends_with(path, ".css")) return "text/css";
  if (ends_with(path, ".json")) return "application/json";
  if (starts_with_bytes(body, "\x89PNG\r\n\x1a\n")) return "image/png";
  // The explicit length is needed because the signature begins with a NUL byte, at which a plain
  // literal would end as an empty string and match every body.
  if (starts_with_bytes(body, std::string_view("\x00\x01\x00\x00", 4)) ||
      starts_with_bytes(body, "true")) {
    return "font/ttf";
  }
  if (starts_with_bytes(body, "OTTO")) return "font/otf";
  if (starts_with_bytes(body, "wOF2")) return "font/woff2";
  if (starts_with_bytes(body, "wOFF")) return "font/woff";
  if (starts_with_bytes(body, "<svg") || starts_with_bytes(body, "<?xml")) return "image/svg+xml";
  return "application/octet-stream";
}

std::string asset_policy(const std::string& configured, const AssetTable& table,
                         const EmbeddedAsset& asset) {
  std::string policy = configured;
  // The separator is written only after existing directives, so an empty configuration gives a
  // policy that starts directly with script-src.
  if (!policy.empty()) policy += "; ";
  policy += "script-src 'self'";
  for (std::string_view h : table.script_hashes) (policy += ' ') += h;
  for (std::string_view h : asset.script_hashes) (policy += ' ') += h;
  return policy;
}

std::optional<AssetResponse> serve_asset(const AppContext& context, std::string_view request_path) {
  if (!context.assets) return std::nullopt;
  const EmbeddedAsset* asset = find_asset(*context.assets, request_path);
  if (!asset) return std::nullopt;
  AssetResponse response;
  response.path = std::string(asset->path);
  auto body = brotli_decompress(asset->brotli);
  // A stream that fails still gets an answer, with status 500 and the asset's path in the text, so
  // it differs from a path without an asset.
  if (!body) {
    response.status = 500;
    response.content_type = "text/plain";
    std::string text = "corrupt asset stream: " + response.path;
    response.body.assign(text.begin(), text.end());
    return response;
  }
  response.body = std::move(*body);
  // The body must be decompressed and moved in by now, since the type may depend on its first
  // bytes.
  response.content_type = asset_content_type(response.path, response.body);
  // The test uses the path of the asset found, not the requested one, so a request for "/" that
  // ends at "index.html" also carries the policy.
  if (ends_with(response.path, ".html")) {
    response.content_security_policy =
        asset_policy(context.config.content_security_policy, *context.assets, *asset);
  }
  return response;
}

}  // namespace brelvane
