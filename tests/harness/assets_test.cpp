// The packer and the asset serving together, on a small site and on the real page build.
#include "context/assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <regex>
#include <string>

// The small site's table; fixture_context() points each context at it, and the test of table-wide
// hashes copies it before changing a field.
const brelvane::AssetTable& fixture_assets();

namespace {

using brelvane::AppContext;
using brelvane::serve_asset;

// Builds a Content-Security-Policy hash source. The text is hashed exactly as given, so line
// breaks and indentation inside a script count. SHA-256 yields 32 bytes, which base64 turns into
// 44 characters plus a terminating NUL, well within the 80-byte buffer.
std::string sha256_source(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), digest, &n, EVP_sha256(), nullptr);
  unsigned char b64[80];
  EVP_EncodeBlock(b64, digest, int(n));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so it shows up as a body mismatch.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

AppContext fixture_context() {
  AppContext context;
  context.config.content_security_policy = "default-src 'self'";
  context.assets = &fixture_assets();
  return context;
}

TEST(AssetServing, LookupOrder) {
  auto context = fixture_context();
  // One leading slash is optional, and a name is tried as it stands, with .html and with
  // /index.html. What matches nothing still gets index.html with status 200: a trailing slash, a
  // second leading slash and different letter case all count as no match.
  struct Case {
    const char* request;
    const char* served;
  } cases[] = {
      {"/", "index.html"},
      {"", "index.html"},
      {"/index.html", "index.html"},
      {"/page", "page.html"},
      {"/page.html", "page.html"},
      {"/nested", "nested/index.html"},
      {"/nested/index.html", "nested/index.html"},
      {"/nested/", "index.html"},
      {"/app.js", "app.js"},
      {"app.js", "app.js"},
      {"//app.js", "index.html"},
      {"/_app/immutable/chunks/missing.js", "index.html"},
      {"/APP.JS", "index.html"},
      {"/has%20space.bin", "has space.bin"},
      {"/has space.bin", "has space.bin"},
  };
  for (const auto& c : cases) {
    auto r = serve_asset(context, c.request);
    ASSERT_TRUE(r) << c.request;
    EXPECT_EQ(r->path, c.served) << c.request;
    EXPECT_EQ(r->status, 200);
  }
}

TEST(AssetServing, BodiesTypesAndPolicy) {
  auto context = fixture_context();
  const std::string site = BRELVANE_SOURCE_DIR "/tests/harness/site/";
  // The hashes follow the order of the inline scripts in index.html. The second text carries the
  // newlines and the two-space indent of the script, since a single different byte gives another
  // hash.
  const std::string index_policy = "default-src 'self'; script-src 'self' " +
                                   sha256_source("window.first = 1;") + " " +
                                   sha256_source("\n  import(\"/app.js\");\n");
  struct Case {
    const char* request;
    const char* file;
    const char* type;
    // Empty for files that are not HTML. The nested page has a policy without hashes, which still
    // gets script-src 'self'.
    std::optional<std::string> policy;
  } cases[] = {
      {"/", "index.html", "text/html", index_policy},
      {"/page", "page.html", "text/html",
       "default-src 'self'; script-src 'self' " + sha256_source("window.page = 1;")},
      {"/nested", "nested/index.html", "text/html", "default-src 'self'; script-src 'self'"},
      {"/app.js", "app.js", "text/javascript", std::nullopt},
      {"/style.css", "style.css", "text/css", std::nullopt},
      {"/data.json", "data.json", "application/json", std::nullopt},
      {"/has%20space.bin", "has space.bin", "application/octet-stream", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = serve_asset(context, c.request);
    ASSERT_TRUE(r) << c.request;
    EXPECT_EQ(text(r->body), read(site + c.file)) << c.request;
    EXPECT_EQ(r->content_type, c.type) << c.request;
    EXPECT_EQ(r->content_security_policy, c.policy) << c.request;
  }
}

TEST(AssetServing, TableWideHashesComeBeforeThePagesOwn) {
  static const std::string_view global[] = {"'sha256-AAAA'", "'sha256-BBBB'"};
  // A copy, so the shared fixture keeps its own hashes for the other tests.
  brelvane::AssetTable table = fixture_assets();
  table.script_hashes = global;
  AppContext context = fixture_context();
  context.assets = &table;
  auto r = serve_asset(context, "/page");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->content_security_policy,
            "default-src 'self'; script-src 'self' 'sha256-AAAA' "
            "'sha256-BBBB' " +
                sha256_source("window.page = 1;"));
}

TEST(AssetServing, CorruptStreamAndEmptyTable) {
  // index.html is found here but its stream does not decompress, so there is a reply with status
  // 500. With the empty table even the fallback page is missing, so there is no reply at all.
  static const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0x00};
  static const brelvane::EmbeddedAsset assets[] = {{"index.html", garbage, {}}};
  brelvane::AssetTable table{assets, {}};
  AppContext context;
  context.assets = &table;
  auto r = serve_asset(context, "/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);

  brelvane::AssetTable empty{};
  context.assets = &empty;
  EXPECT_FALSE(serve_asset(context, "/"));
}

