// Process entry and application start-up.
#pragma once

#include <functional>
#include <string_view>

#include "base/shell.h"
#include "context/context.h"

namespace brelvane {

// Ignores SIGPIPE and reopens closed standard descriptors 0 to 2 on /dev/null.
void prepare_process();

// Assembles the application on the shell (services, state, command handler, start-up hook),
// builds the compiled-in context on its own thread and runs the shell's event loop. Returns when
// the loop ends; every start-up failure is fatal.
void run(ShellBuilder& shell);

// The same with the context built by `build` (run passes build_app_context(embedded_assets())).
void run_with(ShellBuilder& shell, const std::function<AppContext()>& build);

// Writes the message on standard error and aborts the process.
[[noreturn]] void fatal(std::string_view message);

}  // namespace brelvane
