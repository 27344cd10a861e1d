// The application's window shell on GTK 3 and WebKitGTK.
#pragma once

#include <memory>

#include "base/shell.h"

namespace brelvane::platform {

// Implements the ShellBuilder interface while keeping its data in a State type that is only
// declared here, so code including this header needs no GTK or WebKitGTK headers.
class GtkShell : public ShellBuilder {
 public:
  GtkShell();
  ~GtkShell() override;
  void register_service(std::string_view name) override;
  void manage(std::shared_ptr<Runs> runs) override;
  void set_command_handler(CommandHandler handler) override;
  void set_startup_hook(StartupHook hook) override;
  std::optional<std::string> run(std::shared_ptr<const AppContext> context) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace brelvane::platform
