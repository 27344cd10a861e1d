// The web view of the application's window, for probes that drive the real window.
#pragma once

#include <gtk/gtk.h>

namespace probe {

inline GtkWidget* find_web_view(GtkWidget* widget) {
  if (g_str_has_prefix(G_OBJECT_TYPE_NAME(widget), "WebKitWebView")) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c && !found; c = c->next) found = find_web_view(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

// The first web view among the toplevel windows, or null before the window exists.
inline GtkWidget* window_web_view() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* view = nullptr;
  for (GList* t = toplevels; t && !view; t = t->next) view = find_web_view(GTK_WIDGET(t->data));
  g_list_free(toplevels);
  return view;
}

}  // namespace probe
