// The address macros: the private and common address-book pickers (tree with Sendmail links,
// tree with To/Cc/Bcc links, check boxes for phones, each with the people search), the common
// address list of the user's domain, and the allowed-address, denied-address and forward rows.
// Names, addresses and group names are blank-replaced in the loaded record, as the receiver
// expansion compares them; text is printed HTML-escaped, and text inside a script string of a
// link is escaped for the script too, so no stored name can add markup or script.
//
// Error contract: nothing is reported; a missing file or folder prints nothing.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cgi.h"
#include "config.h"
#include "path_check.h"
#include "process.h"
#include "sockets.h"
#include "template_engine.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

// Writes the address rows of a page straight to the socket, as the macros at the end are called. A
// picker macro wraps the private or common sections of the loaded user data in a Book and hands it
// to Tree or Mobile, so one walk serves both books; the session holds which group is open. The
// domain's list is read from a text file and the allow, deny and forward rows from file names in
// the user's folder. Stored text passes through H for markup or Js for script on its way out. The
// picker macros test Loaded first, since the code under them uses the session without a test.
template <size_t N>
std::string Field(const char (&f)[N]) {
  return std::string(f, strnlen(f, N));
}

// Changes the loaded record, not a copy, and gives up the field's last byte for the terminator.
template <size_t N>
std::string Replaced(char (&field)[N]) {
  field[N - 1] = '\0';
  return replacespace(field, '_');
}

// Names and addresses are shown trimmed; the record is left as it is, so a blank typed in a
// name stays a blank (only group names are stored with '_').
template <size_t N>
std::string Trimmed(const char (&field)[N]) {
  return TrimmedText(field, N);
}

// The result is cut to 1023 bytes, at the end of a whole escape. Characters such as quotes leave
// as \x escapes, so the text can stand in a script string that itself sits inside an HTML
// attribute.
std::string Js(const std::string &text) {
  char out[1024];
  return ScriptStringSafe(text.c_str(), out, sizeof out);
}

std::string H(const std::string &text) { return HtmlSafe(text.c_str()); }

// Changes ASCII letters only and does not depend on the locale. The search text and the searched
// fields both pass through here, so they stay comparable.
std::string Lower(std::string s) {
  for (char &ch : s) {
    if (ch >= 'A' && ch <= 'Z') {
      ch = static_cast<char>(ch - 'A' + 'a');
    }
  }
  return s;
}

// One address book as the pickers walk it.
struct Book {
  // Points into the user's loaded data and may be null, which the loops test. It is not const
  // because Replaced writes the group names through it.
  SECTION600 *groups;
  int32_t groupnum;
  SECTION700 *entries;
  int32_t entrynum;
  // Group n is groups[n - 1], as 0 is taken by the ungrouped entries; the Group field of an entry
  // counts the same way.
  int32_t open;          // the opened group: 0 the ungrouped entries, n group n
  const char *job;       // AddressSel or CommonAddressSel
  const char *open_tag;  // group token marks: "[" "]" or "$" "$"
  const char *close_tag;
  int common;
};

// Reads the session without a test, so Loaded must have been true.
Book PrivateBook(CGI *c) {
  USERDATA &u = c->userdata;
  return {u.section600, u.section600head.AtomNum, u.section700, u.section700head.AtomNum, c->session->OpenPrvAddr,
          "AddressSel", "[", "]", 0};
}

// The marks tell the receivers apart by source: a group Sales is [Sales] from the private book,
// $Sales$ from this one and !Sales! from the domain's list file.
Book CommonBook(CGI *c) {
  USERDATA &u = c->userdata;
  return {u.section600c, u.section600chead.AtomNum, u.section700c, u.section700chead.AtomNum,
          c->session->OpenComAddr, "CommonAddressSel", "$", "$", 1};
}

// The search text of the request, lower-cased; empty when there is none.
std::string SearchPeople(CGI *c) {
  const char *s = c->search("SearchPeople");
  return s != nullptr ? Lower(s) : std::string();
}

