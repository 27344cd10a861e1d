// cindral: the font engine. One verb per run; answers on stdout (one JSON document, or one JSON
// line per event with --progress), short diagnostics on stderr.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/args.h"
#include "verbs/convert.h"
#include "verbs/family.h"
#include "verbs/inspect.h"
#include "verbs/subset.h"
#include "verbs/transfer.h"

using namespace cindral;

namespace {

void print_line(const Json& j) {
  // Bytes that are not UTF-8 (in a path, say) become U+FFFD rather than ending the run.
  std::string line = j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  auto command = parse_command(args);
  if (!command) {
    std::fprintf(stderr, "cindral: usage: %s\n",
                 command.error().params["message"].get<std::string>().c_str());
    return 2;
  }
  if (auto* inspect = std::get_if<InspectArgs>(&*command)) {
    print_line(inspect_paths(inspect->paths));
    return 0;
  }
  if (auto* convert = std::get_if<ConvertArgs>(&*command)) {
    const std::string& t = convert->target;
    if (t != "otf" && t != "ttf" && t != "woff" && t != "woff2") {
      std::fprintf(stderr, "cindral: unknown target format: %s\n", t.c_str());
      return 2;
    }
    return run_convert(*convert, print_line);
  }
  if (auto* subset = std::get_if<SubsetArgs>(&*command)) {
    Json answer = run_subset(*subset);
    print_line(answer);
    return answer.contains("error") ? 1 : 0;
  }
  if (auto* family = std::get_if<FamilyArgs>(&*command)) return run_family(*family, print_line);
  return run_transfer(std::get<TransferArgs>(*command), print_line);
}
