// Runs the window shell on a small probe page whose script calls into the shell and reports.
// Exit status 0 when every observation matches; run it twice: the second run must see the local
// storage written by the first.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "context/context.h"
#include "platform/gtk/gtk_shell.h"

const brelvane::AssetTable& fixture_assets();

using brelvane::Json;

namespace {

int failures = 0;

void expect(bool ok, const std::string& what, const Json& seen) {
  if (ok) return;
  ++failures;
  std::cerr << "probe: " << what << ", seen " << seen.dump() << "\n";
}

void check(const Json& r, int run) {
  expect(r.value("inline", false), "hashed inline script ran", r["inline"]);
  expect(r.value("eval_blocked", false), "eval is refused by the policy", r["eval_blocked"]);
  expect(r.value("injected_blocked", false), "unhashed script is refused", r["injected_blocked"]);
  expect(r["styled"] == "rgb(1, 2, 3)", "style sheet applies", r["styled"]);
  expect(r["echo"] == Json{{"ok", {{"a", {2}}, {"b", 3}}}}, "echo answers parsed args", r["echo"]);
  expect(r["unknown"] == Json{{"err", "Command nope not found"}}, "unknown command", r["unknown"]);
  expect(r["bytes"] == Json{{"bytes", "AAEC/w=="}}, "raw bytes", r["bytes"]);
  expect(r["later"] == Json{{"ok", "done"}}, "answer from another thread", r["later"]);
  expect(r["save"].contains("err"), "save dialog refused", r["save"]);
  expect(r["file_url"].contains("err"), "file URL refused", r["file_url"]);
  const Json& g = r["geometry"];
  expect(g.contains("ok") && g["ok"]["scale_factor"] == 1 && g["ok"]["cursor"].contains("x") &&
             g["ok"]["inner_position"].contains("y"),
         "window geometry", g);
  expect(
      r["event"] == Json{{"name", "probe://event"}, {"payload", {{"n", 1}, {"text", "a\u2028b"}}}},
      "event delivered", r["event"]);
  expect(run == 1 ? r["stored"].is_null() : r["stored"] == "kept", "local storage survives",
         r["stored"]);
  expect(r["opened"] == Json{{"ok", nullptr}}, "https URL opened", r["opened"]);
  expect(r["location"] == "brelvane://localhost/index.html", "page stays", r["location"]);
  expect(r["favicon"] == "image/png", "favicon type", r["favicon"]);
  expect(r["fallback"].is_string() && r["fallback"].get<std::string>().rfind("default-src", 0) == 0,
         "unknown path answers the document with its policy", r["fallback"]);
}

}  // namespace

int main(int argc, char** argv) {
  const int run = argc > 1 ? std::atoi(argv[1]) : 1;
  auto context =
      std::make_shared<brelvane::AppContext>(brelvane::build_app_context(fixture_assets()));
  brelvane::platform::GtkShell shell;
  shell.register_service("dialog");
  shell.register_service("opener");
  bool reported = false;
  shell.set_command_handler([&](brelvane::Call& call) {
    if (call.name == "echo") {
      call.reply->resolve(call.args);
    } else if (call.name == "bytes") {
      call.reply->resolve_bytes({0, 1, 2, 255});
    } else if (call.name == "later") {
      std::thread([reply = call.reply] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reply->resolve("done");
      }).detach();
    } else if (call.name == "emit") {
      call.app->emit("probe://event", Json{{"n", 1}, {"text", "a\u2028b"}});
      call.reply->resolve(nullptr);
    } else if (call.name == "report") {
      std::cout << call.args.dump() << std::endl;
      check(call.args, run);
      reported = true;
      call.reply->resolve(nullptr);
      gtk_main_quit();
    } else {
      return false;
    }
    return true;
  });
  bool hook_ran = false;
  shell.set_startup_hook(
      [&](brelvane::AppHandle& app) { hook_ran = &app.context() == context.get(); });
  if (auto error = shell.run(context)) {
    std::cerr << "probe: " << *error << "\n";
    return 1;
  }
  expect(hook_ran, "start-up hook ran with the context", Json(hook_ran));
  expect(reported, "the page reported", Json(reported));
  return failures == 0 ? 0 : 1;
}
