// Runs the window shell on a small probe page whose script calls into the shell and reports.
// Exit status 0 when every observation matches; run it twice: the second run must see the local
// storage written by the first. With "quit", it closes the window during a run instead.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

#undef Status  // Xlib's macro; the application has a type of that name

#include "context/context.h"
#include "engine/engine.h"
#include "lib/startup.h"
#include "platform/gtk/gtk_shell.h"
#include "window_web_view.h"

// Declared outside the unnamed namespace so that it can link to a definition in another source
// file. The page run and the quit run both build their context from it.
const brelvane::AssetTable& fixture_assets();

using brelvane::Json;

namespace {

// Raised by expect() and turned into the exit status at the end of either mode.
int failures = 0;

// A left click as the X server would deliver it, at page coordinates of the window's web view.
void click(double x, double y, bool ctrl) {
  // Builds a press and a release and hands them straight to GTK, so both have been dispatched when
  // the call returns and the real pointer does not move.
  GtkWidget* view = probe::window_web_view();
  if (!view) return;
  GdkWindow* window = gtk_widget_get_window(view);
  // A widget without a window of its own draws in its parent's, and event coordinates count from
  // that window. With the view at (0, 40), page point (10, 20) becomes (10, 60).
  if (!gtk_widget_get_has_window(view)) {
    GtkAllocation a;
    gtk_widget_get_allocation(view, &a);
    x += a.x;
    y += a.y;
  }
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  const guint mods = ctrl ? GDK_CONTROL_MASK : 0;
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* e = gdk_event_new(type);
    // gdk_event_free() drops a reference to the window, so the event needs one of its own.
    e->button.window = GDK_WINDOW(g_object_ref(window));
    e->button.time = GDK_CURRENT_TIME;
    e->button.x = x;
    e->button.y = y;
    e->button.button = 1;
    // The state tells what was held just before the event: button 1 is not yet down at the press,
    // but is at the release.
    e->button.state = mods | (type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0);
    gdk_event_set_device(e, pointer);
    gtk_main_do_event(e);
    gdk_event_free(e);
  }
}

// Prints the value seen next to the expectation and goes on, so one report can show several
// mismatches.
void expect(bool ok, const std::string& what, const Json& seen) {
  if (ok) return;
  ++failures;
  std::cerr << "probe: " << what << ", seen " << seen.dump() << "\n";
}

// Finds the open dialog and answers it as a user would.
void answer_dialog(const Json& answer, std::shared_ptr<brelvane::Reply> reply) {
  // Kept on the heap because the timer outlives this call. The timer owns it and deletes it on the
  // paths that return G_SOURCE_REMOVE.
  struct Pending {
    Json answer;
    std::shared_ptr<brelvane::Reply> reply;
    int tries = 0;
    bool selected = false;
  };
  // Polls from the main loop instead of waiting here, since the dialog can appear and load its
  // folder only while that loop runs.
  g_timeout_add(
      20,
      +[](gpointer p) -> gboolean {
        auto* pending = static_cast<Pending*>(p);
        GtkWidget* dialog = nullptr;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* t = toplevels; t; t = t->next) {
          if (GTK_IS_FILE_CHOOSER_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data))) {
            dialog = GTK_WIDGET(t->data);
          }
        }
        g_list_free(toplevels);
        // 500 tries at 20 ms give about ten seconds. The wait for the selection further down draws
        // on the same count, so the limit covers both.
        if (!dialog && ++pending->tries < 500) return G_SOURCE_CONTINUE;
        if (!dialog) {
          pending->reply->reject("no dialog");
          delete pending;
          return G_SOURCE_REMOVE;
        }
        if (pending->answer.value("cancel", false)) {
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        } else {
          // Opens the folder, then selects one entry or all of them; accepting with no selection
          // answers the open folder.
          GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
          const std::string dir =
              std::string(g_get_tmp_dir()) + "/picks/" + pending->answer.value("folder", "");
          const std::string pick = pending->answer.value("pick", "");
          const bool all = pending->answer.value("all", false);
          if (!pending->selected) {
            // Done on the first tick alone, so that later ticks do not start the move to the
            // folder over again.
            gtk_file_chooser_set_current_folder(chooser, dir.c_str());
            pending->selected = true;
          }
          // Repeated on each tick until the chooser reports a selection, as it may still be
          // loading the folder.
          if (!pick.empty()) gtk_file_chooser_select_filename(chooser, (dir + "/" + pick).c_str());
          // Select-all walks the folder's file list, which the chooser makes only once it has
          // moved to the folder (before that, GTK logs a "gtk_tree_model_foreach" critical).
          gchar* current = all ? gtk_file_chooser_get_current_folder(chooser) : nullptr;
          // The paths are compared as text, and the chooser gives its folder without a closing
          // slash. "all" therefore needs a named folder: "many" gives a path ending in
          // "/picks/many", while an empty name leaves a slash at the end and does not match.
          if (current && dir == current) gtk_file_chooser_select_all(chooser);
          g_free(current);
          GSList* files = gtk_file_chooser_get_filenames(chooser);
          const guint count = g_slist_length(files);
          g_slist_free_full(files, g_free);
          // With "all", a single name could be just the open folder, so at least two are awaited,
          // and the folder must hold two entries. When the tries run out the dialog is accepted
          // with whatever is selected.
          const guint wanted = all ? 2 : 1;
          if (count < wanted && ++pending->tries < 500) return G_SOURCE_CONTINUE;
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        }
        // Tells the page that the dialog was answered, not what was chosen.
        pending->reply->resolve(nullptr);
        delete pending;
        return G_SOURCE_REMOVE;
      },
      new Pending{answer, std::move(reply)});
}

