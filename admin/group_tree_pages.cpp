// The console's organisation group tree pages: RootGT (the folding tree, the current group's
// subgroups and members, group creation and renaming, the account list with its assignment links)
// and RootGTUserList (the account picker, which assigns and then shows the tree page again in the
// window that opened it). Each performs the tree operations its request names before it prints.
//
// Every request value reaches a path only through the rules of group_tree.h. Names, IDs and the
// search text are HTML-escaped where printed, URL-encoded in links and script-escaped in script
// calls. Changing operations come by POST with the console's form field (the dispatcher checks it).
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "account_list.h"
#include "cgi.h"
#include "httpserver.h"
#include "config.h"
#include "group_page_text.h"
#include "group_tree.h"
#include "group_user_list.h"
#include "language_pack.h"
#include "path_check.h"
#include "process.h"
#include "rootsession.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

// Releasing ticked accounts from a group asks first, counting them.
constexpr int32_t kLpsAskRelease = 361;
// Matches the numbered Check fields of the form PrintFolderColumn prints and leaves out its
// SelFile box. The selector depends on that form's name and on the field prefix, so they have to
// change together.
constexpr const char *kTickedAccounts = "form[name=form_file] input[name^=Check]";

// What every link of a page carries along.
struct PageState {
  const char *job;
  std::string path;  // the current group path P
  long sort;         // the reduced sort once the account list is printed
  // Below 1 no account list is printed, 1 lists bare IDs, 2 fills the remaining columns as well.
  long listtype;
  // Counted from 0; -1 once a search result is printed whole, without pages.
  int32_t page;
  // Below 1 no search is on, and search is then empty.
  int32_t target;
  std::string search;
};

// The result is a raw address: path and search text are URL-encoded, but its & signs still need
// HtmlText in an attribute or ScriptText in a script. Callers may add further fields at the end,
// such as dest and work. path is separate from st.path so that a link can lead to another group.
std::string Query(const PageState &st, const std::string &path) {
  std::string q = std::string("/") + PGNAME + "?Job=" + st.job + "&Sort=" + std::to_string(st.sort) +
                  "&listtype=" + std::to_string(st.listtype) + "&RootPage=" + std::to_string(st.page) +
                  "&path=" + UrlValue(path.c_str());
  if (st.target >= 1) {
    q += "&searchtarget=" + std::to_string(st.target) + "&searchstr=" + UrlValue(st.search.c_str());
  }
  return q;
}

std::string Shown(const std::string &path) { return "/" + RelativeGroupPath(path); }

// A state outside 0 to 3 takes the text of state 0: state 2 gives LPS(413), state 7 gives
// LPS(411).
const char *StateText(int32_t state) { return LPS(411 + (state >= 0 && state <= 3 ? state : 0)); }

// The script call of the skin function fn with the page's state after the given arguments.
std::string Call(const char *fn, const std::vector<std::string> &args) {
  // Arguments travel as quoted script strings, numbers included: Call("idinfo", {"kim"}) gives
  // javascript:idinfo('kim'). ScriptText covers the script string alone, so the result still needs
  // HtmlText inside an attribute.
  std::string c = std::string("javascript:") + fn + "(";
  for (size_t i = 0; i < args.size(); ++i) {
    c += (i ? ",'" : "'") + ScriptText(args[i].c_str()) + "'";
  }
  return c + ")";
}

std::string AssignCall(const PageState &st, const std::string &path) {
  return Call("ShowGTUserList", {path, std::to_string(st.sort), std::to_string(st.listtype), std::to_string(st.page),
                                 std::to_string(st.target), st.search});
}

// Row loader that PrintAccountList hands to GroupAccountScan, with the CGI as ctx. It gives 0 for
// an ID that breaks the path rule or an account that cannot be read, else 1 with the row's cells
// filled; it does not set row->ID itself.
int LoadRow(void *ctx, const char *id, GROUPUSERLIST *row) {
  CGI *cgi = static_cast<CGI *>(ctx);
  char name[40] = {};
  char domain[64] = {};
  long v[15] = {};
  if (!IsSafePathName(id, PATHNAME_ID) ||
      !cgi->ReadUserDataBasic(id, name, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], domain, &v[6], &v[7], &v[8], &v[9],
                              &v[10], &v[11], &v[12], &v[13], &v[14])) {
    return 0;
  }
  char shortname[17];
  MakeShortString(name, 16, shortname);
  safestrlcpy(row->Name, shortname);
  // The state sits in the low byte as a signed value, so 0xFF becomes -1. What falls outside 0 to
  // 3 is stored as 0, in line with StateText.
  const int32_t state = static_cast<int32_t>(static_cast<int8_t>(v[5] & 0xFF));
  row->State = state >= 0 && state <= 3 ? state : 0;
  row->BoardGroup = static_cast<int32_t>(v[6]);
  row->MidAdmin = static_cast<int32_t>(v[8] & 0xFF);
  domain[sizeof domain - 1] = '\0';
  TagAddress(id, domain, rootsession.DOMAINNAME, row->Domain);
  char mygt[64] = {};
  char rootgt[64] = {};
  const int found = GetGroupTreeInfo(id, mygt, sizeof mygt, rootgt, sizeof rootgt);
  FillGroupCells(row, found == 1, mygt, rootgt, rootgt[0] != '\0');
  return 1;
}

