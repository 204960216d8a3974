// List classes of the templates: folders, filters, external POP3 accounts, private and common
// address groups and entries, the pass and reject lists, with the paging family shared by the
// paged lists. Each provider checks its index against the loaded section first; the paging names
// come before that test. Group and address names are shown blank-replaced, and the replacement is
// made in the loaded record, so a name sent back from a page matches what is stored.
//
// Error contract: 1 resolved (value in out), 0 not (index outside the section, unknown name, a
// page name at the first or last page, paging switched off). Nothing is logged.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "cgi.h"
#include "charset.h"
#include "language_pack.h"
#include "template_engine.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

constexpr int32_t kLpsNoGroup = 767;

int Is(const char *var, const char *name) { return strcasecmp(var, name) == 0; }

// A fixed-width record field as text (the field need not hold its terminator).
template <size_t N>
int PutField(char *out, const char (&field)[N]) {
  const size_t n = strnlen(field, N);
  const size_t k = n < static_cast<size_t>(TEMPLATE_VALUE_SIZE) ? n : TEMPLATE_VALUE_SIZE - 1;
  std::memcpy(out, field, k);
  out[k] = '\0';
  return 1;
}

// Trims blanks and tabs and turns the inner ones into '_', in the record itself.
template <size_t N>
char *BlankReplaced(char (&field)[N]) {
  field[N - 1] = '\0';
  return replacespace(field, '_');
}

// Names and addresses are shown trimmed; the record is left as it is, so a blank typed in a
// name stays a blank (only group names are stored with '_').
template <size_t N>
std::string Trimmed(const char (&field)[N]) {
  return TrimmedText(field, N);
}

}  // namespace

int PutTemplateValue(char *out, const char *text) {
  const std::string t = text != nullptr ? text : "";
  (void)safestrlcpy(out, TEMPLATE_VALUE_SIZE, t.substr(0, CutStoredText(t, TEMPLATE_VALUE_SIZE - 1)).c_str());
  return 1;
}

int PutTemplateNumber(char *out, int32_t value) {
  std::snprintf(out, TEMPLATE_VALUE_SIZE, "%d", value);
  return 1;
}

int PagingVariable(const char *var, const ListPaging &p, char *out, int *resolved) {
  if (p.maxpage <= 0) {
    return 0;
  }
  if (Is(var, "PrevPage")) {
    *resolved = p.page >= 1 ? PutTemplateNumber(out, p.page - 1) : 0;
  } else if (Is(var, "NextPage")) {
    *resolved = p.page < p.maxpage - 1 ? PutTemplateNumber(out, p.page + 1) : 0;
  } else if (Is(var, "MaxPage")) {
    *resolved = PutTemplateNumber(out, p.maxpage);
  } else if (Is(var, "ThisPage")) {
    *resolved = PutTemplateNumber(out, p.page);
  } else if (Is(var, "PerPage")) {
    *resolved = PutTemplateNumber(out, p.setting);
  } else if (Is(var, "loopidx")) {
    *resolved = PutTemplateNumber(out, p.rows);
  } else {
    return 0;
  }
  return 1;
}

int CGI::FoldClass(const char *var, int32_t index, char *out) {
  if (!valideuserdata || index < 0 || index > userdata.section200head.AtomNum) {
    return 0;
  }
  const SECTION200 *f = index > 0 && userdata.section200 != nullptr ? &userdata.section200[index - 1] : nullptr;
  if (Is(var, "Index")) {
    return PutTemplateNumber(out, index);
  }
  if (Is(var, "Name")) {
    if (index <= USERDATA_DEFAULT_FOLDERS) {
      return PutTemplateValue(out, LPS(40 + index));
    }
    return f != nullptr ? PutField(out, f->DirectoryName) : 0;
  }
  if (Is(var, "Hidden")) {
    return PutTemplateNumber(out, f != nullptr ? f->Hidden : 0);
  }
  if (Is(var, "POP3")) {
    return PutTemplateNumber(out, f != nullptr ? f->BlockTransfer : 0);
  }
  const int mailnum = Is(var, "MailNum");
  const int newmail = Is(var, "NewMail");
  const int size = Is(var, "Size");
  if (!mailnum && !newmail && !size) {
    return 0;
  }
  int64_t count = 0;
  int64_t bytes = 0;
  for (int32_t i = 0; userdata.section800 != nullptr && i < userdata.section800head.AtomNum; ++i) {
    const SECTION800 &m = userdata.section800[i];
    if (index != 0 && m.Directory != index) {
      continue;
    }
    // The all-folders row counts the unread mails of every folder, as MailNum counts all mails.
    if (newmail && m.ReadMail != 0) {
      continue;
    }
    ++count;
    bytes += m.FileSize > 0 ? m.FileSize : 0;
  }
  if (size) {
    return PutTemplateNumber(out, static_cast<int32_t>((bytes + 1023) / 1024));
  }
  return PutTemplateNumber(out, static_cast<int32_t>(count));
}

