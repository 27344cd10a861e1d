// Kept apart from startup.cpp so that tests can start the application with a context of their own.
#include "lib/startup.h"

namespace brelvane {

void run(ShellBuilder& shell) {
  run_with(shell, [] { return build_app_context(embedded_assets()); });
}

}  // namespace brelvane
