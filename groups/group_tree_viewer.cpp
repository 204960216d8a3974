// The user-side group tree viewer (see group_tree_viewer.h).
#include "group_tree_viewer.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cgi.h"
#include "config.h"
#include "group_pages.h"
#include "group_tree.h"
#include "language_pack.h"
#include "path_check.h"
#include "path_jail.h"
#include "rootsession.h"
#include "template_engine.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

constexpr int32_t kLpsTitle = 866;
constexpr int32_t kLpsGroup = 867;
constexpr int32_t kLpsAccount = 868;
constexpr int32_t kLpsWork = 869;
constexpr int32_t kLpsMail = 870;
constexpr int32_t kLpsTo = 871;  // then Cc, Bcc
// ReadAccount keeps at most this many characters of an id, and the shortened id is used for the
// lookup, the address and the display.
constexpr size_t kIdKeep = 31;
constexpr int32_t kNameCut = 16;

struct Account {
  std::string id;
  std::string name;     // display name, shortened
  std::string address;
};

bool IsDirectory(const std::string &path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string TabsAsBlanks(std::string s) {
  for (char &c : s) {
    c = c == '\t' ? ' ' : c;
  }
  return s;
}

std::string Domain() {
  return std::string(rootsession.DOMAINNAME, strnlen(rootsession.DOMAINNAME, sizeof rootsession.DOMAINNAME));
}

// Starts with an empty name and the id at the server's own domain. Those values stay if the user
// data can't be read, so the account is still listed.
Account ReadAccount(CGI *cgi, const std::string &id) {
  Account a{id.substr(0, kIdKeep), "", ""};
  a.address = a.id + "@" + Domain();
  char pw[sizeof(SECTION100::Password) + 1] = {};
  char name[sizeof(SECTION100::NickName) + 1] = {};
  char domain[sizeof(SECTION100::Domain) + 1] = {};
  if (cgi->ReadUserDataBrief(a.id.c_str(), pw, name, domain) == 1) {
    std::memset(pw, 0, sizeof pw);
    char shortname[kNameCut + 8];
    a.name = MakeShortString(name, kNameCut, shortname);
    if (domain[0] != '\0') {
      // GetEmail works on a copy, so the fallback, the id at the account's domain, still has the
      // text as it was read.
      char copy[sizeof domain];
      std::memcpy(copy, domain, sizeof copy);
      const char *mail = GetEmail(copy);
      a.address = mail != nullptr ? mail : a.id + "@" + domain;
    }
  }
  return a;
}

// The state of one request, filled in by ShowUserGT and passed on as const. Mode -1 gives each
// entry one Mail link, 3 gives To, Cc and Bcc links, and 2 gives checkboxes for groups and no work
// column. next names the template that every link asks for again.
struct Viewer {
  CGI *cgi;
  long mode;
  VisibleRoot root;
  std::string current;  // P
  std::string base;     // program path and token
  const char *next;
};

std::string Id(const CGI *cgi) { return cgi->ID != nullptr ? cgi->ID : ""; }

// params must already be URL-encoded but not HTML-escaped: the finished link is escaped here as a
// whole, once.
std::string Link(const Viewer &v, const std::string &params) {
  return GroupHtml(v.base + "?ID=" + UrlParam(Id(v.cgi).c_str()) + params + "&next=" + v.next);
}

std::string PathLink(const Viewer &v, const std::string &path) { return Link(v, "&path=" + UrlParam(path.c_str())); }

// Removes the tree root's prefix from a path. The min keeps substr from throwing when the path is
// shorter than the root.
std::string Relative(const std::string &path) { return path.substr(std::min(path.size(), GROUP_TREE_ROOT_LEN)); }

std::string Folder() { return std::string("<img src='") + IMGHOST + "/images/rootfolderoff.gif' border=0 alt=''>"; }

// The work links of a token: Mail (mode -1) or To, Cc and Bcc (mode 3).
std::string WorkLinks(const Viewer &v, const std::string &token) {
  // The token stands in a script string inside an attribute, so GroupJs is used and not GroupHtml.
  const std::string t = GroupJs(token);
  if (v.mode == -1) {
    return "<a class='gtmail' href='javascript:' onclick=\"SetFromData('" + t + "');return false;\">" +
           GroupHtml(LPS(kLpsMail)) + "</a>";
  }
  if (v.mode != 3) {
    return std::string();
  }
  std::string out;
  // The script gets the recipient kind as its first argument: 0 for To, 1 for Cc and 2 for Bcc,
  // matching the order of the messages from kLpsTo on.
  for (int i = 0; i < 3; ++i) {
    out += std::string(i > 0 ? " " : "") + "<a class='gtrcpt' href='javascript:' onclick=\"SetFromData('" +
           std::to_string(i) + "','" + t + "');return false;\">" + GroupHtml(LPS(kLpsTo + i)) + "</a>";
  }
  return out;
}

bool MarkerExists(const Viewer &v, const std::string &name) {
  // Without this test an empty name would check the temp folder itself, and the group would count
  // as open whenever that folder exists.
  if (name.empty()) {
    return false;
  }
  struct stat st;
  return ::stat(("./data/userd/" + Id(v.cgi) + "/temp/" + name).c_str(), &st) == 0;
}

// The folding tree below folder: a group's children are visible only while the group is shown and
// opened, so only those folders are read (the rows are those of reading the whole tree).
void DeepTree(const Viewer &v, const std::string &folder, int32_t level, std::string *out) {
  for (const GroupEntry &e : GroupEntries(folder)) {
    if (!e.folder) {
      continue;
    }
    const std::string g = folder + e.name + "/";
    const std::string marker = GroupMarkerName(g, v.root.path);
    // Whether a group is open is kept between requests as a marker file in the user's temp folder.
    // The fold link passes this group as dest and the current one as path, so folding doesn't
    // change which group is selected.
    const bool open = MarkerExists(v, marker);
    *out += "<div class='gtrow' style='padding-left:" + std::to_string(level * 16 + 6) + "px'>";
    *out += "<a class='gtfold' href='" +
            Link(v, "&path=" + UrlParam(v.current.c_str()) + "&dest=" + UrlParam(g.c_str()) +
                        (open ? "&work=folderclose" : "&work=folderopen")) +
            "'><img src='" + IMGHOST + (open ? "/images/rootminus.gif" : "/images/rootplus.gif") +
            "' border=0 alt='" + (open ? "-" : "+") + "'></a> <a class='gtgroup' href='" + PathLink(v, g) + "'>" +
            (g == v.current ? "<b>" : "") + GroupHtml(e.name) + (g == v.current ? "</b>" : "") + "</a></div>\r\n";
    // Only an open group is entered. Each level moves 16 pixels to the right: level 1 is padded by
    // 22 and level 2 by 38.
    if (open) {
      DeepTree(v, g, level + 1, out);
    }
  }
}

// The text is sent as markup without escaping, so pass only fixed strings.
void Refuse(CGI *cgi, const char *text) {
  cgi->PrintMidHTMLHead(LPS(kLpsTitle));
  cgi->sock_putstring(text);
  cgi->sock_putstring("</td></tr>\r\n</table>\r\n</td></tr>\r\n</table>\r\n");
  cgi->PrintMidHTMLTail();
}

void RunMarkerWork(const Viewer &v) {
  const char *work = v.cgi->search("work");
  if (work == nullptr || (strcasecmp(work, "folderopen") != 0 && strcasecmp(work, "folderclose") != 0)) {
    return;
  }
  std::string dest;
  // dest comes from the request, so it is resolved within the user's visible root before a file
  // name is made from it.
  if (!JailFolder(v.cgi->search("dest"), &v.root.path, 1, v.root.path, &dest, nullptr)) {
    return;
  }
  const std::string name = GroupMarkerName(dest, v.root.path);
  // The visible root itself has no marker. Going on with an empty name would aim the create or
  // remove below at the temp folder.
  if (name.empty()) {
    return;
  }
  const std::string marker = "./data/userd/" + Id(v.cgi) + "/temp/" + name;
  if (strcasecmp(work, "folderopen") == 0) {
    // Group names may hold capitals: the marker keeps the name's case.
    (void)safefclose(simplefopen(marker.c_str(), "wb"));
  } else {
    (void)RemoveIfPresent(marker.c_str());
  }
}

std::string LeftColumn(const Viewer &v) {
  // The root's token uses its label, for example {Root/}, whereas the groups in the right column
  // use their path below the tree root.
  const std::string token = "{" + v.root.label + "/}";
  std::string out = "<td class='gttree' valign='top'><div class='gtroot'><a id='gtroot' href='" +
                    PathLink(v, v.root.path) + "'>" + Folder() + " " + (v.current == v.root.path ? "<b>" : "") +
                    GroupHtml(v.root.label) + (v.current == v.root.path ? "</b>" : "") + "</a> " +
                    WorkLinks(v, token) + "</div>\r\n";
  DeepTree(v, v.root.path, 1, &out);
  return out + "</td>";
}

std::string RightColumn(const Viewer &v) {
  std::vector<std::string> groups;
  std::vector<Account> accounts;
  // Folders become groups. Other entries count as accounts only if their name passes as an id, and
  // the rest are skipped.
  for (const GroupEntry &e : GroupEntries(v.current)) {
    if (e.folder) {
      groups.push_back(e.name);
    } else if (IsSafePathName(e.name.c_str(), PATHNAME_ID)) {
      accounts.push_back(ReadAccount(v.cgi, e.name));
    }
  }
  // Sorts by the shortened name as shown. Accounts without a name come first, and equal names keep
  // the order GroupEntries gave them.
  std::stable_sort(accounts.begin(), accounts.end(),
                   [](const Account &a, const Account &b) { return a.name < b.name; });
  std::string out = "<td class='gtlist' valign='top'><table class='gtaccounts' id='gtaccounts'><tr><th>" +
                    GroupHtml(LPS(kLpsAccount)) + "</th>" +
                    (v.mode != 2 ? "<th>" + GroupHtml(LPS(kLpsWork)) + "</th>" : std::string()) + "</tr>\r\n";
  // Groups count as CheckG0, CheckG1 and so on. Accounts have their own counter below, which the
  // row id, the checkbox name and the script call share so that the script can find the row.
  int32_t n = 0;
  for (const std::string &d : groups) {
    const std::string g = v.current + d + "/";
    const std::string token = "{" + Relative(g) + "}";
    // In mode 2 a group is picked by checkbox and has no link here; the left column is the way
    // into it. Its row has a single cell, as the header then has no work column.
    if (v.mode == 2) {
      out += "<tr class='gtsub'><td><input type='checkbox' name='CheckG" + std::to_string(n++) + "' value='" +
             GroupHtml(token) + "'> " + Folder() + " " + GroupHtml(d) + "</td></tr>\r\n";
    } else {
      out += "<tr class='gtsub'><td><a href='" + PathLink(v, g) + "'>" + Folder() + " " + GroupHtml(d) +
             "</a></td><td>" + WorkLinks(v, token) + "</td></tr>\r\n";
    }
  }
  int32_t k = 0;
  for (const Account &a : accounts) {
    const std::string num = std::to_string(k++);
    const std::string text = " " + a.name + " [" + a.id + "]";  // the name as typed, blanks kept
    out += "<tr id='trCheck" + num + "' class='gtaccount'><td><input type='checkbox' name='Check" + num +
           "' value='" + GroupHtml(a.address) + "'" +
           (v.mode != 2 ? " onclick='changebackcolorwf(" + num + ");'" : std::string()) + ">";
    if (v.mode == 2) {
      out += GroupHtml(text) + "</td></tr>\r\n";
      continue;
    }
    out += "<a href='javascript:' onclick=\"idinfo('" + GroupJs(a.id) + "');return false;\">" + GroupHtml(text) +
           "</a></td><td>" + WorkLinks(v, AccountToken(a.address, a.name)) + "</td></tr>\r\n";
  }
  return out + "</table></td>";
}

void ShowUserGT(CGI *cgi, const char *path, long mode) {
  Viewer v{cgi, mode, VisibleRootOf(Id(cgi).c_str()), "", GroupPageBase(cgi),
           mode == 3 ? "khtmls/grouplist.html" : "khtmls/usergrouplist.html"};
  // A null path means the visible root. Later steps cut the root's length off v.current, so it
  // must be a path JailFolder has accepted below that root.
  if (!JailFolder(path != nullptr ? path : v.root.path.c_str(), &v.root.path, 1, v.root.path, &v.current, nullptr)) {
    Refuse(cgi, "Access Denied.<br>\n");
    return;
  }
  if (!IsDirectory(v.current)) {
    Refuse(cgi, "Do not find group path.<br>\n");
    return;
  }
  // Has to run before the columns are built, because DeepTree reads the markers and should show
  // the click in this same answer.
  RunMarkerWork(v);
  // The title shows the path below the visible root. Starting one character early keeps the root's
  // closing slash: the root itself reads "/", and group a below it reads "/a/".
  std::string out = "<table class='gtviewer' id='gtviewer' width='100%'><tr><td colspan='2' class='gttitle'><b>" +
                    GroupHtml(LPS(kLpsTitle)) + "</b> " +
                    GroupHtml(v.current.substr(v.root.path.size() - 1)) + "</td></tr>\r\n<tr><th>" +
                    GroupHtml(LPS(kLpsGroup)) + "</th><th>" + GroupHtml(LPS(kLpsAccount)) + "</th></tr>\r\n<tr>";
  out += LeftColumn(v);
  out += RightColumn(v);
  out += "</tr></table>\r\n";
  cgi->sock_putstr(out.data(), static_cast<int32_t>(out.size()));
}

void RunMacro(CGI *cgi, long mode) {
  if (cgi->ID == nullptr || !cgi->valideuserdata) {
    return;
  }
  const char *path = cgi->search("path");
  // A path in the request wins. Otherwise the viewer opens at the folder stored for the user, and
  // prints nothing if there is no such record. Both ways pass the same check in ShowUserGT.
  if (path != nullptr) {
    ShowUserGT(cgi, path, mode);
    return;
  }
  char code[1024] = {};
  char tree[1024] = {};
  if (!GetGroupTreeInfo(cgi->ID, code, sizeof code, tree, sizeof tree)) {
    return;
  }
  ShowUserGT(cgi, (std::string(GROUP_TREE_ROOT) + code).c_str(), mode);
}

}  // namespace