// Adds id unless it is there already: an account ticked twice (or in another case) is one
// account, moved and counted once.
void AddOnce(std::vector<std::string> *ids, std::set<std::string> *seen, const std::string &id) {
  // insert reports whether id was new; seen gives the quick test while ids keeps the order in
  // which the fields came. An empty id is entered once as well, so several unusable ticks count as
  // one.
  if (seen->insert(id).second) {
    ids->push_back(id);
  }
}

// The member IDs named by the values of Check fields (cutlist, deletelist).
std::vector<std::string> CheckedValues(CGI *cgi) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  // Slots hold names and values in turn: slot 0 a name, slot 1 its value, and a null name ends the
  // list. Here the ID is the value, as PrintFolderColumn writes it: Check3=kim gives "kim". Values
  // that name no member are dropped.
  for (int32_t slot = 0; cgi->searchN(slot) != nullptr; slot += 2) {
    if (strncasecmp(cgi->searchN(slot), "Check", 5) == 0) {
      const std::string id = GroupMemberId(cgi->searchN(slot + 1));
      if (!id.empty()) {
        AddOnce(&ids, &seen, id);
      }
    }
  }
  return ids;
}

// The accounts named by Check<id> fields; an ID that names no account stays as "", so that it
// counts as ticked and is answered as not done.
std::vector<std::string> CheckedNames(CGI *cgi) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (int32_t slot = 0; cgi->searchN(slot) != nullptr; slot += 2) {
    const char *name = cgi->searchN(slot);
    // Here the ID is part of the field name, as PrintAccountRow writes it: Checkkim=1 gives "kim".
    // A bare "Check" is passed over.
    if (strncasecmp(name, "Check", 5) == 0 && name[5] != '\0') {
      AddOnce(&ids, &seen, GroupMemberId(name + 5));
    }
  }
  return ids;
}

bool Is(const char *work, const char *name) { return work != nullptr && strcasecmp(work, name) == 0; }

// The lines that answer the tree's operations (language pack), each naming the group.
constexpr int32_t kLpsGroupMade = 56;
constexpr int32_t kLpsGroupNotMade = 57;
constexpr int32_t kLpsGroupRenamed = 58;
constexpr int32_t kLpsGroupNotRenamed = 59;
constexpr int32_t kLpsGroupNotDeleted = 107;
constexpr int32_t kLpsMembersReleased = 144;
constexpr int32_t kLpsMembersCut = 145;
constexpr int32_t kLpsNoMemberTicked = 146;
constexpr int32_t kLpsMembersPasted = 150;
constexpr int32_t kLpsNothingPasted = 151;
constexpr int32_t kLpsUpperGroupSet = 179;
constexpr int32_t kLpsNoAccountTicked = 192;
constexpr int32_t kLpsNothingAssigned = 200;

// insert, pack, insertlist and packlist: what both pages perform, answered with a line that
// counts the accounts moved into the group or given it as upper group.
void AssignOperations(CGI *cgi, const char *work, const std::string &path) {
  // Works that belong to TreeOperations return here without an answer, which lets ShowRootGT call
  // both functions with the same value.
  const bool insert = Is(work, "insert") || Is(work, "insertlist");
  if (!insert && !Is(work, "pack") && !Is(work, "packlist")) {
    return;
  }
  const std::string group = Shown(path);
  const bool list = Is(work, "insertlist") || Is(work, "packlist");
  const std::vector<std::string> ids = list ? CheckedNames(cgi)
                                            : std::vector<std::string>{GroupMemberId(cgi->search("ID"))};
  if (list && ids.empty()) {
    cgi->SetSaveAnswer(kLpsNoAccountTicked, group);
    return;
  }
  long done = 0;
  for (const std::string &id : ids) {
    // A failed account does not stop the others. With three ticked and one refused, done is 2 and
    // the answer names 2; the not-assigned line is kept for done 0.
    done += (insert ? GroupTreeInsert(path, id) : GroupTreePack(path, id)) == 1 ? 1 : 0;
  }
  if (done == 0) {
    cgi->SetSaveAnswer(kLpsNothingAssigned, group);
  } else {
    cgi->SetCountAnswer(insert ? kLpsMembersPasted : kLpsUpperGroupSet, done, group);
  }
}

