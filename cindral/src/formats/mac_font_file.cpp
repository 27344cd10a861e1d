/*
 * Finds the resource map of a classic Mac font file and reads the fonts in it. open_mac_font_file
 * picks the source by extension and by whether a resource fork opens, then from_fork parses the
 * bytes and settles the file kind.
 */
#include "formats/mac_font_file.h"

#include <cctype>

#include "io/file.h"
#include "platform/resource_fork.h"

namespace cindral {
namespace {

// Upper limit of 256 MiB on what is read into memory, applied to data forks and resource forks
// alike.
constexpr std::uint64_t kMaxForkBytes = 256ull << 20;

std::string lower_extension(const std::filesystem::path& p) {
  std::string e = p.extension().string();
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

FaceResult<Bytes> read_data_fork(const std::filesystem::path& path) {
  FileRead file = read_regular_file(path.string(), kMaxForkBytes);
  // Tested before ok, so an oversized file is reported as unsupported and not as unreadable.
  if (file.too_large) return face_error("unsupported_format", {{"path", path.string()}});
  if (!file.ok) return face_error("unreadable_path", {{"path", path.string()}});
  return std::move(file.data);
}

FaceResult<MacFontFile> from_fork(ByteSpan fork, MacFileKind kind) {
  auto fonts = read_mac_fonts(fork);
  if (!fonts) return fonts.error();
  MacFontFile file;
  file.kind = kind;
  // Only dfont is kept as given; otherwise the contents decide. Type 1 data without any sfnt makes
  // an lwfn, and a fork with both is a suitcase.
  if (kind != MacFileKind::dfont)
    file.kind = fonts->sfnts.empty() && fonts->type1 ? MacFileKind::lwfn : MacFileKind::suitcase;
  file.fonts = std::move(fonts.value());
  return file;
}

}  // namespace

std::string MacFontFile::format() const {
  switch (kind) {
    case MacFileKind::dfont:
      return "dfont";
    case MacFileKind::lwfn:
      return "lwfn";
    case MacFileKind::suitcase:
      break;
  }
  return "suitcase";
}

FaceResult<MacFontFile> open_mac_font_file(const std::filesystem::path& path) {
  // The extension alone selects this path, in any letter case, and the resource fork is then not
  // consulted.
  if (lower_extension(path) == ".dfont") {
    auto data = read_data_fork(path);
    if (!data) return data.error();
    if (data->empty()) return face_error("empty_file", {{"path", path.string()}});
    return from_fork(*data, MacFileKind::dfont);
  }
  auto reader = brelvane::platform::ResourceForkReader::open(path.string());
  if (reader) {
    if (reader->size() > kMaxForkBytes)
      return face_error("unsupported_format", {{"path", path.string()}});
    Bytes fork(static_cast<std::size_t>(reader->size()));
    // A short read counts as failure, since the rest of the buffer would not hold file data.
    if (reader->read_at(0, fork.data(), fork.size()) != static_cast<long>(fork.size()))
      return face_error("unreadable_path", {{"path", path.string()}});
    return from_fork(fork, MacFileKind::suitcase);
  }
  // Without a fork, a data fork holding a resource map (a suitcase stored flat) still reads.
  auto data = read_data_fork(path);
  if (!data) return data.error();
  if (looks_like_resource_fork(*data)) return from_fork(*data, MacFileKind::suitcase);
  return face_error("no_resource_fork", {{"path", path.string()}});
}

}  // namespace cindral