// Waits for the print dialog of the main window and cancels it; answers its title.
void answer_print(std::shared_ptr<brelvane::Reply> reply) {
  // Works like the record in answer_dialog(): the timer owns it and deletes it once the reply is
  // settled.
  struct Pending {
    std::shared_ptr<brelvane::Reply> reply;
    int tries = 0;
  };
  g_timeout_add(
      20,
      +[](gpointer p) -> gboolean {
        auto* pending = static_cast<Pending*>(p);
        GtkWidget* dialog = nullptr;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* t = toplevels; t; t = t->next) {
          // File choosers are dialogs too, so they are left out here.
          if (GTK_IS_DIALOG(t->data) && !GTK_IS_FILE_CHOOSER_DIALOG(t->data) &&
              gtk_widget_get_visible(GTK_WIDGET(t->data))) {
            dialog = GTK_WIDGET(t->data);
          }
        }
        g_list_free(toplevels);
        if (!dialog && ++pending->tries < 500) return G_SOURCE_CONTINUE;
        if (!dialog) {
          pending->reply->reject("no print dialog");
        } else {
          // The type and the parent's title are read before the cancel response, because the
          // dialog may be gone after it.
          GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
          pending->reply->resolve(Json{{"type", G_OBJECT_TYPE_NAME(dialog)},
                                       {"parent", parent ? gtk_window_get_title(parent) : ""}});
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        }
        delete pending;
        return G_SOURCE_REMOVE;
      },
      new Pending{std::move(reply)});
}

// Runs when the drop side asks for the data. The first address holds %20, and check() expects
// "/probe/a b.otf", so the decoding is tested as well. The null entry ends the list for GTK.
void offer_files(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  const gchar* uris[] = {"file:///probe/a%20b.otf", "file:///probe/c.ttf", nullptr};
  gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
}

// A file drag from a window of its own onto the web view, the pointer moved with XTest on a
// steady tick. It hovers over the target until the page, having seen the drag enter, asks for
// the release; the drop is released once the view has seen the pointer at the target.
struct Drag {
  // drag_tick() goes from kApproach to kHover once the queued steps are used up. release_drag()
  // then picks kDrop or kAway, and the tick that ends the drag sets kDone.
  enum Phase { kApproach, kHover, kDrop, kAway, kDone };
  struct Step {
    int x, y;
    int button;  // 0 none, 1 press, -1 release
  };
  // Stays alive after the drag has ended; the next drag_files() destroys it.
  GtkWidget* source = nullptr;
  Phase phase = kDone;
  std::vector<Step> steps;
  // Index of the next step to play. Steps are added behind it while the timer runs, as
  // release_drag() does for the way back.
  size_t next = 0;
  int page_x = 0, page_y = 0;      // the target in the view
  int screen_x = 0, screen_y = 0;  // the target on the screen
  // The screen point where the button goes down, in the middle of the source window.
  int source_x = 1450, source_y = 150;
  // Here -1 means that the view has not seen the current drag yet.
  int seen_x = -1, seen_y = -1;  // where the view last saw the drag
  // True while the pointer was last sent one pixel to the right of the target.
  bool nudged = false;
};
// The signal and timer callbacks get no user data and reach the drag through this one object, so
// one drag can run at a time.
Drag drag;

