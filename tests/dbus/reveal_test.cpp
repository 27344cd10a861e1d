// reveal_in_finder against a fake file manager that owns its name on a private session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "lib/reveal.h"

namespace fs = std::filesystem;

namespace {

const char* kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

// Serves org.freedesktop.FileManager1 on its own thread and records every ShowItems call.
class FakeFileManager {
 public:
  // Returns only once the object is registered and the name request has been answered, so a test
  // can call the service straight away. The thread starts in the body, when all members, including
  // those declared after `thread_`, are initialised.
  FakeFileManager() {
    thread_ = std::thread([this] { serve(); });
    while (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The join keeps the members alive until serve() has finished its own clean-up.
  ~FakeFileManager() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  // Returns a copy made under the lock, as the service thread may still be appending.
  std::vector<std::vector<std::string>> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* fm = static_cast<FakeFileManager*>(self);
    GVariantIter* iter;
    const gchar* startup;
    // "as" allocates an iterator that has to be freed below, while "&s" only borrows text owned by
    // `params`; hence the copies into std::string.
    g_variant_get(params, "(as&s)", &iter, &startup);
    std::vector<std::string> uris;
    const gchar* uri;
    while (g_variant_iter_next(iter, "&s", &uri)) uris.emplace_back(uri);
    g_variant_iter_free(iter);
    {
      // Recorded before the reply goes out, so a client that waits for the reply finds its call
      // already in calls().
      std::lock_guard<std::mutex> lock(fm->mutex_);
      fm->calls_.push_back(uris);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void serve() {
    // GDBus delivers method calls to the context that was the thread default at registration. It
    // must be pushed before the object is registered, or on_call would not run in this thread's
    // loop.
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    loop_ = g_main_loop_new(ctx, FALSE);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeFileManager::on_call, nullptr, nullptr, {}};
    guint reg = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                                  info->interfaces[0], &vtable, this, nullptr,
                                                  nullptr);
    // The name is requested after the object is registered, so a client that can see the name also
    // finds the object.
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) g_variant_unref(r);
    ready_ = true;
    g_main_loop_run(loop_);
    g_dbus_connection_unregister_object(bus, reg);
    g_dbus_node_info_unref(info);
    g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::thread thread_;
  std::atomic<bool> ready_{false};
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::vector<std::vector<std::string>> calls_;
};

class Reveal : public ::testing::Test {
 protected:
  // Each test gets its own directory, as mkdtemp replaces the X characters in place. The space in
  // "b dir" is there to exercise URI escaping.
  void SetUp() override {
    char tmpl[] = "/tmp/brelvane-reveal-XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ / "a");
    fs::create_directories(root_ / "b dir");
    std::ofstream(root_ / "a" / "one.otf") << "x";
    std::ofstream(root_ / "b dir" / "two.ttf") << "x";
    fs::create_directory_symlink(root_ / "b dir", root_ / "link");
  }
  // remove_all deletes the link itself and does not follow it.
  void TearDown() override { fs::remove_all(root_); }
  std::string p(const std::string& rel) { return (root_ / rel).string(); }
  std::string uri(const std::string& rel) {
    gchar* u = g_filename_to_uri(p(rel).c_str(), nullptr, nullptr);
    std::string s(u);
    g_free(u);
    return s;
  }
  fs::path root_;
};

// No FakeFileManager is created here, so the fake does not own the name, and the error text has to
// mention the service.
TEST_F(Reveal, WithoutAFileManagerTheBusErrorIsTheFailure) {
  auto err = brelvane::reveal_in_finder({p("a/one.otf")});
  ASSERT_TRUE(err.has_value());
  EXPECT_NE(err->find("FileManager1"), std::string::npos) << *err;
}

TEST_F(Reveal, SendsAllPathsInOneRequestInOrder) {
  FakeFileManager fm;
  // The repeated path is deliberate: duplicates must be neither merged nor reordered.
  EXPECT_EQ(brelvane::reveal_in_finder({p("b dir/two.ttf"), p("a/one.otf"), p("a/one.otf")}),
            std::nullopt);
  EXPECT_EQ(brelvane::reveal_in_finder({p("a"), p("link")}), std::nullopt);
  auto calls = fm.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{uri("b dir/two.ttf"), uri("a/one.otf"),
                                                uri("a/one.otf")}));
  // Folders, and links to folders, are marked as directories.
  EXPECT_EQ(calls[1], (std::vector<std::string>{uri("a") + "/", uri("link") + "/"}));
  // The expected values come from GLib through uri(), so the escaped space is also checked
  // literally.
  EXPECT_NE(calls[0][0].find("b%20dir"), std::string::npos);
}

TEST_F(Reveal, RefusesBeforeShowingAnything) {
  // Runs although every case must fail, so that a stray ShowItems call would be recorded and
  // caught at the end.
  FakeFileManager fm;
  // Makes "a/one.otf" exist relative to the working directory, so it fails for not being absolute,
  // while "nowhere.otf" fails for not existing.
  ASSERT_EQ(chdir(root_.c_str()), 0);
  // A lone E9 byte is not valid UTF-8. The file is created so that the encoding is what fails, and
  // the message shows U+FFFD in place of the byte.
  const std::string bad_utf8 = p("caf\xE9.otf");
  std::ofstream(bad_utf8) << "x";
  // The strings with an embedded NUL need explicit lengths, 6 for the path and 21 + 6 = 27 for the
  // message; otherwise they would end at "/tmp", which exists.
  struct Case {
    std::vector<std::string> paths;
    std::string message;
  } cases[] = {
      {{}, "at least one path is required"},
      {{p("a/one.otf"), p("missing.otf")}, "path does not exist: " + p("missing.otf")},
      {{p("a/one.otf/inside")}, "path does not exist: " + p("a/one.otf/inside")},
      {{std::string("/tmp\0x", 6)}, std::string("path does not exist: /tmp\0x", 27)},
      {{"a/one.otf"}, "path is not absolute: a/one.otf"},
      {{"nowhere.otf"}, "path does not exist: nowhere.otf"},
      {{bad_utf8}, "path is not valid UTF-8: " + p("caf\xEF\xBF\xBD.otf")},
  };
  for (const auto& c : cases) {
    auto err = brelvane::reveal_in_finder(c.paths);
    ASSERT_TRUE(err.has_value()) << c.message;
    EXPECT_EQ(*err, c.message);
  }
  // Covers the mixed case too: one valid path beside a missing one must not be shown on its own.
  EXPECT_TRUE(fm.calls().empty());
}

}  // namespace
