// SMS notice of new mail and the gateway client; see sms_notice.h.
#include "sms_notice.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "config.h"
#include "defs.h"
#include "sockets.h"

namespace {

// Sends text messages through a gateway that speaks a line protocol over TCP. SmsClient queues
// messages, connect opens the socket and waits for the greeting, and send runs HELLO, USER and one
// SMS command per message, noting each result; sms drives this for a single message. The socket is
// non-blocking, so WriteAll and ReadLine wait in poll against a deadline that the whole dialogue
// shares. Bytes received beyond one line stay in inbuf_ for the next ReadLine.
constexpr size_t kReplyMax = 512;
constexpr size_t kTokenMax = 64;
const char kAppVersion[] = "KELV/2.0";
const char kCharset[] = "euckr";

int64_t NowMs() {
  struct timespec ts;
  // The monotonic clock keeps deadlines right when the system time is set.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A protocol token: 1..kTokenMax printable ASCII characters, no blank.
bool IsToken(const std::string &s) {
  if (s.empty() || s.size() > kTokenMax) {
    return false;
  }
  // Tokens are joined with blanks into command lines, so a blank or line end inside one would
  // change the command.
  for (const unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7F) {
      return false;
    }
  }
  return true;
}

// At most SMS_TEXT_MAX bytes, never ending inside a two-byte EUC-KR character.
std::string CutText(const char *text) {
  std::string s = text != nullptr ? text : "";
  if (s.size() <= SMS_TEXT_MAX) {
    return s;
  }
  size_t end = SMS_TEXT_MAX;
  // Counts the unbroken run of high bytes that ends at the cut. A run of 3 is one whole pair and a
  // lead byte without its second half, so the cut moves back by one.
  size_t high = 0;
  for (size_t i = 0; i < end; i++) {
    high = static_cast<unsigned char>(s[i]) >= 0x80 ? high + 1 : 0;
  }
  if (high % 2 == 1) {
    end--;
  }
  return s.substr(0, end);
}

bool IsOk(const std::string &reply) {
  return reply.compare(0, 3, "+OK") == 0;
}

// The reason of a "-ERR <reason>" reply, or the whole reply.
std::string Reason(const std::string &reply) {
  if (reply.compare(0, 5, "-ERR ") == 0) {
    return reply.substr(5);
  }
  // Command empties the reply before it writes, so an empty one means that no full line came back.
  return reply.empty() ? "no answer from the gateway" : reply;
}

}  // namespace

SmsClient::~SmsClient() {
  SOCK_Disconnect(&sock_);
}

void SmsClient::appversion(const char *version) {
  version_ = version != nullptr ? version : "";
}

void SmsClient::charset(const char *name) {
  charset_ = name != nullptr ? name : "";
}

void SmsClient::setuser(const char *id, const char *password) {
  id_ = id != nullptr ? id : "";
  password_ = password != nullptr ? password : "";
}

void SmsClient::addsms(const char *called, const char *calling, const char *text, const char *called_refname,
                       const char *reservdate, const char *message_id) {
  (void)called_refname;
  (void)reservdate;
  (void)message_id;
  // A null number becomes "", which send later reports as unusable.
  messages_.push_back({called != nullptr ? called : "", calling != nullptr ? calling : "", CutText(text), ""});
}

void SmsClient::Fail(const std::string &reason) {
  // Keeps the latest reason only; connect and send do not clear it, so errordetected stays 1 after
  // a later success.
  error_ = reason;
}

