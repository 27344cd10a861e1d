#include "dropped/text.h"

#include <cstring>

namespace brelvane::dropped {
namespace {

// Length of the valid sequence at p (0 when invalid), or the length of the maximal invalid
// prefix through *bad.
std::size_t utf8_sequence(const unsigned char* p, std::size_t left, std::size_t* bad) {
  unsigned char c = p[0];
  *bad = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= left) return 0;
    unsigned char b = p[i];
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return 0;
    *bad = i + 1;
  }
  return need;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0, n = bytes.size();
  while (i < n) {
    std::size_t bad;
    std::size_t len = utf8_sequence(p + i, n - i, &bad);
    if (len > 0) {
      out.append(bytes.data() + i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0, n = bytes.size();
  while (i < n) {
    std::size_t bad;
    std::size_t len = utf8_sequence(p + i, n - i, &bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string os_error_text(int err) {
  char buffer[256];
  const char* text = ::strerror_r(err, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

std::string join_path(std::string_view base, std::string_view name) {
  std::string out(base);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::optional<std::string_view> file_name_of(std::string_view path) {
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.size() >= 2 && path.substr(path.size() - 2) == "/.") {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::optional<std::string_view> extension_of(std::string_view path) {
  auto name = file_name_of(path);
  if (!name) return std::nullopt;
  auto dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

std::string archive_stem(std::string_view path) {
  auto name = file_name_of(path);
  if (!name) return std::string();
  auto dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return lossy_utf8(*name);
  return lossy_utf8(name->substr(0, dot));
}

std::optional<std::string> parent_of(std::string_view path) {
  auto name = file_name_of(path);
  if (!name) return std::nullopt;
  std::string_view head = path.substr(0, std::size_t(name->data() - path.data()));
  while (head.size() > 1 && head.back() == '/') head.remove_suffix(1);
  return std::string(head);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

}  // namespace brelvane::dropped
