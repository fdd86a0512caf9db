// `glowsnap http` as a user runs it, against servers on loopback: bodies
// from files and text together, outputs of every kind, resuming a complete
// part, standard output in constant memory, interrupts, and messages that
// never show a password.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "CliSupport.h"
#include "http/GzipCodec.h"
#include "support/ChildProcess.h"
#include "support/ClosedPort.h"
#include "support/LoopbackServer.h"

namespace glowsnap {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::LoopbackServer;
using test::RawRequest;
using test::ServerConnection;

void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::size_t filesIn(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

// A block of 1 MiB whose bytes all differ from their neighbours' pattern.
std::string block() {
  std::string b(1u << 20, '\0');
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>((i * 31 + i / 257) & 0xff);
  return b;
}

// Runs a shell command line (for redirections) as a child whose peak memory
// is measured; "exec" keeps glowsnap itself the child.
std::unique_ptr<ChildProcess> startShell(const test::TempDir& dir, const std::string& line,
                                         const std::map<std::string, std::string>& env = {}) {
  return ChildProcess::start({"/bin/sh", "-c", "cd " + quote(dir.path().string()) + " && exec " + line},
                             env, "", dir / "child.log");
}

std::string cli() { return quote(GLOWSNAP_CLI_PATH); }

TEST(HttpCommandBody, FilesAndTextGoInOrderAndTheFilesStayAsTheyWere) {
  test::TempDir dir;
  const std::string content = block().substr(0, 300000);
  writeFile(dir / "body.bin", content);
  LoopbackServer server([](const RawRequest&, ServerConnection& c) { c.respond(200, "ok"); });
  glowsnap::Run a = glowsnap(dir, {"http", "-d", "@" + (dir / "body.bin").string(), "-d", "TEXT",
                         server.url("/a")});
  ASSERT_EQ(a.status, 0) << a.err;
  glowsnap::Run b = glowsnap(dir, {"http", "-d", "TEXT", "-d", "@" + (dir / "body.bin").string(),
                         server.url("/b")});
  ASSERT_EQ(b.status, 0) << b.err;
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].body == content + "TEXT");
  EXPECT_TRUE(seen[1].body == "TEXT" + content);
  EXPECT_TRUE(slurp(dir / "body.bin") == content);

  glowsnap::Run missing = glowsnap(dir, {"http", "-d", "@" + (dir / "missing.txt").string(), server.url("/c")});
  EXPECT_EQ(missing.status, 18);
  EXPECT_NE(missing.err.find((dir / "missing.txt").string()), std::string::npos) << missing.err;
  EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1) << missing.err;
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST(HttpCommandOutput, SymlinksAreWrittenThroughDirectoriesRefusedDashIsStdout) {
  test::TempDir dir;
  LoopbackServer server([](const RawRequest&, ServerConnection& c) { c.respond(200, "body"); });
  writeFile(dir / "real.txt", "old");
  fs::create_symlink(dir / "real.txt", dir / "link.txt");
  glowsnap::Run link = glowsnap(dir, {"http", "-o", (dir / "link.txt").string(), server.url("/")});
  ASSERT_EQ(link.status, 0) << link.err;
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  EXPECT_EQ(slurp(dir / "real.txt"), "body");

  fs::create_directory(dir / "folder");
  glowsnap::Run folder = glowsnap(dir, {"http", "-o", (dir / "folder").string(), server.url("/")});
  EXPECT_EQ(folder.status, 18);
  EXPECT_NE(folder.err.find("is a directory"), std::string::npos) << folder.err;
  EXPECT_TRUE(fs::is_directory(dir / "folder"));

  auto dash = startShell(dir, cli() + " http -o - " + server.url("/") + " > out.txt");
  ASSERT_TRUE(dash);
  ASSERT_EQ(dash->wait(std::chrono::seconds(30)), 0) << dash->logText();
  EXPECT_EQ(slurp(dir / "out.txt"), "body");
  EXPECT_FALSE(fs::exists(dir / "-"));
}

TEST(HttpCommandOutput, ResumingACompletePartFinishesAndAMismatchKeepsIt) {
  test::TempDir dir;
  const std::string part = block().substr(0, 4000);
  std::string total = "4000";
  LoopbackServer server([&](const RawRequest&, ServerConnection& c) {
    c.respond(416, "<html>range not satisfiable</html>", {{"Content-Range", "bytes */" + total}});
  });
  writeFile(dir / "f.bin.part", part);
  glowsnap::Run done = glowsnap(dir, {"http", "--resume", "-o", (dir / "f.bin").string(), server.url("/f")});
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_TRUE(slurp(dir / "f.bin") == part);
  EXPECT_FALSE(fs::exists(dir / "f.bin.part"));

  fs::remove(dir / "f.bin");
  writeFile(dir / "f.bin.part", part);
  total = "9000";
  glowsnap::Run refused = glowsnap(dir, {"http", "--resume", "-o", (dir / "f.bin").string(), server.url("/f")});
  EXPECT_EQ(refused.status, 18);
  EXPECT_NE(refused.err.find("416"), std::string::npos) << refused.err;
  EXPECT_TRUE(slurp(dir / "f.bin.part") == part);
  EXPECT_FALSE(fs::exists(dir / "f.bin"));
}

