/*
 * Puts the application's native side behind HTTP on a loopback port, so a test can call commands
 * and services, post drags and listen to events with plain requests. HttpShell::run listens, runs
 * the startup hook, announces the URL with its token and gives each accepted connection a detached
 * thread that handles one request. A command or service replies through a WaitedReply, which fills
 * the Answer that the connection's thread is waiting on. Emitted events go into a queue per
 * subscriber, which the thread of that event stream drains. Setters fill State without a lock and
 * so belong before run; what changes while serving is guarded by State's mutex.
 */
#include "http_shell.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "context/assets.h"
#include "json/writer.h"
#include "platform/bridge.h"
#include "platform/directories.h"

namespace brelvane::harness {
namespace {

// Tested before each further read, so the collected data can pass it by up to one 16 KiB buffer.
constexpr size_t kMaxHeader = 64 * 1024;
constexpr size_t kMaxBody = 256u * 1024 * 1024;

// Write end of the running shell's signal pipe, or -1 when none is running. A signal handler takes
// no argument of ours, so it has to be a global.
std::atomic<int> signal_pipe_write{-1};

// Restricted to what a signal handler may call: one write, which wakes the poll in run. The pipe
// is non-blocking, so a full one cannot hang the handler, and a lost byte does no harm as one is
// enough.
void on_signal(int) {
  int fd = signal_pipe_write.load();
  if (fd >= 0) {
    char c = 1;
    [[maybe_unused]] ssize_t n = write(fd, &c, 1);
  }
}

// send may take only part of the data, so the loop goes on with the rest. MSG_NOSIGNAL turns a
// connection closed by the client into a false result instead of a SIGPIPE that would end the
// process.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

std::string lower(std::string s) {
  // tolower is undefined for negative values, which a plain char above 127 may be.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Turns "a%20b" into "a b" and copies a broken escape such as "%4" or "%zz" unchanged. A plus sign
// means a space in query strings but is an ordinary character in paths, so the caller chooses.
std::string percent_decode(std::string_view in, bool plus_is_space) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && std::isxdigit(static_cast<unsigned char>(in[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(in[i + 2]))) {
      out += char(std::stoi(std::string(in.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else if (plus_is_space && in[i] == '+') {
      out += ' ';
    } else {
      out += in[i];
    }
  }
  return out;
}

// Goes through the whole text even after a mismatch, so the time taken does not tell how many
// leading characters were right.
bool equal_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

struct Request {
  std::string method, path, query;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;

  // An absent header and an empty one both give "". The name must be passed in lower case, as
  // read_request stores it.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  // Returns the first match, decoded. For "token=a%20b&x" the key token gives "a b", x gives an
  // empty string and y gives nothing.
  std::optional<std::string> query_value(std::string_view key) const {
    std::string_view q = query;
    while (!q.empty()) {
      size_t amp = q.find('&');
      std::string_view pair = q.substr(0, amp);
      size_t eq = pair.find('=');
      if (percent_decode(pair.substr(0, eq), true) == key) {
        return eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1), true);
      }
      if (amp == std::string_view::npos) break;
      q.remove_prefix(amp + 1);
    }
    return std::nullopt;
  }
  std::optional<std::string> cookie(std::string_view name) const {
    // header() returns a copy; this local keeps the text alive for the views cut from it below.
    std::string all = header("cookie");
    std::string_view c = all;
    while (!c.empty()) {
      size_t semi = c.find(';');
      std::string_view part = c.substr(0, semi);
      while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
      size_t eq = part.find('=');
      if (eq != std::string_view::npos && part.substr(0, eq) == name) {
        return std::string(part.substr(eq + 1));
      }
      if (semi == std::string_view::npos) break;
      c.remove_prefix(semi + 1);
    }
    return std::nullopt;
  }
};

// Reads one request; false on a closed or malformed connection.
bool read_request(int fd, Request& request, std::string& error) {
  // An error text left empty means the connection just ended, and serve then closes without an
  // answer. With a text, serve sends it with status 400.
  std::string data;
  size_t header_end;
  char buffer[16384];
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHeader) return error = "header too large", false;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.append(buffer, size_t(n));
  }
  std::string_view head(data.data(), header_end);
  size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  // The target lies between the first and the last space: in "GET /a HTTP/1.1" these are at 3 and
  // 6, which leaves "/a". A line with a single space has s1 == s2 and is refused.
  size_t s1 = line.find(' '), s2 = line.rfind(' ');
  if (s1 == std::string_view::npos || s2 == s1) return error = "bad request line", false;
  request.method = line.substr(0, s1);
  std::string_view target = line.substr(s1 + 1, s2 - s1 - 1);
  size_t q = target.find('?');
  // The path stays percent-encoded here; whoever uses it decodes it, after splitting where that
  // matters.
  request.path = target.substr(0, q);
  if (q != std::string_view::npos) request.query = target.substr(q + 1);
  if (request.path.empty() || request.path[0] != '/') return error = "bad request target", false;
  std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
  // The head was cut before the blank line, so the last header has no line end after it and
  // finding none ends the loop.
  while (!rest.empty()) {
    size_t e = rest.find("\r\n");
    std::string_view h = rest.substr(0, e);
    size_t colon = h.find(':');
    if (colon == std::string_view::npos) return error = "bad header", false;
    std::string_view value = h.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // A header that comes twice keeps its last value.
    request.headers[lower(std::string(h.substr(0, colon)))] = value;
    if (e == std::string_view::npos) break;
    rest.remove_prefix(e + 2);
  }
  if (!request.header("transfer-encoding").empty())
    return error = "chunked bodies are not read", false;
  size_t length = 0;
  if (std::string cl = request.header("content-length"); !cl.empty()) {
    // Only digits pass, so no sign or blank reaches stoull, and the limit of 12 digits keeps the
    // number far from overflowing.
    if (cl.find_first_not_of("0123456789") != std::string::npos || cl.size() > 12) {
      return error = "bad content length", false;
    }
    length = std::stoull(cl);
    if (length > kMaxBody) return error = "body too large", false;
  }
  // The reads for the head may already have brought in the start of the body, so the loop below
  // fetches only what is still lacking.
  request.body = data.substr(header_end + 4);
  while (request.body.size() < length) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    request.body.append(buffer, size_t(n));
  }
  // Cuts off what came after the declared length. A connection carries one request, so nothing
  // reads those bytes later.
  request.body.resize(length);
  return true;
}

std::string status_text(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    default:
      return "Internal Server Error";
  }
}

