// Drives the application's own page from the window's side: a script run in the page again and
// again answers {step, result}, where step names what the page waits for and result, once the
// page is through, is the page's findings as JSON text.
#pragma once

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <iostream>
#include <string>

#include "base/shell.h"
#include "window_web_view.h"

namespace probe {

// Closes every visible window, which ends the application.
inline void close_windows() {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* t = toplevels; t; t = t->next) {
    if (GTK_IS_WINDOW(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data))) {
      gtk_window_close(GTK_WINDOW(t->data));
    }
  }
  g_list_free(toplevels);
}

struct PageDriver {
  std::string who;      // names the driver in what it prints
  brelvane::Json result;  // the page's findings, null until it is through
  std::string step;

  // Runs `script` in the window's page, once it is loaded; the page's answer arrives later.
  void evaluate(const std::string& script) {
    GtkWidget* view = window_web_view();
    if (!view || webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view))) return;
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), gssize(script.size()), nullptr,
                                        nullptr, nullptr, answered, this);
  }

 private:
  static void answered(GObject* view, GAsyncResult* async, gpointer data) {
    auto* self = static_cast<PageDriver*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), async, &error);
    if (!value) {
      g_clear_error(&error);  // the page is not there yet
      return;
    }
    if (jsc_value_is_string(value) && self->result.is_null()) {
      char* text = jsc_value_to_string(value);
      brelvane::Json answer = brelvane::Json::parse(text, nullptr, false);
      g_free(text);
      if (answer.is_object() && answer["step"].is_string() && answer["step"] != self->step) {
        self->step = answer["step"].get<std::string>();
        std::cerr << self->who << ": waiting for " << self->step << "\n";
      }
      if (answer.is_object() && answer["result"].is_string()) {
        self->result = brelvane::Json::parse(answer["result"].get<std::string>(), nullptr, false);
        close_windows();
      }
    }
    g_object_unref(value);
  }
};

// The application's own start-up, with `drive` called every `interval_ms` once its window is up.
class Driven : public brelvane::ShellBuilder {
 public:
  Driven(brelvane::ShellBuilder& shell, GSourceFunc drive, guint interval_ms)
      : shell_(shell), drive_(drive), interval_(interval_ms) {}
  void register_service(std::string_view name) override { shell_.register_service(name); }
  void manage(std::shared_ptr<brelvane::Runs> runs) override { shell_.manage(std::move(runs)); }
  void set_command_handler(brelvane::CommandHandler handler) override {
    shell_.set_command_handler(std::move(handler));
  }
  void set_startup_hook(brelvane::StartupHook hook) override {
    shell_.set_startup_hook([hook, drive = drive_, interval = interval_](brelvane::AppHandle& app) {
      hook(app);
      g_timeout_add(interval, drive, nullptr);
    });
  }
  std::optional<std::string> run(std::shared_ptr<const brelvane::AppContext> context) override {
    return shell_.run(std::move(context));
  }

 private:
  brelvane::ShellBuilder& shell_;
  GSourceFunc drive_;
  guint interval_;
};

}  // namespace probe
