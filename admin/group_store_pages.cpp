// The console's group store pages: RootGroupList (create, rename and delete numbered groups,
// remove a member, print the tree or one group's members), RootUserGroupEdit (one account's root
// and own group) and RootUserListGroupEdit (the same for the accounts checked on a list).
//
// Changing requests arrive by POST with the console's form field (the dispatcher checks it). The
// editors change an account only under its lock; a request with rootgid but no numeric mygid
// changes nothing, and an ID longer than a member record holds is refused rather than cut to a
// name that may be another account. The settings record is not touched by these pages.
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "account_list.h"
#include "account_removal.h"
#include "cgi.h"
#include "config.h"
#include "control_client.h"
#include "group_page_text.h"
#include "group_records.h"
#include "group_store.h"
#include "httpserver.h"
#include "language_pack.h"
#include "log.h"
#include "process.h"
#include "wrappers.h"

namespace {

const char *Text(const char *s) { return s != nullptr ? s : ""; }

// The group number of a request value: absent -1, else the C conversion (non-numeric 0).
int32_t GidValue(const char *value) { return value != nullptr ? ClampedDecimal(value) : -1; }

// A posted group number that must be a number: 1 and *out, or 0.
int StrictGid(const char *value, int32_t *out) {
  // Missing and empty fields are refused here, and a refusal at this or a later test leaves *out
  // as the caller set it.
  if (value == nullptr || value[0] == '\0') {
    return 0;
  }
  const char *p = value[0] == '-' ? value + 1 : value;
  // One leading minus was skipped, so digits must follow it: "-" alone, "+5" and " 5" are refused.
  // Ten digits are enough for the largest int32_t, and the cap keeps the conversion below far
  // inside the range of long long.
  if (*p == '\0' || std::strspn(p, "0123456789") != std::strlen(p) || std::strlen(p) > 10) {
    return 0;
  }
  const long long n = std::strtoll(value, nullptr, 10);
  // Ten digits can still be too many: "2147483647" passes, while "2147483648" gets this far and is
  // refused instead of wrapping to a negative group.
  if (n < INT32_MIN || n > INT32_MAX) {
    return 0;
  }
  *out = static_cast<int32_t>(n);
  return 1;
}

void PrintTitle(CGI *cgi, const char *image) { cgi->sock_printf("<img src=\"%s/images/%s\">\r\n", IMGHOST, image); }

void PrintHelp(CGI *cgi, GroupTextId line) {
  cgi->sock_printf("<div id=\"help_print\" style=\"display:none\"><p>%s</p>"
                   "<a href=\"javascript:helpclose()\"><img src=\"%s/images/rooticon05.gif\" alt=\"x\"></a></div>\r\n",
                   HtmlText(GT(line)).c_str(), IMGHOST);
}

void PrintHelpLink(CGI *cgi) {
  cgi->sock_printf("<a href=\"javascript:helpview()\"><img src=\"%s/images/rooticon04.gif\" alt=\"%s\"></a>\r\n",
                   IMGHOST, GT(G_HELP));
}

void PrintScripts(CGI *cgi) {
  cgi->sock_printf("<script type=\"text/javascript\" src=\"%s/images/rootaccount.js\"></script>\r\n"
                   "<script type=\"text/javascript\" src=\"%s/images/rootgroup.js\"></script>\r\n",
                   IMGHOST, IMGHOST);
}

// The rows of form_group: the root and the own group, each a name (shown only) and a number.
void PrintGroupRows(CGI *cgi, const std::string &rootname, const std::string &rootgid, const std::string &myname,
                    const std::string &mygid) {
  cgi->sock_printf("<table class=\"console\">\r\n<tr><th>%s</th><td><input type=\"text\" name=\"rootname\" maxlength=\"15\" "
                   "value=\"%s\" readonly></td><td>RootGID <input type=\"text\" name=\"rootgid\" maxlength=\"15\" "
                   "value=\"%s\"></td></tr>\r\n<tr><th>%s</th><td><input type=\"text\" name=\"myname\" maxlength=\"15\" "
                   "value=\"%s\" readonly></td><td>MyGID <input type=\"text\" name=\"mygid\" maxlength=\"15\" "
                   "value=\"%s\"></td></tr>\r\n</table>\r\n",
                   GT(G_ROOT), HtmlText(rootname.c_str()).c_str(), HtmlText(rootgid.c_str()).c_str(), GT(G_MY),
                   HtmlText(myname.c_str()).c_str(), HtmlText(mygid.c_str()).c_str());
}

void PrintSaveButton(CGI *cgi) {
  cgi->sock_printf("<input type=\"image\" src=\"%s/images/rootbutsave.gif\" alt=\"%s\">\r\n", IMGHOST, GT(G_SAVE));
}

// Moves the loaded account's member record from its own group to h.
void MoveMemberRecord(SECTION100 *s, const char *id, int32_t h) {
  if (s->mygid == h) {
    return;
  }
  (void)SRDeleteUser(s->mygid, id);
  // The old number must serve the delete above before it is overwritten here. The change is in
  // memory alone until the caller's WriteUserData, so call this with the account loaded and
  // locked, and write it afterwards.
  s->mygid = h;
  (void)SRAddUser(h, id, s->Name);
}

}  // namespace

