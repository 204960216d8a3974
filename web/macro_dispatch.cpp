// Macro dispatch of the templates: the ordered table of macro names, matched as prefixes of the
// token without regard to case (first match wins, so "SendCheckPerPage(" comes before
// "SendCheck"), and the option-list, page-picker, skin and board-category macros. Every text
// taken from stored data is printed escaped.
//
// Macros of the folders above web/ (the group tree viewer, the delivery status of sent mail) are
// listed without a handler here and served by the handler app/main.cpp registers under their name
// (job_tables.h); without a registered one the token is treated as unknown and prints
// "unknown[...]", so no page claims to show what is not there.
//
// Error contract: MacroFunction gives 1 when a built macro matched, 0 otherwise. A missing file
// or folder prints nothing; nothing is logged.
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cgi.h"
#include "config.h"
#include "job_tables.h"
#include "language_pack.h"
#include "rootsession.h"
#include "sockets.h"
#include "template_engine.h"
#include "charset.h"
#include "text_utils.h"
#include "wrappers.h"

// The macros, one function each (web/macro_dispatch.cpp, web/macro_address_lists.cpp, web/macro_boards.cpp,
// web/macro_uploads.cpp, web/webfolder_picks.cpp, web/macro_group_look.cpp, web/macro_page_values.cpp and
// web/macro_refusals.cpp).
namespace macros {
// Each handler gets the token's text that follows its matched table name. OptionFold, listed with
// its bracket, starts right at the argument, while PrintUploadState, listed without one, starts at
// whatever the template wrote after the name. The signature must stay the one of Handler, or the
// table below does not compile.
void OptionFold(CGI *c, char *a);
void OptionGroup(CGI *c, char *a);
void OptionCommonGroup(CGI *c, char *a);
void OptionAddress(CGI *c, char *a);
void OptionCommonAddress(CGI *c, char *a);
void PerPage(CGI *c, char *a);
void FilterPerPage(CGI *c, char *a);
void AddressPerPage(CGI *c, char *a);
void CommonAddressPerPage(CGI *c, char *a);
void PassPerPage(CGI *c, char *a);
void RejectPerPage(CGI *c, char *a);
void SendCheckPerPage(CGI *c, char *a);
void MailingRefusingPerPage(CGI *c, char *a);
void CurSkin(CGI *c, char *a);
void BoardCategory(CGI *c, char *a);
void UserComAddrList(CGI *c, char *a);
void ComAddrList(CGI *c, char *a);
void UserAddrListMobile(CGI *c, char *a);
void UserAddrList(CGI *c, char *a);
void AddrList(CGI *c, char *a);
void UserCommonAddrListMobile(CGI *c, char *a);
void UserCommonAddrList(CGI *c, char *a);
void CommonAddrList(CGI *c, char *a);
void AllowIPList(CGI *c, char *a);
void DenyIPList(CGI *c, char *a);
void ForwardEmailList(CGI *c, char *a);
void OptionBoard(CGI *c, char *a);
void UserBoardList(CGI *c, char *a);
void GuestBoardList(CGI *c, char *a);
void BoardPerPage(CGI *c, char *a);
void PrintTailTime(CGI *c, char *a);
void MidLogoImage(CGI *c, char *a);
void MidTailString(CGI *c, char *a);
void CommonNoticeMessage(CGI *c, char *a);
void PrintTailID(CGI *c, char *a);
void PrintTailName(CGI *c, char *a);
void PrintTailText(CGI *c, char *a);
void SetBoardNormalMode(CGI *c, char *a);
void SetBoardNoticeMode(CGI *c, char *a);
void SetBoardGuideMode(CGI *c, char *a);
void WFAttachList(CGI *c, char *a);
void WFLinkList(CGI *c, char *a);
void WFAttachFiles(CGI *c, char *a);
void WFLinkFiles(CGI *c, char *a);
void GetUpFn(CGI *c, char *a);
void CheckUploadState(CGI *c, char *a);
void PrintUploadState(CGI *c, char *a);
void PrintUploadSize(CGI *c, char *a);
void PrintUploadCL(CGI *c, char *a);
void PrintUploadFN(CGI *c, char *a);
void PrintUploadStep(CGI *c, char *a);
void IMGHOSTValue(CGI *c, char *a);
void USERPHOTOTAGValue(CGI *c, char *a);
void GetTime(CGI *c, char *a);
void SavedText(CGI *c, char *a);
void SavedDetails(CGI *c, char *a);
void PrintReturnValue(CGI *c, char *a);
void PrintPassword(CGI *c, char *a);
void CheckGroup(CGI *c, char *a);
void ForwardIndexes(CGI *c, char *a);
void HistoryMobile(CGI *c, char *a);
void History(CGI *c, char *a);
void NoticeMessage(CGI *c, char *a);
void PrintSystemWarning(CGI *c, char *a);
void ClearCUD(CGI *c, char *a);
void MailingRefusingPrepare(CGI *c, char *a);
void MailingRefusing(CGI *c, char *a);
}  // namespace macros

