/*
 * Calls the desktop's file manager over the session bus and builds the file URIs such a call
 * takes. Failures come back as text, success as an empty optional.
 */
#include "platform/file_manager.h"

#include <gio/gio.h>

namespace brelvane::platform {

namespace {
constexpr int kCallTimeoutMs = 15000;

// Takes ownership of the error: the message is copied before the error is freed.
std::string take_error(GError* error, const char* fallback) {
  std::string text = error ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}
}  // namespace

std::optional<std::string> show_items_in_file_manager(const std::vector<std::string>& file_uris) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return take_error(error, "no session bus");
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& uri : file_uris) g_variant_builder_add(&uris, "s", uri.c_str());
  // Blocks the calling thread until the answer or the timeout of 15 seconds. g_variant_new uses up
  // the builder and the call takes over the floating arguments, so neither is released here.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (!reply) return take_error(error, "the file manager did not answer");
  g_variant_unref(reply);
  return std::nullopt;
}

std::optional<std::string> file_uri_for_path(const std::string& path, bool is_directory) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  // g_filename_to_uri refuses a path that is not absolute, which ends here as none.
  if (!uri) return std::nullopt;
  std::string text(uri);
  g_free(uri);
  if (is_directory && (text.empty() || text.back() != '/')) text.push_back('/');
  return text;
}

}  // namespace brelvane::platform
