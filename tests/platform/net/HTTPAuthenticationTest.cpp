// Challenges read from responses, and the answers applied to request
// messages: the RFC 7616, RFC 2617 and RFC 7617 examples as fixed vectors.
#include <gtest/gtest.h>

#include "platform/net/HTTPAuthentication.h"

namespace glowsnap {
namespace {

using Credentials = HTTPAuthentication::Credentials;

HTTPMessage response(int status, const std::vector<std::string>& challenges) {
  HTTPMessage m = HTTPMessage::createEmptyResponse();
  m.setResponseStatusCode(status);
  for (const auto& c : challenges)
    m.addReceivedHeaderField(status == 407 ? "Proxy-Authenticate" : "WWW-Authenticate", c);
  m.setHeaderComplete(true);
  return m;
}

HTTPMessage get(const std::string& url, const std::string& method = "GET") {
  return *HTTPMessage::createRequest(method, *URL::parse(url), HTTPVersion::V1_1);
}

Credentials credentials(const std::string& user, const std::string& password) {
  return {{HTTPAuthentication::kCFHTTPAuthenticationUsername, user},
          {HTTPAuthentication::kCFHTTPAuthenticationPassword, password}};
}

// The parameters of a Digest answer, read back with the challenge parser.
AuthenticationChallenge answer(const HTTPMessage& m, const char* field = "Authorization") {
  auto parsed = parseAuthenticationChallenges({m.headerFieldValue(field).value_or("")});
  return parsed.empty() ? AuthenticationChallenge{} : parsed.front();
}

TEST(AuthenticationChallengeParser, ReadsSeveralChallengesParamsAndToken68) {
  auto c = parseAuthenticationChallenges(
      {"Newauth realm=\"apps\", type=1, title=\"Login to \\\"apps\\\"\", Basic realm=\"simple\"",
       "NTLM TlRMTVNTUAACAAAA==, Negotiate, Digest realm=x,nonce=\"a,b\""});
  ASSERT_EQ(c.size(), 5u);
  EXPECT_EQ(c[0].scheme, "Newauth");
  EXPECT_EQ(c[0].param("REALM"), "apps");
  EXPECT_EQ(c[0].param("type"), "1");
  EXPECT_EQ(c[0].param("title"), "Login to \"apps\"");
  EXPECT_EQ(c[1].scheme, "Basic");
  EXPECT_EQ(c[1].param("realm"), "simple");
  EXPECT_EQ(c[2].scheme, "NTLM");
  EXPECT_EQ(c[2].token68, "TlRMTVNTUAACAAAA==");
  EXPECT_EQ(c[3].scheme, "Negotiate");
  EXPECT_TRUE(c[3].params.empty());
  EXPECT_EQ(c[4].param("nonce"), "a,b");
  EXPECT_EQ(c[4].param("realm"), "x");
}

TEST(AuthenticationChallengeParser, MalformedInputNeverReadsPastTheEnd) {
  for (const char* text : {"", ",,,", "Basic realm=\"unterminated", "Digest realm=", "=x, Basic",
                           "Basic realm=\"a\\", " \t,Basic , ,"}) {
    auto c = parseAuthenticationChallenges({text});
    for (const auto& one : c) EXPECT_FALSE(one.scheme.empty()) << text;
  }
  auto c = parseAuthenticationChallenges({"Basic realm=\"unterminated"});
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].param("realm"), "unterminated");
}

TEST(HTTPAuthentication, ResponsesWithoutAChallengeGiveNoObject) {
  EXPECT_EQ(HTTPAuthentication::createFromResponse(response(401, {})), nullptr);
  EXPECT_EQ(HTTPAuthentication::createFromResponse(response(200, {"Basic realm=x"})), nullptr);
  // A 407 reads only the proxy's field.
  HTTPMessage m = response(407, {});
  m.addReceivedHeaderField("WWW-Authenticate", "Basic realm=x");
  EXPECT_EQ(HTTPAuthentication::createFromResponse(m), nullptr);
}

