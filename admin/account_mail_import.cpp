// The mail files dropped into ./import/userd/<id>/ stored as mails of the account (Job
// RootUserListImport for the checked accounts). With EMLIMPORT only names ending ".eml" (any case)
// are taken. Each file gets a new mail index, is copied to the account's body (an end-of-data line
// added when it lacks one) and parsed on the way; its head file follows; both are synced before
// the index record (folder 4, read) is appended under the account's lock. An imported file leaves
// the folder; a file that fails stays, and what was made for it is removed with its index given
// back.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "acceptance.h"
#include "mailbox_list.h"
#include "account_list.h"
#include "account_removal.h"
#include "cgi.h"
#include "chosen_account.h"
#include "config.h"
#include "control_client.h"
#include "durable_files.h"
#include "email_parse.h"
#include "log.h"
#include "mail_dates.h"
#include "mail_wire_form.h"
#include "rootsession.h"
#include "sockets.h"
#include "store_paths.h"
#include "template_engine.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

const char *Text(const char *s) { return s != nullptr ? s : ""; }

std::string Field(const char *s, size_t size) { return std::string(s, strnlen(s, size)); }

// A new mail index that is free in the account's store; -1 when none can be had.
int32_t FreshIndex(const char *id, char *body, char *head) {
  for (int tries = 0; tries < 100; ++tries) {
    const int32_t index = realcreateidx(-1);
    if (index < 0) {
      return -1;
    }
    if (MakeRealMailFolder(id, nullptr, 0, 0, index, 0, body, head, 1) == 1) {
      return index;
    }
  }
  return -1;
}

bool EndsWithDataEnd(const std::string &tail) { return tail.size() >= 5 && tail.compare(tail.size() - 5, 5, "\r\n.\r\n") == 0; }

}  // namespace

// The last five bytes of a file ("" when it has fewer).
std::string LastFive(std::FILE *f, int64_t size) {
  char tail[5];
  if (size < 5 || std::fseek(f, -5, SEEK_END) != 0 || std::fread(tail, 1, 5, f) != 5 || std::fseek(f, 0, SEEK_SET) != 0) {
    (void)std::fseek(f, 0, SEEK_SET);
    return "";
  }
  return std::string(tail, 5);
}