// True when the needle is part of the name, the mail address, the company or the nickname. The
// needle must be lower-cased already; an empty one would match every entry, so callers test for
// that first.
int Matches(const SECTION700 &a, const std::string &needle) {
  for (const std::string &f : {Field(a.Name), Field(a.Email), Field(a.Company), Field(a.NickName)}) {
    if (Lower(f).find(needle) != std::string::npos) {
      return 1;
    }
  }
  return 0;
}

// What stands before the "?" of a link or form action. The length is bounded by the field's size,
// so sessionauth need not be terminated.
std::string Prefix(CGI *c) {
  return std::string(PGNAME) + std::string(c->sessionauth, strnlen(c->sessionauth, sizeof c->sessionauth));
}

// Decides what the page's SetFromData gets: kSendmail passes the receiver alone, kToCcBcc passes
// "0", "1" or "2" for To, Cc or Bcc and then the receiver.
enum class Style { kSendmail, kToCcBcc };

const char kIndent[] = "&nbsp; &nbsp; &nbsp;";

// Here k is the entry's index in the loaded section, not its row on the page, so it stays right
// when a search or a closed group leaves entries out.
void EntryLine(CGI *c, SECTION700 &a, int32_t k, Style style, int indent) {
  if (indent) {
    c->sock_putstring(kIndent);
  }
  if (style == Style::kSendmail) {
    const std::string name = Trimmed(a.Name);
    const std::string email = Trimmed(a.Email);
    c->sock_printf("<img src='%s/images/addressbook.gif' width=14 height=20 border=0> <a href='javascript:' "
                   "onclick='useraddrinfo(\"%d\");'>%s</a> (%s : %s) [ <a href='javascript:' "
                   "onclick='SetFromData(\"%s(%s)\");'>%s</a> ]<br>\n",
                   IMGHOST, k, H(name).c_str(), H(Field(a.NickName)).c_str(), H(Field(a.Company)).c_str(),
                   Js(email).c_str(), Js(name).c_str(), H(email).c_str());
    return;
  }
  c->sock_printf("<img src='%s/images/addressbook.gif' width=14 height=20 border=0> <a href='javascript:' "
                 "onclick='addrinfo(\"%d\");'>%s</a> (%s : %s) (%s)",
                 IMGHOST, k, H(Field(a.Name)).c_str(), H(Field(a.NickName)).c_str(), H(Field(a.Company)).c_str(),
                 H(Field(a.Email)).c_str());
  // Here the brackets are escaped with the rest and leave as \x28 and \x29. The script reads them
  // back as brackets, so both styles hand over the same receiver text.
  const std::string v = Js(Trimmed(a.Email) + "(" + Trimmed(a.Name) + ")");
  c->sock_printf(" [ <a href='javascript:' onclick='SetFromData(\"0\",\"%s\");'>To</a>", v.c_str());
  c->sock_printf(" : <a href='javascript:' onclick='SetFromData(\"1\",\"%s\");'>Cc</a>", v.c_str());
  c->sock_printf(" : <a href='javascript:' onclick='SetFromData(\"2\",\"%s\");'>Bcc</a> ]<br>\n", v.c_str());
}

// Walks from the last entry to the first, so the entry with the highest index comes out on top.
// Group 0 gives the entries that belong to no group.
void GroupEntries(CGI *c, const Book &b, int32_t group, Style style) {
  for (int32_t k = b.entrynum - 1; b.entries != nullptr && k >= 0; --k) {
    if (b.entries[k].Group == group) {
      EntryLine(c, b.entries[k], k, style, 1);
    }
  }
}