// The hook is told of drag-motion on any widget, so the type name picks out the web view. The
// values are the widget, the context, x and y, in that order, which is why four are needed.
// Returning TRUE keeps the hook installed.
gboolean note_view_motion(GSignalInvocationHint*, guint n, const GValue* values, gpointer) {
  if (n >= 4 && g_str_has_prefix(G_OBJECT_TYPE_NAME(g_value_get_object(&values[0])), "WebKitWebView")) {
    drag.seen_x = g_value_get_int(&values[2]);
    drag.seen_y = g_value_get_int(&values[3]);
  }
  return TRUE;
}

// Goes through the X server, unlike click(), because a GTK drag follows the real pointer. The
// flush sends the requests at once; it does not wait until they have taken effect.
void fake_pointer(int x, int y, int button) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XTestFakeMotionEvent(display, -1, x, y, 0);
  // With 1 the second test is true and the button goes down; with -1 it is false and the button
  // comes up.
  if (button) XTestFakeButtonEvent(display, 1, button > 0, 0);
  XFlush(display);
}

// Straight steps from one point to another.
void add_path(int from_x, int from_y, int to_x, int to_y, int count) {
  // Starts at 1 because the pointer is already at the first point, and ends exactly on the target.
  // From 1450 to 400 in 10 steps, the first x is 1450 - 1050 / 10 = 1345. Multiplying before
  // dividing keeps rounding errors from adding up.
  for (int i = 1; i <= count; ++i) {
    drag.steps.push_back(
        {from_x + (to_x - from_x) * i / count, from_y + (to_y - from_y) * i / count, 0});
  }
}

gboolean drag_tick(gpointer) {
  // Queued steps come first whatever the phase, one per tick, so a release asked for during the
  // approach waits until the pointer has arrived.
  if (drag.next < drag.steps.size()) {
    const Drag::Step& s = drag.steps[drag.next++];
    fake_pointer(s.x, s.y, s.button);
    return G_SOURCE_CONTINUE;
  }
  switch (drag.phase) {
    case Drag::kApproach:
    case Drag::kHover:
      // Small moves keep the drag's position messages coming while the page waits.
      drag.phase = Drag::kHover;
      drag.nudged = !drag.nudged;
      fake_pointer(drag.screen_x + (drag.nudged ? 1 : 0), drag.screen_y, 0);
      return G_SOURCE_CONTINUE;
    case Drag::kDrop:
      // The pointer must have been sent to the exact target and the view must have reported that
      // same point. Letting go earlier could drop at a stale or shifted position. Otherwise the
      // pointer keeps alternating, so that further motion reports come in.
      if (!drag.nudged && drag.seen_x == drag.page_x && drag.seen_y == drag.page_y) {
        fake_pointer(drag.screen_x, drag.screen_y, -1);
        drag.phase = Drag::kDone;
        return G_SOURCE_REMOVE;
      }
      drag.nudged = !drag.nudged;
      fake_pointer(drag.screen_x + (drag.nudged ? 1 : 0), drag.screen_y, 0);
      return G_SOURCE_CONTINUE;
    // The release was the last queued step of the way back, so just the timer is left to end.
    case Drag::kAway:
    case Drag::kDone:
      drag.phase = Drag::kDone;
      return G_SOURCE_REMOVE;
  }
  return G_SOURCE_REMOVE;
}

// Returns FALSE so that the map event still reaches its other handlers.
gboolean start_drag(GtkWidget*, GdkEvent*, gpointer) {
  g_timeout_add(100, drag_tick, nullptr);
  return FALSE;
}

