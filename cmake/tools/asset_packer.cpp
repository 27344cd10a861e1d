// Packs a folder of web assets into a C++ source: one brotli stream per file, and for every HTML
// file the SHA-256 policy sources of its inline scripts.
//
//   asset_packer --out FILE.cpp [--site DIR] [--add PATH=FILE]... [--icon RGBA_FILE]
//                [--function QUALIFIED_NAME]
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {

// Gathers the site folder and the explicitly added files into one map from table path to file,
// then builds a C++ source in memory. Each asset becomes a compressed byte array and a table row,
// and an HTML file with inline scripts also gets an array of hashes, taken from the bytes as read,
// before compression. An accessor function returning the table closes the source. The output file
// is replaced only after the whole text has been built, so a die() along the way leaves the
// previous one in place.
[[noreturn]] void die(const std::string& message) {
  std::cerr << "asset_packer: " << message << "\n";
  std::exit(1);
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes compress(const Bytes& data) {
  // size is the buffer's capacity going into the encoder and the stream's real length coming out,
  // hence the resize at the end.
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  Bytes out(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             data.size(), data.data(), &size, out.data())) {
    die("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string base64(const unsigned char* data, size_t n) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < n; i += 3) {
    // Three bytes fill 24 bits, read back as four 6-bit indexes. Missing bytes count as zero and
    // their characters become '='. The single byte "M" (0x4D) gives "TQ=="; a 32-byte digest gives
    // 44 characters ending in one '='.
    unsigned v = unsigned(data[i]) << 16;
    if (i + 1 < n) v |= unsigned(data[i + 1]) << 8;
    if (i + 2 < n) v |= data[i + 2];
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += i + 1 < n ? table[(v >> 6) & 63] : '=';
    out += i + 2 < n ? table[v & 63] : '=';
  }
  return out;
}

std::string sha256_source(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr)) {
    die("sha-256 failed");
  }
  // The single quotes belong to the policy syntax and are part of the returned text.
  return "'sha256-" + base64(digest, length) + "'";
}

std::string lower(std::string s) {
  // The cast matters because std::tolower is undefined for negative values, which a plain char can
  // hold for bytes from 0x80 up.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Policy sources of every inline script (a script element without a src attribute).
std::vector<std::string> inline_script_hashes(const std::string& html) {
  std::vector<std::string> hashes;
  // Lowering works byte by byte and keeps the length, so offsets found in low are valid in html.
  // Tags are matched in low, but the hash needs the original case.
  const std::string low = lower(html);
  size_t pos = 0;
  while ((pos = low.find("<script", pos)) != std::string::npos) {
    size_t after = pos + 7;
    // Rejects longer names that merely start the same way, such as "<scripting>"; the search
    // resumes after the 7 matched characters.
    if (after < low.size() && low[after] != '>' &&
        !std::isspace(static_cast<unsigned char>(low[after]))) {
      pos = after;
      continue;
    }
    size_t tag_end = low.find('>', after);
    if (tag_end == std::string::npos) break;
    std::string attributes = low.substr(after, tag_end - after);
    size_t close = low.find("</script", tag_end + 1);
    if (close == std::string::npos) break;
    bool external = false;
    // Looks for src as a whole attribute name: "data-src" fails because a '-' precedes it,
    // "srcset" because an 's' follows. Spaces before the '=' are accepted.
    for (size_t a = attributes.find("src"); a != std::string::npos;
         a = attributes.find("src", a + 3)) {
      bool starts = a == 0 || std::isspace(static_cast<unsigned char>(attributes[a - 1]));
      size_t e = a + 3;
      while (e < attributes.size() && std::isspace(static_cast<unsigned char>(attributes[e]))) ++e;
      if (starts && (e >= attributes.size() || attributes[e] == '=' || attributes[e] == '/'))
        external = true;
    }
    // Hashes the exact bytes between the tags, whitespace included. In "<script>a()</script>"
    // tag_end is 7 and close is 11, so 3 bytes from offset 8 are taken.
    if (!external)
      hashes.push_back(
          sha256_source(std::string_view(html).substr(tag_end + 1, close - tag_end - 1)));
    pos = close + 8;
  }
  return hashes;
}

std::string string_literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    // Octal escapes end after three digits, so a digit that follows in the text is not absorbed as
    // it could be with \x. A quote becomes \042. Escaping '?' keeps trigraphs from forming.
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x7f || c == '?') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

