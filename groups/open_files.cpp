// Job OpenFV: the list of files that accounts have published, searched, sorted and shown 15 a page.
// A record counts only when it is valid and its file lies inside its owner's trees; a record whose
// file is gone is removed when the list meets it (after the search filter). Owners, names and the
// search text are escaped wherever they are printed.
//
// Error contract: nothing is logged; an unreadable folder lists nothing. Always 1.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cgi.h"
#include "group_pages.h"
#include "language_pack.h"
#include "path_jail.h"
#include "config.h"
#include "path_check.h"
#include "process.h"
#include "rootsession.h"
#include "text_utils.h"
#include "webfolder_page.h"
#include "webfolder_store.h"
#include "webfolder_text.h"
#include "wrappers.h"

namespace {

// Used both for the number of pages and for choosing the rows of one page, so the two cannot
// disagree.
constexpr int32_t kOpenPerPage = 15;
// The label of a published file's address for everyone (language pack).
constexpr int32_t kLpsOutside = 397;

struct OpenRow {
  std::string owner;
  std::string name;
  uint64_t size = 0;
  int64_t time = 0;
  bool locked = false;
};

// Names in a folder that are directories (folders true) or regular files (false). The folder must
// end in a slash, because each name is appended to it directly. A folder that cannot be opened
// gives an empty list.
std::vector<std::string> Entries(const std::string &folder, bool folders) {
  std::vector<std::string> out;
  FILESEARCH fs;
  if (fs.FindFirst(folder.c_str())) {
    do {
      const char *n = fs.FindFileName();
      if (n == nullptr || std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0) {
        continue;
      }
      struct stat st {};
      // lstat does not follow symbolic links, so a link counts neither as a folder nor as a file
      // and is left out.
      if (lstat((folder + n).c_str(), &st) == 0 && (folders ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))) {
        out.emplace_back(n);
      }
    } while (fs.FindNext());
    fs.FindClose();
  }
  return out;
}

// Plain, case-sensitive substring search: category 1 looks in the file name, 2 in the owner,
// anything else in both. An empty text matches every row.
bool Matches(int cat, const std::string &text, const OpenRow &r) {
  if (text.empty()) {
    return true;
  }
  const bool inname = r.name.find(text) != std::string::npos;
  const bool inowner = r.owner.find(text) != std::string::npos;
  return cat == 1 ? inname : cat == 2 ? inowner : (inname || inowner);
}

// Walks one folder per owner under ./wf/open/, where each regular file is the record of one
// published file. A row is built from the names first and gets its size and time only after the
// filter and the path check have passed. The rows come back unsorted.
std::vector<OpenRow> Collect(CGI *c, int cat, const std::string &text) {
  std::vector<OpenRow> rows;
  for (const std::string &owner : Entries("./wf/open/", true)) {
    if (owner.size() > 31 || !IsSafePathName(owner.c_str(), PATHNAME_ID)) {
      continue;
    }
    for (const std::string &name : Entries("./wf/open/" + owner + "/", false)) {
      std::string path;
      std::string code;
      // Fills path with the published file's place and code with its protection code; a code that
      // is not empty marks the row as locked.
      if (name.size() > JAIL_NAME_MAX || !GetOpenFileInfo(owner.c_str(), name.c_str(), &path, &code)) {
        continue;
      }
      OpenRow r;
      r.owner = owner;
      r.name = name;
      r.locked = !code.empty();
      // Filtering on the names alone comes before any look at the published file, so a search
      // neither sizes nor removes records that it does not match.
      if (!Matches(cat, text, r)) {
        continue;
      }
      const std::string record = "./wf/open/" + owner + "/" + name;
      std::string clean;
      struct stat st {};
      if (!c->PublishedFilePath(owner.c_str(), path, &clean)) {
        continue;  // never sized or removed: a record pointing elsewhere is left alone
      }
      // Only the record is unlinked, never what the path names. A path that now leads to something
      // other than a regular file, such as a folder, loses its record as well.
      if (stat(clean.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        (void)unlink(record.c_str());
        continue;
      }
      r.size = static_cast<uint64_t>(st.st_size);
      struct stat rs {};
      // The date shown is the record's modification time, not the file's, while the size above is
      // the file's own.
      r.time = stat(record.c_str(), &rs) == 0 ? rs.st_mtime : 0;
      rows.push_back(r);
    }
  }
  return rows;
}

void Put(CGI *c, const std::string &s) { c->sock_putstr(s.data(), static_cast<int32_t>(s.size())); }

}  // namespace

