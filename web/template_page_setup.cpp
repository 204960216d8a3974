// The page set-up before a template is rendered (ShowProcess): checks the template name, resets
// the loop state, presets loop slots from the request, stores the user's list choices (folder,
// groups, pages, rows per page), computes each list's page count, widens searched lists to one
// page, sorts a list on request and renders. Values taken from the request are clamped: rows per
// page to 1..TEMPLATE_PER_PAGE_MAX, pages to 0 and above, sort keys to the record.
// Templates whose name begins "khtmls/mail" show stored mail: their answer carries a
// Content-Security-Policy that allows no script at all.
//
// Error contract: a refused template name prints the error page (LPS(195)); nothing else fails.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "board_pages.h"
#include "cgi.h"
#include "httpserver.h"
#include "sockets.h"
#include "template_engine.h"
#include "user_store.h"
#include "wrappers.h"

namespace {

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The script source list of a page that shows stored mail: ask.js at the request's own host only
// (a path source matches that one file); 'none' when the Host is missing or holds anything but a
// host name or address and a port.
std::string AskScriptSource(const char *host) {
  if (host == nullptr || host[0] == '\0' || std::strlen(host) > 255) {
    return "'none'";
  }
  for (const char *p = host; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']')) {
      return "'none'";
    }
  }
  return std::string("http://") + host + "/images/ask.js https://" + host + "/images/ask.js";
}


// The search text of a parameter: lower-cased in place when non-empty; null when absent.
char *SearchText(CGI *cgi, const char *name) {
  char *v = cgi->search(name);
  if (v != nullptr && v[0] != '\0') {
    makelo(v);
  }
  return v;
}

}  // namespace

void CGI::ShowProcess(const char *next) {
  if (cmd_flag || next == nullptr || std::strlen(next) > static_cast<size_t>(TEMPLATE_NEXT_MAX)) {
    return;
  }
  if (!IsSafeTemplateName(next)) {
    TemplateErrorPage(195, next);
    return;
  }
  if (musthead == 1 && strncasecmp(next, "khtmls/mail", 11) == 0) {
    // Pages that show stored mail forbid every script, so nothing a mail carries can run even
    // where the sanitiser missed it; remote images stay allowed, as the mail view shows them.
    // The one exception is the skin's question script, allowed by its whole address.
    const std::string policy = "Content-Security-Policy: default-src 'self'; script-src " + AskScriptSource(http.HTTP_HOST) +
                               "; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'self'; "
                               "img-src * data:; style-src 'self' 'unsafe-inline'\r\n";
    (void)TCPSOCK_Write(sock, policy.data(), static_cast<int32_t>(policy.size()));
  }
  if (TITLE_FIRST == 1) {  // the page-head comment block, once per response
    sock_putstring(HtmlHeadDocument);
    TITLE_FIRST = 0;
  }
  std::memset(&loopidx, 0, sizeof loopidx);
  loopidx.activeloop = -1;
  stack_height = 0;
  bo_list.maxpage = 0;  // the board page list is built afresh for each page
  char *subj = SearchText(this, "SearchSubject");
  char *prvpeople = SearchText(this, "SearchPrvPeople");
  char *compeople = SearchText(this, "SearchComPeople");
  char *filterstring = SearchText(this, "SearchFilterString");
  TemplatePageSetup(subj, prvpeople, compeople, filterstring);

  // Searched lists are shown whole on one page for this rendering only.
  struct Widened {
    char *text;
    int32_t *figure;
    int32_t *maxpage;
    int32_t SECTION100::*stored;
    int32_t SECTION100::*page;
    int32_t count;
    int32_t savedFigure;
    int32_t savedStored;
    int on;
  } widened[] = {
      {filterstring, &FilterPerPage, &FilterMaxPage, &SECTION100::FilterPerPage, &SECTION100::FilterPage,
       userdata.section300head.AtomNum, 0, 0, 0},
      {prvpeople, &PrvAddressPerPage, &PrvAddressMaxPage, &SECTION100::PrvAddressPerPage,
       &SECTION100::PrvAddressPage, userdata.section700head.AtomNum, 0, 0, 0},
      {compeople, &ComAddressPerPage, &ComAddressMaxPage, &SECTION100::ComAddressPerPage,
       &SECTION100::ComAddressPage, userdata.section700chead.AtomNum, 0, 0, 0},
  };
  for (Widened &w : widened) {
    if (w.text == nullptr || w.text[0] == '\0' || !valideuserdata || session == nullptr) {
      continue;
    }
    w.on = 1;
    w.savedFigure = *w.figure;
    w.savedStored = session->*w.stored;
    *w.figure = w.count;
    session->*w.stored = w.count;
    session->*w.page = 0;
    *w.maxpage = 1;
  }
  TemplateSort();
  ShowProcessCore(next, 0, subj, prvpeople, compeople, filterstring);
  // A loop the template left open keeps its folder or file no longer than the page.
  for (int32_t s : {SLOT_ALLOWIP, SLOT_FORWARDEMAIL, SLOT_WFAF, SLOT_WFLF, SLOT_WFAFLIST, SLOT_WFLFLIST}) {
    CloseLoopSlot(s);
  }
  for (Widened &w : widened) {
    if (w.on) {
      *w.figure = w.savedFigure;
      session->*w.stored = w.savedStored;
    }
  }
}