TEST(HTTPAuthentication, KeepsTheStrongestChallengeItCanAnswer) {
  auto a = HTTPAuthentication::createFromResponse(response(
      401,
      {"Basic realm=\"r\"", "NTLM", "Digest realm=\"r\", nonce=\"n\", algorithm=MD5, qop=\"auth\"",
       "Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256, qop=\"auth\"",
       "Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256, qop=\"auth\""}));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->method(), "Digest");
  EXPECT_EQ(a->realm(), "r");
  EXPECT_TRUE(a->isValid());
  EXPECT_FALSE(a->isProxy());
  EXPECT_TRUE(a->requiresUserNameAndPassword());
  EXPECT_FALSE(a->requiresAccountDomain());
  HTTPMessage m = get("http://example.org/");
  ASSERT_TRUE(a->applyCredentials(m, credentials("u", "p")));
  EXPECT_EQ(answer(m).param("algorithm"), "SHA-256");

  auto ntlm = HTTPAuthentication::createFromResponse(response(407, {"Basic realm=x", "NTLM"}));
  EXPECT_EQ(ntlm->method(), "NTLM");
  EXPECT_TRUE(ntlm->isProxy());
  EXPECT_TRUE(ntlm->requiresAccountDomain());
}

TEST(HTTPAuthentication, ChallengesItCannotAnswerAreNotValid) {
  for (const char* c : {"Negotiate", "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"",
                        "Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256",
                        "Digest nonce=\"n\"", "Digest realm=\"r\", algorithm=MD5-sess"}) {
    auto a = HTTPAuthentication::createFromResponse(response(401, {c}));
    ASSERT_NE(a, nullptr) << c;
    Error why;
    EXPECT_FALSE(a->isValid(&why)) << c;
    EXPECT_EQ(why.domain, HTTPAuthentication::kHTTPErrorDomain);
    EXPECT_EQ(why.code, HTTPAuthentication::kUnsupportedScheme);
    HTTPMessage m = get("http://example.org/");
    EXPECT_FALSE(a->applyCredentials(m, credentials("u", "p"))) << c;
    EXPECT_FALSE(m.headerFieldValue("Authorization").has_value());
  }
}