// The tree's operations on ticked members: cut, release, paste, empty; each answers with a line.
void MemberOperations(CGI *cgi, const char *work, const std::string &path, bool *clipboard) {
  const std::string group = Shown(path);
  if (Is(work, "cutlist") || Is(work, "deletelist")) {
    const std::vector<std::string> ids = CheckedValues(cgi);
    if (ids.empty()) {
      cgi->SetSaveAnswer(kLpsNoMemberTicked, group);
    } else if (Is(work, "deletelist")) {
      cgi->SetCountAnswer(kLpsMembersReleased, GroupTreeRelease(path, ids), group);
    } else if (GroupTreeCut(path, ids) == 1) {
      *clipboard = true;
      // GroupTreeCut reports success for the whole list, not a count, so the number of distinct
      // ticked members is given. The flag follows because it was read before the operation and
      // decides whether the paste link is printed.
      cgi->SetCountAnswer(kLpsMembersCut, static_cast<long>(ids.size()), group);
    } else {
      cgi->SetSaveAnswer(kLpsNotSaved, group);
    }
  }
  if (Is(work, "pastelist")) {
    int moved = 0;
    // Result and count are judged apart: moved tells how many members arrived, the result whether
    // the clipboard is finished. If 2 moved and the result is not 1, the answer still names 2 and
    // the paste link stays.
    if (GroupTreePaste(path, &moved) == 1) {
      *clipboard = false;
    }
    if (moved > 0) {
      cgi->SetCountAnswer(kLpsMembersPasted, moved, group);
    } else {
      cgi->SetSaveAnswer(kLpsNothingPasted, group);
    }
  }
  if (Is(work, "folderflush")) {
    cgi->SetCountAnswer(kLpsMembersReleased, GroupTreeFlush(path), group);
  }
}

// The operations only the tree page performs, before it prints; the clipboard flag follows them.
void TreeOperations(CGI *cgi, const char *work, const std::string &path, bool *clipboard) {
  MemberOperations(cgi, work, path, clipboard);
  if (Is(work, "removeclip")) {
    GroupTreeRemoveClip();
    *clipboard = false;
  }
  // For the fold markers dest is a full group path, as PrintDeepTree sends it; for delete and
  // rename below it is the name of a group inside path.
  if (Is(work, "folderopen")) {
    (void)GroupTreeMarker(cgi->search("dest"), 1);
  }
  if (Is(work, "folderclose")) {
    (void)GroupTreeMarker(cgi->search("dest"), 0);
  }
  if (Is(work, "folderdelete")) {
    // The cleaned name serves the answer line alone; the delete gets dest as it came. When dest
    // gives no usable name, the answer names the enclosing group instead.
    const std::string name = GroupDirName(cgi->search("dest"));
    const std::string group = name.empty() ? Shown(path) : Shown(path + name + "/");
    cgi->SetSaveAnswer(GroupTreeDelete(path, cgi->search("dest")) == 1 ? kLpsDeleted : kLpsGroupNotDeleted, group);
  }
  if (Is(work, "foldercreate")) {
    const std::string name = GroupDirName(cgi->search("Name"));
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link counts as existing wherever it points.
    // An entry already there gets the not-made answer without a call to GroupTreeCreate. A name
    // that was turned away is answered as it was typed.
    const bool existed = !name.empty() && lstat((path + name).c_str(), &st) == 0;
    if (!existed && GroupTreeCreate(path, cgi->search("Name")) == 1) {
      cgi->SetSaveAnswer(kLpsGroupMade, Shown(path + name + "/"));
    } else {
      const char *given = cgi->search("Name");
      cgi->SetSaveAnswer(kLpsGroupNotMade, name.empty() ? std::string(given != nullptr ? given : "")
                                                         : Shown(path + name + "/"));
    }
  }
  // Renaming takes two requests. The link sends dest without Name, which skips this block and
  // makes ShowRootGT print the entry form; the form then sends both.
  if (Is(work, "folderrename") && cgi->search("Name") != nullptr) {
    const std::string from = GroupDirName(cgi->search("dest"));
    const std::string to = GroupDirName(cgi->search("Name"));
    const std::string shown = Shown(path + from + "/");
    if (GroupTreeRename(path, cgi->search("dest"), cgi->search("Name")) == 1) {
      cgi->SetSaveAnswerNames(kLpsGroupRenamed, {shown, Shown(path + to + "/")});
    } else {
      const char *given = cgi->search("Name");
      cgi->SetSaveAnswerNames(kLpsGroupNotRenamed,
                              {shown, to.empty() ? std::string(given != nullptr ? given : "") : to});
    }
  }
}

// The hidden fields every form of the pages carries.
void StateFields(CGI *cgi, const PageState &st) {
  // Since the token field is part of this set, a form that may change something needs just this
  // call.
  cgi->sock_printf("<input type=\"hidden\" name=\"path\" value=\"%s\"><input type=\"hidden\" name=\"Sort\" value=\"%ld\">"
                   "<input type=\"hidden\" name=\"listtype\" value=\"%ld\"><input type=\"hidden\" name=\"RootPage\" "
                   "value=\"%d\"><input type=\"hidden\" name=\"SearchTarget\" value=\"%d\"><input type=\"hidden\" "
                   "name=\"SearchStr\" value=\"%s\"><input type=\"hidden\" name=\"Job\" value=\"%s\">",
                   HtmlText(st.path.c_str()).c_str(), st.sort, st.listtype, static_cast<int>(st.page),
                   static_cast<int>(st.target), HtmlText(st.search.c_str()).c_str(), st.job);
  cgi->PrintConsoleTokenField();
}

