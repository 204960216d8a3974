// The account editor's operations on the mailbox index and the mail store: List (the mail list
// files made, or the mailbox listed folder by folder), Recover (the index rebuilt from the list
// files, or from the mail folder's bodies), Import (the files dropped into ./import/userd/<id>/)
// and Move (the bodies copied out of the shared store), with MoveForceEML.
//
// Each mail that Recover or Import adds is appended under the account's lock to the index as it
// is on disk then, as local delivery appends; the copy loaded at the editor's entry is never
// written back after the lock was released. Recover by scanning passes over the mail indexes the
// index lists already, so no mail is listed twice. Senders and subjects print escaped.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "acceptance.h"
#include "mailbox_list.h"
#include "account_edit.h"
#include "cgi.h"
#include "config.h"
#include "control_client.h"
#include "durable_files.h"
#include "email_parse.h"
#include "language_pack.h"
#include "log.h"
#include "mail_dates.h"
#include "mail_index_append.h"
#include "process.h"
#include "rootsession.h"
#include "sockets.h"
#include "store_paths.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

const char *Text(const char *s) { return s != nullptr ? s : ""; }

std::string Field(const char *s, size_t size) { return std::string(s, strnlen(s, size)); }

void Release(CGI *cgi, const char *id) {
  if (cgi->userlock_flag != 0 && UnlockUser(id) == 0) {
    cgi->userlock_flag = 0;
  }
}

const char *const kReadEn[] = {"New", "Read", "Send", "Reply", "Check", "Relay", "Transfer"};
const char *const kReadKo[] = {"\xbb\xf5\xc6\xed\xc1\xf6",         "\xc0\xd0\xc0\xba\xc6\xed\xc1\xf6",
                               "\xba\xb8\xb3\xbd\xc6\xed\xc1\xf6", "\xb4\xe4\xc0\xe5\xc7\xd1\xc6\xed\xc1\xf6",
                               "\xbc\xf6\xbd\xc5\xc8\xae\xc0\xce", "\xbe\xc6\xbf\xf4\xb7\xe8\xb9\xdf\xbc\xdb",
                               "\xbe\xc6\xbf\xf4\xb7\xe8\xc8\xae\xc0\xce"};
const char *const kDoubtEn[] = {"Normal", "RBL", "SPF", "Spam", "Virus"};
const char *const kDoubtKo[] = {"\xc1\xa4\xbb\xf3", "RBL", "SPF", "\xbd\xba\xc6\xd4\xc6\xd0\xc5\xcf",
                                "\xb9\xd9\xc0\xcc\xb7\xaf\xbd\xba"};
constexpr const char *kNoSubject = "\xc1\xa6\xb8\xf1\xbe\xf8\xc0\xbd";

std::string Labelled(const char *const *en, const char *const *ko, int32_t n, int32_t count) {
  if (n < 0 || n >= count) {
    return " (" + std::to_string(n) + ")";
  }
  return std::string(" (") + (SPECLANGUAGE ? en[n] : ko[n]) + ")";
}

std::string FolderTitle(const USERDATA &ud, int32_t n) { return n == 0 ? LPS(40) : FolderName(ud, n, false); }

void PrintRecordLine(CGI *cgi, const USERDATA &ud, const SECTION800 &m) {
  const time_t t = static_cast<time_t>(m.RecvTime);
  struct tm lt {};
  (void)localtime_r(&t, &lt);
  char name[kSenderNameSize];
  char address[kSenderAddressSize];
  AnalyzeSender(Field(m.Sender, sizeof m.Sender).c_str(), name, sizeof name, address, sizeof address);
  const std::string subject = Field(m.Subject, sizeof m.Subject);
  char safe[512];
  char shortened[64];
  const char *shown = kNoSubject;
  if (!subject.empty()) {
    shown = MakeShortString(convsafe(subject.c_str(), 2, safe, sizeof safe), 48, shortened);
  }
  char line[1536];
  std::snprintf(line, sizeof line, "%010d - [%s] %04d.%02d.%02d-%02d:%02d%s %s(%s) <font color=blue>%s</font> (%dKB)%s<br>\r\n",
                m.fnsector, HtmlEscape(FolderTitle(ud, m.Directory)).c_str(), lt.tm_year + 1900, lt.tm_mon + 1,
                lt.tm_mday, lt.tm_hour, lt.tm_min, Labelled(kReadEn, kReadKo, m.ReadMail, 7).c_str(),
                HtmlEscape(address).c_str(), HtmlEscape(name).c_str(), shown,
                (m.FileSize + 1023) / 1024, Labelled(kDoubtEn, kDoubtKo, m.doubtflag, 5).c_str());
  cgi->sock_putstring(line);
}