namespace {

// A stored choice (folder or group) taken from the request when it names an existing one.
int32_t Choice(CGI *cgi, const char *param, int32_t count, int32_t SECTION100::*field, int32_t SECTION100::*page) {
  const int32_t n = ATOI(cgi->search(param));
  if (cgi->valideuserdata && cgi->session != nullptr && n >= 0 && n <= count) {
    if (n != cgi->session->*field) {
      cgi->session->*field = n;
      cgi->session->*page = 0;
      cgi->cud1 = 1;
      cgi->cud = 1;
    }
    return n;
  }
  return cgi->valideuserdata && cgi->session != nullptr ? cgi->session->*field : -1;
}

// Stores a request value in a profile field when present and different (the user data dirty).
void StoreField(CGI *cgi, const char *param, int32_t SECTION100::*field, int32_t lo, int32_t hi) {
  const char *v = cgi->search(param);
  if (v == nullptr || !cgi->valideuserdata || cgi->session == nullptr) {
    return;
  }
  const int32_t n = Clamp(ATOI(v), lo, hi);
  if (cgi->session->*field != n) {
    cgi->session->*field = n;
    cgi->cud1 = 1;
    cgi->cud = 1;
  }
}

// One list's pager: the rows per page in force, the page count, the stored page within range.
void Pager(CGI *cgi, int32_t SECTION100::*storedPer, int32_t SECTION100::*storedPage, int32_t *figure,
           int32_t *maxpage, int32_t count) {
  SECTION100 *s = cgi->session;
  if (!cgi->valideuserdata || s == nullptr || s->*storedPer <= 0) {
    *maxpage = 0;
    return;
  }
  *figure = s->*storedPer > TEMPLATE_PER_PAGE_MAX ? TEMPLATE_PER_PAGE_MAX : s->*storedPer;
  if (*figure != s->*storedPer) {
    s->*storedPer = *figure;
    cgi->cud1 = 1;
    cgi->cud = 1;
  }
  *maxpage = (count - 1) / *figure + 1;
  if (*maxpage < 1) {
    *maxpage = 1;
  }
  if (s->*storedPage >= *maxpage || s->*storedPage < 0) {
    s->*storedPage = s->*storedPage < 0 ? 0 : *maxpage - 1;
    cgi->cud1 = 1;
    cgi->cud = 1;
  }
}

int32_t CountAddresses(const SECTION700 *a, int32_t n, int32_t group) {
  int32_t c = 0;
  for (int32_t i = 0; a != nullptr && i < n; ++i) {
    c += group == 0 || a[i].Group == group;
  }
  return c;
}

int32_t CountEntries(const SECTION900 *e, int32_t n, int pass) {
  int32_t c = 0;
  for (int32_t i = 0; e != nullptr && i < n; ++i) {
    c += pass ? e[i].Email[0] == '*' : (e[i].Email[0] != '\0' && e[i].Email[0] != '*');
  }
  return c;
}

}  // namespace