// The extra headers are written as given, so their values must not contain line breaks. The body
// is skipped when the head could not be sent.
void respond(int fd, int status, const std::string& type, std::string_view body,
             const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + status_text(status) + "\r\n";
  head += "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nCache-Control: no-store\r\nConnection: close\r\n";
  for (const auto& [k, v] : extra) head += k + ": " + v + "\r\n";
  head += "\r\n";
  if (send_all(fd, head)) send_all(fd, body);
}

// Drops the port before comparing. In "[::1]:8080" the last colon follows the bracket and is cut
// there; in "[::1]" it lies inside the brackets and stays. A missing Host header arrives as "" and
// is refused.
bool loopback_host(const std::string& host) {
  std::string h = lower(host);
  size_t colon = h.rfind(':');
  if (colon != std::string::npos && h.find(']') == std::string::npos) {
    h = h.substr(0, colon);
  } else if (colon != std::string::npos && colon > h.find(']')) {
    h = h.substr(0, colon);
  }
  return h == "127.0.0.1" || h == "localhost" || h == "[::1]";
}

// 24 random bytes become 48 hex digits, which need no escaping in a URL or a cookie. Without a
// random source the process stops rather than serve with a predictable token.
std::string random_token() {
  unsigned char bytes[24];
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0 || read(fd, bytes, sizeof bytes) != ssize_t(sizeof bytes)) {
    std::fprintf(stderr, "brelvane-harness: no random source\n");
    std::abort();
  }
  close(fd);
  static const char* hex = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) (token += hex[b >> 4]) += hex[b & 15];
  return token;
}

