// Class-variable lookup: resolves the name of a $name; token into its value. Fixed request names
// (ID, request parameters, cookies, the program path, the date, loop indexes) come first, then
// "<class>.<variable>" names whose class selects a provider, and bare class names as truth tests.
//
// Error contract: 1 resolved (value in out, possibly empty) or a true bare test; 0 otherwise, with
// out empty. Nothing is logged. Values are cut to 127 bytes.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board_pages.h"
#include "cgi.h"
#include "form_once.h"
#include "form_once_request.h"
#include "language_pack.h"
#include "process.h"
#include "template_engine.h"
#include "user_store.h"
#include "wrappers.h"

namespace {

enum BareTest { BARE_ALWAYS, BARE_UPTO, BARE_BELOW, BARE_NEVER };

struct ClassEntry {
  const char *prefix;
  int32_t slot;  // loop slot of the index, -1 for none
  BareTest test;
};

// In lookup order: a longer prefix sharing a start with a shorter one comes first where the
// shorter would otherwise claim it ("wfaflist" before "wfaf").
const ClassEntry kClasses[] = {
    {"user", -1, BARE_ALWAYS},          {"fold", SLOT_FOLD, BARE_UPTO},
    {"filter", SLOT_FILTER, BARE_BELOW}, {"pop", SLOT_POP, BARE_BELOW},
    {"bs", SLOT_BS, BARE_BELOW},         {"group", SLOT_GROUP, BARE_UPTO},
    {"address", SLOT_ADDRESS, BARE_BELOW}, {"commongroup", SLOT_COMMONGROUP, BARE_UPTO},
    {"commonaddress", SLOT_COMMONADDRESS, BARE_BELOW}, {"mail", SLOT_MAIL, BARE_BELOW},
    {"autoreply", -1, BARE_ALWAYS},      {"spamfilter", -1, BARE_ALWAYS},
    {"pass", SLOT_PASS, BARE_ALWAYS},    {"reject", SLOT_REJECT, BARE_ALWAYS},
    {"note", SLOT_BOARD, BARE_ALWAYS},   {"allowip", -1, BARE_ALWAYS},
    {"denyip", -1, BARE_ALWAYS},         {"tail", -1, BARE_ALWAYS},
    {"wfaflist", -1, BARE_ALWAYS},       {"wfaf", -1, BARE_ALWAYS},
    {"wflflist", -1, BARE_ALWAYS},       {"wflf", -1, BARE_ALWAYS},
    {"forwardemail", -1, BARE_ALWAYS},   {"sc", -1, BARE_ALWAYS},
    {"mr", -1, BARE_ALWAYS},             {"root", -1, BARE_ALWAYS},
};

// The count a bare test compares the slot's index with.
int32_t BareCount(const CGI *cgi, int32_t slot) {
  if (slot == SLOT_BS) {
    return MAXBS;
  }
  if (!cgi->valideuserdata) {
    return 0;
  }
  const USERDATA &u = cgi->userdata;
  switch (slot) {
    case SLOT_FOLD: return u.section200head.AtomNum;
    case SLOT_FILTER: return u.section300head.AtomNum;
    case SLOT_POP: return u.section500head.AtomNum;
    case SLOT_GROUP: return u.section600head.AtomNum;
    case SLOT_ADDRESS: return u.section700head.AtomNum;
    case SLOT_COMMONGROUP: return u.section600chead.AtomNum;
    case SLOT_COMMONADDRESS: return u.section700chead.AtomNum;
    case SLOT_MAIL: return u.section800head.AtomNum;
    default: return 0;
  }
}

int Put(char *out, const char *text) {
  (void)safestrlcpy(out, TEMPLATE_VALUE_SIZE, text);
  return 1;
}

int PutNumber(char *out, const char *format, int32_t value) {
  std::snprintf(out, TEMPLATE_VALUE_SIZE, format, value);
  return 1;
}

// Cookies whose values a page must never show.
int SecretCookie(const char *name) {
  // The console session id stays in its HttpOnly cookie: no page ever shows it.
  return strcasecmp(name, "userPW") == 0 || strcasecmp(name, "rootSession") == 0;
}

// The provider of a list, mail, note or bs class by its prefix.
int ListProvider(CGI *cgi, const char *prefix, const char *var, int32_t index, char *out) {
  using Indexed = int (CGI::*)(const char *, int32_t, char *);
  const struct {
    const char *prefix;
    Indexed provider;
  } indexed[] = {
      {"fold", &CGI::FoldClass},       {"filter", &CGI::FilterClass},
      {"pop", &CGI::PopClass},         {"group", &CGI::GroupClass},
      {"address", &CGI::AddressClass}, {"commongroup", &CGI::CommonGroupClass},
      {"commonaddress", &CGI::CommonAddressClass}, {"mail", &CGI::MailClass},
      {"pass", &CGI::PassClass},       {"reject", &CGI::RejectClass},
      {"note", &CGI::NoteClass},       {"bs", &CGI::BSClass},
  };
  for (const auto &p : indexed) {
    if (std::strcmp(prefix, p.prefix) == 0) {
      return (cgi->*p.provider)(var, index, out);
    }
  }
  if (std::strcmp(prefix, "autoreply") == 0) {
    return cgi->AutoreplyClass(var, out);
  }
  if (std::strcmp(prefix, "spamfilter") == 0) {
    return cgi->SpamfilterClass(var, out);
  }
  if (std::strcmp(prefix, "allowip") == 0 || std::strcmp(prefix, "denyip") == 0 ||
      std::strcmp(prefix, "tail") == 0 || std::strcmp(prefix, "forwardemail") == 0) {
    return cgi->FileEntryClass(prefix, var, out);
  }
  if (std::strncmp(prefix, "wfaf", 4) == 0) {
    return cgi->WFFilesClass("_attach", var, out);
  }
  if (std::strncmp(prefix, "wflf", 4) == 0) {
    return cgi->WFFilesClass("_link", var, out);
  }
  if (std::strcmp(prefix, "sc") == 0) {
    return cgi->SendCheckClass(var, out);
  }
  if (std::strcmp(prefix, "mr") == 0) {
    return cgi->MailingRefusingClass(var, out);
  }
  return 0;
}

}  // namespace

