// The application's JSON reader: every answer of the engine and every stored record passes it.
#include <string_view>

#include "json/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brelvane::json::Json out;
  brelvane::json::ReadError error;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (brelvane::json::parse_value(text, out, error)) (void)out.dump();
  brelvane::json::Reader skipping(text);
  if (skipping.skip_value()) (void)skipping.finish();
  return 0;
}
