/*
 * Checks the SMS notice path, both the sms function and the SmsClient class, against a small
 * gateway running on a loopback port. A Listener supplies the port, its address goes into
 * SMSGATEWAY or straight to SmsClient::connect, and a FakeGateway thread answers one connection
 * while recording the lines it gets. The tests then compare the result, the printed report and
 * that transcript. The transcript is filled on the gateway's thread without a lock, so it may be
 * read only after Join.
 */
#include "sms_notice.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <vector>
#include <string>
#include <thread>

#include "config.h"

namespace {

// A listening socket on 127.0.0.1 with a port the system chose.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    // The address is zeroed, so port 0 asks the system for a free port and getsockname reports
    // which one. If a step fails, port stays 0, which a test can check.
    fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(fd, 4) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0) {
      port = ntohs(a.sin_port);
    }
  }
  ~Listener() { Close(); }
  // Can be called repeatedly: fd goes to -1 once closed, so the destructor does not close a
  // descriptor number that was reused.
  void Close() {
    if (fd >= 0) {
      close(fd);
      fd = -1;
    }
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
};

// A fake gateway serving one connection: greets, accepts the account kim-sms/s3cret, takes every
// message and records what it was told.
class FakeGateway {
 public:
  // The thread uses the Listener by reference, so the Listener must be declared before the
  // gateway. thread_ is the last member so that transcript exists before Serve starts to write to
  // it.
  explicit FakeGateway(Listener &l) : thread_([this, &l] { Serve(l.fd); }) {}
  ~FakeGateway() { Join(); }
  // Returns once the single connection is over. The joinable test lets the destructor call it
  // again after a test already has.
  void Join() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  std::string transcript;

 private:
  // Takes one CR LF line out of pending and leaves the rest for the next call: "A\r\nB" yields "A"
  // and keeps "B". A closed connection gives false and drops an unfinished line.
  static bool ReadLine(int c, std::string &pending, std::string &line) {
    for (;;) {
      const size_t lf = pending.find("\r\n");
      if (lf != std::string::npos) {
        line = pending.substr(0, lf);
        pending.erase(0, lf + 2);
        return true;
      }
      char buf[256];
      const ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) {
        return false;
      }
      pending.append(buf, static_cast<size_t>(n));
    }
  }
  static void Say(int c, const std::string &line) { (void)::send(c, line.data(), line.size(), MSG_NOSIGNAL); }

  void Serve(int fd) {
    const int c = accept(fd, nullptr, nullptr);
    if (c < 0) {
      return;
    }
    Say(c, "+OK fake gateway\r\n");
    std::string pending;
    std::string line;
    while (ReadLine(c, pending, line)) {
      transcript += line + "\n";
      if (line.rfind("USER ", 0) == 0) {
        Say(c, line == "USER kim-sms s3cret" ? "+OK\r\n" : "-ERR bad account\r\n");
      } else if (line.rfind("SMS ", 0) == 0) {
        // The last word of the SMS line is the byte count of the text that follows, as in "SMS
        // 01099998888 0212345678 1".
        const size_t length = std::stoul(line.substr(line.rfind(' ') + 1));
        std::string text;
        // The text is taken by count, with 2 more bytes for its closing CR LF, so a line end
        // inside the text does not cut it short. For a length of 1, three bytes are awaited.
        while (pending.size() < length + 2) {
          char buf[256];
          const ssize_t n = recv(c, buf, sizeof buf, 0);
          if (n <= 0) {
            break;
          }
          pending.append(buf, static_cast<size_t>(n));
        }
        transcript += "[" + pending.substr(0, length) + "]\n";
        pending.erase(0, length + 2);
        Say(c, "+OK 1001\r\n");
      } else if (line == "QUIT") {
        Say(c, "+OK bye\r\n");
        break;
      } else {
        Say(c, "+OK\r\n");
      }
    }
    close(c);
  }

  std::thread thread_;
};

class Sms : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the pointers are saved. Tests aim SMSGATEWAY at strings of their own, which are gone by
    // TearDown, so the old pointers must go back.
    saved_ = {SMSGATEWAY, COOLSMSID, COOLSMSPW};
    COOLSMSID = "kim-sms";
    COOLSMSPW = "s3cret";
  }
  void TearDown() override {
    SMSGATEWAY = saved_[0];
    COOLSMSID = saved_[1];
    COOLSMSPW = saved_[2];
  }
  std::vector<const char *> saved_;
};