bool SmsClient::WriteAll(const std::string &data, int64_t deadline_ms) {
  size_t done = 0;
  while (done < data.size()) {
    const int64_t left = deadline_ms - NowMs();
    struct pollfd p = {sock_, POLLOUT, 0};
    // The time left is tested before poll, which would take a negative time-out as waiting without
    // end.
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
      return false;
    }
    // MSG_NOSIGNAL turns a connection closed by the gateway into an error return instead of a
    // SIGPIPE that could end the process.
    const ssize_t n = ::send(sock_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool SmsClient::ReadLine(std::string *line, int64_t deadline_ms) {
  for (;;) {
    const size_t lf = inbuf_.find('\n');
    if (lf != std::string::npos) {
      *line = inbuf_.substr(0, lf);
      inbuf_.erase(0, lf + 1);
      if (!line->empty() && line->back() == '\r') {
        line->pop_back();
      }
      return true;
    }
    // Checked before each read, so a line without an end can grow the buffer to at most 512 + 512
    // = 1,024 bytes.
    if (inbuf_.size() > kReplyMax) {
      return false;
    }
    const int64_t left = deadline_ms - NowMs();
    struct pollfd p = {sock_, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
      return false;
    }
    char buf[kReplyMax];
    const ssize_t n = ::recv(sock_, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      continue;
    }
    // 0 means that the gateway closed the connection; an unfinished line is not handed out.
    if (n <= 0) {
      return false;
    }
    inbuf_.append(buf, static_cast<size_t>(n));
  }
}

bool SmsClient::Command(const std::string &line, std::string *reply) {
  reply->clear();
  return WriteAll(line, deadline_ms_) && ReadLine(reply, deadline_ms_);
}

int SmsClient::connect(const char *gateway) {
  SOCK_Disconnect(&sock_);
  // Leftover bytes of an earlier connection would otherwise be read as the new greeting.
  inbuf_.clear();
  const std::string address = gateway != nullptr ? gateway : "";
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    Fail("no gateway address");
    return 0;
  }
  const std::string host = address.substr(0, colon);
  char *end = nullptr;
  const long port = std::strtol(address.c_str() + colon + 1, &end, 10);
  const uint32_t ip = GetIPbyDomain(host.c_str());
  // "host:" leaves end where the number should start, and "host:80x" leaves it at the x; both are
  // refused.
  if (end == address.c_str() + colon + 1 || *end != '\0' || port < 1 || port > 65535 || ip == kNoAddress) {
    Fail("unusable gateway address");
    return 0;
  }
  sock_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (sock_ < 0) {
    sock_ = -1;
    Fail("no socket");
    return 0;
  }
  struct sockaddr_in a = SOCK_Address(ip, static_cast<int32_t>(port));
  // Taken before connecting, so the greeting gets only what the connection left of SMS_CONNECT_MS.
  const int64_t deadline = NowMs() + SMS_CONNECT_MS;
  if (::connect(sock_, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
    struct pollfd p = {sock_, POLLOUT, 0};
    int soerr = 0;
    socklen_t len = sizeof soerr;
    // A non-blocking connect reports EINPROGRESS, and the socket turns writable on failure as well
    // as success; SO_ERROR tells which.
    if (errno != EINPROGRESS || poll(&p, 1, SMS_CONNECT_MS) <= 0 ||
        getsockopt(sock_, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0 || soerr != 0) {
      SOCK_Disconnect(&sock_);
      Fail("cannot connect to the gateway");
      return 0;
    }
  }
  // A gateway is reached when it greets; a port that accepts and stays silent is none.
  std::string greeting;
  if (!ReadLine(&greeting, deadline) || !IsOk(greeting)) {
    SOCK_Disconnect(&sock_);
    Fail("the gateway did not greet");
    return 0;
  }
  deadline_ms_ = NowMs() + SMS_DIALOGUE_MS;
  return 1;
}

// Returns how many messages the gateway accepted; 0 also covers a refused HELLO or USER.
int SmsClient::send() {
  if (sock_ < 0) {
    Fail("not connected");
    return 0;
  }
  std::string reply;
  if (!Command("HELLO " + (version_.empty() ? std::string(kAppVersion) : version_) + " " +
                   (charset_.empty() ? std::string(kCharset) : charset_) + "\r\n",
               &reply) ||
      !IsOk(reply)) {
    Fail(Reason(reply));
    return 0;
  }
  if (!IsToken(id_) || !IsToken(password_)) {
    Fail("account not set up for the gateway");
    return 0;
  }
  if (!Command("USER " + id_ + " " + password_ + "\r\n", &reply) || !IsOk(reply)) {
    Fail(Reason(reply));
    return 0;
  }
  int taken = 0;
  for (Message &m : messages_) {
    if (!IsToken(m.called) || !IsToken(m.calling)) {
      m.result = "ERROR unusable number";
      Fail("unusable number");
      // A bad number skips just this message, while a missing answer below ends the loop, since a
      // late reply could be taken for that of the next message.
      continue;
    }
    // The size counts the bytes of the text after CutText, without the line end that follows it:
    // "hello" is announced as 5.
    const std::string head =
        "SMS " + m.called + " " + m.calling + " " + std::to_string(static_cast<unsigned long>(m.text.size())) + "\r\n";
    if (!Command(head + m.text + "\r\n", &reply)) {
      m.result = "ERROR no answer";
      Fail("the gateway stopped answering");
      break;
    }
    if (IsOk(reply)) {
      // Keeps what follows the "+OK": "+OK 17" becomes "OK 17".
      m.result = "OK" + reply.substr(3);
      taken++;
    } else {
      m.result = "ERROR " + Reason(reply);
      Fail(Reason(reply));
    }
  }
  return taken;
}

// The answer to QUIT is awaited but ignored, so a silent gateway can hold this call until the
// dialogue's deadline.
void SmsClient::disconnect() {
  if (sock_ >= 0) {
    std::string reply;
    (void)Command("QUIT\r\n", &reply);
  }
  SOCK_Disconnect(&sock_);
}

int SmsClient::errordetected() const {
  return error_.empty() ? 0 : 1;
}

const char *SmsClient::lasterrorstr() const {
  return error_.c_str();
}

void SmsClient::printr() const {
  for (const Message &m : messages_) {
    // An empty result belongs to a message that send did not reach.
    std::printf("%s %s\n", m.called.c_str(), m.result.empty() ? "NOT SENT" : m.result.c_str());
  }
}

void SmsClient::empty() {
  messages_.clear();
}

// Returns 1 only when connect fails; a refusal by the gateway still returns 0 and shows only in
// the printed output.
int sms(const char *to, const char *from, const char *msg) {
  SmsClient client;
  client.appversion(kAppVersion);
  client.charset(kCharset);
  client.setuser(COOLSMSID, COOLSMSPW);
  client.addsms(to, from, msg, "", "", "");
  if (client.connect(SMSGATEWAY) == 0) {
    std::fprintf(stderr, "cannot connect to server\n");
    return 1;
  }
  std::printf("%d messages assigned.\n", client.send());
  client.disconnect();
  if (client.errordetected()) {
    std::printf("Error: %s\n", client.lasterrorstr());
  }
  client.printr();
  client.empty();
  std::fflush(stdout);
  return 0;
}
