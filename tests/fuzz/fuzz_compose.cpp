// Fuzz target: the composed-mail writer over receiver lists and header values. The input is cut at
// NUL bytes into To, Cc, Bcc, Subject, FromName and ReplyTo. Whatever they hold, the written head
// parses back to as many receivers as the writer counted, each a one-line address, and no line of
// the head or of the mail's header holds a stray CR or LF.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cgi.h"
#include "compose_mail.h"
#include "durable_files.h"
#include "queue_heads.h"
#include "rootsession.h"

namespace {

int32_t next_index = 1;
int32_t NextIndex(int32_t) { return next_index++; }
int32_t GiveBack(int32_t) { return 0; }

CGI *Setup() {
  static char folder[] = "/tmp/kelv_fuzz_compose_XXXXXX";
  if (mkdtemp(folder) == nullptr || chdir(folder) != 0) {
    std::abort();
  }
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  });
  std::filesystem::create_directories("temp/send");
  DurableSyncEnabled = 0;
  compose_env = {NextIndex, GiveBack};
  std::snprintf(rootsession.DOMAINNAME, sizeof rootsession.DOMAINNAME, "example.org");
  rootsession.SENDTRYCOUNT = 3;
  rootsession.LISTSEND = 1000000;
  rootsession.MAXRECEIVER = 1000;
  static CGI *cgi = new CGI();
  static char id[] = "ann";
  cgi->ID = id;
  return cgi;
}

std::string Read(const std::string &path) {
  std::string out;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
      out.append(buf, n);
    }
    std::fclose(f);
  }
  return out;
}

// Every line of text up to the first empty one (all of it when stop is false) ends in CR LF and
// holds no other CR or LF.
void CheckLines(const std::string &text, bool stop) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      std::abort();
    }
    const std::string line = text.substr(at, end - at);
    if (line.find_first_of("\r\n") != std::string::npos) {
      std::abort();
    }
    if (stop && line.empty()) {
      return;
    }
    at = end + 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static CGI *cgi = Setup();
  std::vector<std::string> parts(6);
  size_t k = 0;
  for (size_t i = 0; i < size && k < parts.size(); ++i) {
    if (data[i] == 0) {
      ++k;
    } else {
      parts[k].push_back(static_cast<char>(data[i]));
    }
  }
  SMTPMAILDATA m{};
  m.From = "ann@example.org";
  m.To = parts[0].c_str();
  m.Cc = parts[1].c_str();
  m.Bcc = parts[2].c_str();
  m.Subject = parts[3].c_str();
  m.FromName = parts[4].c_str();
  m.ReplyTo = parts[5].empty() ? nullptr : parts[5].c_str();
  m.Body = "body";
  m.MailType = MAILTYPE_OUTGOING;
  m.ReadCheckSector = -1;
  m.CS = "EUC-KR";
  char recvname[16];
  const long r = cgi->RealCreateMail(&m, 0, 1700000000, 1, recvname);
  if (r < 0) {
    return 0;
  }
  char name[64];
  std::snprintf(name, sizeof name, "temp/send/%010ld", r);
  const std::string head = Read(std::string(name) + ".pre");
  const std::string body = Read(std::string(name) + ".eml");
  (void)unlink((std::string(name) + ".pre").c_str());
  (void)unlink((std::string(name) + ".eml").c_str());
  CheckLines(head, false);
  CheckLines(body, true);
  QueueHead h;
  ParseQueueHead(head.data(), head.size(), &h);
  if (static_cast<int32_t>(h.recipients.size()) != m.ReceiverQty) {
    std::abort();
  }
  for (const HeadRecipient &rc : h.recipients) {
    if (rc.trydigit != '7' || rc.address.empty() || rc.address.find('@') == std::string::npos) {
      std::fprintf(stderr, "bad receiver line in head:\n%s\n", head.c_str());
      std::abort();
    }
  }
  return 0;
}