VisibleRoot VisibleRootOf(const char *id) {
  // Begins with the whole tree under the label "Root", which the user's own tree entry then
  // narrows.
  VisibleRoot r{GROUP_TREE_ROOT, "Root"};
  char code[1024] = {};
  char tree[1024] = {};
  if (id == nullptr || !GetGroupTreeInfo(id, code, sizeof code, tree, sizeof tree) || tree[0] == '\0') {
    return r;
  }
  const std::string root = GROUP_TREE_ROOT;
  std::string clean;
  if (!JailFolder((root + tree).c_str(), &root, 1, root, &clean, nullptr) || clean == root) {
    return r;
  }
  r.path = clean;
  std::string label = tree;
  // LeftColumn adds the slash again when it builds the token, so "a/" is stored as "a" and becomes
  // {a/}.
  if (!label.empty() && label.back() == '/') {
    label.pop_back();
  }
  r.label = label;
  return r;
}

std::string GroupMarkerName(const std::string &g, const std::string &root) {
  // Empty for the root itself and for paths outside it, which the callers take as having no
  // marker.
  if (g.size() <= root.size() || g.compare(0, root.size(), root) != 0) {
    return std::string();
  }
  std::string n = g.substr(root.size());
  // Turns the path below the root into a single file name: "a/b/" becomes "a+b+", and dropping the
  // last character gives "a+b". g must therefore end with a slash, or the last letter of its name
  // would be lost.
  std::replace(n.begin(), n.end(), '/', '+');
  n.pop_back();
  return n;
}

// Gives the address followed by the name in parentheses. Tabs become blanks before trimming, so
// address x with the name A, a tab and B gives x(A B).
std::string AccountToken(const std::string &address, const std::string &name) {
  return address + "(" + TrimmedText(TabsAsBlanks(name).c_str(), name.size()) + ")";
}

// The three macros differ only in the mode they pass; their second argument is not used.
void GroupListMacro(CGI *cgi, char *) { RunMacro(cgi, 3); }
void UserGroupListMobileMacro(CGI *cgi, char *) { RunMacro(cgi, 2); }
void UserGroupListMacro(CGI *cgi, char *) { RunMacro(cgi, -1); }
