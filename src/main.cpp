// brelvane: the application in its GTK window.
#include "lib/startup.h"
#include "platform/gtk/gtk_shell.h"

int main() {
  brelvane::prepare_process();
  brelvane::platform::GtkShell shell;
  brelvane::run(shell);
  return 0;
}
