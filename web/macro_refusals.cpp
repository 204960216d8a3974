// The refusal-list macros of the mailing-list pages: MailingRefusingPrepare counts the addresses
// in ./refuse/ (one file per address that refused mass mailings, holding its refusal time) for the
// page picker; MailingRefusing prints one row per address of the current page, or every address
// holding the search text. Only an account with the mailing-list option sees the list. Names and
// times are escaped; each row's delete button posts the page's form (with its form key) for its entry.
//
// Error contract: nothing is logged; a missing ./refuse/ gives an empty list of one page.
#include <cstdio>
#include <cstring>
#include <string>

#include "cgi.h"
#include "config.h"
#include "language_pack.h"
#include "process.h"
#include "sockets.h"
#include "template_engine.h"
#include "wrappers.h"

namespace {

bool Allowed(const CGI *c) { return c->valideuserdata && c->session != nullptr && c->session->ListMailing != 0; }

std::string H(const std::string &text) { return HtmlSafe(text.c_str()); }

// The parameters both macros share; false when the account may not see the list.
bool Prepare(CGI *c) {
  c->MailingRefusingRecvQty = 0;
  c->MailingRefusingMaxPage = 1;
  c->MailingRefusingPerPage = REFUSINGPERPAGE > 0 ? REFUSINGPERPAGE : 100;
  if (!Allowed(c)) {
    return false;
  }
  const int32_t qty = ATOI(c->search("MailingRefusingRecvQty"));
  c->MailingRefusingRecvQty = qty > 0 ? qty : 0;
  int32_t page = ATOI(c->search("MailingRefusingPage"));
  page = page > 0 ? page : 0;
  if (c->session->MailingRefusingPage != page) {
    c->session->MailingRefusingPage = page;
    c->cud1 = c->cud = 1;
  }
  return true;
}

void SetCount(CGI *c, int32_t k) {
  c->MailingRefusingRecvQty = k;
  c->MailingRefusingMaxPage = k < 1 ? 1 : (k - 1) / c->MailingRefusingPerPage + 1;
}

std::string FirstLine(const std::string &path) {
  FILE *f = simplefopen(path.c_str(), "rb");
  if (f == nullptr) {
    return "";
  }
  char buf[128] = {};
  const bool got = std::fgets(buf, sizeof buf, f) != nullptr;
  safefclose(f);
  if (!got) {
    return "";
  }
  buf[std::strcspn(buf, "\r\n")] = '\0';
  return buf;
}

// The row's delete button is a submit button of the page's one form, naming its entry: forms
// cannot nest, and a row form inside the list's form would lend its fields to "Delete checked".
void Row(CGI *c, const std::string &name) {
  char js[512];
  (void)ScriptStringSafe(name.c_str(), js, sizeof js);
  const std::string n = H(name);
  std::string row = "<tr id='trCheck" + n + "' height='27' align='center' bgcolor='#FFFFFF'>\r\n";
  row += "<td nowrap><input type='checkbox' name='Check" + n + "' onClick='changebackcolor(\"" + js +
         "\")'></td>\r\n";
  row += "<td>&nbsp;" + n + "&nbsp;</td>\r\n";
  row += "<td>&nbsp;" + H(FirstLine("./refuse/" + name)) + "&nbsp;</td>\r\n";
  const std::string label = H(LPS(597));
  row += "<td width='90' align='center'>&nbsp;<button type='submit' name='filename' value='" + n + "' title='" +
         label + "'><img src='" + H(IMGHOST) + "/images/but_delete_s.gif' border='0' align='absmiddle' alt='" + label +
         "'></button>&nbsp;</td>\r\n</tr>\r\n";
  c->sock_putstring(row.c_str());
}

// Walks ./refuse/ in directory order; each entry that is not a folder counts. print: show the
// rows of the page, or every row holding the search text.
int32_t Walk(CGI *c, bool print, const std::string &search) {
  FILESEARCH fs;
  if (!fs.FindFirst("./refuse/")) {
    return 0;
  }
  int32_t k = 0;
  const int32_t page = c->session->MailingRefusingPage;
  do {
    const char *name = fs.FindFileName();
    if (name == nullptr || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || fs.FindFileType()) {
      continue;
    }
    ++k;
    if (!print) {
      continue;
    }
    std::string entry(name, strnlen(name, 127));
    const bool shown = search.empty() ? (k - 1) / c->MailingRefusingPerPage == page
                                      : entry.find(search) != std::string::npos;
    if (shown) {
      Row(c, entry);
    }
  } while (fs.FindNext());
  return k;
}

}  // namespace

namespace macros {

void MailingRefusingPrepare(CGI *c, char *) {
  if (Prepare(c)) {
    SetCount(c, Walk(c, false, ""));
  }
}

void MailingRefusing(CGI *c, char *) {
  if (!Prepare(c)) {
    return;
  }
  char text[64] = {};
  safestrcpy(text, sizeof text, c->search("SearchReceiver"));
  SetCount(c, Walk(c, true, trim(text)));
}

}  // namespace macros
