// Proxy auto-configuration scripts in the embedded engine: the standard
// helper functions, the answers, and scripts that misbehave.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/net/ProxyAutoConfiguration.h"
#include "support/TestSupport.h"

namespace glowsnap {
namespace {

using namespace std::chrono_literals;

const URL kURL = *URL::parse("http://www.example.org/index.html");

// A script whose answer names the first check that failed, or "ok".
std::string checks(const std::vector<std::string>& conditions) {
  std::string s = "function FindProxyForURL(url, host) {\n  var c = [\n";
  for (const auto& c : conditions) s += "    function () { return " + c + "; },\n";
  s += "  ];\n  for (var i = 0; i < c.length; i++) if (c[i]() !== true) return 'PROXY failed-' + i "
       "+ ':1';\n  return 'PROXY ok:1';\n}\n";
  return s;
}

void expectAllHold(const std::vector<std::string>& conditions) {
  auto r = ProxyAutoConfiguration::proxiesForURL(checks(conditions), kURL);
  ASSERT_TRUE(r.ok()) << r.error().description;
  ASSERT_EQ(r->size(), 1u);
  std::string host = r->front().host;
  if (host.rfind("failed-", 0) == 0)
    FAIL() << "does not hold: " << conditions.at(std::stoi(host.substr(7)));
  EXPECT_EQ(host, "ok");
}

TEST(ProxyAutoConfiguration, HostNameAndAddressHelpers) {
  expectAllHold({
      "isPlainHostName('www')",
      "!isPlainHostName('www.example.org')",
      "dnsDomainIs('www.example.org', '.example.org')",
      "dnsDomainIs('WWW.Example.ORG', '.example.org')",
      "!dnsDomainIs('www', '.example.org')",
      "!dnsDomainIs('www.example.com', '.example.org')",
      "localHostOrDomainIs('www.example.org', 'www.example.org')",
      "localHostOrDomainIs('www', 'www.example.org')",
      "!localHostOrDomainIs('www.other.org', 'www.example.org')",
      "!localHostOrDomainIs('home.example.org', 'www.example.org')",
      "dnsDomainLevels('www') === 0",
      "dnsDomainLevels('www.example.org') === 2",
      "isResolvable('localhost')",
      "isResolvable('127.0.0.1')",
      "dnsResolve('127.0.0.1') === '127.0.0.1'",
      "dnsResolve('localhost') === '127.0.0.1'",
      "dnsResolve('') === null",
      "/^\\d+\\.\\d+\\.\\d+\\.\\d+$/.test(myIpAddress())",
      "isInNet('127.0.0.1', '127.0.0.0', '255.0.0.0')",
      "isInNet('localhost', '127.0.0.0', '255.0.0.0')",
      "isInNet('10.1.2.3', '10.1.0.0', '255.255.0.0')",
      "!isInNet('10.1.2.3', '192.168.0.0', '255.255.0.0')",
      "isInNet('192.168.1.200', '192.168.1.128', '255.255.255.128')",
      "!isInNet('192.168.1.100', '192.168.1.128', '255.255.255.128')",
      "!isInNet('300.1.1.1', '0.0.0.0', '0.0.0.0')",
      "shExpMatch('http://home.example.org/a/b.html', '*/a/*')",
      "shExpMatch('www.example.org', '*.example.org')",
      "!shExpMatch('example.org', '*.example.org')",
      "shExpMatch('ab', 'a?')",
      "!shExpMatch('abc', 'a?')",
      "!shExpMatch('ABC', 'abc')",
  });
}

TEST(ProxyAutoConfiguration, DateAndTimeHelpers) {
  static const char* days[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
  static const char* months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  std::time_t now = std::time(nullptr);
  std::tm t{};
  ::gmtime_r(&now, &t);
  if (t.tm_hour == 23 && t.tm_min == 59) GTEST_SKIP() << "too close to midnight (GMT) to compare";
  auto q = [](const std::string& s) { return "'" + s + "'"; };
  std::string today = q(days[t.tm_wday]), tomorrow = q(days[(t.tm_wday + 1) % 7]),
              yesterday = q(days[(t.tm_wday + 6) % 7]);
  std::string month = q(months[t.tm_mon]), next = q(months[(t.tm_mon + 1) % 12]),
              previous = q(months[(t.tm_mon + 11) % 12]);
  std::string year = std::to_string(t.tm_year + 1900), nextYear = std::to_string(t.tm_year + 1901);
  std::string day = std::to_string(t.tm_mday), hour = std::to_string(t.tm_hour),
              nextHour = std::to_string((t.tm_hour + 1) % 24);
  expectAllHold({
      "weekdayRange(" + today + ", 'GMT')",
      "!weekdayRange(" + tomorrow + ", 'GMT')",
      "weekdayRange(" + yesterday + ", " + tomorrow + ", 'GMT')",
      "!weekdayRange(" + tomorrow + ", " + yesterday + ", 'GMT')",
      "!weekdayRange('someday', 'GMT')",
      "dateRange(" + year + ", 'GMT')",
      "!dateRange(" + nextYear + ", 'GMT')",
      "dateRange(" + month + ", 'GMT')",
      "!dateRange(" + next + ", 'GMT')",
      "dateRange(" + day + ", 'GMT')",
      "dateRange(1, 31, 'GMT')",
      "dateRange('JAN', 'DEC', 'GMT')",
      "dateRange(" + next + ", " + month + ", 'GMT')",
      "!dateRange(" + next + ", " + previous + ", 'GMT')",
      "dateRange(" + day + ", " + month + ", " + year + ", " + day + ", " + month + ", " +
          nextYear + ", 'GMT')",
      "!dateRange(" + nextYear + ", " + nextYear + ", 'GMT')",
      "dateRange(" + month + ", " + year + ", " + month + ", " + year + ", 'GMT')",
      "!dateRange('JAN', 1, 'GMT')",
      "timeRange(" + hour + ", 'GMT')",
      "!timeRange(" + nextHour + ", 'GMT')",
      "timeRange(0, 24, 'GMT')",
      "timeRange(0, 0, 0, 23, 59, 59, 'GMT')",
      "timeRange(" + hour + ", 0, " + hour + ", 59, 'GMT')",
      "!timeRange(" + nextHour + ", 0, " + nextHour + ", 59, 'GMT')",
  });
}

TEST(ProxyAutoConfiguration, AnswersAreReadInOrder) {
  int unusable = 0;
  auto list = ProxyAutoConfiguration::parseAnswer(
      " PROXY cache.example.org:3128; SOCKS socks:1080 ;DIRECT; proxy [::1]:8080;PROXY plain; "
      "PROXY bad:0; HTTPS secure:443;",
      &unusable);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].host, "cache.example.org");
  EXPECT_EQ(list[0].port, 3128);
  EXPECT_TRUE(list[1].isDirect());
  EXPECT_EQ(list[2].host, "::1");
  EXPECT_EQ(list[2].port, 8080);
  EXPECT_EQ(list[3].host, "plain");
  EXPECT_EQ(list[3].port, 80);
  EXPECT_EQ(unusable, 3);

