// AppleDouble companions ("._name", "__MACOSX/...") as opened beside a font: the entry table,
// the resource fork it points to and the fonts in that fork, FOND records included.
#include "../fuzz_support.h"
#include "formats/mac_font_file.h"
#include "platform/resource_fork.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::scratch();
  (void)brelvane::platform::apple_double_fork_span(data, size);
  // a suitcase with an empty data fork, its resource fork in the AppleDouble companion
  fuzz::write_file("Suitcase", nullptr, 0);
  fuzz::write_file("._Suitcase", data, size);
  (void)cindral::open_mac_font_file(fuzz::scratch() / "Suitcase");
  return 0;
}
