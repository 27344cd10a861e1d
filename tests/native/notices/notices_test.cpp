/*
 * Checks the third-party notices text for its layout, its list of components and the digests of
 * its licence texts. The head and the component list are read line by line. The licence texts span
 * many lines, so they are cut out of the whole document by searching for the marker that starts
 * each one. Every digest is computed again from the text below it, so an edited text with an old
 * digest fails.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "lib/notices.h"

namespace {

std::string sha256_hex(const std::string& text) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  std::string out;
  // Two hex digits and the closing NUL; the 02 in the format keeps a leading zero, so 10 becomes
  // "0a".
  char buf[3];
  for (unsigned char c : d) {
    snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  auto e = s.find_last_not_of(" \t\r\n");
  // For an empty or blank string both positions are npos, so that case is settled before the
  // length is used. For " ab\n" they are 1 and 2, which gives two characters.
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

}  // namespace

TEST(Notices, LayoutAndDigestsHoldTogether) {
  const std::string doc(brelvane::third_party_notices_text());
  std::vector<std::string> lines;
  std::istringstream in(doc);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // Stops the test here, since the lines below are read by fixed index.
  ASSERT_GT(lines.size(), 10u);
  EXPECT_EQ(lines[0], "Brelvane Third-Party Notices");
  EXPECT_EQ(lines[1], std::string(lines[0].size(), '='));
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[6], "Components");
  EXPECT_EQ(lines[7], "----------");

  // Component lines are sorted and name the engine's and the native side's libraries.
  std::vector<std::string> components;
  std::size_t i = 8;
  // The list starts right below its underline and ends at the first empty line.
  for (; i < lines.size() && !lines[i].empty(); ++i) components.push_back(lines[i]);
  EXPECT_TRUE(std::is_sorted(components.begin(), components.end()));
  // A line such as "page: name 1.0 | MIT | N0001, N0002" fits: the group, the name and version
  // without spaces, the licence, then one or more four-digit text numbers.
  const std::regex line_form(R"(^(font|engine|native|page): \S+ \S+ \| .+ \| N\d{4}(, N\d{4})*$)");
  for (const auto& c : components) EXPECT_TRUE(std::regex_match(c, line_form)) << c;
  // Searching backwards from position 0 can match at the start alone. The prefixes end in a space
  // so that a longer name with the same beginning doesn't count.
  auto names = [&](const std::string& prefix) {
    return std::any_of(components.begin(), components.end(),
                       [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
  };
  EXPECT_TRUE(names("engine: libfreetype6 "));
  EXPECT_TRUE(names("engine: libharfbuzz0b "));
  EXPECT_TRUE(names("native: libwebkit2gtk-4.1-0 "));
  EXPECT_TRUE(names("native: libxml2 "));
  EXPECT_TRUE(names("native: libxslt1.1 "));

  // The page's packages are those its bundle holds: the runtime and the fonts, never the
  // compiler, the dev server or the test tools.
  for (const char* shipped : {"page: svelte ", "page: @sveltejs/kit ",
                              "font: @fontsource/fragment-mono ",
                              "font: @fontsource-variable/instrument-sans "})
    EXPECT_TRUE(names(shipped)) << shipped;
  for (const char* build_only :
       {"acorn", "sirv", "magic-string", "esrap", "zimmerframe", "@sveltejs/vite-plugin-svelte",
        "@sveltejs/acorn-typescript", "rollup", "esbuild", "vitest", "typescript", "happy-dom",
        "playwright-core", "svelte-check"})
    EXPECT_FALSE(names("page: " + std::string(build_only) + " ")) << build_only;
  EXPECT_EQ(doc.find("Licenses of bundled dependencies"), std::string::npos);

  // Every text carries the digest of its trimmed content, in ascending digest order.
  const std::string marker = "\n\n[N";
  std::vector<std::string> digests;
  // The search for texts begins at this heading, so nothing in the component list can be taken for
  // one.
  std::size_t pos = doc.find("Licence and notice texts\n------------------------\n");
  ASSERT_NE(pos, std::string::npos);
  int expected_id = 1;
  for (pos = doc.find(marker, pos); pos != std::string::npos;) {
    // pos stands on the first of the marker's two newlines, so the head line starts two characters
    // on, at its bracket.
    std::size_t head_end = doc.find('\n', pos + 2);
    std::string head = doc.substr(pos + 2, head_end - pos - 2);
    char id[16];
    // The numbers must run from N0001 without a gap, in the order the texts appear.
    snprintf(id, sizeof id, "N%04d", expected_id++);
    // "[N0001] SHA-256 " is 16 characters long, and the digest is the rest of the line.
    ASSERT_EQ(head.substr(0, 16), "[" + std::string(id) + "] SHA-256 ") << head;
    std::string digest = head.substr(16);
    std::size_t next = doc.find(marker, head_end);
    // Skips the newline that ends the head and the empty line after it. With head_end at 100 and
    // the next marker at 150, the text starts at 102 and is 48 long. The last text runs to the end
    // of the document.
    std::string text = doc.substr(head_end + 2, (next == std::string::npos ? doc.size() : next) -
                                                    head_end - 2);
    EXPECT_EQ(sha256_hex(trim(text)), digest) << head;
    digests.push_back(digest);
    pos = next;
  }
  // An empty list would count as sorted, so the number of texts is checked too.
  EXPECT_GT(digests.size(), 5u);
  EXPECT_TRUE(std::is_sorted(digests.begin(), digests.end()));
}
