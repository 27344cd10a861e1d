// Bounds-checked big-endian reading and writing of font data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cindral {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

// Reads from a span; every read past the end fails (sets `ok` false and gives zero), so a
// parser checks `ok()` once after a run of reads instead of after each.
class Reader {
 public:
  Reader() = default;
  explicit Reader(ByteSpan data, std::size_t pos = 0) : data_(data), pos_(pos) {
    if (pos_ > data_.size()) fail();
  }

  bool ok() const { return ok_; }
  std::size_t pos() const { return pos_; }
  std::size_t size() const { return data_.size(); }
  std::size_t remaining() const { return ok_ ? data_.size() - pos_ : 0; }
  ByteSpan data() const { return data_; }

  void seek(std::size_t pos) {
    if (pos > data_.size())
      fail();
    else
      pos_ = pos;
  }
  void skip(std::size_t n) {
    if (n > remaining())
      fail();
    else
      pos_ += n;
  }

  std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)); }
  std::int8_t i8() { return static_cast<std::int8_t>(take(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(take(2)); }
  std::int16_t i16() { return static_cast<std::int16_t>(take(2)); }
  std::uint32_t u24() { return static_cast<std::uint32_t>(take(3)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
  std::int32_t i32() { return static_cast<std::int32_t>(take(4)); }
  std::uint64_t u64() { return take(8); }
  std::uint32_t tag() { return u32(); }

  // A sub-span of n bytes at the current position; empty (and failed) when it does not fit.
  ByteSpan bytes(std::size_t n) {
    if (n > remaining()) {
      fail();
      return {};
    }
    ByteSpan s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

 private:
  std::uint64_t take(std::size_t n) {
    if (n > remaining()) {
      fail();
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | data_[pos_ + i];
    pos_ += n;
    return v;
  }
  void fail() {
    ok_ = false;
    pos_ = data_.size();
  }

  ByteSpan data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// A span of `len` bytes at `offset` of `data`, or none when it does not fit.
inline std::optional<ByteSpan> slice(ByteSpan data, std::size_t offset, std::size_t len) {
  if (offset > data.size() || len > data.size() - offset) return std::nullopt;
  return data.subspan(offset, len);
}

// Appends big-endian values to a byte vector.
class Writer {
 public:
  Writer() = default;
  explicit Writer(Bytes initial) : out_(std::move(initial)) {}

  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) { put(v, 2); }
  void i16(std::int16_t v) { put(static_cast<std::uint16_t>(v), 2); }
  void u24(std::uint32_t v) { put(v, 3); }
  void u32(std::uint32_t v) { put(v, 4); }
  void i32(std::int32_t v) { put(static_cast<std::uint32_t>(v), 4); }
  void u64(std::uint64_t v) { put(v, 8); }
  void tag(std::string_view t) {
    for (std::size_t i = 0; i < 4; ++i)
      out_.push_back(i < t.size() ? static_cast<std::uint8_t>(t[i]) : ' ');
  }
  void bytes(ByteSpan b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }
  void reserve(std::size_t n) { out_.reserve(n); }
  void pad4() {
    while (out_.size() % 4) out_.push_back(0);
  }

  // Overwrites a big-endian u16/u32 at a position already written.
  void patch_u16(std::size_t at, std::uint16_t v) {
    out_[at] = v >> 8;
    out_[at + 1] = v & 0xff;
  }
  void patch_u32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  }

  std::size_t size() const { return out_.size(); }
  const Bytes& data() const { return out_; }
  Bytes take() { return std::move(out_); }

 private:
  void put(std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  Bytes out_;
};

std::uint32_t make_tag(std::string_view t);
std::string tag_text(std::uint32_t tag);

}  // namespace cindral
