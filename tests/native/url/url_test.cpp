/*
 * Fixes which addresses the URL code accepts and the exact text it gives back. White space
 * handling is tested first, then configured_https_url, which trims a setting and checks its prefix
 * and inner white space without parsing it. parse_https_url does the full parsing, and its tables
 * list accepted addresses with their normalised form and then refused ones. same_origin is tested
 * last, on addresses that have been parsed.
 */
#include "lib/url.h"

#include <gtest/gtest.h>

#include "lib/text.h"
#include "support/isolated_env.h"

namespace brelvane {
namespace {

TEST(WhiteSpace, EveryPropertyCharacterAndNoOther) {
  // 0x2000 to 0x200A is one unbroken range, sampled at both ends and in the middle.
  const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                            0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : white) EXPECT_TRUE(is_white_space(c)) << std::hex << unsigned(c);
  // Several of these sit right beside a white space character, such as 0x08 before 0x09 and 0x200B
  // after 0x200A. Others, like 0xFEFF, show no mark but do not have the white space property.
  const char32_t other[] = {0x08, 0x0E, 0x1F, 0x21, 0x84, 0x180E, 0x200B, 0x2060, 0xFEFF, 0x1FFF};
  for (char32_t c : other) EXPECT_FALSE(is_white_space(c)) << std::hex << unsigned(c);
}

TEST(WhiteSpace, TrimsAndFindsMultiByteWhiteSpace) {
  EXPECT_EQ(trim_white_space("\u3000\t a b\u00a0\u2029"), "a b");
  EXPECT_EQ(trim_white_space(" \u0085 "), "");
  EXPECT_EQ(trim_white_space("\u200bx\u200b"), "\u200bx\u200b");
  // Invalid bytes are text, not white space.
  EXPECT_EQ(trim_white_space(" \xff "), "\xff");
  // These are the first two of the three bytes of U+3000. An incomplete character is kept, and the
  // space after it is still trimmed.
  EXPECT_EQ(trim_white_space("\xe3\x80 "), "\xe3\x80");
  EXPECT_TRUE(contains_white_space("a\u202fb"));
  EXPECT_TRUE(contains_white_space("\x0b"));
  // 0xC2 is the first byte of U+0085 and U+00A0, but on its own it is not white space.
  EXPECT_FALSE(contains_white_space("ab\u200b\xc2"));
}

TEST(ConfiguredHttpsUrl, PrefixAndWhiteSpaceChecks) {
  EXPECT_EQ(configured_https_url(std::nullopt), std::nullopt);
  EXPECT_EQ(configured_https_url("  https://a.example/x \u3000"), "https://a.example/x");
  // Passes without a host because just the prefix is checked here; parse_https_url refuses the
  // same text.
  EXPECT_EQ(configured_https_url("https://"), "https://");
  EXPECT_EQ(configured_https_url("https:/"), std::nullopt);
  // The prefix must be in lower case here, although parse_https_url accepts an upper-case scheme.
  EXPECT_EQ(configured_https_url("HTTPS://a.example/"), std::nullopt);
  EXPECT_EQ(configured_https_url("http://a.example/"), std::nullopt);
  EXPECT_EQ(configured_https_url("https://a example/"), std::nullopt);
  EXPECT_EQ(configured_https_url(""), std::nullopt);
}

struct Accepted {
  const char* input;
  const char* href;
};

TEST(ParseHttpsUrl, SerialisesAcceptedAddresses) {
  // "%2e" counts as a dot, so "/a/%2e%2E/c/." resolves to "/c/". Escapes are decoded in the host
  // but left alone in the path, where "%41" stays. Each part has its own set of characters to
  // escape: the backtick is escaped in path and fragment but not in the query, and the single
  // quote in the query alone. An empty "?" or "#" is kept, and a default port is dropped even when
  // written 0443.
  const Accepted cases[] = {
      {"https://example.com", "https://example.com/"},
      {"HTTPS://EXAMPLE.com:443/latest.json", "https://example.com/latest.json"},
      {"https://example.com:8443/a/b?q=1#frag", "https://example.com:8443/a/b?q=1#frag"},
      {"https://a.com:0443/", "https://a.com/"},
      {"https://a.com:/", "https://a.com/"},
      {"https:example.com/x", "https://example.com/x"},
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
      {"https:////example.com/", "https://example.com/"},
      {"https://@a.com/", "https://a.com/"},
      {"https://:@a.com/", "https://a.com/"},
      {"https://a.com?x", "https://a.com/?x"},
      {"https://a.com/?", "https://a.com/?"},
      {"https://a.com#", "https://a.com/#"},
      {"https://a.com/a/./b/../c", "https://a.com/a/c"},
      {"https://a.com/a/%2e%2E/c/.", "https://a.com/c/"},
      {"https://a.com/..", "https://a.com/"},
      {"https://a.com/a/b/..", "https://a.com/a/"},
      {"https://a.com/.%2e/x?y", "https://a.com/x?y"},
      {"https://a.com/\"<>`{}^|%41", "https://a.com/%22%3C%3E%60%7B%7D%5E|%41"},
      {"https://a.com/\xc3\xa4", "https://a.com/%C3%A4"},
      {"https://a.com/?'\"<>`{}", "https://a.com/?%27%22%3C%3E`{}"},
      {"https://a.com/#\"<>`'#?", "https://a.com/#%22%3C%3E%60'#?"},
      {"https://%65xample.COM/", "https://example.com/"},
      {"https://ExAmPlE.com./", "https://example.com./"},
      {"https://m\xc3\xbcnchen.de/", "https://xn--mnchen-3ya.de/"},
      {"https://XN--MNCHEN-3YA.de/", "https://xn--mnchen-3ya.de/"},
      {"https://192.168.0.1:8080/", "https://192.168.0.1:8080/"},
      {"https://0x7f.1/", "https://127.0.0.1/"},
      {"https://2130706433/", "https://127.0.0.1/"},
      {"https://0177.0.0.01/", "https://127.0.0.1/"},
      {"https://1.2.3.4./", "https://1.2.3.4/"},
      {"https://[::1]:8443/", "https://[::1]:8443/"},
      {"https://[2001:DB8:0:0:1:0:0:1]/", "https://[2001:db8::1:0:0:1]/"},
      {"https://[1:0:0:2:0:0:0:3]/", "https://[1:0:0:2::3]/"},
      {"https://[0:0:0:0:0:0:0:0]/", "https://[::]/"},
      {"https://[1:2:3:4:5:6:7::]/", "https://[1:2:3:4:5:6:7:0]/"},
      {"https://[::ffff:192.168.0.1]/", "https://[::ffff:c0a8:1]/"},
      {"https://[0:0:0:0:0:0:13.1.68.3]/", "https://[::d01:4403]/"},
      {"https://[1:0::0:1]/", "https://[1::1]/"},
      {"https://0x.0x.0/", "https://0.0.0.0/"},
      {"https://foo.09../", "https://foo.09../"},
      {"https://1.2.3.4:0/", "https://1.2.3.4:0/"},
      {"\x01https://a.com/\x1f", "https://a.com/"},
  };
  for (const auto& c : cases) {
    const auto url = parse_https_url(c.input);
    // Has to stop the test, as the next lines read the value.
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->href, c.href) << c.input;
    EXPECT_EQ(url->scheme, "https");
  }
}

