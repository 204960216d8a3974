// The web folder manager's page (groups/webfolder_page.h). Links are the program path, the login
// token, '?' and percent-encoded values; script arguments are single-quoted strings with every
// quote, backslash, angle bracket and ampersand written as \xNN.
#include "webfolder_page.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cgi.h"
#include "group_pages.h"
#include "httpserver.h"
#include "config.h"
#include "process.h"
#include "rootsession.h"
#include "text_utils.h"
#include "upload_gate.h"
#include "web_login.h"
#include "webfolder_text.h"
#include "wrappers.h"

namespace {

// Folders and files count alike towards a page.
constexpr int32_t kPerPage = 10;
// The questions before a removal (language pack) and the file boxes a list removal counts.
constexpr int32_t kLpsAskFile = 363;
constexpr int32_t kLpsAskFolder = 364;
constexpr int32_t kLpsAskFiles = 365;
// Matches the boxes that FileRow names Check0, Check1 and so on, the same prefix CheckedValues
// looks for. The SelFile box in the table head stays out of the count.
constexpr char kTickedFiles[] = "input[name^=Check]";
constexpr int kTreeDepthMax = 32;

// The zeros stay for a folder, and for an entry that stat cannot read, which is then listed as a
// file of size 0.
struct Entry {
  std::string name;
  bool folder = false;
  uint64_t size = 0;
  int64_t mtime = 0;
};

// sessionauth is a fixed array, so strnlen keeps the read inside it even without a closing zero
// byte.
std::string Token(const CGI *c) { return std::string(c->sessionauth, strnlen(c->sessionauth, sizeof c->sessionauth)); }

// Ends inside the query, so callers add further values with '&'.
std::string Base(const CGI *c) { return std::string(PGNAME) + Token(c) + "?ID=" + WfUrl(c->ID != nullptr ? c->ID : ""); }

// Carries sort and mode along so a click keeps them, but not the page: the link leads to the first
// one unless RootPage is added. commonflag is a parameter of its own because the tree links point
// into other trees than v's. The '&' signs are raw, so the result needs WfHtml before it goes into
// an attribute.
std::string FvLink(const CGI *c, const std::string &path, int commonflag, const FolderView &v) {
  return Base(c) + "&Job=UserFV&path=" + WfUrl(path) + "&commonflag=" + std::to_string(commonflag) +
         "&sort=" + std::to_string(v.sort) + "&mode=" + std::to_string(v.mode);
}

void Put(CGI *c, const std::string &s) { c->sock_putstr(s.data(), static_cast<int32_t>(s.size())); }

std::vector<Entry> ListEntries(const std::string &folder, int sort) {
  std::vector<Entry> out;
  FILESEARCH fs;
  if (fs.FindFirst(folder.c_str())) {
    do {
      // Temporary names are left out, so a file still being placed does not show in the list.
      const char *n = fs.FindFileName();
      if (n == nullptr || std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0 ||
          std::strncmp(n, WEBFOLDER_TEMP_PREFIX, std::strlen(WEBFOLDER_TEMP_PREFIX)) == 0) {
        continue;
      }
      Entry e;
      e.name = n;  // whole: a cut name names no file, and its links and picks would fail
      struct stat st {};
      // stat follows links, so a link to a folder is listed as a folder here, although the verbs
      // test with lstat.
      if (stat((folder + n).c_str(), &st) == 0) {
        e.folder = S_ISDIR(st.st_mode);
        if (!e.folder) {
          e.size = static_cast<uint64_t>(st.st_size);
          e.mtime = st.st_mtime;
        }
      }
      out.push_back(e);
    } while (fs.FindNext());
    fs.FindClose();
  }
  // Folders come first and by name in every order; sort 1 puts the largest file first, and a value
  // other than 0 or 1 the newest. Ties are broken by name because std::sort does not keep equal
  // entries in place: each page is cut from a fresh listing, and a shifting order could show a
  // file twice or not at all.
  std::sort(out.begin(), out.end(), [sort](const Entry &a, const Entry &b) {
    if (a.folder != b.folder) {
      return a.folder;
    }
    if (a.folder || sort == 0) {
      return a.name < b.name;
    }
    if (sort == 1) {
      return a.size != b.size ? a.size > b.size : a.name < b.name;
    }
    return a.mtime != b.mtime ? a.mtime > b.mtime : a.name < b.name;
  });
  return out;
}

std::vector<std::string> SubFolders(const std::string &folder) {
  std::vector<std::string> out;
  for (const Entry &e : ListEntries(folder, 0)) {
    if (e.folder) {
      out.push_back(e.name);
    }
  }
  return out;
}

// Only the existence of the file counts. An empty marker gives false without a look at the disk.
bool MarkerExists(const CGI *c, const std::string &marker) {
  struct stat st {};
  return !marker.empty() && stat(MarkerFile(c->ID, marker).c_str(), &st) == 0;
}

// One tree below root: a folder shows when all its enclosing folders are unfolded.
void ShowUserDeepTree(CGI *c, const std::string &root, const std::string &folder, int level, int commonflag,
                      const std::string &current, const FolderView &v) {
  // ListEntries follows links, so a link back to an upper folder would otherwise make the walk
  // endless.
  if (level > kTreeDepthMax) {
    return;
  }
  for (const std::string &s : SubFolders(folder)) {
    const std::string p = folder + s + "/";
    const std::string marker = MarkerName(p, root);
    bool shown = true;
    std::string up = marker;
    // Cuts the marker at its last '+' once for each level above: at level 3, a+b+c asks for a+b
    // and then a, and one missing marker hides the folder. At level 1 the loop does not run, so
    // the folders right below a root are always shown.
    for (int i = 1; i < level && shown; ++i) {
      const size_t plus = up.rfind('+');
      up = plus == std::string::npos ? "" : up.substr(0, plus);
      shown = MarkerExists(c, up);
    }
    const bool open = MarkerExists(c, marker);
    if (shown) {
      // The link toggles the marker of p, but its path is the current folder, so folding does not
      // move the user elsewhere.
      const std::string fold = FvLink(c, current, commonflag, v) + "&work=" + (open ? "folderclose" : "folderopen") +
                               "&dest=" + WfUrl(p);
      Put(c, "<div style=\"padding-left:" + std::to_string(level * 16) + "px\"><a href=\"" + WfHtml(fold) +
                 "\">" + (open ? "-" : "+") + "</a> <img src=\"" + IMGHOST +
                 "/images/rootfolderoff.gif\" alt=\"\"> <a href=\"" + WfHtml(FvLink(c, p, commonflag, v)) + "\">" +
                 (p == current ? "<b>" + WfHtml(s) + "</b>" : WfHtml(s)) + "</a></div>\r\n");
    }
    if (open || !shown) {
      // A folded folder hides its whole subtree; the walk needs to go on only below open ones.
      if (shown) {
        ShowUserDeepTree(c, root, p, level + 1, commonflag, current, v);
      }
    }
  }
}

}  // namespace

