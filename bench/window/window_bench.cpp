// The application itself (page, engine and window) with a large folder on the Family page, then
// its fonts on the Convert page: each interaction is timed inside the page, from the action to
// the last frame that changed it.
// Usage: bench_window FOLDER ENGINE ROUNDS TIMER (run through bench/window/run); TIMER is the
// in-page timer the browser tests use.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "context/context.h"
#include "engine/engine.h"
#include "lib/startup.h"
#include "platform/gtk/gtk_shell.h"
#include "page_driver.h"

using brelvane::Json;

namespace {

probe::PageDriver driver;
std::string folder;
std::string timer;  // the in-page timer's source
int rounds = 5;
// The files directly in `dir` that pass `filter` (all of them without one).
guint count_files(const std::string& dir, GtkFileFilter* filter = nullptr) {
  guint n = 0;
  if (GDir* d = g_dir_open(dir.c_str(), 0, nullptr)) {
    while (const char* name = g_dir_read_name(d)) {
      gchar* path = g_build_filename(dir.c_str(), name, nullptr);
      GtkFileFilterInfo info{GtkFileFilterFlags(GTK_FILE_FILTER_FILENAME | GTK_FILE_FILTER_DISPLAY_NAME), path,
                             nullptr, name, nullptr};
      if (g_file_test(path, G_FILE_TEST_IS_REGULAR) && (!filter || gtk_file_filter_filter(filter, &info))) ++n;
      g_free(path);
    }
    g_dir_close(d);
  }
  return n;
}

// The user's part: add the folder to Family, wait for the faces, then each interaction in turn
// (the first four timed once, right after the faces arrive; the others once per round); then the
// folder's files on Convert, when it has files of its own.
std::string page_script() {
  std::string script = R"JS(
if (!window.__benchDriver) {
  window.__benchDriver = true;
  (async () => {
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const until = async (find, what, limit = 600000) => {
      window.__benchStep = what;
      const end = Date.now() + limit;
      for (;;) {
        const found = find();
        if (found) return found;
        if (Date.now() > end) throw new Error('waited in vain for ' + what);
        await sleep(50);
      }
    };
    const $ = (s) => document.querySelector(s);
    const timed = TIMER;
    const click = (s) => () => $(s).click();
    const scroll = (y) => () => $('main.content').scrollTo(0, y);
    const type = (text) => () => {
      const field = $('[data-family-field="style_name"]');
      field.value = text(field.value);
      field.dispatchEvent(new Event('input', { bubbles: true }));
    };
    const out = { times: {} };
    // Waits until `probe` answers the same truthy value for two seconds.
    const settled = (probe, what) => {
      let last = null;
      let since = 0;
      return until(() => {
        const value = probe();
        if (value !== last) [last, since] = [value, Date.now()];
        return value && Date.now() - since > 2000 ? value : null;
      }, what);
    };
    const measure = async (name, action, settle = 500) => {
      (out.times[name] ??= []).push(await timed(action));
      await sleep(settle);
    };
    // A keystroke replans the family a moment later: besides the keystroke's own time, the
    // longest the page then stops answering (a 2 ms timer late), and the span for the window's.
    out.typed = [];
    const typed = async (name, action) => {
      let last = performance.now();
      let held = 0;
      let ticking = true;
      const tick = () => {
        const now = performance.now();
        held = Math.max(held, now - last);
        last = now;
        if (ticking) setTimeout(tick, 2);
      };
      tick();
      const from = Date.now();
      await measure(name, action, 1500);
      ticking = false;
      (out.times['page held after a keystroke'] ??= []).push(held);
      out.typed.push([from, Date.now()]);
    };
    try {
      await until(() => $('[data-testid="page-convert"]'), 'the Convert page');
      $('[data-testid="tab-family"]').click();
      const add = await until(() => [...document.querySelectorAll('button')].find((b) => /Add folder/.test(b.textContent)), 'the Add folder button');
      const started = performance.now();
      add.click();
      await until(() => /\(\d+\)/.test($('[data-testid="write-button"]')?.textContent ?? ''), 'the faces');
      out.loaded = performance.now() - started;
      out.write = $('[data-testid="write-button"]').textContent.trim();
      out.size = [innerWidth, innerHeight];
      await sleep(3000);
      await measure('first switch to Advanced', click('[data-testid="mode-advanced"]'));
      await measure('first scroll to the end', scroll(1e7));
      await measure('first back to Basic', click('[data-testid="mode-basic"]'));
      await measure('first back to the top', scroll(0));
      for (let round = 0; round < ROUNDS; round++) {
        await measure('switch to Advanced', click('[data-testid="mode-advanced"]'));
        await measure('back to Basic', click('[data-testid="mode-basic"]'));
        await measure('scroll to the end', scroll(1e7));
        await measure('back to the top', scroll(0));
        if ($('.family-merge-choice input')) {
          await measure('tick a merge choice', click('.family-merge-choice input'), 1500);
          await measure('untick it', click('.family-merge-choice input'), 1500);
        }
        await measure('leave the Family tab', click('[data-testid="tab-convert"]'));
        await measure('return to the Family tab', click('[data-testid="tab-family"]'));
        // A folder whose first faces lie below other content has no field drawn at the top.
        const field = $('[data-family-field="style_name"]');
        if (!field) continue;
        field.focus();
        await typed('type one letter', type((v) => v + 'x'));
        await typed('delete it', type((v) => v.slice(0, -1)));
      }
      // Transfer has Advanced only: the Family page, hidden behind it, comes back in Advanced.
      for (let round = 0; round < ROUNDS; round++) {
        await measure('leave for Transfer', click('[data-testid="tab-transfer"]'));
        await measure('return from Transfer', click('[data-testid="tab-family"]'));
        $('[data-testid="mode-basic"]').click();
        await sleep(1000);
      }
      // Convert with the same fonts, picked as files (a folder of subfolders has none to pick).
      if (FILES) {
        $('[data-testid="tab-convert"]').click();
        const pick = await until(() => [...document.querySelectorAll('button')].find((b) => /Add fonts/.test(b.textContent)), 'the Add fonts button');
        pick.click();
        await settled(() => !$('[aria-busy="true"]') && Number.parseInt($('[data-testid="file-count"]')?.textContent ?? '') > 0 && $('[data-testid="file-count"]').textContent, 'the files');
        await sleep(1000);
        const format = (name) => () => [...document.querySelectorAll('button')].find((b) => b.textContent.includes(name)).click();
        for (let round = 0; round < ROUNDS; round++) {
          await measure('convert: format', format(round % 2 ? 'Desktop (.otf)' : 'Web fonts'));
          await measure('convert: scroll to the end', scroll(1e7));
          await measure('convert: back to the top', scroll(0));
          await measure('convert: switch to Advanced', click('[data-testid="mode-advanced"]'));
          await measure('convert: back to Basic', click('[data-testid="mode-basic"]'));
          await measure('convert: leave the tab', click('[data-testid="tab-subset"]'));
          await measure('convert: return to the tab', click('[data-testid="tab-convert"]'));
        }
      }
    } catch (error) {
      out.error = String(error);
      out.step = window.__benchStep;
    }
    window.__benchResult = JSON.stringify(out);
  })();
}
JSON.stringify({ step: window.__benchStep ?? '', result: window.__benchResult ?? null })
)JS";
  auto put = [&](const std::string& key, const std::string& value) {
    for (std::size_t at = script.find(key); at != std::string::npos; at = script.find(key, at + value.size()))
      script.replace(at, key.size(), value);
  };
  put("ROUNDS", std::to_string(rounds));
  put("FILES", count_files(folder) > 0 ? "true" : "false");
  put("TIMER", timer);
  return script;
}