// The record that Recover and Import append for a parsed mail.
SECTION800 RecordOf(CGI *cgi, const EMAILPARSESTRUCT &p, int32_t index, int64_t size) {
  SECTION800 rec {};
  rec.Directory = 4;
  rec.AddFile = static_cast<int8_t>(cgi->ep.addfilenum > 127 ? 127 : cgi->ep.addfilenum);
  rec.ReadMail = 1;
  rec.fnsector = index;
  const int32_t t = p.Date[0] != '\0' ? MakeGMTFromMailTime(p.Date) : 0;
  rec.RecvTime = t > 0 ? t : cgi->gtime;
  rec.FileSize = static_cast<int32_t>(size > INT32_MAX ? INT32_MAX : size);
  rec.sendsector = -1;
  rec.exttype = -1;
  std::string from = Field(p.From, sizeof p.From);
  for (char &c : from) {
    if (c == '\r' || c == '\n') {
      c = ' ';
    }
  }
  std::snprintf(rec.Sender, sizeof rec.Sender, "%.115s", RecordSenderText(from, sizeof rec.Sender - 1).c_str());
  std::snprintf(rec.Subject, sizeof rec.Subject, "%.55s", Field(p.Subject, sizeof p.Subject).c_str());
  return rec;
}

// Recover by scanning: every body of the mail folder not listed yet becomes a record of folder 4.
int32_t RecoverFromBodies(CGI *cgi, char *id) {
  // The mail list files of what the index holds now, made under the lock the entry took.
  (void)cgi->MakeMailList(id, 0);
  std::set<int32_t> listed;
  for (int32_t i = 0; cgi->userdata.section800 != nullptr && i < cgi->userdata.section800head.AtomNum; ++i) {
    listed.insert(cgi->userdata.section800[i].fnsector);
  }
  Release(cgi, id);
  char folder[MAILPATH_SIZE] = {};
  std::vector<std::string> names;
  FILESEARCH fs;
  if (GetRealMailFolder(id, 0, folder) == 1) {
    for (int ok = fs.FindFirst(folder); ok; ok = fs.FindNext()) {
      const char *name = fs.FindFileName();
      if (fs.FindFileType() == 0 && extcheck(name, ".eml") != 0) {
        names.emplace_back(name);
      }
    }
  }
  fs.FindClose();
  int32_t count = 0;
  for (const std::string &name : names) {
    cgi->sock_printf("%s ", HtmlEscape(name).c_str());
    const long index = std::strtol(name.c_str(), nullptr, 10);
    // Only a body's own name: "%010d" of its index and the extension, so that the mail parsed is
    // the file listed.
    char canonical[16];
    std::snprintf(canonical, sizeof canonical, "%010ld", index);
    if (index < 0 || index >= MAXINDEX || name.compare(0, name.find('.'), canonical) != 0) {
      cgi->sock_putstring("skip (index format error)<br>\r\n");
      continue;
    }
    if (listed.count(static_cast<int32_t>(index)) != 0) {
      cgi->sock_putstring("skip (already listed)<br>\r\n");
      continue;
    }
    struct stat st {};
    const std::string path = std::string(folder) + name;
    if (::stat(path.c_str(), &st) != 0) {
      cgi->sock_putstring("skip (source file not exist)<br>\r\n");
      continue;
    }
    if (::access(path.c_str(), R_OK) != 0) {
      cgi->sock_putstring("skip (source file open fault)<br>\r\n");
      continue;
    }
    const EMAILPARSESTRUCT *p = cgi->RealReadEML(id, static_cast<int32_t>(index), 0);
    if (p == nullptr) {
      cgi->sock_putstring("skip (mail analysis fault)<br>\r\n");
      continue;
    }
    SECTION800 rec = RecordOf(cgi, *p, static_cast<int32_t>(index), static_cast<int64_t>(st.st_size));
    cgi->MakeMailListFile(id, &rec);
    if (cgi->InsertMailIntoList(id, "", &rec, 0) == 0) {
      cgi->DelMailListFile(id, rec.fnsector);
      cgi->sock_putstring(cgi->insertfault == REFUSE_LOCKED ? "skip (account lock fault)<br>\r\n"
                                                             : "skip (account read fault)<br>\r\n");
      continue;
    }
    cgi->FreeUserData();
    listed.insert(rec.fnsector);
    cgi->sock_putstring("recover<br>\r\n");
    count += 1;
  }
  return count;
}

}  // namespace

