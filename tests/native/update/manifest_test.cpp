/*
 * Checks how the text of an update manifest becomes a result for a given running version. Small
 * builders put manifest text together from release pieces, tables pair each input with the
 * expected result, and evaluate_update_manifest is called on every row. No connection is opened:
 * the manifest address is an argument that download addresses are compared with. The last test
 * covers the JSON text written for a result.
 */
#include <gtest/gtest.h>

#include <string>

#include "support.h"
#include "support/isolated_env.h"
#include "update/update_check.h"

namespace brelvane {
namespace {

const char* const kAddress = "https://updates.example/latest.json";
// The tables are built around this version: 1.0.2 counts as older and 1.0.4 as newer.
const Version kRunning{1, 0, 3};

// The major goes in without quotes, so a caller can pass any JSON token, such as -1. Version and
// url are quoted but not escaped, so a quote or backslash in them would change the JSON around
// them.
std::string release(const std::string& major, const std::string& version,
                    const std::string& url = "https://updates.example/dl/Brelvane.dmg") {
  return R"({"major":)" + major + R"(,"version":")" + version + R"(","download_url":")" + url +
         R"("})";
}

// Takes release texts already joined by commas; an empty string gives an empty list.
std::string manifest(const std::string& releases) {
  return R"({"schema":1,"product":"brelvane","releases":[)" + releases + "]}";
}

UpdateCheckResult current(const char* v) { return UpdateCheckResult::current(v); }
UpdateCheckResult available(const char* v,
                            const char* url = "https://updates.example/dl/Brelvane.dmg") {
  return UpdateCheckResult::available(v, url);
}
// Each kind of bad manifest gives this same code, so a failing row is told apart by its name, not
// by the result.
const UpdateCheckResult kInvalid = UpdateCheckResult::failed("update_response_invalid");

struct Case {
  std::string name;
  std::string body;
  UpdateCheckResult expected;
};

TEST(EvaluateUpdateManifest, ComparesTheOneMajorOneRelease) {
  // A "current" result carries the running version, not the one in the manifest: 1.0.2 on offer
  // still reports 1.0.3. Exactly one release of major 1 must be present, and its version must
  // start with 1. Versions of other majors are not checked, which is why "x" under major 0 does no
  // harm. Parts are compared as numbers, so 1.0.10 is newer than 1.0.3 although it sorts lower as
  // text.
  const Case cases[] = {
      {"same", manifest(release("1", "1.0.3")), current("1.0.3")},
      {"newer patch", manifest(release("1", "1.0.4")), available("1.0.4")},
      {"older", manifest(release("1", "1.0.2")), current("1.0.3")},
      {"numeric not textual", manifest(release("1", "1.0.10")), available("1.0.10")},
      {"newer minor", manifest(release("1", "1.1.0")), available("1.1.0")},
      {"largest part", manifest(release("1", "1.0.18446744073709551615")),
       available("1.0.18446744073709551615")},
      {"other majors ignored",
       manifest(release("2", "2.5.0") + "," + release("1", "1.0.3") + "," + release("0", "x")),
       current("1.0.3")},
      {"second major 1", manifest(release("1", "1.0.4") + "," + release("1", "1.0.5")), kInvalid},
      {"no major 1", manifest(release("2", "2.0.0")), kInvalid},
      {"no releases", manifest(""), kInvalid},
      {"major 1 with version 2", manifest(release("1", "2.0.0")), kInvalid},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(evaluate_update_manifest(c.body, kAddress, kRunning), c.expected) << c.name;
  }
}

TEST(EvaluateUpdateManifest, RefusesMalformedVersions) {
  // A version is three plain decimal parts with no sign, suffix or leading zero.
  // 18446744073709551616 is one more than 64 bits can hold, so it is refused and does not wrap to
  // 0. The last entry starts with a digit one from another script, as only ASCII digits count.
  const char* versions[] = {"1.0",         "1.0.3.1",
                            "1.02.3",      "01.0.3",
                            "1.0.3-beta",  "1..3",
                            "1.0.",        ".1.0.3",
                            "+1.0.3",      "1.0. 3",
                            "1.0.x",       "",
                            "1.0.0x1",     "1.0.18446744073709551616",
                            "\xd9\xa1.0.3"};
  for (const char* v : versions) {
    EXPECT_EQ(evaluate_update_manifest(manifest(release("1", v)), kAddress, kRunning), kInvalid)
        << v;
  }
}

TEST(EvaluateUpdateManifest, DownloadAddressMustShareTheOrigin) {
  // The accepted row shows that the result carries the normalised address: the host is
  // lower-cased, the default port 443 is dropped and "/dl/.." is resolved. A trailing dot makes a
  // different host, and another port or scheme makes a different origin, even on the same host.
  const std::pair<const char*, UpdateCheckResult> cases[] = {
      {"https://UPDATES.Example:443/dl/../Brelvane.dmg",
       available("1.0.4", "https://updates.example/Brelvane.dmg")},
      {"https://updates.example./x", kInvalid},
      {"https://other.example/dl/Brelvane.dmg", kInvalid},
      {"https://updates.example:8443/dl/Brelvane.dmg", kInvalid},
      {"http://updates.example/dl/Brelvane.dmg", kInvalid},
      {"https://user@updates.example/dl/Brelvane.dmg", kInvalid},
      {"https://:pw@updates.example/dl/Brelvane.dmg", kInvalid},
      {"https://updates.example/dl/Brel vane.dmg", kInvalid},
      {" https://updates.example/dl/Brelvane.dmg", kInvalid},
      {"/dl/Brelvane.dmg", kInvalid},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(evaluate_update_manifest(manifest(release("1", "1.0.4", url)), kAddress, kRunning),
              expected)
        << url;
  }
  // The manifest address is checked too.
  EXPECT_EQ(evaluate_update_manifest(manifest(release("1", "1.0.4", "http://updates.example/x")),
                                     "http://updates.example/latest.json", kRunning),
            kInvalid);
}