void drag_files(int to_x, int to_y) {
  // Installs the hook once per process; a further drag uses the same one.
  static const bool hooked = [] {
    g_signal_add_emission_hook(g_signal_lookup("drag-motion", GTK_TYPE_WIDGET), 0,
                               note_view_motion, nullptr, nullptr);
    return true;
  }();
  (void)hooked;
  GtkWidget* view = probe::window_web_view();
  if (!view) return;
  GtkWidget* top = gtk_widget_get_toplevel(view);
  int wx = 0, wy = 0, ox = 0, oy = 0;
  // Page point to window point, then to screen point by adding the window's origin. With the view
  // in the window's corner and the window at (100, 50), (300, 200) becomes (400, 250).
  gtk_widget_translate_coordinates(view, top, to_x, to_y, &wx, &wy);
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);

  if (drag.source) gtk_widget_destroy(drag.source);
  // A popup is not placed by the window manager, so it lands where the press is going to be made.
  drag.source = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_move(GTK_WINDOW(drag.source), drag.source_x - 50, drag.source_y - 50);
  gtk_window_set_default_size(GTK_WINDOW(drag.source), 100, 100);
  // The event box has a window of its own, which receives the button press that starts the drag.
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(drag.source), box);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(offer_files), nullptr);

  drag.phase = Drag::kApproach;
  drag.page_x = to_x;
  drag.page_y = to_y;
  drag.screen_x = ox + wx;
  drag.screen_y = oy + wy;
  // Forgets the sighting of an earlier drag, which could otherwise allow a drop before this one
  // has reached the view.
  drag.seen_x = drag.seen_y = -1;
  // The move comes before the press, so that the button goes down over the source window.
  drag.steps = {{drag.source_x, drag.source_y, 0}, {drag.source_x, drag.source_y, 1}};
  drag.next = 0;
  add_path(drag.source_x, drag.source_y, drag.screen_x, drag.screen_y, 10);
  // The pointer starts moving once the source window is on the screen.
  g_signal_connect(drag.source, "map-event", G_CALLBACK(start_drag), nullptr);
  // Comes last: mapping the window starts the timer, which needs the steps and the target set
  // above.
  gtk_widget_show_all(drag.source);
}

// Drops at the target, or carries the drag back to its source window and lets go there.
void release_drag(bool away) {
  // Without a drag under way, or with its release already decided, the call does nothing.
  if (drag.phase != Drag::kHover && drag.phase != Drag::kApproach) return;
  if (away) {
    drag.phase = Drag::kAway;
    // Added behind any approach steps still waiting, so the drag reaches the view before it turns
    // back. The release follows as the final step, over the source.
    add_path(drag.screen_x, drag.screen_y, drag.source_x, drag.source_y, 5);
    drag.steps.push_back({drag.source_x, drag.source_y, -1});
  } else {
    // Just records the wish; drag_tick() lets go once the view has seen the exact target.
    drag.phase = Drag::kDrop;
  }
}

