// The console page of one account (the account editor without a save): its counters and every
// editable field of the account, in the form that posts back to RootUserEdit with OK "Save".
//
// Every stored value is printed escaped, in text areas as well; a forwarding address reaches the
// delete button's script call escaped for the script string and for the attribute. The page
// changes nothing; files it cannot read leave their field empty.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "account_edit.h"
#include "account_list.h"
#include "cgi.h"
#include "config.h"
#include "language_pack.h"
#include "page_values.h"
#include "process.h"
#include "wrappers.h"

namespace {

// Prints the edit page of one account as HTML, straight to the connection, so the order of the
// calls is the layout of the page. ShowRootUserEdit prints the head, then has a Page object write
// the counters, the form with one run of table rows per section, and the hidden help block. Page
// reads the account's record and section heads through the CGI object, which must already hold
// this account; the boards, storage folders and forwarding addresses come from ./data/userd/ under
// the account's ID. Fixed texts go through L, which picks the page language. Stored texts pass
// through HtmlEscape, mostly by way of Field, before they reach Row or Input, which print what
// they get.
struct Label {
  const char *en;
  const char *ko;
};

// Each name is the index of its row in kLabels, so both lists must keep the same order, and a new
// name needs its text pair at the same place. A name without a row still compiles: the rows at the
// end of the table are then null pointers, and the labels after the gap show their neighbour's
// text. L_COUNT stays last because it sizes the table.
enum LabelId {
  L_USERINFO, L_ID, L_REGDATE, L_LATEST, L_MONTHLY, L_NONE, L_MAILS, L_BOXES, L_BOOKS, L_GROUPS, L_POPS, L_FILTERS,
  L_DENIED, L_CAPACITY, L_BASE, L_PRESENT, L_WEBMAIL, L_POP3, L_SENDING, L_RECEPTION, L_EXTRA, L_NEWID, L_CHECK,
  L_PASSWORD, L_NAME, L_NICK, L_ADDRESS, L_TEL, L_CELL, L_JUMIN, L_EMAIL, L_STATE, L_MAXMAILS, L_MAXBOXES,
  L_MAXBOOKS, L_MAXGROUPS, L_MAXPOPS, L_MAXFILTERS, L_MAXDENIED, L_MAXCAPA, L_DENYWEB, L_IPSESSION, L_COOKIE,
  L_AUTHSESSION, L_VIEWIMAGE, L_TRASH, L_KEEPEML, L_TRASHDEL, L_SPAMDEL, L_DENYPOP3, L_RELAYCERT, L_RELAYSTORE,
  L_SHARE, L_MOBILESHARE, L_BRIEF, L_KEEPPOP3, L_KEEPEMLPOP3, L_POP3DEL, L_RCPTS, L_SIZEPER, L_MAILSDAY,
  L_CAPADAY, L_CURRENT, L_MAX, L_CLOSURE, L_SENDONLY, L_RBL, L_SPAM, L_MIDADMIN, L_BOARDGROUP, L_MIDUSERS,
  L_MIDCAPA, L_MASS, L_SMS, L_SMSFILTER, L_BOARDS, L_ONEPERLINE, L_STORAGE, L_SIGN, L_FORWARD, L_USESIGN,
  L_STACKEML, L_STACK, L_DAYS, L_SAVE, L_HELP, L_DELETE, L_H_ID, L_H_PASSWORD, L_H_EMAIL, L_H_LIMITS, L_H_CAPA,
  L_H_SESSIONS, L_H_POP3, L_H_SENDING, L_H_RECEPTION, L_H_MID, L_H_BOARDS, L_H_STORAGE, L_H_STACK, L_H_FORWARD,
  L_COUNT
};

// The Korean texts are EUC-KR.
const Label kLabels[L_COUNT] = {
    {"User info", "\xbb\xe7\xbf\xeb\xc0\xda \xc1\xa4\xba\xb8"},
    {"ID", "\xbe\xc6\xc0\xcc\xb5\xf0"},
    {"Registeration date", "\xb5\xee\xb7\xcf\xc0\xcf"},
    {"Latest date", "\xc3\xd6\xb1\xd9 \xc1\xa2\xbc\xd3\xc0\xcf"},
    {"Monthly sending mails", "\xc0\xcc\xb4\xde \xba\xb8\xb3\xbd \xb8\xde\xc0\xcf"},
    {"none", "\xbe\xf8\xc0\xbd"},
    {"Mails (EA)", "\xb8\xde\xc0\xcf (\xc5\xeb)"},
    {"Mailboxes (EA)", "\xb8\xde\xc0\xcf\xc7\xd4 (\xb0\xb3)"},
    {"Addressbooks (EA)", "\xc1\xd6\xbc\xd2\xb7\xcf (\xb0\xb3)"},
    {"Groups (EA)", "\xb1\xd7\xb7\xec (\xb0\xb3)"},
    {"Ext POP3s (EA)", "\xbf\xdc\xba\xce POP3 (\xb0\xb3)"},
    {"Mail filters (EA)", "\xb8\xde\xc0\xcf \xc7\xca\xc5\xcd (\xb0\xb3)"},
    {"Denied senders (EA)", "\xbc\xf6\xbd\xc5 \xb0\xc5\xba\xce (\xb0\xb3)"},
    {"Capacity (KB)", "\xbf\xeb\xb7\xae (KB)"},
    {"User base setting", "\xbb\xe7\xbf\xeb\xc0\xda \xb1\xe2\xba\xbb \xbc\xb3\xc1\xa4"},
    {"Present condition", "\xc7\xf6\xc0\xe7 \xbb\xf3\xc5\xc2"},
    {"Webmail setting", "\xc0\xa5\xb8\xde\xc0\xcf \xbc\xb3\xc1\xa4"},
    {"POP3 client setting", "POP3 \xc5\xac\xb6\xf3\xc0\xcc\xbe\xf0\xc6\xae \xbc\xb3\xc1\xa4"},
    {"Sending setting", "\xb9\xdf\xbd\xc5 \xbc\xb3\xc1\xa4"},
    {"Reception setting", "\xbc\xf6\xbd\xc5 \xbc\xb3\xc1\xa4"},
    {"Extra setting", "\xb1\xe2\xc5\xb8 \xbc\xb3\xc1\xa4"},
    {"New ID", "\xbb\xf5 \xbe\xc6\xc0\xcc\xb5\xf0"},
    {"Check", "\xc8\xae\xc0\xce"},
    {"Password", "\xba\xf1\xb9\xd0\xb9\xf8\xc8\xa3"},
    {"Name", "\xc0\xcc\xb8\xa7"},
    {"Nickname", "\xba\xb0\xb8\xed"},
    {"Address", "\xc1\xd6\xbc\xd2"},
    {"Telephone", "\xc0\xfc\xc8\xad"},
    {"Cellphone", "\xc8\xde\xb4\xeb\xc0\xfc\xc8\xad"},
    {"Registration number", "\xb5\xee\xb7\xcf\xb9\xf8\xc8\xa3"},
    {"Email address", "\xb8\xde\xc0\xcf \xc1\xd6\xbc\xd2"},
    {"State", "\xbb\xf3\xc5\xc2"},
    {"Max mails", "\xc3\xd6\xb4\xeb \xb8\xde\xc0\xcf"},
    {"Max mailboxes", "\xc3\xd6\xb4\xeb \xb8\xde\xc0\xcf\xc7\xd4"},
    {"Max addressbooks", "\xc3\xd6\xb4\xeb \xc1\xd6\xbc\xd2\xb7\xcf"},
    {"Max groups", "\xc3\xd6\xb4\xeb \xb1\xd7\xb7\xec"},
    {"Max ext POP3s", "\xc3\xd6\xb4\xeb \xbf\xdc\xba\xce POP3"},
    {"Max mail filters", "\xc3\xd6\xb4\xeb \xb8\xde\xc0\xcf \xc7\xca\xc5\xcd"},
    {"Max denied senders", "\xc3\xd6\xb4\xeb \xbc\xf6\xbd\xc5 \xb0\xc5\xba\xce"},
    {"Max capacity", "\xc3\xd6\xb4\xeb \xbf\xeb\xb7\xae"},
    {"Webmail denial", "\xc0\xa5\xb8\xde\xc0\xcf \xb0\xc5\xba\xce"},
    {"Using IP session", "IP \xbc\xbc\xbc\xc7 \xbb\xe7\xbf\xeb"},
    {"Using cookie session", "\xc4\xed\xc5\xb0 \xbc\xbc\xbc\xc7 \xbb\xe7\xbf\xeb"},
    {"Using auth session", "\xc0\xce\xc1\xf5 \xbc\xbc\xbc\xc7 \xbb\xe7\xbf\xeb"},
    {"Viewing image", "\xc0\xcc\xb9\xcc\xc1\xf6 \xba\xb8\xb1\xe2"},
    {"Using trashbox", "\xc8\xde\xc1\xf6\xc5\xeb \xbb\xe7\xbf\xeb"},
    {"EML file preservation", "EML \xc6\xc4\xc0\xcf \xba\xb8\xc1\xb8"},
    {"Trashbox auto-deletion", "\xc8\xde\xc1\xf6\xc5\xeb \xc0\xda\xb5\xbf \xbb\xe8\xc1\xa6"},
    {"Spambox auto-deletion", "\xbd\xba\xc6\xd4\xc7\xd4 \xc0\xda\xb5\xbf \xbb\xe8\xc1\xa6"},
    {"POP3 denial", "POP3 \xb0\xc5\xba\xce"},
    {"Relay sender cirtification", "\xb8\xb1\xb7\xb9\xc0\xcc \xb9\xdf\xbd\xc5\xc0\xda \xc0\xce\xc1\xf5"},
    {"Relay mail storation", "\xb8\xb1\xb7\xb9\xc0\xcc \xb8\xde\xc0\xcf \xc0\xfa\xc0\xe5"},
    {"Repeated transmission", "\xb9\xdd\xba\xb9 \xc0\xfc\xbc\xdb"},
    {"Mobile repeated transmission", "\xb8\xf0\xb9\xd9\xc0\xcf \xb9\xdd\xba\xb9 \xc0\xfc\xbc\xdb"},
    {"Brief transmission mode", "\xb0\xa3\xb7\xab \xc0\xfc\xbc\xdb \xb8\xf0\xb5\xe5"},
    {"Transfered mail preservation", "\xc0\xfc\xbc\xdb\xc7\xd1 \xb8\xde\xc0\xcf \xba\xb8\xc1\xb8"},
    {"POP3 EML file preservation", "POP3 EML \xc6\xc4\xc0\xcf \xba\xb8\xc1\xb8"},
    {"POP3 copy auto-deletion", "POP3 \xba\xb9\xbb\xe7\xba\xbb \xc0\xda\xb5\xbf \xbb\xe8\xc1\xa6"},
    {"Receivers per mail", "\xb8\xde\xc0\xcf\xb4\xe7 \xb9\xde\xb4\xc2 \xbb\xe7\xb6\xf7"},
    {"Capacity per mail", "\xb8\xde\xc0\xcf\xb4\xe7 \xbf\xeb\xb7\xae"},
    {"Mails per day", "\xc7\xcf\xb7\xe7 \xb8\xde\xc0\xcf"},
    {"Capacity per day", "\xc7\xcf\xb7\xe7 \xbf\xeb\xb7\xae"},
    {"Current", "\xc7\xf6\xc0\xe7"},
    {"Max", "\xc3\xd6\xb4\xeb"},
    {"Closure mode", "\xc6\xf3\xbc\xe2 \xb8\xf0\xb5\xe5"},
    {"Reception denial", "\xbc\xf6\xbd\xc5 \xb0\xc5\xba\xce"},
    {"RBL/SPF check", "RBL/SPF \xb0\xcb\xbb\xe7"},
    {"Spam/Virus", "\xbd\xba\xc6\xd4/\xb9\xd9\xc0\xcc\xb7\xaf\xbd\xba"},
    {"Middle manager authority", "\xc1\xdf\xb0\xa3 \xb0\xfc\xb8\xae\xc0\xda \xb1\xc7\xc7\xd1"},
    {"Board group number", "\xb0\xd4\xbd\xc3\xc6\xc7 \xb1\xd7\xb7\xec \xb9\xf8\xc8\xa3"},
    {"Middle managing accounts", "\xc1\xdf\xb0\xa3 \xb0\xfc\xb8\xae \xb0\xe8\xc1\xa4"},
    {"Middle managing capacity", "\xc1\xdf\xb0\xa3 \xb0\xfc\xb8\xae \xbf\xeb\xb7\xae"},
    {"Mass-mailing authority", "\xb4\xeb\xb7\xae \xb8\xde\xc0\xcf \xb1\xc7\xc7\xd1"},
    {"SMS notification", "SMS \xbe\xcb\xb8\xb2"},
    {"SMS with mail filter", "\xb8\xde\xc0\xcf \xc7\xca\xc5\xcd SMS"},
    {"Allowed board", "\xc7\xe3\xbf\xeb \xb0\xd4\xbd\xc3\xc6\xc7"},
    {"(Put one at each line)", "(\xc7\xd1 \xc1\xd9\xbf\xa1 \xc7\xcf\xb3\xaa\xbe\xbf)"},
    {"Mail storage", "\xb8\xde\xc0\xcf \xc0\xfa\xc0\xe5\xbc\xd2"},
    {"Sign", "\xbc\xad\xb8\xed"},
    {"Forwarding email address", "\xc0\xfc\xb4\xde \xb8\xde\xc0\xcf \xc1\xd6\xbc\xd2"},
    {"Use sign", "\xbc\xad\xb8\xed \xbb\xe7\xbf\xeb"},
    {"EML file stacking", "EML \xc6\xc4\xc0\xcf \xbd\xd7\xb1\xe2"},
    {"Mail stack", "\xb8\xde\xc0\xcf \xbd\xba\xc5\xc3"},
    {"days", "\xc0\xcf"},
    {"Save", "\xc0\xfa\xc0\xe5"},
    {"Help", "\xb5\xb5\xbf\xf2\xb8\xbb"},
    {"Delete", "\xbb\xe8\xc1\xa6"},
    {"New ID renames the account with its mails, folders and backups; other fields are not saved with it.",
     "\xbb\xf5 \xbe\xc6\xc0\xcc\xb5\xf0\xb4\xc2 \xb8\xde\xc0\xcf, \xc6\xfa\xb4\xf5, \xb9\xe9\xbe\xf7\xb0\xfa "
     "\xc7\xd4\xb2\xb2 \xb0\xe8\xc1\xa4 \xc0\xcc\xb8\xa7\xc0\xbb \xb9\xd9\xb2\xdf\xb4\xcf\xb4\xd9. "
     "\xb4\xd9\xb8\xa5 \xc7\xd7\xb8\xf1\xc0\xba \xc7\xd4\xb2\xb2 \xc0\xfa\xc0\xe5\xb5\xc7\xc1\xf6 "
     "\xbe\xca\xbd\xc0\xb4\xcf\xb4\xd9."},
    {"An empty password keeps the password.",
     "\xba\xf1\xb9\xd0\xb9\xf8\xc8\xa3\xb8\xa6 \xba\xf1\xbf\xec\xb8\xe9 \xb1\xd7\xb4\xeb\xb7\xce "
     "\xb3\xb2\xbd\xc0\xb4\xcf\xb4\xd9."},
    {"Email address: empty for the own address, a domain, or a whole address that becomes the account's virtual "
     "address.",
     "\xb8\xde\xc0\xcf \xc1\xd6\xbc\xd2: \xba\xf1\xbf\xec\xb8\xe9 \xb1\xe2\xba\xbb \xc1\xd6\xbc\xd2, "
     "\xb5\xb5\xb8\xde\xc0\xce, \xb6\xc7\xb4\xc2 \xb0\xa1\xbb\xf3 \xc1\xd6\xbc\xd2\xb0\xa1 \xb5\xc9 "
     "\xc0\xfc\xc3\xbc \xc1\xd6\xbc\xd2."},
    {"Maxima: 0 gives the largest value allowed.",
     "\xc3\xd6\xb4\xeb\xb0\xaa: 0\xc0\xba \xc7\xe3\xbf\xeb\xb5\xc8 \xb0\xa1\xc0\xe5 \xc5\xab \xb0\xaa."},
    {"Max capacity in MB; 0 means no limit.",
     "\xc3\xd6\xb4\xeb \xbf\xeb\xb7\xae(MB); 0\xc0\xba \xc1\xa6\xc7\xd1 \xbe\xf8\xc0\xbd."},
    {"Session checks: a checked box enforces the session of that kind.",
     "\xbc\xbc\xbc\xc7 \xb0\xcb\xbb\xe7: \xc3\xbc\xc5\xa9\xc7\xcf\xb8\xe9 \xb1\xd7 \xbc\xbc\xbc\xc7\xc0\xbb "
     "\xb0\xad\xc1\xa6\xc7\xd5\xb4\xcf\xb4\xd9."},
    {"POP3 denial refuses the account's POP3 login.",
     "POP3 \xb0\xc5\xba\xce\xb4\xc2 \xb0\xe8\xc1\xa4\xc0\xc7 POP3 \xb7\xce\xb1\xd7\xc0\xce\xc0\xbb "
     "\xb0\xc5\xba\xce\xc7\xd5\xb4\xcf\xb4\xd9."},
    {"Sending limits: 0 means no limit.",
     "\xb9\xdf\xbd\xc5 \xc1\xa6\xc7\xd1: 0\xc0\xba \xc1\xa6\xc7\xd1 \xbe\xf8\xc0\xbd."},
    {"Reception denial refuses every mail to the account.",
     "\xbc\xf6\xbd\xc5 \xb0\xc5\xba\xce\xb4\xc2 \xb0\xe8\xc1\xa4\xc0\xb8\xb7\xce \xbf\xc0\xb4\xc2 "
     "\xb8\xf0\xb5\xe7 \xb8\xde\xc0\xcf\xc0\xbb \xb0\xc5\xba\xce\xc7\xd5\xb4\xcf\xb4\xd9."},
    {"A middle manager manages the accounts of his board group.",
     "\xc1\xdf\xb0\xa3 \xb0\xfc\xb8\xae\xc0\xda\xb4\xc2 \xc0\xda\xb1\xe2 \xb0\xd4\xbd\xc3\xc6\xc7 "
     "\xb1\xd7\xb7\xec\xc0\xc7 \xb0\xe8\xc1\xa4\xc0\xbb \xb0\xfc\xb8\xae\xc7\xd5\xb4\xcf\xb4\xd9."},
    {"Allowed boards: one board name per line.",
     "\xc7\xe3\xbf\xeb \xb0\xd4\xbd\xc3\xc6\xc7: \xc7\xd1 \xc1\xd9\xbf\xa1 \xc7\xcf\xb3\xaa\xbe\xbf."},
    {"Mail storage: a folder under which the account's mails are kept; empty for the default. Changing it moves "
     "the mails.",
     "\xb8\xde\xc0\xcf \xc0\xfa\xc0\xe5\xbc\xd2: \xb8\xde\xc0\xcf\xc0\xbb \xb5\xd1 \xc6\xfa\xb4\xf5. "
     "\xba\xf1\xbf\xec\xb8\xe9 \xb1\xe2\xba\xbb\xb0\xaa. \xb9\xd9\xb2\xd9\xb8\xe9 \xb8\xde\xc0\xcf\xc0\xcc "
     "\xbf\xc5\xb0\xdc\xc1\xfd\xb4\xcf\xb4\xd9."},
    {"Mail stack: the folder of the account's EML copies; empty for the default.",
     "\xb8\xde\xc0\xcf \xbd\xba\xc5\xc3: EML \xba\xb9\xbb\xe7\xba\xbb \xc6\xfa\xb4\xf5. "
     "\xba\xf1\xbf\xec\xb8\xe9 \xb1\xe2\xba\xbb\xb0\xaa."},
    {"The delete button removes that forwarding address.",
     "\xbb\xe8\xc1\xa6 \xb4\xdc\xc3\xdf\xb4\xc2 \xb1\xd7 \xc0\xfc\xb4\xde \xc1\xd6\xbc\xd2\xb8\xa6 "
     "\xc1\xf6\xbf\xf3\xb4\xcf\xb4\xd9."},
};

// A non-zero SPECLANGUAGE selects English, zero Korean. The index is not checked, so L_COUNT
// itself must not be passed. The text is static and callers print it without escaping, so a label
// must not hold markup characters.
const char *L(LabelId id) { return SPECLANGUAGE != 0 ? kLabels[id].en : kLabels[id].ko; }

// The unit and the "(Normal:n, Max:m)" hint of a number field in the page language; normal 0 has
// no normal value.
std::string Hint(const char *unit, long normal, long max) {
  const bool en = SPECLANGUAGE != 0;
  // Only "EA" has a Korean form; KB and MB read the same in both languages and pass through
  // unchanged.
  const char *u = std::strcmp(unit, "EA") == 0 && !en ? "\xb0\xb3" : unit;
  std::string s = std::string(" ") + u + " (";
  if (normal > 0) {
    s += std::string(en ? "Normal:" : "\xba\xb8\xc5\xeb:") + std::to_string(normal) + ", ";
  }
  return s + (en ? "Max:" : "\xc3\xd6\xb4\xeb:") + std::to_string(max) + ")";
}

// The length is bounded by the size of the record field, so a text that fills its field without a
// closing NUL is not read on into the next field. The result is ready for an attribute value or a
// text area.
std::string Field(const char *text, size_t size) { return HtmlEscape(std::string(text, strnlen(text, size))); }

// A string for a script call inside a single-quoted attribute (the one script escape).
std::string ScriptString(const std::string &s) { return ScriptText(s.c_str()); }

// The bytes of a small file as they are (at most 64 KB); "" when missing.
std::string FileText(const std::string &path) {
  std::string text;
  if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
    char buf[1024];
    size_t n = 0;
    // The limit is tested before each read. Blocks of 1024 bytes reach 65536 after exactly 64 full
    // reads, so a longer file is cut there without notice. The bytes come back unescaped, and the
    // callers pass them through HtmlEscape.
    while (text.size() < 65536 && (n = std::fread(buf, 1, sizeof buf, f)) > 0) {
      text.append(buf, n);
    }
    std::fclose(f);
  }
  return text;
}

