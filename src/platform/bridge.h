// The page's messages to the native side and the native answers, as text. Shared by the window
// shell and the test harness; no toolkit inside.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/shell.h"
#include "context/context.h"

namespace brelvane::bridge {

// Parses one JSON text with the strict reader into a generic value (sorted keys, last duplicate
// wins, at most 127 levels). Gives the reader's message with its position on failure.
std::variant<Json, std::string> parse_json(std::string_view text);

struct CommandMessage {
  std::string name;
  Json args;
};
struct ServiceMessage {
  std::string service, op;
  Json args;
};
using Message = std::variant<CommandMessage, ServiceMessage>;

// A page message {"kind":"command",...} or {"kind":"service",...}; the error text otherwise.
std::variant<Message, std::string> parse_message(std::string_view text);

// Records a page sends once and names in later messages (a large family's face facts, in every
// plan request). Those the last such message named are held, the others let go: the page sends
// them again when a later message names them.
class KeptRecords {
 public:
  void define(const std::string& id, Json record) { records_[id] = std::move(record); }
  // The record of `id`, or null when it is not held.
  const Json* find(const std::string& id) const;
  // Lets go of every record but those of `ids`.
  void keep_only(const std::vector<std::string>& ids);
  std::size_t size() const { return records_.size(); }

 private:
  std::unordered_map<std::string, Json> records_;
};

// The ids of kept records a message named but that are not held: the page sends them again.
struct Resend {
  std::vector<std::string> ids;
};

// A page message as above, or one that names kept records:
// {"message":{...},"kept":{"<JSON pointer into message>":"<id>",...},"define":{"<id>":{...},...}}
// stands for its "message" with the null at each pointer replaced by the record of that id
// (defined by this message or an earlier one).
std::variant<Message, Resend, std::string> parse_message(std::string_view text, KeptRecords& kept);
// {"resend":[ids]}
std::string resend_text(const Resend& resend);

// Reply texts: {"ok":v}, {"err":v}, {"bytes":"<base64>"}.
std::string ok_text(const Json& value);
std::string ok_json_text(std::string_view json_text);  // the value already written as JSON text
std::string err_text(const Json& value);
std::string bytes_text(const Bytes& bytes);
std::string base64(const Bytes& bytes);

// The script that hands one event to the page's listeners.
std::string event_script(std::string_view event, const Json& payload);
// The same with a payload already written as JSON text, passed on as it is.
std::string event_script_of_text(std::string_view event, std::string_view payload_text);

// The rejection of a command that no handler knows.
std::string command_not_found(std::string_view name);

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct DialogOptions {
  bool multiple = false, directory = false;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
};
// The arguments of dialog/open; a plain error text when malformed.
std::variant<DialogOptions, std::string> parse_dialog_options(const Json& args);

// The URL argument of opener/open_url; a plain error text when missing or not a string.
std::variant<std::string, std::string> parse_open_url(const Json& args);

// Hands a command to the handler; unknown names are rejected as the page expects.
void dispatch_command(const CommandHandler& handler, Call& call);

// A Reply that runs a function once with the reply text; later answers are dropped. When it is
// released unanswered it rejects with "command dropped without an answer".
class TextReply : public Reply {
 public:
  explicit TextReply(std::function<void(std::string)> send) : send_(std::move(send)) {}
  ~TextReply() override;
  void resolve(Json value) override;
  void resolve_bytes(Bytes bytes) override;
  void reject(Json value) override;
  void resolve_json_text(std::string text) override;
  // Answers with a reply text of the transport's own ({"resend":...}).
  void send_text(std::string text);

 private:
  std::atomic<bool> answered_{false};
  std::function<void(std::string)> send_;
};
std::shared_ptr<TextReply> text_reply(std::function<void(std::string)> send);

}  // namespace brelvane::bridge