// The report must hold the keys read here with [], since on a const value that operator does not
// add a missing one. The flags read with value() count as false when absent.
void check(const Json& r, int run) {
  expect(r.value("inline", false), "hashed inline script ran", r["inline"]);
  expect(r.value("eval_blocked", false), "eval is refused by the policy", r["eval_blocked"]);
  expect(r.value("injected_blocked", false), "unhashed script is refused", r["injected_blocked"]);
  expect(r["styled"] == "rgb(1, 2, 3)", "style sheet applies", r["styled"]);
  expect(r["echo"] == Json{{"ok", {{"a", {2}}, {"b", 3}}}}, "echo answers parsed args", r["echo"]);
  expect(r["unknown"] == Json{{"err", "Command nope not found"}}, "unknown command", r["unknown"]);
  // The list is parsed from text because nested braces of the form {{"id", 1}, {"id", 2}} would be
  // taken for one object, not for an array of two.
  const Json faces = Json{{"ok", {{"faces", Json::parse(R"([{"id":1},{"id":2}])")}}}};
  expect(r["kept_first"] == faces, "kept records put in place", r["kept_first"]);
  expect(r["kept_again"] == faces, "kept records named again", r["kept_again"]);
  expect(r["kept_unknown"] == Json{{"resend", {"probe.9"}}}, "unknown kept record asked for", r["kept_unknown"]);
  // The base64 form of the four bytes 0, 1, 2, 255 that the "bytes" command answers.
  expect(r["bytes"] == Json{{"bytes", "AAEC/w=="}}, "raw bytes", r["bytes"]);
  expect(r["later"] == Json{{"ok", "done"}}, "answer from another thread", r["later"]);
  expect(r["save"].contains("err"), "save dialog refused", r["save"]);
  expect(r["file_url"].contains("err"), "file URL refused", r["file_url"]);
  // The && order matters: "ok" is tested before anything inside it is read.
  const Json& g = r["geometry"];
  expect(g.contains("ok") && g["ok"]["scale_factor"] == 1 && g["ok"]["cursor"].contains("x") &&
             g["ok"]["inner_position"].contains("y"),
         "window geometry", g);
  // U+2028 is allowed in JSON text but counted as a line end in older JavaScript string literals,
  // so it shows whether the payload comes through whole.
  expect(
      r["event"] == Json{{"name", "probe://event"}, {"payload", {{"n", 1}, {"text", "a\u2028b"}}}},
      "event delivered", r["event"]);
  // The page sends the names as an array, where order counts. Sorted names would begin with
  // "event", not "run_id".
  expect(r["text_event"] ==
             Json{{"name", "probe://text"}, {"keys", {"run_id", "event", "index", "total"}}},
         "event text members in their written order", r["text_event"]);
  // Run 1 needs storage without the key; a later run has to find the value that an earlier one
  // left.
  expect(run == 1 ? r["stored"].is_null() : r["stored"] == "kept", "local storage survives",
         r["stored"]);
  expect(r["opened"] == Json{{"ok", nullptr}}, "https URL opened", r["opened"]);
  expect(r["location"] == "brelvane://localhost/", "page stays", r["location"]);
  const Json paths = {"/probe/a b.otf", "/probe/c.ttf"};
  // What the drag events say, whatever their number and timing: the drag enters with the paths,
  // moves without them, and ends in one drop with the paths where the pointer let go.
  const auto near = [](const Json& position, int x, int y) {
    // A missing coordinate becomes -99, which is far from the targets used here: against 300 the
    // distance is 399, well over the 2 allowed.
    return position.is_object() && std::abs(position.value("x", -99) - x) <= 2 &&
           std::abs(position.value("y", -99) - y) <= 2;
  };
  const auto enter_at = [&](const Json& events) {
    // Skips "over" events that come ahead of the "enter". If there is nothing else, the result is
    // the size of the list, and the callers test for that before they index.
    size_t i = 0;
    while (i < events.size() && events[i]["type"] == "over") ++i;
    return i;
  };
  const Json& drags = r["drags"];
  const size_t enter = drags.is_array() ? enter_at(drags) : 0;
  // Requiring an event after the enter keeps the index in range and makes sure that the last event
  // is a different one.
  expect(drags.is_array() && enter + 1 < drags.size() && drags[enter]["type"] == "enter" &&
             drags[enter]["paths"] == paths && drags.back()["type"] == "drop" &&
             drags.back()["paths"] == paths && near(drags.back()["position"], 300, 200),
         "file drag: enter with the paths, then drop with the paths at the pointer", drags);
  // Where the page hit-tests a drop: (cursor - inner position) / scale, in page pixels.
  const Json& at = r["drop_geometry"]["ok"];
  const Json dropped_at = drags.is_array() && !drags.empty() ? drags.back()["position"] : Json();
  // With the cursor at 520, the inner position at 220 and a scale of 1, x is (520 - 220) / 1 =
  // 300, which must lie within 2 of the drop.
  expect(at.is_object() && dropped_at.is_object() &&
             near(Json{{"x", (at["cursor"]["x"].get<int>() - at["inner_position"]["x"].get<int>()) /
                                 at["scale_factor"].get<int>()},
                       {"y", (at["cursor"]["y"].get<int>() - at["inner_position"]["y"].get<int>()) /
                                 at["scale_factor"].get<int>()}},
                  dropped_at.value("x", -99), dropped_at.value("y", -99)),
         "the pointer after a drop is where the drop was", r["drop_geometry"]);
  // Writing i + 1 < size leaves out the final drop and also holds for an empty list, where size -
  // 1 would wrap around.
  for (size_t i = 0; drags.is_array() && i + 1 < drags.size(); ++i) {
    if (i == enter) continue;
    expect(drags[i]["type"] == "over" && drags[i]["paths"] == Json::array(),
           "besides the enter and the drop only over events without paths", drags[i]);
  }
  const Json& passing = r["passing"];
  const size_t passing_enter = passing.is_array() ? enter_at(passing) : 0;
  expect(passing.is_array() && passing_enter + 1 < passing.size() &&
             passing[passing_enter]["type"] == "enter" &&
             passing[passing_enter]["paths"] == paths && passing.back()["type"] == "leave" &&
             passing.back()["paths"] == Json::array(),
         "file drag passing by: enter with the paths, then leave", passing);
  for (const Json& e : passing) expect(e["type"] != "drop", "no drop when passing by", e);
  const std::string picks = std::string(g_get_tmp_dir()) + "/picks/";
  expect(r["dialog_files"] == Json{{"ok", {picks + "many/a.otf", picks + "many/b.ttf"}}},
         "dialog: files", r["dialog_files"]);
  expect(r["dialog_file"] == Json{{"ok", picks + "b.ttf"}}, "dialog: one file", r["dialog_file"]);
  expect(r["dialog_folder"] == Json{{"ok", picks + "fonts"}}, "dialog: folder", r["dialog_folder"]);
  // Cancelling is an answer of null, not an error.
  expect(r["dialog_cancel"] == Json{{"ok", nullptr}}, "dialog: cancelled", r["dialog_cancel"]);
  // Matches what answer_print() reads from the dialog: its type name and the title of the window
  // it belongs to.
  expect(
      r["print_dialog"] == Json{{"ok", {{"type", "GtkPrintUnixDialog"}, {"parent", "Brelvane"}}}},
      "print dialog for the main window", r["print_dialog"]);
  expect(r["dialog_bad"].contains("err"), "dialog: malformed arguments", r["dialog_bad"]);
  expect(r["favicon"] == "image/png", "favicon type", r["favicon"]);
  // rfind() from position 0 can match only at the start, so this tests for the prefix.
  expect(r["fallback"].is_string() && r["fallback"].get<std::string>().rfind("default-src", 0) == 0,
         "unknown path answers the document with its policy", r["fallback"]);
}

}  // namespace