// Answer of one call, waited for by the connection's thread.
struct Answer {
  // Guards the members below. done goes from false to true once, and the result is final from then
  // on.
  std::mutex mutex;
  std::condition_variable ready;
  bool done = false;
  bool bytes = false;
  std::string text;
};

// Passes a command's outcome to the waiting thread. If the last reference goes away unanswered,
// the destructor reports an error, so that thread does not wait forever.
class WaitedReply : public Reply {
 public:
  explicit WaitedReply(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) {}
  ~WaitedReply() override { finish(false, bridge::err_text("command dropped without an answer")); }
  void resolve(Json value) override { finish(false, bridge::ok_text(value)); }
  void resolve_bytes(Bytes bytes) override {
    finish(true, std::string(bytes.begin(), bytes.end()));
  }
  void reject(Json value) override { finish(false, bridge::err_text(value)); }
  void resolve_json_text(std::string text) override { finish(false, bridge::ok_json_text(text)); }

 private:
  void finish(bool bytes, std::string text) {
    std::lock_guard lock(answer_->mutex);
    // The first outcome stands. The destructor calls finish after an ordinary answer too and must
    // not replace it.
    if (answer_->done) return;
    answer_->done = true;
    answer_->bytes = bytes;
    answer_->text = std::move(text);
    answer_->ready.notify_all();
  }
  std::shared_ptr<Answer> answer_;
};

}  // namespace

// The handle that commands and the startup hook get, and the state that connection threads share.
// Each of those threads holds a shared_ptr to it, so it can outlive the HttpShell.
struct HttpShell::State : AppHandle, std::enable_shared_from_this<State> {
  HttpShellOptions options;
  std::shared_ptr<const AppContext> app_context;
  std::shared_ptr<Runs> managed_runs;
  CommandHandler handler;
  StartupHook hook;
  std::set<std::string> services;
  std::string token;

  std::mutex mutex;  // guards the members below
  // Values posted to /dialog, used up in order, one for each dialog opened.
  std::deque<Json> dialog_answers;
  // The pointer as the last posted drag left it, in page pixels of a window at the origin.
  Json pointer = {{"x", 0}, {"y", 0}};
  // Log of print, reveal and open_url requests, which are noted here so that a test can read them
  // back from /calls.
  Json calls = Json::array();
  // One event stream. Emitting only appends to its queue; the stream's own thread writes it, so
  // a client that does not read holds up nobody and is dropped once its queue is too long.
  struct Subscriber {
    // Owned by the connection's thread, which closes it after serve returns; it is also the key in
    // subscribers.
    int fd;
    int wake;  // eventfd: the queue grew or the client was dropped
    std::string queued;
    bool dropped = false;
  };
  // 4 MiB of frames waiting in one subscriber's queue.
  static constexpr std::size_t kMaxQueued = 4u << 20;
  std::map<int, std::shared_ptr<Subscriber>> subscribers;
  std::condition_variable subscribed;  // a page opened its event stream