void write_bytes(std::ostream& out, const std::string& name, const Bytes& bytes) {
  out << "alignas(16) const std::uint8_t " << name << "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n";
    // Without the conversion the stream would print the byte as a character instead of a number.
    out << unsigned(bytes[i]) << ',';
  }
  out << "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string out_path, function = "brelvane::embedded_assets";
  std::optional<fs::path> site, icon;
  std::map<std::string, fs::path> files;  // table path -> file
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Advances the loop's own i, so the value just taken is not parsed again as an option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value for " + arg);
      return argv[++i];
    };
    if (arg == "--out") {
      out_path = value();
    } else if (arg == "--site") {
      site = value();
    } else if (arg == "--icon") {
      icon = value();
    } else if (arg == "--function") {
      function = value();
    } else if (arg == "--add") {
      std::string v = value();
      // Splits at the first '=', so the file name may contain more of them but the table path
      // cannot: "a=b=c" maps "a" to "b=c". Repeating a path replaces its earlier file.
      size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0) die("--add takes PATH=FILE");
      files[v.substr(0, eq)] = v.substr(eq + 1);
    } else {
      die("unknown argument " + arg);
    }
  }
  if (out_path.empty()) die("--out is required");

  // The sorted map fixes the order of rows and kAsset numbers, whatever order the folder is walked
  // in.
  std::map<std::string, fs::path> assets;
  if (site) {
    if (!fs::is_directory(*site)) die("no such folder " + site->string());
    for (const auto& entry : fs::recursive_directory_iterator(*site)) {
      if (!entry.is_regular_file()) continue;
      // Keys are relative to the site folder and use forward slashes on every platform.
      assets[fs::relative(entry.path(), *site).generic_string()] = entry.path();
    }
  }
  for (const auto& [path, file] : files) assets[path] = file;  // explicit files win

  std::ostringstream out;
  out << "// Generated by asset_packer from the page build; not edited by hand.\n"
      << "#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
      << "#include \"context/context.h\"\n\nnamespace {\n";
  std::vector<std::string> rows;
  int index = 0;
  for (const auto& [path, file] : assets) {
    Bytes data = read_file(file);
    std::string name = "kAsset" + std::to_string(index);
    write_bytes(out, name, compress(data));
    std::string hashes = "{}";
    // The match is case-sensitive, and a path that is only ".html" does not count. Other files
    // keep "{}", an empty list of hashes.
    if (path.size() > 5 && path.substr(path.size() - 5) == ".html") {
      auto list = inline_script_hashes(std::string(data.begin(), data.end()));
      if (!list.empty()) {
        out << "constexpr std::string_view " << name << "Hashes[] = {";
        for (const auto& h : list) out << string_literal(h) << ", ";
        out << "};\n";
        hashes = name + "Hashes";
      }
    }
    rows.push_back("    {" + string_literal(path) + ", " + name + ", " + hashes + "},\n");
    ++index;
  }
  // C++ has no empty arrays, so without rows kAssets is left out and the table is initialised with
  // "{}" instead.
  if (!rows.empty()) {
    out << "const brelvane::EmbeddedAsset kAssets[] = {\n";
    for (const auto& r : rows) out << r;
    out << "};\n";
  }
  if (icon) write_bytes(out, "kIcon", read_file(*icon));
  // The arrays stay local to the generated source; the functions below are outside the unnamed
  // namespace so that other sources can link to them.
  out << "}  // namespace\n\n";

  // Only the last "::" separates the function from its namespace: "a::b::c" gives namespace a::b
  // and function c.
  size_t sep = function.rfind("::");
  std::string ns = sep == std::string::npos ? "" : function.substr(0, sep);
  std::string fn = sep == std::string::npos ? function : function.substr(sep + 2);
  if (!ns.empty()) out << "namespace " << ns << " {\n";
  out << "const brelvane::AssetTable& " << fn << "() {\n  static const brelvane::AssetTable table{"
      << (rows.empty() ? "{}" : "kAssets") << ", {}};\n  return table;\n}\n";
  if (icon) out << "std::span<const std::uint8_t> embedded_window_icon() { return kIcon; }\n";
  if (!ns.empty()) out << "}  // namespace " << ns << "\n";

  std::string text = out.str();
  // Writes beside the target and renames afterwards, so the target never holds half-written text.
  // The inner block closes the stream before the rename.
  std::string tmp = out_path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary);
    f << text;
    if (!f) die("cannot write " + tmp);
  }
  fs::rename(tmp, out_path);
  return 0;
}