void PrintGroupLinks(CGI *cgi, const PageState &st, const std::string &parent, const std::string &name) {
  PageState link = st;
  link.path = parent;
  // Rename is a plain link because without a Name it only opens the entry form. For rename and
  // removal the path is the enclosing group and the group's name goes separately, while assignment
  // gets the path of the group itself.
  const std::string rename = Query(link, parent) + "&dest=" + UrlValue(name.c_str()) + "&work=folderrename";
  cgi->sock_printf("<a href=\"%s\" style=\"color:grey\">%s</a>:<a href=\"%s\" style=\"color:grey\">%s</a>:"
                   "<a href=\"%s\" style=\"color:grey\">%s</a>",
                   HtmlText(rename.c_str()).c_str(), GT(G_RENAME),
                   HtmlText(Call("DeleteGroup", {parent, name, std::to_string(st.sort), std::to_string(st.listtype),
                                                 std::to_string(st.page), std::to_string(st.target), st.search})
                                .c_str())
                       .c_str(),
                   GT(G_REMOVE), HtmlText(AssignCall(st, parent + name + "/").c_str()).c_str(), GT(G_ASSIGN));
}

// The folding tree below folder at level: a group of level 2 and deeper shows only while every
// enclosing group is opened, so closed subtrees are not walked.
void PrintDeepTree(CGI *cgi, const PageState &st, const std::string &folder, int32_t level) {
  for (const GroupEntry &e : GroupEntries(folder)) {
    if (!e.folder) {
      continue;
    }
    // The closing slash gives g the form of st.path, which the comparison below relies on.
    const std::string g = folder + e.name + "/";
    const bool opened = GroupTreeOpened(g);
    // Each level indents by 16 pixels: level 1 starts at 22, level 2 at 38.
    cgi->sock_printf("<div style=\"padding-left:%dpx\">", level * 16 + 6);
    // The toggle keeps the current path and names the folded group in dest, so opening or closing
    // a branch does not change the current group.
    const std::string toggle = Query(st, st.path) + "&dest=" + UrlValue(g.c_str()) +
                               (opened ? "&work=folderclose" : "&work=folderopen");
    cgi->sock_printf("<a href=\"%s\"><img src=\"%s/images/%s\" alt=\"%s\"></a> ", HtmlText(toggle.c_str()).c_str(),
                     IMGHOST, opened ? "rootminus.gif" : "rootplus.gif", opened ? "-" : "+");
    const bool current = g == st.path;
    cgi->sock_printf("<a href=\"%s\"%s>%s%s%s</a> ... [", HtmlText(Query(st, g).c_str()).c_str(),
                     current && level == 1 ? " style=\"color:#FF3000\"" : "", current ? "<b>" : "",
                     HtmlText(e.name.c_str()).c_str(), current ? "</b>" : "");
    PrintGroupLinks(cgi, st, folder, e.name);
    cgi->sock_putstring("]</div>\r\n");
    if (opened) {
      PrintDeepTree(cgi, st, g, level + 1);
    }
  }
}

void PrintFolderColumn(CGI *cgi, const PageState &st) {
  cgi->sock_printf("<form name=\"form_file\" method=\"post\" action=\"/%s\">", PGNAME);
  StateFields(cgi, st);
  cgi->sock_printf("<input type=\"hidden\" name=\"work\" value=\"\">\r\n<table class=\"console\">\r\n"
                   "<tr><th><input type=\"checkbox\" name=\"SelFile\" value=\"1\" onclick=\"allcheckwf()\"></th><th>"
                   "<a href=\"javascript:CutAccList()\">%s</a> <a href=\"javascript:RemoveAccList()\" id=\"releaselist\"%s>%s</a>"
                   "</th></tr>\r\n",
                   GT(G_CUT), AskAttributes(kLpsAskRelease, "", kTickedAccounts, kLpsAskRelease + 1).c_str(),
                   GT(G_RELEASE));
  int n = 0;
  // The entries are walked twice so that subgroups stand above members however GroupEntries orders
  // them.
  for (const GroupEntry &e : GroupEntries(st.path)) {
    if (e.folder) {
      cgi->sock_printf("<tr><td><img src=\"%s/images/rootfolderoff.gif\" alt=\"\"></td><td><a href=\"%s\">%s</a> [",
                       IMGHOST, HtmlText(Query(st, st.path + e.name + "/").c_str()).c_str(),
                       HtmlText(e.name.c_str()).c_str());
      PrintGroupLinks(cgi, st, st.path, e.name);
      cgi->sock_putstring("]</td></tr>\r\n");
    }
  }
  for (const GroupEntry &e : GroupEntries(st.path)) {
    if (e.folder) {
      continue;
    }
    char pw[16] = {};
    char name[40] = {};
    char domain[64] = {};
    char shortname[17] = "";
    // An entry whose account cannot be read still gets its row, shown as "kim ()", and can still
    // be ticked.
    if (IsSafePathName(e.name.c_str(), PATHNAME_ID) && cgi->ReadUserDataBrief(e.name.c_str(), pw, name, domain) == 1) {
      name[sizeof name - 1] = '\0';
      MakeShortString(name, 16, shortname);
    }
    // ReadUserDataBrief fills pw along with the name. This page has no use for it, so it is
    // cleared before the row is printed.
    std::memset(pw, 0, sizeof pw);
    const std::string label = e.name + " (" + shortname + ")";
    // One number ties together the row's id, its checkbox and the script call; it counts accounts
    // only. The ID itself is the checkbox value, which CheckedValues reads.
    cgi->sock_printf("<tr id=\"trCheck%d\"><td><input type=\"checkbox\" name=\"Check%d\" value=\"%s\" "
                     "onclick=\"changebackcolorwf(%d)\"></td><td><a href=\"%s\">%s</a></td></tr>\r\n",
                     n, n, HtmlText(e.name.c_str()).c_str(), n,
                     HtmlText(Call("idinfo", {e.name}).c_str()).c_str(), HtmlText(label.c_str()).c_str());
    ++n;
  }
  cgi->sock_putstring("</table>\r\n</form>\r\n");
}