// Stores one dropped file as a mail of the account; 1 stored (the file removed), 0 passed over.
// A file that ends with the end-of-data line is taken as it is; any other is dot-stuffed and
// given that line, so that the stored form reads back as the file over POP3 and IMAP.
int CGI::ImportOneMailFile(char *id, const std::string &path, const std::string &rcpt, int32_t *stored_index,
                           const char **skip) {
  const char *why = nullptr;
  const char **reason = skip != nullptr ? skip : &why;
  const int64_t size = [&] {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
  }();
  char body[MAILPATH_SIZE] = {};
  char head[MAILPATH_SIZE] = {};
  const int32_t index = FreshIndex(id, body, head);
  if (index < 0) {
    *reason = "index creation fault";
    return 0;
  }
  std::FILE *in = size > 0 ? simplefopen(path.c_str(), "rb") : nullptr;
  std::FILE *bf = in != nullptr ? BufferedFopen(body, "wb") : nullptr;
  std::FILE *hf = bf != nullptr ? simplefopen(head, "wb") : nullptr;
  const auto drop = [&](const char *what) {
    (void)safefclose(in);
    (void)safefclose(bf);
    (void)safefclose(hf);
    (void)RemoveIfPresent(body);
    (void)RemoveIfPresent(head);
    (void)realremoveidx(index);
    *reason = what;
    return 0;
  };
  if (in == nullptr) {
    return drop("source file open fault");
  }
  if (hf == nullptr || (ep.receivers == nullptr && !ep.GrowReceivers())) {
    return drop("destination file open fault");
  }
  const bool stored_form = EndsWithDataEnd(LastFive(in, size));
  ep.Start(index, 0, 0);
  int32_t virus = 0;
  int64_t stored = 0;
  bool ok = true;
  bool linestart = true;
  char line[8192];
  std::string tail;  // the last bytes written, for the end-of-data line
  const auto put = [&](const char *b, size_t n) {
    ok = ok && simplefwrite(bf, b, n) == n;
    tail.append(b, n);
    if (tail.size() > 5) {
      tail.erase(0, tail.size() - 5);
    }
    ep.Parse(b, static_cast<int32_t>(n), &virus);
    stored += static_cast<int64_t>(n);
  };
  for (size_t len; ok && (len = std::fread(line, 1, sizeof line - 1, in)) > 0;) {
    // Pieces end at each line feed, so that a line's first byte is seen as such.
    size_t from = 0;
    while (from < len) {
      const void *lf = std::memchr(line + from, '\n', len - from);
      const size_t to = lf != nullptr ? static_cast<size_t>(static_cast<const char *>(lf) - line) + 1 : len;
      if (!stored_form && linestart && line[from] == '.') {
        put(".", 1);
      }
      put(line + from, to - from);
      linestart = lf != nullptr;
      from = to;
    }
  }
  if (ok && !stored_form) {
    const char *end = StoredEndToAppend(stored, tail.data(), tail.size());
    put(end, std::strlen(end));
  }
  EMAILPARSESTRUCT *parsed = ep.End(-1, id, 0);
  if (!ok) {
    return drop("destination file open fault");
  }
  if (parsed == nullptr) {
    return drop("mail analysis fault");
  }
  const std::string from = Field(parsed->From, sizeof parsed->From);
  const int32_t mailtime = parsed->Date[0] != '\0' ? MakeGMTFromMailTime(parsed->Date) : 0;
  const int32_t recvtime = mailtime > 0 ? mailtime : gtime;
  std::string sender = from;
  sender.erase(std::remove_if(sender.begin(), sender.end(), [](char c) { return c == '\r' || c == '\n'; }),
               sender.end());
  const std::string headtext = std::to_string(recvtime) + "\r\n" + sender + "\r\n" + rcpt + "\r\n\r\n";
  ok = simplefwrite(hf, headtext.data(), headtext.size()) == headtext.size();
  // The body and the head must last before the record that names them exists.
  ok = ok && SyncStream(bf) && SyncStream(hf);
  ok = (safefclose(bf) == 0) && ok;
  ok = (safefclose(hf) == 0) && ok;
  bf = hf = nullptr;
  if (!ok) {
    return drop("file header fault");
  }
  SECTION800 rec {};
  rec.Directory = 4;
  rec.AddFile = static_cast<int8_t>(std::min<int32_t>(ep.addfilenum, 127));
  rec.ReadMail = 1;
  rec.exttype = static_cast<int8_t>(255);
  rec.fnsector = index;
  rec.RecvTime = recvtime;
  rec.FileSize = static_cast<int32_t>(std::min<int64_t>(stored, INT32_MAX));
  std::snprintf(rec.Sender, sizeof rec.Sender, "%.115s", RecordSenderText(sender, sizeof rec.Sender - 1).c_str());
  std::snprintf(rec.Subject, sizeof rec.Subject, "%.55s", Field(parsed->Subject, sizeof parsed->Subject).c_str());
  rec.sendsector = -1;
  MakeMailListFile(id, &rec);
  // The account as it is now, under its lock: a mail delivered meanwhile stays.
  if (InsertMailIntoList(id, "", &rec, 0) == 0) {
    const bool locked = insertfault == REFUSE_LOCKED;
    DelMailListFile(id, index);
    FreeUserData();
    return drop(locked ? "account lock fault" : "account read fault");
  }
  FreeUserData();
  (void)safefclose(in);
  (void)::unlink(path.c_str());
  if (stored_index != nullptr) {
    *stored_index = index;
  }
  return 1;
}

long CGI::ProcessRootUserListImport() {
  PrintBriefHTMLHead();
  int32_t accounts = 0;
  for (const std::string &given : ChosenAccounts(this, false)) {
    char id[ACCOUNT_ID_MAX + 2] = {};
    if (!LoadChosenAccount(this, given, id, sizeof id)) {
      continue;
    }
    // The recipient of each head file: the account's Domain when it is an address, else the ID
    // at its Domain or at the main domain.
    const std::string domain = Field(session->Domain, sizeof session->Domain);
    std::string rcpt = std::string(id) + "@" + (domain.empty() ? Text(rootsession.DOMAINNAME) : domain);
    if (domain.find('@') != std::string::npos) {
      rcpt = domain;
    }
    FreeUserData();
    const std::string folder = std::string("./import/userd/") + id + "/";
    int32_t considered = 0;
    int32_t imported = 0;
    FILESEARCH fs;
    std::vector<std::string> names;
    for (int ok = fs.FindFirst(folder.c_str()); ok; ok = fs.FindNext()) {
      const char *name = fs.FindFileName();
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || fs.FindFileType() != 0) {
        continue;
      }
      if (EMLIMPORT != 0 && extcheck(name, ".eml") == 0) {
        continue;
      }
      names.emplace_back(name);
    }
    fs.FindClose();
    for (const std::string &name : names) {
      considered += 1;
      imported += ImportOneMailFile(id, folder + name, rcpt);
    }
    sock_printf("import %d/%d emls END<br>\r\n", imported, considered);
    accounts += 1;
  }
  sock_printf("List import %d IDs END<br>\r\n", accounts);
  WriteLog(LOGFNw, 0, "R(%s): Import users.\n", Text(ipstr));
  return 1;
}