long CGI::ProcessOpenFV() {
  // The links and the search form below are built from the ID, so without one nothing is printed
  // and the answer is 0.
  if (ID == nullptr) {
    return 0;
  }
  const int32_t sortv = ATOI(search("sort"));
  // 0 sorts by name, 1 by size, 2 by date and 3 by owner. An absent field means 2, newest first;
  // other values are clamped, so -4 becomes 0 and 9 becomes 3.
  const int sort = search("sort") == nullptr ? 2 : sortv < 0 ? 0 : sortv > 3 ? 3 : sortv;
  const int32_t catv = ATOI(search("SearchCat"));
  const int cat = catv == 1 || catv == 2 ? catv : 0;
  const char *st = search("SearchFile");
  // The form's maxlength binds only the browser, so the limit of 50 bytes is applied again here.
  const std::string text = st != nullptr ? std::string(st).substr(0, 50) : "";
  // Pages count from 0. A number past the last page is not lowered; it simply selects no rows.
  const int32_t page = std::max<int32_t>(0, ATOI(search("RootPage")));
  std::vector<OpenRow> rows = Collect(this, cat, text);
  // Size and date run from largest and newest down, names and owners upward. Equal keys fall back
  // to a second one, so that files of the same size, for instance, are listed by name.
  std::sort(rows.begin(), rows.end(), [sort](const OpenRow &a, const OpenRow &b) {
    switch (sort) {
      case 1:
        return a.size != b.size ? a.size > b.size : a.name < b.name;
      case 2:
        return a.time != b.time ? a.time > b.time : a.name < b.name;
      case 3:
        return a.owner != b.owner ? a.owner < b.owner : a.name < b.name;
      default:
        return a.name != b.name ? a.name < b.name : a.owner < b.owner;
    }
  });
  // Rounds up: 31 rows give (31 + 14) / 15 = 3 pages. An empty list gives 0, raised to 1 so the
  // page selector still has an entry.
  const int32_t pages = std::max<int32_t>(1, static_cast<int32_t>((rows.size() + kOpenPerPage - 1) / kOpenPerPage));
  // strnlen stops at the array's end, so the token is read correctly even if it fills the array
  // with no terminating null.
  const std::string token(sessionauth, strnlen(sessionauth, sizeof sessionauth));
  const std::string base = std::string(PGNAME) + token + "?ID=" + WfUrl(ID);
  PrintFolderPageHead(this);
  const std::string name = session != nullptr ? std::string(session->Name, strnlen(session->Name, sizeof session->Name))
                                              : std::string();
  Put(this, "<div class=\"wfpanes\"><nav class=\"wftrees\"><div><b>" + WfHtml(name) + "</b>" +
                WfHtml(WT(W_HONORIFIC)) + "</div>\r\n<div>" + WfHtml(WT(W_CAPACITY)) + "</div>\r\n");
  if (rootsession.FREEWFCAPA != 0) {
    Put(this, "<div style=\"width:174px;border:1px solid #888\">&nbsp;</div>" + WfHtml(WT(W_UNLIMITED)) + "\r\n");
  } else {
    // The figures of the person's own web folder, as its page shows them.
    PrintCapacityBar(this, session != nullptr ? session->UseDiskSize : 0, session != nullptr ? session->TotalDiskSize : 0);
  }
  Put(this, "<div><b><a href=\"" + WfHtml(base + "&Job=OpenFV&sort=" + std::to_string(sort)) + "\">" +
                WfHtml(WT(W_OPEN)) + "</a></b></div>\r\n<div><a href=\"" +
                WfHtml(base + "&Job=UserFV&commonflag=0") + "\">" + WfHtml(WT(W_PRIVATE)) + "</a></div>\r\n<div><a href=\"" +
                WfHtml(base + "&Job=UserFV&commonflag=1") + "\">" + WfHtml(WT(W_COMMON)) + "</a></div>\r\n</nav><div class=\"wfmain\">\r\n");
  // The search form.
  Put(this, "<form name=\"form_search\" class=\"actions\" method=\"post\" action=\"" + WfHtml(std::string(PGNAME) + token) +
                "?\">\r\n<input type=\"hidden\" name=\"ID\" value=\"" + WfHtml(ID) +
                "\">\r\n<input type=\"hidden\" name=\"Job\" value=\"OpenFV\">\r\n<input type=\"hidden\" name=\"sort\" value=\"" +
                std::to_string(sort) + "\">\r\n<select name=\"SearchCat\">");
  const WfTextId cats[] = {W_ALL, W_FILENAME, W_UPLOADER};
  for (int i = 0; i < 3; ++i) {
    Put(this, "<option value=\"" + std::to_string(i) + "\"" + (i == cat ? " selected" : "") + ">" + WfHtml(WT(cats[i])) +
                  "</option>");
  }
  Put(this, "</select> <input type=\"text\" name=\"SearchFile\" maxlength=50 value=\"" + WfHtml(text) +
                "\"> <a href=\"#\" onclick=\"searchfile();return false;\">" + WfHtml(WT(W_SEARCH)) + "</a>\r\n</form>\r\n");
  // A column heading's link carries only the sort order, so following it drops the search and
  // returns to the first page.
  auto head = [&](int s, WfTextId t) {
    return "<a href=\"" + WfHtml(base + "&Job=OpenFV&sort=" + std::to_string(s)) + "\">" + WfHtml(WT(t)) + "</a>";
  };
  Put(this, "<h1>" + WfHtml(WT(W_OPEN)) + "</h1>\r\n<table id=\"openlist\" class=\"mails\"><tr><th>" + head(0, W_NAME) +
                "</th><th>" + WfHtml(WT(W_SECURITY)) + "</th><th>" + head(3, W_UPLOADER) + "</th><th class=\"size\">" +
                head(1, W_SIZE) + "</th><th class=\"date\">" + head(2, W_DATE) + "</th></tr>\r\n");
  int32_t shown = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Integer division gives the page of a row: rows 0 to 14 are page 0, rows 15 to 29 page 1.
    if (static_cast<int32_t>(i / kOpenPerPage) != page) {
      continue;
    }
    const OpenRow &r = rows[i];
    // This goes between the quotes of an href as finished markup and must not be escaped again.
    // For a locked file it closes the href itself after "#" and opens an onclick, whose closing
    // quote is the one printed after the link.
    const std::string link =
        r.locked ? "#\" onclick=\"downloadfile('" + WfScript(ID) + "','" + WfScript(r.owner) + "','" +
                       WfScript(r.name) + "');return false;"
                 : WfHtml(base + "&Job=UserDownload&OW=" + WfUrl(r.owner) + "&UD=" + WfUrl(r.name));
    char when[64] = "";
    const time_t t = static_cast<time_t>(r.time);
    struct tm lt {};
    // If the time cannot be converted, the text stays empty and the date cell is blank.
    if (localtime_r(&t, &lt) != nullptr) {
      std::snprintf(when, sizeof when, "%04d.%02d.%02d %02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                    lt.tm_hour, lt.tm_min);
    }
    // The address anybody may open without an account (a protected file's code goes after PW=).
    const std::string outside = PublishedFileAddress(r.name, r.owner);
    Put(this, "<tr id=\"trCheck" + std::to_string(shown) + "\"><td><a href=\"" + link + "\">" + WfHtml(r.name) +
                  "</a> <a class=\"outside\" href=\"" + WfHtml(outside) + "\">" + WfHtml(LPS(kLpsOutside)) + "</a></td><td>" + (r.locked ? WfHtml(WT(W_PROTECTED)) : std::string()) + "</td><td>" +
                  WfHtml(r.owner) + "</td><td class=\"size\">" + WfSize(r.size) + "</td><td class=\"date\">" + when +
                  "</td></tr>\r\n");
    // Counts the rows printed, not the index in the whole list, so the row ids start at trCheck0
    // on every page.
    ++shown;
  }
  Put(this, "</table>\r\n<form name=\"form_file\">");
  // Keeps the sort order and the search while paging. RootPage stands last so that a page number
  // can be appended directly.
  const std::string pagelink = base + "&Job=OpenFV&sort=" + std::to_string(sort) + "&SearchCat=" +
                               std::to_string(cat) + "&SearchFile=" + WfUrl(text) + "&RootPage=";
  if (page > 0) {
    Put(this, "<a href=\"" + WfHtml(pagelink + std::to_string(page - 1)) + "\">&lt;</a> ");
  }
  Put(this, "<select name=\"wfpage\" onchange=\"ChangeOpenWebfolder('" + WfScript(ID) + "','','" +
                std::to_string(sort) + "',this.value,'" + std::to_string(cat) + "','" + WfScript(text) + "')\">");
  // The option's value is the page number from 0, as RootPage expects it; the label shown is one
  // higher.
  for (int32_t p = 0; p < pages; ++p) {
    Put(this, "<option value=\"" + std::to_string(p) + "\"" + (p == page ? " selected" : "") + ">" +
                  std::to_string(p + 1) + "</option>");
  }
  Put(this, "</select>");
  if (page + 1 < pages) {
    Put(this, " <a href=\"" + WfHtml(pagelink + std::to_string(page + 1)) + "\">&gt;</a>");
  }
  Put(this, "</form>\r\n</div></div>\r\n");
  PrintUserPageTail(this);
  return 1;
}