  // An eventfd adds up its writes, so several wakes before the stream's thread gets to run end in
  // a single read.
  static void wake(const Subscriber& s) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(s.wake, &one, sizeof one);
  }

  const AppContext& context() const override { return *app_context; }
  Runs& runs() override {
    // The result is a reference and cannot say "none", so a missing registry ends the process with
    // a message.
    if (!managed_runs) {
      std::fprintf(stderr, "brelvane-harness: no run registry is managed\n");
      std::abort();
    }
    return *managed_runs;
  }
  void emit(std::string_view event, const Json& payload) override {
    emit_json_text(event, json::to_text(payload));
  }
  // The payload text goes to the page as written, its members in their order.
  void emit_json_text(std::string_view event, const std::string& payload) override {
    // One server-sent event: event "x" with payload 1 becomes data: {"event":"x","payload":1} and
    // a blank line. The payload must be JSON on a single line, as a line break would end the data
    // field.
    std::string frame = "data: {\"event\":" + json::to_text(Json(std::string(event))) +
                        ",\"payload\":" + payload + "}\n\n";
    std::lock_guard lock(mutex);
    for (auto it = subscribers.begin(); it != subscribers.end();) {
      Subscriber& s = *it->second;
      // The frame that no longer fits is not queued, and the client is cut off instead of missing
      // one event in the middle. Erasing it here keeps later events away; its own thread sees
      // dropped and cleans up.
      if (s.queued.size() + frame.size() > kMaxQueued) {
        s.dropped = true;
        wake(s);
        it = subscribers.erase(it);
        continue;
      }
      s.queued += frame;
      wake(s);
      ++it;
    }
  }
  std::optional<std::string> documents_dir() const override {
    return platform::user_documents_dir();
  }
  void print_window(std::string_view window) override { record("print", Json{{"window", window}}); }

  void record(const std::string& call, Json args) {
    // The mutex is not recursive, so record must not be called with it held.
    std::lock_guard lock(mutex);
    calls.push_back(Json{{"call", call}, {"args", std::move(args)}});
  }

  // The token may come as a cookie, a query value or a header. An absent header reads as "", which
  // cannot equal the 48-character token.
  bool authorized(const Request& r) const {
    for (const auto& given : {r.cookie("brelvane_token"), r.query_value("token"),
                              std::optional<std::string>(r.header("x-brelvane-token"))}) {
      if (given && equal_secret(*given, token)) return true;
    }
    return false;
  }

  // Waits without a time limit and relies on WaitedReply giving an outcome in the end. The status
  // is 200 for a rejected call too; the text itself tells success from error.
  void answer_call(int fd, const std::shared_ptr<Answer>& answer) {
    std::unique_lock lock(answer->mutex);
    answer->ready.wait(lock, [&] { return answer->done; });
    respond(fd, 200, answer->bytes ? "application/octet-stream" : "application/json", answer->text);
  }

  // An empty body counts as {}. When nothing is returned the error response has already been sent,
  // so the caller must not answer again.
  std::optional<Json> json_body(int fd, const Request& r, bool object_only) {
    auto parsed = bridge::parse_json(r.body.empty() ? std::string_view("{}") : r.body);
    if (auto* error = std::get_if<std::string>(&parsed)) {
      respond(fd, 400, "text/plain", "invalid JSON body: " + *error);
      return std::nullopt;
    }
    Json value = std::get<Json>(std::move(parsed));
    if (object_only && !value.is_object()) {
      respond(fd, 400, "text/plain", "the body must be a JSON object");
      return std::nullopt;
    }
    return value;
  }

  void invoke(int fd, const std::string& name, Json args) {
    auto answer = std::make_shared<Answer>();
    {
      // Logged before the dispatch, so the entry is there whatever the outcome, and before args is
      // moved into the call.
      if (name == "reveal" || name == "reveal_many") record(name, args);
      // The call and its reply live only in this block. If the handler keeps no reference, leaving
      // the block destroys the reply and so produces an answer; waiting inside it would block for
      // good.
      Call call{name, std::move(args), "main", this, std::make_shared<WaitedReply>(answer)};
      bridge::dispatch_command(handler, call);
    }
    answer_call(fd, answer);
  }

  void service(int fd, const std::string& service, const std::string& op, const Json& args) {
    auto answer = std::make_shared<Answer>();
    {
      auto reply = std::make_shared<WaitedReply>(answer);
      std::optional<std::string> url;
      // The URL is needed before the permission check, which takes it into account for open_url.
      if (service == "opener" && op == "open_url") {
        auto parsed = bridge::parse_open_url(args);
        if (parsed.index() == 0) url = std::get<0>(parsed);
      }
      // Permission is checked first, then whether the service was registered; window needs no
      // registration. As in invoke, the reply goes out of scope before the wait.
      if (auto refusal = check_permission(app_context->permissions, service, op, "main", url)) {
        reply->reject(*refusal);
      } else if (service != "window" && !services.count(service)) {
        reply->reject("service " + service + " is not available");
      } else if (service == "dialog") {
        auto options = bridge::parse_dialog_options(args);
        if (auto* error = std::get_if<std::string>(&options)) {
          reply->reject(*error);
        } else {
          std::lock_guard lock(mutex);
          // With no answer prepared the dialog resolves to null.
          Json next = nullptr;
          if (!dialog_answers.empty()) {
            next = std::move(dialog_answers.front());
            dialog_answers.pop_front();
          }
          reply->resolve(std::move(next));
        }
      } else if (service == "opener") {
        record("open_url", Json{{"url", *url}});
        reply->resolve(nullptr);
      } else {
        // A permitted service other than dialog and opener ends here and gets the window's
        // geometry. The window sits at the origin with scale 1, so the posted page pixels serve as
        // the cursor position unchanged.
        Json cursor;
        {
          std::lock_guard lock(mutex);
          cursor = pointer;
        }
        reply->resolve(Json{{"cursor", cursor},
                            {"inner_position", {{"x", 0}, {"y", 0}}},
                            {"scale_factor", 1}});
      }
    }
    answer_call(fd, answer);
  }

  void drag(int fd, const Json& body) {
    static const std::set<std::string> types{"enter", "over", "drop", "leave"};
    auto type = body.find("type");
    if (type == body.end() || !type->is_string() || !types.count(type->get<std::string>())) {
      respond(fd, 400, "text/plain", "type must be enter, over, drop or leave");
      return;
    }
    Json paths = body.value("paths", Json::array());
    // is_array is tested first, so the elements are looked at only when there is a list. A missing
    // list counts as empty, and missing coordinates as 0.
    bool paths_ok = paths.is_array() && std::all_of(paths.begin(), paths.end(),
                                                    [](const Json& p) { return p.is_string(); });
    Json x = body.value("x", Json(0)), y = body.value("y", Json(0));
    if (!paths_ok || !x.is_number() || !y.is_number()) {
      respond(fd, 400, "text/plain", "paths must be strings, x and y numbers");
      return;
    }
    {
      // A drag posted while the page is still loading waits for its event stream, as the
      // pointer would not reach a window that is not there yet.
      std::unique_lock lock(mutex);
      // The wait releases the mutex, without which no stream could subscribe. On a timeout it is
      // unlocked before the response, so a slow client does not hold up the others.
      if (!subscribed.wait_for(lock, std::chrono::seconds(60), [&] { return !subscribers.empty(); })) {
        lock.unlock();
        respond(fd, 503, "text/plain", "no page listens for events");
        return;
      }
      pointer = Json{{"x", x}, {"y", y}};
    }
    // emit takes the mutex itself, so the block above has to end first. The pointer is already
    // updated, so a page that asks for the cursor on this event gets the new position.
    emit("brelvane://drag",
         Json{{"type", *type}, {"paths", paths}, {"position", {{"x", x}, {"y", y}}}});
    respond(fd, 200, "application/json", "null");
  }

  void events(int fd) {
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "Connection: close\r\n\r\n: connected\n\n";
    // Non-blocking, so that neither a wake from emit nor the read below can stall.
    auto self =
        std::make_shared<Subscriber>(Subscriber{fd, eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), {}});
    if (self->wake < 0) return;
    {
      std::lock_guard lock(mutex);
      // The response head goes through the queue before the subscriber becomes visible, so no
      // event can get ahead of it.
      self->queued = head;
      subscribers[fd] = self;
    }
    subscribed.notify_all();
    // Write what is queued until the client goes away, falls behind or serving ends.
    std::string sending;
    char buffer[512];
    while (true) {
      {
        std::lock_guard lock(mutex);
        if (self->dropped) break;
        // What is still queued counts against the limit until the client has taken the rest.
        if (sending.empty()) sending.swap(self->queued);
      }
      // POLLOUT is asked for only while there is something to send; an idle socket is writable and
      // would make poll return at once, over and over.
      pollfd fds[2] = {{fd, short(POLLIN | (sending.empty() ? 0 : POLLOUT)), 0},
                       {self->wake, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // The read resets the counter, without which poll would keep reporting it. The queue is
      // looked at after this, on the next round, so no frame is missed.
      if (fds[1].revents & POLLIN) {
        std::uint64_t count;
        [[maybe_unused]] ssize_t n = read(self->wake, &count, sizeof count);
      }
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        // The client has nothing more to say on this connection, so its bytes are thrown away; a
        // result of 0 means it has closed.
        ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
      }
      if (fds[0].revents & POLLOUT) {
        ssize_t n = send(fd, sending.data(), sending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EINTR && errno != EAGAIN) break;
        // A partial send keeps the rest in sending, and newer frames are fetched only once that is
        // gone, so the order holds.
        if (n > 0) sending.erase(0, size_t(n));
      }
    }
    {
      std::lock_guard lock(mutex);
      // emit may have erased the entry already. Leaving the map comes before closing the eventfd,
      // because other threads wake only subscribers they find there.
      auto it = subscribers.find(fd);
      if (it != subscribers.end() && it->second == self) subscribers.erase(it);
    }
    shutdown(fd, SHUT_RDWR);
    close(self->wake);
  }

  void page(int fd, const Request& r) {
    auto answer = serve_asset(*app_context, r.path);
    if (!answer) {
      respond(fd, 404, "text/plain", "no page is embedded");
      return;
    }
    std::vector<std::pair<std::string, std::string>> extra;
    if (answer->content_security_policy) {
      extra.emplace_back("Content-Security-Policy", *answer->content_security_policy);
    }
    // The first page load carries the token in its URL. The cookie set here lets the page's later
    // requests pass authorized without repeating it.
    if (auto given = r.query_value("token"); given && equal_secret(*given, token)) {
      extra.emplace_back("Set-Cookie",
                         "brelvane_token=" + token + "; Path=/; SameSite=Strict; HttpOnly");
    }
    std::string_view body(reinterpret_cast<const char*>(answer->body.data()), answer->body.size());
    respond(fd, answer->status, answer->content_type, r.method == "HEAD" ? "" : body, extra);
  }

  // Handles one request in a fixed order: parse, Host check, page or control path, and the token
  // for control paths. Closing the socket is left to the thread that called it.
  void serve(int fd) {
    Request r;
    std::string error;
    if (!read_request(fd, r, error)) {
      if (!error.empty()) respond(fd, 400, "text/plain", error);
      return;
    }
    if (!loopback_host(r.header("host"))) {
      respond(fd, 403, "text/plain", "a loopback Host header is required");
      return;
    }
    // Splits before decoding, so an encoded slash stays inside its segment: "/service/a%2Fb/c"
    // gives "a/b" and "c". An empty rest gives one empty part, which is why /invoke/ also tests
    // for an empty name.
    auto segments = [&](std::string_view prefix) {
      std::vector<std::string> parts;
      std::string_view rest = std::string_view(r.path).substr(prefix.size());
      while (true) {
        size_t slash = rest.find('/');
        parts.push_back(percent_decode(rest.substr(0, slash), false));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
      }
      return parts;
    };
    auto starts = [&](std::string_view p) { return r.path.compare(0, p.size(), p) == 0; };
    // These paths need the token; any other path is a page request and gets by without one.
    const bool control = starts("/invoke/") || starts("/service/") || r.path == "/events" ||
                         r.path == "/dialog" || r.path == "/drag" || r.path == "/calls";
    if (!control) {
      if (r.method != "GET" && r.method != "HEAD") {
        respond(fd, 405, "text/plain", "method not allowed");
      } else {
        page(fd, r);
      }
      return;
    }
    if (!authorized(r)) {
      respond(fd, 403, "text/plain", "token required");
      return;
    }
    const bool get = r.method == "GET", post = r.method == "POST";
    if (post && starts("/invoke/")) {
      auto parts = segments("/invoke/");
      if (parts.size() != 1 || parts[0].empty())
        return respond(fd, 404, "text/plain", "no such command path");
      if (auto args = json_body(fd, r, true)) invoke(fd, parts[0], std::move(*args));
    } else if (post && starts("/service/")) {
      auto parts = segments("/service/");
      if (parts.size() != 2) return respond(fd, 404, "text/plain", "no such service path");
      if (auto args = json_body(fd, r, true)) service(fd, parts[0], parts[1], *args);
    } else if (get && r.path == "/events") {
      events(fd);
    } else if (post && r.path == "/dialog") {
      // Any JSON value is accepted here, since it is handed on as the dialog's result.
      if (auto value = json_body(fd, r, false)) {
        {
          std::lock_guard lock(mutex);
          dialog_answers.push_back(std::move(*value));
        }
        respond(fd, 200, "application/json", "null");
      }
    } else if (post && r.path == "/drag") {
      if (auto body = json_body(fd, r, true)) drag(fd, *body);
    } else if (get && r.path == "/calls") {
      std::string list;
      {
        std::lock_guard lock(mutex);
        // Turned into text under the lock and sent after it, so a slow reader does not block the
        // calls being logged.
        list = json::to_text(calls);
      }
      respond(fd, 200, "application/json", list);
    } else {
      respond(fd, 405, "text/plain", "method not allowed");
    }
  }
};

