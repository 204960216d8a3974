// Job SendCheckDownload: the delivery report of a sent mail as CSV, read from the head of the
// requester's own stored copy ("MailIndex"): every receiver with address and name, or with
// "SendCheckCategory" the receivers of that category with status and remark. The file is named
// after the account, the mail index, the subject and "UD".
//
// Error contract: 0 without "UD" (nothing sent); otherwise 1, with nothing sent when MailIndex is
// missing or negative, is not one of the requester's own sent copies, or its head cannot be
// opened. Nothing is logged.
#include <cstdio>
#include <cstring>
#include <string>

#include "cgi.h"
#include "charset.h"
#include "config.h"
#include "control_client.h"
#include "csv_cells.h"
#include "httpserver.h"
#include "send_check.h"
#include "store_paths.h"
#include "wrappers.h"

namespace {

bool ReadLine(FILE *f, std::string *line) {
  char buf[1024];
  if (std::fgets(buf, sizeof buf, f) == nullptr) {
    return false;
  }
  size_t n = std::strlen(buf);
  while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == ' ' || buf[n - 1] == '\t')) {
    --n;
  }
  line->assign(buf, n);
  return true;
}

// The download's header lines; the name loses what could end or split a header line.
void SendHeaders(CGI *c, const std::string &name) {
  c->sock_putstring("Content-Transfer-Encoding: 8bit\n");
  c->sock_putstring(DispositionHeader(name.c_str(), true).c_str());
  c->sock_putstring("Content-type: application/octet-stream\n\n");
}

std::string FileName(const char *id, int32_t mailindex, const std::string &subject, const char *ud) {
  char cut[128] = {};
  safestrcpy(cut, sizeof cut, subject.c_str());
  (void)replaceinvalidchar(cut, 4, '_');
  char index[16];
  std::snprintf(index, sizeof index, "%010d", mailindex);
  return std::string(id) + "_" + index + "_" + cut + "." + ud + ".csv";
}

}  // namespace

long CGI::ProcessSendCheckDownload() {
  if (userlock_flag == 1 && ID != nullptr && UnlockUser(ID) == 0) {
    userlock_flag = 0;
  }
  const char *mi = search("MailIndex");
  const int32_t mailindex = mi != nullptr ? ATOI(mi) : -1;
  if (mailindex < 0) {
    return 1;
  }
  const int32_t category = ATOI(search("SendCheckCategory"));
  SendCheckCategory = category >= 1 ? category : -1;
  const char *given = search("UD");
  if (given == nullptr) {
    return 0;
  }
  char ud[256] = {};
  safestrcpy(ud, sizeof ud, given);
  conv_ks_c_5601(ud);
  if (OwnSentCopy(this, mailindex) < 0) {
    return 1;
  }
  char body[MAILPATH_SIZE];
  char head[MAILPATH_SIZE];
  if (MakeRealMailFolder(ID, nullptr, 0, 0, mailindex, QUEUE_NONE, body, head, 0) != 1) {
    return 1;
  }
  FILE *f = simplefopen(head, "rb");
  if (f == nullptr) {
    return 1;
  }
  std::string line;
  (void)(ReadLine(f, &line) && ReadLine(f, &line));
  while (ReadLine(f, &line) && !line.empty()) {
  }
  bool headed = false;
  const bool english = SPECLANGUAGE != 0;
  ReceiverLine r;
  while (ReadLine(f, &line) && !line.empty()) {
    if (line[0] == '[') {
      if (headed) {
        continue;
      }
      std::string subject = line.size() > 6 ? line.substr(6, 127) : "";
      SendHeaders(this, FileName(ID, mailindex, subject, ud));
      headed = true;
      // Subject and title row ("mail address, name, status, remark"). The subject may be an
      // outsider's (a reply keeps it): one guarded cell, never a formula or a row of its own.
      sock_putstring((CsvCell("\xc1\xa6\xb8\xf1:" + subject) + "\r\n").c_str());
      sock_putstring("\xb8\xde\xc0\xcf\xc1\xd6\xbc\xd2,\xc0\xcc\xb8\xa7,\xbb\xf3\xc5\xc2,\xba\xf1\xb0\xed\r\n");
      continue;
    }
    if (!headed) {
      // A head without its subject line still answers as a download.
      SendHeaders(this, FileName(ID, mailindex, "", ud));
      headed = true;
    }
    ParseReceiverLine(line.c_str(), &r);
    std::string address = r.address;
    (void)CutCopySuffix(&address);
    const SendCheckMark &m = SendCheckMarkOf(line[0]);
    std::string row = CsvCell(address) + "," + CsvCell(r.bare);
    if (SendCheckCategory > 0) {
      if (m.category != SendCheckCategory) {
        continue;
      }
      row += "," + CsvCell(english ? m.label_en : m.label_ko) + "," + CsvCell(english ? m.comment_en : m.comment_ko);
    }
    row += "\r\n";
    sock_putstring(row.c_str());
  }
  safefclose(f);
  return 1;
}
