// A shell of our own for driving start-up and the dispatcher without a window.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/shell.h"
#include "context/context.h"
#include "engine/runs.h"

namespace brelvane::testing_support {

// Records every answer with the thread it came from.
class RecordingReply : public Reply {
 public:
  // For the kind "text" the payload is in text and value is null; for the other kinds it is in
  // value and text is empty.
  struct Answer {
    std::string kind;  // "resolve", "bytes", "reject", "text"
    Json value;
    std::string text;
    std::thread::id thread;
  };

  // The thread is left blank here and filled in by add, which runs on the same thread as the
  // caller of resolve.
  void resolve(Json value) override { add({"resolve", std::move(value), {}, {}}); }
  void resolve_bytes(Bytes bytes) override { add({"bytes", Json(bytes), {}, {}}); }
  void reject(Json value) override { add({"reject", std::move(value), {}, {}}); }
  void resolve_json_text(std::string text) override { add({"text", nullptr, std::move(text), {}}); }

  // The first answer, waiting up to a minute for it.
  std::optional<Answer> wait() {
    // The condition is tested before sleeping, so an answer that came before this call is not
    // missed. After a timeout the result is empty, and callers that dereference it without a check
    // rely on an answer having come.
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return !answers_.empty(); });
    if (answers_.empty()) return std::nullopt;
    return answers_.front();
  }
  // Doesn't wait, so a count of 1 right after a call proves that the answer was given before the
  // handler returned.
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }

 private:
  void add(Answer a) {
    a.thread = std::this_thread::get_id();
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(a));
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Answer> answers_;
};

// The tests spell these values out in their expected texts, for example {1, 0, 3} as "1.0.3" and
// the bundle identifier as the last part of the cache path. A change here has to be made there
// too.
inline AppContext test_context() {
  AppContext c;
  c.config.product_name = "Brelvane";
  c.config.package_name = "brelvane";
  c.config.version = {1, 0, 3};
  c.config.bundle_identifier = "de.orlimet.brelvane";
  c.config.windows.push_back({"main", "Brelvane", "index.html", 1240, 800, 960, 620, true});
  return c;
}

class FakeApp : public AppHandle {
 public:
  // A null argument gets a default: the test context, or an empty registry of its own. FakeShell
  // passes both so that the app works on the registry it was given to manage.
  explicit FakeApp(std::shared_ptr<const AppContext> context = nullptr,
                   std::shared_ptr<Runs> runs = nullptr)
      : context_(context ? context : std::make_shared<const AppContext>(test_context())),
        runs_(runs ? runs : std::make_shared<Runs>()) {}
  const AppContext& context() const override { return *context_; }
  Runs& runs() override { return *runs_; }
  void emit(std::string_view event, const Json& payload) override {
    emit_json_text(event, payload.dump());
  }
  void emit_json_text(std::string_view event, const std::string& payload) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(std::string(event), payload);
    cv_.notify_all();
  }
  // Waits up to 60 s for `count` events of that name; gives the last one's payload text.
  std::optional<std::string> wait_for(std::string_view name, std::size_t count = 1) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    cv_.wait_for(lock, std::chrono::seconds(60), [&] {
      // Counting starts afresh on each wake-up, since the whole list is walked again. That also
      // leaves found at the latest matching event.
      std::size_t seen = 0;
      for (auto& [n, p] : events)
        if (n == name) {
          found = p;
          ++seen;
        }
      return seen >= count;
    });
    // A timeout doesn't empty the result: when two events are wanted and one came, that one's
    // payload is returned after the 60 seconds. It is empty when no event of that name was seen.
    return found;
  }
  // Use this while other threads may still emit; reading the public events member directly takes
  // no lock.
  std::vector<std::pair<std::string, std::string>> events_copy() {
    std::lock_guard lock(mutex_);
    return events;
  }
  std::optional<std::string> documents_dir() const override { return documents; }
  void print_window(std::string_view) override {}

  std::optional<std::string> documents;
  std::vector<std::pair<std::string, std::string>> events;  // name, payload text

 private:
  std::shared_ptr<const AppContext> context_;
  std::shared_ptr<Runs> runs_;
  std::mutex mutex_;
  std::condition_variable cv_;
};

// The reply is shared, so a task may still answer after call_command has returned.
struct CallResult {
  bool known = false;
  std::shared_ptr<RecordingReply> reply;
};

// The call holds a bare pointer to the app, so the app has to stay alive until a command that runs
// as a task has answered.
inline CallResult call_command(const CommandHandler& handler, AppHandle& app, std::string name,
                               Json args) {
  CallResult r;
  r.reply = std::make_shared<RecordingReply>();
  Call call{std::move(name), std::move(args), "main", &app, r.reply};
  r.known = handler(call);
  return r;
}

}  // namespace brelvane::testing_support
