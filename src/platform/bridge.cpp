#include "platform/bridge.h"

#include <atomic>

#include "json/reader.h"
#include "json/writer.h"

namespace brelvane::bridge {
namespace {

class TextReply : public Reply {
 public:
  explicit TextReply(std::function<void(std::string)> send) : send_(std::move(send)) {}
  ~TextReply() override { answer(err_text("command dropped without an answer")); }
  void resolve(Json value) override { answer(ok_text(value)); }
  void resolve_bytes(Bytes bytes) override { answer(bytes_text(bytes)); }
  void reject(Json value) override { answer(err_text(value)); }
  void resolve_json_text(std::string text) override { answer(ok_json_text(text)); }

 private:
  void answer(std::string text) {
    if (answered_.exchange(true)) return;
    send_(std::move(text));
  }
  std::atomic<bool> answered_{false};
  std::function<void(std::string)> send_;
};

}  // namespace

std::variant<Json, std::string> parse_json(std::string_view text) {
  Json value;
  json::ReadError error;
  if (!json::parse_value(text, value, error)) return error.with_position();
  return value;
}

std::variant<Message, std::string> parse_message(std::string_view text) {
  auto parsed = parse_json(text);
  if (auto* error = std::get_if<std::string>(&parsed)) return "invalid message: " + *error;
  Json& m = std::get<Json>(parsed);
  if (!m.is_object()) return std::string("invalid message: not an object");
  auto text_field = [&](const char* key) -> const std::string* {
    auto it = m.find(key);
    return it != m.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  Json args = Json::object();
  if (auto it = m.find("args"); it != m.end() && !it->is_null()) {
    if (!it->is_object()) return std::string("invalid message: args must be an object");
    args = *it;
  }
  const std::string* kind = text_field("kind");
  if (kind && *kind == "command") {
    const std::string* name = text_field("name");
    if (!name) return std::string("invalid message: command without a name");
    return Message(CommandMessage{*name, std::move(args)});
  }
  if (kind && *kind == "service") {
    const std::string* service = text_field("service");
    const std::string* op = text_field("op");
    if (!service || !op) return std::string("invalid message: service call without service or op");
    return Message(ServiceMessage{*service, *op, std::move(args)});
  }
  return std::string("invalid message: unknown kind");
}

std::string ok_text(const Json& value) { return json::to_text(Json{{"ok", value}}); }
std::string ok_json_text(std::string_view json_text) {
  return "{\"ok\":" + std::string(json_text) + "}";
}
std::string err_text(const Json& value) { return json::to_text(Json{{"err", value}}); }
std::string bytes_text(const Bytes& bytes) { return json::to_text(Json{{"bytes", base64(bytes)}}); }

std::string base64(const Bytes& bytes) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    unsigned v = unsigned(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= unsigned(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= bytes[i + 2];
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? table[v & 63] : '=';
  }
  return out;
}

std::string event_script_of_text(std::string_view event, std::string_view payload_text) {
  std::string name = json::to_text(Json(std::string(event)));
  return "window.__brelvane_event && window.__brelvane_event(" + name + ", " +
         std::string(payload_text) + ")";
}

std::string event_script(std::string_view event, const Json& payload) {
  return event_script_of_text(event, json::to_text(payload));
}

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::variant<DialogOptions, std::string> parse_dialog_options(const Json& args) {
  DialogOptions options;
  auto flag = [&](const char* key, bool& out) -> bool {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  if (!flag("multiple", options.multiple)) return std::string("multiple must be a boolean");
  if (!flag("directory", options.directory)) return std::string("directory must be a boolean");
  if (auto it = args.find("defaultPath"); it != args.end() && !it->is_null()) {
    if (!it->is_string()) return std::string("defaultPath must be a string");
    options.default_path = it->get<std::string>();
  }
  if (auto it = args.find("filters"); it != args.end() && !it->is_null()) {
    if (!it->is_array()) return std::string("filters must be a list");
    for (const Json& f : *it) {
      auto name = f.find("name");
      auto extensions = f.find("extensions");
      if (!f.is_object() || name == f.end() || !name->is_string() || extensions == f.end() ||
          !extensions->is_array()) {
        return std::string("each filter needs a name and a list of extensions");
      }
      FileFilter filter{name->get<std::string>(), {}};
      for (const Json& e : *extensions) {
        if (!e.is_string()) return std::string("filter extensions must be strings");
        filter.extensions.push_back(e.get<std::string>());
      }
      options.filters.push_back(std::move(filter));
    }
  }
  return options;
}

std::variant<std::string, std::string> parse_open_url(const Json& args) {
  auto it = args.find("url");
  if (it == args.end() || !it->is_string()) {
    return std::variant<std::string, std::string>(std::in_place_index<1>, "url must be a string");
  }
  return std::variant<std::string, std::string>(std::in_place_index<0>, it->get<std::string>());
}

void dispatch_command(const CommandHandler& handler, Call& call) {
  if (handler && handler(call)) return;
  call.reply->reject(command_not_found(call.name));
}

std::shared_ptr<Reply> text_reply(std::function<void(std::string)> send) {
  return std::make_shared<TextReply>(std::move(send));
}

}  // namespace brelvane::bridge