std::string Date(int32_t t) {
  // A zero time means that no date was stored, so it shows the "none" text instead of the first
  // day of 1970. A time that localtime_r cannot convert ends the same way.
  if (t == 0) {
    return L(L_NONE);
  }
  const time_t when = static_cast<time_t>(t);
  struct tm v {};
  if (localtime_r(&when, &v) == nullptr) {
    return L(L_NONE);
  }
  char out[64];
  if (SPECLANGUAGE != 0) {
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 2024 and 03. The English
    // form pads with zeros, as in 2024.03.05 09:07; the Korean form below does not.
    std::snprintf(out, sizeof out, "%04d.%02d.%02d %02d:%02d", v.tm_year + 1900, v.tm_mon + 1, v.tm_mday, v.tm_hour,
                  v.tm_min);
  } else {
    std::snprintf(out, sizeof out, "%d\xb3\xe2 %d\xbf\xf9 %d\xc0\xcf %d\xbd\xc3 %d\xba\xd0", v.tm_year + 1900,
                  v.tm_mon + 1, v.tm_mday, v.tm_hour, v.tm_min);
  }
  return out;
}

// The forwarding addresses: the plain files of forward/ whose names hold an '@'.
std::vector<std::string> Forwards(const char *id) {
  std::vector<std::string> out;
  const std::string folder = std::string("./data/userd/") + id + "/forward/";
  DIR *d = ::opendir(folder.c_str());
  // An account without a forward folder simply has no addresses; the caller then prints an empty
  // cell.
  if (d == nullptr) {
    return out;
  }
  while (struct dirent *e = ::readdir(d)) {
    struct stat st {};
    // The name test comes first, so "." and ".." are dropped without a file call. lstat does not
    // follow links, so a symbolic link is no regular file here and is left out, as a folder would
    // be. The addresses keep the order in which the directory returns them.
    if (std::strchr(e->d_name, '@') != nullptr && ::lstat((folder + e->d_name).c_str(), &st) == 0 &&
        S_ISREG(st.st_mode)) {
      out.emplace_back(e->d_name);
    }
  }
  ::closedir(d);
  return out;
}

