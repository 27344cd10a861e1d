// The harness shell over real loopback sockets, with a command handler of the test's own.
#include "http_shell.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "context/context.h"

// Declared by hand and not through a header, so its definition has to be linked in. The tests
// below count on it holding a page titled Fixture and a script at /app.js.
const brelvane::AssetTable& fixture_assets();

namespace {

using brelvane::Json;

// An HTTP reply split at the first blank line. The head keeps the status line together with the
// header lines, and the status stays 0 when the reply is too short to hold one.
struct Response {
  int status = 0;
  std::string head, body;
  // A plain, case-sensitive substring search: the start of a value is enough, so "Content-Type:
  // text/html" also matches when a charset follows, and a bare name tests for the header's
  // presence.
  bool has_header(const std::string& line) const { return head.find(line) != std::string::npos; }
};

// The caller owns the returned descriptor and must close it. A failed connect is recorded as a
// test failure, but the descriptor is still returned.
int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

Response parse(const std::string& raw) {
  Response r;
  size_t end = raw.find("\r\n\r\n");
  r.head = raw.substr(0, end);
  // Without the npos test, npos + 4 would wrap round to 3 and the body would begin inside the
  // status line.
  r.body = end == std::string::npos ? "" : raw.substr(end + 4);
  // In "HTTP/1.1 200 OK" the status digits stand at offsets 9 to 11, so the reply must be longer
  // than 12 bytes before they are read.
  if (raw.size() > 12) r.status = std::stoi(raw.substr(9, 3));
  return r;
}

// Runs one shell per test on its own thread. SetUp starts it and takes port and token from the
// announced URL, the helpers talk to it over fresh sockets, and TearDown ends it through the stop
// pipe.
class Harness : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(stop_), 0);
    context_ =
        std::make_shared<brelvane::AppContext>(brelvane::build_app_context(fixture_assets()));
    // The announce callback holds this local promise by reference, so SetUp has to wait for the
    // URL before it returns. A second announcement would throw, as a promise takes one value.
    std::promise<std::string> announced;
    auto url = announced.get_future();
    shell_ = std::make_unique<brelvane::harness::HttpShell>(brelvane::harness::HttpShellOptions{
        stop_[0], [&announced](const std::string& u) { announced.set_value(u); }});
    shell_->register_service("dialog");
    shell_->register_service("opener");
    // Each branch answers before it returns. Returning false leaves the reply untouched and tells
    // the shell that the name is unknown, which the page sees as "Command nope not found".
    shell_->set_command_handler([](brelvane::Call& call) {
      if (call.name == "echo") {
        call.reply->resolve(Json{{"args", call.args}, {"window", call.window}});
      } else if (call.name == "bytes") {
        call.reply->resolve_bytes({0, 'a', 255});
      } else if (call.name == "text") {
        call.reply->resolve_json_text(R"({"z":1,"a":2})");
      } else if (call.name == "fail") {
        call.reply->reject("failed");
      } else if (call.name == "emit") {
        call.app->emit("test://event", call.args);
        call.reply->resolve(nullptr);
      } else if (call.name == "emit_text") {
        call.app->emit_json_text("test://text", R"({"run_id":"r","event":"read","index":1})");
        call.reply->resolve(nullptr);
      } else if (call.name == "emit_many") {
        const std::string filler(call.args["size"].get<std::size_t>(), 'x');
        for (int i = 0; i < call.args["count"].get<int>(); ++i)
          call.app->emit("test://many", Json{{"i", i}, {"filler", filler}});
        call.reply->resolve(nullptr);
      } else if (call.name == "print") {
        call.app->print_window("main");
        call.reply->resolve(nullptr);
      } else {
        return false;
      }
      return true;
    });
    // run() blocks while it serves, so it needs a thread of its own. That thread writes result_,
    // which may be read only after the join in TearDown.
    runner_ = std::thread([this] { result_ = shell_->run(context_); });
    // Waits until the shell listens; before that there is no port to connect to.
    url_ = url.get();
    const std::string prefix = "http://127.0.0.1:";
    ASSERT_EQ(url_.rfind(prefix, 0), 0u) << url_;
    size_t slash = url_.find("/?token=");
    ASSERT_NE(slash, std::string::npos);
    port_ = std::stoi(url_.substr(prefix.size(), slash - prefix.size()));
    token_ = url_.substr(slash + 8);
    EXPECT_GE(token_.size(), 32u);
  }
  // The order matters: closing the write end gives the shell its end of file, run() then returns
  // and the thread can be joined, and only after that is the read end closed, which the shell was
  // using until then. An empty result means that run() reported no error.
  void TearDown() override {
    close(stop_[1]);
    runner_.join();
    close(stop_[0]);
    EXPECT_FALSE(result_);
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // Extra headers are pasted in as they are, so each must end in its own CRLF. The reply is read
  // until the server closes the connection, which makes this unfit for /events, whose stream stays
  // open.
  Response request(const std::string& method, const std::string& target,
                   const std::string& body = "", const std::string& headers = "") {
    int fd = connect_to(port_);
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + headers +
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the whole test process.
    send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string raw;
    char buffer[8192];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) raw.append(buffer, size_t(n));
    close(fd);
    return parse(raw);
  }
  // Sends the token in its header, for the routes that answer 403 without one.
  Response call(const std::string& path, const std::string& body = "{}") {
    return request("POST", path, body, "X-Brelvane-Token: " + token_ + "\r\n");
  }

  // Index 0 is the read end given to the shell, index 1 the write end that TearDown closes.
  int stop_[2];
  std::shared_ptr<brelvane::AppContext> context_;
  std::unique_ptr<brelvane::harness::HttpShell> shell_;
  std::thread runner_;
  std::optional<std::string> result_;
  std::string url_, token_;
  int port_ = 0;
};