TEST(ParseHttpsUrl, GivesTheParts) {
  const auto url = parse_https_url("https://Host.example:8443/a%20b/c?x=1&y#top");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->host, "host.example");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/a%20b/c");
  EXPECT_EQ(url->query, "x=1&y");
  EXPECT_EQ(url->fragment, "top");

  const auto bare = parse_https_url("https://host.example:443");
  ASSERT_TRUE(bare.has_value());
  // A port of 443 is not stored, so it looks the same as no port at all; port_or_default() fills
  // it in.
  EXPECT_EQ(bare->port, std::nullopt);
  EXPECT_EQ(bare->port_or_default(), 443);
  EXPECT_EQ(bare->path, "/");
  // No query is different from an empty one, which the text form keeps as a bare "?".
  EXPECT_EQ(bare->query, std::nullopt);
  EXPECT_EQ(bare->fragment, std::nullopt);
}

TEST(ParseHttpsUrl, RefusesOtherAddresses) {
  // User info is refused as soon as a name or password has a character, so "::@" fails with the
  // password ":" while the accepted ":@" has both empty. A host whose last label is a number must
  // be a whole IPv4 address, which rules out "a.1" and "foo.0x4", and 09 is not valid octal. 65536
  // and 0x100000000 are each one past the largest port and address. Spaces at the ends are
  // refused, not trimmed. The last entry is an encoded surrogate, which is not valid UTF-8.
  const char* cases[] = {
      "",
      "https:",
      "https://",
      "https:///",
      "https://?x",
      "http://a.com/",
      "ftp://a.com/",
      "a.com/latest.json",
      "//a.com/",
      "https//a.com/",
      " https://a.com/",
      "https://a.com/ ",
      "https://a.com/\t",
      "https://a.com/a b",
      "https://a.com/\xc2\xa0",
      "https://a.com/\xe3\x80\x80",
      "https://a.com/\xe2\x80\xa8",
      "https://user@a.com/",
      "https://user:pw@a.com/",
      "https://:pw@a.com/",
      "https://::@a.com/",
      "https://a@b@c.com/",
      "https://user@/",
      "https://a.com:65536/",
      "https://a.com:99999999999999999999/",
      "https://a.com:12x/",
      "https://a.com:-1/",
      "https://:443/",
      "https://[::1/",
      "https://[::1::2]/",
      "https://[1:2:3:4:5:6:7:8:9]/",
      "https://[1:2:3:4:5:6:7]/",
      "https://[::1.2.3.256]/",
      "https://[::1.2.3]/",
      "https://[::1.2.3.4x]/",
      "https://[0::0::0]/",
      "https://[::1]x/",
      "https://[fe80::1%25eth0]/",
      "https://09.2.3.4/",
      "https://1.2.3.09/",
      "https://foo.0x4/",
      "https:@/a.com",
      "https://[g::1]/",
      "https://1.2.3.256/",
      "https://1.2.3.4.5/",
      "https://0x100000000/",
      "https://256.256.256.256/",
      "https://a.1/",
      "https://a<b.com/",
      "https://a%20b.com/",
      "https://a%3Cb.com/",
      "https://a|b.com/",
      "https://a^b.com/",
      "https://a%/",
      "https://xn--a.com/",
      "https://\xff.com/",
      "https://a.com/\xed\xa0\x80",
  };
  for (const char* c : cases) EXPECT_FALSE(parse_https_url(c).has_value()) << c;
}

TEST(ParseHttpsUrl, SameOriginComparesSchemeHostAndPort) {
  // The addresses are compared after parsing, so upper case and an explicit 443 make no
  // difference, and the path plays no part.
  const auto base = *parse_https_url("https://updates.example/latest.json");
  EXPECT_TRUE(same_origin(base, *parse_https_url("https://UPDATES.example:443/dl/x.dmg")));
  EXPECT_FALSE(same_origin(base, *parse_https_url("https://updates.example:444/x")));
  EXPECT_FALSE(same_origin(base, *parse_https_url("https://other.example/x")));
}

}  // namespace
}  // namespace brelvane
