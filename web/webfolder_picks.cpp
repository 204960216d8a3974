// The attachment and link picks of the web folders: CGI::ShowWebFolder prints the check-box rows of
// the personal _attach/ or _link/ folder and saves up to ten checked names in TEMPDIR<ID>.attach or
// .link (a saving request is a POST with the form key); the macros WFAttachList and WFLinkList
// print those rows inside a template, WFAttachFiles and WFLinkFiles the saved names. A saved name
// is read back only when it names a regular file of the folder saved with it, inside the user's
// trees.
//
// Error contract: nothing is logged but a refused save; a missing folder or file prints the row or
// nothing the rules give.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cgi.h"
#include "config.h"
#include "durable_files.h"
#include "httpserver.h"
#include "log.h"
#include "path_jail.h"
#include "process.h"
#include "template_engine.h"
#include "text_utils.h"
#include "web_login.h"
#include "wrappers.h"

namespace {

// Bounds both directions: SavePicks stops after ten accepted names, and Lines reads no more than
// these plus the two heading lines.
constexpr size_t kPicksMax = 10;

void Put(CGI *c, const std::string &s) { c->sock_putstr(s.data(), static_cast<int32_t>(s.size())); }

std::string Html(const std::string &s) { return PageText(s); }

std::string Url(const std::string &s) {
  std::string out;
  AppendPercentEncoded(&out, s.c_str(), "/");
  return out;
}

// Uses lstat, so a symbolic link counts as not regular even when it points to a regular file.
bool IsRegular(const std::string &path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file that cannot be opened gives an empty list, which SavedPicks treats as no selection. At
// most 12 lines are read: the kind, the folder and ten names.
std::vector<std::string> Lines(const std::string &file) {
  std::vector<std::string> out;
  FILE *f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) {
    return out;
  }
  char line[1024];
  while (out.size() < 2 + kPicksMax && ReadLineFromFile(f, line, sizeof line) == 1) {
    out.emplace_back(line);
  }
  std::fclose(f);
  return out;
}

// The saved names of a selection file that name regular files of its folder in the user's trees.
std::vector<std::string> SavedPicks(CGI *c, const std::string &file) {
  std::vector<std::string> names;
  const std::vector<std::string> lines = Lines(file);
  if (lines.size() < 2 || c->ID == nullptr) {
    return names;
  }
  // The second root stays out of the check through count until a session supplies the board group;
  // an empty root is never offered to JailFolder as a valid one.
  std::string roots[2] = {std::string(WEBDIR) + c->ID + "/", ""};
  size_t count = 1;
  if (c->session != nullptr) {
    roots[1] = std::string(WEBDIR) + "common[" + std::to_string(c->session->BoardGroup) + "]/";
    count = 2;
  }
  std::string folder;
  if (!JailFolder(lines[1].c_str(), roots, count, "", &folder, nullptr)) {
    return names;
  }
  // Names start at index 2, after the kind and the folder; an empty line ends the list.
  for (size_t i = 2; i < lines.size() && !lines[i].empty(); ++i) {
    // Each name is tested again at reading time, so a file removed or replaced by a link since the
    // save drops out of the selection.
    if (IsStepName(lines[i].c_str()) && IsRegular(folder + lines[i])) {
      names.push_back(lines[i]);
    }
  }
  return names;
}

// The ID must not be null here; callers test it first.
std::string PickFile(const CGI *c, const char *kind) { return std::string(TEMPDIR) + c->ID + "." + kind; }

// A refused save returns before the file is touched, so the earlier selection stays as it was.
void SavePicks(CGI *c, const char *kind, const std::string &folder) {
  const char *method = c->http.REQUEST_METHOD != nullptr ? c->http.REQUEST_METHOD : "";
  if (strcasecmp(method, "POST") != 0 || !SecretEquals(c->search(WEB_FORMKEY_FIELD), c->formkey)) {
    WriteLog(LOGFNw, 0, "U(%s): Change refused without its form key. (ID:%s Job:UserWF method:%s)\n", c->ipstr, c->ID,
             method);
    return;
  }
  // The layout Lines and SavedPicks expect: picking a.txt for "attach" gives "attach", the folder,
  // then "a.txt", each ended by CR LF.
  std::string bytes = std::string(kind) + "\r\n" + folder + "\r\n";
  size_t n = 0;
  // Fields come as pairs, name at i and value at i + 1, hence the step of two. Only accepted names
  // count toward the limit, so other form fields do not use it up.
  for (int32_t i = 0; n < kPicksMax; i += 2) {
    const char *name = c->searchN(i);
    if (name == nullptr) {
      break;
    }
    const char *value = c->searchN(i + 1);
    if (strncasecmp(name, "Check", 5) == 0 && value != nullptr && IsStepName(value)) {
      bytes += std::string(value) + "\r\n";
      ++n;
    }
  }
  // With no box checked the file is removed, which is how a user clears a selection.
  const std::string file = PickFile(c, kind);
  if (n == 0) {
    (void)unlink(file.c_str());
  } else if (!WriteDurableFile(file.c_str(), bytes.data(), bytes.size(), 0)) {
    WriteLog(LOGFNw, 0, "U(%s): Selection file not written. (ID:%s)\n", c->ipstr, c->ID);
  }
}

}  // namespace