TEST_F(Harness, PageAndAssetsWithPolicyAndTokenCookie) {
  auto page = request("GET", "/?token=" + token_);
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(page.has_header("Content-Type: text/html"));
  EXPECT_TRUE(page.has_header("Content-Security-Policy: default-src 'self'"));
  EXPECT_TRUE(
      page.has_header("Set-Cookie: brelvane_token=" + token_ + "; Path=/; SameSite=Strict"));
  EXPECT_NE(page.body.find("<title>Fixture</title>"), std::string::npos);

  // The page itself is served with a wrong token too; only the cookie depends on the right one.
  auto wrong = request("GET", "/?token=nottheone");
  EXPECT_EQ(wrong.status, 200);
  EXPECT_FALSE(wrong.has_header("Set-Cookie"));

  auto script = request("GET", "/app.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_TRUE(script.has_header("Content-Type: text/javascript"));
  EXPECT_FALSE(script.has_header("Content-Security-Policy"));
  EXPECT_EQ(script.body, "export const answer = 42;\n");
  // A path that names no asset is answered with the page.
  EXPECT_EQ(request("GET", "/_app/immutable/missing.js").body, page.body);
}

TEST_F(Harness, HostAndTokenAreRequired) {
  // Sent by hand, because request() fills in the right Host.
  int fd = connect_to(port_);
  std::string text = "GET / HTTP/1.1\r\nHost: example.org\r\n\r\n";
  send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  char buffer[512];
  ssize_t n = recv(fd, buffer, sizeof buffer, 0);
  close(fd);
  // The comparison below reads 12 bytes of the buffer, so at least that many must have arrived.
  ASSERT_GT(n, 12);
  EXPECT_EQ(std::string(buffer, 12), "HTTP/1.1 403");

  // Each route is tried without a token and with a wrong one.
  for (std::string target : {"/invoke/echo", "/service/window/geometry", "/dialog", "/drag"}) {
    EXPECT_EQ(request("POST", target, "{}").status, 403) << target;
    EXPECT_EQ(request("POST", target, "{}", "X-Brelvane-Token: wrong\r\n").status, 403) << target;
  }
  EXPECT_EQ(request("GET", "/calls").status, 403);
  EXPECT_EQ(request("GET", "/events").status, 403);
  // Besides the header, the token is accepted in the query and in a cookie, even when another
  // cookie comes first.
  EXPECT_EQ(request("POST", "/invoke/echo?token=" + token_, "{}").status, 200);
  EXPECT_EQ(request("POST", "/invoke/echo", "{}", "Cookie: a=b; brelvane_token=" + token_ + "\r\n")
                .status,
            200);
}

TEST_F(Harness, CommandsAnswerJsonBytesOrRejection) {
  // Of the two members named "b" the later one counts, so the handler sees 3.
  auto echo = call("/invoke/echo", R"({"b":1,"a":2,"b":3})");
  EXPECT_EQ(echo.status, 200);
  EXPECT_EQ(Json::parse(echo.body),
            (Json{{"ok", {{"args", {{"a", 2}, {"b", 3}}}, {"window", "main"}}}}));
  EXPECT_EQ(Json::parse(call("/invoke/fail").body), (Json{{"err", "failed"}}));
  // Compared as text, not parsed: "z" stays before "a", so the handler's JSON text was passed on
  // as written.
  EXPECT_EQ(call("/invoke/text").body, R"({"ok":{"z":1,"a":2}})");
  EXPECT_EQ(Json::parse(call("/invoke/nope").body), (Json{{"err", "Command nope not found"}}));
  auto bytes = call("/invoke/bytes");
  EXPECT_TRUE(bytes.has_header("Content-Type: application/octet-stream"));
  // The length is given because the leading zero byte would otherwise end the string at once.
  EXPECT_EQ(bytes.body, std::string("\0a\xff", 3));
  // Arguments that are not an object, are cut off or are nested 200 deep fail with status 400,
  // while a rejected or unknown command is reported as "err" in the body.
  EXPECT_EQ(call("/invoke/echo", "[1]").status, 400);
  EXPECT_EQ(call("/invoke/echo", "{").status, 400);
  EXPECT_EQ(call("/invoke/echo", std::string(200, '[') + std::string(200, ']')).status, 400);
}

TEST_F(Harness, ServicesFollowThePermissionTable) {
  // Posted answers are used up in the order they came: the first open below gets the two files,
  // the second gets "/a", and the third finds none left and answers null.
  EXPECT_EQ(Json::parse(call("/dialog", R"(["/a/x.otf","/a/y.ttf"])").body), nullptr);
  EXPECT_EQ(Json::parse(call("/dialog", R"("/a")").body), nullptr);
  const std::string open =
      R"({"multiple":true,"directory":false,"filters":[{"name":"Fonts","extensions":["otf"]}]})";
  EXPECT_EQ(Json::parse(call("/service/dialog/open", open).body),
            (Json{{"ok", {"/a/x.otf", "/a/y.ttf"}}}));
  EXPECT_EQ(Json::parse(call("/service/dialog/open", R"({"directory":true})").body),
            (Json{{"ok", "/a"}}));
  EXPECT_EQ(Json::parse(call("/service/dialog/open", "{}").body), (Json{{"ok", nullptr}}));
  EXPECT_TRUE(
      Json::parse(call("/service/dialog/open", R"({"multiple":"yes"})").body).contains("err"));
  EXPECT_TRUE(Json::parse(call("/service/dialog/save", "{}").body).contains("err"));
  EXPECT_TRUE(Json::parse(call("/service/dialog/message", "{}").body).contains("err"));
  EXPECT_TRUE(Json::parse(call("/service/window/set_size", "{}").body).contains("err"));

  EXPECT_EQ(
      Json::parse(call("/service/opener/open_url", R"({"url":"https://example.org/a"})").body),
      (Json{{"ok", nullptr}}));
  EXPECT_EQ(Json::parse(call("/service/opener/open_url", R"({"url":"mailto:a@example.org"})").body),
            (Json{{"ok", nullptr}}));
  for (const char* bad : {R"({"url":"file:///etc/passwd"})", R"({"url":"javascript:1"})", "{}"}) {
    EXPECT_TRUE(Json::parse(call("/service/opener/open_url", bad).body).contains("err")) << bad;
  }
  auto geometry = Json::parse(call("/service/window/geometry").body);
  EXPECT_EQ(geometry["ok"]["scale_factor"], 1);
  call("/invoke/print");
  // The record holds the accepted URLs and the print in call order. The refused URLs, the dialogs
  // and the geometry query leave no entry.
  auto calls = Json::parse(request("GET", "/calls?token=" + token_).body);
  EXPECT_EQ(calls, (Json{{{"call", "open_url"}, {"args", {{"url", "https://example.org/a"}}}},
                         {{"call", "open_url"}, {"args", {{"url", "mailto:a@example.org"}}}},
                         {{"call", "print"}, {"args", {{"window", "main"}}}}}));
}

TEST_F(Harness, EventsStreamDragsAndEmits) {
  // A drop posted while no page listens yet waits for the page's stream.
  auto early = std::async(std::launch::async, [&] {
    // The reply may be held back until a stream is open, so the post runs on another thread; made
    // inline, it could keep the test from ever subscribing.
    return call("/drag", R"({"type":"drop","paths":["/a/b.otf"],"x":10,"y":20})").status;
  });
  // Gives the drop time to arrive before the stream is opened, or the waiting would not be
  // exercised.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int fd = connect_to(port_);
  std::string text = "GET /events HTTP/1.1\r\nHost: " + host() +
                     "\r\nCookie: brelvane_token=" + token_ + "\r\n\r\n";
  send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  std::string stream;
  // Collects everything received in one growing text, which the order check below needs. It
  // answers false when the stream ends or fails before the needle arrives.
  auto read_until = [&](const std::string& needle) {
    char buffer[4096];
    while (stream.find(needle) == std::string::npos) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      stream.append(buffer, size_t(n));
    }
    return true;
  };
  ASSERT_TRUE(read_until(": connected\n\n"));
  EXPECT_NE(stream.find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_EQ(early.get(), 200);
  EXPECT_EQ(call("/drag", R"({"type":"sideways"})").status, 400);
  call("/invoke/emit", R"({"n":1})");
  ASSERT_TRUE(read_until("test://event"));
  ASSERT_TRUE(read_until("\n\n"));
  // Posted with "type" first, the drag comes out with its members sorted, unlike the text event at
  // the end of this test.
  const std::string drop =
      R"(data: {"event":"brelvane://drag","payload":{"paths":["/a/b.otf"],"position":{"x":10,"y":20},"type":"drop"}})";
  EXPECT_NE(stream.find(drop + "\n\n"), std::string::npos) << stream;
  EXPECT_NE(stream.find(R"(data: {"event":"test://event","payload":{"n":1}})"), std::string::npos);
  // The pointer stands where the last drag put it.
  EXPECT_EQ(Json::parse(call("/service/window/geometry").body)["ok"]["cursor"],
            (Json{{"x", 10}, {"y", 20}}));
  EXPECT_LT(stream.find("brelvane://drag"), stream.find("test://event"));
  // A text written by the application keeps its members in their written order.
  call("/invoke/emit_text");
  ASSERT_TRUE(read_until("test://text"));
  ASSERT_TRUE(read_until("}}\n\n"));
  EXPECT_NE(
      stream.find(
          R"(data: {"event":"test://text","payload":{"run_id":"r","event":"read","index":1}})"),
      std::string::npos)
      << stream;
  close(fd);
}

// A client that connects and never reads holds up neither the emits nor the other clients; it
// is dropped once it falls behind.
TEST_F(Harness, AClientThatNeverReadsIsDropped) {
  // Leaves the answer unread and hands the open socket to the caller, who closes it.
  auto subscribe = [&] {
    int fd = connect_to(port_);
    std::string text = "GET /events HTTP/1.1\r\nHost: " + host() +
                       "\r\nCookie: brelvane_token=" + token_ + "\r\n\r\n";
    send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    return fd;
  };
  const int idle = subscribe();
  const int reader = subscribe();
  std::string stream;
  char buffer[65536];
  // The reader must be subscribed before the first emit, or the count below could fall short.
  while (stream.find(": connected\n\n") == std::string::npos) {
    ssize_t n = recv(reader, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    stream.append(buffer, size_t(n));
  }
  // 32 MiB of events in rounds that the reading client takes one by one: far more than the idle
  // client's socket buffers and queue hold, never much more than one round for the reader.
  std::size_t events = 0;
  // One round is 16 events of 64 KiB, so 1 MiB; 32 rounds make 512 events.
  for (int round = 0; round < 32; ++round) {
    EXPECT_EQ(call("/invoke/emit_many", R"({"count":16,"size":65536})").status, 200);
    while (events < 16u * (round + 1)) {
      ssize_t n = recv(reader, buffer, sizeof buffer, 0);
      ASSERT_GT(n, 0) << "round " << round;
      stream.append(buffer, size_t(n));
      // Cuts the text after each name found (11 characters), so no event counts twice. A name
      // split between two reads stays in the text and is found once its rest has arrived.
      for (std::size_t at; (at = stream.find("test://many")) != std::string::npos;) {
        ++events;
        stream.erase(0, at + 11);
      }
    }
  }
  EXPECT_EQ(events, 512u);
  // The idle client finds its stream ended once it reads what was sent before it was dropped.
  ssize_t n;
  while ((n = recv(idle, buffer, sizeof buffer, 0)) > 0) {
  }
  // Zero is an orderly end of the stream; a reset or another error would give -1.
  EXPECT_EQ(n, 0);
  close(idle);
  close(reader);
}

}  // namespace