void PrintPaging(CGI *cgi, const PageState &st, int32_t pages, const char *selectfn) {
  PageState prev = st;
  prev.page = st.page - 1;
  PageState next = st;
  next.page = st.page + 1;
  // Pages count from 0 inside and from 1 on the screen: of 3 pages, page 0 has no link back and
  // page 2 none forward.
  if (st.page >= 1) {
    cgi->sock_printf("<a href=\"%s\"><img src=\"%s/images/rootleft_on.gif\" alt=\"&lt;\"></a>",
                     HtmlText(Query(prev, st.path).c_str()).c_str(), IMGHOST);
  } else {
    cgi->sock_printf("<img src=\"%s/images/rootleft_off.gif\" alt=\"\">", IMGHOST);
  }
  // The path is escaped twice, in this order: as a script string first, then for the attribute
  // that holds the script. The browser undoes them in the opposite order.
  cgi->sock_printf("<select name=\"none1\" onchange=\"%s('%s',%ld,%ld,this.value)\">", selectfn,
                   HtmlText(ScriptText(st.path.c_str()).c_str()).c_str(), st.sort, st.listtype);
  for (int32_t i = 0; i < pages; ++i) {
    cgi->sock_printf("<option value=\"%d\"%s>%d</option>", i, i == st.page ? " selected" : "", i + 1);
  }
  cgi->sock_putstring("</select>");
  if (st.page < pages - 1) {
    cgi->sock_printf("<a href=\"%s\"><img src=\"%s/images/rootright_on.gif\" alt=\"&gt;\"></a>",
                     HtmlText(Query(next, st.path).c_str()).c_str(), IMGHOST);
  } else {
    cgi->sock_printf("<img src=\"%s/images/rootright_off.gif\" alt=\"\">", IMGHOST);
  }
  cgi->sock_printf(GT(G_PAGES), pages);
  cgi->sock_putstring("\r\n");
}

void PrintAccountRow(CGI *cgi, const GROUPUSERLIST &r, size_t ordinal, long listtype) {
  const std::string id(r.ID, strnlen(r.ID, sizeof r.ID));
  const std::string idh = HtmlText(id.c_str());
  // The + 11 drops the "javascript:" prefix (11 characters) because onclick takes bare script. The
  // ID goes into the checkbox name, where CheckedNames looks for it, and an account with MidAdmin
  // set shows in bold.
  cgi->sock_printf("<tr id=\"trCheck%s\"><td><input type=\"checkbox\" name=\"Check%s\" value=\"1\" "
                   "onclick=\"%s\"></td><td>%zu</td><td><a href=\"%s\">%s</a> <a href=\"%s\">%s</a></td>"
                   "<td><a href=\"%s\">%s%s%s</a></td>",
                   idh.c_str(), idh.c_str(), HtmlText(Call("changebackcolor", {id}).c_str() + 11).c_str(), ordinal,
                   HtmlText(Call("GroupWork", {"insert", id}).c_str()).c_str(), GT(G_REGIMENT),
                   HtmlText(Call("GroupWork", {"pack", id}).c_str()).c_str(), GT(G_UPPER),
                   HtmlText(Call("AccMod", {id}).c_str()).c_str(), r.MidAdmin ? "<b>" : "", idh.c_str(),
                   r.MidAdmin ? "</b>" : "");
  if (listtype == 2) {
    cgi->sock_printf("<td>%s</td><td>%s</td><td>%s</td><td>%d</td><td>%s</td><td>%s</td></tr>\r\n",
                     HtmlText(std::string(r.Domain, strnlen(r.Domain, sizeof r.Domain)).c_str()).c_str(),
                     HtmlText(std::string(r.Name, strnlen(r.Name, sizeof r.Name)).c_str()).c_str(),
                     HtmlText(StateText(r.State)).c_str(), static_cast<int>(r.BoardGroup),
                     HtmlText(std::string(r.MyGroup, strnlen(r.MyGroup, sizeof r.MyGroup)).c_str()).c_str(),
                     HtmlText(std::string(r.RootGroup, strnlen(r.RootGroup, sizeof r.RootGroup)).c_str()).c_str());
  } else {
    // Six empty cells keep the row as wide as the heading line, which prints its six labels for
    // this list type too.
    cgi->sock_putstring("<td></td><td></td><td></td><td></td><td></td><td></td></tr>\r\n");
  }
}