// "Fold." of a filter, an account or a mail: the folder variable, resolved even when the folder
// variable is not (then empty).
static int FoldOf(CGI *cgi, const char *var, int32_t folder, char *out) {
  if (!cgi->FoldClass(var + 5, folder, out)) {
    out[0] = '\0';
  }
  return 1;
}

int CGI::FilterClass(const char *var, int32_t index, char *out) {
  if (!valideuserdata || session == nullptr) {
    return 0;
  }
  int resolved = 0;
  if (PagingVariable(var, {session->FilterPage, session->FilterPerPage, FilterPerPage, FilterMaxPage}, out,
                     &resolved)) {
    return resolved;
  }
  if (userdata.section300 == nullptr || index < 0 || index >= userdata.section300head.AtomNum) {
    return 0;
  }
  const SECTION300 &f = userdata.section300[index];
  if (Is(var, "Index")) {
    return PutTemplateNumber(out, index);
  }
  if (Is(var, "Condition")) {
    return PutTemplateNumber(out, f.clause);
  }
  if (Is(var, "SMS")) {
    return PutTemplateNumber(out, f.SMS);
  }
  if (Is(var, "String")) {
    return PutField(out, f.str);
  }
  if (strncasecmp(var, "Fold.", 5) == 0) {
    return FoldOf(this, var, f.MoveDirectory, out);
  }
  return 0;
}

int CGI::PopClass(const char *var, int32_t index, char *out) {
  if (!valideuserdata || userdata.section500 == nullptr || index < 0 || index >= userdata.section500head.AtomNum) {
    return 0;
  }
  const SECTION500 &p = userdata.section500[index];
  if (Is(var, "Index")) {
    return PutTemplateNumber(out, index);
  }
  if (Is(var, "Email")) {
    return PutField(out, p.Email);
  }
  if (Is(var, "ServerName")) {
    return PutField(out, p.Server);
  }
  if (Is(var, "Port")) {
    return PutTemplateNumber(out, p.Port >= 1 && p.Port <= 65535 ? p.Port : 110);
  }
  if (Is(var, "Id")) {
    return PutField(out, p.ID);
  }
  if (Is(var, "Password")) {
    return PutTemplateValue(out, "");  // a stored password never reaches a page
  }
  if (Is(var, "Reserve")) {
    return PutTemplateNumber(out, p.Reserve);
  }
  if (Is(var, "Result")) {
    return PutTemplateNumber(out, index < 1000 ? ExtPopResult[index] : 0);
  }
  if (strncasecmp(var, "Fold.", 5) == 0) {
    return FoldOf(this, var, p.SaveDirectory, out);
  }
  return 0;
}

namespace {

int GroupVariable(const char *var, int32_t index, SECTION600 *groups, int32_t groupnum, const SECTION700 *entries,
                  int32_t entrynum, char *out) {
  if (index < 0 || index > groupnum || (index > 0 && groups == nullptr)) {
    return 0;
  }
  if (Is(var, "Index")) {
    return PutTemplateNumber(out, index);
  }
  if (Is(var, "Name")) {
    return PutTemplateValue(out, index == 0 ? LPS(51) : BlankReplaced(groups[index - 1].GroupName));
  }
  if (Is(var, "AddressNum")) {
    int32_t n = 0;
    for (int32_t i = 0; entries != nullptr && i < entrynum; ++i) {
      n += index == 0 || entries[i].Group == index;
    }
    return PutTemplateNumber(out, n);
  }
  return 0;
}

}  // namespace

int CGI::GroupClass(const char *var, int32_t index, char *out) {
  if (!valideuserdata) {
    return 0;
  }
  return GroupVariable(var, index, userdata.section600, userdata.section600head.AtomNum, userdata.section700,
                       userdata.section700head.AtomNum, out);
}

int CGI::CommonGroupClass(const char *var, int32_t index, char *out) {
  if (!valideuserdata) {
    return 0;
  }
  return GroupVariable(var, index, userdata.section600c, userdata.section600chead.AtomNum, userdata.section700c,
                       userdata.section700chead.AtomNum, out);
}