  auto r = ProxyAutoConfiguration::proxiesForURL(
      "function FindProxyForURL(u, h) { return isPlainHostName(h) ? 'DIRECT' : "
      "'PROXY p:1; DIRECT'; }",
      kURL);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ(r->front().host, "p");
  r = ProxyAutoConfiguration::proxiesForURL("function FindProxyForURL(u, h) { return ''; }", kURL);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->front().isDirect());
}

TEST(ProxyAutoConfiguration, TheScriptSeesNoCredentialsAndNoHttpsPath) {
  const char* script =
      "function FindProxyForURL(u, h) { return 'PROXY ' + encodeURIComponent(u + ' ' + h) + "
      "':1'; }";
  auto plain = ProxyAutoConfiguration::proxiesForURL(
      script, *URL::parse("http://user:secret@Example.org/p?q=1#frag"));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->front().host, "http%3A%2F%2Fexample.org%2Fp%3Fq%3D1%20example.org");
  auto secure =
      ProxyAutoConfiguration::proxiesForURL(script, *URL::parse("https://example.org/account?t=1"));
  ASSERT_TRUE(secure.ok());
  EXPECT_EQ(secure->front().host, "https%3A%2F%2Fexample.org%3A443%2F%20example.org");
}

TEST(ProxyAutoConfiguration, ScriptsThatFailGiveAnError) {
  struct Case {
    const char* script;
    const char* expected;
  };
  const Case cases[] = {
      {"function FindProxyForURL(u, h) { return 'DIRECT' ", "The script failed: SyntaxError"},
      {"var x = 1;", "The script defines no FindProxyForURL function"},
      {"function FindProxyForURL(u, h) { throw new Error('no'); }", "FindProxyForURL failed"},
      {"function FindProxyForURL(u, h) { return 42; }", "did not answer a string"},
      {"function FindProxyForURL(u, h) { return 'SOCKS s:1080'; }", "cannot use"},
      {"function FindProxyForURL(u, h) { var a = [], s = 'x'; for (;;) { s = s + s; a.push(s); } }",
       "FindProxyForURL failed"},
  };
  for (const auto& c : cases) {
    auto r = ProxyAutoConfiguration::proxiesForURL(c.script, kURL);
    ASSERT_FALSE(r.ok()) << c.script;
    EXPECT_EQ(r.error().domain, ProxyAutoConfiguration::kErrorDomain);
    EXPECT_NE(r.error().description.find(c.expected), std::string::npos) << r.error().description;
  }
}

TEST(ProxyAutoConfiguration, AScriptThatNeverEndsMissesItsDeadline) {
  auto start = std::chrono::steady_clock::now();
  auto r = ProxyAutoConfiguration::proxiesForURL("function FindProxyForURL(u, h) { for (;;) {} }",
                                                 kURL, 300ms);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().description.find("did not answer within"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace glowsnap
