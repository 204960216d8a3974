// The console's system page (Job RootSystemInfo) and its whole-server actions: restart, stop and
// recover through the main role, start at boot, the backup of ./data/, the cleanup of temporary
// and old files and the block-list download; the log and queue viewer are behind ViewLog. Every
// action comes as a post of this session's form (the dispatcher checks it). The cleanup keeps to
// its folders and leaves files changed within the last hour (mails being received, live sessions).
#include "root_system_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cgi.h"
#include "config.h"
#include "console_session.h"
#include "control_client.h"
#include "defs.h"
#include "language_pack.h"
#include "log.h"
#include "process.h"
#include "rootsession.h"
#include "settings_record.h"
#include "system_view.h"
#include "text_utils.h"
#include "tree_walk.h"
#include "wrappers.h"

namespace {

// The questions before a restart, an arrange and a backup over the last one (language pack).
constexpr int32_t kLpsAskRestart = 371;
constexpr int32_t kLpsAskArrange = 372;
constexpr int32_t kLpsAskBackup = 374;

struct SystemText {
  const char *en;
  const char *ko;
};

const SystemText kSystemTexts[] = {
#define SYSTEM_TEXT(id, en, ko) {en, ko},
#include "system_page_texts.def"
#undef SYSTEM_TEXT
};

constexpr const char *kRblMarker = "./rblupdate.ing";
constexpr const char *kFirstRblList = "./data/kisarbl_1.txt";
constexpr int64_t kRblMarkerAge = 3600;
constexpr int64_t kRblListAge = 86400;
// Files changed more recently than this are in use: the cleanup leaves them.
constexpr int64_t kCleanupQuietAge = 3600;

const char *Text(const char *s) { return s != nullptr ? s : ""; }

// Seconds since path was modified, or -1 when it does not exist.
int64_t AgeOf(const char *path, int64_t now) {
  struct stat st;
  if (::stat(path, &st) != 0) {
    return -1;
  }
  return now - static_cast<int64_t>(st.st_mtime);
}

// The web role serving this request: a worker's parent. A restart starts a new one.
long WebRolePid() { return static_cast<long>(getppid()); }

// 1 when every role the main role starts answers its control endpoint (LOG answers no probe).
int EveryRoleAnswers() {
  std::vector<int32_t> roles = {ROLE_MAIN, ROLE_FREE, ROLE_BACK, ROLE_HTTP};
  if (!emlconv_flag) {
    for (int32_t r : {ROLE_SEND, ROLE_RETURN, ROLE_LIST, ROLE_TOOL, ROLE_SMTP, ROLE_RELAY, ROLE_POP3, ROLE_IMAP}) {
      roles.push_back(r);
    }
  }
  if (MULTIHTTP) {
    for (int32_t r : {ROLE_HTTP1, ROLE_HTTP2, ROLE_HTTP3}) {
      roles.push_back(r);
    }
  }
  for (int32_t r : roles) {
    if (!RoleAnswers(r, 1000)) {
      return 0;
    }
  }
  return 1;
}

// The restart page asks this until the web role is a new one and every role answers, then opens
// the system page; the console session outlives the restart.
void PrintRestartPage(CGI *cgi, int32_t text) {
  cgi->PrintCommonHTMLHead();
  cgi->sock_printf("<p id=\"restarting\">%s</p>\r\n<p><a id=\"systemlink\" href=\"/%s?Job=RootSystemInfo\">%s</a></p>\r\n"
                   "<script type=\"text/javascript\">\r\n(function () {\r\n  var before = \"%ld\";\r\n"
                   "  function ask() {\r\n    fetch(\"/%s?Job=RootSystemInfo&RolesAnswer=1\", {credentials: \"same-origin\", "
                   "cache: \"no-store\"})\r\n      .then(function (r) { return r.text(); })\r\n"
                   "      .then(function (t) {\r\n        var m = /roles (\\d+) ([01])/.exec(t);\r\n"
                   "        if (m && m[1] !== before && m[2] === \"1\") { location.href = \"/%s?Job=RootSystemInfo\"; }\r\n"
                   "        else { setTimeout(ask, 2000); }\r\n      }, function () { setTimeout(ask, 2000); });\r\n  }\r\n"
                   "  setTimeout(ask, 2000);\r\n})();\r\n</script>\r\n",
                   LPS(text), PGNAME, LPS(999), WebRolePid(), PGNAME, PGNAME);
  cgi->PrintCommonHTMLTail();
}

// ControlJob 1, 2 and 11: 1 when the main role took the request and the answer has gone out.
int ServerControl(CGI *cgi, int32_t code) {
  const int32_t request = code == 1 ? CTRL_RESTART : (code == 2 ? CTRL_STOP : CTRL_RECOVER);
  if (systemcall(request, "", PROTOCOL, AUTHPORT) != 0) {
    return 0;
  }
  const int32_t text = code == 1 ? 210 : (code == 2 ? 211 : 212);
  if (code == 2) {
    cgi->PrintCommonHTMLHead();
    cgi->sock_printf("<p id=\"stopping\">%s</p>\r\n", LPS(text));
    cgi->PrintCommonHTMLTail();
  } else {
    PrintRestartPage(cgi, text);
  }
  WriteLog(LOGFNw, 0, code == 2 ? "R(%s): Stop server.\n" : "R(%s): Restart server.\n", Text(cgi->ipstr));
  (void)cgi->ExitProgramFirst();
  return 1;
}

void BackupRoot(CGI *cgi) {
  MakeTempSystemEnv(-2);
  // The line stands on the system page that follows, not on a notice that reloads without it.
  cgi->SetSaveAnswer(220);
  WriteLog(LOGFNw, 0, "R(%s): Backup root data.\n", Text(cgi->ipstr));
}

void RemoveOldRoot(CGI *cgi) {
  const int64_t cutoff = static_cast<int64_t>(cgi->gtime) - kCleanupQuietAge;
  const auto quiet = [cutoff](const struct stat &st) { return static_cast<int64_t>(st.st_mtime) < cutoff; };
  const TreeVisitor any = [&quiet](const std::string &, const char *, const struct stat &st) {
    return quiet(st) ? 1 : 0;
  };
  const TreeVisitor files = [&quiet](const std::string &, const char *, const struct stat &st) {
    return S_ISREG(st.st_mode) && quiet(st) ? 1 : 0;
  };
  const char *cookie = cgi->GetCookie(kConsoleCookie);
  const std::string own = std::string("console_") + Text(cookie) + ".ses";
  const TreeVisitor sessions = [&](const std::string &path, const char *name, const struct stat &st) {
    return own != name && files(path, name, st) ? 1 : 0;
  };
  const time_t now = cgi->gtime;
  struct tm local;
  localtime_r(&now, &local);
  const int32_t yyyymm = (local.tm_year + 1900) * 100 + local.tm_mon + 1;
  const TreeVisitor logs = [&](const std::string &path, const char *name, const struct stat &st) {
    return LogFileExpired(name, yyyymm) && files(path, name, st) ? 1 : 0;
  };
  const std::string temp = TEMPDIR;
  PruneTree("./history/receiver/", SubFolders::kWalkAndRemove, any);
  PruneTree("./mx/", SubFolders::kWalkAndRemove, any);
  PruneTree("./session/", SubFolders::kSkip, sessions);
  PruneTree("./session/list/", SubFolders::kWalkAndRemove, any);
  PruneTree(temp + "content/", SubFolders::kWalkAndRemove, any);
  PruneTree(temp, SubFolders::kSkip, files);
  PruneTree("./logs/", SubFolders::kSkip, logs);
  cgi->SetSaveAnswer(213);
  WriteLog(LOGFNw, 0, "R(%s): Remove old file.\n", Text(cgi->ipstr));
}

// The marker is made exclusively, so of two requests only one downloads; one left behind by an
// interrupted request is taken as stale after an hour.
void DownloadRbl(CGI *cgi) {
  const int64_t now = cgi->gtime;
  if (AgeOf(kRblMarker, now) >= kRblMarkerAge) {
    (void)std::remove(kRblMarker);
  }
  const int fd = open(kRblMarker, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return;
  }
  close(fd);
  const int64_t age = AgeOf(kFirstRblList, now);
  if (age < 0 || age >= kRblListAge) {
    if (cgi->RealProcessRblRecvCore() == 1) {
      WriteLog(LOGFNw, 0, "R(%s): Update RBL file by command.\n", Text(cgi->ipstr));
    }
    cgi->SetSaveAnswer(226);
  } else {
    cgi->SetSaveAnswer(227);
  }
  (void)std::remove(kRblMarker);
}

std::string RblState() {
  struct stat st;
  if (::stat(kFirstRblList, &st) != 0) {
    return ST(S_RBLNONE);
  }
  if (st.st_size < 1024) {
    return ST(S_RBLBAD);
  }
  struct tm t;
  const time_t when = st.st_mtime;
  localtime_r(&when, &t);
  char text[160];
  std::snprintf(text, sizeof text, ST(S_RBLAT), t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min);
  return text;
}

void Row(CGI *cgi, SystemTextId label) { cgi->sock_printf("<tr><th>%s</th><td>", ST(label)); }

}  // namespace