namespace {

constexpr int32_t kLpsNoEntry = 129;
constexpr int32_t kLpsGroupSaved = 384;
constexpr int32_t kLpsAskGroup = 616;

// The group's stored name, else its number.
std::string GroupName(int32_t gid) {
  char name[32];
  return SRGetName(gid, name) ? std::string(name) : std::to_string(gid);
}

// The change the group store page asks for, with its one-line answer.
void RunGroupWork(CGI *cgi, const char *work, const char *name, int32_t gid) {
  if (strcasecmp(work, "Create") == 0) {
    const int32_t n = SRCreateGroup(NewGroupNumber(cgi->gtime), Text(name));
    // For Create, gid names the parent, and -1 (no field sent) means none. The order matters: a
    // failed creation gives n -1, which must not be linked. Success is answered when the group
    // exists and, if a parent was given, hangs below it.
    const int placed = n != -1 && (gid == -1 || SRAddGroup(gid, n));
    cgi->SetSaveAnswer(placed ? kLpsGroupSaved : kLpsNotSaved, Text(name));
    WriteLog(LOGFNw, 0, "R(%s): Create group. (gid:%d under:%d)\n", Text(cgi->ipstr), static_cast<int>(n),
             static_cast<int>(gid));
  } else if (strcasecmp(work, "Rename") == 0) {
    cgi->SetSaveAnswer(SRRenameGroup(gid, Text(name)) ? kLpsGroupSaved : kLpsNotSaved, Text(name));
  } else if (strcasecmp(work, "Delete") == 0 && gid > 0) {
    std::vector<GROUPSTRUCT> recs;
    // The branch condition already kept group 0 and an absent number (-1) away from deletion.
    // Reading the records first tells a number that names no group from a deletion that fails, and
    // the two get different answers.
    if (!ReadGroupRecords(gid, &recs)) {
      cgi->SetSaveAnswer(kLpsNoEntry);
      return;
    }
    // Taken before the delete, while the stored name can still be read; the answer line needs it
    // afterwards.
    const std::string gone = GroupName(gid);
    cgi->SetSaveAnswer(SRDeleteGroup(gid) ? kLpsDeleted : kLpsNotSaved, gone);
    WriteLog(LOGFNw, 0, "R(%s): Delete group. (gid:%d)\n", Text(cgi->ipstr), static_cast<int>(gid));
  } else if (strcasecmp(work, "DelUser") == 0 && cgi->search("user") != nullptr) {
    cgi->SetSaveAnswer(SRDeleteUser(gid, cgi->search("user")) ? kLpsDeleted : kLpsNotSaved, cgi->search("user"));
  }
}

}  // namespace

long CGI::ProcessRootGroupList() {
  const char *work = search("work");
  if (work != nullptr) {
    RunGroupWork(this, work, search("name"), GidValue(search("gid")));
  }
  ShowRootGroupList();
  return 1;
}

void CGI::ShowRootGroupList() {
  const char *work = search("work");
  const int32_t gid = GidValue(search("gid"));
  PrintCommonHTMLHead();
  PrintScripts(this);
  PrintTitle(this, "rootheadtitle02x02.gif");
  sock_printf("<h3>%s</h3>\r\n<div class=\"grouptree\">\r\n", GT(G_GROUPSTORE));
  // Members are listed for a plain request with a gid above 0 and again after a member's removal,
  // where group 0 counts too. Other requests print the tree from group 0: gid=5 alone gives
  // SRPrintGroup(5, 0, 4), while work=Create with gid=5 gives SRPrintGroup(0, 0, 0).
  const bool members = (work == nullptr && gid > 0) || (work != nullptr && strcasecmp(work, "DelUser") == 0 && gid >= 0);
  (void)SRPrintGroup(members ? gid : 0, 0, members ? 4 : 0);
  sock_putstring("</div>\r\n");
  sock_printf("<form name=\"form_grouplist\" method=\"post\" action=\"/%s\">\r\n"
              "<input type=\"hidden\" name=\"Job\" value=\"RootGroupList\">\r\n",
              PGNAME);
  PrintConsoleTokenField();
  sock_printf("%s <input type=\"text\" name=\"gid\" maxlength=\"11\" value=\"0\"> %s <input type=\"text\" name=\"name\" "
              "maxlength=\"31\"> <select name=\"work\"><option value=\"Create\">%s</option><option value=\"Rename\">%s"
              "</option></select> <input type=\"submit\" value=\"OK\">\r\n</form>\r\n",
              GT(G_GROUPNO), GT(G_NAME), GT(G_CREATE), GT(G_RENAME));
  // Removal has a form of its own, which asks first naming the number typed.
  sock_printf("<form name=\"form_groupdelete\" id=\"groupdelete\" method=\"post\" action=\"/%s\"%s>\r\n"
              "<input type=\"hidden\" name=\"Job\" value=\"RootGroupList\"><input type=\"hidden\" name=\"work\" "
              "value=\"Delete\">\r\n",
              PGNAME, (AskAttributes(kLpsAskGroup) + " data-question-field=\"gid\"").c_str());
  PrintConsoleTokenField();
  // The field starts empty. Submitted that way it converts to 0, which the Delete branch of
  // RunGroupWork turns away, so a careless click removes nothing.
  sock_printf("%s <input type=\"text\" name=\"gid\" maxlength=\"11\" value=\"\"> <input type=\"submit\" value=\"%s\">"
              "\r\n</form>\r\n",
              GT(G_GROUPNO), GT(G_REMOVE));
  PrintCommonHTMLTail();
}

