// The console's seven whole-file editors: the welcome, warning and notice mails (a subject line,
// CR LF, the body) and the virus list, spam list, start-up configuration and site address list
// (the posted text as it is). Each page shows the file; a save replaces it whole through a
// temporary file, so a failed write keeps the old one. An empty subject or body of a mail removes
// the mail, which switches it off.
// The start-up configuration is refused, with the key named and nothing written, when a folder key
// leaves the installation folder, a log name is not a plain file name, the image converter is not
// an executable file outside the installation (nor a script, shell or interpreter) or the boot
// file is not one of the system's rc files.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cgi.h"
#include "charset.h"
#include "config.h"
#include "durable_files.h"
#include "language_pack.h"
#include "log.h"
#include "path_check.h"
#include "process.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

struct FileEditor {
  const char *job;
  const char *file;  // below ./data/; null: the start-up configuration ./data/<PGNAME>.cfg
  bool mail;
  int32_t saved;
  int32_t removed;
  int32_t openerror;
  const char *logline;
  const char *hint_en;
  const char *hint_ko;
  int rows;
};

const FileEditor kEditors[] = {
    {"RootGreetingMail", "greeting.mail", true, 206, 205, 188, "R(%s): Change greeting mail.\n",
     "Every account made by sign-up gets this welcome mail; left empty, none is sent.",
     "\xc8\xb8\xbf\xf8 \xb0\xa1\xc0\xd4\xc0\xb8\xb7\xce \xb8\xb8\xb5\xe7 \xbb\xf5 \xb0\xe8\xc1\xa4\xb8\xb6\xb4\xd9 \xc0\xcc \xc8\xaf\xbf\xb5 \xb8\xde\xc0\xcf\xc0\xbb \xba\xb8\xb3\xc0\xb4\xcf\xb4\xd9. \xba\xf1\xbf\xf6 \xb5\xce\xb8\xe9 \xba\xb8\xb3\xbb\xc1\xf6 \xbe\xca\xbd\xc0\xb4\xcf\xb4\xd9.", 20},
    {"RootWarningMail", "warning.mail", true, 225, 224, 199, "R(%s): Change warning mail.\n",
     "A warning mail is sent to the user reached account storation limit.",
     "\xb0\xe8\xc1\xa4 \xc0\xfa\xc0\xe5 \xc7\xd1\xb5\xb5\xbf\xa1 \xc0\xcc\xb8\xa5 \xbb\xe7\xbf\xeb\xc0\xda\xbf\xa1\xb0\xd4 \xb0\xe6\xb0\xed \xb8\xde\xc0\xcf\xc0\xbb \xba\xb8\xb3\xc0\xb4\xcf\xb4\xd9.", 20},
    {"RootNoticeMessage", "notice.msg", true, 223, 222, 198, "R(%s): Change notice message.\n",
     "The notification article is displayed in webmail.", "\xb0\xf8\xc1\xf6 \xb1\xdb\xc0\xba \xc0\xa5\xb8\xde\xc0\xcf\xbf\xa1 \xc7\xa5\xbd\xc3\xb5\xcb\xb4\xcf\xb4\xd9.", 20},
    {"RootVirusFilter", "virus.dat", false, 231, 0, 189, "R(%s): Change virus filter.\n",
     "Viruses are checked by attachment extension.", "\xb9\xd9\xc0\xcc\xb7\xaf\xbd\xba\xb4\xc2 \xc3\xb7\xba\xce \xc6\xc4\xc0\xcf\xc0\xc7 \xc8\xae\xc0\xe5\xc0\xda\xb7\xce \xb0\xcb\xbb\xe7\xc7\xd5\xb4\xcf\xb4\xd9.", 40},
    {"RootSpamFilter", "spam.dat", false, 230, 0, 189, "R(%s): Change spam filter.\n",
     "Spams are checked by subject or sender.", "\xbd\xba\xc6\xd4\xc0\xba \xc1\xa6\xb8\xf1\xc0\xcc\xb3\xaa \xba\xb8\xb3\xbd \xbb\xe7\xb6\xf7\xc0\xb8\xb7\xce \xb0\xcb\xbb\xe7\xc7\xd5\xb4\xcf\xb4\xd9.", 40},
    {"RootBaseConfig", nullptr, false, 271, 0, 190, "R(%s): Change base config.\n",
     "This content will apply for the base environment at starting.",
     "\xc0\xcc \xb3\xbb\xbf\xeb\xc0\xba \xbd\xc3\xc0\xdb\xc7\xd2 \xb6\xa7 \xb1\xe2\xba\xbb \xc8\xaf\xb0\xe6\xbf\xa1 \xc0\xfb\xbf\xeb\xb5\xcb\xb4\xcf\xb4\xd9.", 40},
    {"RootComAddr", "comaddr.dat", false, 232, 0, 191, "R(%s): Change common address.\n",
     "This content is showed for the common addressbook.", "\xc0\xcc \xb3\xbb\xbf\xeb\xc0\xba \xb0\xf8\xbf\xeb \xc1\xd6\xbc\xd2\xb7\xcf\xbf\xa1 \xc7\xa5\xbd\xc3\xb5\xcb\xb4\xcf\xb4\xd9.", 20},
};