const char *ST(SystemTextId id) { return SPECLANGUAGE ? kSystemTexts[id].en : kSystemTexts[id].ko; }

std::string SystemHtml(const char *text) { return PageText(Text(text)); }

long LogFileCount() {
  long n = 0;
  PruneTree("./logs/", SubFolders::kSkip, [&n](const std::string &, const char *, const struct stat &st) {
    n += S_ISREG(st.st_mode) ? 1 : 0;
    return 0;
  });
  return n;
}

std::string PackText(int32_t text, long n, const char *what) { return FillLpsText(LPS(text), Text(what), &n, 1); }

void PrintSystemAction(CGI *cgi, const char *field, const char *value, const char *label, const char *title,
                       const char *ask) {
  const std::string question = ask != nullptr ? " data-ask=\"" + SystemHtml(ask) + "\" onsubmit=\"return "
                                                "confirm(this.getAttribute('data-ask'))\""
                                              : std::string();
  cgi->sock_printf("<form method=\"post\" action=\"/%s\" style=\"display:inline\"%s><input type=\"hidden\" "
                   "name=\"Job\" value=\"RootSystemInfo\"><input type=\"hidden\" name=\"%s\" value=\"%s\">",
                   PGNAME, question.c_str(), field, value);
  cgi->PrintConsoleTokenField();
  cgi->sock_printf("<input type=\"submit\" value=\"%s\" title=\"%s\"></form>\r\n", SystemHtml(label).c_str(),
                   SystemHtml(title).c_str());
}

