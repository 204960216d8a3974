// The page-value macros of the templates: IMGHOST and USERPHOTOTAG, GetTime, PrintReturnValue,
// PrintPassword (prints nothing: no password is ever shown), CheckGroup and ForwardIndexes (the
// checked fields of the request), the receiver history (History, HistoryMobile), the server notice
// (NoticeMessage, marked seen), PrintSystemWarning (the folders the server cannot write) and
// ClearCUD (the changed user data written at once).
//
// Every text taken from a file or the request prints escaped. Error contract: a missing file or
// folder prints nothing; a failed ClearCUD write keeps the dirty flags, so the end of the request
// writes again and shows its failure. Nothing is logged.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cgi.h"
#include "config.h"
#include "path_check.h"
#include "process.h"
#include "template_engine.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

constexpr size_t kHistoryShown = 20;
constexpr size_t kHistoryNameMax = 63;
constexpr size_t kIndexNameMax = 15;

// The request's fields whose name begins with "Check" (any case): name rest and value.
template <typename F>
void EachCheckField(CGI *c, F f) {
  for (int32_t slot = 0;; slot += 2) {
    const char *name = c->searchN(slot);
    if (name == nullptr) {
      return;
    }
    const char *value = c->searchN(slot + 1);
    if (strncasecmp(name, "Check", 5) == 0) {
      f(name + 5, value != nullptr ? value : "");
    }
  }
}

struct HistoryEntry {
  std::string email;
  int64_t mtime;
};

// Up to 20 receivers of ./history/receiver/<ID>/ in directory order, then newest first.
std::vector<HistoryEntry> ReadHistory(CGI *c) {
  std::vector<HistoryEntry> out;
  if (c->ID == nullptr || !IsSafePathName(c->ID, PATHNAME_ID)) {
    return out;
  }
  std::string folder = std::string("./history/receiver/") + c->ID + "/";
  for (char &ch : folder) {
    ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  }
  DIR *d = opendir(folder.c_str());
  if (d == nullptr) {
    return out;
  }
  while (out.size() < kHistoryShown) {
    const struct dirent *e = readdir(d);
    if (e == nullptr) {
      break;
    }
    struct stat st {};
    if (e->d_name[0] == '.' || lstat((folder + e->d_name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
      continue;
    }
    out.push_back({std::string(e->d_name).substr(0, kHistoryNameMax), static_cast<int64_t>(st.st_mtime)});
  }
  closedir(d);
  std::stable_sort(out.begin(), out.end(), [](const HistoryEntry &a, const HistoryEntry &b) { return a.mtime > b.mtime; });
  return out;
}

// Writes, reads back and removes path: 1 when all three worked.
int WritePermission(const std::string &path) {
  static const char probe[] = "writetest";
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    return 0;
  }
  const bool wrote = std::fwrite(probe, 1, sizeof probe, f) == sizeof probe;
  const bool closed = std::fclose(f) == 0;
  char back[sizeof probe] = {};
  f = std::fopen(path.c_str(), "rb");
  const bool read = f != nullptr && std::fread(back, 1, sizeof back, f) == sizeof back;
  if (f != nullptr) {
    std::fclose(f);
  }
  const bool removed = std::remove(path.c_str()) == 0;
  return wrote && closed && read && std::memcmp(back, probe, sizeof probe) == 0 && removed ? 1 : 0;
}

bool Loaded(const CGI *c) { return c->valideuserdata != 0 && c->session != nullptr; }

}  // namespace

