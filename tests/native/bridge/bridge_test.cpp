/*
 * Exercises the bridge's text layer directly: page messages are parsed into variants, and replies,
 * events and dialog options are written or read as JSON. The variant's index tells the outcomes
 * apart. Index 0 is a good result, and a plain parse puts the refusal text at 1. Parsing with a
 * KeptRecords store puts a resend request at 1 and the refusal at 2. That store is carried from
 * call to call, so the order of calls in its test matters.
 */
#include "platform/bridge.h"

#include <gtest/gtest.h>

namespace {

using brelvane::Json;
namespace bridge = brelvane::bridge;

TEST(BridgeMessages, CommandsServicesAndRefusals) {
  auto command =
      bridge::parse_message(R"({"kind":"command","name":"inspect","args":{"b":1,"a":2,"b":3}})");
  ASSERT_EQ(command.index(), 0u);
  auto& c = std::get<bridge::CommandMessage>(std::get<bridge::Message>(command));
  EXPECT_EQ(c.name, "inspect");
  // The later "b" wins, and the dump lists the members sorted by name.
  EXPECT_EQ(c.args.dump(), R"({"a":2,"b":3})");

  auto service = bridge::parse_message(R"({"kind":"service","service":"dialog","op":"open"})");
  ASSERT_EQ(service.index(), 0u);
  auto& s = std::get<bridge::ServiceMessage>(std::get<bridge::Message>(service));
  EXPECT_EQ(std::make_pair(s.service, s.op),
            std::make_pair(std::string("dialog"), std::string("open")));
  // A message without "args" gets an empty object, not null.
  EXPECT_EQ(s.args, Json::object());

  // In turn: no text, no object, a missing name, a name that is no string, arguments that are no
  // object, an unknown kind, a service without an operation, and text after the closing brace.
  for (const char* bad :
       {"", "[]", R"({"kind":"command"})", R"({"kind":"command","name":1})",
        R"({"kind":"command","name":"x","args":[1]})", R"({"kind":"other"})",
        R"({"kind":"service","service":"dialog"})", R"({"kind":"command","name":"x"} x)"}) {
    EXPECT_EQ(bridge::parse_message(bad).index(), 1u) << bad;
  }
  // The message object, the argument object and 127 arrays nest 129 deep. All brackets are closed,
  // so the depth alone is the reason for the refusal.
  std::string deep = R"({"kind":"command","name":"x","args":{"a":)" + std::string(127, '[') +
                     std::string(127, ']') + "}}";
  auto too_deep = bridge::parse_message(deep);
  ASSERT_EQ(too_deep.index(), 1u);
  EXPECT_NE(std::get<std::string>(too_deep).find("recursion limit exceeded"), std::string::npos);
}

// A message naming records sent before stands for the message with them in place.
TEST(BridgeMessages, KeptRecordsArePutBackAndAskedForAgainOnceGone) {
  bridge::KeptRecords kept;
  // Nulls hold the places, "kept" maps JSON pointers to record ids, and "define" brings the
  // records themselves. In a pointer ~1 stands for a slash and ~0 for a tilde, so
  // "/args/s/a~0b~1c" reaches the member "a~b/c". One record may fill several places, as p.1 does.
  auto first = bridge::parse_message(
      R"({"message":{"kind":"command","name":"family_plan","args":{"s":{"faces":[null,null],"a~b/c":null}}},)"
      R"("kept":{"/args/s/faces/0":"p.1","/args/s/faces/1":"p.2","/args/s/a~0b~1c":"p.1"},)"
      R"("define":{"p.1":{"face_id":"one"},"p.2":{"face_id":"two"}}})",
      kept);
  ASSERT_EQ(first.index(), 0u);
  const Json expected = Json::parse(R"({"s":{"a~b/c":{"face_id":"one"},"faces":[{"face_id":"one"},{"face_id":"two"}]}})");
  EXPECT_EQ(std::get<bridge::CommandMessage>(std::get<bridge::Message>(first)).args, expected);

  // The same message with nothing defined, so it can be completed only from the records the first
  // call left in the store.
  const std::string again =
      R"({"message":{"kind":"command","name":"family_plan","args":{"s":{"faces":[null,null],"a~b/c":null}}},)"
      R"("kept":{"/args/s/faces/0":"p.1","/args/s/faces/1":"p.2","/args/s/a~0b~1c":"p.1"},"define":{}})";
  auto second = bridge::parse_message(again, kept);
  ASSERT_EQ(second.index(), 0u);
  EXPECT_EQ(std::get<bridge::CommandMessage>(std::get<bridge::Message>(second)).args, expected);

  // A message that names other records lets those go: named again, they are asked for.
  ASSERT_EQ(bridge::parse_message(R"({"message":{"kind":"command","name":"x","args":{"f":null}},)"
                                  R"("kept":{"/args/f":"p.3"},"define":{"p.3":{}}})",
                                  kept)
                .index(),
            0u);
  // Only p.3 is left, the one record that the latest message names.
  EXPECT_EQ(kept.size(), 1u);
  auto gone = bridge::parse_message(again, kept);
  ASSERT_EQ(gone.index(), 1u);
  // p.1 is missing at two places but is asked for once.
  EXPECT_EQ(bridge::resend_text(std::get<bridge::Resend>(gone)), R"({"resend":["p.1","p.2"]})");

  // The place holds something other than null, does not exist, lacks its leading slash or is the
  // whole message; the id is no string; "kept" or "message" has the wrong type. Such input is
  // refused outright and not answered with a resend.
  for (const char* bad : {
           R"({"message":{"kind":"command","name":"x","args":{"f":1}},"kept":{"/args/f":"p.3"}})",
           R"({"message":{"kind":"command","name":"x","args":{}},"kept":{"/args/f":"p.3"}})",
           R"({"message":{"kind":"command","name":"x","args":{"f":null}},"kept":{"args":"p.3"}})",
           R"({"message":{"kind":"command","name":"x","args":{"f":null}},"kept":{"":"p.3"}})",
           R"({"message":{"kind":"command","name":"x","args":{"f":null}},"kept":{"/args/f":3}})",
           R"({"message":{"kind":"command","name":"x","args":{"f":null}},"kept":[]})",
           R"({"message":[],"kept":{}})",
       }) {
    auto refused = bridge::parse_message(bad, kept);
    ASSERT_EQ(refused.index(), 2u) << bad;
    EXPECT_TRUE(std::get<std::string>(refused).starts_with("invalid message: ")) << bad;
  }
}

TEST(BridgeMessages, ReplyTextsAndEventScript) {
  // A Json value is written with sorted members, while ok_json_text wraps the given text and keeps
  // its order.
  EXPECT_EQ(bridge::ok_text(Json{{"b", 1}, {"a", nullptr}}), R"({"ok":{"a":null,"b":1}})");
  EXPECT_EQ(bridge::ok_json_text(R"({"z":1,"a":2})"), R"({"ok":{"z":1,"a":2}})");
  EXPECT_EQ(bridge::err_text("Command x not found"), R"({"err":"Command x not found"})");
  // Base64 works in groups of three bytes: one byte left over ends in "==", two in "=". Four bytes
  // make one full group and one left over, and no bytes give an empty string.
  for (auto [bytes, text] : {std::pair<brelvane::Bytes, const char*>{{}, ""},
                             {{0}, "AA=="},
                             {{0, 1}, "AAE="},
                             {{0, 1, 2, 255}, "AAEC/w=="}}) {
    EXPECT_EQ(bridge::bytes_text(bytes), std::string(R"({"bytes":")") + text + "\"}");
  }
  // The "&&" makes the script do nothing in a page that has not yet installed the receiver.
  EXPECT_EQ(
      bridge::event_script("engine://progress", Json{{"run_id", "run-1"}}),
      R"(window.__brelvane_event && window.__brelvane_event("engine://progress", {"run_id":"run-1"}))");
  EXPECT_EQ(bridge::event_script("a\"</script>", nullptr),
            R"(window.__brelvane_event && window.__brelvane_event("a\"</script>", null))");
}

TEST(BridgeMessages, TextReplyAnswersOnceEvenWhenDropped) {
  std::vector<std::string> sent;
  {
    // The first answer is sent at once and the later reject is ignored.
    auto reply = bridge::text_reply([&](std::string t) { sent.push_back(std::move(t)); });
    reply->resolve(1);
    reply->reject("late");
  }
  {
    // Destroying an unanswered reply sends an error itself, so the page is not left waiting.
    auto dropped = bridge::text_reply([&](std::string t) { sent.push_back(std::move(t)); });
  }
  EXPECT_EQ(sent, (std::vector<std::string>{R"({"ok":1})",
                                            R"({"err":"command dropped without an answer"})"}));
}

TEST(BridgeMessages, DialogOptions) {
  auto ok = bridge::parse_dialog_options(Json::parse(
      R"({"multiple":true,"directory":false,"defaultPath":"/x","filters":[{"name":"Fonts","extensions":["otf","ttf"]}]})"));
  ASSERT_EQ(ok.index(), 0u);
  auto& o = std::get<bridge::DialogOptions>(ok);
  EXPECT_TRUE(o.multiple);
  EXPECT_FALSE(o.directory);
  EXPECT_EQ(o.default_path, "/x");
  ASSERT_EQ(o.filters.size(), 1u);
  EXPECT_EQ(o.filters[0].extensions, (std::vector<std::string>{"otf", "ttf"}));
  // Every option may be left out.
  EXPECT_EQ(bridge::parse_dialog_options(Json::object()).index(), 0u);
  // Wrong types are refused, as are a filter without extensions and an extension that is no
  // string.
  for (const char* bad :
       {R"({"multiple":1})", R"({"directory":"no"})", R"({"defaultPath":3})", R"({"filters":{}})",
        R"({"filters":[{"name":"x"}]})", R"({"filters":[{"name":"x","extensions":[1]}]})"}) {
    EXPECT_EQ(bridge::parse_dialog_options(Json::parse(bad)).index(), 1u) << bad;
  }
}

}  // namespace
