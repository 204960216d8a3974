// The user. class variables: the logged-in account's profile, options, counts and the few values
// that print themselves (signature, forward list, photo path). Secret fields (the stored password
// and the resident number) answer empty: a page never shows them. Printed texts are escaped.
//
// Error contract: 1 resolved (every name resolves empty without user data), 0 for an unknown
// name. Missing files give "0", the blank photo or nothing. Nothing is logged.
#include <strings.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "cgi.h"
#include "config.h"
#include "path_check.h"
#include "rootsession.h"
#include "template_engine.h"
#include "text_utils.h"
#include "wrappers.h"
#include "registration_addresses.h"

namespace {

// Resolves a name after "user." for the logged-in account. UserClass looks first in a table of
// offsets into the account record, then in a table of section heads for counts and limits, and
// last in a chain of computed names. Most answers are written to out, but AddText, RealAddText and
// ForwardEmail go straight to the socket and leave out empty. Without user data none of this runs,
// and IsKnownName alone decides between an empty value and an unknown name. Reading IsNewMail
// changes the account's state, so the order of variables on a page can matter.
enum FieldKind { F_TEXT, F_I8, F_I32, F_SECRET };

// One member of SECTION100 under its template name. UserClass uses size for F_TEXT alone; the
// numeric kinds take their width from the code that reads them.
struct UserField {
  const char *name;
  FieldKind kind;
  size_t offset;
  size_t size;
};

#define TXT(n) {#n, F_TEXT, offsetof(SECTION100, n), sizeof(SECTION100::n)}
#define I8(n) {#n, F_I8, offsetof(SECTION100, n), 1}
#define I32(n) {#n, F_I32, offsetof(SECTION100, n), 4}
// The F_SECRET entries carry offset and size 0 because UserClass returns before using them. They
// are listed so that the names still count as known and resolve empty.
const UserField kUserFields[] = {
    {"Ip", F_TEXT, offsetof(SECTION100, IP), sizeof(SECTION100::IP)},
    {"Password", F_SECRET, 0, 0}, {"Jumin", F_SECRET, 0, 0},
    TXT(Name), TXT(NickName), TXT(Address), TXT(Tel1), TXT(Tel2),
    TXT(AddonField0), TXT(AddonField1), TXT(AddonField2), TXT(AddonField3), TXT(AddonField4),
    {"MaxDiskSize", F_I32, offsetof(SECTION100, TotalDiskSize), 4}, I32(UseDiskSize),
    I8(State), I8(UseTrash), I8(AutoDeleteTrash), I8(AutoDeleteSpam), I8(StoreSelfRelay), I8(SharePOP3),
    I8(MobileSharePOP3), I8(KeepPOP3), I8(POP3TopMode), I8(AutoDeletePOP3), I8(BlockMode), I8(BlockOutlaw),
    I8(BlockJunk), I8(NotiSMS), I8(FilterOnlySMS), I8(SaveOption), I8(HTMLOption), I8(ViewImage), I8(UseSign),
    I8(CloseMailFolder), I8(MidAdmin), I8(ListMailing),
    I32(NoticeTime), I32(CommonNoticeTime), {"RootGID", F_I32, offsetof(SECTION100, rootgid), 4},
    {"MyGID", F_I32, offsetof(SECTION100, mygid), 4}, I32(BoardGroup),
    {"Fold", F_I32, offsetof(SECTION100, Directory), 4},
};
#undef TXT
#undef I8
#undef I32

// A pair of names served by one section head: num gives its AtomNum and max its MaxAtomNum.
struct SectionCount {
  const char *num;
  const char *max;
  size_t head;  // offset of the SECTIONHEAD in USERDATA
};

const SectionCount kCounts[] = {
    {"FoldNum", "MaxFold", offsetof(USERDATA, section200head)},
    {"FilterNum", "MaxFilter", offsetof(USERDATA, section300head)},
    {"PopNum", "MaxPop", offsetof(USERDATA, section500head)},
    {"GroupNum", "MaxGroup", offsetof(USERDATA, section600head)},
    {"AddressNum", "MaxAddress", offsetof(USERDATA, section700head)},
    {"CommonGroupNum", "MaxCommonGroup", offsetof(USERDATA, section600chead)},
    {"CommonAddressNum", "MaxCommonAddress", offsetof(USERDATA, section700chead)},
    {"MailNum", "MaxMail", offsetof(USERDATA, section800head)},
    {"RejectNum", "MaxReject", offsetof(USERDATA, section900head)},
};

// Names that resolve without user data as the empty value.
const char *const kOtherNames[] = {"Id", "Auth", "Email", "Domain", "NormalLogin", "RegisterTime", "NewMailNum",
                                   "IsNewMail", "IsNoticeMessage", "CurrentNoticeTime", "IsMidTailString",
                                   "IsMidLogoImage", "AddText", "RealAddText", "ForwardEmail", "Photo",
                                   "DeleteToTrash"};

// Copies at most size bytes of a field that may have no terminator, cuts to what a value holds and
// ends the text itself. The destination needs room for the smaller of size and TEMPLATE_VALUE_SIZE
// - 1, plus one byte. It returns 1 so that callers can return it directly.
int PutText(char *out, const char *text, size_t size) {
  const size_t n = strnlen(text, size) < TEMPLATE_VALUE_SIZE - 1 ? strnlen(text, size) : TEMPLATE_VALUE_SIZE - 1;
  std::memcpy(out, text, n);
  out[n] = '\0';
  return 1;
}

int PutNumber(char *out, long value) {
  std::snprintf(out, TEMPLATE_VALUE_SIZE, "%ld", value);
  return 1;
}

// "1" when the file opens and a first line can be read from it.
int HasFirstLine(const char *path) {
  FILE *fp = OpenLowerCased(path, "rb");
  if (fp == nullptr) {
    return 0;
  }
  char line[256];
  const int ok = ReadLineFromFile(fp, line, sizeof line);
  safefclose(fp);
  return ok;
}

// Works on a copy because makelo changes the string in place. A file that cannot be examined gives
// 0.
long ModTime(const char *path) {
  struct stat st {};
  std::string lower(path);
  makelo(&lower[0]);
  return stat(lower.c_str(), &st) == 0 ? static_cast<long>(st.st_mtime) : 0;
}

// Tests just that the path can be examined; a folder of that name would count too.
int FileExists(const std::string &path) {
  std::string lower(path);
  makelo(&lower[0]);
  struct stat st {};
  return stat(lower.c_str(), &st) == 0;
}

// Has to know each name UserClass can resolve. A new computed name must also go into kOtherNames,
// or pages without a login would treat it as unknown; new table entries are found here by
// themselves.
int IsKnownName(const char *var) {
  for (const UserField &f : kUserFields) {
    if (strcasecmp(var, f.name) == 0) {
      return 1;
    }
  }
  for (const SectionCount &c : kCounts) {
    if (strcasecmp(var, c.num) == 0 || strcasecmp(var, c.max) == 0) {
      return 1;
    }
  }
  for (const char *n : kOtherNames) {
    if (strcasecmp(var, n) == 0) {
      return 1;
    }
  }
  return 0;
}

}  // namespace

