/*
 * Shows the application's pages in GTK windows with WebKit views and carries the traffic between
 * them and the native code. A page message arrives in on_message, is parsed on the reader thread
 * and comes back to the main thread, where it goes to the command handler or, after a permission
 * check, to a service. Events travel the other way as scripts evaluated in the windows. Widgets
 * and the window list belong to the main thread, so other threads reach them through on_main.
 * GtkShell::run creates the windows, calls the startup hook and then stays in the main loop until
 * it is quit.
 */
#include "platform/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "context/assets.h"
#include "platform/bridge.h"
#include "platform/directories.h"
#include "platform/painting.h"

namespace brelvane::platform {
namespace {

constexpr const char* kScheme = "brelvane";
constexpr const char* kHandlerName = "brelvane";
constexpr const char* kDragEvent = "brelvane://drag";

using Task = std::function<void()>;

gboolean run_task(gpointer data) {
  (*static_cast<Task*>(data))();
  // Removes the source after one run; without it the main loop would call the task again and
  // again.
  return G_SOURCE_REMOVE;
}
// GLib calls this when it drops the source, so the heap copy of the task and its captures are
// freed on the main loop's side, not by the poster.
void delete_task(gpointer data) { delete static_cast<Task*>(data); }

// Runs the task on the main thread: at once when called there, else from the main loop.
void on_main(Task task) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task, new Task(std::move(task)),
                             delete_task);
}

// Runs the task from the main loop, after the caller has returned.
void later_on_main(Task task) {
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_task, new Task(std::move(task)), delete_task);
}

