// The LIST role's local web commands to the server's own HTTP role: starting a relay mailing
// (job MailWriteCMD; also the SMTP session's relay check) and collecting a user's external POP3 mail (job PopReadCMD). One request line,
// the answer read until the HTTP role closes; the result code is the number before the answer's
// last '|'. The outcome is logged (relay mailing to LOGFNs, POP3 to LOGFNw); 1 only for code 0.
// The collection call carries the server's local command key (server_secret.h), so it needs no
// opening of the remote-command door (AllowRemote, remote.cfg).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "config.h"
#include "hostsession.h"
#include "log.h"
#include "outbound.h"
#include "relay_mailing.h"
#include "rootsession.h"
#include "server_secret.h"
#include "sockets.h"

namespace {

// Sends the request and gives the code text of the answer ("-1" without one); 0 when no
// connection could be made or the request could not be written whole.
int WebCommand(const std::string &request, std::string *code) {
  *code = "-1";
  int32_t sock = -1;
  if (!TCPSOCK_Connect(&sock, "127.0.0.1", HTTPPORT, 0)) {
    return 0;
  }
  if (TCPSOCK_Write(sock, request.data(), static_cast<int32_t>(request.size())) != static_cast<int32_t>(request.size())) {
    SOCK_Disconnect(&sock);
    return -1;
  }
  std::string answer;
  char buf[1024];
  for (;;) {
    if (!SOCK_WaitReadable(sock, 10000)) {
      break;
    }
    const int32_t n = TCPSOCK_Read(sock, buf, sizeof buf);
    if (n <= 0) {
      break;
    }
    answer.append(buf, static_cast<size_t>(n));
    if (answer.size() > 65536) {
      answer.erase(0, answer.size() - 1024);
    }
  }
  SOCK_Disconnect(&sock);
  *code = RemoteCommandCode(answer);
  return 1;
}

// A request value as the web role's form decoding reads it back: every byte but letters, digits
// and "-._@" percent-encoded, so no sender or subject text can add a field or end the line.
std::string Encoded(const std::string &value) {
  std::string out;
  for (const char c : value) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || std::strchr("-._@", c) != nullptr) {
      out.push_back(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", u);
      out += hex;
    }
  }
  return out;
}

// The account of a relay-mailing list name: its text up to the first '^' (the account's address),
// through the virtual-address table when it is a virtual address, cut at '@'.
std::string ListAccount(const std::string &name) {
  std::string address = name.substr(0, name.find('^'));
  HOSTSESSION *table = nullptr;
  int32_t num = 0;
  int opened = 0;
  if (VaddrLoadFile("./data/hosts.data", rootsession.DOMAINNAME, &table, &num, nullptr, &opened)) {
    const char *real = VaddrFind(table, num, address.c_str());
    if (real != nullptr) {
      address = real;
    }
    VaddrFree(&table, &num);
  }
  return address.substr(0, address.find('@'));
}

}  // namespace

std::string RemoteCommandCode(const std::string &answer) {
  const size_t bar = answer.rfind('|');
  if (bar == std::string::npos) {
    return "-1";
  }
  size_t start = bar;
  while (start > 0 && ((answer[start - 1] >= '0' && answer[start - 1] <= '9') || answer[start - 1] == '-')) {
    --start;
  }
  return start == bar ? std::string("-1") : answer.substr(start, bar - start);
}

int StartRelayMailingList(const char *name) {
  const std::string n = name != nullptr ? name : "";
  std::string code;
  const int r = WebCommand("GET /kelv?ID=" + Encoded(ListAccount(n)) + "&Job=MailWriteCMD&CMDKey=" +
                               Encoded(rootsession.RemoteKey) + "&Save=1&RelayMailing=1&To=" + Encoded("\"*" + n + "*\"") +
                               "\r\n",
                           &code);
  if (r == 0) {
    WriteLog(LOGFNs, 0, "S: Relay mailing call connection fail. (file:%s)\n", n.c_str());
    return 0;
  }
  if (r == 1 && code == "0") {
    WriteLog(LOGFNs, 0, "S: Relay mailing call success. (file:%s code:%s)\n", n.c_str(), code.c_str());
    return 1;
  }
  WriteLog(LOGFNs, 0, "S: Relay mailing call fail. (file:%s code:%s)\n", n.c_str(), code.c_str());
  return 0;
}

int StartRelayCheck(const std::string &name, const std::string &id, int32_t orgfile) {
  std::string code;
  const int r = WebCommand("GET /kelv?ID=" + Encoded(id) + "&Job=MailWriteCMD&CMDKey=" + Encoded(rootsession.RemoteKey) +
                               "&Save=1&RelayMailing=1&OrgFile=" + std::to_string(orgfile) +
                               "&To=" + Encoded("\"*" + name + "*\"") + "\r\n",
                           &code);
  if (r == 0) {
    WriteLog(LOGFNs, 0, "S: Relay check call connection fail. (file:%s)\n", name.c_str());
    return 0;
  }
  if (r < 0) {
    WriteLog(LOGFNs, 0, "S: Relay check call write fail. (file:%s)\n", name.c_str());
  }
  if (r == 1 && code == "0") {
    WriteLog(LOGFNs, 0, "S: Relay check call success. (file:%s code:%s)\n", name.c_str(), code.c_str());
    return 1;
  }
  WriteLog(LOGFNs, 0, "S: Relay check call fail. (file:%s code:%s)\n", name.c_str(), code.c_str());
  return 0;
}

int StartPOP3Client(const char *account) {
  const std::string a = account != nullptr ? account : "";
  std::string code;
  std::string key;
  if (!LocalCommandKey(&key)) {
    WriteLog(LOGFNw, 0, "W: POP3 client call fail: no local command key. (acc:%s)\n", a.c_str());
    return 0;
  }
  const int r = WebCommand("GET /kelv?ID=" + Encoded(a) + "&Job=PopReadCMD&LocalKey=" + key + "&PopIndex=-1\r\n",
                           &code);
  if (r == 0) {
    WriteLog(LOGFNw, 0, "W: POP3 client call connection fail. (acc:%s)\n", a.c_str());
    return 0;
  }
  if (r == 1 && code == "0") {
    WriteLog(LOGFNw, 0, "W: POP3 client call success. (acc:%s code:%s)\n", a.c_str(), code.c_str());
    return 1;
  }
  WriteLog(LOGFNw, 0, "W: POP3 client call fail. (acc:%s code:%s)\n", a.c_str(), code.c_str());
  return 0;
}