// used and limit are in kilobytes. With 51200 of 102400 the bar is at 50 percent, 87 of 174
// pixels, and the text says 50MB / 100MB. The text is cut to whole megabytes, so 1023 reads 0MB.
void PrintCapacityBar(CGI *c, long used, long limit) {
  // The limit of 0 is caught before the division, and a use beyond the limit stops at 100 so the
  // bar stays in its frame.
  const long percent = limit == 0 ? 0 : used >= limit ? 100 : used * 100 / limit;
  char text[96];
  std::snprintf(text, sizeof text, " %ldMB / %ldMB", used / 1024, limit / 1024);
  Put(c, "<div style=\"width:174px;border:1px solid #888\"><div id=\"wfbar\" style=\"height:8px;background:#36c;width:" +
             std::to_string(percent * 174 / 100) + "px\"></div></div>" + text + "\r\n");
}

namespace {

void Capacity(CGI *c, const FolderWork &w) {
  Put(c, "<div>" + WfHtml(WT(W_CAPACITY)) + "</div>\r\n");
  // With FREEWFCAPA set no numbers are fetched and the bar stays empty.
  if (rootsession.FREEWFCAPA != 0) {
    Put(c, "<div class=\"wfbar\" style=\"width:174px;border:1px solid #888\"><div style=\"width:0px\"></div></div>" +
               WfHtml(WT(W_UNLIMITED)) + "\r\n");
    return;
  }
  long used = 0;
  long limit = 0;
  const QuotaRule &r = w.rules[w.tree];
  // The rule of the current tree decides whose numbers are shown: a common tree's from its group,
  // otherwise those of the login session. Without a session both stay 0, which draws an empty bar.
  if (r.kind == QuotaRule::kCommon) {
    used = GetCommonFVCurCapa(r.group);
    limit = GetCommonFVMaxCapa(r.group);
  } else if (c->session != nullptr) {
    used = c->session->UseDiskSize;
    limit = c->session->TotalDiskSize;
  }
  PrintCapacityBar(c, used, limit);
}

// index is the entry's place in the whole list, not on the page. The script call and the hidden
// row below share it, so the two must be built from the same value.
void FolderRow(CGI *c, const FolderWork &w, const FolderView &v, const Entry &e, int32_t index) {
  const std::string path = w.folder + e.name + "/";
  std::string work;
  // Mode 0 manages and gets the verbs. In the selection mode the cell stays empty, and only the
  // link into the folder works.
  if (v.mode == 0) {
    // Posted with the page's form key, as every verb that writes.
    work = "<a href=\"#\" class=\"wfzip\" onclick=\"ZipFolder('" + WfScript(e.name) + "');return false;\">" +
           WfHtml(WT(W_ZIP)) + "</a> <a href=\"#\" onclick=\"kxWFFoldRenameOpen(" + std::to_string(index) +
           ",'" + WfScript(e.name) + "');return false;\">" + WfHtml(WT(W_RENAME)) +
           "</a> <a href=\"#\"" + AskAttributes(kLpsAskFolder, e.name) + " onclick=\"DeleteFolder('" + WfScript(e.name) +
           "');return false;\">" +
           WfHtml(WT(W_DELETE)) + "</a>";
  }
  // The four empty cells stand under the publishing, security, size and date columns, which have
  // no value for a folder.
  Put(c, "<tr><td></td><td><img src=\"" + std::string(IMGHOST) + "/images/rootfolderoff.gif\" alt=\"\"> <a href=\"" +
             WfHtml(FvLink(c, path, v.commonflag, v)) + "\">" + WfHtml(e.name) +
             "</a></td><td></td><td></td><td></td><td></td><td>" + work + "</td></tr>\r\n");
  Put(c, "<tr id=\"kxWFFoldRename" + std::to_string(index) + "\" style=\"display:none\"><td colspan=7></td></tr>\r\n");
}

// Two counters are at work: index is the place in the whole list and names the hidden rename row,
// while m counts only the file rows of this page and names the checkbox and its row.
void FileRow(CGI *c, const FolderWork &w, const FolderView &v, const Entry &e, int32_t index, int32_t m) {
  const std::string full = w.folder + e.name;
  const std::string down = Base(c) + "&Job=UserDownload&cat=wf&UD=" + WfUrl(e.name) + "&path=" + WfUrl(full) +
                           "&commonflag=" + std::to_string(v.commonflag);
  // The limit is 5 times 1024 times 1024 bytes. A larger file gets DN=1 and no new window; one of
  // exactly 5242880 bytes still opens like a small one.
  const bool big = e.size > 5242880;
  char when[64] = "";
  const time_t t = static_cast<time_t>(e.mtime);
  struct tm lt {};
  // If the time cannot be converted, when keeps its empty text and the date cell stays blank.
  if (localtime_r(&t, &lt) != nullptr) {
    std::snprintf(when, sizeof when, "%04d.%02d.%02d %02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                  lt.tm_hour, lt.tm_min);
  }
  std::string path;
  std::string code;
  // The record is read only when the file counts as published, and both calls must answer 1.
  // Otherwise path and code stay unused and the row shows the file as not published.
  const bool open = IsOpen(c->ID, e.name.c_str(), w.folder.c_str()) == 1 &&
                    GetOpenFileInfo(c->ID, e.name.c_str(), &path, &code) == 1;
  const std::string idx = std::to_string(index);
  // WfScript escapes quotes, ampersands and angle brackets, so the text fits the script string and
  // the attribute around it without WfHtml.
  const std::string args = idx + ",'" + WfScript(e.name) + "'";
  std::string opencell = WfHtml(open ? WT(W_PUBLISHED) : WT(W_NOTPUBLISHED));
  std::string seccell = open ? WfHtml(!code.empty() ? WT(W_PROTECTED) : WT(W_FREE)) : "";
  std::string work;
  // In the managing mode the two state texts become links. The last argument tells the script
  // whether the file is published now: 1 or 0.
  if (v.mode == 0) {
    opencell = "<a href=\"#\" class=\"wfopen\" onclick=\"kxWFFileOpenOpen(" + args + (open ? ",1" : ",0") +
               ");return false;\">" + opencell + "</a>";
    // A password belongs to a publication, so an unpublished file has no link here.
    if (open) {
      seccell = "<a href=\"#\" class=\"wfsecurity\" onclick=\"kxWFFileSecurityOpen(" + args + ");return false;\">" +
                seccell + "</a>";
    }
    // Rename and delete hand over the full path because VerbRename and VerbDelete cut the name out
    // of it with NameInFolder.
    work = "<a href=\"" + WfHtml(down + "&DN=1") + "\">" + WfHtml(WT(W_DOWNLOAD)) +
           "</a> <a href=\"#\" onclick=\"kxWFFileRenameOpen(" + args + ",'" + WfScript(full) + "');return false;\">" +
           WfHtml(WT(W_RENAME)) + "</a> <a href=\"#\"" + AskAttributes(kLpsAskFile, e.name) + " onclick=\"DeleteFile('" +
           WfScript(full) + "');return false;\">" +
           WfHtml(WT(W_DELETE)) + "</a>";
  } else {
    // The size is a bare number in the script call, so it needs no quotes or escape.
    const std::string pick = "'" + WfScript(e.name) + "','" + WfScript(full) + "'," + std::to_string(e.size);
    work = "<a href=\"#\" onclick=\"kxAttachFileAdd(" + pick + ");return false;\">" + WfHtml(WT(W_ATTACH)) +
           "</a> <a href=\"#\" onclick=\"kxLinkFileAdd(" + pick + ");return false;\">" + WfHtml(WT(W_LINK)) + "</a>";
  }
  const std::string ms = std::to_string(m);
  // The box carries the bare name, not the path, because the list verbs put the current folder in
  // front of it themselves.
  Put(c, "<tr id=\"trCheck" + ms + "\"><td><input type=\"checkbox\" name=\"Check" + ms + "\" value=\"" +
             WfHtml(e.name) + "\" onclick=\"changebackcolorwf(" + ms + ")\"></td><td><a href=\"" +
             WfHtml(big ? down + "&DN=1" : down) + "\"" + (big ? "" : " target=\"_blank\"") + ">" + WfHtml(e.name) +
             "</a></td><td>" + opencell + "</td><td>" + seccell + "</td><td class=\"size\">" + WfSize(e.size) +
             "</td><td class=\"date\">" + when + "</td><td>" + work + "</td></tr>\r\n");
  Put(c, "<tr id=\"kxWFFileRename" + idx + "\" style=\"display:none\"><td colspan=7></td></tr>\r\n");
}

// The value is escaped but the name is written as it stands, so name has to be a fixed word.
void Hidden(CGI *c, const char *name, const std::string &value) {
  Put(c, std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" + WfHtml(value) + "\">\r\n");
}

}  // namespace

void PrintFolderPageHead(CGI *c) {
  const char *common = c->search("commonflag");
  // The title comes from the request and not from a FolderView, because PrintFolderAnswer prints
  // this head without one. Job OpenFV goes before commonflag.
  const char *title = WT(c->search("Job") != nullptr && strcasecmp(c->search("Job"), "OpenFV") == 0 ? W_OPEN
                         : common != nullptr && std::atoi(common) != 0                              ? W_COMMON
                                                                                                     : W_PRIVATE);
  PrintUserPageHead(c, title, "midwebfolder.js", "webfolder");
}

// message goes out as markup, unlike v.refusal in PrintFolderPage, so the caller hands over text
// already fit for HTML.
void PrintFolderAnswer(CGI *c, const char *message) {
  PrintFolderPageHead(c);
  Put(c, std::string("<p class=\"refused\">") + message + "</p>\r\n");
  PrintUserPageTail(c);
}

// Prints two forms one after the other, since HTML forms cannot be nested: form_file spans the
// trees, the action bar and the list, and form_upload follows for the files. The folder, the view
// and the form key stand in both, because a browser sends only the fields of the form submitted.
void PrintFolderPage(CGI *c, const FolderWork &w, const FolderView &v) {
  PrintFolderPageHead(c);
  const std::string action = std::string(PGNAME) + Token(c);
  Put(c, "<form name=\"form_file\" method=\"post\" action=\"" + WfHtml(action) + "?\">\r\n");
  Hidden(c, "path", w.folder);
  Hidden(c, "commonflag", std::to_string(v.commonflag));
  Hidden(c, "ID", c->ID != nullptr ? c->ID : "");
  Hidden(c, "Job", "UserFV");
  // This is the verb sent when nothing changes the field before the form goes out.
  Hidden(c, "work", "foldercreate");
  // The empty fields hold the places for values a verb needs, such as the file, the target folder
  // or a new name.
  Hidden(c, "fn", "");
  Hidden(c, "dest", "");
  Hidden(c, "directdownload", "0");
  Hidden(c, "sort", std::to_string(v.sort));
  Hidden(c, "mode", std::to_string(v.mode));
  Hidden(c, "previndex", "0");
  Hidden(c, "password", "");
  Hidden(c, "ReFileName", "");
  Hidden(c, "ReFoldName", "");
  Hidden(c, WEB_FORMKEY_FIELD, c->formkey);
  // Beside the list: owner, capacity, the trees, folder creation.
  Put(c, "<div class=\"wfpanes\"><nav class=\"wftrees\">\r\n");
  // Name is a fixed array as well, so its length is bounded the same way as the token's.
  const std::string name = c->session != nullptr ? std::string(c->session->Name, strnlen(c->session->Name,
                                                                                        sizeof c->session->Name))
                                                 : std::string();
  Put(c, "<div><b>" + WfHtml(name) + "</b>" + WfHtml(WT(W_HONORIFIC)) + "</div>\r\n");
  Capacity(c, w);
  Put(c, "<div><a href=\"" + WfHtml(Base(c) + "&Job=OpenFV") + "\">" + WfHtml(WT(W_OPEN)) + "</a></div>\r\n");
  // The tree's index serves as commonflag in its links: 0 is the private tree, and each later one
  // is titled as common.
  for (size_t t = 0; t < w.count; ++t) {
    const std::string &root = w.roots[t];
    const bool here = w.folder == root;
    Put(c, "<div><a href=\"" + WfHtml(FvLink(c, root, static_cast<int>(t), v)) + "\">" + (here ? "<b>" : "") +
               WfHtml(WT(t == 0 ? W_PRIVATE : W_COMMON)) + (here ? "</b>" : "") + "</a></div>\r\n");
    // Starts at level 1 with the root as its own first folder; w.folder is passed so that the
    // current folder is set in bold.
    ShowUserDeepTree(c, root, root, 1, static_cast<int>(t), w.folder, v);
  }
  Put(c, "<div>" + WfHtml(WT(W_CREATION)) + "<br><input type=\"text\" name=\"NewFoldName\" size=14 maxlength=100>"
             " <a href=\"#\" onclick=\"CreateFold();return false;\">" + WfHtml(WT(W_CREATE)) + "</a></div>\r\n");
  Put(c, "</nav><div class=\"wfmain\">\r\n");
  // The action bar and the title.
  Put(c, "<div id=\"wfactions\"><a href=\"" + WfHtml(FvLink(c, w.folder, v.commonflag, FolderView{v.commonflag, v.sort, 1 - v.mode, 0})) +
             "\">" + WfHtml(WT(W_CHANGEMODE)) + "</a> | <a href=\"#\" onclick=\"DownloadList();return false;\">" +
             WfHtml(WT(W_DOWNLOAD)) + "</a> | <a href=\"#\" onclick=\"CopyFileList();return false;\">" +
             WfHtml(WT(W_COPY)) + "</a> | <a href=\"#\" onclick=\"CutFileList();return false;\">" + WfHtml(WT(W_CUT)) +
             "</a> | <a href=\"#\" id=\"wfpaste\"" + PasteQuestion(w) + " onclick=\"PasteFileList();return false;\">" +
             WfHtml(WT(W_PASTE)) +
             "</a> | <a href=\"#\"" + AskAttributes(kLpsAskFiles, "", kTickedFiles, kLpsAskFiles + 1) +
                 " onclick=\"DeleteFileList();return false;\">" + WfHtml(WT(W_DELETE)) +
             "</a> | <a href=\"#\" onclick=\"ZipFileList();return false;\">" + WfHtml(WT(W_COMPRESS)) + "</a></div>\r\n");
  Put(c, "<h1>" + WfHtml(WT(v.commonflag ? W_COMMON : W_PRIVATE)) + WfHtml(WT(v.mode ? W_SELECTION : W_MANAGING)) +
             "</h1>\r\n");
  // A null refusal means there is nothing to tell.
  if (v.refusal != nullptr) {
    Put(c, "<p class=\"refused\" id=\"wfrefused\">" + WfHtml(v.refusal) + "</p>\r\n");
  }
  // Keeps folder and mode and changes only the order. The page starts again at the first, since
  // another order puts other entries on each page.
  auto sortlink = [&](int s) { return WfHtml(FvLink(c, w.folder, v.commonflag, FolderView{v.commonflag, s, v.mode, 0})); };
  // The head has seven columns; the hidden rows with colspan=7 here, in FolderRow and in FileRow
  // depend on that number.
  Put(c, "<table id=\"wflist\" class=\"mails\" data-save=\"" + WfHtml(WT(W_SAVE)) + "\"><tr><th><input type=\"checkbox\" name=\"SelFile\" onclick=\"allcheckwf()\">"
         "</th><th><a href=\"" + sortlink(0) + "\">" + WfHtml(WT(W_NAME)) + "</a></th><th>" + WfHtml(WT(W_OPENCOL)) +
             "</th><th>" + WfHtml(WT(W_SECURITY)) + "</th><th class=\"size\"><a href=\"" + sortlink(1) + "\">" + WfHtml(WT(W_SIZE)) +
             "</a></th><th class=\"date\"><a href=\"" + sortlink(2) + "\">" + WfHtml(WT(W_DATE)) + "</a></th><th>" +
             WfHtml(WT(W_WORK)) + "</th></tr>\r\n<tr id=\"kxWFFileOpen\" style=\"display:none\"><td colspan=7></td></tr>\r\n");
  const std::vector<Entry> entries = ListEntries(w.folder, v.sort);
  // Rounds up: 10 entries make 1 page and 11 make 2. An empty folder still has 1, so the selection
  // below is never without a choice.
  const int32_t pages = std::max<int32_t>(1, static_cast<int32_t>((entries.size() + kPerPage - 1) / kPerPage));
  int32_t m = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Pages count from 0, so page 1 shows the entries 10 to 19. A page beyond the end shows an
    // empty table.
    if (static_cast<int32_t>(i / kPerPage) != v.page) {
      continue;
    }
    if (entries[i].folder) {
      FolderRow(c, w, v, entries[i], static_cast<int32_t>(i));
    } else {
      // m grows only here, so the boxes are numbered without gaps even when folders stand on the
      // same page.
      FileRow(c, w, v, entries[i], static_cast<int32_t>(i), m++);
    }
  }
  Put(c, "</table>\r\n<p id=\"wfcoderule\">" + WfHtml(WT(W_CODERULE)) + "</p>\r\n<div id=\"wfpager\">");
  const FolderView at{v.commonflag, v.sort, v.mode, 0};
  if (v.page > 0) {
    Put(c, "<a href=\"" + WfHtml(FvLink(c, w.folder, v.commonflag, at) + "&RootPage=" + std::to_string(v.page - 1)) +
               "\">&lt;</a> ");
  } else {
    Put(c, "<span style=\"color:#aaa\">&lt;</span> ");
  }
  Put(c, "<select name=\"wfpage\" onchange=\"ChangeWebfolder(this.value)\">");
  // The value sent counts from 0 and the text shown from 1, so the first choice sends 0 and reads
  // 1.
  for (int32_t p = 0; p < pages; ++p) {
    Put(c, "<option value=\"" + std::to_string(p) + "\"" + (p == v.page ? " selected" : "") + ">" +
               std::to_string(p + 1) + "</option>");
  }
  Put(c, "</select> ");
  // v.page counts from 0, hence the added 1: with 2 pages, page 0 has a next link and page 1 a
  // grey sign.
  if (v.page + 1 < pages) {
    Put(c, "<a href=\"" + WfHtml(FvLink(c, w.folder, v.commonflag, at) + "&RootPage=" + std::to_string(v.page + 1)) +
               "\">&gt;</a>");
  } else {
    Put(c, "<span style=\"color:#aaa\">&gt;</span>");
  }
  Put(c, "</div>\r\n</div></div>\r\n</form>\r\n");
  // The upload form.
  if (c->upfn[0] == '\0' && !MakeUploadName(c->upfn, sizeof c->upfn)) {
    // Clears whatever a failed call left, so both addresses below carry an empty upfn instead of
    // part of a name.
    c->upfn[0] = '\0';
  }
  // The progress page and the action of the upload form get the same upfn, which ties the progress
  // shown to this upload. The address waits in data-src, so the frame loads nothing when the page
  // opens.
  const std::string progress = action + "?next=khtmls/rootcheckfile.html&session=no&upfn=" + c->upfn;
  Put(c, "<h2>" + WfHtml(WT(W_UPLOAD)) + "</h2>\r\n<div id=\"FVfileTrans\" style=\"display:none\"><iframe "
             "name=\"FVfileStatus\" id=\"FVfileStatus\" width=300 height=80 src=\"about:blank\" data-src=\"" +
             WfHtml(progress) + "\"></iframe></div>\r\n<form name=\"form_upload\" method=\"post\" "
             "enctype=\"multipart/form-data\" onsubmit=\"return CheckUploadForm();\" action=\"" +
             WfHtml(action + "?ID=" + WfUrl(c->ID) + "&upfn=" + c->upfn) + "\">\r\n");
  // path and commonflag repeat the folder on show, so the uploaded files go where the user is
  // looking.
  Hidden(c, "path", w.folder);
  Hidden(c, "commonflag", std::to_string(v.commonflag));
  Hidden(c, "ID", c->ID != nullptr ? c->ID : "");
  Hidden(c, "Job", "UserFV");
  Hidden(c, "work", "upload");
  Hidden(c, "sort", std::to_string(v.sort));
  Hidden(c, "mode", std::to_string(v.mode));
  Hidden(c, WEB_FORMKEY_FIELD, c->formkey);
  Put(c, "<div id=\"areaFileObj\"><table id=\"kxFileObj\"><tr><td><input type=\"file\" name=\"kxFile[]\"></td></tr>"
         "</table></div>\r\n<a href=\"#\" onclick=\"kxFileAdd();return false;\">" + WfHtml(WT(W_ADDFILE)) +
             "</a> <input type=\"submit\" name=\"func_btn_10\" value=\"" + WfHtml(WT(W_UPLOADBTN)) +
             "\">\r\n</form>\r\n");
  PrintUserPageTail(c);
}