// The account list of both pages; st.sort becomes the reduced sort it prints.
void PrintAccountList(CGI *cgi, PageState *st, bool picker) {
  if (st->listtype < 1) {
    return;
  }
  const GroupSearch s = MakeGroupSearch(st->target, st->search.c_str());
  std::vector<GROUPUSERLIST> rows;
  GroupAccountScan(st->listtype == 1 ? 1 : 2, s, LoadRow, cgi, StateText, &rows);
  // Rows are sorted with the full sort code. The paging links and Form5 carry that same code, so
  // the reduction to 0 or 1 has to stay below them.
  SortGroupRows(&rows, static_cast<int32_t>(st->sort), st->listtype == 1 ? 1 : 2);
  const size_t n = rows.size();
  const int32_t perpage = PERPAGE > 0 ? PERPAGE : 1;
  // Rounds up: 41 rows at 20 a page give (20 + 41 - 1) / 20 = 3 pages. No rows still make one
  // page, and perpage is at least 1, so the division holds.
  const int32_t pages = n == 0 ? 1 : static_cast<int32_t>((perpage + static_cast<int64_t>(n) - 1) / perpage);
  cgi->sock_printf("<form name=\"Form5\" method=\"post\" action=\"/%s\">", PGNAME);
  cgi->sock_printf("<input type=\"hidden\" name=\"path\" value=\"%s\"><input type=\"hidden\" name=\"Sort\" value=\"%ld\">"
                   "<input type=\"hidden\" name=\"listtype\" value=\"%ld\"><input type=\"hidden\" name=\"Job\" "
                   "value=\"%s\">\r\n",
                   HtmlText(st->path.c_str()).c_str(), st->sort, st->listtype, st->job);
  // A search shows its whole result at once: page -1 lets every row through the loop below, and a
  // link without the search fields replaces the paging.
  if (s.active) {
    st->page = -1;
    cgi->sock_printf("<a href=\"/%s?Job=%s&path=%s\"><img src=\"%s/images/rootimg31.gif\" alt=\"%s\"></a>\r\n", PGNAME,
                     st->job, UrlValue(st->path.c_str()).c_str(), IMGHOST, GT(G_BACK));
  } else {
    PrintPaging(cgi, *st, pages, picker ? "ChangePageGroupUserList" : "ChangePageGroup");
  }
  cgi->sock_printf("<input type=\"text\" name=\"searchstr\" maxlength=\"32\" value=\"%s\"><select name=\"searchtarget\">",
                   HtmlText(st->search.c_str()).c_str());
  for (int32_t t = 1; t <= 7; ++t) {
    cgi->sock_printf("<option value=\"%d\"%s>%s</option>", t, t == st->target ? " selected" : "",
                     HtmlText(LPS(440 + t)).c_str());
  }
  cgi->sock_printf("</select><input type=\"image\" src=\"%s/images/rootbutsearch.gif\" alt=\"%s\">\r\n", IMGHOST,
                   GT(G_SEARCH));
  cgi->sock_printf("<img src=\"%s/images/fold.gif\" alt=\"\"> <b style=\"color:#FF3000\">%s</b>\r\n", IMGHOST,
                   HtmlText(Shown(st->path).c_str()).c_str());
  if (picker && st->path != GROUP_TREE_ROOT) {
    // Cuts off the last part: a path ending in /a/b/ loses its closing slash, and what stands up
    // to the last remaining slash ends in /a/. The test above keeps this from climbing past the
    // root.
    std::string up = st->path.substr(0, st->path.size() - 1);
    up = up.substr(0, up.rfind('/') + 1);
    cgi->sock_printf(" <a href=\"%s\">%s</a>\r\n", HtmlText(Query(*st, up).c_str()).c_str(), GT(G_TOUPPER));
  }
  cgi->sock_putstring("</form>\r\n");
  // An odd code prints the sorted rows backwards, an even one forwards. The heading codes are odd,
  // so adding r flips the direction with each click: the name column is offered as 3 while r is 0,
  // and as 4 after that, when r is 1.
  const int32_t r = static_cast<int32_t>(st->sort % 2);
  st->sort = r;
  cgi->sock_printf("<form name=\"Form51\" method=\"post\" action=\"/%s\">", PGNAME);
  StateFields(cgi, *st);
  cgi->sock_printf("<input type=\"hidden\" name=\"work\" value=\"\">\r\n<table class=\"console\">\r\n<tr><th>"
                   "<input type=\"checkbox\" name=\"SelAcc\" value=\"1\" onclick=\"allcheck()\"></th><th>%s</th><th>"
                   "<a href=\"javascript:InsertAccList()\">%s</a> <a href=\"javascript:PackAccList()\">%s</a></th>",
                   GT(G_NO), GT(G_REGIMENT), GT(G_UPPER));
  struct Column {
    GroupTextId label;
    int32_t code;
  };
  const Column cols[] = {{G_EMAIL, 11}, {G_NAME, 3}, {G_STATE, 9}, {G_BOARD, 13}, {G_REGIMENT, 5}, {G_UPPER, 7}};
  PageState head = *st;
  head.page = 0;
  head.sort = 1 + r;
  cgi->sock_printf("<th><a href=\"%s\">ID</a></th>", HtmlText(Query(head, st->path).c_str()).c_str());
  for (const Column &c : cols) {
    head.sort = c.code + r;
    if (st->listtype == 2) {
      cgi->sock_printf("<th><a href=\"%s\">%s</a></th>", HtmlText(Query(head, st->path).c_str()).c_str(), GT(c.label));
    } else {
      cgi->sock_printf("<th style=\"color:grey\">%s</th>", GT(c.label));
    }
  }
  cgi->sock_putstring("</tr>\r\n");
  for (size_t i = 0; i < n; ++i) {
    // Page and ordinal follow the printed position i, not the place in rows: with 5 rows and r 1,
    // i 0 prints rows[4] as number 1. At 20 a page, page 1 covers i 20 to 39, numbered 21 to 40.
    if (st->page == -1 || static_cast<int64_t>(i) / perpage == st->page) {
      PrintAccountRow(cgi, rows[r != 0 ? n - 1 - i : i], i + 1, st->listtype == 1 ? 1 : 2);
    }
  }
  cgi->sock_putstring("</table>\r\n</form>\r\n");
}