namespace {

using Handler = void (*)(CGI *c, char *argument);

// One row of the table. The name is compared as a prefix, so a trailing bracket in it is part of
// the match: "PerPage(" does not match a token that reads just "PerPage".
struct Entry {
  const char *name;
  Handler run;  // null: not kept by this server yet
};

// Order matters wherever one name begins with another: the longer one has to stand first, as with
// HistoryMobile before History, UserGroupListMobile before UserGroupList and
// MailingRefusingPrepare before MailingRefusing. Put the other way round, the short name would
// take the token and hand the rest of the long name to its handler as the argument. Names that
// only end alike, such as "PerPage(" and "BoardPerPage(", do not disturb each other, because
// matching starts at the token's first character.
const Entry kMacros[] = {
    {"IMGHOST", macros::IMGHOSTValue},
    {"USERPHOTOTAG", macros::USERPHOTOTAGValue},
    {"OptionFold(", macros::OptionFold},
    {"OptionGroup(", macros::OptionGroup},
    {"OptionAddress(", macros::OptionAddress},
    {"OptionCommonGroup(", macros::OptionCommonGroup},
    {"OptionCommonAddress(", macros::OptionCommonAddress},
    {"OptionBoard(", macros::OptionBoard},
    {"PerPage(", macros::PerPage},
    {"BoardPerPage(", macros::BoardPerPage},
    {"FilterPerPage(", macros::FilterPerPage},
    {"AddressPerPage(", macros::AddressPerPage},
    {"CommonAddressPerPage(", macros::CommonAddressPerPage},
    {"PassPerPage(", macros::PassPerPage},
    {"RejectPerPage(", macros::RejectPerPage},
    {"SendCheckPerPage(", macros::SendCheckPerPage},
    {"MailingRefusingPerPage(", macros::MailingRefusingPerPage},
    {"CurSkin(", macros::CurSkin},
    {"BoardCategory(", macros::BoardCategory},
    {"PrintTailTime(", macros::PrintTailTime},
    {"PrintTailID(", macros::PrintTailID},
    {"PrintTailName(", macros::PrintTailName},
    {"PrintTailText(", macros::PrintTailText},
    {"PrintSystemWarning", macros::PrintSystemWarning},
    {"GroupList", nullptr},
    {"UserGroupListMobile", nullptr},
    {"UserGroupList", nullptr},
    {"UserComAddrList", macros::UserComAddrList},
    {"ComAddrList", macros::ComAddrList},
    {"UserAddrListMobile", macros::UserAddrListMobile},
    {"UserAddrList", macros::UserAddrList},
    {"AddrList", macros::AddrList},
    {"UserCommonAddrListMobile", macros::UserCommonAddrListMobile},
    {"UserCommonAddrList", macros::UserCommonAddrList},
    {"CommonAddrList", macros::CommonAddrList},
    {"WFAttachList", macros::WFAttachList},
    {"WFLinkList", macros::WFLinkList},
    {"AllowIPList", macros::AllowIPList},
    {"DenyIPList", macros::DenyIPList},
    {"ForwardEmailList", macros::ForwardEmailList},
    {"UserBoardList", macros::UserBoardList},
    {"GuestBoardList", macros::GuestBoardList},
    {"NoticeMessage", macros::NoticeMessage},
    {"CommonNoticeMessage", macros::CommonNoticeMessage},
    {"SendCheckPrepare", nullptr},
    {"SendCheckMailing", nullptr},
    {"SendCheckNew", nullptr},
    {"SendCheck", nullptr},
    {"MailingRefusingPrepare", macros::MailingRefusingPrepare},
    {"MailingRefusing", macros::MailingRefusing},
    {"PrintUploadState", macros::PrintUploadState},
    {"CheckUploadState", macros::CheckUploadState},
    {"GetUpFn", macros::GetUpFn},
    {"PrintUploadSize", macros::PrintUploadSize},
    {"PrintUploadCL", macros::PrintUploadCL},
    {"PrintUploadFN", macros::PrintUploadFN},
    {"PrintUploadStep", macros::PrintUploadStep},
    {"ClearCUD", macros::ClearCUD},
    {"GetTime", macros::GetTime},
    {"SavedText(", macros::SavedText},
    {"SavedDetails(", macros::SavedDetails},
    {"CheckGroup", macros::CheckGroup},
    {"HistoryMobile", macros::HistoryMobile},
    {"History", macros::History},
    {"PrintReturnValue", macros::PrintReturnValue},
    {"WFAttachFiles", macros::WFAttachFiles},
    {"WFLinkFiles", macros::WFLinkFiles},
    {"MidTailString", macros::MidTailString},
    {"MidLogoImage", macros::MidLogoImage},
    {"ForwardIndexes", macros::ForwardIndexes},
    {"PrintPassword", macros::PrintPassword},
    {"SetBoardNormalMode", macros::SetBoardNormalMode},
    {"SetBoardNoticeMode", macros::SetBoardNoticeMode},
    {"SetBoardGuideMode", macros::SetBoardGuideMode},
};
// Adding or removing a row stops the build until this count and its message are changed with it,
// so a row cannot be lost unnoticed.
static_assert(sizeof kMacros / sizeof kMacros[0] == 74, "the macro table holds 74 names");

}  // namespace