// Answers the folder dialog with the folder, and the file dialog with the files it shows there.
void answer_dialog() {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* t = toplevels; t; t = t->next) {
    if (!GTK_IS_FILE_CHOOSER_DIALOG(t->data) || !gtk_widget_get_visible(GTK_WIDGET(t->data))) continue;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(t->data);
    gchar* current = gtk_file_chooser_get_current_folder(chooser);
    if (current && folder == current) {
      // A dialog for files is answered once every file its filter shows is loaded and picked.
      bool ready = true;
      if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_OPEN) {
        gtk_file_chooser_select_all(chooser);
        GSList* picked = gtk_file_chooser_get_filenames(chooser);
        const guint shown = count_files(folder, gtk_file_chooser_get_filter(chooser));
        ready = shown > 0 && g_slist_length(picked) >= shown;
        g_slist_free_full(picked, g_free);
      }
      if (ready) gtk_dialog_response(GTK_DIALOG(t->data), GTK_RESPONSE_ACCEPT);
    } else {
      gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    }
    g_free(current);
  }
  g_list_free(toplevels);
}

// The window at the page benchmark's size, then the page driven.
gboolean drive(gpointer) {
  if (!driver.result.is_null()) return G_SOURCE_REMOVE;
  answer_dialog();
  GtkWidget* view = probe::window_web_view();
  if (!view) return G_SOURCE_CONTINUE;
  static bool sized = false;
  if (!sized) {
    GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(view));
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    sized = width == 1400 && height == 900;
    if (!sized) gtk_window_resize(window, 1400, 900);
  }
  driver.evaluate(page_script());
  return G_SOURCE_CONTINUE;
}