const char kNotText[] = "This file is not text in this page's character set (EUC-KR); it cannot be edited here.";
const char kNotTextKo[] = "\xc0\xcc \xc6\xc4\xc0\xcf\xc0\xba \xc0\xcc \xc6\xe4\xc0\xcc\xc1\xf6\xc0\xc7 \xb9\xae\xc0\xda \xc1\xfd\xc7\xd5(EUC-KR)\xc0\xb8\xb7\xce \xb5\xc8 \xc5\xd8\xbd\xba\xc6\xae\xb0\xa1 \xbe\xc6\xb4\xcf\xbe\xee\xbc\xad \xbf\xa9\xb1\xe2\xbc\xad \xc6\xed\xc1\xfd\xc7\xd2 \xbc\xf6 \xbe\xf8\xbd\xc0\xb4\xcf\xb4\xd9.";

const char *Text(const char *s) { return s != nullptr ? s : ""; }

const FileEditor *EditorOf(const char *job) {
  for (const FileEditor &e : kEditors) {
    if (strcasecmp(job, e.job) == 0) {
      return &e;
    }
  }
  return nullptr;
}

std::string PathOf(const FileEditor &e) {
  return e.file != nullptr ? std::string("./data/") + e.file : std::string("./data/") + PGNAME + ".cfg";
}

std::string ReadWhole(const std::string &path) {
  std::string text;
  FILE *f = OpenLowerCased(path.c_str(), "rb");
  if (f == nullptr) {
    return text;
  }
  char buf[8192];
  size_t n;
  while ((n = safefread(buf, 1, sizeof buf, f)) > 0) {
    text.append(buf, n);
  }
  safefclose(f);
  return text;
}

std::string WithoutCr(const std::string &s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    if (c != '\r') {
      out.push_back(c);
    }
  }
  return out;
}

// A stored character EUC-KR lacks shows as itself and is posted back as the same reference, so a
// notice saved unchanged keeps every byte and never shows "&#" text.
std::string Escaped(const std::string &s) { return PageText(s); }

// A folder key's value: a relative path below the installation folder, no "..".
bool InsideFolder(const std::string &v) {
  return !v.empty() && v[0] != '/' && v.find("..") == std::string::npos && v.find('\\') == std::string::npos;
}

// Programs that run their first argument as a program: the converter is given an attachment
// written to disk, so none of these may be it. Names are compared after the links are resolved,
// by their stem (python3.11 is python).
bool Interpreter(const char *real) {
  static const char *const kStems[] = {"sh",    "bash",    "dash",   "rbash", "zsh",   "ksh",    "mksh",  "pdksh",
                                       "csh",   "tcsh",    "fish",   "ash",   "yash",  "busybox", "toybox", "python",
                                       "perl",  "ruby",    "php",    "node",  "nodejs", "lua",   "luajit", "tclsh",
                                       "wish",  "expect",  "awk",    "gawk",  "mawk",  "nawk",   "env",   "pwsh",
                                       "guile", "rscript", "r",      "java",  "jshell", "gdb",   "vim",   "vi",
                                       "emacs", "xargs",   "nice",   "nohup", "timeout", "sudo", "su",    "setsid",
                                       "stdbuf", "chroot", "flock",  "strace", "ltrace", "valgrind", "bwrap", "unshare"};
  const char *base = std::strrchr(real, '/');
  base = base != nullptr ? base + 1 : real;
  size_t stem = 0;
  while (base[stem] != '\0' && (std::isalpha(static_cast<unsigned char>(base[stem])) || base[stem] == '_')) {
    ++stem;
  }
  for (const char *name : kStems) {
    if (std::strlen(name) == stem && strncasecmp(base, name, stem) == 0) {
      return true;
    }
  }
  // A shell the system lists.
  FILE *f = std::fopen("/etc/shells", "r");
  bool listed = false;
  char line[PATH_MAX];
  char shell[PATH_MAX];
  while (f != nullptr && !listed && std::fgets(line, sizeof line, f) != nullptr) {
    line[std::strcspn(line, "\r\n")] = '\0';
    listed = line[0] == '/' && realpath(line, shell) != nullptr && std::strcmp(shell, real) == 0;
  }
  if (f != nullptr) {
    std::fclose(f);
  }
  return listed;
}