TEST(HttpCommandOutput, StandardOutputStreamsAGreatBodyInConstantMemory) {
  test::TempDir dir;
  constexpr int kBlocks = 256;
  const std::string b = block();
  LoopbackServer server([&](const RawRequest& r, ServerConnection& c) {
    if (r.target == "/zeros") {
      // 300 MiB of zeros, gzip-encoded: more than the in-memory limit.
      static const std::string gz = [] {
        std::string zeros(300u << 20, '\0');
        auto z = GzipCodec::compressData(Bytes(zeros.begin(), zeros.end()));
        return std::string(z->begin(), z->end());
      }();
      c.respond(200, gz, {{"Content-Encoding", "gzip"}});
      return;
    }
    c.send("HTTP/1.1 200 OK\r\nContent-Length: " +
           std::to_string(static_cast<std::uint64_t>(kBlocks) * b.size()) + "\r\n\r\n");
    for (int i = 0; i < kBlocks && c.send(b); ++i) {
    }
  });
  auto child = startShell(dir, cli() + " http " + server.url("/big") + " > out.bin");
  ASSERT_TRUE(child);
  ASSERT_EQ(child->wait(std::chrono::seconds(120)), 0) << child->logText();
  // Today's whole-body buffering took twice the body; the stream needs a
  // few buffers.
  EXPECT_LT(child->maxResidentKiB(), 96 * 1024);
  ASSERT_EQ(fs::file_size(dir / "out.bin"), static_cast<std::uintmax_t>(kBlocks) * b.size());
  std::ifstream in(dir / "out.bin", std::ios::binary);
  std::string got(b.size(), '\0');
  for (int i = 0; i < kBlocks; ++i) {
    in.read(got.data(), static_cast<std::streamsize>(got.size()));
    ASSERT_TRUE(got == b) << "block " << i << " differs";
  }
  in.close();
  fs::remove(dir / "out.bin");

  auto zeros = startShell(dir, cli() + " http " + server.url("/zeros") + " > /dev/null");
  ASSERT_TRUE(zeros);
  EXPECT_EQ(zeros->wait(std::chrono::seconds(120)), 0) << zeros->logText();
  EXPECT_LT(zeros->maxResidentKiB(), 96 * 1024);
}

// Starts the command, waits until ready() holds, sends sig and waits for the
// end; the child's exit status.
int interrupt(ChildProcess& child, const std::function<bool()>& ready, int sig) {
  EXPECT_TRUE(test::waitUntil([&] { return ready() || !child.running(); }, std::chrono::seconds(30)))
      << "the transfer never got going";
  EXPECT_TRUE(child.running()) << child.logText();
  ::kill(child.pid(), sig);
  auto status = child.wait(std::chrono::seconds(30));
  EXPECT_TRUE(status.has_value()) << "glowsnap did not end after signal " << sig;
  EXPECT_TRUE(child.exited()) << "killed by the signal, not ended by its handler";
  return status.value_or(-1);
}

TEST(HttpCommandSignals, AnInterruptRemovesTemporariesKeepsAResumablePartAndExits128PlusIt) {
  test::TempDir dir;
  const std::string some(200000, 'p');
  LoopbackServer server([&](const RawRequest& r, ServerConnection& c) {
    if (r.method == "POST") {
      c.hold();
      return;
    }
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n" + some);
    c.hold();
  });
  fs::create_directory(dir / "tmp");
  const std::map<std::string, std::string> env{{"TMPDIR", (dir / "tmp").string()},
                                               {"GLOWSNAP_TMPDIR", (dir / "tmp").string()}};
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    const fs::path out = dir / ("out" + std::to_string(sig));
    fs::create_directory(out);

    // A download without resuming: nothing of it stays.
    auto plain = ChildProcess::start(
        {GLOWSNAP_CLI_PATH, "http", "-o", (out / "file.bin").string(), server.url("/d")}, env, "",
        dir / "plain.log");
    ASSERT_TRUE(plain);
    EXPECT_EQ(interrupt(*plain, [&] { return filesIn(out) > 0; }, sig), 128 + sig);
    EXPECT_EQ(filesIn(out), 0u) << plain->logText();

    // Resuming: the part keeps what arrived.
    auto resumable = ChildProcess::start({GLOWSNAP_CLI_PATH, "http", "--resume", "-o",
                                          (out / "file.bin").string(), server.url("/d")},
                                         env, "", dir / "resume.log");
    ASSERT_TRUE(resumable);
    const fs::path part = out / "file.bin.part";
    EXPECT_EQ(interrupt(*resumable,
                        [&] {
                          std::error_code ec;
                          return fs::file_size(part, ec) == some.size();
                        },
                        sig),
              128 + sig);
    EXPECT_EQ(slurp(part), some);
    EXPECT_EQ(filesIn(out), 1u);

    // An upload: no copy of the file part is made anywhere.
    writeFile(dir / "photo.bin", block());
    const std::size_t before = server.requestCount();
    auto upload = ChildProcess::start({GLOWSNAP_CLI_PATH, "http", "-F", "note=x", "-F",
                                       "media=@" + (dir / "photo.bin").string(), server.url("/u")},
                                      env, "", dir / "upload.log");
    ASSERT_TRUE(upload);
    EXPECT_EQ(interrupt(*upload, [&] { return server.requestCount() > before; }, sig), 128 + sig);
    EXPECT_EQ(filesIn(dir / "tmp"), 0u);
  }
}

TEST(HttpCommandMessages, NoPasswordIsEverPrinted) {
  test::TempDir dir;
  const std::string port = std::to_string(test::closedLoopbackPort());
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"http", "http://someone:s3cr3t@127.0.0.1:" + port + "/"},
           {"http", "http://someone:s3cr3t@127.0.0.1:99999999/"},
           {"http", "-x", "http://someone:s3cr3t@proxy:nonsense", "http://127.0.0.1:" + port + "/"},
           {"http", "--pac", "ftp://someone:s3cr3t@host/pac.js", "http://127.0.0.1:" + port + "/"},
       }) {
    glowsnap::Run r = glowsnap(dir, args);
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace glowsnap
