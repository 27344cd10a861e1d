/*
 * Decodes UTF-8 one sequence at a time and builds the well-formedness check and the lossy
 * conversion on that single decoder. Both walk the text by the length that next_utf8 returns,
 * which is at least 1, so they move forward on bad bytes too.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace brelvane {

Utf8Sequence next_utf8(std::string_view s) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(0);
  if (c < 0x80) return {1, c};
  std::size_t n;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {1, std::nullopt};
  }
  // The bounds of the second byte exclude overlong forms, surrogates and values past U+10FFFF.
  for (std::size_t k = 1; k < n; ++k) {
    const bool ok = k < s.size() && (k == 1 ? b(k) >= lo && b(k) <= hi : (b(k) & 0xC0) == 0x80);
    // Only the k bytes that fitted are consumed, so the offending byte is read again as a new
    // start. E2 82 41 gives length 2 without a code point, then 'A'.
    if (!ok) return {k, std::nullopt};
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  return {n, cp};
}

bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::uint64_t word;
    // Eight bytes with no high bit set are all ASCII and need no decoding.
    if (i + 8 <= s.size() && (std::memcpy(&word, s.data() + i, 8), !(word & 0x8080808080808080u))) {
      i += 8;
      continue;
    }
    const Utf8Sequence seq = next_utf8(s.substr(i));
    if (!seq.code_point) return false;
    i += seq.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Sequence seq = next_utf8(s.substr(i));
    if (seq.code_point)
      out.append(s.substr(i, seq.length));
    else
      out += "\xEF\xBF\xBD";
    i += seq.length;
  }
  return out;
}

}  // namespace brelvane