void GroupLine(CGI *c, const Book &b, int32_t i, Style style, const char *next) {
  const std::string id = c->ID != nullptr ? c->ID : "";
  // Index is i + 1 because 0 is the ALL row's value; the folder of groups[0] therefore links to
  // Index=1.
  c->sock_printf("<a href='%s?ID=%s&Job=%s&Index=%d&next=khtmls/%s'><img src='%s/images/fold.gif' width=14 "
                 "height=20 border=0></a> ",
                 Prefix(c).c_str(), UrlParam(id.c_str()).c_str(), b.job, i + 1, next, IMGHOST);
  // Must come before the name is printed: Replaced changes the record, and Field below then shows
  // the same name that the token carries.
  const std::string token = std::string(b.open_tag) + Replaced(b.groups[i].GroupName) + b.close_tag;
  if (style == Style::kSendmail) {
    c->sock_printf("%s [ <a href='javascript:' onclick='SetFromData(\"%s\");'>Sendmail</a> ]<br>\n",
                   H(Field(b.groups[i].GroupName)).c_str(), Js(token).c_str());
    return;
  }
  c->sock_printf("%s", H(Field(b.groups[i].GroupName)).c_str());
  c->sock_printf(" [ <a href='javascript:' onclick='SetFromData(\"0\",\"%s\");'>To</a>", Js(token).c_str());
  c->sock_printf(" : <a href='javascript:' onclick='SetFromData(\"1\",\"%s\");'>Cc</a>", Js(token).c_str());
  c->sock_printf(" : <a href='javascript:' onclick='SetFromData(\"2\",\"%s\");'>Bcc</a> ]<br>\n", Js(token).c_str());
}

// Prints either search hits or the tree. A search runs over all groups and lists its hits flat,
// without folders or indent.
void Tree(CGI *c, const Book &b, Style style, const char *next) {
  const std::string needle = SearchPeople(c);
  if (!needle.empty()) {
    for (int32_t k = b.entrynum - 1; b.entries != nullptr && k >= 0; --k) {
      if (Matches(b.entries[k], needle)) {
        EntryLine(c, b.entries[k], k, style, 0);
      }
    }
    return;
  }
  const std::string id = c->ID != nullptr ? c->ID : "";
  c->sock_printf("<a href='%s?ID=%s&Job=%s&Index=0&next=khtmls/%s'><img src='%s/images/fold.gif' width=14 height=20 "
                 "border=0></a> ALL<br>\n",
                 Prefix(c).c_str(), UrlParam(id.c_str()).c_str(), b.job, next, IMGHOST);
  // Although the row says ALL, opening it lists just the entries without a group; the others
  // appear under their own folder.
  if (b.open == 0) {
    GroupEntries(c, b, 0, style);
  }
  for (int32_t i = 0; b.groups != nullptr && i < b.groupnum; ++i) {
    GroupLine(c, b, i, style, next);
    // One number holds the open group, so at most one folder is open. With open = 2 the entries of
    // group 2 follow the line of groups[1].
    if (b.open == i + 1) {
      GroupEntries(c, b, i + 1, style);
    }
  }
}

// Ignores groups and the open folder. Without a search text the whole book is listed, otherwise
// the matching entries.
void Mobile(CGI *c, const Book &b) {
  const std::string needle = SearchPeople(c);
  for (int32_t k = b.entrynum - 1; b.entries != nullptr && k >= 0; --k) {
    SECTION700 &a = b.entries[k];
    if (!needle.empty() && !Matches(a, needle)) {
      continue;
    }
    const std::string email = Trimmed(a.Email);
    const std::string name = Trimmed(a.Name);
    // The box is named after the entry's index, so the numbers can have gaps: hits at 7 and 2 give
    // Check7 and then Check2. Whoever reads the form cannot stop at the first missing number.
    c->sock_printf("<li><input type='checkbox' name='Check%d' value='%s(%s)'> ", k, H(email).c_str(),
                   H(name).c_str());
    c->sock_printf("%s (%s : %s) %s</li>\n", H(name).c_str(), H(Field(a.NickName)).c_str(),
                   H(Field(a.Company)).c_str(), H(email).c_str());
  }
}

// Both parts are needed: the sections are meaningful only with valid user data, and the Book
// builders and OpenCommonList read through the session pointer.
int Loaded(const CGI *c) { return c->valideuserdata && c->session != nullptr; }

// The common address list of the user's domain, else the server's; null when neither opens.
FILE *OpenCommonList(const CGI *c) {
  // One byte longer than the field and zeroed, so the copy is terminated even when the field is
  // full.
  char domain[sizeof c->session->Domain + 1] = {};
  std::memcpy(domain, c->session->Domain, sizeof c->session->Domain);
  const char *at = std::strchr(domain, '@');
  const char *host = at != nullptr ? at + 1 : domain;
  // The domain becomes part of a file name: only a plain host name is used.
  if (host[0] != '\0' && IsSafePathName(host, PATHNAME_HOST)) {
    FILE *f = OpenLowerCased((std::string("./data/comaddr@") + host + ".dat").c_str(), "rb");
    if (f != nullptr) {
      return f;
    }
  }
  return OpenLowerCased("./data/comaddr.dat", "rb");
}