// One thread that runs the tasks posted to it in order.
class SerialWorker {
 public:
  SerialWorker() : thread_([this] { work(); }) {}
  // Lets the running task finish and drops the queued ones, because work tests stopping_ before it
  // takes a task. A dropped page message releases its reply, which then rejects by itself.
  ~SerialWorker() {
    {
      // The flag changes under the mutex so that the worker cannot miss it between testing its
      // condition and going to sleep.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_one();
    thread_.join();
  }
  void post(Task task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      // Declared inside the loop so that a finished task and what it captured are released before
      // the next wait.
      Task task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (stopping_) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs with the mutex released, so post does not wait for a long task.
      task();
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  // Declared last: the thread starts in the constructor and uses the mutex, the condition, the
  // queue and the flag at once, so they must exist by then.
  std::thread thread_;
};

// A null address or one without a scheme gives false; g_free accepts the null scheme of that case.
bool openable_scheme(const char* uri) {
  char* scheme = uri ? g_uri_parse_scheme(uri) : nullptr;
  bool ok = false;
  if (scheme) {
    std::string s = scheme;
    ok = s == "http" || s == "https" || s == "mailto" || s == "tel";
  }
  g_free(scheme);
  return ok;
}

// Spells out both cases of each letter, since the filter's glob tells them apart: "mp3" gives
// "*.[mM][pP]3". Glob characters in an extension are bracketed to stand for themselves, except
// that a lone "*" matches all files.
std::string case_insensitive_pattern(const std::string& extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

}  // namespace

// The shell's working state and the AppHandle that handlers and the startup hook receive. It must
// be owned by a shared_ptr, because delayed tasks keep a weak reference and do nothing once the
// State is gone.
struct GtkShell::State : AppHandle, std::enable_shared_from_this<State> {
  struct Window {
    // Signal handlers receive the Window as their data and reach the State through this pointer.
    State* state = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // A native file drag in progress over the view.
    bool dragging = false, dropping = false, leave_pending = false;
    int data_requests = 0;  // uri-list requests of ours not answered yet
    int drag_x = 0, drag_y = 0;
    // The last drag position stands for the pointer until the pointer itself moves over the
    // view: during a drag (and on Wayland always) the pointer device is not updated.
    bool drag_position_current = false;
  };

  std::shared_ptr<const AppContext> app_context;
  std::shared_ptr<Runs> managed_runs;
  CommandHandler handler;
  StartupHook hook;
  std::set<std::string> services;
  // Each Window is a heap object of its own, so the addresses given to signal handlers stay valid
  // when the vector grows or moves its entries.
  std::vector<std::unique_ptr<Window>> windows;  // main thread only
  bridge::KeptRecords kept;  // the reader's only
  // Declared after kept and so destroyed before it: the thread is joined while the records its
  // tasks point to still exist.
  SerialWorker reader;
  // Null until setup_web_context has run; the views are created with it.
  WebKitWebContext* web_context = nullptr;

  const AppContext& context() const override { return *app_context; }
  // Needs an earlier manage(); without a registry there is nothing to refer to, so the process
  // ends with a message.
  Runs& runs() override {
    if (!managed_runs) {
      std::fprintf(stderr, "no run registry is managed by the shell\n");
      std::abort();
    }
    return *managed_runs;
  }

  void emit(std::string_view event, const Json& payload) override {
    emit_script(bridge::event_script(event, payload));
  }

  // The text goes to the page as written, its members in their order.
  void emit_json_text(std::string_view event, const std::string& payload) override {
    emit_script(bridge::event_script_of_text(event, payload));
  }

  // Can be called from any thread: the script is copied into the task, and the event is lost
  // quietly when the State is gone by the time it runs.
  void emit_script(std::string script) {
    std::weak_ptr<State> weak = weak_from_this();
    on_main([weak, script] {
      if (auto self = weak.lock()) self->evaluate_everywhere(script);
    });
  }

  std::optional<std::string> documents_dir() const override { return user_documents_dir(); }

  void print_window(std::string_view label) override {
    std::weak_ptr<State> weak = weak_from_this();
    std::string wanted(label);
    // The print dialog holds its caller until it is closed, so it is opened from the main loop
    // after print_window has returned.
    later_on_main([weak, wanted] {
      auto self = weak.lock();
      if (!self) return;
      for (auto& w : self->windows) {
        if (w->label != wanted) continue;
        WebKitPrintOperation* op = webkit_print_operation_new(w->view);
        g_signal_connect(op, "finished",
                         G_CALLBACK(+[](WebKitPrintOperation* o, gpointer) { g_object_unref(o); }),
                         nullptr);
        // Printing may go on after the dialog closes, so the operation's reference is given up by
        // the "finished" handler, or here when the user cancels.
        if (webkit_print_operation_run_dialog(op, GTK_WINDOW(w->window)) ==
            WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
          g_object_unref(op);
        }
      }
    });
  }

  // Compares addresses and does not look into w, so it can be asked about a window that may
  // already be destroyed.
  bool has_window(const Window* w) const {
    return std::any_of(windows.begin(), windows.end(), [w](const auto& p) { return p.get() == w; });
  }

  void evaluate_everywhere(const std::string& script) {
    for (auto& w : windows) {
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), gssize(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  }

  // --- page messages ---

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<Window*>(data);
    JSCContext* jsc = jsc_value_get_context(value);
    // The answer may come long after this handler has returned, so the context and the reply are
    // held until then. TextReply calls its function once, which balances these two references with
    // the two releases in it.
    g_object_ref(jsc);
    webkit_script_message_reply_ref(reply);
    auto answer = bridge::text_reply([reply, jsc](std::string text) {
      // Answers may come from any thread, but the JavaScript value has to be made and handed over
      // on the main one.
      on_main([reply, jsc, text] {
        JSCValue* v = jsc_value_new_string(jsc, text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        webkit_script_message_reply_unref(reply);
        g_object_unref(jsc);
      });
    });
    if (!jsc_value_is_string(value)) {
      answer->reject("the message must be a JSON text");
      return TRUE;
    }
    char* raw = jsc_value_to_string(value);
    std::string text = raw ? raw : "";
    g_free(raw);
    w->state->read_message(w, std::move(text), std::move(answer));
    // TRUE tells WebKit that the message is taken and that its answer comes through the reply
    // object, now or later.
    return TRUE;
  }

  // Messages are read off the main thread, one at a time in the order they came, and handled
  // back on it: a large one neither holds the window nor lets a later one overtake it.
  void read_message(Window* w, std::string text, std::shared_ptr<bridge::TextReply> reply) {
    std::weak_ptr<State> weak = weak_from_this();
    // w travels as a bare address and is not used on the reader thread. kept may be a plain
    // pointer because the reader is joined before the records are destroyed.
    reader.post([weak, w, text = std::move(text), reply = std::move(reply), kept = &kept]() mutable {
      auto parsed = bridge::parse_message(text, *kept);
      if (auto* missing = std::get_if<bridge::Resend>(&parsed)) {
        // Answered straight from the reader thread, as the reply moves to the main thread by
        // itself. The message goes no further; the page has to send it again with the records.
        reply->send_text(bridge::resend_text(*missing));
        return;
      }
      on_main([weak, w, parsed = std::move(parsed), reply = std::move(reply)]() mutable {
        auto self = weak.lock();
        // The window may have closed while the text was being parsed. Returning releases the
        // reply, whose destructor then rejects the call.
        if (!self || !self->has_window(w)) return;
        if (auto* error = std::get_if<std::string>(&parsed)) {
          reply->reject(*error);
          return;
        }
        self->handle_message(*w, std::get<bridge::Message>(parsed), std::move(reply));
      });
    });
  }

  void handle_message(Window& w, bridge::Message& message, std::shared_ptr<Reply> reply) {
    if (auto* command = std::get_if<bridge::CommandMessage>(&message)) {
      // The args are moved out of the message, so it must not be read again after this. The
      // handler gets this State as its application handle.
      Call call{command->name, std::move(command->args), w.label, this, reply};
      bridge::dispatch_command(handler, call);
      return;
    }
    handle_service(w, std::get<bridge::ServiceMessage>(message), reply);
  }

  // The order matters: the URL is read first because the permission check takes it, and a refused
  // call ends before its service is looked up or its other arguments are parsed.
  void handle_service(Window& w, const bridge::ServiceMessage& m, std::shared_ptr<Reply> reply) {
    std::optional<std::string> url;
    if (m.service == "opener" && m.op == "open_url") {
      auto parsed = bridge::parse_open_url(m.args);
      if (parsed.index() == 1) {
        reply->reject(std::get<1>(parsed));
        return;
      }
      url = std::get<0>(parsed);
    }
    if (auto refusal = check_permission(app_context->permissions, m.service, m.op, w.label, url)) {
      reply->reject(*refusal);
      return;
    }
    // The window service is built in and needs no register_service call; the other services must
    // have been registered by name.
    if (m.service != "window" && !services.count(m.service)) {
      reply->reject("service " + m.service + " is not available");
      return;
    }
    if (m.service == "dialog") {
      auto options = bridge::parse_dialog_options(m.args);
      if (auto* error = std::get_if<std::string>(&options)) {
        reply->reject(*error);
        return;
      }
      open_dialog(w, std::get<bridge::DialogOptions>(options), reply);
    } else if (m.service == "opener") {
      GError* error = nullptr;
      if (g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error)) {
        reply->resolve(nullptr);
      } else {
        reply->reject(std::string("cannot open ") + *url + ": " + error->message);
        g_error_free(error);
      }
    } else if (m.service == "window") {
      reply->resolve(geometry(w));
    } else {
      reply->reject("unknown service " + m.service);
    }
  }

  // What on_dialog_response needs to answer once the user has chosen; it lives on the heap while
  // the dialog is open.
  struct DialogCall {
    std::shared_ptr<Reply> reply;
    bool multiple;
  };

  void open_dialog(Window& w, const bridge::DialogOptions& o, std::shared_ptr<Reply> reply) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        o.directory ? "Open Folder" : "Open File", GTK_WINDOW(w.window),
        o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, o.multiple);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // A folder is opened and an existing file is selected. For a path that does not exist its
    // parent is tried: /data/new/x.txt opens /data/new when that is a folder, else the dialog
    // keeps its own starting place.
    if (o.default_path) {
      const char* path = o.default_path->c_str();
      if (g_file_test(path, G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, path);
      } else if (g_file_test(path, G_FILE_TEST_EXISTS)) {
        gtk_file_chooser_set_filename(chooser, path);
      } else {
        char* parent = g_path_get_dirname(path);
        if (g_file_test(parent, G_FILE_TEST_IS_DIR)) {
          gtk_file_chooser_set_current_folder(chooser, parent);
        }
        g_free(parent);
      }
    }
    for (const auto& f : o.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& e : f.extensions) {
        gtk_file_filter_add_pattern(filter, case_insensitive_pattern(e).c_str());
      }
      gtk_file_chooser_add_filter(chooser, filter);
    }
    // Ownership passes through the signal's data to on_dialog_response, which frees it. This
    // function returns as soon as the dialog is shown, and the page's call stays open until then.
    auto* call = new DialogCall{std::move(reply), o.multiple};
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), call);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  static void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
    // Cancelling or closing the dialog is an answer of null, not a rejection.
    if (response != GTK_RESPONSE_ACCEPT) {
      call->reply->resolve(nullptr);
    } else {
      Json paths = Json::array();
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      for (GSList* f = files; f; f = f->next) {
        paths.push_back(static_cast<char*>(f->data));
        // The list hands over its strings: each is copied into the JSON value first, then freed,
        // and the list's own nodes go after the loop.
        g_free(f->data);
      }
      g_slist_free(files);
      // The page gets a list when it asked for several files, even if one was chosen, and a single
      // path or null otherwise.
      if (call->multiple) {
        call->reply->resolve(paths);
      } else {
        call->reply->resolve(paths.empty() ? Json(nullptr) : paths[0]);
      }
    }
    // The dialog is still emitting its signal here, so its last reference is dropped after the
    // handler has returned.
    later_on_main([dialog] { g_object_unref(dialog); });
  }

  // The pointer and the view's origin in physical pixels. Only their difference is meaningful:
  // Wayland gives no screen coordinates, so both are taken from one origin (the screen's on X11).
  Json geometry(Window& w) {
    GtkWidget* view = GTK_WIDGET(w.view);
    const int scale = gtk_widget_get_scale_factor(view);
    // ox, oy is the window's origin, dx, dy the view's offset in it and px, py the pointer within
    // the view. With origin (100, 50), offset (0, 30), pointer (10, 20) and scale 2 the cursor is
    // (220, 200) and the inner position (200, 160); their difference (20, 40) is the pointer in
    // the view in physical pixels.
    int ox = 0, oy = 0, dx = 0, dy = 0, px = 0, py = 0;
    GdkWindow* top = gtk_widget_get_window(w.window);
    // A window that is not realised has no GdkWindow; its origin then stays at 0, 0.
    if (top) gdk_window_get_origin(top, &ox, &oy);
    gtk_widget_translate_coordinates(view, w.window, 0, 0, &dx, &dy);
    // Drag positions come from the view's own signals and are already relative to it, so no offset
    // is taken off.
    if (w.drag_position_current) {
      px = w.drag_x;
      py = w.drag_y;
    } else if (top) {
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
      if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
        gdk_window_get_device_position(top, pointer, &px, &py, nullptr);
        // The device position is relative to the whole window; taking off the view's offset makes
        // it relative to the view. Without a pointer device both stay 0 and the cursor falls on
        // the view's origin.
        px -= dx;
        py -= dy;
      }
    }
    return Json{{"cursor", {{"x", (ox + dx + px) * scale}, {"y", (oy + dy + py) * scale}}},
                {"inner_position", {{"x", (ox + dx) * scale}, {"y", (oy + dy) * scale}}},
                {"scale_factor", scale}};
  }

  static gboolean on_pointer_motion(GtkWidget*, GdkEventMotion*, gpointer data) {
    // A real motion event shows that the pointer device is up to date again, so geometry may ask
    // it. FALSE lets the web view handle the event too.
    static_cast<Window*>(data)->drag_position_current = false;
    return FALSE;
  }

  // --- native file drops ---

  static bool has_uri_list(GdkDragContext* context) {
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
      // Atoms are interned, so equal names have equal pointers and no text needs comparing.
      if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
    }
    return false;
  }

  void emit_drag(Window& w, const char* type, const std::vector<std::string>& paths, int x, int y) {
    // Drag signals count in logical pixels; the page gets physical ones, as from geometry.
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.view));
    emit(
        kDragEvent,
        Json{{"type", type}, {"paths", paths}, {"position", {{"x", x * scale}, {"y", y * scale}}}});
  }

  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                 guint time, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!has_uri_list(context)) return FALSE;  // the web view's own drags
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    // A new motion shows that the drag is still over the view, which cancels a leave waiting in
    // the main loop.
    w->leave_pending = false;
    w->drag_x = x;
    w->drag_y = y;
    w->drag_position_current = true;
    if (!w->dragging) {
      w->dragging = true;
      // The first motion asks for the file list, and "enter" is sent from on_drag_data once the
      // list is there. Later motions just report "over" and ask for nothing.
      ++w->data_requests;
      gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    } else {
      w->state->emit_drag(*w, "over", {}, x, y);
    }
    return TRUE;
  }

  static void on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!w->dragging || !has_uri_list(context)) return;
    // A drop follows its leave at once; only a leave without a drop reaches the page.
    w->leave_pending = true;
    std::weak_ptr<State> weak = w->state->weak_from_this();
    // By the time this task runs, a drop has set dropping or already cleared leave_pending, and a
    // returning drag has cleared it as well; in those cases no "leave" is sent. The window is
    // looked up first because it may have closed in between.
    later_on_main([weak, w] {
      auto self = weak.lock();
      if (!self || !self->has_window(w) || !w->leave_pending || w->dropping) return;
      w->leave_pending = false;
      w->dragging = false;
      self->emit_drag(*w, "leave", {}, w->drag_x, w->drag_y);
    });
  }

  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                               guint time, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!has_uri_list(context)) return FALSE;
    // Set before the data is requested, because on_drag_data tells a drop from an entering drag by
    // this flag.
    w->dropping = true;
    w->drag_x = x;
    w->drag_y = y;
    w->drag_position_current = true;
    ++w->data_requests;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
  }

  static void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // The same signal also brings data the web view asked for itself. Those answers pass through
    // untouched; the counter is raised before each request made here.
    if (w->data_requests == 0) return;  // the web view's own request
    --w->data_requests;
    // Keeps the web view's own handler from taking in the same files.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
      for (gchar** u = uris; *u; ++u) {
        // An address that is not a file URI gives null and is left out, so the list can be empty
        // while the event is still sent.
        if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
          if (g_path_is_absolute(path)) paths.emplace_back(path);
          g_free(path);
        }
      }
      g_strfreev(uris);
    }
    // A late answer, after the drag has left or the drop was already reported, is counted off
    // above but tells the page nothing.
    if (!w->dragging && !w->dropping) return;
    if (w->dropping) {
      w->dropping = w->dragging = w->leave_pending = false;
      // Success is TRUE and delete is FALSE: the drop is accepted and the source is not asked to
      // remove its files. The flags are cleared first, so the next drag starts afresh.
      gtk_drag_finish(context, TRUE, FALSE, time);
      w->state->emit_drag(*w, "drop", paths, w->drag_x, w->drag_y);
    } else {
      w->state->emit_drag(*w, "enter", paths, w->drag_x, w->drag_y);
    }
  }

  // --- links and navigation ---

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // Returning FALSE leaves a decision to WebKit. New-window requests are looked at here, and
    // navigations just when they are link clicks with Ctrl or Shift held.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      const guint modifiers = webkit_navigation_action_get_modifiers(action);
      if (webkit_navigation_action_get_navigation_type(action) !=
              WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
          !(modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK))) {
        return FALSE;
      }
    }
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!openable_scheme(uri)) return FALSE;
    // From here the view does not follow the link, whether or not the permission check then lets
    // it open outside.
    webkit_policy_decision_ignore(decision);
    // check_permission gives a refusal text or nothing, so an empty result means the address may
    // be opened.
    if (!check_permission(w->state->app_context->permissions, "opener", "open_url", w->label,
                          std::string_view(uri))) {
      g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
    }
    return TRUE;
  }

  // --- embedded assets ---

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* state = static_cast<State*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto answer = serve_asset(*state->app_context, path ? path : "");
    if (!answer) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such asset");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The bytes move to the heap and belong to the GBytes, whose free function deletes them with
    // the last reference. The response stream can therefore go on reading after this function has
    // dropped its own references.
    auto* body = new std::vector<std::uint8_t>(std::move(answer->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(),
        [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, guint(answer->status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", answer->content_type.c_str());
    if (answer->content_security_policy) {
      soup_message_headers_append(headers, "Content-Security-Policy",
                                  answer->content_security_policy->c_str());
    }
    // The response takes over the headers, so they are not released below with the other objects.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // --- windows ---

  void setup_web_context() {
    const std::string& id = app_context->config.bundle_identifier;
    // WebKit's cache goes where the application's own does.
    const std::string cache_root = user_cache_dir().value_or(temp_dir());
    // Site data goes to <user data dir>/<bundle identifier>, the cache to the folder of the same
    // name under the cache root; the temporary directory stands in when no cache directory is
    // known.
    char* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
    char* cache_dir = g_build_filename(cache_root.c_str(), id.c_str(), nullptr);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
    g_free(data_dir);
    g_free(cache_dir);
    web_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Pages under the application's own scheme then count as a secure context and can take part in
    // cross-origin requests. This and the handler are in place before create_window loads the
    // first page.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    webkit_web_context_register_uri_scheme(web_context, kScheme, on_scheme_request, this, nullptr);
  }

  static void add_item(GtkWidget* menu, const char* label, GtkAccelGroup* accel, guint key,
                       GdkModifierType mods, std::function<void()> action) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
    if (accel && key) {
      gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
    }
    auto* task = new Task(std::move(action));
    // The signal connection owns the action: the closure's notify deletes it when the menu item
    // goes away.
    g_signal_connect_data(
        item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer t) { (*static_cast<Task*>(t))(); }),
        task, [](gpointer t, GClosure*) { delete static_cast<Task*>(t); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }

  static GtkWidget* add_menu(GtkWidget* bar, const char* label) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    return menu;
  }

  GtkWidget* default_menu(Window& w) {
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(w.window), accel);
    // The window has taken its own reference, so the group stays usable for the items below.
    g_object_unref(accel);
    GtkWidget* bar = gtk_menu_bar_new();
    GtkWidget* top = w.window;
    WebKitWebView* view = w.view;
    // Makes one action per editing command. The command names are string literals, so keeping the
    // bare pointer is enough. These items get no accelerator here, which leaves the usual keys to
    // the focused view.
    auto edit = [view](const char* command) {
      return [view, command] { webkit_web_view_execute_editing_command(view, command); };
    };
    GtkWidget* file = add_menu(bar, "_File");
    add_item(file, "_Close Window", accel, GDK_KEY_w, GDK_CONTROL_MASK,
             [top] { gtk_window_close(GTK_WINDOW(top)); });
    add_item(file, "_Quit", accel, GDK_KEY_q, GDK_CONTROL_MASK, [] { gtk_main_quit(); });
    GtkWidget* menu = add_menu(bar, "_Edit");
    add_item(menu, "_Undo", nullptr, 0, GdkModifierType(0), edit(WEBKIT_EDITING_COMMAND_UNDO));
    add_item(menu, "_Redo", nullptr, 0, GdkModifierType(0), edit(WEBKIT_EDITING_COMMAND_REDO));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    add_item(menu, "Cu_t", nullptr, 0, GdkModifierType(0), edit(WEBKIT_EDITING_COMMAND_CUT));
    add_item(menu, "_Copy", nullptr, 0, GdkModifierType(0), edit(WEBKIT_EDITING_COMMAND_COPY));
    add_item(menu, "_Paste", nullptr, 0, GdkModifierType(0), edit(WEBKIT_EDITING_COMMAND_PASTE));
    add_item(menu, "Select _All", nullptr, 0, GdkModifierType(0),
             edit(WEBKIT_EDITING_COMMAND_SELECT_ALL));
    GtkWidget* view_menu = add_menu(bar, "_View");
    add_item(view_menu, "Toggle _Full Screen", accel, GDK_KEY_F11, GdkModifierType(0), [top] {
      // The full-screen state is read from the GdkWindow, so the item also follows changes made by
      // the window manager. Without a GdkWindow it asks for full screen.
      GdkWindow* gw = gtk_widget_get_window(top);
      if (gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN)) {
        gtk_window_unfullscreen(GTK_WINDOW(top));
      } else {
        gtk_window_fullscreen(GTK_WINDOW(top));
      }
    });
    GtkWidget* window_menu = add_menu(bar, "_Window");
    add_item(window_menu, "_Minimize", accel, GDK_KEY_m, GDK_CONTROL_MASK,
             [top] { gtk_window_iconify(GTK_WINDOW(top)); });
    add_item(window_menu, "_Zoom", nullptr, 0, GdkModifierType(0), [top] {
      if (gtk_window_is_maximized(GTK_WINDOW(top))) {
        gtk_window_unmaximize(GTK_WINDOW(top));
      } else {
        gtk_window_maximize(GTK_WINDOW(top));
      }
    });
    return bar;
  }

  // Builds one window with its menu and view, starts loading its page and gives an error text on
  // failure. setup_web_context must have run before.
  std::optional<std::string> create_window(const WindowConfig& config) {
    auto owned = std::make_unique<Window>();
    // The reference and the &w given to the signals stay valid when owned is moved into windows at
    // the end, since the Window itself does not move.
    Window& w = *owned;
    w.state = this;
    w.label = config.label;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Registered before the view exists, so the handler is there when the page's first script
    // runs.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content, kHandlerName, nullptr)) {
      g_object_unref(content);
      return std::string("cannot register the page's message handler");
    }
    // The part after "::" selects the handler by name and must stay equal to kHandlerName.
    g_signal_connect(content, "script-message-with-reply-received::brelvane",
                     G_CALLBACK(on_message), &w);
    // The web context and the content manager can be set just at construction, hence g_object_new
    // with properties. The view keeps its own reference to the manager.
    w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                          "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
    g_signal_connect(w.view, "drag-motion", G_CALLBACK(on_drag_motion), &w);
    g_signal_connect(w.view, "drag-leave", G_CALLBACK(on_drag_leave), &w);
    g_signal_connect(w.view, "drag-drop", G_CALLBACK(on_drag_drop), &w);
    g_signal_connect(w.view, "drag-data-received", G_CALLBACK(on_drag_data), &w);
    g_signal_connect(w.view, "motion-notify-event", G_CALLBACK(on_pointer_motion), &w);

    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(w.window);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, config.resizable);
    const auto& icon = app_context->window_icon;
    // The pixels must be square RGBA at 8 bits a channel, with rows of side * 4 bytes. Data of
    // another length is passed over, as the pixbuf would read beyond it or show garbage.
    if (icon.size() == size_t(kWindowIconSize) * kWindowIconSize * 4) {
      GBytes* pixels = g_bytes_new(icon.data(), icon.size());
      GdkPixbuf* pixbuf =
          gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize,
                                    kWindowIconSize, kWindowIconSize * 4);
      gtk_window_set_icon(window, pixbuf);
      g_object_unref(pixbuf);
      g_bytes_unref(pixels);
    }

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), default_menu(w), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(w.view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    g_signal_connect(w.window, "destroy", G_CALLBACK(on_window_destroyed), &w);

    // A document named index.html is loaded by its folder's path, as the page's router expects.
    std::string path = config.url;
    if (path == "index.html" || path.ends_with("/index.html")) path.resize(path.size() - 10);
    std::string url = std::string(kScheme) + "://localhost/" + path;
    webkit_web_view_load_uri(w.view, url.c_str());
    gtk_widget_show_all(w.window);
    gtk_widget_grab_focus(GTK_WIDGET(w.view));
    windows.push_back(std::move(owned));
    return std::nullopt;
  }

  static void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // Read before the erase, which destroys the Window that w points to.
    State* state = w->state;
    std::erase_if(state->windows, [w](const auto& p) { return p.get() == w; });
    // Closing the last window ends the main loop and lets GtkShell::run return.
    if (state->windows.empty()) gtk_main_quit();
  }
};