// The window's own thread: every pause of its main loop longer than 10 ms, as (end, length) in
// wall-clock ms; while it is paused the window neither draws nor takes input.
std::vector<std::pair<double, double>> pauses;
gboolean tick(gpointer) {
  static gint64 last = 0;
  const gint64 now = g_get_real_time();
  if (last && now - last > 10000) pauses.emplace_back(double(now) / 1000, double(now - last) / 1000);
  last = now;
  return G_SOURCE_CONTINUE;
}

// The longest pause of the main loop within each span [from, to] the page gives.
Json longest_pauses(const Json& spans) {
  Json out = Json::array();
  for (const Json& span : spans) {
    const double from = span[0].get<double>(), to = span[1].get<double>();
    double longest = 0;
    for (const auto& [end, length] : pauses)
      if (end > from && end - length < to) longest = std::max(longest, length);
    out.push_back(longest);
  }
  return out;
}

void print(const Json& times) {
  const bool each = g_getenv("BRELVANE_EACH") != nullptr;
  std::printf("%-26s %7s %7s  (ms, %d rounds)\n", "interaction", "median", "max", rounds);
  for (const auto& [name, values] : times.items()) {
    std::vector<double> sorted = values.get<std::vector<double>>();
    std::sort(sorted.begin(), sorted.end());
    std::string every;
    if (each) {
      for (const Json& v : values) every += " " + std::to_string(int(v.get<double>() + 0.5));
      every = "  [" + every.substr(1) + "]";
    }
    std::printf("%-26s %7.0f %7.0f%s\n", name.c_str(), sorted[sorted.size() / 2], sorted.back(), every.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: bench_window FOLDER ENGINE ROUNDS TIMER\n";
    return 2;
  }
  driver.who = "window bench";
  folder = argv[1];
  rounds = std::max(1, std::atoi(argv[3]));
  gchar* source = nullptr;
  if (!g_file_get_contents(argv[4], &source, nullptr, nullptr)) {
    std::cerr << "window bench: cannot read " << argv[4] << "\n";
    return 2;
  }
  timer = source;
  g_free(source);
  brelvane::set_engine_path_for_testing(std::string(argv[2]));
  brelvane::prepare_process();
  {
    brelvane::platform::GtkShell window;
    probe::Driven driven(window, drive, 100);
    g_timeout_add(2, tick, nullptr);
    brelvane::run(driven);
  }
  const Json& result = driver.result;
  if (!result.is_object() || result.contains("error")) {
    std::cerr << "window bench: " << (result.is_null() ? "no result" : result.dump()) << "\n";
    return 1;
  }
  std::printf("family: %s, window %s, added in %.0f ms\n", result["write"].get<std::string>().c_str(),
              result["size"].dump().c_str(), result["loaded"].get<double>());
  Json times = result["times"];
  if (result.contains("typed") && !result["typed"].empty())
    times["window held after a keystroke"] = longest_pauses(result["typed"]);
  print(times);
  return 0;
}