TEST(HTTPAuthentication, BasicFollowsRFC7617) {
  auto a = HTTPAuthentication::createFromResponse(response(401, {"Basic realm=\"WallyWorld\""}));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->method(), "Basic");
  EXPECT_TRUE(a->sendsPasswordInClear());
  HTTPMessage m = get("http://example.org/");
  ASSERT_TRUE(a->applyCredentials(m, credentials("Aladdin", "open sesame")));
  EXPECT_EQ(m.headerFieldValue("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");

  auto proxy = HTTPAuthentication::createFromResponse(response(407, {"basic realm=p"}));
  HTTPMessage viaProxy = get("http://example.org/");
  ASSERT_TRUE(proxy->applyCredentials(viaProxy, credentials("Aladdin", "open sesame")));
  EXPECT_EQ(viaProxy.headerFieldValue("Proxy-Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_FALSE(viaProxy.headerFieldValue("Authorization").has_value());
}

TEST(HTTPAuthentication, RefusesCredentialsThatWouldBeMisread) {
  auto a = HTTPAuthentication::createFromResponse(response(401, {"Basic realm=x"}));
  HTTPMessage m = get("http://example.org/");
  EXPECT_FALSE(a->applyCredentials(m, credentials("a:b", "c")));
  EXPECT_FALSE(a->applyCredentials(m, credentials("a", "line\r\nX-Injected: 1")));
  EXPECT_FALSE(a->applyCredentials(m, {{HTTPAuthentication::kCFHTTPAuthenticationUsername, "a"}}));
  EXPECT_FALSE(m.headerFieldValue("Authorization").has_value());
}

struct DigestVector {
  const char* challenge;
  const char* password;
  const char* cnonce;
  const char* response;
};

TEST(HTTPAuthentication, DigestMatchesTheRFCExamples) {
  const DigestVector vectors[] = {
      // RFC 7616, section 3.9.1, MD5 and SHA-256.
      {"Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
       "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
       "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"",
       "Circle of Life", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ",
       "8ca523f5e9506fed4657c9700eebdbec"},
      {"Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=SHA-256, "
       "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
       "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"",
       "Circle of Life", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ",
       "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
      // RFC 2617, section 3.5.
      {"Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
       "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
       "Circle Of Life", "0a4f113b", "6629fae49393a05397450978507c4ef1"},
  };
  for (const auto& v : vectors) {
    auto a = HTTPAuthentication::createFromResponse(response(401, {v.challenge}));
    ASSERT_TRUE(a && a->isValid()) << v.challenge;
    auto value =
        a->digestAuthorization("Mufasa", v.password, {"GET", "/dir/index.html", v.cnonce, 1});
    ASSERT_TRUE(value.has_value());
    auto parsed = parseAuthenticationChallenges({*value});
    ASSERT_EQ(parsed.size(), 1u);
    const auto& d = parsed.front();
    EXPECT_EQ(d.scheme, "Digest");
    EXPECT_EQ(d.param("response"), v.response) << v.challenge;
    EXPECT_EQ(d.param("username"), "Mufasa");
    EXPECT_EQ(d.param("uri"), "/dir/index.html");
    EXPECT_EQ(d.param("nc"), "00000001");
    EXPECT_EQ(d.param("qop"), "auth");
    EXPECT_EQ(d.param("cnonce"), v.cnonce);
    EXPECT_TRUE(d.param("opaque").has_value());
  }
}

TEST(HTTPAuthentication, DigestWithoutQopAndSessionVariants) {
  // RFC 2069 style: no qop, no client nonce in the answer.
  auto plain =
      HTTPAuthentication::createFromResponse(response(401, {"Digest realm=\"r\", nonce=\"abc\""}));
  auto value = plain->digestAuthorization("u", "p", {"GET", "/x", "cn", 1});
  auto d = parseAuthenticationChallenges({*value}).front();
  std::string ha1 = digestHex("MD5", "u:r:p");
  std::string ha2 = digestHex("MD5", "GET:/x");
  EXPECT_EQ(d.param("response"), digestHex("MD5", ha1 + ":abc:" + ha2));
  EXPECT_FALSE(d.param("qop").has_value());
  EXPECT_FALSE(d.param("cnonce").has_value());

  auto sess = HTTPAuthentication::createFromResponse(
      response(401, {"Digest realm=\"r\", nonce=\"abc\", qop=auth, algorithm=SHA-256-sess"}));
  value = sess->digestAuthorization("u", "p", {"POST", "/x", "cn", 2});
  d = parseAuthenticationChallenges({*value}).front();
  std::string sha1 = digestHex("SHA-256", digestHex("SHA-256", "u:r:p") + ":abc:cn");
  std::string sha2 = digestHex("SHA-256", "POST:/x");
  EXPECT_EQ(d.param("response"), digestHex("SHA-256", sha1 + ":abc:00000002:cn:auth:" + sha2));
  EXPECT_EQ(d.param("algorithm"), "SHA-256-sess");
}

TEST(HTTPAuthentication, DigestNamesTheUserAsTheChallengeAsks) {
  auto hashed = HTTPAuthentication::createFromResponse(
      response(401, {"Digest realm=\"r\", nonce=\"n\", qop=auth, userhash=true"}));
  auto d = parseAuthenticationChallenges(
               {*hashed->digestAuthorization("J\xC3\xA4s\xC3\xB8n", "p", {"GET", "/", "c", 1})})
               .front();
  EXPECT_EQ(d.param("username"), digestHex("MD5", "J\xC3\xA4s\xC3\xB8n:r"));
  EXPECT_EQ(d.param("userhash"), "true");

  auto utf8 = HTTPAuthentication::createFromResponse(
      response(401, {"Digest realm=\"r\", nonce=\"n\", qop=auth, charset=UTF-8"}));
  auto value = *utf8->digestAuthorization("J\xC3\xA4s\xC3\xB8n", "p", {"GET", "/", "c", 1});
  EXPECT_NE(value.find("username*=UTF-8''J%C3%A4s%C3%B8n"), std::string::npos) << value;

  auto quotes = HTTPAuthentication::createFromResponse(
      response(401, {"Digest realm=\"r\", nonce=\"n\", qop=auth"}));
  d = parseAuthenticationChallenges(
          {*quotes->digestAuthorization("a\"b\\c", "p", {"GET", "/", "c", 1})})
          .front();
  EXPECT_EQ(d.param("username"), "a\"b\\c");
}

TEST(HTTPAuthentication, DigestAppliedToMessagesCountsNoncesAndNamesTheTarget) {
  auto a = HTTPAuthentication::createFromResponse(
      response(401, {"Digest realm=\"r\", nonce=\"n\", qop=auth"}));
  HTTPMessage first = get("http://user:pw@example.org:8080/a/b?q=1#frag", "PUT");
  ASSERT_TRUE(a->applyCredentials(first, credentials("u", "p")));
  auto d = answer(first);
  EXPECT_EQ(d.param("uri"), "/a/b?q=1");
  EXPECT_EQ(d.param("nc"), "00000001");
  std::string cnonce = d.param("cnonce").value_or("");
  EXPECT_EQ(cnonce.size(), 32u);
  std::string ha1 = digestHex("MD5", "u:r:p");
  std::string ha2 = digestHex("MD5", "PUT:/a/b?q=1");
  EXPECT_EQ(d.param("response"), digestHex("MD5", ha1 + ":n:00000001:" + cnonce + ":auth:" + ha2));

  HTTPMessage second = get("http://example.org:8080/c");
  ASSERT_TRUE(a->applyCredentials(second, credentials("u", "p")));
  d = answer(second);
  EXPECT_EQ(d.param("nc"), "00000002");
  EXPECT_NE(d.param("cnonce"), cnonce);

  // A proxy's challenge names the absolute URL, or the tunnel for https.
  auto proxy = HTTPAuthentication::createFromResponse(
      response(407, {"Digest realm=\"squid\", nonce=\"m\", qop=auth"}));
  HTTPMessage plain = get("http://user:pw@example.org/p?x#f");
  ASSERT_TRUE(proxy->applyCredentials(plain, credentials("u", "p")));
  EXPECT_EQ(answer(plain, "Proxy-Authorization").param("uri"), "http://example.org/p?x");
  HTTPMessage tunnel = get("https://example.org/p");
  ASSERT_TRUE(proxy->applyCredentials(tunnel, credentials("u", "p")));
  d = answer(tunnel, "Proxy-Authorization");
  EXPECT_EQ(d.param("uri"), "example.org:443");
  ha2 = digestHex("MD5", "CONNECT:example.org:443");
  ha1 = digestHex("MD5", "u:squid:p");
  EXPECT_EQ(
      d.param("response"),
      digestHex("MD5", ha1 + ":m:00000002:" + d.param("cnonce").value_or("") + ":auth:" + ha2));
}

TEST(HTTPAuthentication, ALaterChallengeMeansRefusalUnlessTheNonceWasStale) {
  auto a = HTTPAuthentication::createFromResponse(
      response(401, {"Digest realm=\"r\", nonce=\"old\", qop=auth"}));
  HTTPMessage m = get("http://example.org/");
  ASSERT_TRUE(a->applyCredentials(m, credentials("u", "p")));
  a->updateFromResponse(response(401, {"Digest realm=\"r\", nonce=\"new\", qop=auth, stale=TRUE"}));
  ASSERT_TRUE(a->isValid());
  ASSERT_TRUE(a->applyCredentials(m, credentials("u", "p")));
  EXPECT_EQ(answer(m).param("nonce"), "new");
  EXPECT_EQ(answer(m).param("nc"), "00000001");

  a->updateFromResponse(response(401, {"Digest realm=\"r\", nonce=\"newer\", qop=auth"}));
  Error why;
  EXPECT_FALSE(a->isValid(&why));
  EXPECT_EQ(why.code, HTTPAuthentication::kBadPassword);
  EXPECT_FALSE(a->applyCredentials(m, credentials("u", "p")));

  // Before anything was applied, a new challenge simply replaces the old.
  auto b = HTTPAuthentication::createFromResponse(response(401, {"Basic realm=one"}));
  b->updateFromResponse(response(401, {"Basic realm=two"}));
  EXPECT_TRUE(b->isValid());
  EXPECT_EQ(b->realm(), "two");

  auto basic = HTTPAuthentication::createFromResponse(response(401, {"Basic realm=x"}));
  ASSERT_TRUE(basic->applyCredentials(m, credentials("u", "p")));
  basic->updateFromResponse(response(401, {"Basic realm=x"}));
  EXPECT_FALSE(basic->isValid(&why));
  EXPECT_EQ(why.code, HTTPAuthentication::kBadPassword);
}

TEST(HTTPAuthentication, NTLMHandsTheCredentialsToTheEngine) {
  auto a = HTTPAuthentication::createFromResponse(response(401, {"NTLM", "Negotiate"}));
  ASSERT_TRUE(a && a->isValid());
  HTTPMessage m = get("http://example.org/");
  auto c = credentials("alice", "secret");
  c[HTTPAuthentication::kCFHTTPAuthenticationAccountDomain] = "CORP";
  ASSERT_TRUE(a->applyCredentials(m, c));
  EXPECT_FALSE(m.headerFieldValue("Authorization").has_value());
  ASSERT_TRUE(m.engineAuthentication(false).has_value());
  EXPECT_FALSE(m.engineAuthentication(true).has_value());
  EXPECT_EQ(m.engineAuthentication(false)->scheme, "NTLM");
  EXPECT_EQ(m.engineAuthentication(false)->user, "alice");
  EXPECT_EQ(m.engineAuthentication(false)->domain, "CORP");
}

}  // namespace
}  // namespace glowsnap
