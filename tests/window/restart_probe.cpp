// Runs the application itself (its page, engine and window) and drives its page as a user would:
// "first" adds a font through the open dialog, converts it and confirms the font rights; "second",
// started afterwards with the same home, must find the report in the history, open it, and convert
// again without being asked for the rights. Prints what the page stored; exit status 0 when every
// observation matches.
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "context/context.h"
#include "engine/engine.h"
#include "lib/startup.h"
#include "platform/gtk/gtk_shell.h"
#include "page_driver.h"

using brelvane::Json;

namespace {

// Set once in main, before the script is first built. page_script() pastes it as it stands between
// single quotes in JavaScript, so it has to be a plain word without quotes or backslashes.
std::string run_name;  // "first" or "second"
// Shared by the timer, which fills it, and main, which reads it after the window is gone. It has
// static storage because evaluate() hands its address to an answer that arrives later.
probe::PageDriver driver;

// The user's part in the page: every step waits for what the page shows, then clicks.
std::string page_script() {
  // The whole text is sent again on every tick. The __restartDriver flag lets the clicking part
  // start once per page, and later rounds just reach the last expression, whose value is the
  // answer: the step being waited for, and null until the result is there. The clicking part is
  // asynchronous, so it goes on between rounds. A wait that runs past its 120000 ms throws, and
  // the catch block still stores a result, with the error and the button labels, so the driver
  // ends then too.
  return R"JS(
if (!window.__restartDriver) {
  window.__restartDriver = true;
  (async () => {
    const run = ')JS" + run_name + R"JS(';
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const until = async (find, what, limit = 120000) => {
      window.__restartStep = what;
      const end = Date.now() + limit;
      for (;;) {
        const found = find();
        if (found) return found;
        if (Date.now() > end) throw new Error('waited in vain for ' + what);
        await sleep(100);
      }
    };
    const $ = (s) => document.querySelector(s);
    const button = (re) => [...document.querySelectorAll('button')].find((b) => re.test(b.textContent.trim()));
    const stored = () => ({
      rights: localStorage.getItem('brelvane-font-rights-confirmation-v1'),
      history: JSON.parse(localStorage.getItem('recent-reports') ?? 'null')
    });
    const result = { run, origin: location.origin };
    try {
      await until(() => $('[data-testid="page-convert"]'), 'the Convert page');
      result.before = stored();
      if (run === 'second') {
        $('[data-testid="reports-entry"]').click();
        (await until(() => $('[data-testid="reports-panel"] .report-entry:not(:disabled)'), 'the report in the history')).click();
        result.reopened = (await until(() => $('[data-testid="report-title"]'), 'the reopened report')).textContent.trim();
        (await until(() => $('.report-back'), 'the way back')).click();
      }
      (await until(() => $('[data-testid="page-convert"] .workflow-header .button-primary'), 'the add button')).click();
      await until(
        () => /^1 file/.test($('[data-testid="file-count"]')?.textContent ?? '') && !$('[data-testid="convert-row"][data-status="reading"]'),
        'the chosen font'
      );
      (await until(() => button(/Desktop \(\.ttf\)/), 'the TTF choice')).click();
      await sleep(200);
      $('[data-testid="convert-button"]').click();
      await sleep(500);
      result.asked = $('[data-testid="rights-confirmation"]').open;
      if (result.asked) {
        $('[data-testid="rights-confirmation-check"]').click();
        await sleep(100);
        $('[data-testid="rights-confirmation-continue"]').click();
      }
      result.report = (await until(() => $('[data-testid="report-title"]'), 'the report')).textContent.trim();
      await sleep(200);
      result.after = stored();
    } catch (error) {
      result.error = String(error);
      result.buttons = [...document.querySelectorAll('button')].map((b) => b.textContent.trim());
    }
    window.__restartResult = JSON.stringify(result);
  })();
}
JSON.stringify({ step: window.__restartStep ?? '', result: window.__restartResult ?? null })
)JS";
}

