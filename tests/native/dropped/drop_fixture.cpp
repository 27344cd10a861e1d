/*
 * Builds test input byte by byte and gives each test its own folder tree to use it in. ZIP
 * archives are written little-endian, resource forks and AppleDouble files big-endian, each
 * through its own pair of integer helpers. The header fields can be overridden separately from the
 * payload, so an archive can be made to contradict itself. The fixture creates the sandbox before
 * a test and deletes it afterwards.
 */
#include "drop_fixture.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace drop_test {
namespace {

// Low byte first, as ZIP requires: 0x04034b50 comes out as 50 4B 03 04, which starts with the
// letters PK.
void put16(std::string& out, std::uint32_t v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
// High byte first, the order used in resource forks and AppleDouble headers.
void put16be(std::string& out, std::uint32_t v) {
  out += char((v >> 8) & 0xFF);
  out += char(v & 0xFF);
}
void put32be(std::string& out, std::uint32_t v) {
  put16be(out, v >> 16);
  put16be(out, v & 0xFFFF);
}

}  // namespace

std::string noise(std::size_t size) {
  std::string out(size, '\0');
  // A fixed non-zero seed gives the same bytes on every run. It must not be zero, because the
  // shifts and XORs below would then yield only zeros.
  std::uint32_t x = 2463534242u;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x);
  }
  return out;
}

std::string raw_deflate(const std::string& data) {
  z_stream z{};
  // Negative window bits leave out the zlib header and checksum, since ZIP method 8 stores a bare
  // deflate stream.
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound reserves enough room for a single Z_FINISH call to end the stream. The string is
  // cut to the real length afterwards.
  std::string out(deflateBound(&z, uLong(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string build_zip(const std::vector<ZipMember>& members, const ZipOptions& options) {
  std::string body, directory;
  for (const auto& m : members) {
    // Non-empty raw_data wins over the deflate flag and is stored as it is. The CRC and the
    // uncompressed size still come from data.
    std::string packed = !m.raw_data.empty() ? m.raw_data
                         : m.deflate         ? raw_deflate(m.data)
                                             : m.data;
    // An override changes only the number in the headers; the packing above still follows the
    // deflate flag.
    std::uint16_t method = m.method.value_or(m.deflate ? 8 : 0);
    std::uint32_t crc = m.crc.value_or(std::uint32_t(
        crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), uInt(m.data.size()))));
    std::uint32_t csize = m.compressed_size.value_or(std::uint32_t(packed.size()));
    std::uint32_t usize = m.uncompressed_size.value_or(std::uint32_t(m.data.size()));
    // Taken before the local header is appended, because the directory entry must point at its
    // start. A first member with a 5-byte name and 10 packed bytes puts the second at 30 + 5 + 10
    // = 45.
    std::uint32_t offset = std::uint32_t(body.size());
    put32(body, 0x04034b50);
    put16(body, 20);
    put16(body, m.flags);
    put16(body, method);
    put32(body, 0);
    put32(body, crc);
    put32(body, csize);
    put32(body, usize);
    put16(body, std::uint32_t(m.name.size()));
    put16(body, 0);
    body += m.name;
    body += packed;

    put32(directory, 0x02014b50);
    // The high byte names the host system that gives the external attributes their meaning. The
    // default host 3 is Unix, giving 0x0314.
    put16(directory, (std::uint32_t(m.host) << 8) | 20);
    put16(directory, 20);
    put16(directory, m.flags);
    put16(directory, method);
    put32(directory, 0);
    put32(directory, crc);
    put32(directory, csize);
    put32(directory, usize);
    put16(directory, std::uint32_t(m.name.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, m.external);
    put32(directory, offset);
    directory += m.name;
  }
  std::string out = body + directory;
  // The locator goes between the directory and the end record, which is where readers look for it.
  // Its 64-bit offset is written as two zero halves.
  if (options.zip64_locator) {
    put32(out, 0x07064b50);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 1);
  }
  std::uint16_t total = options.total_entries.value_or(std::uint16_t(members.size()));
  put32(out, 0x06054b50);
  put16(out, options.disk.value_or(0));
  put16(out, 0);
  put16(out, total);
  put16(out, total);
  // Size and offset cover the directory alone, so an added locator does not change them.
  put32(out, std::uint32_t(directory.size()));
  put32(out, std::uint32_t(body.size()));
  put16(out, std::uint32_t(options.comment.size()));
  out += options.comment;
  // The comment length above does not include these bytes, so they lie past the declared end of
  // the archive.
  out += options.trailing;
  return out;
}

std::string resource_fork_with_types(const std::vector<std::string>& types,
                                     std::optional<std::uint16_t> stored_count) {
  // Header, then a map: 24 reserved/header bytes, type list offset, attributes, type list.
  std::string map(24, '\0');
  put16be(map, 28);  // type list offset from the map's start
  put16be(map, 0);   // name list offset (unused here)
  // The format stores the number of types minus one: two types give 1, and an empty list wraps to
  // 65535, which means none.
  put16be(map, stored_count.value_or(std::uint16_t(types.size() - 1)));
  for (const auto& t : types) {
    map += t;
    // Each type takes 8 bytes: its code, a resource count minus one, and a list offset. Codes are
    // appended unchecked, so they must be exactly four characters long.
    put16be(map, 0);
    put16be(map, 0);
  }
  std::string fork;
  put32be(fork, 256);  // data offset
  // The map follows the 16-byte header directly. The data length is zero, so nothing needs to
  // exist at the data offset.
  put32be(fork, 16);   // map offset
  put32be(fork, 0);
  put32be(fork, std::uint32_t(map.size()));
  return fork + map;
}

std::string apple_double(const std::string& fork) {
  std::string out;
  put32be(out, 0x00051607);
  put32be(out, 0x00020000);
  out += std::string(16, ' ');
  put16be(out, 2);
  // The header takes 26 bytes and the two entries 12 each, so Finder info starts at 50. Its 32
  // bytes put the fork at 82.
  put32be(out, 9);  // Finder info entry before the fork
  put32be(out, 50);
  put32be(out, 32);
  put32be(out, 2);
  put32be(out, 82);
  put32be(out, std::uint32_t(fork.size()));
  out += std::string(32, '\0');
  return out + fork;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void make_dirs(const std::string& path) { fs::create_directories(path); }

std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    // Links are tested first because is_directory follows them, and a link to a folder would
    // otherwise be recorded as a folder.
    if (it->is_symlink()) {
      out[rel] = "link:" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "dir";
    } else {
      out[rel] = "file:" + read_file(it->path().string());
    }
  }
  return out;
}

void DropTest::SetUp() {
  std::string base = (fs::temp_directory_path() / "brelvane-drop-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so base holds the real folder name only after this
  // call.
  ASSERT_NE(::mkdtemp(base.data()), nullptr);
  root_ = base;
  make_dirs(at("home"));
  make_dirs(at("tmp"));
  ::setenv("HOME", at("home").c_str(), 1);
  ::setenv("TMPDIR", at("tmp").c_str(), 1);
}

void DropTest::TearDown() {
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing; the result is ignored.
  fs::remove_all(root_, ec);
}

}  // namespace drop_test
