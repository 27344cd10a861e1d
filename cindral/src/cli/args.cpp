/*
 * Turns an argument vector into the Command of its verb, by argument count and fixed positions.
 * parse_command branches on the first argument and returns at the first form that fits, or else a
 * usage error showing the verb's syntax. convert has its own parser because an open list of paths
 * is followed by options that may be absent. Only the shape is checked: targets, paths and option
 * values are passed on as given.
 */
#include "cli/args.h"

namespace cindral {

namespace {

using Args = std::vector<std::string>;

Error usage(const std::string& message) { return make_error("usage", Json{{"message", message}}); }

// Does `args` end with `tail` at the right, with `*` standing for any one argument?
bool ends_with(const Args& args, std::size_t end, const std::vector<const char*>& tail) {
  // `end` is exclusive, so the tail covers the tail.size() arguments before it. This test also
  // keeps the unsigned subtraction below from wrapping.
  if (end < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const char* want = tail[i];
    if (std::string(want) != "*" && args[end - tail.size() + i] != want) return false;
  }
  return true;
}

Result<Command> parse_convert(const Args& a) {
  // Options follow "--progress" in a fixed order; each may be absent. Try every combination
  // from the one with the most options and keep the first under which the fixed block stands
  // in its place.
  struct Opt {
    const char* flag;
    bool value;
  };
  // The order is that of the command line, and an entry's index is its bit in the mask and its
  // number in the assignments below.
  const Opt opts[] = {{"--no-compress-kerning", false},
                      {"--legacy-kern", false},
                      {"--relink-family", false},
                      {"--subset", true},
                      {"--instance", true}};
  // Lists all 32 combinations, from 31 (every option) down to 0 (none).
  std::vector<int> masks;
  for (int bits = 5; bits >= 0; --bits)
    for (int m = 31; m >= 0; --m)
      if (__builtin_popcount(m) == bits) masks.push_back(m);
  for (int mask : masks) {
    std::size_t end = a.size();
    // Made anew for each mask, so values taken by a combination that fails do not leak into the
    // next.
    ConvertArgs c;
    bool fits = true;
    // Options are taken off from the right. For "--progress --legacy-kern --subset latin" mask 10
    // fits: bit 3 removes two arguments, bit 1 removes one, and `end` then stands just after
    // "--progress".
    for (int i = 4; i >= 0 && fits; --i) {
      if (!(mask & (1 << i))) continue;
      std::size_t width = opts[i].value ? 2 : 1;
      // The extra 1 keeps the verb from being taken as an option.
      if (end < 1 + width || a[end - width] != opts[i].flag) {
        fits = false;
        break;
      }
      if (i == 0) c.compress_kerning = false;
      if (i == 1) c.legacy_kern = true;
      if (i == 2) c.relink_family = true;
      if (i == 3) c.subset = a[end - 1];
      if (i == 4) c.instance = a[end - 1];
      end -= width;
    }
    if (!fits) continue;
    if (!ends_with(a, end, {"--to", "*", "--out", "*", "--report", "*", "--progress"})) continue;
    if (end < 8) continue;
    // The fixed block is seven long and starts at end - 7 with "--to", so its values lie at 6, 4
    // and 2 before the end. What stands between the verb and the block is paths.
    c.target = a[end - 6];
    c.out_dir = a[end - 4];
    c.report = a[end - 2];
    c.paths.assign(a.begin() + 1, a.begin() + static_cast<long>(end - 7));
    return Command(c);
  }
  return usage(
      "convert <path>... --to <target> --out <dir> --report <file> --progress "
      "[--no-compress-kerning] [--legacy-kern] [--relink-family] [--subset <s>] [--instance <i>]");
}

}  // namespace

Result<Command> parse_command(const Args& a) {
  if (a.empty()) return usage("a verb is required: inspect, convert, subset, family, transfer");
  const std::string& verb = a[0];
  if (verb == "inspect") {
    if (a.size() < 2 || a.back() != "--json") return usage("inspect <path>... --json");
    return Command(InspectArgs{Args(a.begin() + 1, a.end() - 1)});
  }
  if (verb == "convert") return parse_convert(a);
  if (verb == "subset") {
    if (a.size() != 3 ||
        (a[1] != "inspect" && a[1] != "glyphs" && a[1] != "plan" && a[1] != "write"))
      return usage("subset <inspect|glyphs|plan|write> <request file>");
    return Command(SubsetArgs{a[1], a[2]});
  }
  if (verb == "family") {
    FamilyArgs f;
    // A missing action becomes empty, matches no form and so reaches the usage error.
    f.action = a.size() > 1 ? a[1] : "";
    // Only the last argument is read as the flag; an earlier "--json" is taken as a path.
    if (f.action == "inspect" && a.size() >= 3 && a.back() == "--json") {
      f.paths.assign(a.begin() + 2, a.end() - 1);
      return Command(f);
    }
    if ((f.action == "detect" || f.action == "plan") && a.size() == 4 && a[3] == "--json") {
      f.request = a[2];
      return Command(f);
    }
    // Verb, action and request fill the first three places, so with exactly eight arguments the
    // tail's flags must stand at 3, 5 and 7.
    if (f.action == "write" && a.size() == 8 &&
        ends_with(a, 8, {"--out", "*", "--report", "*", "--progress"})) {
      f.request = a[2];
      f.out_dir = a[4];
      f.report = a[6];
      return Command(f);
    }
    return usage(
        "family inspect <path>... --json | family detect|plan <request> --json | family write "
        "<request> --out <dir> --report <file> --progress");
  }
  if (verb == "transfer") {
    TransferArgs t;
    t.action = a.size() > 1 ? a[1] : "";
    // The transfer forms have no open list, so each has one exact length, and checking it first
    // keeps the indexing in bounds.
    if (t.action == "inspect" && a.size() == 5 && a[4] == "--json") {
      t.source = a[2];
      t.target = a[3];
      return Command(t);
    }
    if (t.action == "plan" && a.size() == 4 && a[3] == "--json") {
      t.request = a[2];
      return Command(t);
    }
    if (t.action == "preview" && a.size() == 6 && a[3] == "--cache" && a[5] == "--json") {
      t.request = a[2];
      t.cache = a[4];
      return Command(t);
    }
    if (t.action == "write" && a.size() == 8 &&
        ends_with(a, 8, {"--out", "*", "--report", "*", "--progress"})) {
      t.request = a[2];
      t.out_dir = a[4];
      t.report = a[6];
      return Command(t);
    }
    return usage(
        "transfer inspect <source> <target> --json | transfer plan <request> --json | transfer "
        "preview <request> --cache <dir> --json | transfer write <request> --out <dir> --report "
        "<file> --progress");
  }
  return usage("unknown verb: " + verb);
}

}  // namespace cindral