// A script names its interpreter on its first line.
bool Script(const char *real) {
  FILE *f = std::fopen(real, "rb");
  char head[2] = {};
  const bool script = f != nullptr && std::fread(head, 1, 2, f) == 2 && head[0] == '#' && head[1] == '!';
  if (f != nullptr) {
    std::fclose(f);
  }
  return script;
}

// The image converter: empty (none), or an executable regular file outside the installation that
// is neither a script nor a shell or other interpreter.
bool ConverterAllowed(const std::string &v) {
  if (v.empty()) {
    return true;
  }
  char real[PATH_MAX];
  char cwd[PATH_MAX];
  struct stat st;
  if (v[0] != '/' || realpath(v.c_str(), real) == nullptr || getcwd(cwd, sizeof cwd) == nullptr ||
      ::stat(real, &st) != 0 || !S_ISREG(st.st_mode) || access(real, X_OK) != 0 || Interpreter(real) ||
      Script(real)) {
    return false;
  }
  const size_t n = std::strlen(cwd);
  return !(std::strncmp(real, cwd, n) == 0 && (real[n] == '/' || real[n] == '\0'));
}

// The rc file the console may add the start command to: one of the system's boot scripts.
bool BootFileAllowed(const std::string &v) {
  return v == "/etc/rc.d/rc.local" || v == "/etc/rc.local";
}

// The first key of a posted start-up configuration that would be refused, or "" when none.
std::string RefusedConfigKey(const std::string &body) {
  size_t at = 0;
  while (at < body.size()) {
    size_t end = body.find('\n', at);
    std::string line = body.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? body.size() : end + 1;
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.empty() || std::strchr(";#/ \t", line[0]) != nullptr) {
      continue;
    }
    const size_t sp = line.find_first_of(" \t");
    const std::string key = line.substr(0, sp);
    std::string value = sp == std::string::npos ? "" : line.substr(line.find_first_not_of(" \t", sp) == std::string::npos
                                                                       ? line.size()
                                                                       : line.find_first_not_of(" \t", sp));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
      value.pop_back();
    }
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    const char *k = key.c_str();
    if (strcasecmp(k, "TEMPDIR") == 0 || strcasecmp(k, "STACKDIR") == 0 || strcasecmp(k, "WEBDIR") == 0 ||
        strcasecmp(k, "ZIPDIR") == 0) {
      if (!InsideFolder(value)) {
        return key;
      }
    } else if (strncasecmp(k, "LOGFN", 5) == 0) {
      if (!IsSafePathName(value.c_str(), PATHNAME_ADDRESS)) {
        return key;
      }
    } else if (strcasecmp(k, "IMAGECONVERTERPATH") == 0 && !ConverterAllowed(value)) {
      return key;
    } else if (strcasecmp(k, "BOOTRCFILE") == 0 && !BootFileAllowed(value)) {
      return key;
    }
  }
  return "";
}

void ShowEditor(CGI *cgi, const FileEditor &e, const char *saved = nullptr) {
  if (cgi->cmd_flag != 0) {
    return;
  }
  const std::string content = ReadWhole(PathOf(e));
  std::string subject;
  std::string body = content;
  if (e.mail) {
    const size_t nl = content.find('\n');
    subject = content.substr(0, nl);
    if (!subject.empty() && subject.back() == '\r') {
      subject.pop_back();
    }
    while (!subject.empty() && (subject.back() == ' ' || subject.back() == '\t')) {
      subject.pop_back();
    }
    subject = subject.substr(0, 1023);
    body = nl == std::string::npos ? "" : content.substr(nl + 1);
  }
  cgi->PrintCommonHTMLHead();
  cgi->PrintSavedLine(saved);
  // Only text the page can show and post back unchanged is offered: a save writes what is posted.
  if (!IsEucKrText(content.data(), content.size())) {
    cgi->sock_printf("<p id=\"nottext\">%s</p>\r\n", SPECLANGUAGE ? kNotText : kNotTextKo);
    cgi->PrintCommonHTMLTail();
    return;
  }
  cgi->sock_printf("<form name=\"Form4\" method=\"post\" action=\"/%s\">\r\n<input type=\"hidden\" name=\"Job\" "
                   "value=\"%s\"><input type=\"hidden\" name=\"OK\" value=\"Save\">\r\n",
                   PGNAME, e.job);
  cgi->PrintConsoleTokenField();
  cgi->sock_putstring("<table class=\"console\">\r\n");
  if (e.mail) {
    cgi->sock_printf("<tr><th>%s</th><td><input type=\"text\" name=\"Subject\" size=\"58\" maxlength=\"63\" "
                     "value=\"%s\"></td></tr>\r\n",
                     SPECLANGUAGE ? "Subject" : "\xc1\xa6\xb8\xf1", Escaped(subject).c_str());
  }
  // The text area shows the file as text: its markup is escaped, so "</textarea>" stays text. The
  // file goes out whole on its own: a formatted line has a bounded length.
  // The line end after the tag is dropped by the browser, so a text that begins with one keeps it.
  cgi->sock_printf("<tr><th>%s</th><td><textarea name=\"Body\" rows=\"%d\" style=\"width:98%%\">\r\n",
                   SPECLANGUAGE ? "Content" : "\xb3\xbb\xbf\xeb", e.rows);
  const std::string shown = Escaped(WithoutCr(body));
  cgi->sock_putstr(shown.data(), static_cast<int32_t>(shown.size()));
  cgi->sock_printf("</textarea></td></tr>\r\n</table>\r\n<input type=\"image\" src=\"%s/images/rootbutsave.gif\" "
                   "alt=\"%s\">\r\n<a href=\"javascript:helpview()\"><img src=\"%s/images/rooticon04.gif\" alt=\"?\"></a>"
                   "\r\n</form>\r\n<div id=\"help_print\" style=\"display:none\"><p>%s</p><a "
                   "href=\"javascript:helpclose()\">x</a></div>\r\n<script type=\"text/javascript\" "
                   "src=\"%s/images/rootaccount.js\"></script>\r\n",
                   IMGHOST, SPECLANGUAGE ? "Save" : "\xc0\xfa\xc0\xe5", IMGHOST, SPECLANGUAGE ? e.hint_en : e.hint_ko,
                   IMGHOST);
  cgi->PrintCommonHTMLTail();
}

