// The template interpreter: finds a skin template, streams it through a 1,024-byte window, carries
// out includes ($SSI:file; and $SSI:file,object;), skips false branches and hands every other
// token to tokenprocess, which prints variables (escaped), opens conditions and loops and seeks
// back for a loop's next round.
//
// Error contract: a template that is missing or not a permitted name prints the error page with
// LPS(195); an include of itself LPS(196), an include beyond depth 3 LPS(197). Nothing is logged.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cgi.h"
#include "language_pack.h"
#include "template_engine.h"
#include "wrappers.h"

namespace {

const char kScriptOpen[] = "with (%s) {\r\n    open ();\r\n    writeln (";
const char kScriptClose[] = ");\r\n    close ();\r\n}\r\n";

// The template's path below the working directory into out; 0 when no permitted path exists.
int TemplatePath(CGI *cgi, const char *next, std::string *out) {
  if (!IsSafeTemplateName(next)) {
    return 0;
  }
  if (strcasestr(next, "khtmls/kelv.css") != nullptr || strcasestr(next, "khtmls/mid") != nullptr ||
      strcasestr(next, "khtmls/root") != nullptr) {
    *out = std::string("skin/common/") + next;
    return 1;
  }
  const char *host = cgi->GetHttpEnv("HTTP_HOST");
  if (host != nullptr && strncasecmp(host, "m.", 2) == 0) {
    *out = std::string("skin/mobile/") + next;
    return 1;
  }
  const char *skin = cgi->ClientSkin();
  if (skin == nullptr || skin[0] == '\0') {
    return 0;
  }
  *out = std::string("skin/") + skin + "/" + next;
  return 1;
}

// Token compare of the skipping state: the token as written, ignoring case.
int TokenIs(const char *token, const char *word) { return strcasecmp(token, word) == 0; }
int TokenBegins(const char *token, const char *word) { return strncasecmp(token, word, std::strlen(word)) == 0; }

}  // namespace

void CGI::TemplateErrorPage(int32_t lps, const char *next) {
  if (cmd_flag) {
    return;
  }
  // The name may come from the request: it is escaped before it reaches the page.
  char name[TEMPLATE_NEXT_MAX * 6 + 16];
  EscapeTemplateValue(next, name, sizeof name);
  char msg[sizeof name + 512];
  std::snprintf(msg, sizeof msg, LPS(lps), name);
  ErrorPage(msg);
}

void CGI::PrintTemplateValue(const char *value) {
  char whole[TEMPLATE_VALUE_SIZE];
  const size_t n = EucKrWholeLength(value);
  std::memcpy(whole, value, n < sizeof whole ? n : sizeof whole - 1);
  whole[n < sizeof whole ? n : sizeof whole - 1] = '\0';
  char safe[TEMPLATE_ESCAPED_SIZE];
  EscapeTemplateValue(whole, safe, sizeof safe);
  sock_putstring(safe);
}

