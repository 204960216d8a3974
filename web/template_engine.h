// The skin template engine's shared pieces: the loop state and its slots, the engine's limits, and
// the pure helpers of the interpreter (token finders, the EUC-KR cut, the number test, the
// condition comparison, the template path check and the escaping of printed values).
//
// Error contract: every helper works in the caller's buffers, keeps no state and logs nothing;
// the results of each are documented beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "web_session.h"

// The template window: a token whose ';' lies 1,024 bytes or more after its '$' is plain text.
constexpr int32_t TEMPLATE_WINDOW = 1024;
// Longest template name a request may ask for.
constexpr int32_t TEMPLATE_NEXT_MAX = 255;
// Deepest include level: the page is 0, a template at this level may include nothing more.
constexpr int32_t TEMPLATE_INCLUDE_DEPTH = 3;
// Every variable value fits 127 characters and its terminator.
constexpr int32_t TEMPLATE_VALUE_SIZE = 128;
// Comments of one article the comment loop can list.
constexpr int32_t LOOP_TAIL_MAX = 1000;
// Rows per page of any list, and the mails one flush removes per request, so that a flush stays
// well inside the user lock's staleness limit; the rest goes with the next flush.
constexpr int32_t TEMPLATE_PER_PAGE_MAX = 100;
constexpr int32_t FLUSH_MAILS_PER_REQUEST = 100;
constexpr uint32_t FLUSH_PAUSE_USEC = 10000;
constexpr uint32_t FLUSH_TIME_BUDGET_MS = 1500;

// The slot of each loop kind; 11 is the open condition.
enum LoopSlot : int32_t {
  SLOT_FOLD = 0,
  SLOT_FILTER = 1,
  SLOT_POP = 2,
  SLOT_GROUP = 3,
  SLOT_ADDRESS = 4,
  SLOT_MAIL = 5,
  SLOT_REJECT = 6,
  SLOT_BOARD = 7,
  SLOT_BS = 8,
  SLOT_ALLOWIP = 9,
  SLOT_DENYIP = 10,
  SLOT_CONDITION = 11,
  SLOT_PASS = 12,
  SLOT_COMMONGROUP = 13,
  SLOT_COMMONADDRESS = 14,
  SLOT_TAIL = 15,
  SLOT_WFAF = 16,
  SLOT_WFAFLIST = 17,
  SLOT_WFLF = 18,
  SLOT_WFLFLIST = 19,
  SLOT_FORWARDEMAIL = 20,
};

// The comment numbers of one article, sorted ascending.
struct TAILLIST {
  int32_t num[LOOP_TAIL_MAX];
};

// Index of the first '$' at positions 1..len-1 of buf, or len when there is none.
int32_t findmytokenbegin(const char *buf, int32_t len);
// Index of the first ';' at positions 1..len-1 when no '$' comes before it, else -1.
int32_t findmytokenend(const char *buf, int32_t len);
// Removes every blank (0x20) in place.
void RemoveBlanks(char *text);
// The length of text without a trailing half of a two-byte EUC-KR character: an odd run of
// high-bit bytes at its end loses its last byte.
size_t EucKrWholeLength(const char *text);
// 1 when every character is a digit or '-' (also for the empty text), else 0.
int IsNum(const char *s);
// The truth of "a op b" for the ten operators ("!=", "<>", ">=", "=>", "<=", "=<", "==", ">", "<",
// "="): numeric texts compare by value (leading sign and digits), others by text ignoring case.
// 0 for an unknown operator.
int CompareOperands(const char *a, const char *op, const char *b);
// Finds the first operator at the earliest position of text: its position into *pos and its
// length into *oplen; the operator text is returned, null when there is none.
const char *FindConditionOperator(const char *text, size_t *pos, size_t *oplen);
// 1 when a template name is one a request or an include may open: "khtmls/", "images/" or "skin/"
// (any case) followed by segments of [a-z0-9_-][a-z0-9_.-]* (any case) separated by single '/',
// without "..", at most TEMPLATE_NEXT_MAX characters. Anything else is 0.
int IsSafeTemplateName(const char *next);
// A value made safe for the page, in text and in quoted attributes alike: '<', '>', '&', both
// quote marks, '#', '$', '%' and control bytes become entities, a line end "<br>". out holds size
// bytes (TEMPLATE_ESCAPED_SIZE for any value of TEMPLATE_VALUE_SIZE).
constexpr int32_t TEMPLATE_ESCAPED_SIZE = TEMPLATE_VALUE_SIZE * 6 + 16;
char *EscapeTemplateValue(const char *value, char *out, int32_t size);

struct SECTION800;
// The mail rule of the mail lists: the folder test (folder 0 shows all), then the category
// (0: every mail, or while a search is on only mails marked found; 1 unread; 2 read; 3 stored
// copies of sent mails; 4 with attachments; 5 marked important; others none).
int MailRuleMatches(const SECTION800 &m, int32_t folder, int32_t category, int searchon);
// 1 when the lower-cased copy of text contains needle (already lower-cased); a null needle
// matches everything.
int LowerContains(const char *text, size_t size, const char *needle);

// ---- class providers and macros ----
// Value helpers of the class providers: text cut to TEMPLATE_VALUE_SIZE - 1 bytes between whole
// characters (CutStoredText), a number in
// "%d". Both return 1 (resolved).
int PutTemplateValue(char *out, const char *text);
int PutTemplateNumber(char *out, int32_t value);
// One list's paging figures: the stored page, the user's rows-per-page setting, the rows per page
// in force and the page count (0: paging off).
struct ListPaging {
  int32_t page;
  int32_t setting;
  int32_t rows;
  int32_t maxpage;
};
// The paging family (PrevPage, NextPage, MaxPage, ThisPage, PerPage, loopidx): 1 when var is one
// of them while paging is on, with *resolved its result; 0 when var is for the provider itself.
int PagingVariable(const char *var, const ListPaging &p, char *out, int *resolved);
// A text made safe inside a JavaScript string literal of an HTML attribute: every byte that is
// not a letter, digit, '@', '.', '_', '-', blank or a byte of 0x80 and above becomes \xNN, so the
// result holds no quote, backslash or markup; a stored character reference becomes the
// character's \uNNNN. out holds size bytes; the copy stops before it would not fit.
char *ScriptStringSafe(const char *text, char *out, size_t size);
// A text escaped by convsafe in the given mode, whatever its length (mode 2: a one-line text for
// HTML text and quoted attributes).
std::string HtmlSafe(const char *text, int mode = 2);
// A text for a query parameter: every byte but letters, digits, '@', '.', '_' and '-' as %XX.
std::string UrlParam(const char *text);