HttpShell::HttpShell(HttpShellOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}
HttpShell::~HttpShell() = default;

// This and the setters below write without a lock while connection threads read the same fields,
// so they must be called before run.
void HttpShell::register_service(std::string_view name) { state_->services.emplace(name); }
void HttpShell::manage(std::shared_ptr<Runs> runs) { state_->managed_runs = std::move(runs); }
void HttpShell::set_command_handler(CommandHandler handler) {
  state_->handler = std::move(handler);
}
void HttpShell::set_startup_hook(StartupHook hook) { state_->hook = std::move(hook); }

// Blocks until a signal or the stop descriptor ends serving. Returns nothing on an ordinary end
// and an error text when it could not start.
std::optional<std::string> HttpShell::run(std::shared_ptr<const AppContext> context) {
  if (!context || !context->assets) return std::string("no application context");
  auto state = state_;
  state->app_context = std::move(context);
  state->token = random_token();

  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return std::string("socket: ") + std::strerror(errno);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free one; getsockname then reads back which it was, for the
  // announced URL.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 128) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::string error = std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
    close(listener);
    return error;
  }

  int signal_pipe[2];
  if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(listener);
    return std::string("pipe: ") + std::strerror(errno);
  }
  // Stored before the handlers are installed, so the first signal already finds the pipe.
  signal_pipe_write = signal_pipe[1];
  struct sigaction action {};
  action.sa_handler = on_signal;
  struct sigaction old_int {
  }, old_term{};
  sigaction(SIGINT, &action, &old_int);
  sigaction(SIGTERM, &action, &old_term);

  // The hook runs before the URL is announced, so whoever reads it meets a started application.
  // The socket is listening by now, and early connections wait in its backlog.
  if (state->hook) state->hook(*state);
  if (state->options.announce) {
    state->options.announce("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
                            "/?token=" + state->token);
  }

  // poll skips a negative descriptor, so a negative stop_fd just leaves that way of stopping out.
  pollfd fds[3] = {
      {listener, POLLIN, 0}, {state->options.stop_fd, POLLIN, 0}, {signal_pipe[0], POLLIN, 0}};
  while (true) {
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents) break;
    if (fds[1].revents) {
      char buffer[4096];
      // Bytes that arrive are ignored; the end of the stream or a real error stops the shell, as
      // when the process holding the other end exits.
      ssize_t n = read(state->options.stop_fd, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
    if (fds[0].revents & POLLIN) {
      int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // The thread holds its own reference to the state, because it is detached and may still be
      // running after run has returned.
      std::thread([state, client] {
        state->serve(client);
        shutdown(client, SHUT_WR);
        close(client);
      }).detach();
    }
  }

  // The old handlers come back before the pipe is closed, so a late signal does not write to a
  // descriptor that is gone.
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  signal_pipe_write = -1;
  close(signal_pipe[0]);
  close(signal_pipe[1]);
  close(listener);
  // The open streams are told to end, not waited for. Each one's thread wakes, sees dropped and
  // takes itself out of the map once this lock is released.
  std::lock_guard lock(state->mutex);
  for (auto& [fd, s] : state->subscribers) {
    s->dropped = true;
    State::wake(*s);
  }
  return std::nullopt;
}

}  // namespace brelvane::harness