long CGI::ProcessRootUserGroupEdit() {
  const char *idv = search("ID");
  if (idv == nullptr || idv[0] == '\0') {
    ErrorPage(LPS(185));
    return 0;
  }
  if (!AccountIdAcceptable(idv)) {
    ErrorPage(LPS(186));
    return 0;
  }
  char id[32];
  std::snprintf(id, sizeof id, "%s", idv);
  makelo(id);
  if (std::strlen(id) > GROUP_MEMBER_MAX) {
    char line[256];
    std::snprintf(line, sizeof line, GT(G_IDTOOLONG), id);
    ErrorPage(line);
    return 0;
  }
  const int32_t lock = LockUser(id, 60);
  if (lock < 1) {
    ErrorPage(LPS(lock == 0 ? 164 : 180));
    return 0;
  }
  // userlock_flag notes that the request holds an account lock. It goes back to 0 only when
  // UnlockUser reports 0, here and at the other exits.
  userlock_flag = 1;
  const int32_t loaded = ReadUserData(id, 0, 0);
  if (loaded != 0 || session == nullptr) {
    if (UnlockUser(id) == 0) {
      userlock_flag = 0;
    }
    ErrorPage(LPS(loaded == -2 ? 135 : 186));
    return 0;
  }
  if (search("OK") != nullptr) {
    if (UnlockUser(id) == 0) {
      userlock_flag = 0;
    }
    char next[64];
    std::snprintf(next, sizeof next, "RootUserGroupEdit&ID=%s", id);
    MessagePage(LPS(204), next);
    WriteLog(LOGFNw, 0, "R(%s): Change user group. (ID:%s)\n", Text(ipstr), id);
    return 1;
  }
  // Saving and printing both happen inside this call, so the lock has to span it. The loaded data
  // goes next and the lock last, so no copy read under the lock is used after its release.
  ShowRootUserGroupEdit(id);
  FreeUserData();
  if (UnlockUser(id) == 0) {
    userlock_flag = 0;
  }
  return 1;
}

void CGI::ShowRootUserGroupEdit(char *id) {
  PrintCommonHTMLHead();
  PrintScripts(this);
  int32_t rootgid = 0;
  int32_t mygid = 0;
  // One bad number blocks both: rootgid=3 with mygid=abc moves no member record and writes
  // nothing, and the form below shows the stored groups. A request without rootgid, such as the
  // first visit, just displays.
  if (search("rootgid") != nullptr && StrictGid(search("rootgid"), &rootgid) && StrictGid(search("mygid"), &mygid)) {
    // MoveMemberRecord also puts mygid into session, so the write below stores both numbers. cud1
    // is raised for this one write and cleared straight after it.
    MoveMemberRecord(session, id, mygid);
    session->rootgid = rootgid;
    cud1 = 1;
    (void)WriteUserData(id, 0);
    cud = cud_ = cud1 = 0;  // the settings record did not change
  }
  PrintTitle(this, "rootheadtitle02x01x02.gif");
  (void)SRPrintGroup(0, 0, 1);
  char rootname[32] = "root";
  std::string shownroot = std::to_string(session->rootgid);
  // A group that can no longer be named shows as "root" with number 0: with rootgid 12 gone, the
  // form offers 0, and saving it unchanged would store 0. The buffer is filled again because the
  // failed call may have altered it.
  if (!SRGetName(session->rootgid, rootname)) {
    std::snprintf(rootname, sizeof rootname, "root");
    shownroot = "0";
  }
  char myname[32];
  std::string shownmy = std::to_string(session->mygid);
  // The own group falls back to whatever the root group shows, so that must be settled first: root
  // group 3 found and mygid 9 gone shows the name and number of group 3.
  if (!SRGetName(session->mygid, myname)) {
    std::snprintf(myname, sizeof myname, "%s", rootname);
    shownmy = shownroot;
  }
  sock_printf("<form name=\"form_group\" method=\"post\" action=\"/%s\">\r\n"
              "<input type=\"hidden\" name=\"Job\" value=\"RootUserGroupEdit\">"
              "<input type=\"hidden\" name=\"groupOK\" value=\"Save\">"
              "<input type=\"hidden\" name=\"ID\" value=\"%s\">\r\n",
              PGNAME, HtmlText(id).c_str());
  PrintConsoleTokenField();
  PrintGroupRows(this, rootname, shownroot, myname, shownmy);
  PrintSaveButton(this);
  sock_printf("<a href=\"/%s?Job=RootUserEdit&ID=%s\"><img src=\"%s/images/rootimg30.gif\" alt=\"%s\"></a>\r\n", PGNAME,
              UrlValue(id).c_str(), IMGHOST, GT(G_EDITOR));
  PrintHelpLink(this);
  sock_putstring("</form>\r\n");
  PrintHelp(this, G_H_ONE);
  PrintCommonHTMLTail();
}