long CGI::RootUserListMails(char *id) {
  PrintBriefHTMLHead();
  // The list files are made from the index loaded under the lock, before it is released.
  const int32_t made = MakeMailList(id, 1);
  Release(this, id);
  int32_t count = made;
  if (made < 0) {
    count = 0;
    for (int32_t n = 0; n <= userdata.section200head.AtomNum; ++n) {
      sock_printf(" [%s]<br>\r\n", HtmlEscape(FolderTitle(userdata, n)).c_str());
      for (int32_t i = 0; userdata.section800 != nullptr && i < userdata.section800head.AtomNum; ++i) {
        const SECTION800 &m = userdata.section800[i];
        if (m.Directory == n && m.fnsector >= 0) {
          PrintRecordLine(this, userdata, m);
          count += 1;
        }
      }
      sock_putstring("<br>\r\n");
    }
  }
  sock_printf("%s list %d mails END<br>\r\n", id, count);
  return 1;
}

long CGI::RootUserRecover(char *id) {
  PrintBriefHTMLHead();
  int32_t count = 0;
  if (MirrorCanRebuild(id)) {
    // Still under the entry's lock: the index rebuilt from the list files is the one written.
    count = TakeMailList(id, 1);
    if (count < 0) {
      count = 0;
    } else {
      cud8 = 1;
      (void)WriteUserData(id, 0);
      cud8 = 0;
    }
    Release(this, id);
  } else {
    count = RecoverFromBodies(this, id);
  }
  sock_printf("%s recover %d mails END<br>\r\n", id, count);
  WriteLog(LOGFNw, 0, "R(%s): Recover user. (ID:%s)\n", Text(ipstr), id);
  return 1;
}

long CGI::RootUserImportFiles(char *id) {
  const std::string domain = Field(session->Domain, sizeof session->Domain);
  std::string rcpt = std::string(id) + "@" + (domain.empty() ? Text(rootsession.DOMAINNAME) : domain);
  if (domain.find('@') != std::string::npos) {
    rcpt = domain;
  }
  Release(this, id);
  PrintBriefHTMLHead();
  const std::string folder = std::string("./import/userd/") + id + "/";
  std::vector<std::string> names;
  FILESEARCH fs;
  for (int ok = fs.FindFirst(folder.c_str()); ok; ok = fs.FindNext()) {
    const char *name = fs.FindFileName();
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && fs.FindFileType() == 0) {
      names.emplace_back(name);
    }
  }
  fs.FindClose();
  int32_t count = 0;
  for (const std::string &name : names) {
    sock_printf("%s ", HtmlEscape(name).c_str());
    int32_t index = -1;
    const char *skip = "source file open fault";
    if (ImportOneMailFile(id, folder + name, rcpt, &index, &skip) == 1) {
      sock_printf("%010d.eml import<br>\r\n", index);
      count += 1;
    } else {
      sock_printf("skip (%s)<br>\r\n", skip);
    }
  }
  sock_printf("%s import %d mails END<br>\r\n", id, count);
  WriteLog(LOGFNw, 0, "R(%s): Import user. (ID:%s)\n", Text(ipstr), id);
  return 1;
}