// Writes the sections of the page. It copies nothing from the account: the ID pointer and both
// references look into data owned by the caller and the CGI object, so a Page must not outlive
// them, and it shows whatever they hold at the moment of printing.
class Page {
 public:
  // The session pointer is dereferenced here, so the account's record must be in place before a
  // Page is built; there is no test for null.
  Page(CGI *cgi, const char *id) : cgi_(cgi), id_(id), p_(*cgi->session), ud_(cgi->userdata) {}

  void Head(LabelId heading) { cgi_->sock_printf("<tr><th colspan=\"2\" class=\"group\">%s</th></tr>\r\n", L(heading)); }

  // The control is finished HTML and is printed as it stands, so whoever builds it must have
  // escaped every stored value in it. The row belongs inside the table that ShowRootUserEdit
  // opens.
  void Row(LabelId label, const std::string &control) {
    cgi_->sock_printf("<tr><th>%s</th><td>%s</td></tr>\r\n", L(label), control.c_str());
  }

  // The value goes between double quotes without further escaping: pass it through Field or
  // HtmlEscape first, and only once, or the user sees the entities. maxlength limits typing in the
  // browser only and does not bind what is posted.
  static std::string Input(const char *name, const std::string &value, int maxlength) {
    return "<input type=\"text\" name=\"" + std::string(name) + "\" value=\"" + value + "\" maxlength=\"" +
           std::to_string(maxlength) + "\">";
  }