void PrintHelpBlock(CGI *cgi, const std::vector<GroupTextId> &lines) {
  cgi->sock_printf("<p><a href=\"javascript:helpview()\">%s</a></p><div id=\"help_print\" style=\"display:none\">\r\n",
                   GT(G_HELP));
  for (GroupTextId l : lines) {
    cgi->sock_printf("<p>%s</p>\r\n", HtmlText(GT(l)).c_str());
  }
  cgi->sock_putstring("<a href=\"javascript:helpclose()\">x</a></div>\r\n");
}

// Leaves the script element open: the caller has to print the closing tag, and the picker adds its
// own statement first. The path is put into the text before escaping, so ScriptText covers the
// whole string.
void PrintStatusScript(CGI *cgi, const std::string &path) {
  char line[512];
  std::snprintf(line, sizeof line, GT(G_STATUS_EN), Shown(path).c_str());
  cgi->sock_printf("<script type=\"text/javascript\">\r\nwindow.status='%s';\r\n", ScriptText(line).c_str());
}

// Starts a page: head, scripts, the path rule. 1 with the page state, 0 after the refusal line.
int StartPage(CGI *cgi, const char *job, const char *pathvalue, long sort, long listtype, PageState *st) {
  cgi->PrintCommonHTMLHead();
  cgi->sock_printf("<script type=\"text/javascript\" src=\"%s/images/rootaccount.js\"></script>\r\n"
                   "<script type=\"text/javascript\" src=\"%s/images/rootgroup.js\"></script>\r\n",
                   IMGHOST, IMGHOST);
  st->job = job;
  // The head is out by now, so a refused path still ends as a whole page with its tail. The caller
  // must then print nothing more and not use st, which is only partly filled.
  const int rule = ResolveGroupPath(pathvalue, &st->path);
  if (rule != GROUPPATH_OK) {
    cgi->sock_printf("%s<br>\n", GT(rule == GROUPPATH_DENIED ? G_DENIED : G_NOPATH));
    cgi->PrintCommonHTMLTail();
    return 0;
  }
  st->sort = sort;
  st->listtype = listtype;
  st->page = ATOI(cgi->search("RootPage"));
  // A page printed after a search carries -1 in its fields; it is taken back to the first page
  // here.
  if (st->page < 0) {
    st->page = 0;
  }
  st->target = ATOI(cgi->search("searchtarget"));
  const char *s = cgi->search("searchstr");
  st->search = st->target >= 1 && s != nullptr ? std::string(s).substr(0, 32) : "";
  return 1;
}

// Serves both Sort and listtype. An absent field takes the default, so a bare visit has sort 1 and
// list type 2.
long SortValue(const char *v, long def) { return v != nullptr ? ClampedDecimal(v) : def; }

}  // namespace

long CGI::ProcessRootGT() {
  ShowRootGT(search("path"), SortValue(search("Sort"), 1), SortValue(search("listtype"), 2));
  return 1;
}

long CGI::ProcessRootGTUserList() {
  ShowRootGTUserList(search("path"), SortValue(search("Sort"), 1), SortValue(search("listtype"), 2));
  return 1;
}

