/*
 * Turns the page's JSON messages into typed values and native answers and events back into text.
 * Incoming text goes through parse_json and then read_message, which sorts it into a command or a
 * service call; the overload with KeptRecords first fills the holes of an enveloped message with
 * records held from earlier ones. On the way out every TextReply answer is written as text and
 * passes through send_text, which lets a single one through. The functions hold no state of their
 * own: the records belong to the caller and the answered flag to its reply.
 */
#include "platform/bridge.h"

#include <algorithm>

#include "json/reader.h"
#include "json/writer.h"

namespace brelvane::bridge {

// After an earlier answer the flag is set and send_text returns at once, so this text goes out
// just for a reply that nobody answered.
TextReply::~TextReply() { send_text(err_text("command dropped without an answer")); }
void TextReply::resolve(Json value) { send_text(ok_text(value)); }
void TextReply::resolve_bytes(Bytes bytes) { send_text(bytes_text(bytes)); }
void TextReply::reject(Json value) { send_text(err_text(value)); }
void TextReply::resolve_json_text(std::string text) { send_text(ok_json_text(text)); }
void TextReply::send_text(std::string text) {
  // exchange sets the flag and gives its old value in one atomic step, so when two threads answer
  // at once one of them reaches send_ and the other returns.
  if (answered_.exchange(true)) return;
  send_(std::move(text));
}

std::variant<Json, std::string> parse_json(std::string_view text) {
  Json value;
  json::ReadError error;
  if (!json::parse_value(text, value, error)) return error.with_position();
  return value;
}

namespace {

// Checks run from the outside in: the object, its args, then the kind with the fields that kind
// needs. The args are copied out of the message, and the first failed check gives its text.
std::variant<Message, std::string> read_message(Json& m) {
  if (!m.is_object()) return std::string("invalid message: not an object");
  auto text_field = [&](const char* key) -> const std::string* {
    auto it = m.find(key);
    // The pointer leads into m itself, so it holds as long as m is neither changed nor destroyed;
    // a missing field and one of another type both give null.
    return it != m.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  // Absent or null args become an empty object, so code that looks up an argument can rely on an
  // object.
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

}  // namespace

std::variant<Message, std::string> parse_message(std::string_view text) {
  auto parsed = parse_json(text);
  if (auto* error = std::get_if<std::string>(&parsed)) return "invalid message: " + *error;
  return read_message(std::get<Json>(parsed));
}

const Json* KeptRecords::find(const std::string& id) const {
  auto it = records_.find(id);
  return it == records_.end() ? nullptr : &it->second;
}

void KeptRecords::keep_only(const std::vector<std::string>& ids) {
  std::unordered_map<std::string, Json> kept;
  for (const std::string& id : ids) {
    // Ids that are not held are skipped. A repeated id does no harm: emplace leaves the entry made
    // the first time as it is.
    if (auto it = records_.find(id); it != records_.end()) kept.emplace(id, std::move(it->second));
  }
  records_ = std::move(kept);
}

// For
// {"message":{"kind":"command","name":"plan","args":{"f":null}},"kept":{"/args/f":"a"},"define":{"a":{"n":1}}}
// the record a is stored, found again by its id and put at /args/f, so read_message sees args
// {"f":{"n":1}}. Without the definition, and with a not held, the result is a Resend naming a.
std::variant<Message, Resend, std::string> parse_message(std::string_view text, KeptRecords& kept) {
  using Result = std::variant<Message, Resend, std::string>;
  auto parsed = parse_json(text);
  if (auto* error = std::get_if<std::string>(&parsed)) return Result("invalid message: " + *error);
  Json& m = std::get<Json>(parsed);
  // A text without a "message" member is read as a plain message and leaves the held records as
  // they are.
  if (!m.is_object() || !m.contains("message")) {
    auto message = read_message(m);
    if (auto* error = std::get_if<std::string>(&message)) return Result(std::move(*error));
    return Result(std::move(std::get<Message>(message)));
  }
  // An absent member counts as an empty object; one that is present but null fails the object
  // check below.
  for (const char* key : {"kept", "define"}) {
    if (!m.contains(key)) m[key] = Json::object();
  }
  Json& message = m["message"];
  const Json& holes = m["kept"];
  Json& defined = m["define"];
  if (!holes.is_object() || !defined.is_object()) {
    return Result(std::string("invalid message: kept and define must be objects"));
  }
  // Definitions are stored before any hole is filled, so a message can name records it brings
  // itself. They stay stored even when a later check refuses the message.
  for (auto& [id, record] : defined.items()) kept.define(id, std::move(record));
  Resend missing;
  std::vector<std::string> named;
  for (const auto& [pointer, id] : holes.items()) {
    if (!id.is_string()) return Result(std::string("invalid message: a kept record's id must be a string"));
    const std::string& name = named.emplace_back(id.get<std::string>());
    const Json* record = kept.find(name);
    if (!record) {
      // The loop goes on after a missing record, so one Resend lists the missing ids together,
      // each once.
      if (std::find(missing.ids.begin(), missing.ids.end(), name) == missing.ids.end()) missing.ids.push_back(name);
      continue;
    }
    Json::json_pointer at;
    try {
      at = Json::json_pointer(pointer);
    } catch (const Json::exception&) {
      return Result("invalid message: bad pointer " + pointer);
    }
    // An empty pointer would replace the whole message, and a place that is absent or holds a
    // value is refused, so a record can fill a null but not overwrite data.
    if (at.empty() || !message.contains(at) || !message[at].is_null()) {
      return Result("invalid message: no place for a kept record at " + pointer);
    }
    // Copied, not moved: the same record may fill several holes and stays held for later messages.
    message[at] = *record;
  }
  // Returning before keep_only leaves the held records and the new definitions in place for the
  // page's next attempt.
  if (!missing.ids.empty()) return Result(std::move(missing));
  if (!named.empty()) kept.keep_only(named);
  auto read = read_message(message);
  if (auto* error = std::get_if<std::string>(&read)) return Result(std::move(*error));
  return Result(std::move(std::get<Message>(read)));
}

std::string resend_text(const Resend& resend) { return json::to_text(Json{{"resend", resend.ids}}); }

std::string ok_text(const Json& value) { return json::to_text(Json{{"ok", value}}); }
// The text is inserted without a check, so it must be one complete JSON value: [1,2] gives
// {"ok":[1,2]}.
std::string ok_json_text(std::string_view json_text) {
  return "{\"ok\":" + std::string(json_text) + "}";
}
std::string err_text(const Json& value) { return json::to_text(Json{{"err", value}}); }
std::string bytes_text(const Bytes& bytes) { return json::to_text(Json{{"bytes", base64(bytes)}}); }

std::string base64(const Bytes& bytes) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each group of three bytes, the last group rounded up: 4 bytes give (4 + 2)
  // / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Up to three bytes are packed into 24 bits and cut into four 6-bit indexes. The single byte
    // 0x4D gives indexes 19 and 16, then two pads: "TQ==".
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

// The name is written as a JSON string, which escapes its quotes, while the payload must already
// be valid JSON. The leading test makes the script do nothing on a page that has not defined the
// function.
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
    // An absent or null member keeps the default and counts as success; false means a value of the
    // wrong type.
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
      // On a value that is not an object find gives end(), so both lookups may come before the
      // is_object test.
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
    // Both alternatives are strings, so the index alone tells them apart: 0 is the URL, 1 the
    // error text.
    return std::variant<std::string, std::string>(std::in_place_index<1>, "url must be a string");
  }
  return std::variant<std::string, std::string>(std::in_place_index<0>, it->get<std::string>());
}

void dispatch_command(const CommandHandler& handler, Call& call) {
  // A handler that returns true has taken the command over, its reply included; an empty handler
  // or a false result leads to the rejection.
  if (handler && handler(call)) return;
  call.reply->reject(command_not_found(call.name));
}

std::shared_ptr<TextReply> text_reply(std::function<void(std::string)> send) {
  return std::make_shared<TextReply>(std::move(send));
}

}  // namespace brelvane::bridge
