// The web-view shell as the application sees it. The GTK shell (src/platform/gtk) and the
// test shells implement these interfaces; nothing else in src/ knows which one runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelvane {

struct AppContext;  // src/context/context.h
class Runs;         // src/engine/runs.h

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// The answer channel of one call. It takes exactly one answer; any later one is ignored.
// May be used from any thread.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(Json value) = 0;
  virtual void resolve_bytes(Bytes bytes) = 0;
  virtual void reject(Json value) = 0;
  // Resolves with a compact JSON text that we wrote ourselves, such as a record whose members
  // keep their declaration order. A shell that sends text to the page should pass it on as it is.
  virtual void resolve_json_text(std::string text) { resolve(Json::parse(text)); }
};

// The running application, as commands reach it through the shell.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual const AppContext& context() const = 0;
  virtual Runs& runs() = 0;
  // Sends an event with a JSON payload to every web view. Any thread.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // The same with a compact JSON text that we wrote ourselves (members in their written order).
  // A shell that sends text to the page should pass it on as it is.
  virtual void emit_json_text(std::string_view event, const std::string& payload) {
    emit(event, Json::parse(payload));
  }
  // The user's Documents folder, when the platform knows one.
  virtual std::optional<std::string> documents_dir() const = 0;
  // Prints the web view of the given window; started from the main loop after the caller returns.
  virtual void print_window(std::string_view window) = 0;
};

// One command call from the page.
struct Call {
  std::string name;
  Json args;           // the arguments object as parsed by the shell (sorted keys, last wins)
  std::string window;  // label of the calling window
  AppHandle* app = nullptr;
  std::shared_ptr<Reply> reply;
};

// Returns true when the name was known; the call is then answered exactly once by the handler.
// False: the shell rejects the call with "Command {} not found".
using CommandHandler = std::function<bool(Call&)>;
using StartupHook = std::function<void(AppHandle&)>;

// What start-up hands to the shell before its event loop runs.
class ShellBuilder {
 public:
  virtual ~ShellBuilder() = default;
  virtual void register_service(std::string_view name) = 0;  // "dialog", "opener"
  virtual void manage(std::shared_ptr<Runs> runs) = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;
  virtual void set_startup_hook(StartupHook hook) = 0;
  // Builds the application, creates the configured windows, runs the start-up hook and the event
  // loop. Returns when the loop ends; an error text when the shell could not build or run.
  virtual std::optional<std::string> run(std::shared_ptr<const AppContext> context) = 0;
};

}  // namespace brelvane
