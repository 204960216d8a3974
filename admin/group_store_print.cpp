// The group store's tree printer CGI::SRPrintGroup: a group's line (its name, child links and
// member count), then its subtree, or its members sorted by display name. A link to a group whose
// file has gone is freed as the parent is printed; a link back to a group already on the path
// being printed (a group linked below itself) is shown once and not followed, so printing ends.
// Member names and addresses come straight from the account files, without loading the account.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cgi.h"
#include "config.h"
#include "group_page_text.h"
#include "group_store.h"
#include "rootsession.h"
#include "text_utils.h"

namespace {

constexpr const char *kIndent = "&nbsp; &nbsp; &nbsp;";

std::string Field(const char *text, size_t width) { return std::string(text, strnlen(text, width)); }

void PrintMembers(CGI *cgi, std::vector<GROUPSTRUCT> members, int32_t depth) {
  std::stable_sort(members.begin(), members.end(), [](const GROUPSTRUCT &a, const GROUPSTRUCT &b) {
    return std::memcmp(a.data.user[1], b.data.user[1], sizeof a.data.user[1]) < 0;
  });
  for (const GROUPSTRUCT &m : members) {
    const std::string id = Field(m.data.user[0], sizeof m.data.user[0]);
    std::string name = Field(m.data.user[1], sizeof m.data.user[1]);
    std::string address = id + "@" + rootsession.DOMAINNAME;
    char pw[16] = {};
    char loaded[40] = {};
    char domain[64] = {};
    if (cgi->ReadUserDataBrief(id.c_str(), pw, loaded, domain) == 1) {
      name = Field(loaded, sizeof loaded);
      domain[sizeof domain - 1] = '\0';
      if (domain[0] != '\0') {
        char copy[64];
        std::memcpy(copy, domain, sizeof copy);
        const char *found = std::strchr(copy, '@') != nullptr ? GetEmail(copy) : nullptr;
        address = found != nullptr && found[0] != '\0' ? std::string(found) : id + "@" + domain;
      }
    }
    std::memset(pw, 0, sizeof pw);
    for (int32_t i = 0; i <= depth; ++i) {
      cgi->sock_putstring(kIndent);
    }
    cgi->sock_printf("<img src='%s/images/addressbook.gif' width=14 height=20 border=0> %s (%s : %s)<br>\r\n", IMGHOST,
                     HtmlText(name.c_str()).c_str(), HtmlText(id.c_str()).c_str(), HtmlText(address.c_str()).c_str());
  }
}

long PrintGroup(CGI *cgi, int32_t gid, int32_t depth, int32_t option, std::vector<int32_t> *onpath) {
  std::vector<GROUPSTRUCT> recs;
  if (!ReadGroupRecords(gid, &recs)) {
    if (gid != 0 || depth > 0 || option == 4 || SRCreateGroup(0, "root") != 0 || !ReadGroupRecords(gid, &recs)) {
      return 0;
    }
  }
  std::string name;
  int32_t children = 0;
  int32_t members = 0;
  for (const GROUPSTRUCT &r : recs) {
    if (r.type == GROUP_NAME) {
      name = Field(r.data.name, GROUP_NAME_MAX);
    }
    children += r.type == GROUP_CHILD;
    members += r.type == GROUP_MEMBER;
  }
  for (int32_t i = 0; i < depth; ++i) {
    cgi->sock_putstring(kIndent);
  }
  if (option == 0 && members >= 1) {
    cgi->sock_printf("<img src='%s/images/fold.gif' width=14 height=20 border=0> <a href=\"javascript:grouplistwindow("
                     "'%d')\"><u>%s</u></a> (%d:%d)<br>\r\n",
                     IMGHOST, static_cast<int>(gid), HtmlText(name.c_str()).c_str(), children, members);
  } else {
    cgi->sock_printf("<img src='%s/images/fold.gif' width=14 height=20 border=0> %s (%d:%d)<br>\r\n", IMGHOST,
                     HtmlText(name.c_str()).c_str(), children, members);
  }
  onpath->push_back(gid);
  std::vector<GROUPSTRUCT> list;
  for (size_t i = 0; i < recs.size(); ++i) {
    const GROUPSTRUCT &r = recs[i];
    if (r.type == GROUP_CHILD && (option == 0 || option == 1)) {
      if (std::find(onpath->begin(), onpath->end(), r.data.gid) != onpath->end()) {
        continue;  // a loop: its group is being printed already
      }
      if (PrintGroup(cgi, r.data.gid, depth + 1, option, onpath) == 0) {
        (void)SRFreeChildLink(gid, i, r.data.gid);
      }
    } else if (r.type == GROUP_MEMBER && option == 4) {
      list.push_back(r);
    }
  }
  onpath->pop_back();
  if (option == 4 && !list.empty()) {
    PrintMembers(cgi, std::move(list), depth);
  }
  return 1;
}

}  // namespace

long CGI::SRPrintGroup(int32_t gid, int32_t depth, int32_t option) {
  std::vector<int32_t> onpath;
  return PrintGroup(this, gid, depth, option, &onpath);
}
