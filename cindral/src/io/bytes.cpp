/*
 * Packs up to four characters into a big-endian 32-bit tag, padding short ones with spaces, and
 * unpacks it again.
 */
#include "io/bytes.h"

namespace cindral {

std::uint32_t make_tag(std::string_view t) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i)
    v = (v << 8) | (i < t.size() ? static_cast<std::uint8_t>(t[i]) : ' ');
  return v;
}

std::string tag_text(std::uint32_t tag) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(tag >> (24 - 8 * i));
  return s;
}

}  // namespace cindral
