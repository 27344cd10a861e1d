// SHA-256 digests, written as lowercase hexadecimal.
#pragma once

#include <cstdint>
#include <string>

#include "io/bytes.h"

namespace cindral {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void add(ByteSpan data);
  void add_u32(std::uint32_t v);
  void add_i32(std::int32_t v) { add_u32(static_cast<std::uint32_t>(v)); }
  void add_text(const std::string& s);
  std::string hex();  // finishes the digest

 private:
  void* ctx_;
};

std::string sha256_hex(ByteSpan data);

}  // namespace cindral