TEST(EvaluateUpdateManifest, RunningVersionOutsideMajorOne) {
  // The lookup is for major 1 whatever the running major is. Version 2.0.0 is already ahead of
  // 1.9.9 and stays current, while 0.9.9 is offered it.
  const auto body = manifest(release("1", "1.9.9"));
  EXPECT_EQ(evaluate_update_manifest(body, kAddress, Version{2, 0, 0}), current("2.0.0"));
  EXPECT_EQ(evaluate_update_manifest(body, kAddress, Version{0, 9, 9}), available("1.9.9"));
  EXPECT_EQ(evaluate_update_manifest(manifest(release("1", "1.0.0")), kAddress, Version{0, 0, 0}),
            available("1.0.0"));
}

TEST(EvaluateUpdateManifest, ReadsTheRecordStrictly) {
  const std::string r = release("1", "1.0.4");
  // Manifest and releases may each be an object or an array with the members in fixed order, and
  // the two forms can be mixed. The schema must be written as the integer 1: 1.0 and 1e0 are
  // refused, and 4294967297 is there because it would become 1 if cut to 32 bits. A negative major
  // spoils the whole manifest even with a good release after it, unlike major 0 or 2, which are
  // passed over. After the closing bracket, JSON white space is allowed and a no-break space is
  // not. The truncated row ends inside the name "releases".
  const Case cases[] = {
      {"extra members",
       R"({"note":{"a":[1,2]},"releases":[{"x":null,"major":1,"version":"1.0.4",)"
       R"("download_url":"https://updates.example/dl/Brelvane.dmg","extra":true}],)"
       R"("product":"brelvane","schema":1})",
       available("1.0.4")},
      {"array form", R"([1,"brelvane",[[1,"1.0.4","https://updates.example/dl/Brelvane.dmg"]]])",
       available("1.0.4")},
      {"mixed forms", R"([1,"brelvane",[)" + r + "]]", available("1.0.4")},
      {"JSON white space after", manifest(r) + " \t\r\n", available("1.0.4")},
      {"schema 1.0", R"({"schema":1.0,"product":"brelvane","releases":[)" + r + "]}", kInvalid},
      {"schema 1e0", R"({"schema":1e0,"product":"brelvane","releases":[)" + r + "]}", kInvalid},
      {"schema 2", R"({"schema":2,"product":"brelvane","releases":[)" + r + "]}", kInvalid},
      {"schema beyond 32 bits",
       R"({"schema":4294967297,"product":"brelvane","releases":[)" + r + "]}", kInvalid},
      {"schema as text", R"({"schema":"1","product":"brelvane","releases":[)" + r + "]}", kInvalid},
      {"other product", R"({"schema":1,"product":"Brelvane","releases":[)" + r + "]}", kInvalid},
      {"null product", R"({"schema":1,"product":null,"releases":[)" + r + "]}", kInvalid},
      {"missing product", R"({"schema":1,"releases":[)" + r + "]}", kInvalid},
      {"repeated schema", R"({"schema":1,"schema":1,"product":"brelvane","releases":[)" + r + "]}",
       kInvalid},
      {"repeated in release",
       manifest(R"({"major":1,"major":1,"version":"1.0.4",)"
                R"("download_url":"https://updates.example/dl/Brelvane.dmg"})"),
       kInvalid},
      {"negative major", manifest(release("-1", "1.0.4") + "," + r), kInvalid},
      {"release missing url", manifest(R"({"major":1,"version":"1.0.4"})"), kInvalid},
      {"release not a record", manifest("1"), kInvalid},
      {"array form too long",
       R"([1,"brelvane",[[1,"1.0.4","https://updates.example/dl/Brelvane.dmg"]],0])", kInvalid},
      {"array release too short", R"([1,"brelvane",[[1,"1.0.4"]]])", kInvalid},
      {"trailing text", manifest(r) + "x", kInvalid},
      {"second document", manifest(r) + manifest(r), kInvalid},
      {"no-break space after", manifest(r) + "\xc2\xa0", kInvalid},
      {"truncated", manifest(r).substr(0, 40), kInvalid},
      {"empty", "", kInvalid},
      {"not an object", "\"brelvane\"", kInvalid},
      {"invalid UTF-8", R"({"schema":1,"product":"brelvane","releases":[],"x":"\xff"})", kInvalid},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(evaluate_update_manifest(c.body, kAddress, kRunning), c.expected) << c.name;
  }
}

TEST(UpdateCheckResult, WritesStatusFirstThenItsMembers) {
  // Results are compared as exact text, so the order of members is part of what is checked.
  EXPECT_EQ(update_check_result_json(UpdateCheckResult::current("1.0.3")),
            R"({"status":"current","version":"1.0.3"})");
  EXPECT_EQ(update_check_result_json(UpdateCheckResult::available("1.0.4", "https://u.example/x")),
            R"({"status":"available","version":"1.0.4","download_url":"https://u.example/x"})");
  EXPECT_EQ(update_check_result_json(UpdateCheckResult::failed("update_network_failed")),
            R"({"status":"failed","code":"update_network_failed"})");
  // The largest 64-bit value must print in full, which a signed conversion would turn into -1.
  EXPECT_EQ(format_version(18446744073709551615u, 0, 10), "18446744073709551615.0.10");
}

}  // namespace
}  // namespace brelvane