namespace macros {

void IMGHOSTValue(CGI *c, char *) { c->PrintEscaped(IMGHOST); }

void USERPHOTOTAGValue(CGI *c, char *) { c->sock_putstring(USERPHOTOTAG); }

void GetTime(CGI *c, char *) {
  c->sock_printf("%04d.%02d.%02d %02d:%02d", ltime.tm_year + 1900, ltime.tm_mon + 1, ltime.tm_mday, ltime.tm_hour,
                 ltime.tm_min);
}

// The first line of a save's answer, whole: a line that names a file and its address is longer
// than a template value holds.
void SavedText(CGI *c, char *) { c->PrintEscaped(c->savedline.substr(0, c->savedline.find('\n')).c_str(), 0); }

// The lines of a save's report after its first (which SavedText gives), as a list.
void SavedDetails(CGI *c, char *) {
  const size_t first = c->savedline.find('\n');
  if (first == std::string::npos) {
    return;
  }
  c->sock_putstring("<ul class=\"refused\" id=\"refused\">\r\n");
  for (size_t at = first + 1; at <= c->savedline.size();) {
    size_t end = c->savedline.find('\n', at);
    end = end == std::string::npos ? c->savedline.size() : end;
    c->sock_putstring("<li>");
    c->PrintEscaped(c->savedline.substr(at, end - at).c_str());
    c->sock_putstring("</li>\r\n");
    at = end + 1;
  }
  c->sock_putstring("</ul>\r\n");
}

void PrintReturnValue(CGI *c, char *) { c->sock_printf("%d", static_cast<int>(c->return_value)); }

// An account's password is never printed: the page gets nothing.
void PrintPassword(CGI *, char *) {}

void CheckGroup(CGI *c, char *) {
  EachCheckField(c, [c](const char *, const char *value) {
    c->PrintEscaped(value);
    c->sock_putstring(";\n");
  });
}

void ForwardIndexes(CGI *c, char *) {
  if (c->search("groupmail") != nullptr) {
    return;
  }
  EachCheckField(c, [c](const char *rest, const char *) {
    const std::string index = std::string(rest).substr(0, kIndexNameMax);
    if (!index.empty()) {
      c->PrintEscaped(index.c_str());
      c->sock_putstring("|");
    }
  });
}

void HistoryMobile(CGI *c, char *) {
  int i = 0;
  for (const HistoryEntry &e : ReadHistory(c)) {
    std::vector<char> name(e.email.begin(), e.email.end());
    name.push_back('\0');
    const std::string safe = HtmlSafe(replacespace(name.data(), '_'));
    c->sock_printf("<li><input type='checkbox' name='Check%d' value='%s'> ", i++, safe.c_str());
    c->sock_printf("%s</li>\n", safe.c_str());
  }
}

void History(CGI *c, char *) {
  for (const HistoryEntry &e : ReadHistory(c)) {
    c->PrintEscaped(e.email.c_str());
    c->sock_putstring("|");
  }
}

void NoticeMessage(CGI *c, char *) {
  const char *path = "./data/notice.msg";
  FILE *f = std::fopen(path, "rb");
  char line[256];
  if (f == nullptr || ReadLineFromFile(f, line, sizeof line) != 1) {
    if (f != nullptr) {
      std::fclose(f);
    }
    return;
  }
  c->sock_putstring("<h3>");
  c->PrintEscaped(line);
  c->sock_putstring("</h3>\r\n");
  while (ReadLineFromFile(f, line, sizeof line) == 1) {
    c->PrintEscaped(line);
    c->sock_putstring("<br>\r\n");
  }
  struct stat st {};
  const bool dated = fstat(fileno(f), &st) == 0;
  std::fclose(f);
  if (dated && Loaded(c)) {
    c->session->NoticeTime = static_cast<int32_t>(st.st_mtime);
    c->cud1 = 1;
    c->cud = 1;
  }
}

void PrintSystemWarning(CGI *c, char *) {
  static const char *const kFolders[] = {"backup/", "backup/board/", "backup/user/", "backup/userd/", "data/",
                                         "data/backup/", "data/backup/user/", "data/backup/userd/", "data/board/",
                                         "data/cal/", "data/head/", "data/mail/", "data/send/", "data/user/",
                                         "data/userd/", "logs/", "mx/", "session/", "spam/"};
  c->sock_putstring("<ul type=disk>\n");
  bool failed = false;
  for (const char *folder : kFolders) {
    if (!WritePermission(std::string("./") + folder + "writetest.tmp")) {
      c->sock_printf("<li>Disk write permission error at '%s'\n", folder);
      failed = true;
    }
  }
  if (!WritePermission(std::string(TEMPDIR) + "writetest.tmp")) {
    c->sock_putstring("<li>Disk write permission error at 'temp/'\n");
    failed = true;
  }
  if (!failed) {
    c->sock_putstring("<li><font color='black'>Config complete.</font>\n");
  }
  c->sock_putstring("</ul>\n");
}

void ClearCUD(CGI *c, char *) {
  // A view reads the account without the user lock: its changes are written at its end, under it.
  if (!c->cud || c->ID == nullptr || !Loaded(c) || c->userlock_flag != 1) {
    return;
  }
  if (c->WriteUserData(c->ID, 0) != 1) {
    return;  // the flags stay: the end of the request writes again and shows the failure
  }
  c->cud = c->cud_ = c->cud0 = c->cud1 = c->cud2 = c->cud3 = c->cud4 = c->cud5 = c->cud6 = c->cud7 = c->cud8 =
      c->cud9 = c->cud6c = c->cud7c = 0;
}

}  // namespace macros