int CGI::GetClassVariable(const char *name, char *out) {
  out[0] = '\0';
  if (name == nullptr || name[0] == '\0') {
    return 0;
  }
  if (strcasecmp(name, "ID") == 0) {
    return ID != nullptr && ID[0] != '\0' ? Put(out, ID) : 0;
  }
  // The password and the resident number never reach a page, not even as echoed request fields.
  if (strcasecmp(name, "Password") == 0 || strcasecmp(name, "Jumin") == 0) {
    return Put(out, "");
  }
  // Set only by a handler that saved something; no request field can stand in for it.
  if (strcasecmp(name, "SavedLine") == 0) {
    // Its first line: a report's further lines are the SavedDetails macro's.
    return savedline.empty() ? 0 : Put(out, savedline.substr(0, savedline.find('\n')).c_str());
  }
  // The one-time value of a form that sends or creates (form_once_request.h), never the one just posted.
  if (strcasecmp(name, kFormOnceField) == 0) {
    return Put(out, FormOnceForPage(this).c_str());
  }
  const char *param = search(name);
  if (param != nullptr) {
    return param[0] != '\0' ? Put(out, param) : 0;
  }
  if (strncasecmp(name, "cookie_", 7) == 0) {
    const char *cookie = SecretCookie(name + 7) ? nullptr : GetCookie(name + 7);
    return Put(out, cookie != nullptr ? cookie : "");
  }
  // Texts of the language pack by number ($lps.NNN;) and the session's form key.
  if (strncasecmp(name, "lps.", 4) == 0) {
    const char *text = LPS(static_cast<int32_t>(std::strtol(name + 4, nullptr, 10)));
    // A text longer than a value (the help texts) is printed here whole, escaped like a value.
    if (std::strlen(text) >= static_cast<size_t>(TEMPLATE_VALUE_SIZE)) {
      std::string safe(std::strlen(text) * 6 + 16, '\0');
      EscapeTemplateValue(text, &safe[0], static_cast<int32_t>(safe.size()));
      sock_putstring(safe.c_str());
      return 1;
    }
    return Put(out, text);
  }
  if (strcasecmp(name, "FormKey") == 0) {
    return Put(out, valideuserdata ? formkey : "");
  }
  if (strcasecmp(name, "pgname") == 0) {
    Put(out, PGNAME);
    if (valideuserdata) {
      const std::string token(sessionauth, strnlen(sessionauth, sizeof sessionauth));
      (void)safestrlcat(out, TEMPLATE_VALUE_SIZE, token.c_str());
    }
    return 1;
  }
  const struct {
    const char *name;
    const char *format;
    int32_t value;
  } dates[] = {
      {"Year", "%04d", ltime.tm_year + 1900}, {"Mon", "%02d", ltime.tm_mon + 1}, {"Mday", "%02d", ltime.tm_mday},
      {"Hour", "%02d", ltime.tm_hour},        {"Min", "%02d", ltime.tm_min},     {"Sec", "%02d", ltime.tm_sec},
  };
  for (const auto &d : dates) {
    if (strcasecmp(name, d.name) == 0) {
      return PutNumber(out, d.format, d.value);
    }
  }
  if (strcasecmp(name, "ART") == 0) {
    return PutNumber(out, "%d", valideuserdata && session != nullptr ? session->ART : 0);
  }
  if (strcasecmp(name, "BoardPage") == 0) {
    return Put(out, "0");
  }
  if (strcasecmp(name, "LoopIndex") == 0) {
    const int32_t a = loopidx.activeloop;
    return PutNumber(out, "%d", a >= 0 && a < LOOP_SLOTS ? loopidx.index[a] : -1);
  }
  for (const ClassEntry &c : kClasses) {
    const size_t n = std::strlen(c.prefix);
    if (strncasecmp(name, c.prefix, n) != 0) {
      continue;
    }
    const char rest = name[n];
    if (rest != '\0' && rest != '.') {
      return 0;
    }
    if (c.slot == SLOT_BS) {
      CalcBS(loopidx.index[SLOT_BS]);  // selects BSNAME, also for the bare test
    }
    if (rest == '.') {
      if (std::strcmp(c.prefix, "user") == 0) {
        return UserClass(name + n + 1, out);
      }
      if (std::strcmp(c.prefix, "root") == 0) {
        return RootClass(name + n + 1, out);
      }
      return ListProvider(this, c.prefix, name + n + 1, c.slot >= 0 ? loopidx.index[c.slot] : 0, out);
    }
    const int32_t index = c.slot >= 0 ? loopidx.index[c.slot] : 0;
    switch (c.test) {
      case BARE_ALWAYS: return 1;
      case BARE_UPTO: return index >= 0 && index <= BareCount(this, c.slot);
      case BARE_BELOW: return index >= 0 && index < BareCount(this, c.slot);
      case BARE_NEVER: return 0;
    }
  }
  return 0;
}

int32_t CGI::findmail(int32_t n) {
  if (!valideuserdata || userdata.section800 == nullptr) {
    return -1;
  }
  return FindMailPosition(userdata, n);
}

namespace {

int32_t FindEntry(const USERDATA &u, const char *prefix, const char *addr) {
  if (u.section900 == nullptr || addr == nullptr) {
    return -1;
  }
  const size_t pn = std::strlen(prefix);
  for (int32_t i = 0; i < u.section900head.AtomNum; ++i) {
    const char *e = u.section900[i].Email;
    if (std::strncmp(e, prefix, pn) == 0 && strncmp(e + pn, addr, sizeof u.section900[i].Email - pn) == 0 &&
        std::strlen(addr) < sizeof u.section900[i].Email - pn) {
      return i;
    }
  }
  return -1;
}

}  // namespace

int32_t CGI::findpass(const char *addr) { return valideuserdata ? FindEntry(userdata, "*", addr) : -1; }

int32_t CGI::findreject(const char *addr) { return valideuserdata ? FindEntry(userdata, "", addr) : -1; }
