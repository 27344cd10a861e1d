// Renders the project's icon image into the window icon (raw 8-bit RGBA) and the favicon
// (PNG, 8-bit grey with alpha).
//
//   icon_maker SOURCE --rgba SIZE OUT --grey-png SIZE OUT
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Renders the source image twice, once for each requested size. The first rendering is written as
// bare RGBA rows, the second is reduced to grey and alpha and wrapped in a PNG assembled by hand,
// with zlib supplying the compression and the checksums. Any failed step ends the program with
// status 1.
[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "icon_maker: %s\n", message.c_str());
  std::exit(1);
}

// Straight (non-premultiplied) RGBA rows of the source rendered at size × size.
std::vector<unsigned char> render(const char* source, int size) {
  GError* error = nullptr;
  // FALSE gives up the aspect ratio, so a source that is not square is stretched to exactly size ×
  // size.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(source, size, size, FALSE, &error);
  if (!pixbuf) die(error ? error->message : "cannot load the source image");
  if (gdk_pixbuf_get_width(pixbuf) != size || gdk_pixbuf_get_height(pixbuf) != size ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    die("unexpected rendering");
  }
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::vector<unsigned char> rgba(size_t(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Rows are stepped by stride, not by width times channels, because a pixbuf may pad the end
      // of a row.
      const guchar* p = pixels + y * stride + x * channels;
      unsigned char* q = &rgba[(size_t(y) * size + x) * 4];
      q[0] = p[0];
      q[1] = p[1];
      q[2] = p[2];
      // A source without an alpha channel becomes fully opaque.
      q[3] = channels == 4 ? p[3] : 255;
    }
  }
  g_object_unref(pixbuf);
  return rgba;
}

void put32(std::string& out, unsigned v) {
  // Most significant byte first, as PNG requires: 258 is written as 00 00 01 02.
  for (int s = 24; s >= 0; s -= 8) out += char((v >> s) & 0xff);
}

void chunk(std::string& out, const char* type, const std::string& data) {
  // The length counts the data alone, while the CRC below also covers the four type characters.
  put32(out, unsigned(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put32(out, unsigned(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

std::string grey_alpha_png(const std::vector<unsigned char>& rgba, int size) {
  std::string raw;
  for (int y = 0; y < size; ++y) {
    raw += '\0';  // filter: none
    for (int x = 0; x < size; ++x) {
      const unsigned char* p = &rgba[(size_t(y) * size + x) * 4];
      // The weights add up to 1000 and the 500 rounds to nearest: white stays 255, pure red gives
      // 76745 / 1000 = 76. Alpha is stored separately and does not darken the grey.
      raw += char((p[0] * 299 + p[1] * 587 + p[2] * 114 + 500) / 1000);
      raw += char(p[3]);
    }
  }
  // length is the buffer's capacity until compress2 replaces it with the packed size.
  uLongf length = compressBound(uLong(raw.size()));
  std::string packed(length, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &length,
                reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 9) != Z_OK) {
    die("zlib failed");
  }
  packed.resize(length);
  std::string header;
  put32(header, unsigned(size));
  put32(header, unsigned(size));
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  header += std::string("\x08\x04\x00\x00\x00", 5);  // depth 8, grey + alpha
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return png;
}

void write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) die("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8 || std::string(argv[2]) != "--rgba" || std::string(argv[5]) != "--grey-png") {
    die("usage: icon_maker SOURCE --rgba SIZE OUT --grey-png SIZE OUT");
  }
  // atoi returns 0 for text that is not a number, so the check below rejects that too.
  const int rgba_size = std::atoi(argv[3]), png_size = std::atoi(argv[6]);
  if (rgba_size <= 0 || png_size <= 0) die("bad size");
  auto rgba = render(argv[1], rgba_size);
  write(argv[4], std::string(rgba.begin(), rgba.end()));
  // Renders from the source again rather than rescaling the first result.
  write(argv[7], grey_alpha_png(render(argv[1], png_size), png_size));
  return 0;
}
