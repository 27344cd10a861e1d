// convert over a mutated font with every option: the last byte of the input picks the target,
// the kerning options, relinking, a subset and an instance; the rest is the font. Outputs and
// the report land in a scratch folder emptied after every run.
#include "../fuzz_support.h"
#include "cli/args.h"
#include "verbs/convert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t options = data[size - 1];
  --size;
  static const char* kTargets[] = {"otf", "ttf", "woff", "woff2"};
  static const char* kInstances[] = {"Medium", "wght=700", "wght=100,wdth=75"};
  cindral::ConvertArgs args;
  args.paths = {fuzz::write_file("in.ttf", data, size)};
  args.target = kTargets[options & 3];
  args.out_dir = (fuzz::scratch() / "out").string();
  args.report = (fuzz::scratch() / "out" / "report.json").string();
  args.compress_kerning = !(options & 4);
  args.legacy_kern = options & 8;
  args.relink_family = options & 16;
  if (options & 32) args.subset = "U+0020-007E,U+00C0-00FF";
  if (options & 64) args.instance = kInstances[(options >> 1) % 3];
  (void)cindral::run_convert(args, [](const cindral::Json&) {});
  fuzz::clear("out");
  return 0;
}
