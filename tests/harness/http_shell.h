// A shell for the browser tests: the page, the commands and the shell services served over
// loopback HTTP, with test controls for dialogs, drags and the recorded outside calls.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/shell.h"

namespace brelvane::harness {

struct HttpShellOptions {
  int stop_fd = 0;  // serving ends when this descriptor reaches end of file
  std::function<void(const std::string&)> announce;  // receives the page URL once listening
};

class HttpShell : public ShellBuilder {
 public:
  explicit HttpShell(HttpShellOptions options);
  ~HttpShell() override;
  void register_service(std::string_view name) override;
  void manage(std::shared_ptr<Runs> runs) override;
  void set_command_handler(CommandHandler handler) override;
  void set_startup_hook(StartupHook hook) override;
  // Listens on 127.0.0.1 at an ephemeral port and serves until the stop descriptor ends or the
  // process gets SIGINT or SIGTERM.
  std::optional<std::string> run(std::shared_ptr<const AppContext> context) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace brelvane::harness