namespace {

int AddressField(CGI *cgi, const char *var, int32_t index, SECTION700 &a, int common, char *out) {
  if (Is(var, "Index")) {
    return PutTemplateNumber(out, index);
  }
  if (strncasecmp(var, "Group.", 6) == 0) {
    // Group 0 of an entry is no group; of the group list it is every address ("All").
    if (a.Group == 0 && Is(var + 6, "Name")) {
      return PutTemplateValue(out, LPS(kLpsNoGroup));
    }
    const int r = common ? cgi->CommonGroupClass(var + 6, a.Group, out) : cgi->GroupClass(var + 6, a.Group, out);
    if (!r) {
      out[0] = '\0';
    }
    return 1;
  }
  if (Is(var, "Name")) {
    return PutTemplateValue(out, Trimmed(a.Name).c_str());
  }
  if (Is(var, "Email")) {
    return PutTemplateValue(out, Trimmed(a.Email).c_str());
  }
  if (Is(var, "Nickname")) {
    return PutTemplateValue(out, Trimmed(a.NickName).c_str());
  }
  if (Is(var, "Memo")) {
    char memo[sizeof a.Memo + 1] = {};
    std::memcpy(memo, a.Memo, sizeof a.Memo);
    cgi->PrintEscaped(memo, 0);
    return 1;
  }
  const struct {
    const char *name;
    const char *field;
    size_t size;
  } text[] = {
      {"Address", a.Address, sizeof a.Address},     {"Tel1", a.Tel1, sizeof a.Tel1},
      {"Tel2", a.Tel2, sizeof a.Tel2},               {"Homepage", a.HomePage, sizeof a.HomePage},
      {"Company", a.Company, sizeof a.Company},      {"Part", a.Part, sizeof a.Part},
      {"Position", a.Position, sizeof a.Position},   {"Fax", a.Fax, sizeof a.Fax},
      {"Home", a.Home, sizeof a.Home},               {"Tel3", a.Tel3, sizeof a.Tel3},
      {"Birthday", a.Birthday, sizeof a.Birthday},   {"Specialday", a.Specialday, sizeof a.Specialday},
  };
  for (const auto &t : text) {
    if (Is(var, t.name)) {
      const size_t n = strnlen(t.field, t.size);
      const size_t k = n < static_cast<size_t>(TEMPLATE_VALUE_SIZE) ? n : TEMPLATE_VALUE_SIZE - 1;
      std::memcpy(out, t.field, k);
      out[k] = '\0';
      return 1;
    }
  }
  return 0;
}

}  // namespace

int CGI::AddressClass(const char *var, int32_t index, char *out) {
  if (!valideuserdata || session == nullptr) {
    return 0;
  }
  int resolved = 0;
  if (PagingVariable(var, {session->PrvAddressPage, session->PrvAddressPerPage, PrvAddressPerPage, PrvAddressMaxPage},
                     out, &resolved)) {
    return resolved;
  }
  if (userdata.section700 == nullptr || index < 0 || index >= userdata.section700head.AtomNum) {
    return 0;
  }
  return AddressField(this, var, index, userdata.section700[index], 0, out);
}

int CGI::CommonAddressClass(const char *var, int32_t index, char *out) {
  if (!valideuserdata || session == nullptr) {
    return 0;
  }
  int resolved = 0;
  if (PagingVariable(var, {session->ComAddressPage, session->ComAddressPerPage, ComAddressPerPage, ComAddressMaxPage},
                     out, &resolved)) {
    return resolved;
  }
  if (userdata.section700c == nullptr || index < 0 || index >= userdata.section700chead.AtomNum) {
    return 0;
  }
  return AddressField(this, var, index, userdata.section700c[index], 1, out);
}

namespace {

// The pass (leading '*') or reject entry at index, "0" when the entry is of the other kind.
int SenderListEntry(const USERDATA &u, const char *var, int32_t index, int pass, char *out) {
  if (u.section900 == nullptr || index < 0 || index >= u.section900head.AtomNum) {
    return 0;
  }
  if (Is(var, "Index")) {
    return PutTemplateNumber(out, index);
  }
  if (!Is(var, "Email")) {
    return 0;
  }
  const SECTION900 &e = u.section900[index];
  char entry[sizeof e.Email + 1] = {};
  std::memcpy(entry, e.Email, sizeof e.Email);
  const int ispass = entry[0] == '*';
  if (pass) {
    return PutTemplateValue(out, ispass ? entry + 1 : "0");
  }
  return PutTemplateValue(out, !ispass && entry[0] != '\0' ? entry : "0");
}

}  // namespace

int CGI::PassClass(const char *var, int32_t index, char *out) {
  if (!valideuserdata || session == nullptr) {
    return 0;
  }
  int resolved = 0;
  if (PagingVariable(var, {session->PassPage, session->PassPerPage, PassPerPage, PassMaxPage}, out, &resolved)) {
    return resolved;
  }
  return SenderListEntry(userdata, var, index, 1, out);
}

int CGI::RejectClass(const char *var, int32_t index, char *out) {
  if (!valideuserdata || session == nullptr) {
    return 0;
  }
  int resolved = 0;
  if (PagingVariable(var, {session->RejectPage, session->RejectPerPage, RejectPerPage, RejectMaxPage}, out,
                     &resolved)) {
    return resolved;
  }
  return SenderListEntry(userdata, var, index, 0, out);
}