void CGI::ShowProcessCore(const char *next, int32_t recalldepth, char *subj, char *prvpeople, char *compeople,
                          char *filterstring) {
  std::string path;
  FILE *fp = nullptr;
  if (TemplatePath(this, next, &path)) {
    fp = OpenLowerCased(path.c_str(), "rb");
  }
  if (fp == nullptr) {
    TemplateErrorPage(195, next);
    return;
  }
  char win[TEMPLATE_WINDOW + 1];
  int32_t wl = 0;
  int32_t woff = 0;  // file offset of win[0]
  int eof = 0;
  int skip = 0;
  char text[TEMPLATE_WINDOW + 1];
  while (!eof || wl > 0) {
    if (!eof && wl < TEMPLATE_WINDOW) {
      const size_t want = static_cast<size_t>(TEMPLATE_WINDOW - wl);
      const size_t got = std::fread(win + wl, 1, want, fp);
      wl += static_cast<int32_t>(got);
      if (got < want) {
        eof = 1;
      }
      if (wl == 0) {
        break;
      }
    }
    const int32_t e = win[0] == '$' ? findmytokenend(win, wl) : -1;
    if (e >= 1) {
      char token[TEMPLATE_WINDOW];
      std::memcpy(token, win + 1, static_cast<size_t>(e - 1));
      token[e - 1] = '\0';
      std::memmove(win, win + e + 1, static_cast<size_t>(wl - e - 1));
      wl -= e + 1;
      woff += e + 1;
      if (TokenBegins(token, "SSI:")) {
        char inc[TEMPLATE_WINDOW];
        safestrlcpy(inc, sizeof inc, token + 4);
        RemoveBlanks(inc);
        char *object = std::strchr(inc, ',');
        if (object != nullptr) {
          *object++ = '\0';
        }
        if (strcasecmp(inc, next) == 0) {
          TemplateErrorPage(196, next);
          break;
        }
        if (recalldepth >= TEMPLATE_INCLUDE_DEPTH) {
          TemplateErrorPage(197, next);
          break;
        }
        std::string objname = object != nullptr ? object : "";
        const char *outer = gtsp;
        if (object != nullptr) {
          sock_printf(kScriptOpen, objname.c_str());
          sock_putstr("\"", 1);
          gtsp = objname.c_str();
        }
        ShowProcessCore(inc, recalldepth + 1, subj, prvpeople, compeople, filterstring);
        if (object != nullptr) {
          gtsp = outer;
          sock_putstr("\"", 1);
          sock_putstring(kScriptClose);
        }
        continue;
      }
      if (skip > 0) {
        if (TokenIs(token, "end")) {
          --skip;
        } else if (TokenIs(token, "else") && skip == 1) {
          skip = 0;
          pushloopidx(loopidx);
          loopidx.activeloop = SLOT_CONDITION;
        } else if (TokenBegins(token, "loop") || TokenBegins(token, "if")) {
          ++skip;
        }
        continue;
      }
      const int32_t r = tokenprocess(token, woff, subj, prvpeople, compeople, filterstring);
      if (r > 0) {
        if (safefseek(fp, r, SEEK_SET) != 0) {
          break;
        }
        wl = 0;
        woff = r;
        eof = 0;
      } else if (r == -1) {
        skip = 1;
      }
      continue;
    }
    const int32_t k = findmytokenbegin(win, wl);
    if (skip == 0) {
      std::memcpy(text, win, static_cast<size_t>(k));
      text[k] = '\0';
      sock_putstring(text);
    }
    std::memmove(win, win + k, static_cast<size_t>(wl - k));
    wl -= k;
    woff += k;
  }
  safefclose(fp);
}

int32_t CGI::tokenprocess(char *token, int32_t rp, char *subj, char *prvpeople, char *compeople, char *filterstring) {
  RemoveBlanks(token);
  char value[TEMPLATE_VALUE_SIZE];
  if (GetClassVariable(token, value)) {
    PrintTemplateValue(value);
    return 0;
  }
  if (MacroFunction(token)) {
    return 0;
  }
  if (strncasecmp(token, "if(", 3) == 0) {
    return IfProcess(token + 3) ? 0 : -1;
  }
  if (strncasecmp(token, "loop(", 5) == 0) {
    return LoopProcess(token + 5, rp, subj, prvpeople, compeople, filterstring) ? 0 : -1;
  }
  if (strncasecmp(token, "end", 3) == 0) {
    const int32_t r = EndProcess(subj, prvpeople, compeople, filterstring);
    return r > 0 ? r : 0;
  }
  if (strncasecmp(token, "else", 4) != 0) {
    char safe[TEMPLATE_WINDOW * 6 + 16];
    EscapeTemplateValue(token, safe, sizeof safe);
    sock_putstring("unknown[");
    sock_putstring(safe);
    sock_putstring("]");
    return 0;
  }
  if (loopidx.activeloop >= 0 && loopidx.activeloop != SLOT_CONDITION) {
    CloseLoopSlot(loopidx.activeloop);  // an else inside a loop ends that loop
  }
  loopidx = poploopidx();
  return -1;
}

int32_t CGI::GetNextTokenValue(char *text) {
  if (text == nullptr) {
    return 0;
  }
  const size_t n = std::strlen(text);
  if (n > 0 && text[n - 1] == ')') {
    text[n - 1] = '\0';
  }
  char value[TEMPLATE_VALUE_SIZE];
  if (GetClassVariable(text, value)) {
    return ClampedDecimal(value);
  }
  return ClampedDecimal(text);
}