// A line that starts with '[' is a group heading; other lines hold an address and, after a
// separator, a description. Lines are printed as they are read, so an address belongs to the
// heading above it by its place alone.
void CommonList(CGI *c, Style style) {
  FILE *f = OpenCommonList(c);
  if (f == nullptr) {
    return;
  }
  char line[1024];
  while (GetLineFromCFG(f, line, sizeof line) != nullptr) {
    if (line[0] == '[') {
      std::string name(line + 1);
      // Ends at the closing bracket, or at the line's end when there is none, and is cut to 255
      // bytes to fit rep with its terminator.
      name = name.substr(0, name.find(']')).substr(0, 255);
      char rep[256];
      (void)safestrlcpy(rep, sizeof rep, name.c_str());
      const std::string token = "!" + std::string(replacespace(rep, '_')) + "!";
      if (style == Style::kSendmail) {
        c->sock_printf("<img src='%s/images/fold.gif' width=14 height=20 border=0> %s [ <a href='javascript:' "
                       "onclick='SetFromData(\"%s\");'>Sendmail</a> ]<br>\n",
                       IMGHOST, H(rep).c_str(), Js(token).c_str());
        continue;
      }
      c->sock_printf("<img src='%s/images/fold.gif' width=14 height=20 border=0> %s", IMGHOST, H(name).c_str());
      c->sock_printf(" [ <a href='javascript:' onclick='SetFromData(\"0\",\"%s\");'>To</a>", Js(token).c_str());
      c->sock_printf(" : <a href='javascript:' onclick='SetFromData(\"1\",\"%s\");'>Cc</a>", Js(token).c_str());
      c->sock_printf(" : <a href='javascript:' onclick='SetFromData(\"2\",\"%s\");'>Bcc</a> ]<br>\n",
                     Js(token).c_str());
      continue;
    }
    const size_t cut = std::strchr(line, '\t') != nullptr ? std::strcspn(line, "\t") : std::strcspn(line, " ");
    std::string address(line, cut);
    std::string description = line[cut] != '\0' ? line + cut + 1 : "";
    char a[1024];
    char d[1024];
    (void)safestrlcpy(a, sizeof a, address.c_str());
    (void)safestrlcpy(d, sizeof d, description.c_str());
    // Works on local copies, as replacespace writes into its argument. Description and address
    // both get '_' for inner blanks.
    address = replacespace(a, '_');
    description = replacespace(d, '_');
    if (style == Style::kSendmail) {
      c->sock_printf("%s<img src='%s/images/addressbook.gif' width=14 height=20 border=0> <a href='javascript:' "
                     "onclick='SetFromData(\"%s\");'><u>%s</u></a> %s<br>\n",
                     kIndent, IMGHOST, Js(address).c_str(), H(address).c_str(), H(description).c_str());
      continue;
    }
    c->sock_printf("%s<img src='%s/images/addressbook.gif' width=14 height=20 border=0> %s %s", kIndent, IMGHOST,
                   H(address).c_str(), H(description).c_str());
    c->sock_printf(" [ <a href='javascript:' onclick='SetFromData(\"0\",\"%s\");'>To</a>", Js(address).c_str());
    c->sock_printf(" : <a href='javascript:' onclick='SetFromData(\"1\",\"%s\");'>Cc</a>", Js(address).c_str());
    c->sock_printf(" : <a href='javascript:' onclick='SetFromData(\"2\",\"%s\");'>Bcc</a> ]<br>\n",
                   Js(address).c_str());
  }
  safefclose(f);
}