namespace {

// The account's address: Domain empty gives ID@DOMAINNAME; a Domain holding an address gives the
// Domain text up to the end of that address; any other Domain gives ID@Domain.
void UserEmail(const char *id, const SECTION100 &s, char *out) {
  const std::string address = AccountOwnAddress(id, s.Domain, rootsession.DOMAINNAME);
  PutText(out, address.c_str(), TEMPLATE_VALUE_SIZE);
}

}  // namespace

// The server's setting decides first: 1 turns the trash on for everyone, 2 leaves it to the
// account's own UseTrash, and other values turn it off. Mail already in the trash or spam folder
// is never moved there. With server 2 and account 0 the answer is 0 for any folder.
int CGI::DeleteMovesToTrash(int32_t folder) const {
  const int used = rootsession.UseTrash == 1 || (rootsession.UseTrash == 2 && session != nullptr && session->UseTrash != 0);
  return used && folder != FOLDER_DELETE && folder != FOLDER_SPAM ? 1 : 0;
}

int CGI::UserClass(const char *var, char *out) {
  out[0] = '\0';
  if (!valideuserdata || session == nullptr) {
    return IsKnownName(var);
  }
  const SECTION100 &s = *session;
  const char *base = reinterpret_cast<const char *>(&s);
  for (const UserField &f : kUserFields) {
    if (strcasecmp(var, f.name) != 0) {
      continue;
    }
    switch (f.kind) {
      // out was emptied on entry, so returning 1 here gives a resolved, empty value.
      case F_SECRET: return 1;
      case F_TEXT: return PutText(out, base + f.offset, f.size);
      case F_I8: return PutNumber(out, static_cast<int8_t>(base[f.offset]));
      case F_I32: {
        int32_t v = 0;
        std::memcpy(&v, base + f.offset, sizeof v);
        return PutNumber(out, v);
      }
    }
  }
  for (const SectionCount &c : kCounts) {
    // The stored offset is applied to userdata itself, so the counts are read live from the loaded
    // sections.
    const SECTIONHEAD *h = reinterpret_cast<const SECTIONHEAD *>(reinterpret_cast<const char *>(&userdata) + c.head);
    if (strcasecmp(var, c.num) == 0) {
      return PutNumber(out, h->AtomNum);
    }
    if (strcasecmp(var, c.max) == 0) {
      return PutNumber(out, h->MaxAtomNum);
    }
  }
  const char *id = ID != nullptr ? ID : "";
  if (strcasecmp(var, "Id") == 0) {
    return PutText(out, id, 64);
  }
  if (strcasecmp(var, "Auth") == 0) {
    return PutText(out, sessionauth, sizeof sessionauth);
  }
  if (strcasecmp(var, "Email") == 0) {
    UserEmail(id, s, out);
    return 1;
  }
  if (strcasecmp(var, "Domain") == 0) {
    // One byte longer than the member, so a Domain that fills its field still gets a terminator
    // before strchr searches it.
    char domain[sizeof s.Domain + 1];
    PutText(domain, s.Domain, sizeof s.Domain);
    const char *at = std::strchr(domain, '@');
    return PutText(out, domain[0] == '\0' ? rootsession.DOMAINNAME : (at != nullptr ? at + 1 : domain), 64);
  }
  if (strcasecmp(var, "NormalLogin") == 0) {
    // A session token of up to 10 bytes gives "1", one of 11 or more gives "0".
    return PutText(out, strnlen(sessionauth, sizeof sessionauth) <= 10 ? "1" : "0", 2);
  }
  if (strcasecmp(var, "RegisterTime") == 0) {
    const time_t t = s.RegisterTime;
    struct tm tmv {};
    localtime_r(&t, &tmv);
    std::snprintf(out, TEMPLATE_VALUE_SIZE, "%04d.%02d.%02d %02d:%02d", tmv.tm_year + 1900, tmv.tm_mon + 1,
                  tmv.tm_mday, tmv.tm_hour, tmv.tm_min);
    return 1;
  }
  // Whether the list's Delete moves the shown folder's mails into the trash (its question says so).
  if (strcasecmp(var, "DeleteToTrash") == 0) {
    return PutNumber(out, DeleteMovesToTrash(s.Directory));
  }
  if (strcasecmp(var, "NewMailNum") == 0) {
    long n = 0;
    // Counts unread mails over the whole section, whatever folder they are in; an absent section
    // counts as 0.
    for (int32_t i = 0; userdata.section800 != nullptr && i < userdata.section800head.AtomNum; ++i) {
      n += userdata.section800[i].ReadMail == 0;
    }
    return PutNumber(out, n);
  }
  if (strcasecmp(var, "IsNewMail") == 0) {
    // The value must be written before the reset below, because s refers to the same record as
    // session. A second use of the name on the page then gives 0.
    PutNumber(out, s.IsNewMail);
    if (s.IsNewMail != 0) {
      session->IsNewMail = 0;
      cud1 = 1;
      cud = 1;
    }
    return 1;
  }
  // Shared by the names that depend on the board group. The longest path, the midtail one with an
  // 11-character number, takes 45 characters and a terminator.
  char path[128];
  if (strcasecmp(var, "IsNoticeMessage") == 0 || strcasecmp(var, "CurrentNoticeTime") == 0) {
    std::snprintf(path, sizeof path, "./data/notice_%d.msg", s.BoardGroup);
    return strcasecmp(var, "IsNoticeMessage") == 0 ? PutNumber(out, HasFirstLine(path)) : PutNumber(out, ModTime(path));
  }
  if (strcasecmp(var, "IsMidTailString") == 0) {
    std::snprintf(path, sizeof path, "./skin/common/khtmls/midtail_%d.html", s.BoardGroup);
    return PutNumber(out, HasFirstLine(path));
  }
  if (strcasecmp(var, "IsMidLogoImage") == 0) {
    std::snprintf(path, sizeof path, "./skin/common/images/midlogo_%d.gif", s.BoardGroup);
    return PutNumber(out, FileExists(path));
  }
  // The id becomes part of file names below, so one that fails this check opens no forward file
  // and gets the blank photo.
  const int idok = IsSafePathName(id, PATHNAME_ID);
  if (strcasecmp(var, "AddText") == 0) {
    // As typed, for a text field: escaped, its line ends kept (a "<br>" would come back on save).
    std::string safe;
    AppendHtmlEscapedKeepingRefs(&safe, s.AddText, strnlen(s.AddText, sizeof s.AddText));
    sock_putstring(safe.c_str());
    return 1;
  }
  if (strcasecmp(var, "RealAddText") == 0) {
    PrintSignature();
    return 1;
  }
  if (strcasecmp(var, "ForwardEmail") == 0) {
    if (!idok) {
      return 1;
    }
    const std::string fn = std::string("./data/userd/") + id + "/forward.dat";
    FILE *fp = OpenLowerCased(fn.c_str(), "rb");
    char line[256];
    while (fp != nullptr && safefgets(line, sizeof line, fp) != nullptr) {
      // A line longer than the buffer arrives in pieces. The line end is taken off before escaping
      // and put back just for a piece that had one, so a long line comes out unbroken.
      const size_t n = std::strlen(line);
      const int nl = n > 0 && line[n - 1] == '\n';
      if (nl) {
        line[n - 1] = '\0';
      }
      // Leaves room for six output bytes for each input byte.
      char safe[sizeof line * 6 + 16];
      EscapeTemplateValue(line, safe, sizeof safe);
      sock_putstring(safe);
      if (nl) {
        sock_putstring("\n");
      }
    }
    safefclose(fp);
    return 1;
  }
  if (strcasecmp(var, "Photo") == 0) {
    const std::string photo = std::string("./mailskin/user/photo_") + id + ".jpg";
    return PutText(out, idok && FileExists(photo) ? photo.c_str() : "./mailskin/photo_blank.jpg", TEMPLATE_VALUE_SIZE);
  }
  return 0;
}