long Saved(CGI *cgi, const FileEditor &e, int32_t text, bool log) {
  if (log) {
    WriteLog(LOGFNw, 0, e.logline, Text(cgi->ipstr));
  }
  if (cgi->cmd_flag != 0) {
    return cgi->ReturnCMD(1, 0, "Success");
  }
  // The page shows the file as it now is, under the line that says what was kept.
  ShowEditor(cgi, e, LPS(text));
  return 1;
}

long SaveEditor(CGI *cgi, const FileEditor &e) {
  const std::string path = PathOf(e);
  const char *body = cgi->search("Body");
  if (e.mail) {
    const char *subject = cgi->search("Subject");
    if (subject == nullptr || subject[0] == '\0' || body == nullptr || body[0] == '\0') {
      (void)RemoveIfPresent(path.c_str());
      return Saved(cgi, e, e.removed, false);
    }
    const std::string old = ReadWhole(path);
    const size_t nl = old.find('\n');
    const std::string text =
        std::string(subject) + "\r\n" + WithLineEndsOf(body, nl == std::string::npos ? std::string() : old.substr(nl + 1));
    if (!WriteDurableFile(path.c_str(), text.data(), text.size(), 1)) {
      cgi->ErrorPage(LPS(e.openerror));
      return 0;
    }
    return Saved(cgi, e, e.saved, true);
  }
  // The file keeps its own line ends (a browser posts CR LF whatever it showed).
  const std::string text = WithLineEndsOf(Text(body), ReadWhole(path));
  if (e.file == nullptr) {
    const std::string refused = RefusedConfigKey(text);
    if (!refused.empty()) {
      WriteLog(LOGFNw, 0, "R(%s): Base config refused. (key:%.40s)\n", Text(cgi->ipstr), refused.c_str());
      const std::string msg = std::string(LPS(190)) + " (" + Escaped(refused) + ")";
      cgi->ErrorPage(msg.c_str());
      return 0;
    }
  }
  if (!WriteDurableFile(path.c_str(), text.data(), text.size(), 1)) {
    cgi->ErrorPage(LPS(e.openerror));
    return 0;
  }
  if (e.file == nullptr) {
    (void)chmod(path.c_str(), 0600);
  }
  return Saved(cgi, e, e.saved, true);
}

long RunEditor(CGI *cgi, const char *job) {
  const FileEditor *e = EditorOf(job);
  if (e == nullptr) {
    return 0;
  }
  if (cgi->search("OK") == nullptr) {
    ShowEditor(cgi, *e);
    return 1;
  }
  return SaveEditor(cgi, *e);
}

}  // namespace

long CGI::ProcessRootGreetingMail() { return RunEditor(this, "RootGreetingMail"); }
long CGI::ProcessRootWarningMail() { return RunEditor(this, "RootWarningMail"); }
long CGI::ProcessRootNoticeMessage() { return RunEditor(this, "RootNoticeMessage"); }
long CGI::ProcessRootVirusFilter() { return RunEditor(this, "RootVirusFilter"); }
long CGI::ProcessRootSpamFilter() { return RunEditor(this, "RootSpamFilter"); }
long CGI::ProcessRootBaseConfig() { return RunEditor(this, "RootBaseConfig"); }
long CGI::ProcessRootComAddr() { return RunEditor(this, "RootComAddr"); }