// Rows of a per-user marker folder (allow/, deny/, forward/), each with its delete link.
void MarkerRows(CGI *c, const char *folder, const char *job, const char *param, const char *next) {
  // An empty ID would drop out of the path below and point it at a folder that belongs to no
  // single user.
  if (c->ID == nullptr || c->ID[0] == '\0') {
    return;
  }
  FILESEARCH fs;
  if (!fs.FindFirst((std::string("./data/userd/") + c->ID + "/" + folder + "/").c_str())) {
    return;
  }
  const char *title = SPECLANGUAGE ? "Delete" : "\xbb\xe8\xc1\xa6";
  do {
    // The entry is the file's name itself; the file is not opened.
    const char *n = fs.FindFileName();
    if (n == nullptr || std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0 || fs.FindFileType()) {
      // In a do-while, continue goes to the FindNext test, so a skipped name still moves the
      // search on.
      continue;
    }
    c->sock_putstring("<tr bgcolor='#FFFFFF' onMouseOver=\"this.style.backgroundColor='#F7F7F7';\" "
                      "onMouseOut=\"this.style.backgroundColor='#FFFFFF';\" height='27'>\r\n");
    c->sock_printf("<td align='center'>%s</td>\r\n", H(n).c_str());
    // A removal is a change: a one-button POST form carrying the session's form key.
    c->sock_printf("<td width='40' align='center'><form method='post' action='%s?' class='inline'>"
                   "<input type='hidden' name='Job' value='%s'><input type='hidden' name='ID' value='%s'>"
                   "<input type='hidden' name='%s' value='%s'><input type='hidden' name='Next' value='khtmls/%s'>"
                   "<input type='hidden' name='FormKey' value='%s'><button type='submit' title='%s'>"
                   "<img src='%s/images/butaddressdel.gif' border='0' align='absmiddle' alt='%s'></button></form>"
                   "</td>\r\n",
                   H(Prefix(c).c_str()).c_str(), job, H(c->ID).c_str(), param, H(n).c_str(), next, H(c->formkey).c_str(),
                   title, IMGHOST, title);
    c->sock_putstring("</tr>\r\n");
  } while (fs.FindNext());
}

}  // namespace

namespace macros {

// Shows the domain's list file, not the common address book in the user data. The second argument
// is unused in this and the other macros here.
void UserComAddrList(CGI *c, char *) {
  if (Loaded(c)) {
    CommonList(c, Style::kSendmail);
  }
}
void ComAddrList(CGI *c, char *) {
  if (Loaded(c)) {
    CommonList(c, Style::kToCcBcc);
  }
}
void UserAddrListMobile(CGI *c, char *) {
  if (Loaded(c)) {
    Mobile(c, PrivateBook(c));
  }
}
// The page name goes into the folder links as next, so it has to be a page that shows this same
// book in this same style.
void UserAddrList(CGI *c, char *) {
  if (Loaded(c)) {
    Tree(c, PrivateBook(c), Style::kSendmail, "useraddrlist.html");
  }
}
void AddrList(CGI *c, char *) {
  if (Loaded(c)) {
    Tree(c, PrivateBook(c), Style::kToCcBcc, "addrlist.html");
  }
}
void UserCommonAddrListMobile(CGI *c, char *) {
  if (Loaded(c)) {
    Mobile(c, CommonBook(c));
  }
}
void UserCommonAddrList(CGI *c, char *) {
  if (Loaded(c)) {
    Tree(c, CommonBook(c), Style::kSendmail, "usercommonaddrlist.html");
  }
}
void CommonAddrList(CGI *c, char *) {
  if (Loaded(c)) {
    Tree(c, CommonBook(c), Style::kToCcBcc, "commonaddrlist.html");
  }
}
// The three marker lists skip the Loaded test because MarkerRows needs no session or sections,
// just the ID, which it checks itself.
void AllowIPList(CGI *c, char *) { MarkerRows(c, "allow", "DeleteAllowIP", "ip", "allowiplist.html"); }
void DenyIPList(CGI *c, char *) { MarkerRows(c, "deny", "DeleteDenyIP", "ip", "denyiplist.html"); }
// The entry travels as Email here, while the two address lists above send it as ip.
void ForwardEmailList(CGI *c, char *) {
  MarkerRows(c, "forward", "DeleteForwardEmail", "Email", "forwardemaillist.html");
}

}  // namespace macros
