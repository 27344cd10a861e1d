/*
 * Feeds tables of engine output lines to the parser and the trimmer and compares the results byte
 * for byte. An accepted line is parsed into an event and written out again as text, so one
 * comparison covers both what was read and the canonical form. A rejected line yields no event,
 * which the tables show as an empty string. The cases are independent and share no state.
 */
#include "engine/events.h"

#include <gtest/gtest.h>

#include "support/isolated_env.h"

using namespace brelvane;

TEST(EngineEvents, LinesToWrittenEvents) {
  // Sits at the nesting limit: 126 arrays inside the event object make 127 levels, which is
  // accepted. The first skipped case wraps the same text in one more array, making 128, and is
  // refused.
  const std::string deep = std::string(126, '[') + std::string(126, ']');
  // Written events have a fixed key order and drop unknown keys such as "x". A null "params"
  // disappears from a converted event but stays in report_failed, where leaving the key out makes
  // the line invalid.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"event":"read","index":1,"total":2,"path":"a"})",
       R"({"event":"read","index":1,"total":2,"path":"a"})"},
      {" \t{\"path\":\"a\",\"x\":[1,{}],\"total\":2,\"index\":1,\"event\":\"read\"} \r\n",
       R"({"event":"read","index":1,"total":2,"path":"a"})"},
      {R"({"event":"planned","total":3,"errors":0})",
       R"({"event":"planned","total":3,"errors":0})"},
      {R"({"event":"converted","index":0,"total":1,"path":"p","status":"failed","error":"e","params":null})",
       R"({"event":"converted","index":0,"total":1,"path":"p","status":"failed","error":"e"})"},
      {R"({"event":"converted","index":0,"total":1,"path":"p","status":"ok","params":{"b":1,"a":2},"faces":2,"failed_faces":0})",
       R"({"event":"converted","index":0,"total":1,"path":"p","status":"ok","params":{"a":2,"b":1},"faces":2,"failed_faces":0})"},
      {R"({"event":"report_failed","code":"disk_full","params":null})",
       R"({"event":"report_failed","code":"disk_full","params":null})"},
      {R"({"event":"done","report":"/r.json","converted":1,"failed":0})",
       R"({"event":"done","report":"/r.json","converted":1,"failed":0})"},
      {R"({"event":"report_failed","code":"x","params":)" + deep + "}",
       R"({"event":"report_failed","code":"x","params":)" + deep + "}"},
      // Skipped lines.
      {R"({"event":"report_failed","code":"x","params":[)" + deep + "]}", ""},
      {R"({"event":"report_failed","code":"disk_full"})", ""},
      {R"({"event":"Read","index":1,"total":2,"path":"a"})", ""},
      {R"({"event":"read","index":-1,"total":2,"path":"a"})", ""},
      {R"({"event":"read","index":1.5,"total":2,"path":"a"})", ""},
      {R"({"event":"read","index":1,"total":2,"path":"a"},)", ""},
      {R"({"event":"read","index":1,"total":2,"path":"a"}{"event":"planned","total":1,"errors":0})",
       ""},
      {R"({"event":"read","event":"read","index":1,"total":2,"path":"a"})", ""},
      {R"({"event":"read","index":1,"index":1,"total":2,"path":"a"})", ""},
      {R"({"index":1,"total":2,"path":"a"})", ""},
      {R"(["read",1,2,"a"])", ""},
      {R"({"event":5})", ""},
      {" \t ", ""},
      {"", ""},
  };
  for (const auto& [line, written] : cases) {
    std::optional<EngineEvent> e = parse_engine_event_line(line);
    EXPECT_EQ(e ? tagged_text(*e) : std::string(), written) << line;
  }
  // The limit counts the raw line, leading spaces included: padding to exactly kLineLimit bytes
  // passes, and one more space fails although trimming would remove it.
  std::string pad = R"({"event":"read","index":1,"total":2,"path":""})";
  std::string longest = std::string(kLineLimit - pad.size(), ' ') + pad;
  EXPECT_TRUE(parse_engine_event_line(longest).has_value());
  EXPECT_FALSE(parse_engine_event_line(" " + longest).has_value());
}

// The trim of event lines on white space and ill-formed bytes at either end.
TEST(EngineEvents, TrimmingEventLines) {
  // Unicode spaces such as U+00A0, U+3000 and U+2028 are trimmed like ASCII ones, while a
  // truncated or ill-formed sequence stops the trim and is kept. The literal around "a" is split
  // because a hex escape would otherwise take the letter as another digit.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" ", ""},
      {"\t{}\r\n", "{}"},
      {"\xc2\xa0{}\xe3\x80\x80", "{}"},
      {"\xe2\x80\xa8 x \xe2\x80\x8a", "x"},
      {"{}\xc2", "{}\xc2"},
      {"\x80{}\x80", "\x80{}\x80"},
      {"\xf8\x88\x80\x80\x80", "\xf8\x88\x80\x80\x80"},
      {"x\xe2\x80", "x\xe2\x80"},
      {"\xc2\x85\xc2\x85", ""},
      {"\xe1\x9a\x80"
       "a"
       "\xe1\x9a\x80",
       "a"},
      {"a\xf0\x9f\x98\x80", "a\xf0\x9f\x98\x80"},
      {"\xed\xa0\x80 ", "\xed\xa0\x80"},
  };
  for (const auto& [line, trimmed] : cases) EXPECT_EQ(trim_white_space(line), trimmed) << line;
}