void CGI::ShowRootGT(const char *pathvalue, long sort, long listtype) {
  PageState st;
  if (!StartPage(this, "RootGT", pathvalue, sort, listtype, &st)) {
    return;
  }
  // Read before the operations, which then update the flag, so the paste link matches the state
  // after a cut, paste or removal.
  bool clipboard = GroupClipboardExists();
  const char *work = search("work");
  AssignOperations(this, work, st.path);
  TreeOperations(this, work, st.path, &clipboard);
  // The page head went out before the operations: their line stands at the top of the page.
  PrintSaveAnswer();
  sock_printf("<img src=\"%s/images/rootheadtitle02x02.gif\" alt=\"\">\r\n<h3>%s : %s <a href=\"%s\">%s</a></h3>\r\n",
              IMGHOST, GT(G_GROUPTREE), HtmlText(Shown(st.path).c_str()).c_str(),
              HtmlText(AssignCall(st, st.path).c_str()).c_str(), GT(G_ASSIGN));
  if (Is(work, "folderrename") && search("Name") == nullptr) {
    const char *dest = search("dest");
    sock_printf("<form name=\"Form10\" method=\"post\" action=\"/%s\"><b>%s</b> ", PGNAME, GT(G_RENAMING));
    StateFields(this, st);
    sock_printf("<input type=\"hidden\" name=\"dest\" value=\"%s\"><input type=\"hidden\" name=\"work\" "
                "value=\"folderrename\"><input type=\"text\" name=\"Name\" size=\"40\" value=\"%s\">"
                "<input type=\"image\" name=\"accept\" src=\"%s/images/rootimg28.gif\" alt=\"%s\"></form>\r\n",
                HtmlText(dest).c_str(), HtmlText(dest).c_str(), IMGHOST, GT(G_RENAME));
  }
  sock_printf("<table class=\"console\"><tr><th>%s</th><th>%s", GT(G_GROUPLIST), GT(G_ACCOUNTLIST));
  if (clipboard) {
    sock_printf(" <a href=\"javascript:PasteGroup()\">%s</a>", GT(G_PASTE));
  }
  sock_printf("</th></tr>\r\n<tr><td valign=\"top\"><img src=\"%s/images/rootfolderoff.gif\" alt=\"\"> <a href=\"%s\"%s>/</a>"
              " <a href=\"%s\" style=\"color:grey\">%s</a>\r\n",
              IMGHOST, HtmlText(Query(st, GROUP_TREE_ROOT).c_str()).c_str(),
              st.path == GROUP_TREE_ROOT ? " style=\"color:#FF3000;font-weight:bold\"" : "",
              HtmlText(AssignCall(st, GROUP_TREE_ROOT).c_str()).c_str(), GT(G_ASSIGN));
  // The tree starts at its root whichever group is current. It and the folder column come before
  // the account list, because PrintAccountList rewrites st.sort and, for a search, st.page, which
  // their links still need.
  PrintDeepTree(this, st, GROUP_TREE_ROOT, 1);
  sock_putstring("</td><td valign=\"top\">\r\n");
  PrintFolderColumn(this, st);
  sock_printf("<form name=\"form_foldc\" method=\"post\" action=\"/%s\"><b>%s</b> ", PGNAME, GT(G_CREATION));
  StateFields(this, st);
  sock_printf("<input type=\"hidden\" name=\"work\" value=\"foldercreate\"><input type=\"text\" name=\"Name\" size=\"40\">"
              "<input type=\"image\" name=\"accept\" src=\"%s/images/rootimg13.gif\" alt=\"%s\"></form>\r\n",
              IMGHOST, GT(G_CREATE));
  sock_putstring("</td></tr></table>\r\n");
  PrintAccountList(this, &st, false);
  PrintHelpBlock(this, {G_H_CUT, G_H_PASTE, G_H_RENAME, G_H_REMOVE, G_H_REGIMENT, G_H_UPPER, G_H_ORDER});
  PrintStatusScript(this, st.path);
  sock_putstring("</script>\r\n");
  PrintCommonHTMLTail();
}

void CGI::ShowRootGTUserList(const char *pathvalue, long sort, long listtype) {
  PageState st;
  if (!StartPage(this, "RootGTUserList", pathvalue, sort, listtype, &st)) {
    return;
  }
  AssignOperations(this, search("work"), st.path);
  PrintSaveAnswer();
  sock_printf("<img src=\"%s/images/rootheadtitle02x02.gif\" alt=\"\">\r\n", IMGHOST);
  PrintAccountList(this, &st, true);
  PrintHelpBlock(this, {G_H_REGIMENT, G_H_UPPER, G_H_ORDER});
  PrintStatusScript(this, st.path);
  PageState tree = st;
  tree.job = "RootGT";
  // A search leaves page at -1, which is turned into the first page for the tree page's address.
  tree.page = st.page < 0 ? 0 : st.page;
  // Runs whenever the picker is shown, not just after an assignment. The address carries no work
  // field, so reloading the opener does not repeat an operation. ScriptText alone fits here
  // because the text stands in a script, not in an attribute.
  sock_printf("if (window.opener && !window.opener.closed) { opener.document.location = '%s'; }\r\n</script>\r\n",
              ScriptText(Query(tree, st.path).c_str()).c_str());
  PrintCommonHTMLTail();
}