// The application's own start-up on the window shell, with the probe's commands put before the
// real ones.
class QuitProbe : public brelvane::ShellBuilder {
 public:
  explicit QuitProbe(brelvane::ShellBuilder& shell) : shell_(shell) {}
  void register_service(std::string_view name) override { shell_.register_service(name); }
  void manage(std::shared_ptr<brelvane::Runs> runs) override { shell_.manage(std::move(runs)); }
  void set_startup_hook(brelvane::StartupHook hook) override { shell_.set_startup_hook(hook); }
  // Wraps the real handler: two names are answered here, and other calls go on to it with its
  // return value passed back. The lambda holds a copy of the handler and nothing of this object.
  void set_command_handler(brelvane::CommandHandler real) override {
    shell_.set_command_handler([real](brelvane::Call& call) {
      // The page asks for its mode and gets "quit" here; the handler in main answers "probe".
      if (call.name == "mode") {
        call.reply->resolve("quit");
      } else if (call.name == "close_window") {
        // As the user closes the window while the run goes on, once the engine is under way
        // (it writes its pid first).
        started = call.args.contains("ok");
        const std::string pid_file = std::string(g_get_tmp_dir()) + "/engine.pid";
        // peek() gives EOF for a missing file as well as an empty one, so this waits until
        // something has been written, for at most 500 times 10 ms, about five seconds. The window
        // does not react meanwhile.
        for (int i = 0; i < 500 && std::ifstream(pid_file).peek() == EOF; ++i) g_usleep(10000);
        // Answered before the windows close, while the page is still there to receive it.
        call.reply->resolve(nullptr);
        for (GList* t = gtk_window_list_toplevels(); t; t = t->next) {
          if (GTK_IS_WINDOW(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data)))
            gtk_window_close(GTK_WINDOW(t->data));
        }
      } else {
        return real(call);
      }
      return true;
    });
  }
  std::optional<std::string> run(std::shared_ptr<const brelvane::AppContext> context) override {
    return shell_.run(std::move(context));
  }
  // Static, so that the handler can set it without a pointer to the probe.
  static inline bool started = false;

 private:
  brelvane::ShellBuilder& shell_;
};

