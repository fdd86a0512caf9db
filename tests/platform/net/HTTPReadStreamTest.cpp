// The libcurl stream on its own: the events a client sees and in what
// order, pull reads, the request as it goes out, and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/net/HTTPReadStream.h"
#include "support/LoopbackServer.h"

namespace glowsnap {
namespace {

using test::LoopbackServer;
using test::RawRequest;
using test::ServerConnection;

struct Client {
  std::shared_ptr<HTTPReadStream> stream;
  std::vector<unsigned> events;
  std::string body;
  bool readOnEvent = true;
  bool ended = false;

  static void callback(HTTPReadStream& s, unsigned event, void* info) {
    auto* self = static_cast<Client*>(info);
    self->events.push_back(event);
    if (event == HTTPReadStream::kHasBytesAvailable && self->readOnEvent) {
      std::uint8_t buf[4096];
      std::int64_t n = s.read(buf, sizeof buf);
      if (n > 0) self->body.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
    }
    if (event == HTTPReadStream::kEndEncountered || event == HTTPReadStream::kErrorOccurred)
      self->ended = true;
  }

  void run(const HTTPMessage& message, std::shared_ptr<InputStream> body = nullptr) {
    stream = body ? HTTPReadStream::createForStreamedHTTPRequest(message, body)
                  : HTTPReadStream::createForHTTPRequest(message);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->setClient(27, &Client::callback, this));
    stream->scheduleWithRunLoop(RunLoop::current(), "StreamTest");
    ASSERT_TRUE(stream->open());
    while (!ended) RunLoop::current().runInMode("StreamTest", 1.0, true);
  }
};

HTTPMessage request(const std::string& method, const std::string& url) {
  return *HTTPMessage::createRequest(method, *URL::parse(url), HTTPVersion::V1_1);
}

TEST(HTTPReadStream, EventsInOrderAndTheWholeBodyByPullReads) {
  std::string content(300000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  LoopbackServer server([&](const RawRequest&, ServerConnection& c) {
    c.respond(200, content, {{"X-Reply", "yes"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}});
  });
  Client client;
  client.run(request("GET", server.url("/data")));
  EXPECT_EQ(client.stream->state(), HTTPReadStream::State::kAtEnd);
  EXPECT_EQ(client.stream->outcome(), HTTPReadStream::Outcome::kSucceeded);
  client.stream->close();
  EXPECT_EQ(client.stream->state(), HTTPReadStream::State::kClosed);
  EXPECT_STREQ(HTTPReadStream::stateName(client.stream->state()), "Closed");
  ASSERT_FALSE(client.events.empty());
  EXPECT_EQ(client.events.front(), HTTPReadStream::kOpenCompleted);
  EXPECT_EQ(client.events.back(), HTTPReadStream::kEndEncountered);
  EXPECT_TRUE(client.body == content);
  const HTTPMessage& head = client.stream->responseHeader();
  EXPECT_TRUE(head.isHeaderComplete());
  EXPECT_EQ(head.responseStatusCode(), 200);
  EXPECT_EQ(head.headerFieldValue("x-reply"), "yes");
  EXPECT_EQ(head.headerFieldValues("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_FALSE(client.stream->error());
}

TEST(HTTPReadStream, SendsTheMessageAsItIsWithAStreamedBody) {
  LoopbackServer server([](const RawRequest&, ServerConnection& c) { c.respond(204, ""); });
  auto message = request("PATCH", server.url("/thing?x=1"));
  ASSERT_TRUE(message.setHeaderFieldValue("X-One", std::string("1")));
  ASSERT_TRUE(message.setHeaderFieldValue("Content-Length", std::string("5")));
  EXPECT_FALSE(message.setHeaderFieldValue("X-Bad", std::string("a\r\nb")));
  EXPECT_FALSE(message.setHeaderFieldValue("Bad Name", std::string("v")));
  Client client;
  client.run(message, InputStream::withData(bytesFromString("hello")));
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "PATCH");
  EXPECT_EQ(seen.target, "/thing?x=1");
  EXPECT_EQ(seen.body, "hello");
  EXPECT_EQ(seen.header("X-One"), "1");
  EXPECT_FALSE(seen.hasHeader("Expect"));
  EXPECT_FALSE(seen.hasHeader("Content-Type"));
  EXPECT_FALSE(seen.hasHeader("X-Bad"));
  EXPECT_EQ(client.stream->requestBytesWrittenCount(), 5u);
  EXPECT_EQ(client.events.back(), HTTPReadStream::kEndEncountered);
}

TEST(HTTPReadStream, UserInformationInTheURLIsNotSentByTheEngine) {
  LoopbackServer server([](const RawRequest&, ServerConnection& c) { c.respond(200, "x"); });
  Client client;
  client.run(request("GET", "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/"));
  EXPECT_FALSE(server.requests().at(0).hasHeader("Authorization"));
}

TEST(HTTPReadStream, AnUnreadBodyIsHeldInABoundedBuffer) {
  // 8 MiB that the client does not read: the transfer pauses instead of
  // buffering it all, and goes on once the client reads.
  std::string content(8 << 20, 'm');
  LoopbackServer server([&](const RawRequest&, ServerConnection& c) { c.respond(200, content); });
  Client client;
  client.readOnEvent = false;
  auto stream = HTTPReadStream::createForHTTPRequest(request("GET", server.url("/")));
  client.stream = stream;
  stream->setClient(27, &Client::callback, &client);
  stream->scheduleWithRunLoop(RunLoop::current(), "StreamTest");
  ASSERT_TRUE(stream->open());
  while (std::count(client.events.begin(), client.events.end(),
                    HTTPReadStream::kHasBytesAvailable) == 0)
    RunLoop::current().runInMode("StreamTest", 1.0, true);
  // Let the engine run on without reads; what it holds stays bounded.
  for (int i = 0; i < 200; ++i) RunLoop::current().runInMode("StreamTest", 0.001, true);
  EXPECT_GT(stream->bufferedByteCount(), 0u);
  EXPECT_LE(stream->bufferedByteCount(),
            HTTPReadStream::kBufferLimit + HTTPReadStream::kReceiveChunk);
  std::size_t drained = 0;
  std::vector<std::uint8_t> buf(64 * 1024);
  while (stream->bufferedByteCount() > 0) {
    std::int64_t n = stream->read(buf.data(), buf.size());
    ASSERT_GT(n, 0);
    drained += static_cast<std::size_t>(n);
    EXPECT_LE(stream->bufferedByteCount(),
              HTTPReadStream::kBufferLimit + HTTPReadStream::kReceiveChunk);
    if (drained > content.size()) break;
  }
  client.readOnEvent = true;
  client.body.assign(drained, 'm');
  while (!client.ended) RunLoop::current().runInMode("StreamTest", 1.0, true);
  EXPECT_EQ(client.body.size(), content.size());
  EXPECT_EQ(client.events.back(), HTTPReadStream::kEndEncountered);
}

TEST(HTTPReadStream, RefusedConnectionRaisesTheErrorEvent) {
  int port;
  {
    LoopbackServer closed([](const RawRequest&, ServerConnection&) {});
    port = closed.port();
  }
  Client client;
  client.run(request("GET", "http://127.0.0.1:" + std::to_string(port) + "/"));
  EXPECT_EQ(client.events.back(), HTTPReadStream::kErrorOccurred);
  EXPECT_EQ(client.stream->state(), HTTPReadStream::State::kFailed);
  ASSERT_TRUE(client.stream->error());
  EXPECT_EQ(client.stream->error()->domain, HTTPReadStream::kPOSIXErrorDomain);
  std::uint8_t b;
  EXPECT_EQ(client.stream->read(&b, 1), -1);
}

}  // namespace
}  // namespace glowsnap