// Walks the table from the top and settles on the first name that the token begins with; later
// rows are then not looked at, whether or not that row has a handler. A null token counts as no
// match.
int CGI::MacroFunction(char *token) {
  if (token == nullptr) {
    return 0;
  }
  for (const Entry &m : kMacros) {
    const size_t n = std::strlen(m.name);
    // The comparison covers just the n characters of the table name, so what follows in the token
    // has no influence. A token shorter than the name fails at its terminator.
    if (strncasecmp(token, m.name, n) != 0) {
      continue;
    }
    // A row without its own function is looked up by its table name, not by the token, so a
    // handler must be registered under exactly the spelling used in the table.
    const Handler run = m.run != nullptr ? m.run : RegisteredMacro(m.name);
    if (run == nullptr) {
      // Ends the search instead of going on to later rows. Otherwise an unregistered SendCheckNew
      // would fall through to SendCheck, and its page would show another macro's output.
      return 0;
    }
    // For the token "OptionFold(3)" n is 11, so the handler receives "3)". The pointer leads into
    // the caller's own buffer, which must stay valid until the handler returns.
    run(this, token + n);
    return 1;
  }
  return 0;
}

namespace {

// The name of folder i (0-based record): the pack's names for the system folders.
std::string FolderName(const CGI *c, int32_t i) {
  // For the system folders just the index counts: record 0 takes text 41 of the language pack,
  // record 1 text 42, and so on. Their stored record is not read.
  if (i < USERDATA_DEFAULT_FOLDERS) {
    return LPS(41 + i);
  }
  const SECTION200 &f = c->userdata.section200[i];
  // The stored name may fill its whole field without a terminator, hence the bounded length. The
  // caller must have checked that section200 is not null and that i is below the record count.
  return std::string(f.DirectoryName, strnlen(f.DirectoryName, sizeof f.DirectoryName));
}

// Takes a fixed array by reference so that N is its real size; a plain pointer does not compile
// here. The terminator is written into the caller's record itself, not into a copy, so a text that
// fills all N bytes loses its last one. This is also why the option functions take their records
// as non-const.
template <size_t N>
std::string Replaced(char (&field)[N]) {
  field[N - 1] = '\0';
  return replacespace(field, '_');
}

// One option per page; a mailbox of many pages has thousands, so they are put together in one
// buffer, with the line ends the page's output gives them, and sent in one run.
void Picker(CGI *c, int32_t count, int32_t current) {
  // Must come before the buffer is sized: a negative count cast to size_t would ask for an
  // enormous allocation.
  if (count <= 0) {
    return;
  }
  const bool plain = c->gtsp == nullptr;  // script-wrapped output rewrites its line ends itself
  const char *const end = plain ? "</option>\r\n" : "</option>\n";
  const size_t endLength = std::strlen(end);
  // Two numbers of at most 11 characters and the fixed text of one option.
  std::string out(static_cast<size_t>(count) * (48 + endLength), '\0');
  char *p = out.data();
  // Copies without a bounds check and relies on the size reserved above. The longest option takes
  // 15 + 11 + 11 + 11 = 48 bytes before its end text, so longer markup in the loop needs a larger
  // figure there too.
  const auto put = [&p](const char *text, size_t n) {
    std::memcpy(p, text, n);
    p += n;
  };
  for (int32_t i = 0; i < count; ++i) {
    put("<option value='", 15);
    // Page values count from 0 and labels from 1: with count 3 and current 1 the values are 0, 1,
    // 2, the labels 1, 2, 3, and the second option is selected. Eleven characters hold any int32_t
    // with its sign, so the conversion cannot fail; it writes no terminator and returns the new
    // write position.
    p = std::to_chars(p, p + 11, i).ptr;
    if (i == current) {
      put("' selected>", 11);
    } else {
      put("'>", 2);
    }
    p = std::to_chars(p, p + 11, i + 1).ptr;
    put(end, endLength);
  }
  // Cuts off the unused zero bytes at the end, since shorter numbers and unselected options leave
  // part of the reserved space empty. Without this the zeros would go out with the page.
  out.resize(static_cast<size_t>(p - out.data()));
  if (plain) {
    c->sock_putstr(out.data(), static_cast<int32_t>(out.size()));
  } else {
    c->sock_putstring(out.c_str());
  }
}

// Value 0 is the leading entry from the language pack, and the stored groups follow from 1. An
// argument of 2 therefore selects groups[1], and one above num selects nothing.
void GroupOptions(CGI *c, char *arg, SECTION600 *groups, int32_t num) {
  const int32_t sel = c->GetNextTokenValue(arg);
  c->sock_printf("<option %svalue=0>%s</option>", sel == 0 ? "selected " : "", HtmlSafe(LPS(51)).c_str());
  for (int32_t i = 0; groups != nullptr && i < num; ++i) {
    c->sock_printf("<option %svalue=%d>%s</option>", i + 1 == sel ? "selected " : "", i + 1,
                   HtmlSafe(Replaced(groups[i].GroupName).c_str()).c_str());
  }
}

// Shared by the private and the common address book. The value shows what was picked: empty for
// the heading, a name in square brackets for a group, a bare address for a single entry. A null
// array leaves out its part of the list.
void AddressOptions(CGI *c, int32_t lps, SECTION600 *groups, int32_t groupnum, SECTION700 *entries,
                    int32_t entrynum) {
  c->sock_printf("<option value=''>%s</option>\n", HtmlSafe(LPS(lps)).c_str());
  const std::string all = HtmlSafe(LPS(51));
  c->sock_printf("<option value='[%s]'>[%s]</option>\n", all.c_str(), all.c_str());
  for (int32_t i = 0; groups != nullptr && i < groupnum; ++i) {
    const std::string g = HtmlSafe(Replaced(groups[i].GroupName).c_str());
    c->sock_printf("<option value='[%s]'>[%s]</option>\n", g.c_str(), g.c_str());
  }
  for (int32_t i = 0; entries != nullptr && i < entrynum; ++i) {
    const std::string e = HtmlSafe(Replaced(entries[i].Email).c_str());
    const std::string n = HtmlSafe(Replaced(entries[i].Name).c_str());
    c->sock_printf("<option value='%s'>%s</option>\n", e.c_str(), n.c_str());
  }
}

// Guards each use of userdata and session in the macros below. Test it before reading either, as
// session may be null.
int Loaded(const CGI *c) { return c->valideuserdata && c->session != nullptr; }

}  // namespace

