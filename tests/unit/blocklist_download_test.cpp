// The block-list download against a scripted update server on 127.0.0.1: a good download in
// pieces, a connection cut inside a list, an oversized list count, lines with junk, a refused
// greeting step, and zero lists; and the entry rule on its own.
#include "blocklist_download.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cgi.h"
#include "config.h"
#include "scratch_dir.h"

namespace {

TEST(BlockListDownload, OnlyAddressesAndTheThreeNetworkSizesAreEntries) {
  const struct {
    const char *line;
    int valid;
  } cases[] = {
      {"192.0.2.1", 1},      {"192.0.2.0/24 listed 2024", 1}, {"10.0.0.0/8", 1},   {"172.16.0.0/16\r", 1},
      {"192.0.2.0/25", 0},   {"192.0.2.0/", 0},               {"999.0.2.1", 0},    {"1.2.3", 0},
      {"1.2.3.4.5", 0},      {"a.b.c.d", 0},                  {"", 0},             {"1..2.3", 0},
      {"+OK", 0},            {"1.2.3.4/8x", 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(BlockListEntryValid(c.line, std::strlen(c.line)), c.valid) << c.line;
  }
  // Values that cannot be a TCP port, here 0 and 70000 (above 65535), fall back to 9009.
  EXPECT_EQ(BlockListPort(0), 9009);
  EXPECT_EQ(BlockListPort(70000), 9009);
  EXPECT_EQ(BlockListPort(7009), 7009);
  EXPECT_EQ(BlockListCount("+OK 12"), 12);
  // An answer without a number gives -1, which keeps it apart from "+OK 0", a valid count of no
  // lists.
  EXPECT_EQ(BlockListCount("+OK x"), -1);
  EXPECT_EQ(BlockListCount("+OK"), -1);
}

// The update server: the greeting, then for each client line the answer's pieces; an answer
// marked `cut` closes the connection after its pieces.
struct Answer {
  // Compared with the whole received line, line end included, because ReadLine keeps it.
  std::string expect;
  // Each piece goes out in a write of its own, so a line can be split at any byte.
  std::vector<std::string> pieces;
  bool cut = false;
};

// Plays one script to one client on its own thread. The socket is already listening when the
// constructor returns, so a client may connect at once, even before the thread reaches accept.
class UpdateServer {
 public:
  UpdateServer(std::string greeting, std::vector<Answer> script)
      : greeting_(std::move(greeting)), script_(std::move(script)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a {};
    // The port stays 0, so the kernel picks a free one; getsockname then reads it back for the
    // client to use.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    EXPECT_EQ(getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len), 0);
    port_ = ntohs(a.sin_port);
    EXPECT_EQ(listen(listener_, 1), 0);
    thread_ = std::thread([this] { Serve(); });
  }
  ~UpdateServer() {
    // The thread must end before the listener is closed, since Serve polls and accepts on it. If
    // no client ever connects, this waits until the poll in Serve gives up after five seconds.
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }
  std::vector<std::string> heard;

 private:
  void Serve() {
    struct pollfd p = {listener_, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) {
      return;
    }
    const int fd = accept(listener_, nullptr, nullptr);
    SendAll(fd, greeting_);
    std::string buf;
    for (const auto &answer : script_) {
      std::string line;
      // A client that hangs up or stays silent for five seconds ends the script early, and the
      // remaining answers are dropped.
      if (!ReadLine(fd, &buf, &line)) {
        break;
      }
      // Stored before the comparison, so an unexpected line is kept in the record as well. A
      // mismatch does not stop the script: the answer is sent anyway.
      heard.push_back(line);
      EXPECT_EQ(line, answer.expect);
      for (const auto &piece : answer.pieces) {
        SendAll(fd, piece);
        // The pause makes it likely that the client reads the pieces separately instead of
        // receiving them joined by TCP.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (answer.cut) {
        break;
      }
    }
    close(fd);
  }
  // The negation uses up the result of write, because a cast to void alone does not silence GCC's
  // unused-result warning.
  static void SendAll(int fd, const std::string &s) { (void)!write(fd, s.data(), s.size()); }
  // One read may bring several lines or part of one. Bytes after the first LF stay in buf, which
  // the caller must keep between calls.
  static bool ReadLine(int fd, std::string *buf, std::string *line) {
    for (;;) {
      const size_t lf = buf->find('\n');
      if (lf != std::string::npos) {
        *line = buf->substr(0, lf + 1);
        buf->erase(0, lf + 1);
        return true;
      }
      struct pollfd p = {fd, POLLIN, 0};
      char c[256];
      if (poll(&p, 1, 5000) != 1) {
        return false;
      }
      const ssize_t n = read(fd, c, sizeof c);
      if (n <= 0) {
        return false;
      }
      buf->append(c, static_cast<size_t>(n));
    }
  }
  std::string greeting_;
  std::vector<Answer> script_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

class BlockListDownloadRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ScratchDir::Folders("./data/");
    ScratchDir::Folders("./logs/");
    // The update address and port are globals shared with other tests, so they are saved here and
    // put back in TearDown.
    saved_ip_ = UPDATEIP;
    saved_port_ = UPDATEPORT;
    UPDATEIP = "127.0.0.1";
  }
  void TearDown() override {
    UPDATEIP = saved_ip_;
    UPDATEPORT = saved_port_;
  }
  // Points the download at the server's port and runs it to its end. The tests expect 1 for a
  // completed download and 0 for one that was refused or cut.
  long Run(UpdateServer *server) {
    UPDATEPORT = server->port();
    CGI *cgi = new CGI;
    const long r = cgi->RealProcessRblRecvCore();
    delete cgi;
    return r;
  }
  static std::string List(int i) { return ScratchDir::Read("./data/kisarbl_" + std::to_string(i) + ".txt"); }
  // Joins every file in the folder, so the tests need not know a log's name. Messages of earlier
  // runs in the same test are included.
  static std::string Logs() {
    std::string all;
    for (const auto &e : std::filesystem::directory_iterator("./logs")) {
      all += ScratchDir::Read(e.path().string());
    }
    return all;
  }
  ScratchDir dir_;
  const char *saved_ip_ = nullptr;
  int32_t saved_port_ = 0;
};

const char *kHello = "hello-rbl\r\n";
const char *kList = "list-all\r\n";
const char *kExit = "exit\r\n";

TEST_F(BlockListDownloadRun, GoodListsArriveInPiecesAndOnlyEntriesAreKept) {
  ScratchDir::Write("./data/kisarbl_3.txt", "203.0.113.9\n");
  UpdateServer server("+OK rbl server\r\n",
                      {{kHello, {"+OK hello\r\n"}},
                       {kList, {"+OK 2\r\n"}},
                       {"retr-1\r\n", {"192.0.2.1\r\n10.0.", "0.0/8 since 2024\r\nhello\r\n999.1.1.1\r\n", "+OK\r\n"}},
                       {"retr-2\r\n", {"198.51.100.0/24\n1.2.3.4/12\n  172.16.0.0/16\n<b>\r\n1.2.3\r\n+O", "K end\r\n"}},
                       {kExit, {"+OK bye\r\n"}}});
  EXPECT_EQ(Run(&server), 1);
  EXPECT_EQ(List(1), "192.0.2.1\n10.0.0.0/8\n");
  EXPECT_EQ(List(2), "198.51.100.0/24\n172.16.0.0/16\n");
  EXPECT_EQ(List(3), "203.0.113.9\n");  // a list the server no longer has stays
  EXPECT_FALSE(ScratchDir::Exists("./data/kisarbl_1.txt.tmp"));
}

TEST_F(BlockListDownloadRun, ACutInsideAListKeepsItsOldFile) {
  ScratchDir::Write("./data/kisarbl_2.txt", "203.0.113.9\n");
  UpdateServer server("+OK\r\n", {{kHello, {"+OK\r\n"}},
                                  {kList, {"+OK 2\r\n"}},
                                  {"retr-1\r\n", {"192.0.2.1\r\n+OK\r\n"}},
                                  {"retr-2\r\n", {"198.51.100.7\r\n198.51"}, true}});
  EXPECT_EQ(Run(&server), 0);
  EXPECT_EQ(List(1), "192.0.2.1\n");
  EXPECT_EQ(List(2), "203.0.113.9\n");
  EXPECT_NE(Logs().find("ExtRBL(127.0.0.1:" + std::to_string(server.port()) + "): Disconnect."), std::string::npos);
}

TEST_F(BlockListDownloadRun, AnOversizedCountIsCapped) {
  std::vector<Answer> script = {{kHello, {"+OK\r\n"}}, {kList, {"+OK 4000000\r\n"}}};
  for (int i = 1; i <= BLOCKLIST_COUNT_MAX; ++i) {
    // The list number is also the last octet, so the check below proves the last list landed in
    // its own file. BLOCKLIST_COUNT_MAX must stay within 255 for these to be valid addresses.
    script.push_back({"retr-" + std::to_string(i) + "\r\n", {"192.0.2." + std::to_string(i) + "\r\n+OK\r\n"}});
  }
  // The script expects exit right after the last permitted list, so one request more would fail
  // the comparison in Serve.
  script.push_back({kExit, {"+OK\r\n"}});
  UpdateServer server("+OK\r\n", script);
  EXPECT_EQ(Run(&server), 1);
  EXPECT_EQ(List(BLOCKLIST_COUNT_MAX), "192.0.2." + std::to_string(BLOCKLIST_COUNT_MAX) + "\n");
  EXPECT_FALSE(ScratchDir::Exists("./data/kisarbl_" + std::to_string(BLOCKLIST_COUNT_MAX + 1) + ".txt"));
  EXPECT_EQ(server.heard.back(), kExit);
  EXPECT_NE(Logs().find("Too many lists"), std::string::npos);
}

TEST_F(BlockListDownloadRun, RefusedStepsAndEmptyDownloads) {
  {
    UpdateServer server("+OK\r\n", {{kHello, {"-ERR go away\r\n"}}, {kExit, {"+OK\r\n"}}});
    EXPECT_EQ(Run(&server), 0);
    // After the refused greeting the client still says goodbye, but never asks for the lists.
    EXPECT_EQ(server.heard, (std::vector<std::string>{kHello, kExit}));
  }
  EXPECT_NE(Logs().find("ExtRBL(127.0.0.1): HELLO error."), std::string::npos);
  {
    UpdateServer server("-ERR busy\r\n", {{kExit, {"+OK\r\n"}}});
    EXPECT_EQ(Run(&server), 0);
  }
  EXPECT_NE(Logs().find("ExtRBL(127.0.0.1): First message error."), std::string::npos);
  {
    // Having no lists counts as success, and a refused exit is only logged: the result stays 1.
    UpdateServer server("+OK\r\n", {{kHello, {"+OK\r\n"}}, {kList, {"+OK 0\r\n"}}, {kExit, {"-ERR\r\n"}}});
    EXPECT_EQ(Run(&server), 1);
  }
  EXPECT_FALSE(ScratchDir::Exists("./data/kisarbl_1.txt"));
  EXPECT_NE(Logs().find("ExtRBL(127.0.0.1): EXIT error."), std::string::npos);
  // Nobody listening.
  UPDATEPORT = 1;
  // Run takes its port from a server object, and there is none here, so the call is spelled out.
  CGI *cgi = new CGI;
  EXPECT_EQ(cgi->RealProcessRblRecvCore(), 0);
  delete cgi;
  EXPECT_NE(Logs().find("ExtRBL(127.0.0.1:1): "), std::string::npos);  // connect fail or socket fault
}

}  // namespace