// Answers the open dialog with the font the run script put under $TMPDIR/picks.
void answer_open_dialog() {
  // Called on every tick, so one call need not succeed: it selects the font, asks the chooser what
  // is selected, and accepts once the chooser names that very file. Until then the dialog stays
  // open for the next tick.
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* t = toplevels; t; t = t->next) {
    if (!GTK_IS_FILE_CHOOSER_DIALOG(t->data) || !gtk_widget_get_visible(GTK_WIDGET(t->data))) continue;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(t->data);
    const std::string font = std::string(g_get_tmp_dir()) + "/picks/Probe-Regular.otf";
    gtk_file_chooser_select_filename(chooser, font.c_str());
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    // An empty selection is a null list, hence the test before the data is read. The comparison
    // has to come before the names are freed.
    const bool chosen = files && font == static_cast<const char*>(files->data);
    g_slist_free_full(files, g_free);
    if (chosen) gtk_dialog_response(GTK_DIALOG(t->data), GTK_RESPONSE_ACCEPT);
  }
  // Frees the list alone; the windows in it belong to GTK.
  g_list_free(toplevels);
}

// The dialog is answered from here, not from the script, because it is a GTK window outside the
// page. Once the result is no longer null the timer removes itself. A result that could not be
// parsed also counts as not null, and main then rejects it because it is no object.
gboolean drive(gpointer) {
  if (!driver.result.is_null()) return G_SOURCE_REMOVE;
  answer_open_dialog();
  driver.evaluate(page_script());
  return G_SOURCE_CONTINUE;
}

int failures = 0;

// Counts a mismatch and carries on, so that one run can print several of them.
void expect(bool ok, const std::string& what) {
  if (ok) return;
  ++failures;
  std::cerr << "restart probe (" << run_name << "): " << what << "\n";
}

// Gives an empty string for a missing key or a value of another type, so a comparison with the
// expected text fails instead of throwing.
std::string text(const Json& j, const char* key) {
  return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : "";
}

}  // namespace

int main(int argc, char** argv) {
  // Status 2 marks a wrong call, apart from the 1 of a failed observation.
  if (argc != 3) {
    std::cerr << "usage: restart_probe first|second ENGINE\n";
    return 2;
  }
  run_name = argv[1];
  driver.who = "restart probe (" + run_name + ")";
  brelvane::set_engine_path_for_testing(std::string(argv[2]));
  brelvane::prepare_process();
  {
    // The block destroys the window before the findings are judged; they outlive it in the global
    // driver.
    brelvane::platform::GtkShell window;
    // With 200 ms between ticks, the script is sent and the open dialog looked for about five
    // times a second.
    probe::Driven driven(window, drive, 200);
    brelvane::run(driven);
  }
  const Json& result = driver.result;
  std::cout << result.dump() << std::endl;
  expect(result.is_object() && !result.contains("error"), "the page went through the steps");
  // The reads below use the const operator[], which needs the key to exist. The script sets
  // before, asked, report and after on its way to an end without error, so they can be relied on
  // past this point.
  if (failures > 0) return 1;
  const Json& before = result["before"];
  const Json& after = result["after"];
  expect(text(result, "origin") == "brelvane://localhost", "the page's origin is the fixed one");
  expect(text(result, "report") == "1 font converted", "the conversion finished with its report");
  expect(after["rights"].is_string(), "the rights confirmation is stored");
  expect(after["history"].is_array() && !after["history"].empty(), "the report is in the history");
  for (const Json& path : after["history"]) {
    // The type is tested first, because get() throws on a value that is not a string.
    expect(path.is_string() && std::filesystem::exists(path.get<std::string>()),
           "every report in the history is on disk: " + path.dump());
  }
  if (run_name == "first") {
    // localStorage answers null for a key that was not set, and the script passes that on, so null
    // here means a home without earlier data.
    expect(before["rights"].is_null() && before["history"].is_null(), "the first start is fresh");
    expect(result["asked"] == true, "the first write asks for the rights confirmation");
  } else {
    expect(before["rights"].is_string(), "the rights confirmation survived the restart");
    // One entry, left by the first run; the conversion of this run makes it two, which is checked
    // below.
    expect(before["history"].is_array() && before["history"].size() == 1,
           "the history survived the restart");
    expect(text(result, "reopened") == "1 font converted", "the stored report opens");
    expect(result["asked"] == false, "the restarted page does not ask for the rights again");
    expect(after["history"].size() == 2, "the second report joins the history");
  }
  return failures == 0 ? 0 : 1;
}