long CGI::RootUserMoveStore(char *id) {
  const std::vector<SECTION800> records(userdata.section800, userdata.section800 + (userdata.section800 != nullptr
                                                                                          ? userdata.section800head.AtomNum
                                                                                          : 0));
  PrintBriefHTMLHead();
  char folder[MAILPATH_SIZE] = {};
  const std::string marker = GetRealMailFolder(id, 1, folder) == 1 ? std::string(folder) + "kelv2_eml_ver.txt" : "";
  struct stat st {};
  if (marker.empty() || ::stat(marker.c_str(), &st) == 0) {
    Release(this, id);
    sock_putstring("<tr><td>Already mail storage moved.</td></tr>\n");
    return 0;
  }
  // Outside conversion mode mail arrives meanwhile: the lock is held until the marker is written,
  // so that no body goes to the shared store after its copy was made.
  if (emlconv_flag != 0) {
    Release(this, id);
  }
  std::FILE *report = OpenLowerCased((std::string("./mailstorage_movefail_") + id + ".txt").c_str(), "wb");
  const auto line = [&](int32_t n, const char *what) {
    sock_printf("%010d.eml skip (%s)<br>\r\n", n, what);
    if (report != nullptr) {
      std::fprintf(report, "%010d.eml skip (%s)\r\n", n, what);
    }
  };
  int32_t moved = 0;
  bool failed = false;
  for (size_t k = records.size(); k-- > 0;) {
    const SECTION800 &m = records[k];
    const int32_t n = m.fnsector;
    if (n < 0 || n >= MAXINDEX) {
      line(n, "index limit error");
      continue;
    }
    char from[MAILPATH_SIZE] = {};
    char to[MAILPATH_SIZE] = {};
    char head[MAILPATH_SIZE] = {};
    if (MakeRealMailFolder(nullptr, nullptr, 0, m.RecvTime, n, 0, from, head, 0) != 1 ||
        MakeRealMailFolder(id, nullptr, 0, m.RecvTime, n, 0, to, head, 2) != 1) {
      continue;  // the body is in the account's folder already
    }
    const int r = CopyBodyDurably(from, to);
    if (r == 0) {
      line(n, "source eml file open fault");
    } else if (r < 0) {
      line(n, "destination eml file open fault");
      failed = true;
    } else {
      sock_printf("%010d.eml move<br>\r\n", n);
      moved += 1;
    }
  }
  // Without every body in place the account stays in the shared layout, and a later move goes on.
  if (!failed) {
    (void)WriteDurableFile(marker.c_str(), KELVVERSIONSTR, std::strlen(KELVVERSIONSTR), 1);
  }
  Release(this, id);
  sock_printf("%s mail storage move %d/%zu mails END<br>\r\n", id, moved, records.size());
  if (report != nullptr) {
    std::fprintf(report, "%s mail storage move %d/%zu mails\r\n", id, moved, records.size());
    (void)safefclose(report);
  }
  WriteLog(LOGFNw, 0, "R(%s): Move mail storage. (ID:%s)\n", Text(ipstr), id);
  return 1;
}

int32_t CGI::MoveForceEML(char *id, char *name, long cat, long index, long createtime) {
  std::string owner;
  const std::string domain = session != nullptr ? Field(session->Domain, sizeof session->Domain) : "";
  if (cat != 0) {
    owner = std::string(Text(name)) + "@" + Text(rootsession.DOMAINNAME);
  } else if (domain.empty()) {
    owner = std::string(Text(id)) + "@" + Text(rootsession.DOMAINNAME);
  } else if (domain.find('@') != std::string::npos) {
    owner = domain;
  } else {
    owner = std::string(Text(id)) + "@" + domain;
  }
  char from[MAILPATH_SIZE] = {};
  char to[MAILPATH_SIZE] = {};
  char head[MAILPATH_SIZE] = {};
  if (MakeRealMailFolder(nullptr, nullptr, 0, createtime, index, 0, from, head, 0) != 1) {
    return 0;
  }
  std::FILE *f = safefopen(from, "rb");
  if (f == nullptr) {
    return 0;
  }
  bool named = false;
  char line[1024];
  for (int n = 0; n < 20 && !named && safefgets(line, sizeof line, f) != nullptr; ++n) {
    named = std::strstr(line, owner.c_str()) != nullptr;
  }
  (void)safefclose(f);
  const char *ownerid = cat != 0 ? nullptr : id;
  const char *board = cat != 0 ? name : nullptr;
  if (!named || MakeRealMailFolder(ownerid, board, cat, createtime, index, 0, to, head, 2) != 1) {
    return 0;
  }
  return CopyBodyDurably(from, to) == 1 ? 1 : 0;
}