void CGI::ShowWebFolder(const char *path) {
  // Without an ID the root stays empty and the test below answers with the denial.
  const std::string root = ID != nullptr ? std::string(WEBDIR) + ID + "/" : std::string();
  std::string folder;
  if (path == nullptr || root.empty() || std::strncmp(path, root.c_str(), root.size()) != 0 ||
      !JailFolder(path, &root, 1, root, &folder, nullptr)) {
    sock_putstring("<tr><td>Access Denied.</td></tr>\n");
    return;
  }
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    sock_putstring("<tr><td>Do not find path.</td></tr>\n");
    return;
  }
  const char *work = search("work");
  if (work != nullptr && strcasecmp(work, "attachlist") == 0) {
    SavePicks(this, "attach", folder);
  } else if (work != nullptr && strcasecmp(work, "linklist") == 0) {
    SavePicks(this, "link", folder);
  }
  std::vector<std::string> saved;
  if (strcasecmp(folder.c_str(), (root + "_attach/").c_str()) == 0) {
    saved = SavedPicks(this, PickFile(this, "attach"));
  } else if (strcasecmp(folder.c_str(), (root + "_link/").c_str()) == 0) {
    saved = SavedPicks(this, PickFile(this, "link"));
  }
  // Any work value, known or not, ends here without rows: a saving request prints no list.
  if (work != nullptr) {
    return;
  }
  std::vector<std::string> files;
  FILESEARCH fs;
  if (fs.FindFirst(folder.c_str())) {
    do {
      const char *n = fs.FindFileName();
      if (n != nullptr && IsStepName(n) && IsRegular(folder + n)) {
        files.emplace_back(n);
      }
    } while (fs.FindNext());
    fs.FindClose();
  }
  // Directory order is not fixed; sorting by bytes gives stable row numbers, with capitals before
  // small letters.
  std::sort(files.begin(), files.end());
  // strnlen keeps the read inside sessionauth even when no zero ends it.
  const std::string base = std::string(PGNAME) + std::string(sessionauth, strnlen(sessionauth, sizeof sessionauth)) +
                           "?ID=" + Url(ID) + "&Job=UserDownload&cat=wf";
  int32_t row = 0;
  for (const std::string &n : files) {
    // Case is ignored, so a saved "A.txt" also checks the row of "a.txt".
    const bool picked = std::any_of(saved.begin(), saved.end(),
                                    [&](const std::string &s) { return strcasecmp(s.c_str(), n.c_str()) == 0; });
    const uint64_t size = simplefsize((folder + n).c_str());
    // Above 5242880 bytes the link gains DN=1 and loses its new-window target; a file of exactly
    // that size keeps the target.
    const std::string link = base + "&UD=" + Url(n) + "&path=" + Url(folder + n) + (size > 5242880 ? "&DN=1" : "");
    char num[32];
    const std::string r = std::to_string(row);
    // The row number ties the row's id, its check box and the script call together; SavePicks
    // recognises the box by its "Check" prefix.
    Put(this, "<tr id=\"trCheck" + r + "\" height=22 bgcolor=\"" + (picked ? "F7F7F7" : "FFFFFF") +
                  "\"><td><input type=\"checkbox\" name=\"Check" + r + "\" value=\"" + Html(n) +
                  "\" onclick=\"changebackcolorwf(" + r + ")\"" + (picked ? " checked" : "") + "></td><td><a href=\"" +
                  Html(link) + "\"" + (size > 5242880 ? "" : " target=\"_blank\"") + ">" + Html(n) +
                  "</a></td><td align=right>" +
                  convnumformat(static_cast<uint32_t>(size > 0xffffffffu ? 0xffffffffu : size), num) + "</td></tr>\n");
    ++row;
  }
}

namespace macros {

// Runs through ShowWebFolder, so a request's work field takes effect here too: the macro then
// saves instead of printing rows.
void WFAttachList(CGI *c, char *) {
  if (c->ID != nullptr) {
    c->ShowWebFolder((std::string(WEBDIR) + c->ID + "/_attach/").c_str());
  }
}

void WFLinkList(CGI *c, char *) {
  if (c->ID != nullptr) {
    c->ShowWebFolder((std::string(WEBDIR) + c->ID + "/_link/").c_str());
  }
}

void WFAttachFiles(CGI *c, char *) {
  if (c->ID != nullptr) {
    // Every name is followed by a semicolon, the last one too: two picks print as "a.txt;b.txt;",
    // and no selection prints nothing.
    for (const std::string &n : SavedPicks(c, PickFile(c, "attach"))) {
      c->PrintEscaped((n + ";").c_str());
    }
  }
}

void WFLinkFiles(CGI *c, char *) {
  if (c->ID != nullptr) {
    for (const std::string &n : SavedPicks(c, PickFile(c, "link"))) {
      c->PrintEscaped((n + ";").c_str());
    }
  }
}

}  // namespace macros
