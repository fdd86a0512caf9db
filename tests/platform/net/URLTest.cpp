#include <gtest/gtest.h>

#include "platform/net/URL.h"

namespace glowsnap {
namespace {

TEST(URL, PartsOfAnAbsoluteURL) {
  auto u = URL::parse("HTTPS://User:p%40ss@Example.COM:8443/a/b%20c.jpg?q=1#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->host(), "example.com");
  EXPECT_EQ(u->port(), 8443);
  EXPECT_EQ(u->user(), "User");
  EXPECT_EQ(u->password(), "p@ss");
  EXPECT_EQ(u->path(), "/a/b%20c.jpg");
  EXPECT_EQ(u->query(), "q=1");
  EXPECT_EQ(u->fragment(), "frag");
  EXPECT_EQ(u->lastPathComponent(), "b c.jpg");
  EXPECT_EQ(URL::parse("http://[::1]:80/")->host(), "::1");
  EXPECT_EQ(URL::parse("http://h/")->effectivePort(), 80);
  EXPECT_EQ(URL::parse("https://h/")->effectivePort(), 443);
}

TEST(URL, RefusesWhatCannotBeSent) {
  EXPECT_FALSE(URL::parse(""));
  EXPECT_FALSE(URL::parse("no-scheme/path"));
  EXPECT_FALSE(URL::parse("http://host/a b"));
  EXPECT_FALSE(URL::parse("http://host/a\r\nX: y"));
  EXPECT_FALSE(URL::parse("http:///path"));
  EXPECT_FALSE(URL::parse("http://host:99999/"));
  EXPECT_FALSE(URL::parse("http://host:12ab/"));
  EXPECT_TRUE(URL::parse("mailto:someone@example.com"));
}

// RFC 3986, section 5.4: the normal and abnormal examples.
TEST(URL, ResolvesReferencesAsRFC3986Says) {
  auto base = *URL::parse("http://a/b/c/d;p?q");
  std::vector<std::pair<std::string, std::string>> cases = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
  };
  for (const auto& [ref, expected] : cases) {
    auto r = base.resolve(ref);
    ASSERT_TRUE(r) << ref;
    EXPECT_EQ(r->absoluteString(), expected) << ref;
  }
  EXPECT_FALSE(base.resolve("http://bad host/"));
}

TEST(URL, PercentDecodingKeepsMalformedEscapes) {
  EXPECT_EQ(percentDecode("a%20b%2"), "a b%2");
  EXPECT_EQ(percentDecode("%zz%41"), "%zzA");
}

TEST(URL, TextThatMayBeAURLLosesItsUserInformation) {
  EXPECT_EQ(URL::withoutUserInfo("http://user:pw@host:99999999/a@b"), "http://host:99999999/a@b");
  EXPECT_EQ(URL::withoutUserInfo("user:pw@proxy:3128"), "proxy:3128");
  EXPECT_EQ(URL::withoutUserInfo("http://a:b@c@host/?q=x@y#f@g"), "http://host/?q=x@y#f@g");
  EXPECT_EQ(URL::withoutUserInfo("http://host/path@x"), "http://host/path@x");
  EXPECT_EQ(URL::withoutUserInfo("plain text"), "plain text");
}

}  // namespace
}  // namespace glowsnap