void CGI::TemplatePageSetup(char *subj, char *prvpeople, char *compeople, char *filterstring) {
  (void)prvpeople;
  (void)compeople;
  (void)filterstring;
  const int loaded = valideuserdata && session != nullptr;
  const int32_t pick = ATOI(search("pickcat"));
  MailPickCategory = pick < 0 ? 0 : pick;
  const int32_t folders = loaded ? userdata.section200head.AtomNum : 0;
  const int32_t fold = ATOI(search("FoldIndex"));
  loopidx.index[SLOT_FOLD] = Choice(this, "FoldIndex", folders, &SECTION100::Directory, &SECTION100::Page);
  if (loaded && fold >= 0 && fold <= folders && search("FlushTrash") != nullptr) {
    (void)FlushTrash(fold);
  }
  loopidx.index[SLOT_FILTER] = ATOI(search("FilterIndex"));
  loopidx.index[SLOT_POP] = ATOI(search("PopIndex"));
  loopidx.index[SLOT_BS] = -1;
  loopidx.index[SLOT_GROUP] = Choice(this, "GroupIndex", loaded ? userdata.section600head.AtomNum : 0,
                                     &SECTION100::PrvGroup, &SECTION100::PrvAddressPage);
  loopidx.index[SLOT_ADDRESS] = ATOI(search("AddressIndex"));
  loopidx.index[SLOT_COMMONGROUP] = Choice(this, "CommonGroupIndex", loaded ? userdata.section600chead.AtomNum : 0,
                                           &SECTION100::ComGroup, &SECTION100::ComAddressPage);
  loopidx.index[SLOT_COMMONADDRESS] = ATOI(search("CommonAddressIndex"));
  const char *sm = search("smEmail");
  loopidx.index[SLOT_PASS] = sm != nullptr && sm[0] != '\0' ? findpass(sm) : -1;
  loopidx.index[SLOT_REJECT] = sm != nullptr && sm[0] != '\0' ? findreject(sm) : -1;
  const int32_t mi = ATOI(search("MailIndex"));
  loopidx.index[SLOT_MAIL] = mi >= 0 ? findmail(mi) : -1;
  loopidx.index[SLOT_BOARD] = -1;
  const int32_t bi = ATOI(search("BoardIndex"));
  if (bi >= 0 && search("BoardIndex") != nullptr &&
      NoteIndexOne(board, bi, RequestPerLine(search("PerLine")), &bo_list) > 0 && bo_list.datanum > 0) {
    loopidx.index[SLOT_BOARD] = 1;
  }
  for (int32_t s : {SLOT_ALLOWIP, SLOT_DENYIP, SLOT_TAIL, SLOT_WFAF, SLOT_WFAFLIST, SLOT_WFLF, SLOT_WFLFLIST,
                    SLOT_FORWARDEMAIL}) {
    loopidx.index[s] = -1;
  }
  loopidx.str[0] = '\0';

  constexpr int32_t kPageMax = 0x7fffffff;
  StoreField(this, "ART", &SECTION100::ART, -0x7fffffff, kPageMax);
  StoreField(this, "FilterPage", &SECTION100::FilterPage, 0, kPageMax);
  StoreField(this, "FilterPerPage", &SECTION100::FilterPerPage, 1, TEMPLATE_PER_PAGE_MAX);
  Pager(this, &SECTION100::FilterPerPage, &SECTION100::FilterPage, &FilterPerPage, &FilterMaxPage,
        loaded ? userdata.section300head.AtomNum : 0);
  StoreField(this, "AddressPage", &SECTION100::PrvAddressPage, 0, kPageMax);
  StoreField(this, "AddressPerPage", &SECTION100::PrvAddressPerPage, 1, TEMPLATE_PER_PAGE_MAX);
  Pager(this, &SECTION100::PrvAddressPerPage, &SECTION100::PrvAddressPage, &PrvAddressPerPage, &PrvAddressMaxPage,
        loaded ? CountAddresses(userdata.section700, userdata.section700head.AtomNum, session->PrvGroup) : 0);
  StoreField(this, "CommonAddressPage", &SECTION100::ComAddressPage, 0, kPageMax);
  StoreField(this, "CommonAddressPerPage", &SECTION100::ComAddressPerPage, 1, TEMPLATE_PER_PAGE_MAX);
  Pager(this, &SECTION100::ComAddressPerPage, &SECTION100::ComAddressPage, &ComAddressPerPage, &ComAddressMaxPage,
        loaded ? CountAddresses(userdata.section700c, userdata.section700chead.AtomNum, session->ComGroup) : 0);
  StoreField(this, "PassPage", &SECTION100::PassPage, 0, kPageMax);
  StoreField(this, "PassPerPage", &SECTION100::PassPerPage, 1, TEMPLATE_PER_PAGE_MAX);
  Pager(this, &SECTION100::PassPerPage, &SECTION100::PassPage, &PassPerPage, &PassMaxPage,
        loaded ? CountEntries(userdata.section900, userdata.section900head.AtomNum, 1) : 0);
  StoreField(this, "RejectPage", &SECTION100::RejectPage, 0, kPageMax);
  StoreField(this, "RejectPerPage", &SECTION100::RejectPerPage, 1, TEMPLATE_PER_PAGE_MAX);
  Pager(this, &SECTION100::RejectPerPage, &SECTION100::RejectPage, &RejectPerPage, &RejectMaxPage,
        loaded ? CountEntries(userdata.section900, userdata.section900head.AtomNum, 0) : 0);
  const char *close = search("CloseMailFolder");
  if (close != nullptr && loaded) {
    const int8_t v = static_cast<int8_t>(Clamp(ATOI(close), -128, 127));
    if (session->CloseMailFolder != v) {
      session->CloseMailFolder = v;
      cud1 = 1;
      cud = 1;
    }
  }
  StoreField(this, "MailPage", &SECTION100::Page, 0, kPageMax);
  StoreField(this, "MailPerPage", &SECTION100::MailPerPage, 1, TEMPLATE_PER_PAGE_MAX);
  Pager(this, &SECTION100::MailPerPage, &SECTION100::Page, &MailPerPage, &MaxPage, loaded ? CountPageMails(subj) : 0);
}