  static std::string Number(const char *name, long value) { return Input(name, std::to_string(value), 15); }

  // A browser posts name=1 for a checked box and nothing at all for an unchecked one, so "off"
  // shows only as a missing field. extra is placed verbatim inside the tag and has to begin with a
  // space.
  static std::string Box(const char *name, bool on, const char *extra = "") {
    return "<input type=\"checkbox\" name=\"" + std::string(name) + "\" value=\"1\"" + (on ? " checked" : "") + extra +
           ">";
  }

  // The choices run by single days up to a week and then by whole weeks. The mark needs an exact
  // match: a stored 14 selects 14, while a stored 10 selects nothing and the browser shows the
  // first entry, 0.
  static std::string Days(const char *name, int32_t value) {
    static const int32_t kDays[] = {0, 1, 2, 3, 4, 5, 6, 7, 14, 21, 28};
    std::string s = "<select name=\"" + std::string(name) + "\">";
    for (const int32_t d : kDays) {
      s += "<option value=\"" + std::to_string(d) + "\"" + (d == value ? " selected" : "") + ">" + std::to_string(d) +
           "</option>";
    }
    return s + "</select> " + L(L_DAYS);
  }

  // Builds the options 0 to last, inclusive, and takes their texts from consecutive language-pack
  // numbers that start at firsttext. With last 3 and firsttext 411, option 2 shows text 413. The
  // texts in the pack must therefore stay in the order of the stored values.
  static std::string Choice(const char *name, int32_t value, int32_t last, int32_t firsttext) {
    std::string s = "<select name=\"" + std::string(name) + "\">";
    for (int32_t v = 0; v <= last; ++v) {
      s += "<option value=\"" + std::to_string(v) + "\"" + (v == value ? " selected" : "") + ">" +
           HtmlEscape(LPS(firsttext + v)) + "</option>";
    }
    return s + "</select>";
  }

