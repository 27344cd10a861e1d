// brelvane-harness: the application's native side and page over loopback HTTP, for the tests.
#include <iostream>

#include "http_shell.h"
#include "lib/startup.h"

int main() {
  brelvane::prepare_process();
  brelvane::harness::HttpShell shell(
      {0, [](const std::string& url) { std::cout << url << std::endl; }});
  brelvane::run(shell);
  return 0;
}