// Reads session without testing it, so a caller must have made sure of user data first, as
// UserClass does. Each "^p" in the signature becomes the account's photo tag: "Hi ^p!" prints "Hi
// ", the tag, then "!".
void CGI::PrintSignature() {
  const SECTION100 &s = *session;
  const std::string text(s.AddText, strnlen(s.AddText, sizeof s.AddText));
  if (text.empty()) {
    return;
  }
  // CHECKDOMAIN, when set, takes the place of the mail domain as the host in the photo's address.
  const char *host = rootsession.CHECKDOMAIN[0] != '\0' ? rootsession.CHECKDOMAIN : rootsession.DOMAINNAME;
  char tag[512];
  std::snprintf(tag, sizeof tag, "<img src=http://%s:%d/mailskin/user/photo_%s.jpg %s>", host,
                static_cast<int>(HTTPPORT), ID != nullptr ? ID : "", USERPHOTOTAG);
  // Measured after snprintf may have cut the tag, so it is at most 511 and 1024 - taglen below
  // cannot wrap around.
  const size_t taglen = std::strlen(tag);
  // The signature's own text is escaped; only the photo tag, built from our settings, is markup.
  std::string page;
  std::string piece;
  size_t written = 0;
  // Escapes the plain text gathered so far and adds it to the page. It must run before a tag is
  // added, or text and photo would change places. Appending through c_str leaves out the unused
  // zero bytes of the buffer.
  auto flush = [&]() {
    std::string safe(piece.size() * 6 + 16, '\0');
    EscapeTemplateValue(piece.c_str(), &safe[0], static_cast<int32_t>(safe.size()));
    page += safe.c_str();
    piece.clear();
  };
  // written counts signature bytes before escaping plus whole tags, and the loop ends at 1023.
  // With a 120-byte tag, "^p" is replaced while written is below 904; later ones are printed as
  // the two characters they are.
  for (size_t i = 0; i < text.size() && written < 1023; ++i) {
    if (text[i] == '^' && i + 1 < text.size() && text[i + 1] == 'p' && written < 1024 - taglen) {
      flush();
      page += tag;
      written += taglen;
      ++i;
      continue;
    }
    piece += text[i];
    ++written;
  }
  // Adds the text after the last tag, or the whole signature when it has none.
  flush();
  sock_putstring(page.c_str());
}