  // Prints read-only figures ahead of the form, so none of them is posted. The same section heads
  // supply the maxima that Present offers for editing.
  void Counters() {
    cgi_->sock_printf("<h2>%s</h2>\r\n<table class=\"console\"><tr><th>%s</th><td>%s</td><th>%s</th><td>%s</td>"
                      "<th>%s</th><td>%s</td><th>%s</th><td>%d</td></tr></table>\r\n",
                      L(L_USERINFO), L(L_ID), HtmlEscape(id_).c_str(), L(L_REGDATE), Date(p_.RegisterTime).c_str(),
                      L(L_LATEST), Date(p_.ResentTime).c_str(), L(L_MONTHLY), p_.MonthSendQty);
    // The title row and the value row both walk this one array, so a column added here gets its
    // title and its figures in the same place. A mailbox head with 12 of 100 prints as 12 / 100.
    // Capacity stays in the record's KB here, unlike the MB field in Present.
    const struct {
      LabelId label;
      int32_t cur;
      int32_t max;
    } counters[] = {
        {L_MAILS, ud_.section800head.AtomNum, ud_.section800head.MaxAtomNum},
        {L_BOXES, ud_.section200head.AtomNum, ud_.section200head.MaxAtomNum},
        {L_BOOKS, ud_.section700head.AtomNum, ud_.section700head.MaxAtomNum},
        {L_GROUPS, ud_.section600head.AtomNum, ud_.section600head.MaxAtomNum},
        {L_POPS, ud_.section500head.AtomNum, ud_.section500head.MaxAtomNum},
        {L_FILTERS, ud_.section300head.AtomNum, ud_.section300head.MaxAtomNum},
        {L_DENIED, ud_.section900head.AtomNum, ud_.section900head.MaxAtomNum},
        {L_CAPACITY, p_.UseDiskSize, p_.TotalDiskSize},
    };
    cgi_->sock_putstring("<table class=\"console\" id=\"counters\"><tr>");
    for (const auto &c : counters) {
      cgi_->sock_printf("<th>%s</th>", L(c.label));
    }
    cgi_->sock_putstring("</tr><tr>");
    for (const auto &c : counters) {
      cgi_->sock_printf("<td>%d&nbsp;/&nbsp;%d</td>", c.cur, c.max);
    }
    cgi_->sock_putstring("</tr></table>\r\n");
  }

