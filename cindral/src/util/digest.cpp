/*
 * Computes SHA-256 through an OpenSSL context that the constructor sets up, the add methods feed
 * and hex finishes.
 */
#include "util/digest.h"

#include <openssl/evp.h>

#include "rights/rights.h"

namespace cindral {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::add(ByteSpan data) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
}

// Big-endian on any host: 258 goes in as 0, 0, 1, 2.
void Sha256::add_u32(std::uint32_t v) {
  std::uint8_t b[4] = {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8),
                       std::uint8_t(v)};
  add(b);
}

// The length prefix keeps "ab", "c" apart from "a", "bc".
void Sha256::add_text(const std::string& s) {
  add_u32(static_cast<std::uint32_t>(s.size()));
  add(ByteSpan(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// Finalises the context, so call it once, after the last add.
std::string Sha256::hex() {
  std::uint8_t out[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out, &len);
  return to_hex(ByteSpan(out, len));
}

std::string sha256_hex(ByteSpan data) {
  Sha256 h;
  h.add(data);
  return h.hex();
}

}  // namespace cindral
