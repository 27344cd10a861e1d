#include "tables/layout_common.h"

namespace cindral {

bool read_coverage(ByteSpan data, std::size_t off, std::vector<std::uint16_t>& glyphs) {
  Reader r(data, off);
  std::uint16_t format = r.u16();
  std::uint16_t count = r.u16();
  if (!r.ok()) return false;
  if (format == 1) {
    for (std::uint16_t i = 0; i < count && r.ok(); ++i) glyphs.push_back(r.u16());
  } else if (format == 2) {
    for (std::uint16_t i = 0; i < count && r.ok(); ++i) {
      std::uint16_t start = r.u16(), end = r.u16();
      r.u16();
      if (end < start) return false;
      for (std::uint32_t g = start; g <= end; ++g) glyphs.push_back(static_cast<std::uint16_t>(g));
    }
  } else {
    return false;
  }
  return r.ok();
}

bool read_class_def(ByteSpan data, std::size_t off, std::vector<std::uint16_t>& classes) {
  Reader r(data, off);
  std::uint16_t format = r.u16();
  if (format == 1) {
    std::uint16_t start = r.u16(), count = r.u16();
    for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
      std::uint16_t c = r.u16();
      if (start + i < classes.size()) classes[start + i] = c;
    }
  } else if (format == 2) {
    std::uint16_t count = r.u16();
    for (std::uint16_t i = 0; i < count && r.ok(); ++i) {
      std::uint16_t start = r.u16(), end = r.u16(), c = r.u16();
      for (std::uint32_t g = start; g <= end && g < classes.size(); ++g) classes[g] = c;
    }
  } else {
    return false;
  }
  return r.ok();
}

bool read_feature_lookups(ByteSpan data, std::size_t feature_list, std::uint32_t tag,
                          std::map<std::uint16_t, std::vector<std::uint16_t>>& out) {
  if (!feature_list) return true;
  Reader f(data, feature_list);
  std::uint16_t count = f.u16();
  for (std::uint16_t i = 0; i < count && f.ok(); ++i) {
    std::uint32_t t = f.u32();
    std::uint16_t off = f.u16();
    if (!f.ok() || t != tag) continue;
    Reader ft(data, feature_list + off);
    ft.u16();  // feature parameters
    std::uint16_t n = ft.u16();
    auto& list = out[i];
    for (std::uint16_t k = 0; k < n && ft.ok(); ++k) list.push_back(ft.u16());
    if (!ft.ok()) return false;
  }
  return f.ok();
}

}  // namespace cindral