int32_t CGI::CountPageMails(const char *subj) {
  const char *flag = search("searchflag");
  const int searchon = flag != nullptr && std::strcmp(flag, "1") == 0;
  const int marking = MailPickCategory == 0 && subj != nullptr && subj[0] != '\0';
  if (!marking && !searchon && MailPickCategory == 0) {
    // The plain list: its folder bytes alone count it.
    return CountFolderMails(userdata, session->Directory);
  }
  int32_t count = 0;
  for (int32_t i = 0; userdata.section800 != nullptr && i < userdata.section800head.AtomNum; ++i) {
    SECTION800 &m = userdata.section800[i];
    if (session->Directory != 0 && m.Directory != session->Directory) {
      continue;
    }
    if (marking) {
      NoteMailRecordChange(&userdata, i);
      m.searchflag = LowerContains(m.Subject, sizeof m.Subject, subj) || LowerContains(m.Sender, sizeof m.Sender, subj);
      count += m.searchflag;
      cud8 = 1;
      cud = 1;
      continue;
    }
    count += MailRuleMatches(m, session->Directory, MailPickCategory, searchon);
  }
  return count;
}

void CGI::TemplateSort() {
  const char *sort = search("sort");
  const char *opt = search("opt");
  if (sort == nullptr || opt == nullptr || !valideuserdata || session == nullptr) {
    return;
  }
  void *array = nullptr;
  int32_t count = 0;
  int32_t recsize = 0;
  int32_t *flag = nullptr;
  switch (sort[0]) {
    case '3': array = userdata.section300; count = userdata.section300head.AtomNum; recsize = SECTION300_SIZE; flag = &cud3; break;
    case '5': array = userdata.section500; count = userdata.section500head.AtomNum; recsize = SECTION500_SIZE; flag = &cud5; break;
    case '7':
      if (sort[1] == 'c') {
        array = userdata.section700c; count = userdata.section700chead.AtomNum; flag = &cud7c;
      } else {
        array = userdata.section700; count = userdata.section700head.AtomNum; flag = &cud7;
      }
      recsize = SECTION700_SIZE;
      break;
    case '8': array = userdata.section800; count = userdata.section800head.AtomNum; recsize = SECTION800_SIZE; flag = &cud8; break;
    case '9': array = userdata.section900; count = userdata.section900head.AtomNum; recsize = SECTION900_SIZE; flag = &cud9; break;
    default: return;
  }
  const char direction = opt[0];
  const int32_t offset = opt[0] != '\0' ? ClampedDecimal(opt + 1) : 0;
  const char *comma = std::strchr(opt, ',');
  const int32_t length = comma != nullptr ? ClampedDecimal(comma + 1) : 0;
  // A key from the request is used only when it lies inside the record.
  if (array == nullptr || offset < 0 || length < 1 || offset > recsize - length) {
    return;
  }
  if (count >= 2) {
    if (sort[0] == '8') {
      NoteMailRecordChanges(&userdata, 0, count);  // a sort may move every record
    }
    SortUDQ(0, count - 1, array, recsize, direction, offset, length);
  }
  *flag = 1;
  cud = 1;
}
