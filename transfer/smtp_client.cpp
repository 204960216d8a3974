// The outbound SMTP client: the dialogue with one host for the run's recipient (greeting, KELV
// towards a server of this kind, smarthost AUTH PLAIN, MAIL, RCPT, DATA, the body, QUIT), the
// settling of the recipient from the replies, the placeholders of composer mail, and the LIST
// role's local web commands.
//
// The socket is blocking; every wait is bounded by the run's time-out. Refusals and failures are
// logged to LOGFNs (the "Send error" line also to LOGFNf); the run's flags tell the delivery
// what happened (see outbound.h).
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "charset.h"
#include "durable_files.h"
#include "header_words.h"
#include "path_check.h"
#include "language_pack.h"
#include "config.h"
#include "defs.h"
#include "log.h"
#include "mailserver.h"
#include "outbound.h"
#include "outbound_data.h"
#include "process.h"
#include "queue_heads.h"
#include "random_source.h"
#include "relay_mailing.h"
#include "rootsession.h"
#include "server_secret.h"
#include "sockets.h"
#include "status_marks.h"
#include "text_utils.h"
#include "wrappers.h"
#include "retry_schedule.h"

namespace {

constexpr size_t kReplyBuffer = 1024;
constexpr size_t kBodyFlush = 16384;
// A body line longer than this (no line end in sight) is expanded in pieces of this size.
constexpr size_t kWholeLineMax = 1 << 20;
constexpr int32_t kStopSliceMs = 500;

const char *C(const std::string &s) { return s.c_str(); }

std::string Lowered(std::string s) {
  for (char &c : s) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

// "./skip/<address>" holding the current time; 0 when the address is no safe file name.
int WriteSkipFile(const std::string &address) {
  if (!IsSafePathName(address.c_str(), PATHNAME_ADDRESS)) {
    return 0;
  }
  const time_t now = std::time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  char when[64];
  std::snprintf(when, sizeof when, "%04d.%02d.%02d %02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                lt.tm_hour, lt.tm_min, lt.tm_sec);
  const std::string path = "./skip/" + address;
  return WriteDurableFile(path.c_str(), when, std::strlen(when), 0);
}


int Stopping() { return shv != nullptr && shv->ms_live != LIVE_RUNNING ? 1 : 0; }

// Reads one complete reply line into *line (CR LF removed). 1 a line; 0 the peer closed or a read
// failed; -1 no line in time; -2 a line longer than the buffer.
int ReadReplyLine(int sock, std::string *pending, std::string *line, int32_t timeout_ms) {
  for (;;) {
    const size_t lf = pending->find('\n');
    if (lf != std::string::npos) {
      *line = pending->substr(0, lf);
      pending->erase(0, lf + 1);
      if (!line->empty() && line->back() == '\r') {
        line->pop_back();
      }
      return 1;
    }
    if (pending->size() >= kReplyBuffer) {
      return -2;
    }
    // Waited for in slices, so that a stop of the server ends the wait of a silent peer soon.
    int r = 0;
    for (int32_t waited = 0; waited < timeout_ms && r == 0;) {
      if (Stopping()) {
        return -1;
      }
      const int32_t slice = timeout_ms - waited < kStopSliceMs ? timeout_ms - waited : kStopSliceMs;
      struct pollfd pfd {sock, POLLIN, 0};
      r = poll(&pfd, 1, slice);
      if (r < 0 && errno == EINTR) {
        r = 0;
        continue;
      }
      waited += slice;
    }
    if (r <= 0 || Stopping()) {
      return -1;
    }
    char buf[kReplyBuffer];
    const ssize_t n = recv(sock, buf, kReplyBuffer - pending->size(), 0);
    if (n <= 0) {
      return 0;
    }
    pending->append(buf, static_cast<size_t>(n));
  }
}

// Writes all of data; a peer that takes nothing for timeout_ms, or a stop of the server, ends it.
int SendAll(int sock, const std::string &data, int32_t timeout_ms = 60000) {
  size_t done = 0;
  int32_t waited = 0;
  while (done < data.size()) {
    const ssize_t n = send(sock, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (Stopping() || waited >= timeout_ms) {
        return 0;
      }
      struct pollfd pfd {sock, POLLOUT, 0};
      (void)poll(&pfd, 1, kStopSliceMs);
      waited += kStopSliceMs;
      continue;
    }
    if (n <= 0) {
      return 0;
    }
    waited = 0;
    done += static_cast<size_t>(n);
  }
  return 1;
}

std::string PostmasterAddress() { return std::string("POSTMASTER@") + rootsession.DOMAINNAME; }

int AutoSender(const OutboundRun &run) { return run.sendmail.empty() || run.sendmail == PostmasterAddress(); }

void LogBoth(const OutboundRun &run, const std::string &text) {
  WriteLog(LOGFNs, run.trace, "%s", text.c_str());
  WriteLog(LOGFNf, run.trace, "%s", text.c_str());
}

std::string Fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char *format, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return n < 0 ? std::string() : std::string(buf);
}

// "(I hope %d but %d ...)" texts of the states.
std::string HopeText(const OutboundRun &run, const char *what, int32_t hope) {
  return Fmt("S(%s): %s error. (I hope %d but %d snd:%s rcv:%s subj:%s fn:%d)\n", run.hop.ip, what, hope, run.code,
             C(run.sendmail), C(run.recvmail), C(run.subject), run.fnssector);
}

// The received index of a loop delivery: the first field of the last line of our own spool index
// file of the peer's answer.
int32_t LoopReceivedIndex(int32_t spool) {
  char path[256];
  std::snprintf(path, sizeof path, "%srecv/%010d.idx", TEMPDIR, spool);
  FILE *f = OpenLowerCased(path, "rb");
  if (f == nullptr) {
    return 0;
  }
  char line[512];
  int32_t last = 0;
  while (ReadLineFromFile(f, line, sizeof line)) {
    if (line[0] != '\0') {
      last = static_cast<int32_t>(std::atol(line));
    }
  }
  safefclose(f);
  return last;
}

class Dialogue {
 public:
  Dialogue(OutboundRun *run, int sock, int32_t timeout_ms) : r_(*run), sock_(sock), timeout_(timeout_ms) {}

  // reused: the connection was kept from an earlier mail and answered RSET, so the transaction
  // begins at MAIL.
  void Run(int reused) {
    r_.keep = 0;
    r_.step = CLIENT_CONNECTED;
    if (reused) {
      r_.conn_flag = 1;
      r_.authstep = 0;
      r_.step = CLIENT_GREETED;
      if (!SendMailFrom()) {
        r_.step = CLIENT_IDLE;
        return;
      }
    }
    std::string line;
    for (;;) {
      const int got = ReadReplyLine(sock_, &pending_, &line, timeout_);
      if (got == 1) {
        if (line.size() >= 4 && line[3] == '-') {
          continue;  // a continuation line: the reply goes on
        }
        if (!Reply(line)) {
          if (r_.keep && !pending_.empty()) {
            r_.keep = 0;  // more than the replies asked for: not a connection to trust again
          }
          return;
        }
        continue;
      }
      if (got == -1) {
        TimedOut();
      } else {
        Lost();
      }
      r_.step = CLIENT_IDLE;
      return;
    }
  }

 private:
  int Send(const std::string &cmd) {
    if (!SendAll(sock_, cmd, timeout_)) {
      WriteFailed();
      return 0;
    }
    return 1;
  }

  void MarkNetwork(int32_t code, const char *text) {
    if (r_.trydigit == '9' && !r_.recv_return_flag) {
      r_.code = code;
      r_.oms = text;
      r_.recv_return_flag = 1;
    }
  }

  // What the dialogue was waiting for or sending, for the note of a lost connection.
  const char *Stage() const {
    switch (r_.step) {
      case CLIENT_CONNECTED: return "the greeting";
      case CLIENT_GREETED: return "HELO";
      case CLIENT_MAIL: return "MAIL";
      case CLIENT_RCPT: return "RCPT";
      case CLIENT_DATA: return "DATA";
      case CLIENT_BODY: return "the mail text";
      case CLIENT_SENT: return "the end of the mail text";
      case CLIENT_QUIT: return "QUIT";
      default: return "the dialogue";
    }
  }

  void WriteFailed() {
    r_.failure = std::string(WhyNoteText(WHY_LOST_SENDING)) + Stage();
    LogBoth(r_, Fmt("S(%s): Write data error. (snd:%s rcv:%s subj:%s fn:%d)\n", r_.hop.ip, C(r_.sendmail), C(r_.recvmail),
                    C(r_.subject), r_.fnssector));
    MarkNetwork(451, "No connection");
    WriteLog(LOGFNs, r_.trace, "S(%s): Can not keep connection with foreign server. (step:%d snd:%s rcv:%s subj:%s fn:%d)\n",
             r_.hop.ip, r_.step, C(r_.sendmail), C(r_.recvmail), C(r_.subject), r_.fnssector);
    r_.net_flag = 1;
    r_.step = CLIENT_IDLE;
  }

  void Lost() {
    r_.failure = std::string(WhyNoteText(WHY_LOST_WAITING)) + Stage();
    LogBoth(r_, Fmt("S(%s): Disconnected. (snd:%s rcv:%s subj:%s fn:%d)\n", r_.hop.ip, C(r_.sendmail), C(r_.recvmail),
                    C(r_.subject), r_.fnssector));
    if (r_.step == CLIENT_CONNECTED) {
      r_.conn_flag = 0;
      MarkNetwork(451, "No handshake");
      WriteLog(LOGFNs, r_.trace, "S(%s): Can not begin handshake with foreign server. (step:%d snd:%s rcv:%s subj:%s fn:%d)\n",
               r_.hop.ip, r_.step, C(r_.sendmail), C(r_.recvmail), C(r_.subject), r_.fnssector);
      r_.net_flag = 9;
      return;
    }
    if (r_.step != CLIENT_QUIT) {
      WriteLog(LOGFNs, r_.trace, "S(%s): Can not keep handshake with foreign server. (step:%d snd:%s rcv:%s subj:%s fn:%d)\n",
               r_.hop.ip, r_.step, C(r_.sendmail), C(r_.recvmail), C(r_.subject), r_.fnssector);
    }
    r_.net_flag = 1;
  }

  void TimedOut() {
    if (PASSFINALNETERROR && r_.step == CLIENT_SENT) {
      Delivered(0, 0, " but network error");
      (void)SendAll(sock_, "QUIT\r\n");
      r_.step = CLIENT_QUIT;
      return;
    }
    r_.failure = std::string(WhyNoteText(WHY_TIMEOUT)) + Stage();
    MarkNetwork(451, "No response");
    WriteLog(LOGFNs, r_.trace, "S(%s): Can not receive response from foreign server. (step:%d snd:%s rcv:%s subj:%s fn:%d)\n",
             r_.hop.ip, r_.step, C(r_.sendmail), C(r_.recvmail), C(r_.subject), r_.fnssector);
    r_.net_flag = 1;
  }

  // The recipient is settled as delivered: the run must not try another host.
  void Delivered(int32_t rcvidx, int loop, const char *suffix) {
    (void)DeleteUser(r_.head, r_.recvpos);
    r_.sccode = 0;
    SendingReport(SENDCHECKREALTIME, r_.checkfn, r_.sendtime, C(r_.sendmail), C(r_.recvmail), 0, rcvidx, r_.copynumber);
    const int autos = AutoSender(r_);
    if (!autos) {
      SendHistoryLine(r_, 0);
    }
    if (loop) {
      WriteLog(LOGFNs, r_.trace, "S(%s): %s self mail send success. (snd:%s rcv:%s subj:%s rcvidx:%d fn:%d)\n", r_.hop.ip,
               autos ? "Auto" : "Normal", C(r_.sendmail), C(r_.recvmail), C(r_.subject), rcvidx, r_.fnssector);
    } else {
      WriteLog(LOGFNs, r_.trace, "S(%s): %s mail send success%s. (snd:%s rcv:%s subj:%s fn:%d)\n", r_.hop.ip,
               autos ? "Auto" : "Normal", suffix, C(r_.sendmail), C(r_.recvmail), C(r_.subject), r_.fnssector);
    }
    r_.send_flag = 1;
    r_.deny_flag = 0;
    r_.return_flag = 0;
  }

  int Refuse(const std::string &statetext) {
    if (!statetext.empty()) {
      WriteLog(LOGFNs, r_.trace, "%s", statetext.c_str());
    }
    r_.deny_flag = 1;
    r_.return_flag = r_.code / 100 == 4 ? 0 : 1;
    LogBoth(r_, Fmt("S(%s): Send error. (step:%d code:%d snd:%s rcv:%s subj:%s fn:%d)\n", r_.hop.ip, r_.step, r_.code,
                    C(r_.sendmail), C(r_.recvmail), C(r_.subject), r_.fnssector));
    EndTransaction();
    return 0;
  }

  // The transaction is over. A session that got as far as MAIL stays open for the next mail to
  // the same host (which begins with RSET), unless the peer said it is closing (421); any other
  // ends with QUIT.
  void EndTransaction() {
    if (r_.step >= CLIENT_MAIL && r_.step <= CLIENT_SENT && r_.code != 421) {
      r_.keep = 1;
    } else {
      (void)SendAll(sock_, "QUIT\r\n");
    }
    r_.step = CLIENT_IDLE;
  }

  int SendMailFrom() {
    std::string sender = r_.sendmail;
    const size_t at = sender.find('@');
    if (RANDOMSENDER && at != std::string::npos) {
      const std::string invented = Fmt("%ld%ld%s", static_cast<long>(RandomNumber()), static_cast<long>(std::time(nullptr)),
                                       sender.substr(at).c_str());
      WriteLog(LOGFNs, r_.trace, "S(%s): Virtual sender is made. (snd:%s(%s) rcv:%s subj:%s fn:%d)\n", r_.hop.ip,
               C(sender), C(invented), C(r_.recvmail), C(r_.subject), r_.fnssector);
      sender = invented;
    }
    r_.step = CLIENT_MAIL;
    return Send("MAIL FROM:<" + sender + ">\r\n");
  }

  int Greeting(const std::string &text) {
    if (r_.code != 220 && r_.code != 250) {
      r_.sccode = 3;
      if (r_.stype == QUEUE_LIST && rootsession.SAMEDELAYLIST > 0) {
        const std::string hold = HeadDomainHoldFile(r_.hop.domain);
        if (!hold.empty()) {
          FILE *f = OpenLowerCased(hold.c_str(), "wb");
          if (f != nullptr) {
            const std::string t = Fmt("%ld\r\n", static_cast<long>(std::time(nullptr)));
            (void)simplefwrite(f, t.data(), t.size());
            safefclose(f);
          }
          WriteLog(LOGFNs, r_.trace, "S(%s): Receiver domain locked by IP blocking (snd:%s rcv:%s subj:%s fn:%d)\n",
                   r_.hop.ip, C(r_.sendmail), C(r_.recvmail), C(r_.subject), r_.fnssector);
        }
      }
      return Refuse(HopeText(r_, "First message", 220));
    }
    const std::string name = ClientGreetingName(r_.sendmail);
    const std::string banner = Fmt("%s %s %s ESMTP %s", rootsession.DOMAINNAME, SZAPPNAME, KELVVERSIONSTR, ADDONSTRING);
    r_.step = CLIENT_GREETED;
    if (safestricmp(text.c_str(), banner.c_str()) == 0) {
      return Send("KELV " + name + "\r\n");
    }
    if (r_.authstep) {
      r_.authstep = 2;
      return Send("EHLO " + name + "\r\n");
    }
    return Send("HELO " + name + "\r\n");
  }

  int Greeted() {
    if (r_.authstep == 2) {
      if (r_.code != 250) {
        return Refuse(HopeText(r_, "EHLO response", 250));
      }
      r_.authstep = 5;
      return Send("AUTH PLAIN " + AuthPlainToken(RELAYID, RELAYPW) + "\r\n");
    }
    if (r_.authstep == 5) {
      if (r_.code != 235) {
        return Refuse(HopeText(r_, "Password response", 235));
      }
      r_.authstep = 0;
      WriteLog(LOGFNs, r_.trace, "S(%s): Auth is accepted. (username:%s)\n", r_.hop.ip, RELAYID);
      return SendMailFrom();
    }
    if (r_.code != 250) {
      r_.sccode = 4;
      return Refuse(HopeText(r_, "HELO response", 250));
    }
    return SendMailFrom();
  }

  int Rcpt() {
    if (r_.code == 250 || r_.code == 251) {
      r_.step = CLIENT_DATA;
      return Send("DATA\r\n");
    }
    const std::string text = HopeText(r_, "This RCPT response", 250);
    if (r_.code / 100 == 4 && r_.trydigit <= '8') {
      r_.deferred = std::to_string(r_.code) + " " + r_.oms;
      LogBoth(r_, text);
    } else {
      r_.sccode = 6;
      // A temporary refusal at the last try is told as such, not as a bad receiver.
      SettleFailedRecipient(&r_, r_.code / 100 == 4 ? 7 : 6, r_.code, r_.oms.c_str());
      LogBoth(r_, text);
    }
    // Nothing accepted: the dialogue ends and this run is done with the recipient.
    r_.sccode = 6;
    r_.send_flag = 1;
    r_.deny_flag = 1;
    r_.return_flag = 0;
    LogBoth(r_, Fmt("S(%s): All RCPT response error. (snd:%s subj:%s fn:%d)\n", r_.hop.ip, C(r_.sendmail), C(r_.subject),
                    r_.fnssector));
    EndTransaction();
    return 0;
  }

  int Body() {
    if (std::fseek(r_.body, 0, SEEK_SET) != 0) {
      WriteFailed();
      return 0;
    }
    std::string out;
    OutboundData data;
    char line[1024];
    int32_t n;
    std::string raw;
    r_.part_cs.clear();
    r_.part_type_open = false;
    r_.part_html = false;
    r_.part_qp = false;
    while ((n = ReadLineFromFileCRLF(r_.body, line, sizeof line)) > 0) {
      raw.append(line, static_cast<size_t>(n));
      // Placeholders are filled in over the whole line, however long: its pieces wait for its end.
      if (r_.expand_macros && raw.back() != '\n' && raw.size() < kWholeLineMax) {
        continue;
      }
      data.Feed(r_.expand_macros ? ExpandBodyLine(r_, raw) : raw, &out);
      raw.clear();
      if (out.size() >= kBodyFlush) {
        if (!SendAll(sock_, out, timeout_)) {
          WriteFailed();
          return 0;
        }
        out.clear();
      }
    }
    if (!raw.empty()) {
      data.Feed(ExpandBodyLine(r_, raw), &out);
    }
    data.Finish(&out);
    if (!SendAll(sock_, out, timeout_)) {
      WriteFailed();
      return 0;
    }
    r_.step = CLIENT_SENT;
    return 1;
  }

  int EndOfData() {
    if (r_.code == 250) {
      Delivered(0, 0, "");
    } else if (r_.code == 251) {
      Delivered(LoopReceivedIndex(static_cast<int32_t>(std::atol(r_.oms.c_str()))), 1, "");
    } else {
      r_.sccode = 7;
      if (r_.code == 554 && ProviderAccountGone(r_.recvmail, r_.oms)) {
        // The provider says the account is gone for good: no later try, and with MISSINGADDRDENY
        // the address is remembered so the LIST queue stops mailing it.
        (void)DeleteUser(r_.head, r_.recvpos);
        if (MISSINGADDRDENY && WriteSkipFile(r_.recvmail)) {
          WriteLog(LOGFNs, r_.trace, "S(%s): Receiver domain register to skip (snd:%s rcv:%s subj:%s fn:%d)\n", r_.hop.ip,
                   C(r_.sendmail), C(r_.recvmail), C(r_.subject), r_.fnssector);
        }
        r_.sccode = 6;
      }
      return Refuse(HopeText(r_, "DATA period response", 250));
    }
    EndTransaction();
    return 0;
  }

  // One final reply line; 1 to go on, 0 to end the dialogue.
  int Reply(const std::string &line) {
    r_.oms = line.size() > 4 ? line.substr(4) : std::string();
    r_.code = line.size() >= 3 ? static_cast<int32_t>(std::atol(line.substr(0, 3).c_str())) : 0;
    switch (r_.step) {
      case CLIENT_CONNECTED:
        r_.conn_flag = 1;
        return Greeting(r_.oms);
      case CLIENT_GREETED:
        return Greeted();
      case CLIENT_MAIL:
        if (r_.code != 250) {
          r_.sccode = 5;
          return Refuse(HopeText(r_, "MAIL response", 250));
        }
        r_.step = CLIENT_RCPT;
        return Send("RCPT TO:<" + RcptAddress() + ">\r\n");
      case CLIENT_RCPT:
        return Rcpt();
      case CLIENT_DATA:
        if (r_.code != 354 && r_.code != 250) {
          r_.sccode = 5;
          return Refuse(HopeText(r_, "DATA response", 354));
        }
        r_.step = CLIENT_BODY;
        return Body();
      case CLIENT_SENT:
        return EndOfData();
      case CLIENT_QUIT:
        r_.send_flag = 1;
        if (r_.code != 221 && r_.code != 250) {
          LogBoth(r_, HopeText(r_, "QUIT response", 221));
        }
        r_.step = CLIENT_IDLE;
        return 0;
      default:
        return Refuse("");
    }
  }

  std::string RcptAddress() const {
    std::string a = r_.recvmail;
    if (a.size() >= 2 && a[a.size() - 2] == '.' && (a.back() == 'c' || a.back() == 'C')) {
      a.resize(a.size() - 2);
    }
    return a;
  }

  OutboundRun &r_;
  int sock_;
  int32_t timeout_;
  std::string pending_;
};

// Drops CR and LF from a value put into a body line.
std::string OneLine(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c != '\r' && c != '\n') {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

int ProviderAccountGone(const std::string &recipient, const std::string &text) {
  const size_t at = recipient.find('@');
  if (at == std::string::npos) {
    return 0;
  }
  const std::string domain = Lowered(recipient.substr(at + 1));
  if (domain.compare(0, 6, "yahoo.") != 0 && domain.compare(0, 6, "ymail.") != 0) {
    return 0;
  }
  const std::string t = Lowered(text);
  if (t.find("temp") != std::string::npos || t.find("try") != std::string::npos) {
    return 0;
  }
  return t.find("this user doesn't have") != std::string::npos || t.find("this account has been disabled") != std::string::npos
             ? 1
             : 0;
}

void RunSmtpDialogue(OutboundRun *run, int sock, int32_t timeout_ms, int reused) {
  Dialogue(run, sock, timeout_ms).Run(reused);
}

namespace {

// Connections a delivery worker keeps open between mails: to a host (and port, and with or
// without smarthost AUTH) one at most, the oldest given up when more are wanted.
struct KeptConnection {
  std::string host;
  int32_t port = 0;
  int32_t auth = 0;
  int sock = -1;
  int64_t since_ms = 0;
};
constexpr size_t kKeptMax = 8;
std::vector<KeptConnection> g_kept;

int64_t MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void Quit(int sock) {
  (void)SendAll(sock, "QUIT\r\n");
  close(sock);
}

}  // namespace

int TakeKeptConnection(const char *host, int32_t port, int32_t auth, int32_t timeout_ms) {
  for (size_t i = 0; i < g_kept.size(); ++i) {
    const KeptConnection &k = g_kept[i];
    if (k.host != host || k.port != port || k.auth != (auth != 0)) {
      continue;
    }
    const int sock = k.sock;
    g_kept.erase(g_kept.begin() + static_cast<std::ptrdiff_t>(i));
    // Anything readable now is the peer's goodbye (a close or a 421): the connection is gone.
    struct pollfd pfd {sock, POLLIN, 0};
    if (poll(&pfd, 1, 0) != 0 || !SendAll(sock, "RSET\r\n")) {
      close(sock);
      return -1;
    }
    std::string pending, line;
    int got;
    while ((got = ReadReplyLine(sock, &pending, &line, timeout_ms)) == 1 && line.size() >= 4 && line[3] == '-') {
    }
    if (got != 1 || !pending.empty() || line.compare(0, 3, "250") != 0) {
      close(sock);
      return -1;
    }
    return sock;
  }
  return -1;
}

void KeepConnection(const char *host, int32_t port, int32_t auth, int sock) {
  if (sock < 0) {
    return;
  }
  if (g_kept.size() >= kKeptMax) {
    Quit(g_kept.front().sock);
    g_kept.erase(g_kept.begin());
  }
  KeptConnection k;
  k.host = host;
  k.port = port;
  k.auth = auth != 0;
  k.sock = sock;
  k.since_ms = MonotonicMs();
  g_kept.push_back(std::move(k));
}

void CloseKeptConnections(int32_t idle_ms) {
  const int64_t now = MonotonicMs();
  for (size_t i = 0; i < g_kept.size();) {
    if (idle_ms < 0 || now - g_kept[i].since_ms >= idle_ms) {
      Quit(g_kept[i].sock);
      g_kept.erase(g_kept.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

size_t KeptConnectionCount() { return g_kept.size(); }

std::string ClientGreetingName(const std::string &sendmail) {
  std::string name = MTANAME;
  if (name.empty()) {
    name = rootsession.DOMAINNAME;
  } else if (name.back() == '.') {
    const size_t at = sendmail.find('@');
    name += at != std::string::npos ? sendmail.substr(at + 1) : std::string(rootsession.DOMAINNAME);
  }
  return name;
}

std::string AuthPlainToken(const char *user, const char *password) {
  std::string raw(1, '\0');
  raw += std::string(user).substr(0, 31);
  raw.push_back('\0');
  raw += std::string(password).substr(0, 31);
  std::string out(Base64Length(static_cast<int32_t>(raw.size())) + 1, '\0');
  Text2Base64(raw.data(), static_cast<int32_t>(raw.size()), out.data(), out.size());
  out.resize(std::strlen(out.c_str()));
  return out;
}

namespace {

// Percent-encoded for a link: letters, digits and "-._@" stay.
std::string UrlValue(const std::string &value) {
  std::string out;
  for (const char c : value) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || std::strchr("-._@", c) != nullptr) {
      out.push_back(c);
    } else {
      out += Fmt("%%%02X", u);
    }
  }
  return out;
}

int IsRelayMailing(const OutboundRun &run) { return run.stype == QUEUE_LIST && run.kind == 'M' ? 1 : 0; }

// The content-set file of the run's recipient and copy; "" when there is none to read.
std::string ContentFile(const OutboundRun &run, const char *kind) {
  if (run.copynumber < 0 || run.copynumber > 99) {
    return std::string();
  }
  return RelayContentFile(run.sendmail, RelayListSubject(run.subject), run.recvmail, kind, run.copynumber);
}

// The lines of a content file, each ending in CR LF; with stuff set a line that begins with '.'
// gets a second one, so no file line can end the data. 0 when the file cannot be read.
int ContentLines(const std::string &path, int stuff, std::vector<std::string> *lines) {
  std::string bytes;
  if (path.empty() || !ReadWholeFile(path.c_str(), &bytes)) {
    return 0;
  }
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t lf = bytes.find('\n', pos);
    std::string line = bytes.substr(pos, (lf == std::string::npos ? bytes.size() : lf) - pos);
    pos = lf == std::string::npos ? bytes.size() : lf + 1;
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (stuff && !line.empty() && line[0] == '.') {
      line.insert(line.begin(), '.');
    }
    lines->push_back(line + "\r\n");
  }
  return 1;
}

std::string Joined(const std::vector<std::string> &lines, size_t from) {
  std::string out;
  for (size_t i = from; i < lines.size(); ++i) {
    out += lines[i];
  }
  return out;
}

// ^m: the stored mail (already in transmission form; its "." end line stays out, the queued body
// ends the data), or a stand-in text when there is none.
std::string MailMarker(const OutboundRun &run) {
  std::vector<std::string> lines;
  if (!ContentLines(ContentFile(run, "mail"), 0, &lines)) {
    return Fmt("From: <%s>\r\nTo: <%s>\r\n", C(run.sendmail), C(run.recvmail)) +
           HeaderField("Subject").Text(StoredHeaderText(OneLine(run.subject), LPS(1), false)).str() + "\r\nContent\r\n\r\n";
  }
  if (!lines.empty() && lines.back() == ".\r\n") {
    lines.pop_back();
  }
  return Joined(lines, 0);
}

// ^b: the decoded body as HTML; its first line is the charset. In a part the mail declares
// quoted-printable (as the composer writes it) the body is encoded, so a long line of it leaves
// within bounds; else it goes as it is, in transmission form.
std::string BodyMarker(const OutboundRun &run) {
  const bool qp = run.part_qp;
  std::vector<std::string> lines;
  if (!ContentLines(ContentFile(run, "body"), qp ? 0 : 1, &lines) || lines.empty()) {
    return std::string();
  }
  run.relay_cs = OneLine(lines[0]).substr(0, 63);
  run.part_cs = run.relay_cs;
  run.part_html = true;
  QpWriter encoded;
  const std::string body = Joined(lines, 1);
  return Fmt("Content-Type: text/html; charset=\"%s\"\r\n\r\n", C(run.relay_cs)) + (qp ? encoded.Put(body) : body);
}

// An attachment's header lines: the name as it is with RELAYPLAIN, else through the header
// writer (RFC 2231 where it needs encoding), in UTF-8 when the mailing is or the name holds
// characters EUC-KR lacks.
std::string AttachmentHeaders(const OutboundRun &run, const std::string &name, const std::string &encoding) {
  if (RELAYPLAIN) {
    return Fmt("Content-Transfer-Encoding: %s\r\nContent-Disposition: attachment;\r\n    filename=\"%s\"\r\n"
               "Content-Type: application/octet-stream;\r\n    name=\"%s\"\r\n\r\n",
               C(encoding), C(name), C(name));
  }
  const HeaderText value = StoredHeaderText(name, LPS(1), strcasecmp(run.relay_cs.c_str(), "UTF-8") == 0);
  return "Content-Transfer-Encoding: " + encoding + "\r\n" +
         HeaderField("Content-Disposition").Token("attachment").Param("filename", value).str() +
         HeaderField("Content-Type").Token("application/octet-stream").Param("name", value).str() + "\r\n";
}

// ^f: every stored attachment, each behind the prefix (the rest of the marker's line).
std::string AttachMarker(const OutboundRun &run, const std::string &prefix) {
  std::string out;
  for (int32_t k = 0; k < RELAYATTACH && k < 100; ++k) {
    std::vector<std::string> lines;
    if (!ContentLines(ContentFile(run, ("file" + std::to_string(k)).c_str()), 1, &lines) || lines.size() < 2) {
      break;
    }
    out += prefix + AttachmentHeaders(run, OneLine(lines[0]), OneLine(lines[1]).substr(0, 31)) + Joined(lines, 2);
  }
  return out;
}

// ^k: the key of this receiver's read and refusal links (empty without the server's key, so that
// the links are refused rather than left open).
std::string ReceiverLinkKey(const OutboundRun &run) {
  std::string tag;
  (void)LinkKeyTag(run.checkfn, run.sendtime, run.recvmail.c_str(), &tag);
  return tag;
}

// ^e: the link that refuses further mail, only with REFUSECHECK 2.
std::string RefusalLink(const OutboundRun &run) {
  if (REFUSECHECK != 2) {
    return std::string();
  }
  const std::string host = rootsession.CHECKDOMAIN[0] != '\0' ? std::string(rootsession.CHECKDOMAIN) : "127.0.0.1";
  std::string link = Fmt("http://%s:%d/%s?RN=%s&FN=%d&RT=%lld&DM=%s&SM=%s&K=%s", C(OneLine(host)), HTTPPORT,
                         PGNAME, C(UrlValue(run.sendmail)), run.checkfn, static_cast<long long>(run.sendtime),
                         C(UrlValue(run.recvmail)), C(UrlValue(run.sendmail)), C(ReceiverLinkKey(run)));
  if (IsRelayMailing(run)) {
    link += Fmt("&IDX=%d", run.copynumber);
  }
  return link;
}

}  // namespace

// A receiver's value standing alone in the Subject line: encoded words on that one line, so that
// a name in any bytes and the encoded words around it read as one text.
std::string SubjectWord(const std::string &value) {
  const std::string one = OneLine(value);
  if (one.empty()) {
    return one;
  }
  return EncodedWordsLine(StoredHeaderText(one, LPS(1), false));
}

// Whether the two characters at i stand alone between blanks (or the line's ends).
bool AloneAt(const std::string &line, size_t i) {
  const bool before = i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t';
  const size_t after = i + 2;
  return before && (after >= line.size() || line[after] == ' ' || line[after] == '\t' || line[after] == '\r' ||
                    line[after] == '\n');
}

// The charset parameter of a Content-Type line (or of its continuation), "" when it names none.
std::string CharsetParam(const std::string &line) {
  std::string lower = line;
  for (char &c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const size_t at = lower.find("charset=");
  if (at == std::string::npos) {
    return std::string();
  }
  size_t i = at + 8;
  const bool quoted = i < line.size() && line[i] == '"';
  i += quoted ? 1 : 0;
  const size_t end = line.find_first_of(quoted ? "\"\r\n" : "\"; \t\r\n", i);
  return line.substr(i, (end == std::string::npos ? line.size() : end) - i).substr(0, 63);
}

// Follows the Content-Type lines of the body: the last one says the charset of the part the next
// lines belong to.
void NotePartCharset(const OutboundRun &run, const std::string &line) {
  const bool continued = run.part_type_open && !line.empty() && (line[0] == ' ' || line[0] == '\t');
  if (strncasecmp(line.c_str(), "Content-Transfer-Encoding:", 26) == 0) {
    run.part_qp = Lowered(line).find("quoted-printable") != std::string::npos;
  }
  if (strncasecmp(line.c_str(), "Content-Type:", 13) == 0) {
    run.part_cs = CharsetParam(line);
    run.part_html = Lowered(line).find("text/html") != std::string::npos;
  } else if (continued && run.part_cs.empty()) {
    run.part_cs = CharsetParam(line);
  }
  run.part_type_open = strncasecmp(line.c_str(), "Content-Type:", 13) == 0 || continued;
}

std::string ExpandBodyLine(const OutboundRun &run, const std::string &line) {
  NotePartCharset(run, line);
  if (line.find('^') == std::string::npos) {
    return line;
  }
  const bool subject = strncasecmp(line.c_str(), "Subject:", 8) == 0;
  std::string direct;  // ^m ^b ^f: sent ahead of what the line collected, on lines of their own
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '^' || i + 1 >= line.size()) {
      out.push_back(line[i]);
      continue;
    }
    const char m = line[i + 1];
    std::string value;
    bool known = true;  // filled in wherever it stands, whatever the length of its line
    switch (m) {
      case 'm':
        direct += MailMarker(run);
        ++i;
        continue;
      case 'b':
        direct += BodyMarker(run);
        ++i;
        continue;
      case 'f':
        direct += AttachMarker(run, line.substr(i + 2, 127));
        i = line.size();
        continue;
      case 'r': {
        value = run.recvmail;
        if (value.size() >= 2 && value[value.size() - 2] == '.' && (value.back() == 'c' || value.back() == 'C')) {
          value.resize(value.size() - 2);
        }
        break;
      }
      case 'c':
        value = run.recvmail;
        break;
      case 'n':
        value = run.recvname;
        break;
      case 'k':
        value = ReceiverLinkKey(run);
        break;
      case 'i':
        value = run.copynumber >= 0 && run.copynumber <= 99 ? Fmt("%02d", run.copynumber) : Fmt("%d", run.copynumber);
        break;
      case 'd':
        value = run.copynumber >= 1 && run.copynumber <= 99 ? Fmt(" %02d", run.copynumber) : std::string();
        break;
      case 'a': {
        std::vector<std::string> lines;
        if (ContentLines(ContentFile(run, "sadd"), 0, &lines) && !lines.empty()) {
          value = OneLine(lines[0]).substr(0, 63);
        }
        break;
      }
      case 'e':
        value = RefusalLink(run);
        break;
      default:
        known = false;
    }
    if (!known) {
      out.push_back('^');
      continue;
    }
    if (subject && (m == 'n' || m == 'r') && AloneAt(line, i)) {
      out += SubjectWord(value);
    } else {
      // A name or an address is text: an HTML part shows it as typed, never as markup.
      const bool text = m == 'n' || m == 'r' || m == 'c' || m == 'a';
      const std::string shown = run.part_html && text ? StoredTextAsHtml(OneLine(value)) : OneLine(value);
      const std::string bytes = StoredTextInCharset(shown, run.part_cs);
      out += run.part_qp && !subject ? QpValue(bytes) : bytes;
    }
    ++i;
  }
  if (run.part_qp && !subject) {
    out = QpSoftBroken(out);
  }
  // A line that did not begin with a dot must not turn into one: the peer would read "." as the
  // end of the data, or drop the first dot.
  if (!line.empty() && line[0] != '.' && !out.empty() && out[0] == '.') {
    out.insert(out.begin(), '.');
  }
  return direct + out;
}