long CGI::ProcessRootUserListGroupEdit() {
  // The editor works in two requests: the first shows the form, whose hidden groupOK field sends
  // the second one on to the changes below.
  if (search("groupOK") == nullptr) {
    ShowRootUserListGroupEdit();
    return 1;
  }
  PrintBriefHTMLHead();
  int32_t count = 0;
  int32_t r = 0;
  int32_t h = 0;
  // The numbers are checked once for the whole list. If either is bad the loop is skipped and the
  // closing line reports 0 IDs.
  if (search("rootgid") != nullptr && StrictGid(search("rootgid"), &r) && StrictGid(search("mygid"), &h)) {
    for (const std::string &chosen : ChosenAccounts(this, false)) {
      char id[32];
      std::snprintf(id, sizeof id, "%s", chosen.c_str());
      makelo(id);
      if (!AccountIdAcceptable(id)) {
        continue;
      }
      if (std::strlen(id) > GROUP_MEMBER_MAX) {
        sock_printf(GT(G_IDTOOLONG), HtmlText(id).c_str());
        sock_putstring("<br>\r\n");
        continue;
      }
      // Accounts are locked one at a time, and one whose lock is not obtained is passed over
      // without a line; it is missing from the count as well.
      if (LockUser(id, 60) != 1) {
        continue;
      }
      userlock_flag = 1;
      int written = 0;
      if (ReadUserData(id, 0, 0) == 0 && session != nullptr) {
        MoveMemberRecord(session, id, h);
        session->rootgid = r;
        cud1 = 1;
        written = WriteUserData(id, 0) != 0;
        cud = cud_ = cud1 = 0;
      }
      // Freeing and unlocking are done whether or not the account loaded or was written, before
      // the next one is locked.
      FreeUserData();
      if (UnlockUser(id) == 0) {
        userlock_flag = 0;
      }
      if (written) {
        sock_printf("%s<br>\r\n", id);
        ++count;
      }
    }
  }
  sock_printf("List modify group %d IDs END<br>\r\n", static_cast<int>(count));
  WriteLog(LOGFNw, 0, "R(%s): Change users group.\n", Text(ipstr));
  return 1;
}

void CGI::ShowRootUserListGroupEdit() {
  PrintCommonHTMLHead();
  PrintScripts(this);
  PrintTitle(this, "rootheadtitle02x01x02.gif");
  (void)SRPrintGroup(0, 0, 1);
  sock_printf("<form name=\"form_group\" method=\"post\" action=\"/%s\">\r\n"
              "<input type=\"hidden\" name=\"Job\" value=\"RootUserListGroupEdit\">"
              "<input type=\"hidden\" name=\"groupOK\" value=\"Save\">\r\n",
              PGNAME);
  PrintConsoleTokenField();
  for (const std::string &id : ChosenAccounts(this, false)) {
    const std::string cut = id.substr(0, 15);
    sock_printf("<input type='hidden' name='Check%s' value='1'>\r\n", HtmlText(cut.c_str()).c_str());
  }
  // The rows start blank because the accounts may sit in different groups. Both numbers have to be
  // typed: StrictGid refuses an empty field, and then no account is changed.
  PrintGroupRows(this, "", "", "", "");
  PrintSaveButton(this);
  PrintHelpLink(this);
  sock_putstring("</form>\r\n");
  PrintHelp(this, G_H_MANY);
  PrintCommonHTMLTail();
}