double SecondsOf(const std::function<void()> &f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST_F(Sms, AReachableGatewayGetsTheMessageAndTheResultIsZero) {
  Listener l;
  ASSERT_GT(l.port, 0);
  const std::string address = l.Address();
  SMSGATEWAY = address.c_str();
  FakeGateway gateway(l);
  // EUC-KR bytes and a line end inside the text travel unchanged.
  const std::string text = "kim@example.com \xC7\xD1\xB1\xDB subject\r\nline";
  testing::internal::CaptureStdout();
  EXPECT_EQ(sms("01012345678", "0212345678", text.c_str()), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  gateway.Join();
  EXPECT_EQ(out, "1 messages assigned.\n01012345678 OK 1001\n");
  // The length on the SMS line counts bytes, not characters: the text here is 34 bytes, four of
  // them making two Korean characters.
  EXPECT_EQ(gateway.transcript, "HELLO KELV/2.0 euckr\n"
                                "USER kim-sms s3cret\n"
                                "SMS 01012345678 0212345678 " +
                                    std::to_string(text.size()) + "\n[" + text + "]\nQUIT\n");
}

// A result of 0 means only that the gateway answered. That the account was refused and nothing was
// sent shows in the printed report alone.
TEST_F(Sms, ARefusedAccountStillCountsAsReached) {
  Listener l;
  const std::string address = l.Address();
  SMSGATEWAY = address.c_str();
  COOLSMSPW = "wrong";
  FakeGateway gateway(l);
  testing::internal::CaptureStdout();
  EXPECT_EQ(sms("01012345678", "0212345678", "hello"), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  gateway.Join();
  EXPECT_EQ(out, "0 messages assigned.\nError: bad account\n01012345678 NOT SENT\n");
}

TEST_F(Sms, AnUnreachableGatewayGivesOneQuickly) {
  std::string address;
  {
    Listener gone;  // a port that was free a moment ago and has no listener now
    address = gone.Address();
  }
  // The kernel completes the connection without an accept, so connecting succeeds and only the
  // wait for a greeting can end the call.
  Listener silent;  // accepts connections (through its backlog) but never greets
  const std::string silent_address = silent.Address();
  const struct {
    const char *what;
    const char *gateway;
    double within;
  } cases[] = {
      {"no listener", address.c_str(), 1.0},
      {"no gateway configured", "", 0.5},
      {"not an address", "gateway-without-port", 0.5},
      {"silent listener", silent_address.c_str(), 3.0},
  };
  for (const auto &c : cases) {
    SMSGATEWAY = c.gateway;
    int result = -1;
    testing::internal::CaptureStderr();
    const double took = SecondsOf([&] { result = sms("01012345678", "0212345678", "hello"); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot connect to server\n") << c.what;
    EXPECT_EQ(result, 1) << c.what;
    EXPECT_LT(took, c.within) << c.what;
  }
}

TEST(SmsClientFields, BlanksInNumbersOrAccountNeverReachTheProtocol) {
  Listener l;
  const std::string address = l.Address();
  FakeGateway gateway(l);
  SmsClient client;
  client.setuser("kim-sms", "s3cret");
  // Sent as it stands, this number would break the SMS line and put a QUIT of its own into the
  // dialogue. The client drops that message, keeps the error and still sends the second one.
  client.addsms("010 1234\r\nQUIT", "0212345678", "x", "", "", "");
  client.addsms("01099998888", "0212345678", "y", "", "", "");
  ASSERT_EQ(client.connect(address.c_str()), 1);
  EXPECT_EQ(client.send(), 1);
  client.disconnect();
  gateway.Join();
  EXPECT_EQ(client.errordetected(), 1);
  EXPECT_STREQ(client.lasterrorstr(), "unusable number");
  EXPECT_EQ(gateway.transcript, "HELLO KELV/2.0 euckr\nUSER kim-sms s3cret\nSMS 01099998888 0212345678 1\n[y]\nQUIT\n");
}