  void BaseSetting() {
    Head(L_BASE);
    // The new ID starts empty on purpose: a filled one asks for a rename, and the help text says
    // that the other fields are not saved along with it.
    Row(L_NEWID, Input("NewID", "", 31) + " <input type=\"button\" value=\"" + L(L_CHECK) +
                     "\" onclick=\"NewIDcheck()\">");
    // The stored password is put into the page only while USERPW is set. Otherwise the field is
    // empty, which by the help text keeps the password as it is.
    Row(L_PASSWORD, Input("Password", USERPW != 0 ? Field(p_.Password, sizeof p_.Password) : "", 15));
    Row(L_NAME, Input("Name", Field(p_.Name, sizeof p_.Name), 15));
    Row(L_NICK, Input("NickName", Field(p_.NickName, sizeof p_.NickName), 39));
    Row(L_ADDRESS, Input("Address", Field(p_.Address, sizeof p_.Address), 63));
    Row(L_TEL, Input("Tel1", Field(p_.Tel1, sizeof p_.Tel1), 15));
    Row(L_CELL, Input("Tel2", Field(p_.Tel2, sizeof p_.Tel2), 15));
    Row(L_JUMIN, Input("Jumin", Field(p_.Jumin, sizeof p_.Jumin), 15));
    // The array lets one loop tie each field to its number: entry 2 becomes AddonField2 with
    // language-pack text 82. The elements are plain pointers, so sizeof cannot give the field
    // length and the 64 below must match the record.
    const char *addon[5] = {p_.AddonField0, p_.AddonField1, p_.AddonField2, p_.AddonField3, p_.AddonField4};
    for (int i = 0; i < 5; ++i) {
      const std::string name = "AddonField" + std::to_string(i);
      // Written out instead of calling Row, because Row takes a LabelId and these titles come from
      // the language pack.
      cgi_->sock_printf("<tr><th>%s</th><td>%s</td></tr>\r\n", HtmlEscape(LPS(80 + i)).c_str(),
                        Input(name.c_str(), Field(addon[i], 64), 63).c_str());
    }
    Row(L_EMAIL, Input("Domain", Field(p_.Domain, sizeof p_.Domain), 63) + " <input type=\"button\" value=\"" +
                     L(L_CHECK) + "\" onclick=\"Emailcheck()\">");
    Row(L_STATE, Choice("state", p_.State, 3, 411));
  }

  // Each form name must stay beside the section head it stands for, in the same pairing as the
  // counters: 800 for mails, 200 for mailboxes, 700 for address books, 600 for groups, 500 for
  // external POP3s, 300 for filters and 900 for denied senders.
  void Present() {
    Head(L_PRESENT);
    Row(L_MAXMAILS, Number("MaxMail", ud_.section800head.MaxAtomNum) + Hint("EA", 1000, MAXACCMAIL));
    Row(L_MAXBOXES, Number("MaxDirectory", ud_.section200head.MaxAtomNum) + Hint("EA", 10, 100));
    Row(L_MAXBOOKS, Number("MaxAddress", ud_.section700head.MaxAtomNum) + Hint("EA", 100, 10000));
    Row(L_MAXGROUPS, Number("MaxGroup", ud_.section600head.MaxAtomNum) + Hint("EA", 10, 1000));
    Row(L_MAXPOPS, Number("MaxPop", ud_.section500head.MaxAtomNum) + Hint("EA", 5, 1000));
    Row(L_MAXFILTERS, Number("MaxFilter", ud_.section300head.MaxAtomNum) + Hint("EA", 100, 1000));
    Row(L_MAXDENIED, Number("MaxReject", ud_.section900head.MaxAtomNum) + Hint("EA", 100, 1000));
    // The record counts KB and the form shows MB. A stored 10240 appears as 10, and so does 10752,
    // because the division drops the remainder.
    Row(L_MAXCAPA, Number("TotalDiskSize", p_.TotalDiskSize / 1024) + Hint("MB", 10, 2000000));
  }