namespace macros {

void OptionFold(CGI *c, char *a) {
  const int32_t sel = c->GetNextTokenValue(a);
  if (!Loaded(c)) {
    return;
  }
  // Option values are the record index plus 1, so an argument of 3 selects record 2. The system
  // folders are listed too, but only as far as the member's record count reaches.
  for (int32_t i = 0; c->userdata.section200 != nullptr && i < c->userdata.section200head.AtomNum; ++i) {
    c->sock_printf("<option %svalue=%d>%s</option>", i + 1 == sel ? "selected " : "", i + 1,
                   HtmlSafe(FolderName(c, i).c_str()).c_str());
  }
}

void OptionGroup(CGI *c, char *a) {
  if (Loaded(c)) {
    GroupOptions(c, a, c->userdata.section600, c->userdata.section600head.AtomNum);
  }
}

void OptionCommonGroup(CGI *c, char *a) {
  if (Loaded(c)) {
    GroupOptions(c, a, c->userdata.section600c, c->userdata.section600chead.AtomNum);
  }
}

void OptionAddress(CGI *c, char *) {
  if (Loaded(c)) {
    AddressOptions(c, 52, c->userdata.section600, c->userdata.section600head.AtomNum, c->userdata.section700,
                   c->userdata.section700head.AtomNum);
  }
}

void OptionCommonAddress(CGI *c, char *) {
  if (Loaded(c)) {
    AddressOptions(c, 53, c->userdata.section600c, c->userdata.section600chead.AtomNum, c->userdata.section700c,
                   c->userdata.section700chead.AtomNum);
  }
}

// The pickers take their page count from fields of c and load nothing themselves, so these must be
// filled before the macro runs. Without a loaded session the current page is -1, which equals no
// index, and the options print with none selected.
void PerPage(CGI *c, char *) { Picker(c, c->MaxPage, Loaded(c) ? c->session->Page : -1); }
void FilterPerPage(CGI *c, char *) { Picker(c, c->FilterMaxPage, Loaded(c) ? c->session->FilterPage : -1); }
void AddressPerPage(CGI *c, char *) {
  Picker(c, c->PrvAddressMaxPage, Loaded(c) ? c->session->PrvAddressPage : -1);
}
void CommonAddressPerPage(CGI *c, char *) {
  Picker(c, c->ComAddressMaxPage, Loaded(c) ? c->session->ComAddressPage : -1);
}
void PassPerPage(CGI *c, char *) { Picker(c, c->PassMaxPage, Loaded(c) ? c->session->PassPage : -1); }
void RejectPerPage(CGI *c, char *) { Picker(c, c->RejectMaxPage, Loaded(c) ? c->session->RejectPage : -1); }
void SendCheckPerPage(CGI *c, char *) {
  Picker(c, c->SendCheckMaxPage, Loaded(c) ? c->session->SendCheckPage : -1);
}
void MailingRefusingPerPage(CGI *c, char *) {
  Picker(c, c->MailingRefusingMaxPage, Loaded(c) ? c->session->MailingRefusingPage : -1);
}

// Offers a default entry and then the skin folders in alphabetical order. The names are gathered
// first and sorted afterwards, so when the limit is reached, the folder's own listing order
// decides which ones are offered.
void CurSkin(CGI *c, char *) {
  constexpr size_t kMaxSkins = 100;  // skins beyond these are not offered
  std::vector<std::string> names;
  FILESEARCH fs;
  if (fs.FindFirst("./skin/")) {
    do {
      const char *n = fs.FindFileName();
      // "mobile" is left out in any letter case, but "common" is a case-sensitive search anywhere
      // in the name: "common_old" is skipped, "Common" is not. The continue still runs the loop's
      // condition, so the search moves on to the next entry.
      if (n == nullptr || std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0 || !fs.FindFileType() ||
          strcasecmp(n, "mobile") == 0 || std::strstr(n, "common") != nullptr) {
        continue;
      }
      names.emplace_back(n);
    } while (names.size() < kMaxSkins && fs.FindNext());
  }
  std::sort(names.begin(), names.end(),
            [](const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
  char cookie[64] = {};
  const char *ck = c->GetCookie("userSkin");
  (void)safestrlcpy(cookie, sizeof cookie, ck != nullptr ? ck : "");
  // The extra zero byte ends the copy even when the configured skin name fills its whole field.
  char current[sizeof rootsession.CurSkinName + 1] = {};
  std::memcpy(current, rootsession.CurSkinName, sizeof rootsession.CurSkinName);
  // The default entry is selected when the cookie is missing or empty, and also when it names the
  // server's current skin.
  const int isdefault = cookie[0] == '\0' || strcasecmp(cookie, current) == 0;
  c->sock_printf("<option value='default' %s>%s</option>", isdefault ? "selected" : "", HtmlSafe(LPS(10)).c_str());
  for (const std::string &n : names) {
    // The second test keeps the current skin's own entry unselected, because the default entry
    // already stands for it. With cookie "blue" and current skin "Blue" only the default is
    // marked; with current skin "Red" the folder "blue" is.
    const int sel = strcasecmp(n.c_str(), cookie) == 0 && strcasecmp(n.c_str(), current) != 0;
    const std::string h = HtmlSafe(n.c_str());
    c->sock_printf("<option value='%s' %s>%s</option>", h.c_str(), sel ? "selected" : "", h.c_str());
  }
}

void BoardCategory(CGI *c, char *) {
  FILE *f = OpenLowerCased("./data/boardcategory.dat", "rb");
  if (f == nullptr) {
    return;
  }
  char line[256];
  // The counter is tested before the read, so at most 100 lines are taken from the file.
  for (int32_t n = 0; n < 100 && GetLineFromCFG(f, line, sizeof line) != nullptr; ++n) {
    // The stored line is cut before it is converted and escaped, so the limit applies to the
    // stored text and cannot split an escape sequence of the printed one.
    line[CutStoredText(line, 15)] = '\0';
    const std::string h = PageText(line);
    // The value carries a leading asterisk that the label lacks: the category News is sent as
    // "*News" and shown as "News".
    c->sock_printf("<option value='*%s'>%s</option>\n", h.c_str(), h.c_str());
  }
  safefclose(f);
}

}  // namespace macros