long CGI::CommonControl(long code) {
  switch (code) {
    case 3:
      (void)RegisterService(1, BOOTRCFILE);
      break;
    case 4:
      (void)RegisterService(0, BOOTRCFILE);
      break;
    case 12:
      (void)RegisterService(2, BOOTRCFILE);
      break;
    case 5:
      return IsRegisterService(BOOTRCFILE);
    default:
      break;
  }
  return 0;
}

void CGI::ShowRootSystemInfo() {
  PrintCommonHTMLHead();
  sock_putstring("<table class=\"console\">\r\n");
  Row(this, S_VERSION);
  sock_printf("%s%s</td></tr>\r\n", KELVVERSIONSTR, emlconv_flag != 0 ? " for EML Conv" : "");
  Row(this, S_SYSINFO);
  sock_printf("%s</td></tr>\r\n", ST(S_SYSINFOLINE));
  Row(this, S_CURSTART);
  sock_printf("%s</td></tr>\r\n", ST(IsRegisterService(BOOTRCFILE) == 1 ? S_AUTO : S_MANUAL));
  Row(this, S_CHANGESTART);
  PrintSystemAction(this, "ControlJob", "4", ST(S_MANUALSTART), ST(S_MANUALSTART));
  PrintSystemAction(this, "ControlJob", "3", ST(S_AUTOSTART), ST(S_AUTOSTART));
  sock_putstring("</td></tr>\r\n");
  Row(this, S_CONTROL);
  char label[160];
  std::snprintf(label, sizeof label, ST(S_RESTART), rootsession.DOMAINNAME);
  PrintSystemAction(this, "ControlJob", "1", label, ST(S_RESTARTTITLE),
                    PackText(kLpsAskRestart, 0, rootsession.DOMAINNAME).c_str());
  std::snprintf(label, sizeof label, ST(S_STOP), rootsession.DOMAINNAME);
  PrintSystemAction(this, "ControlJob", "2", label, ST(S_STOPTITLE),
                    PackText(284, 0, rootsession.DOMAINNAME).c_str());
  sock_putstring("</td></tr>\r\n");
  Row(this, S_EXTRA);
  PrintSystemAction(this, "BackupRoot", "1", ST(S_BACKUP), ST(S_BACKUPTITLE), LPS(kLpsAskBackup));
  PrintSystemAction(this, "RemoveOldRoot", "1", ST(S_ARRANGE), ST(S_ARRANGETITLE), LPS(kLpsAskArrange));
  PrintSystemAction(this, "DownloadRBL", "1", ST(S_RBL), ST(S_RBLTITLE));
  sock_printf("(%s)</td></tr>\r\n", RblState().c_str());
  Row(this, S_SYSLOG);
  sock_printf("<a href=\"/%s?Job=RootSystemInfo&amp;ViewLog=1\" title=\"%s\">%s</a>\r\n", PGNAME, ST(S_OPENLOGTITLE),
              ST(S_OPENLOG));
  sock_printf("<a id=\"queuelink\" href=\"/%s?Job=RootSystemInfo&amp;ViewLog=8\">%s</a>\r\n", PGNAME, ST(S_VIEW8));
  PrintSystemAction(this, "ViewLog", "0", ST(S_DELLOG), ST(S_DELLOGTITLE), PackText(282, LogFileCount(), "").c_str());
  sock_printf("</td></tr>\r\n</table>\r\n<p><a href=\"javascript:helpview()\">?</a></p>\r\n<div id=\"help_print\" "
              "style=\"display:none\"><p>%s</p><p>%s</p><p>%s</p><a href=\"javascript:helpclose()\">x</a></div>\r\n"
              "<script type=\"text/javascript\" src=\"%s/images/rootaccount.js\"></script>\r\n",
              SystemHtml(ST(S_HINTBACKUP)).c_str(), SystemHtml(ST(S_HINTARRANGE)).c_str(),
              SystemHtml(ST(S_HINTRBL)).c_str(), IMGHOST);
  PrintCommonHTMLTail();
}

long CGI::ProcessRootSystemInfo() {
  if (search("RolesAnswer") != nullptr) {
    sock_printf("roles %ld %d\n", WebRolePid(), EveryRoleAnswers());
    return 0;
  }
  if (const char *control = search("ControlJob")) {
    const int32_t code = std::atoi(control);
    if ((code == 1 || code == 2 || code == 11) && ServerControl(this, code)) {
      return 0;
    }
    if (code == 3 || code == 4 || code == 5 || code == 12) {
      (void)CommonControl(code);
    }
  }
  if (search("BackupRoot") != nullptr) {
    BackupRoot(this);
  }
  if (search("RemoveOldRoot") != nullptr) {
    RemoveOldRoot(this);
  }
  if (search("DownloadRBL") != nullptr) {
    DownloadRbl(this);
  }
  if (const char *view = search("ViewLog")) {
    ShowRootSystemInfoView(ATOI(view));
  } else {
    ShowRootSystemInfo();
  }
  return 1;
}
