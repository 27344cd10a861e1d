// The argument vector of each verb, parsed by position. The fixed tail of options is matched
// from the right, so a path that begins with "-" or reads like an option is still a path.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/result.h"

namespace cindral {

struct InspectArgs {  // inspect <path>... --json
  std::vector<std::string> paths;
};

// convert <path>... --to <target> --out <dir> --report <file> --progress
//   [--no-compress-kerning] [--legacy-kern] [--relink-family] [--subset <s>] [--instance <i>]
struct ConvertArgs {
  std::vector<std::string> paths;
  std::string target, out_dir, report;
  bool compress_kerning = true, legacy_kern = false, relink_family = false;
  std::optional<std::string> subset, instance;
};

struct SubsetArgs {  // subset <inspect|glyphs|plan|write> <request file>
  std::string action, request;
};

// family inspect <path>... --json | family <detect|plan> <request> --json |
// family write <request> --out <dir> --report <file> --progress
struct FamilyArgs {
  std::string action;
  std::vector<std::string> paths;
  std::string request, out_dir, report;
};

// transfer inspect <source> <target> --json | transfer plan <request> --json |
// transfer preview <request> --cache <dir> --json |
// transfer write <request> --out <dir> --report <file> --progress
struct TransferArgs {
  std::string action;
  std::string source, target, request, cache, out_dir, report;
};

using Command = std::variant<InspectArgs, ConvertArgs, SubsetArgs, FamilyArgs, TransferArgs>;

// `args` excludes the program name. A malformed vector gives the code "usage" with a message
// in params.message.
Result<Command> parse_command(const std::vector<std::string>& args);

}  // namespace cindral