// Quitting while a run goes on: the engine is killed and reaped before start-up returns.
int quit_during_run() {
  const std::string tmp = g_get_tmp_dir();
  const std::string engine = tmp + "/engine", pid_file = tmp + "/engine.pid";
  {
    // The block closes the file before it is run: the text must be written out, and Linux refuses
    // to execute a file that is still open for writing.
    std::ofstream script(engine);
    // The shell writes its own pid, and exec keeps that pid for sleep. An ignored TERM stays
    // ignored across exec, so a polite request does not end the process; it takes a kill or the
    // full 100 seconds.
    script << "#!/bin/sh\necho $$ > '" << pid_file << "'\ntrap '' TERM\nexec sleep 100\n";
  }
  ::chmod(engine.c_str(), 0755);
  brelvane::set_engine_path_for_testing(engine);
  {
    brelvane::platform::GtkShell window;
    QuitProbe probe(window);
    brelvane::run_with(probe, [] { return brelvane::build_app_context(fixture_assets()); });
    // Read after start-up has returned, when the engine should already be gone.
    std::ifstream in(pid_file);
    pid_t pid = 0;
    in >> pid;
    expect(QuitProbe::started, "the run started", Json(QuitProbe::started));
    // A failed read leaves pid at 0, which kill() would take as the caller's own process group,
    // hence the first test. ESRCH means that no such process is left; one that was killed but not
    // reaped would still be found.
    expect(pid > 0 && ::kill(pid, 0) == -1 && errno == ESRCH, "the engine ended with the window",
           Json(pid));
  }
  return failures == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "quit") return quit_during_run();
  // Without an argument this counts as run 1, which expects no stored value.
  const int run = argc > 1 ? std::atoi(argv[1]) : 1;
  auto context =
      std::make_shared<brelvane::AppContext>(brelvane::build_app_context(fixture_assets()));
  brelvane::platform::GtkShell shell;
  shell.register_service("dialog");
  shell.register_service("opener");
  bool reported = false;
  // Captures by reference, which holds because run() returns before these locals go out of scope.
  // Returning false marks the command as not handled here.
  shell.set_command_handler([&](brelvane::Call& call) {
    if (call.name == "echo") {
      call.reply->resolve(call.args);
    } else if (call.name == "bytes") {
      call.reply->resolve_bytes({0, 1, 2, 255});
    } else if (call.name == "later") {
      // The thread holds its own copy of the reply pointer, because the call may be over by the
      // time it wakes up.
      std::thread([reply = call.reply] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reply->resolve("done");
      }).detach();
    } else if (call.name == "click_at") {
      click(call.args["x"].get<double>(), call.args["y"].get<double>(),
            call.args["ctrl"].get<bool>());
      call.reply->resolve(nullptr);
    } else if (call.name == "drag_files") {
      drag_files(call.args["x"].get<int>(), call.args["y"].get<int>());
      call.reply->resolve(nullptr);
    } else if (call.name == "release_drag") {
      release_drag(call.args.value("away", false));
      call.reply->resolve(nullptr);
    } else if (call.name == "answer_dialog") {
      // The reply is not settled here; the timer does that once the dialog has been dealt with,
      // and "answer_print" works the same way.
      answer_dialog(call.args, call.reply);
    } else if (call.name == "print") {
      call.app->print_window("main");
      call.reply->resolve(nullptr);
    } else if (call.name == "answer_print") {
      answer_print(call.reply);
    } else if (call.name == "emit") {
      call.app->emit("probe://event", Json{{"n", 1}, {"text", "a\u2028b"}});
      call.reply->resolve(nullptr);
    } else if (call.name == "emit_text") {
      // Handed over as text, so the members keep the order in which they are written here.
      call.app->emit_json_text("probe://text",
                               R"({"run_id":"run-1","event":"read","index":1,"total":2})");
      call.reply->resolve(nullptr);
    } else if (call.name == "mode") {
      call.reply->resolve("probe");
    } else if (call.name == "report") {
      // The raw report goes to standard output, while mismatches found by check() go to standard
      // error.
      std::cout << call.args.dump() << std::endl;
      check(call.args, run);
      reported = true;
      call.reply->resolve(nullptr);
      // Ends the main loop, so that run() returns and the checks after it take place.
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
  // Fails a run whose window closed before the page reported; check() has not run then, so there
  // would be no other mismatch to show it.
  expect(reported, "the page reported", Json(reported));
  return failures == 0 ? 0 : 1;
}