  void Webmail() {
    Head(L_WEBMAIL);
    Row(L_DENYWEB, Box("DenyWebmail", p_.DenyWebmail != 0));
    // This box and the next two show the reverse of the stored value: a stored 0 prints a checked
    // box, which means that the session of that kind is enforced. A posted 1 therefore stands for
    // a stored 0, unlike the other boxes of the page.
    Row(L_IPSESSION, Box("MultiIP", p_.MultiIP == 0));
    Row(L_COOKIE, Box("MultiCookie", p_.MultiCookie == 0));
    Row(L_AUTHSESSION, Box("MultiAuth", p_.MultiAuth == 0));
    Row(L_VIEWIMAGE, Box("ViewImage", p_.ViewImage != 0));
    Row(L_TRASH, Box("UseTrash", p_.UseTrash != 0));
    Row(L_KEEPEML, Box("KeepEML", p_.KEEPEML != 0));
    Row(L_TRASHDEL, Days("AutoDeleteTrash", p_.AutoDeleteTrash));
    Row(L_SPAMDEL, Days("AutoDeleteSpam", p_.AutoDeleteSpam));
  }

  void Pop3() {
    Head(L_POP3);
    Row(L_DENYPOP3, Box("DenyPOP3", p_.DenyPOP3 != 0));
    Row(L_RELAYCERT, Box("UseRelay", p_.UseRelay != 0));
    Row(L_RELAYSTORE, Box("StoreSelfRelay", p_.StoreSelfRelay != 0));
    Row(L_SHARE, Box("SharePOP3", p_.SharePOP3 != 0));
    Row(L_MOBILESHARE, Box("MobileSharePOP3", p_.MobileSharePOP3 != 0));
    Row(L_BRIEF, Box("POP3TopMode", p_.POP3TopMode != 0));
    Row(L_KEEPPOP3, Box("KeepPOP3", p_.KeepPOP3 != 0));
    Row(L_KEEPEMLPOP3, Box("KeepEMLPOP3", p_.KEEPEMLPOP3 != 0));
    Row(L_POP3DEL, Days("AutoDeletePOP3", p_.AutoDeletePOP3));
  }

  // Both numbers are input fields, so the current count can be edited and is posted together with
  // its maximum. The middle manager's counts in Extra are printed as plain text instead and are
  // not posted.
  std::string Pair(const char *cur, long curv, const char *max, long maxv) {
    return std::string(L(L_CURRENT)) + " " + Number(cur, curv) + " / " + L(L_MAX) + " " + Number(max, maxv);
  }

  void Sending() {
    Head(L_SENDING);
    Row(L_RCPTS, Number("SingleSendQty", p_.SingleSendQty) + Hint("EA", 0, 10000));
    Row(L_SIZEPER, Number("SingleSendSize", p_.SingleSendSize) + Hint("KB", 0, 2000000));
    Row(L_MAILSDAY, Pair("DaySendQty", p_.DaySendQty, "MaxDaySendQty", p_.MaxDaySendQty) + Hint("EA", 0, 10000));
    Row(L_CAPADAY, Pair("DaySendCapa", p_.DaySendCapa, "MaxDaySendCapa", p_.MaxDaySendCapa) + Hint("KB", 0, 2000000));
  }

  void Reception() {
    Head(L_RECEPTION);
    Row(L_CLOSURE, Box("BlockMode", p_.BlockMode != 0));
    Row(L_SENDONLY, Box("SendOnly", p_.SendOnly != 0));
    // This choice and the next share the language-pack texts 492 to 494 for their values 0 to 2,
    // so a change to one of those texts shows in both.
    Row(L_RBL, Choice("BlockOutlaw", p_.BlockOutlaw, 2, 492));
    Row(L_SPAM, Choice("BlockJunk", p_.BlockJunk, 2, 492));
  }

