// Personal mailing lists (Job ListMailing: upload, download, delete and the list page of
// ./data/userd/<ID>/ml/) and the server's refusal list (Job MailingRefusing: removal of
// ./refuse/<address> entries). Both are for accounts marked ListMailing; others get the
// "Access Denied." answer and nothing is touched.
//
// Every list name (the upload's client name, UD, filename) and refusal entry passes the list
// name rule before it becomes a path; a refusal entry also passes the address rule and is
// lower-cased as delivery writes it. A name refused, nothing is touched. Lists are written
// through a temporary file and rename. Failures are passed over: the list page is shown.
#include <strings.h>
#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "charset.h"
#include "cgi.h"
#include "config.h"
#include "durable_files.h"
#include "group_pages.h"
#include "httpserver.h"
#include "language_pack.h"
#include "log.h"
#include "mailing_list_text.h"
#include "path_check.h"
#include "rootsession.h"
#include "template_engine.h"
#include "wrappers.h"

namespace {

constexpr int32_t kLpsTitle = 854;
constexpr int32_t kLpsMailWriting = 855;
constexpr int32_t kLpsListFile = 856;
constexpr int32_t kLpsDownload = 857;
constexpr int32_t kLpsUpload = 858;
constexpr int32_t kLpsHelpFirst = 859;  // six notes
constexpr int32_t kLpsHelp = 865;
constexpr int32_t kLpsDelete = 842;
constexpr int32_t kLpsAskDelete = 367;
constexpr int32_t kLpsUploaded = 382;
constexpr int32_t kLpsReadAs = 141;
constexpr int32_t kLpsTitlePassed = 142;
constexpr int32_t kLpsNoAddressLines = 143;
constexpr int32_t kLpsNoLists = 416;
constexpr size_t kCopyBlock = 1024;

std::string Lower(std::string s) {
  for (char &c : s) {
    c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return s;
}

// A list name from the request, lower-cased as the files are; empty when the rule refuses it.
std::string ListName(const char *value) {
  if (value == nullptr || !CheckPathName(value, PATHNAME_LIST)) {
    return std::string();
  }
  return Lower(value);
}

std::string ListFolder(const CGI *cgi) { return std::string("./data/userd/") + cgi->ID + "/ml/"; }

void Put(CGI *cgi, const std::string &text) { cgi->sock_putstr(text.data(), static_cast<int32_t>(text.size())); }

// Copies the upload's stored bytes (its length less the closing line end) into the list.
int StoreList(const std::string &from, uint32_t length, const std::string &to) {
  FILE *in = OpenLowerCased(from.c_str(), "rb");
  if (in == nullptr) {
    return 0;
  }
  FILE *out = OpenDurableStream(to.c_str());
  if (out == nullptr) {
    safefclose(in);
    return 0;
  }
  char buf[kCopyBlock];
  uint32_t left = length;
  bool ok = true;
  while (left > 0 && ok) {
    const size_t want = left < sizeof buf ? left : sizeof buf;
    const size_t got = safefread(buf, 1, want, in);
    ok = got == want && std::fwrite(buf, 1, got, out) == got;
    left -= static_cast<uint32_t>(got);
  }
  safefclose(in);
  if (!ok) {
    AbandonDurableStream(out, to.c_str());
    return 0;
  }
  return CommitDurableStream(out, to.c_str(), 0);
}

// What an upload says: the list's name and receivers, then (the page lists them below) the
// encoding it was read in, the title row passed over and the lines a mail to the list would refuse.
std::string UploadAnswer(const std::string &name, const std::string &path) {
  std::string bytes;
  if (!ReadWholeFile(path.c_str(), &bytes)) {
    bytes.clear();
  }
  long receivers = 0;
  long unusable = 0;
  std::string first_unusable;
  const MailingListRead read =
      ReadMailingList(bytes, std::string(rootsession.DOMAINNAME, strnlen(rootsession.DOMAINNAME, sizeof rootsession.DOMAINNAME)),
                      [&](const MailingListLine &l) {
                        if (l.usable) {
                          ++receivers;
                        } else if (unusable++ == 0) {
                          first_unusable = l.text.substr(0, CutStoredText(l.text, 255));
                        }
                        return true;
                      });
  std::string answer = FillLpsText(LPS(kLpsUploaded), name.c_str(), &receivers, 1);
  answer += "\n" + FillLpsText(LPS(kLpsReadAs), read.utf8 ? "UTF-8" : "EUC-KR", nullptr, 0);
  if (!read.title.empty()) {
    answer += "\n" + FillLpsText(LPS(kLpsTitlePassed), read.title.c_str(), nullptr, 0);
  }
  if (unusable > 0) {
    answer += "\n" + FillLpsText(LPS(kLpsNoAddressLines), first_unusable.c_str(), &unusable, 1);
  }
  return answer;
}

void StoreUploads(CGI *cgi) {
  for (int32_t i = 0; i < cgi->mp.maxfile && i < REQ_MAX_UPLOADS; ++i) {
    const char *client = cgi->mp.filename[i];
    if (cgi->mp.tempfn[0] == '\0' || cgi->mp.filelength[i] <= 2 || client == nullptr || client[0] == '\0') {
      continue;
    }
    const std::string name = ListName(client);
    if (name.empty()) {
      continue;
    }
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%02d.file", static_cast<int>(i));
    if (!StoreList(std::string(cgi->mp.tempfn) + suffix, cgi->mp.filelength[i] - 2, ListFolder(cgi) + name)) {
      WriteLog(LOGFNw, 0, "U(%s): Mailing list not stored. (ID:%s)\n", cgi->ipstr, cgi->ID);
    } else {
      cgi->savedline = UploadAnswer(name, ListFolder(cgi) + name);
    }
  }
}

void SendList(CGI *cgi, const char *ud) {
  std::string decoded = ud;
  std::vector<char> buf(decoded.begin(), decoded.end());
  buf.push_back('\0');
  conv_ks_c_5601(buf.data());
  const std::string name = ListName(buf.data());
  if (name.empty()) {
    return;
  }
  FILE *f = OpenLowerCased((ListFolder(cgi) + name).c_str(), "rb");
  if (f == nullptr) {
    return;
  }
  cgi->SendDownloadFile(f, buf.data(), 0, 1);
}

// The names of the account's lists in directory order, folders left out.
std::vector<std::string> ListNames(const CGI *cgi) {
  std::vector<std::string> names;
  FILESEARCH fs;
  const std::string folder = ListFolder(cgi);
  if (!fs.FindFirst(folder.c_str())) {
    return names;
  }
  do {
    const char *n = fs.FindFileName();
    if (n != nullptr && n[0] != '.' && !fs.FindFileType()) {
      names.emplace_back(n);
    }
  } while (fs.FindNext());
  fs.FindClose();
  return names;
}

std::string Image(const char *name, int32_t lps) {
  const std::string label = GroupHtml(LPS(lps));
  return std::string("<img src='") + IMGHOST + "/images/" + name + "' border=0 alt='" + label + "' title='" + label +
         "'>";
}

std::string ListRow(const CGI *cgi, const std::string &name) {
  const std::string base = GroupPageBase(cgi);
  const std::string id = cgi->ID;
  std::string row = "<tr class='mlrow'><td><a class='mllist' href='javascript:' title='" +
                     GroupHtml(LPS(kLpsMailWriting)) + "' onclick=\"WriteListMail('" + GroupJs(id) + "','/" +
                     GroupJs(name) + "/');return false;\">" + GroupHtml(name) + "</a></td>";
  row += "<td><a class='mldownload' href='" +
         GroupHtml(base + "?Job=ListMailing&ID=" + UrlParam(id.c_str()) + "&work=download&UD=" + UrlParam(name.c_str())) +
         "'>" + Image("midbutdownload.gif", kLpsDownload) + "</a></td>";
  row += "<td><form class='mldelete' method='post' action='" + GroupHtml(base) + "'" + AskAttributes(kLpsAskDelete, name) +
         ">" +
         "<input type='hidden' name='Job' value='ListMailing'><input type='hidden' name='ID' value='" +
         GroupHtml(id) + "'><input type='hidden' name='work' value='delete'><input type='hidden' name='filename' "
         "value='" + GroupHtml(name) + "'>" + GroupFormKeyField(cgi) + "<input type='image' src='" + IMGHOST +
         "/images/midbutdelete.gif' alt='" + GroupHtml(LPS(kLpsDelete)) + "' title='" + GroupHtml(LPS(kLpsDelete)) +
         "'></form></td></tr>\r\n";
  return row;
}

std::string UploadName(const CGI *cgi) {
  uint16_t r[3] = {};
  if (getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
    r[0] = static_cast<uint16_t>(cgi->gtime);
  }
  char name[64];
  std::snprintf(name, sizeof name, "%d%d%d%d", static_cast<int>(cgi->gtime), r[0] % 1000, r[1] % 1000, r[2] % 1000);
  return name;
}

}  // namespace

long CGI::ProcessListMailing() {
  if (session == nullptr || session->ListMailing == 0) {
    return MidAccessDenied();
  }
  const char *work = search("work");
  const char *ud = search("UD");
  if (work != nullptr && strcasecmp(work, "upload") == 0) {
    StoreUploads(this);
  }
  if (ud != nullptr) {
    SendList(this, ud);
    return 1;
  }
  if (work != nullptr && strcasecmp(work, "delete") == 0) {
    const std::string name = ListName(search("filename"));
    if (!name.empty()) {
      if (RemoveIfPresent((ListFolder(this) + name).c_str()) == 0) {
        SetSaveAnswer(kLpsDeleted, name);
      }
    }
  }
  ShowListMailing();
  return 1;
}

void CGI::ShowListMailing() {
  const std::string name = UploadName(this);
  (void)safestrlcpy(upfn, sizeof upfn, name.c_str());
  PrintUserPageHead(this, LPS(kLpsTitle), nullptr, "listmailing");
  // An upload's answer: its first line stands in the bar above, the rest as the address books list it.
  char details[] = "SavedDetails(";
  (void)MacroFunction(details);
  // The list names open the composer through the page script (WriteListMail).
  PrintPageScript(this);
  const std::string base = GroupPageBase(this);
  std::string out = "<div id='mailinglists'><h1>" + GroupHtml(LPS(kLpsTitle)) +
                    " <a id='mlhelp' href='javascript:' onclick='helpview();return false;'>[" +
                    GroupHtml(LPS(kLpsHelp)) + "]</a></h1>\r\n";
  // An empty table would still draw its border, a lone dot under the heading.
  const std::vector<std::string> names = ListNames(this);
  if (names.empty()) {
    out += "<p id='mlnone'>" + GroupHtml(LPS(kLpsNoLists)) + "</p>\r\n";
  } else {
    out += "<table id='mltable' class='mails'>\r\n";
    for (const std::string &n : names) {
      out += ListRow(this, n);
    }
    out += "</table>\r\n";
  }
  out += "<form name='form_upload' id='form_upload' method='post' enctype='multipart/form-data' action='" +
         GroupHtml(base + "?upfn=" + name) + "' onsubmit=\"return CheckUploadForm('" + GroupJs(name) + "');\">";
  out += "<input type='hidden' name='ID' value='" + GroupHtml(ID) +
         "'><input type='hidden' name='Job' value='ListMailing'><input type='hidden' name='work' value='upload'>"
         "<input type='hidden' name='OK' value='Save'>" + GroupFormKeyField(this);
  out += "<table><tr><td>" + GroupHtml(LPS(kLpsListFile)) +
         "</td><td><input type='file' name='File1' id='File1'></td><td><input type='image' name='accept' id='accept' src='" +
         std::string(IMGHOST) + "/images/midbutupload.gif' alt='" + GroupHtml(LPS(kLpsUpload)) + "' title='" +
         GroupHtml(LPS(kLpsUpload)) + "'></td></tr></table></form>\r\n";
  out += "<div id='help_print' style='display:none'><ul>";
  for (int32_t i = 0; i < 6; ++i) {
    out += "<li>" + GroupHtml(LPS(kLpsHelpFirst + i)) + "</li>";
  }
  out += "</ul><a href='javascript:' onclick='helpclose();return false;'>[x]</a></div></div>\r\n";
  Put(this, out);
  PrintUserPageTail(this);
}

long CGI::ProcessMailingRefusing() {
  if (session == nullptr || session->ListMailing == 0) {
    return MidAccessDenied();
  }
  const char *work = search("work");
  if (work == nullptr || strcasecmp(work, "delete") != 0) {
    return 1;
  }
  std::vector<std::string> entries;
  if (const char *fn = search("filename")) {
    entries.emplace_back(fn);
  } else {
    for (int32_t i = 0; i + 1 < sd.maxtable && i + 1 < REQ_MAX_VARIABLES; i += 2) {
      const char *var = sd.table[i];
      if (var != nullptr && strncasecmp(var, "Check", 5) == 0 && var[5] != '\0') {
        entries.emplace_back(var + 5);
      }
    }
  }
  for (const std::string &e : entries) {
    if (CheckPathName(e.c_str(), PATHNAME_LIST) && CheckPathName(e.c_str(), PATHNAME_ADDRESS)) {
      (void)RemoveIfPresent(("./refuse/" + Lower(e)).c_str());
      if (entries.size() == 1) {
        SetSaveAnswer(kLpsDeleted, e);
      }
    }
  }
  return 1;
}
