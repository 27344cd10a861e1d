// The engine's request files, read by every verb that takes one: subset inspect and plan,
// family detect and plan, transfer plan. Seeds name real fonts, so readers get past the JSON.
#include "../fuzz_support.h"
#include "cli/args.h"
#include "verbs/family.h"
#include "verbs/subset.h"
#include "verbs/transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string req = fuzz::write_file("request.json", data, size);
  auto sink = [](const cindral::Json&) {};
  (void)cindral::run_subset(cindral::SubsetArgs{"inspect", req});
  (void)cindral::run_subset(cindral::SubsetArgs{"plan", req});
  for (const char* action : {"detect", "plan"}) {
    cindral::FamilyArgs f;
    f.action = action;
    f.request = req;
    cindral::run_family(f, sink);
  }
  cindral::TransferArgs t;
  t.action = "plan";
  t.request = req;
  cindral::run_transfer(t, sink);
  return 0;
}