TEST(AssetServing, ContentTypeByBytes) {
  auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  struct Case {
    const char* path;
    std::string body;
    const char* type;
  } cases[] = {
      {"favicon.png", "\x89PNG\r\n\x1a\n....", "image/png"},
      {"Font.abc.ttf", std::string("\0\1\0\0rest", 8), "font/ttf"},
      {"Font.otf", "OTTO....", "font/otf"},
      {"Font.woff2", "wOF2....", "font/woff2"},
      {"Font.woff", "wOFF....", "font/woff"},
      {"x.ttf", "plain", "application/octet-stream"},
      {"module.mjs", "export {}", "text/javascript"},
  };
  // Font and image types depend on the leading bytes: x.ttf with plain text in it is not taken for
  // a font. The script module has no signature and goes by its extension.
  for (const auto& c : cases) {
    EXPECT_EQ(brelvane::asset_content_type(c.path, bytes(c.body)), c.type) << c.path;
  }
}

// The real page build: every asset decompresses, every HTML asset lists exactly the hashes of
// its inline scripts, and what index.html loads is in the table.
TEST(EmbeddedPage, HashesAndReferencesMatchTheBuild) {
  const auto& table = brelvane::embedded_assets();
  AppContext context;
  context.assets = &table;
  bool has_index = false;
  for (const auto& asset : table.assets) has_index = has_index || asset.path == "index.html";
  ASSERT_TRUE(has_index) << "the page build gave no index.html";

  // Group 1 is the tag's attributes, group 2 the script text. The lazy match stops at the first
  // closing tag, so two scripts on a page stay two matches.
  const std::regex script(R"(<script([^>]*)>([\s\S]*?)</script)", std::regex::icase);
  // Asks for whitespace or the start before src, so an attribute such as data-src does not make an
  // inline script look external.
  const std::regex src(R"((^|\s)src\s*=)", std::regex::icase);
  for (const auto& asset : table.assets) {
    auto body = brelvane::brotli_decompress(asset.brotli);
    ASSERT_TRUE(body) << asset.path;
    std::string_view path = asset.path;
    // The size test comes first: for a path of 4 characters size() - 5 would wrap around and
    // substr would throw.
    if (path.size() < 5 || path.substr(path.size() - 5) != ".html") continue;
    std::string html = text(*body);
    std::vector<std::string> expected;
    for (std::sregex_iterator it(html.begin(), html.end(), script), end; it != end; ++it) {
      if (!std::regex_search((*it)[1].str(), src)) expected.push_back(sha256_source((*it)[2]));
    }
    std::vector<std::string> listed(asset.script_hashes.begin(), asset.script_hashes.end());
    // Compares order as well as content, so a missing, extra or swapped hash fails.
    EXPECT_EQ(listed, expected) << asset.path;
  }

  auto index = serve_asset(context, "/");
  ASSERT_TRUE(index);
  std::string html = text(index->body);
  EXPECT_NE(html.find("<title>Brelvane</title>"), std::string::npos);
  const std::regex ref(R"((?:src|href)="(/[^"]+)\")");
  int refs = 0;
  for (std::sregex_iterator it(html.begin(), html.end(), ref), end; it != end; ++it, ++refs) {
    std::string target = (*it)[1];
    auto r = serve_asset(context, target);
    ASSERT_TRUE(r);
    // A reply alone proves nothing, because an unknown path falls back to index.html. Only the
    // served path shows that the file itself is in the table.
    EXPECT_EQ("/" + r->path, target) << "index.html refers to a missing asset";
  }
  // Without this the loop would pass unnoticed if the pattern matched no reference.
  EXPECT_GT(refs, 0);
  auto favicon = serve_asset(context, "/favicon.png");
  ASSERT_TRUE(favicon);
  EXPECT_EQ(favicon->path, "favicon.png");
  EXPECT_EQ(favicon->content_type, "image/png");
  // The build's own icon: 128 × 128, 8-bit grey with alpha.
  ASSERT_GE(favicon->body.size(), 26u);
  const auto& b = favicon->body;
  // PNG stores its numbers with the high byte first: 00 00 00 80 reads as 128.
  auto be32 = [&](size_t at) {
    return unsigned(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
  };
  // After the 8-byte signature come the first chunk's 4-byte length and, at 12, its type. Its data
  // starts at 16 with width and height, then bit depth at 24 and colour type at 25, hence the
  // minimum of 26 bytes.
  EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 16), "IHDR");
  EXPECT_EQ(be32(16), 128u);
  EXPECT_EQ(be32(20), 128u);
  EXPECT_EQ(b[24], 8);
  EXPECT_EQ(b[25], 4);
}

}  // namespace