  void Extra() {
    Head(L_EXTRA);
    // Proposes the number after the highest board group: 7 gives 8. The line below never lets it
    // fall under 1, even if the call returns a negative number. Printing the page reserves
    // nothing, so two pages opened at the same time can offer the same number.
    const int32_t next = ReadBoardGroupMax() + 1;
    // The attribute is wrapped in double quotes, so the quotes of the script string have to be
    // written as entities; the browser turns them back and runs BoardGroupApply("8").
    const std::string apply = " onclick=\"BoardGroupApply(&quot;" + std::to_string(next > 0 ? next : 1) + "&quot;)\"";
    Row(L_MIDADMIN, Box("MidAdmin", p_.MidAdmin != 0, apply.c_str()));
    Row(L_BOARDGROUP, Number("BoardGroup", p_.BoardGroup));
    std::string max = Hint("EA", 0, MIDMAXUSER);
    Row(L_MIDUSERS, std::string(L(L_CURRENT)) + " " + std::to_string(p_.CurUser) + " / " + L(L_MAX) + " " +
                        Number("MaxUser", p_.MaxUser) + max);
    max = Hint("MB", 0, MIDMAXCAPA);
    Row(L_MIDCAPA, std::string(L(L_CURRENT)) + " " + std::to_string(p_.CurCapa) + " / " + L(L_MAX) + " " +
                       Number("MaxCapa", p_.MaxCapa) + max);
    Row(L_MASS, Box("ListMailing", p_.ListMailing != 0));
    // The two SMS boxes appear only when both the ID and the password of the SMS service are
    // configured. Without them the form has no such fields and posts neither.
    if (COOLSMSID[0] != '\0' && COOLSMSPW[0] != '\0') {
      Row(L_SMS, Box("NotiSMS", p_.NotiSMS != 0) + " " + L(L_SMSFILTER) + " " +
                     Box("FilterOnlySMS", p_.FilterOnlySMS != 0));
    }
    const std::string data = std::string("./data/userd/") + id_ + "/";
    // Written directly because the title cell holds two labels. The file's text is escaped inside
    // the text area too, since a stored closing tag would otherwise end the field and spill into
    // the page.
    cgi_->sock_printf("<tr><th>%s<br>%s</th><td><textarea name=\"BoardAllow\" rows=\"4\" cols=\"40\">%s</textarea>"
                      "</td></tr>\r\n",
                      L(L_BOARDS), L(L_ONEPERLINE), HtmlEscape(FileText(data + "board.dat")).c_str());
    // The ID and "/eml/" after the field are fixed text that shows how the path goes on below the
    // chosen folder; they are not part of the posted value.
    Row(L_STORAGE, Input("MailStorage", HtmlEscape(FileText(data + "mailstorage.dat")), 64) + " " +
                       HtmlEscape(id_) + "/eml/");
    cgi_->sock_printf("<tr><th>%s</th><td><textarea name=\"AddText\" rows=\"4\" cols=\"40\">%s</textarea></td></tr>\r\n",
                      L(L_SIGN), Field(p_.AddText, sizeof p_.AddText).c_str());
    std::string forwards;
    // Three layers of quoting meet here: the attribute uses single quotes, the script strings
    // inside it use double quotes, and ScriptString has to hold for both. The visible address is
    // plain HTML and takes HtmlEscape instead. Swapping either kind of quote means checking the
    // script escape again. The button has type "button", so a click runs AccDelFW without
    // submitting the form.
    for (const std::string &f : Forwards(id_)) {
      forwards += "<div class=\"forward\"><input type=\"button\" value=\"" + std::string(L(L_DELETE)) +
                  "\" onclick='AccDelFW(\"" + ScriptString(id_) + "\",\"" + ScriptString(f) + "\")'> " +
                  HtmlEscape(f) + "</div>";
    }
    Row(L_FORWARD, forwards);
    Row(L_USESIGN, Box("UseSign", p_.UseSign != 0));
    // Both stack fields depend on EMLSTACK, and Help prints their explanation under the same
    // condition; keep the two tests alike.
    if (EMLSTACK != 0) {
      Row(L_STACKEML, Box("StackEML", p_.StackEML != 0));
      Row(L_STACK, Input("MailStack", HtmlEscape(FileText(data + "mailstack.dat")), 64) + " " + HtmlEscape(id_) + "/");
    }
  }

  // The block starts hidden. The help link under the form calls helpview(), and the x at the end
  // of the block calls helpclose().
  void Help() {
    cgi_->sock_putstring("<div id=\"help_print\" style=\"display:none\">\r\n");
    // A help text is shown only if it is listed here, in this order. L_H_STACK is left out because
    // it depends on the configuration and follows after the loop.
    const LabelId lines[] = {L_H_ID,        L_H_PASSWORD,  L_H_EMAIL, L_H_LIMITS, L_H_CAPA,
                             L_H_SESSIONS,  L_H_POP3,      L_H_SENDING, L_H_RECEPTION, L_H_MID,
                             L_H_BOARDS,    L_H_STORAGE,   L_H_FORWARD};
    for (const LabelId l : lines) {
      cgi_->sock_printf("<p>%s</p>\r\n", L(l));
    }
    if (EMLSTACK != 0) {
      cgi_->sock_printf("<p>%s</p>\r\n", L(L_H_STACK));
    }
    cgi_->sock_putstring("<a href=\"javascript:helpclose()\">x</a></div>\r\n");
  }

 private:
  CGI *cgi_;
  const char *id_;
  const SECTION100 &p_;
  const USERDATA &ud_;
};

}  // namespace

// Loads nothing itself: the session and userdata must already belong to this id, which must not be
// null. With cmd_flag set it returns before any output.
void CGI::ShowRootUserEdit(char *id) {
  if (cmd_flag != 0) {
    return;
  }
  PrintCommonHTMLHead();
  sock_printf("<script type=\"text/javascript\" src=\"%s/images/accountedit.js\"></script>\r\n", IMGHOST);
  Page page(this, id);
  page.Counters();
  // The image button has no name and posts only its click position, so the hidden OK field is what
  // tells the receiver to save. The hidden ID names the account being edited, while NewID in the
  // table carries a wanted new name.
  sock_printf("<form name=\"form_acc\" method=\"post\" action=\"/%s\">\r\n"
              "<input type=\"hidden\" name=\"Job\" value=\"RootUserEdit\">\r\n"
              "<input type=\"hidden\" name=\"OK\" value=\"Save\">\r\n"
              "<input type=\"hidden\" name=\"ID\" value=\"%s\">\r\n",
              PGNAME, HtmlEscape(id).c_str());
  // Has to come between the form's opening and closing tags, or the token would not be posted with
  // the fields.
  PrintConsoleTokenField();
  sock_putstring("<table class=\"console\" id=\"fields\">\r\n");
  // The section calls print only table rows, so they must stay between the opening of the table
  // above and its closing below. Their order is the order on the page.
  page.BaseSetting();
  page.Present();
  page.Webmail();
  page.Pop3();
  page.Sending();
  page.Reception();
  page.Extra();
  sock_printf("</table>\r\n<input type=\"image\" id=\"save\" src=\"%s/images/root_save.png\" alt=\"%s\"> "
              "<a href=\"javascript:helpview()\">%s</a>\r\n</form>\r\n",
              IMGHOST, L(L_SAVE), L(L_HELP));
  // Called after the form and its table are closed, because the help block is a separate element,
  // and before the tail that ends the page.
  page.Help();
  PrintCommonHTMLTail();
}
