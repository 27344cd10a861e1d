/*
 * Adds a variable TrueType font's cvar deltas to the 16-bit values of its cvt table for one set of
 * normalized coordinates. apply_cvar walks the tuple headers and their packed data with two
 * readers in step, scales each tuple's deltas by tuple_scalar and sums them as doubles. Results
 * are written only after every tuple has been read, so damaged cvar data leaves the output as it
 * was.
 */
#include "subset/cvar.h"

#include <cmath>
#include <optional>

#include "tables/basic.h"

namespace cindral::subset {

namespace {

constexpr std::uint16_t kSharedPoints = 0x8000;
constexpr std::uint16_t kEmbeddedPeak = 0x8000;
constexpr std::uint16_t kIntermediate = 0x4000;
constexpr std::uint16_t kPrivatePoints = 0x2000;

Error bad(const std::string& what) { return corrupt_table("cvar", what); }

// Packed point numbers; none means every value.
std::optional<std::vector<std::uint32_t>> read_points(Reader& r) {
  std::uint32_t count = r.u8();
  // The high bit marks a two-byte count: 0x81 0x02 means 258.
  if (count & 0x80) count = ((count & 0x7f) << 8) | r.u8();
  if (count == 0) return std::nullopt;
  std::vector<std::uint32_t> points;
  std::uint32_t last = 0;
  while (points.size() < count && r.ok()) {
    std::uint8_t control = r.u8();
    int run = (control & 0x7f) + 1;
    for (int i = 0; i < run && points.size() < count && r.ok(); ++i) {
      // Each number is a step from the previous one, so steps 5, 1, 4 give points 5, 6, 10.
      last += (control & 0x80) ? r.u16() : r.u8();
      points.push_back(last);
    }
  }
  return points;
}

std::vector<std::int32_t> read_deltas(Reader& r, std::size_t count) {
  std::vector<std::int32_t> deltas;
  while (deltas.size() < count && r.ok()) {
    std::uint8_t control = r.u8();
    int run = (control & 0x3f) + 1;
    // A run of zeros takes no data bytes: control 0x83 alone yields four zeros, while 0x41 is
    // followed by two 16-bit deltas.
    for (int i = 0; i < run && deltas.size() < count && r.ok(); ++i)
      deltas.push_back((control & 0x80) ? 0 : (control & 0x40) ? r.i16() : r.i8());
  }
  return deltas;
}

double tuple_scalar(const std::vector<double>& peak, const std::vector<double>* start,
                    const std::vector<double>* end, const std::vector<double>& coords) {
  double scalar = 1;
  for (std::size_t a = 0; a < peak.size(); ++a) {
    double p = peak[a], c = a < coords.size() ? coords[a] : 0;
    if (p == 0 || c == p) continue;
    if (start) {
      double s = (*start)[a], e = (*end)[a];
      if (c < s || c > e) return 0;
      scalar *= c < p ? (p == s ? 1 : (c - s) / (p - s)) : (e == p ? 1 : (e - c) / (e - p));
    } else {
      if (c == 0 || (c < 0) != (p < 0) || std::fabs(c) > std::fabs(p)) return 0;
      scalar *= c / p;
    }
  }
  return scalar;
}

}  // namespace

Status apply_cvar(ByteSpan cvar, const std::vector<double>& coords, const TableMap& source,
                  TableMap& out) {
  if (cvar.empty()) return ok_status();
  auto src = source.find(make_tag("cvt "));
  auto dst = out.find(make_tag("cvt "));
  if (src == source.end() || dst == out.end()) return ok_status();
  std::size_t values = src->second.size() / 2;
  std::vector<double> delta(values, 0);
  Reader r(cvar);
  r.skip(4);
  std::uint16_t count_field = r.u16(), data_at = r.u16();
  if (!r.ok() || data_at > cvar.size()) return bad("header");
  std::uint16_t count = count_field & 0x0fff;
  std::size_t axes = coords.size();
  Reader data(cvar, data_at);
  std::optional<std::vector<std::uint32_t>> shared;
  // Shared points come before the first tuple's data, so they must be read first.
  if (count_field & kSharedPoints) shared = read_points(data);
  for (std::uint16_t t = 0; t < count; ++t) {
    std::uint16_t size = r.u16(), index = r.u16();
    if (!(index & kEmbeddedPeak)) return bad("tuple without a peak");
    std::vector<double> peak(axes), start(axes), end(axes);
    for (auto& v : peak) v = r.i16() / 16384.0;
    bool intermediate = index & kIntermediate;
    if (intermediate) {
      for (auto& v : start) v = r.i16() / 16384.0;
      for (auto& v : end) v = r.i16() / 16384.0;
    }
    if (!r.ok()) return bad("tuple headers");
    // Taken before the scalar test, so that a skipped tuple still moves data on to the next one.
    auto body = data.bytes(size);
    if (!data.ok()) return bad("tuple data");
    double scalar =
        tuple_scalar(peak, intermediate ? &start : nullptr, intermediate ? &end : nullptr, coords);
    if (scalar == 0) continue;
    Reader d(body);
    std::optional<std::vector<std::uint32_t>> points =
        (index & kPrivatePoints) ? read_points(d) : shared;
    std::size_t n = points ? points->size() : values;
    auto deltas = read_deltas(d, n);
    if (!d.ok() || deltas.size() != n) return bad("deltas");
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t at = points ? (*points)[i] : i;
      if (at < values) delta[at] += scalar * deltas[i];
    }
  }
  Bytes& cvt = dst->second;
  if (cvt.size() < values * 2) return bad("cvt");
  for (std::size_t i = 0; i < values; ++i) {
    std::int32_t old =
        static_cast<std::int16_t>((src->second[2 * i] << 8) | src->second[2 * i + 1]);
    // Rounding only the sum matters: two contributions of 0.4 add 1, where rounding each would add
    // 0. Halves go up, so -2.5 becomes -2.
    std::int32_t v = old + static_cast<std::int32_t>(std::floor(delta[i] + 0.5));
    v = std::max(-0x8000, std::min(0x7fff, v));
    cvt[2 * i] = static_cast<std::uint8_t>((v >> 8) & 0xff);
    cvt[2 * i + 1] = static_cast<std::uint8_t>(v & 0xff);
  }
  return ok_status();
}

}  // namespace cindral::subset