// The painting choice is made at construction and so comes before gtk_init_check in run.
GtkShell::GtkShell() : state_(std::make_shared<State>()) { prefer_cpu_painting_without_gpu(); }
GtkShell::~GtkShell() = default;

void GtkShell::register_service(std::string_view name) { state_->services.emplace(name); }
void GtkShell::manage(std::shared_ptr<Runs> runs) { state_->managed_runs = std::move(runs); }
void GtkShell::set_command_handler(CommandHandler handler) { state_->handler = std::move(handler); }
void GtkShell::set_startup_hook(StartupHook hook) { state_->hook = std::move(hook); }

// Gives an error text when the shell cannot start; otherwise it returns nothing once the main loop
// has ended. The handler, services and runs should be set before, as pages can send messages as
// soon as the loop turns.
std::optional<std::string> GtkShell::run(std::shared_ptr<const AppContext> context) {
  if (!context || !context->assets) return std::string("no application context");
  if (context->config.windows.empty()) return std::string("no window is configured");
  if (!gtk_init_check(nullptr, nullptr)) return std::string("cannot open the display");
  // Stored first, because the web context, the windows and the asset handler read their settings
  // from it.
  state_->app_context = std::move(context);
  state_->setup_web_context();
  for (const auto& config : state_->app_context->config.windows) {
    if (auto error = state_->create_window(config)) return error;
  }
  // The windows exist by now but the main loop has not started, so the hook can use the State as
  // its application handle before page messages are handled.
  if (state_->hook) state_->hook(*state_);
  gtk_main();
  // Quit can end the loop with windows still listed. Emptying the list makes has_window fail for
  // messages still on their way.
  state_->windows.clear();
  return std::nullopt;
}

}  // namespace brelvane::platform
