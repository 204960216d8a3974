// Job RootFV: the console's file manager over the installation folder "./". Every path and name
// passes the path jail with "./" as root, and no symbolic link is followed; the server's
// executable, its start scripts, its configuration, the settings record, ./control/ and the
// console's session files are never deleted, renamed, overwritten or edited. Every verb is a
// POST with the console's anti-forgery field (the dispatcher checks it); showing a folder is a GET.
// The verbs are the web folders' (groups/webfolder_verbs.h) without quotas; the console's
// clipboard is TEMPDIR rootpaste, readable by its owner only.
//
// Error contract: a refused path gets the answer page ("Access Denied." or "Do not find path.");
// a verb that cannot act does nothing; a verb on a protected file is logged to the web log.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cgi.h"
#include "charset.h"
#include "config.h"
#include "console_session.h"
#include "durable_files.h"
#include "httpserver.h"
#include "language_pack.h"
#include "log.h"
#include "path_jail.h"
#include "process.h"
#include "role_start.h"
#include "text_utils.h"
#include "upload_gate.h"
#include "webfolder_verbs.h"
#include "wrappers.h"

namespace {

// The question before a folder's removal and the lines that answer one refused (language pack).
constexpr int32_t kLpsAskRemoveFolder = 93;
constexpr int32_t kLpsServerFolder = 54;
constexpr int32_t kLpsFolderNotEmpty = 55;

struct RootText {
  const char *en;
  const char *ko;
};

enum RootTextId {
#define ROOTFV_TEXT(id, en, ko) id,
#include "root_file_texts.def"
#undef ROOTFV_TEXT
};

const RootText kTexts[] = {
#define ROOTFV_TEXT(id, en, ko) {en, ko},
#include "root_file_texts.def"
#undef ROOTFV_TEXT
};

std::string T(RootTextId id) {
  std::string out;
  AppendHtmlEscaped(&out, SPECLANGUAGE ? kTexts[id].en : kTexts[id].ko);
  return out;
}

std::string Html(const std::string &s) { return PageText(s); }

std::string Url(const std::string &s) {
  std::string out;
  AppendPercentEncoded(&out, s.c_str(), "/");
  return out;
}

void Put(CGI *c, const std::string &s) { c->sock_putstr(s.data(), static_cast<int32_t>(s.size())); }

std::string Real(const std::string &p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

// What no verb of the console may change.
std::vector<std::string> Protected() {
  std::vector<std::string> out;
  const std::string cfg = std::string("./data/") + (PGNAME[0] == '/' ? PGNAME + 1 : PGNAME) + ".cfg";
  for (const std::string &p : {std::string(PROGRAMPATH), std::string("./smtp"), std::string("./smtpd"), cfg,
                               std::string("./data/root.data")}) {
    const std::string r = Real(p);
    if (!r.empty()) {
      out.push_back(r);
    }
  }
  // ./session/ holds the console's session files, every other file there is the roles' own;
  // ./data/ holds the server's configuration and data lists (domains, virtual addresses, boards,
  // mailing lists), accounts and mail: one "Clean" there once took the domains and boards away.
  for (const char *folder : {"./control", "./session", "./data"}) {
    const std::string r = Real(folder);
    if (!r.empty()) {
      out.push_back(r + "/");
    }
  }
  return out;
}

std::string Hidden(const char *name, const std::string &value) {
  return std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" + Html(value) + "\">";
}

// A small POST form with one button: the Part's links that change something.
// ask: the question the form asks before it is sent (its attributes), or empty.
std::string PostButton(CGI *c, const std::string &folder, const char *work, const std::string &label,
                       const std::vector<std::pair<const char *, std::string>> &fields,
                       const std::string &ask = std::string()) {
  std::string f = "<form method=\"post\" action=\"" + Html(PGNAME) + "\" style=\"display:inline\"" + ask + ">" +
                  Hidden("Job", "RootFV") + Hidden("path", folder) + Hidden("work", work) +
                  Hidden(kConsoleTokenField, c->consoletoken);
  for (const auto &kv : fields) {
    f += Hidden(kv.first, kv.second);
  }
  return f + "<input type=\"submit\" class=\"linkbutton\" value=\"" + label + "\"></form>";
}

// The same for a row of the file list: the list is a form, which may hold no form, so the form
// goes after it (into *forms) and the row's button sends it by its form attribute.
std::string RowButton(CGI *c, const std::string &folder, const char *work, const std::string &label,
                      const std::pair<const char *, std::string> &field, const std::string &ask, const std::string &id,
                      std::string *forms) {
  *forms += "<form id=\"" + id + "\" method=\"post\" action=\"" + Html(PGNAME) + "\"" + ask + ">" + Hidden("Job", "RootFV") +
            Hidden("path", folder) + Hidden("work", work) + Hidden(kConsoleTokenField, c->consoletoken) +
            Hidden(field.first, field.second) + "</form>\r\n";
  return "<input type=\"submit\" class=\"linkbutton\" form=\"" + id + "\" value=\"" + label + "\">";
}

std::string FvLink(const std::string &folder) { return std::string(PGNAME) + "?Job=RootFV&path=" + Url(folder); }

void Answer(CGI *c, const char *message) {
  c->PrintCommonHTMLHead();
  c->sock_putstring(message);
  c->sock_putstring("</td></tr>\r\n</table>\r\n</td></tr>\r\n</table>\r\n");
  c->PrintCommonHTMLTail();
}

struct Entry {
  std::string name;
  bool folder = false;
  uint64_t size = 0;
  int64_t mtime = 0;
};

std::vector<Entry> List(const std::string &folder) {
  std::vector<Entry> out;
  FILESEARCH fs;
  if (fs.FindFirst(folder.c_str())) {
    do {
      const char *n = fs.FindFileName();
      if (n == nullptr || std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0) {
        continue;
      }
      struct stat st {};
      if (lstat((folder + n).c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
        continue;  // links, sockets, devices and pipes are not offered
      }
      Entry e;
      e.name = std::string(n).substr(0, 127);
      e.folder = S_ISDIR(st.st_mode);
      e.size = e.folder ? 0 : static_cast<uint64_t>(st.st_size);
      e.mtime = st.st_mtime;
      out.push_back(e);
    } while (fs.FindNext());
    fs.FindClose();
  }
  std::sort(out.begin(), out.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
  return out;
}

std::string Commas(uint64_t v) {
  char num[32];
  return convnumformat(static_cast<uint32_t>(v > 0xffffffffu ? 0xffffffffu : v), num);
}

// The content as the edit form's script string: the page's script stays whole whatever it holds.
std::string ScriptContent(const std::string &bytes) {
  std::string out;
  for (const char ch : bytes) {
    switch (ch) {
      case '\r':
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n\"\r\n+\"";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '<':
        out += "\"+\"<\"+\"";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

std::string FileBytes(const std::string &file) {
  std::string bytes;
  FILE *f = std::fopen(file.c_str(), "rb");
  if (f != nullptr) {
    char buf[1024];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
      bytes.append(buf, n);
    }
    std::fclose(f);
  }
  return bytes;
}

void EditForm(CGI *c, const FolderWork &w, const std::string &file) {
  std::string bytes;
  FILE *f = std::fopen(file.c_str(), "rb");
  bool binary = false;
  if (f != nullptr) {
    char buf[1024];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
      bytes.append(buf, n);
      binary = binary || std::memchr(buf, '\0', n) != nullptr;
    }
    std::fclose(f);
  }
  Put(c, "<h4>" + T(R_EDITION) + " (" + Html(file) + ")</h4>\r\n<form name=\"Form10\" method=\"post\" action=\"" +
             Html(PGNAME) + "\">" + Hidden("Job", "RootFV") + Hidden("path", w.folder) + Hidden("work", "edit") +
             Hidden("fn", file) + Hidden(kConsoleTokenField, c->consoletoken) + "\r\n");
  // Only text the page can show and post back unchanged is offered (UTF-8 is not, here).
  const bool foreign = !binary && !IsEucKrText(bytes.data(), bytes.size());
  if (foreign) {
    Put(c, "<p id=\"nottext\">" + T(R_NOTTEXT) + "</p>\r\n");
  }
  binary = binary || foreign;
  if (!binary) {
    Put(c, "<textarea name=\"body\" id=\"body\" rows=20 cols=90></textarea><br><input type=\"submit\" id=\"editsave\" "
           "value=\"" + T(R_SAVE) + "\">\r\n");
  }
  Put(c, "</form>\r\n");
  if (!binary && f != nullptr) {
    Put(c, "<script language=JavaScript>\r\nForm10.body.value = \"" + ScriptContent(bytes) + "\";\r\n</script>\r\n");
  }
}

void NameForm(CGI *c, const FolderWork &w, RootTextId title, const char *work, const char *key, const std::string &keyvalue,
              const std::string &name) {
  Put(c, "<h4>" + T(title) + "</h4>\r\n<form method=\"post\" action=\"" + Html(PGNAME) + "\">" + Hidden("Job", "RootFV") +
             Hidden("path", w.folder) + Hidden("work", work) + Hidden(key, keyvalue) +
             Hidden(kConsoleTokenField, c->consoletoken) + "<input type=\"text\" name=\"Name\" id=\"Name\" value=\"" +
             Html(name) + "\"> <input type=\"submit\" value=\"" + T(R_SAVE) + "\"></form>\r\n");
}

void LogProtected(CGI *c, const FolderWork &w, const std::string &path) {
  if (IsProtected(w, path)) {
    WriteLog(LOGFNw, 0, "R(%s): File manager refused a protected file. (%.200s)\n", c->ipstr, path.c_str());
  }
}

bool Is(const char *work, const char *verb) { return work != nullptr && strcasecmp(work, verb) == 0; }

// One of the folders the server makes at its start (or a protected one): no page removes or
// renames it, empty or not.
bool IsServerFolder(const FolderWork &w, const std::string &folder) {
  const std::string real = Real(folder);
  if (real.empty() || IsProtected(w, folder)) {
    return true;
  }
  for (const std::string &f : ServerFolders()) {
    if (Real(f) == real) {
      return true;
    }
  }
  return false;
}

bool IsEmptyFolder(const std::string &folder) {
  DIR *d = opendir(folder.c_str());
  if (d == nullptr) {
    return false;
  }
  bool empty = true;
  while (struct dirent *e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  closedir(d);
  return empty;
}

// The line that answers a folder removal or renaming instead of it, or 0 when it may go on.
int32_t FolderRefusal(const FolderWork &w, const char *work, const char *dest) {
  if (!(Is(work, "folderdelete") || Is(work, "folderrename")) || dest == nullptr || !IsStepName(dest)) {
    return 0;
  }
  const std::string folder = w.folder + dest + "/";
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return 0;
  }
  if (IsServerFolder(w, folder)) {
    return kLpsServerFolder;
  }
  return Is(work, "folderdelete") && !IsEmptyFolder(folder) ? kLpsFolderNotEmpty : 0;
}

// A question of the language pack with its "%d" taken by n (the page script fills a "#") and its "%s" by what, as an attribute.
std::string Ask(int32_t text, const std::string &n, const std::string &what) {
  std::string out = LPS(text);
  const size_t d = out.find("%d");
  if (d != std::string::npos) {
    out.replace(d, 2, n);
  }
  const size_t s = out.find("%s");
  if (s != std::string::npos) {
    out.replace(s, 2, what);
  }
  return Html(out);
}

}  // namespace

long CGI::ProcessRootFV() {
  const char *given = search("path");
  const std::string asked = given != nullptr ? given : "./";
  FolderWork w;
  w.count = 1;
  w.roots[0] = "./";
  w.rules[0] = FreeRule();
  w.tree = 0;
  w.owner = "root";
  w.now = gtime;
  w.clipboard = std::string(TEMPDIR) + "rootpaste";
  w.markers = TEMPDIR;
  w.nolinks = 1;
  w.empty_folders_only = 1;
  w.protect = Protected();
  if (asked.compare(0, 2, "./") != 0 || !WorkPath(w, asked.c_str(), 1, &w.folder, nullptr)) {
    Answer(this, "Access Denied.<br>\n");
    return 1;
  }
  struct stat st {};
  if (lstat(w.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    Answer(this, "Do not find path.<br>\n");
    return 1;
  }
  const char *work = search("work");
  const char *fn = search("fn");
  const char *dest = search("dest");
  if (const int32_t refusal = FolderRefusal(w, work, dest)) {
    SetSaveAnswer(refusal, dest);
    work = nullptr;
  }
  const char *name = search("Name");
  if (fn != nullptr) {
    LogProtected(this, w, fn);
  }
  for (const std::string &n : CheckedValues(this)) {
    LogProtected(this, w, w.folder + n);
  }
  if (dest != nullptr && IsStepName(dest)) {
    LogProtected(this, w, w.folder + dest + "/");
  }
  AnswerSharedFileVerb(this, work, fn, dest, name, RunSharedFileVerb(&w, this, work, fn, dest, name, CheckedValues(this)));
  struct stat cs {};
  const bool clip = lstat(w.clipboard.c_str(), &cs) == 0;
  PrintCommonHTMLHead();
  Put(this, "<script type=\"text/javascript\" src=\"" + std::string(IMGHOST) + "/images/rootfv.js\"></script>\r\n<h3>" +
                T(R_TITLE) + " " + Html(w.folder.substr(1)) + "</h3>\r\n");
  const std::string file_name = NameInFolder(w, fn);
  if (Is(work, "edit") && !file_name.empty()) {
    const std::string file = w.folder + file_name;
    const char *body = search("body");
    if (body != nullptr && !IsProtected(w, file)) {
      struct stat fs {};
      // The file's own line ends, CR LF or LF, whatever the browser posted (LF for a file without).
      const std::string old = FileBytes(file);
      const std::string text = WithLineEndsOf(body, old.find('\n') != std::string::npos ? old : std::string("\n"));
      const int written = (lstat(file.c_str(), &fs) != 0 || S_ISREG(fs.st_mode)) &&
                          WriteDurableFile(file.c_str(), text.data(), text.size(), 0);
      // The page has begun: the answer stands above the editor.
      SetSaveAnswer(written ? kLpsSaved : kLpsNotSaved, file_name);
      PrintSaveAnswer();
    }
    EditForm(this, w, file);
  } else if (Is(work, "rename") && !file_name.empty()) {
    if (name != nullptr) {
      SetSaveAnswer(VerbRename(&w, fn, name) > 0 ? kLpsSaved : kLpsNotSaved, NewEntryName(name));
      PrintSaveAnswer();
    } else {
      NameForm(this, w, R_FILERENAME, "rename", "fn", w.folder + file_name, dest != nullptr ? dest : file_name);
    }
  } else if (Is(work, "folderrename") && dest != nullptr && IsStepName(dest)) {
    if (name != nullptr) {
      SetSaveAnswer(VerbFolderRename(&w, dest, name) > 0 ? kLpsSaved : kLpsNotSaved, NewEntryName(name));
      PrintSaveAnswer();
    } else {
      NameForm(this, w, R_FOLDERRENAME, "folderrename", "dest", dest, dest);
    }
  }
  const std::vector<Entry> entries = List(w.folder);
  uint64_t units = 0;
  long cleanable = 0;
  for (const Entry &e : entries) {
    units += e.folder ? 0 : e.size / 1000;
    cleanable += !e.folder && !IsProtected(w, w.folder + e.name) ? 1 : 0;
  }
  Put(this, "<table width=\"100%\"><tr><td valign=top width=220><b>" + T(R_FOLDERS) + "</b></td><td><b>" + T(R_FILES) +
                "</b> (" + Commas(units) + " KB) ... [" +
                (clip ? PostButton(this, w.folder, "pastelist", T(R_PASTE), {}, PasteQuestion(w)) + " | " : std::string()) +
                "<a href=\"#\" id=\"cleanlink\" data-ask=\"" + Ask(280, std::to_string(cleanable), w.folder.substr(1)) +
                "\" onclick=\"FlushFolder(this);return false;\">" + T(R_CLEAN) +
                "</a> ]</td></tr>\r\n<tr><td valign=top>");
  Put(this, "<div><a href=\"" + Html(FvLink("./")) + "\">" + (w.folder == "./" ? "<b>/</b>" : "/") + "</a></div>\r\n");
  for (const Entry &e : List("./")) {
    if (!e.folder) {
      continue;
    }
    const std::string p = "./" + e.name + "/";
    Put(this, "<div style=\"padding-left:22px\"><img src=\"" + std::string(IMGHOST) + "/images/rootplus.gif\" alt=\"\"> <a href=\"" +
                  Html(FvLink(p)) + "\">" + (p == w.folder ? "<b>" + Html(e.name) + "</b>" : Html(e.name)) +
                  "</a> ... [" + PostButton(this, "./", "folderdelete", T(R_REMOVE), {{"dest", e.name}},
                                         AskAttributes(kLpsAskRemoveFolder, e.name)) + "]</div>\r\n");
  }
  Put(this, "</td><td valign=top>\r\n<form name=\"form_file\" method=\"post\" action=\"" + Html(PGNAME) + "\">" +
                Hidden("path", w.folder) + Hidden("Job", "RootFV") + Hidden("work", "") +
                Hidden(kConsoleTokenField, consoletoken) +
                "\r\n<table id=\"rootfvlist\" width=\"100%\"><tr><th><input type=\"checkbox\" name=\"SelFile\" "
                "onclick=\"allcheckwf()\"> <a href=\"#\" onclick=\"CopyFileList();return false;\">" + T(R_COPY) +
                "</a> <a href=\"#\" onclick=\"CutFileList();return false;\">" + T(R_CUT) +
                "</a> <a href=\"#\" id=\"deletelink\" data-ask=\"" + Ask(281, "#", w.folder.substr(1)) +
                "\" onclick=\"DeleteFileList(this);return false;\">" + T(R_DELETE) + "</a></th><th>" +
                T(R_SIZE) + "</th><th>" + T(R_DATE) + "</th><th>" + T(R_WORK) + "</th></tr>\r\n");
  if (w.folder != "./") {
    const std::string parent = w.folder.substr(0, w.folder.rfind('/', w.folder.size() - 2) + 1);
    Put(this, "<tr><td><a href=\"" + Html(FvLink(parent)) + "\" id=\"upperfolder\"><img src=\"" + std::string(IMGHOST) +
                  "/images/rootfolderoff.gif\" alt=\"\"> ..</a>" + T(R_UPPER) + "</td><td></td><td></td><td></td></tr>\r\n");
  }
  std::string files;
  std::string forms;
  int32_t g = 0;
  int32_t f = 0;
  for (const Entry &e : entries) {
    if (e.folder) {
      const std::string fs = std::to_string(f++);
      Put(this, "<tr><td><a href=\"" + Html(FvLink(w.folder + e.name + "/")) + "\"><img src=\"" + std::string(IMGHOST) +
                    "/images/rootfolderoff.gif\" alt=\"\"> " + Html(e.name) + "</a></td><td></td><td></td><td>[" +
                    RowButton(this, w.folder, "folderrename", T(R_RENAME), {"dest", e.name}, "", "folderrename" + fs,
                              &forms) + " | " +
                    RowButton(this, w.folder, "folderdelete", T(R_REMOVE), {"dest", e.name},
                              AskAttributes(kLpsAskRemoveFolder, e.name), "folderdelete" + fs, &forms) +
                    "]</td></tr>\r\n");
      continue;
    }
    const std::string full = w.folder + e.name;
    const std::string down = std::string(PGNAME) + "?Job=RootDownload&cat=wf&UD=" + Url(e.name) + "&path=" + Url(full);
    const bool big = e.size > 5242880;
    char when[64] = "";
    const time_t t = static_cast<time_t>(e.mtime);
    struct tm lt {};
    if (localtime_r(&t, &lt) != nullptr) {
      std::snprintf(when, sizeof when, "%04d.%02d.%02d %02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                    lt.tm_hour, lt.tm_min);
    }
    const std::string gs = std::to_string(g++);
    files += "<tr id=\"trCheck" + gs + "\"><td><input type=\"checkbox\" name=\"Check" + gs + "\" value=\"" +
             Html(e.name) + "\" onclick=\"changebackcolorwf(" + gs + ")\"> <a href=\"" +
             Html(big ? down + "&DN=1" : down) + "\"" + (big ? "" : " target=\"_blank\"") + ">" + Html(e.name) +
             "</a></td><td align=right>" + Commas(e.size) + "</td><td>" + when + "</td><td>[<a href=\"" +
             Html(down + "&DN=1") + "\">" + T(R_DOWNLOAD) + "</a> | " +
             "<a href=\"#\" onclick=\"RootFileWork('rename','" + gs + "');return false;\">" + T(R_RENAME) + "</a> | " +
             "<a href=\"#\" onclick=\"RootFileWork('edit','" + gs + "');return false;\">" + T(R_EDIT) + "</a>]</td></tr>\r\n";
  }
  Put(this, files + "</table>\r\n" + Hidden("fn", "") + "</form>\r\n" + forms + "</td></tr></table>\r\n");
  Put(this, "<h4>" + T(R_CREATION) + "</h4>\r\n<form name=\"form_foldc\" method=\"post\" action=\"" + Html(PGNAME) + "\">" +
                Hidden("path", w.folder) + Hidden("Job", "RootFV") + Hidden("work", "foldercreate") +
                Hidden(kConsoleTokenField, consoletoken) + "<input type=\"text\" name=\"Name\" id=\"foldername\"> "
                "<input type=\"submit\" id=\"foldercreate\" value=\"" + T(R_CREATE) + "\"></form>\r\n");
  char upfn[UPLOAD_NAME_CHARS + 1] = {};
  if (!MakeUploadName(upfn, sizeof upfn)) {
    upfn[0] = '\0';
  }
  const std::string progress = std::string(PGNAME) + "?next=khtmls/rootcheckfile.html&session=no&upfn=" + upfn;
  Put(this, "<h4>" + T(R_UPLOAD) + "</h4>\r\n<div id=\"FVfileTrans\" style=\"display:none\"><iframe name=\"FVfileStatus\" "
                "id=\"FVfileStatus\" width=300 height=80 src=\"about:blank\" data-src=\"" + Html(progress) +
                "\"></iframe></div>\r\n<form name=\"form_upload\" method=\"post\" enctype=\"multipart/form-data\" "
                "onsubmit=\"return CheckUploadForm();\" action=\"" + Html(std::string(PGNAME) + "?upfn=" + upfn) + "\">" +
                Hidden("path", w.folder) + Hidden("Job", "RootFV") + Hidden("work", "upload") +
                Hidden(kConsoleTokenField, consoletoken) + "\r\n");
  for (int i = 0; i < 5; ++i) {
    Put(this, "<input type=\"file\" name=\"File" + std::to_string(i) + "\"><br>\r\n");
  }
  Put(this, "<input type=\"submit\" id=\"uploadbutton\" value=\"" + T(R_UPLOAD) + "\"></form>\r\n<p><a href=\"#\" "
                "onclick=\"helpview();return false;\">" + T(R_HELP) + "</a></p><div id=\"helpbox\" style=\"display:none\">" +
                T(R_HELP1) + "<br>" + T(R_HELP2) + "<br>" + T(R_HELP3) + "<br><a href=\"#\" onclick=\"helpclose();"
                "return false;\">" + T(R_CLOSE) + "</a></div>\r\n");
  PrintCommonHTMLTail();
  return 1;
}
