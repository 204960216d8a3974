// The pure pieces of the IMAP engine (store/imap_commands.cpp): the split of a command line into
// tag, command and arguments, the two folders and what each holds, message sets, the items of
// FETCH and STATUS, the answer of AUTHENTICATE PLAIN, and the header scans behind the header
// literals. Nothing here reads files, sends or logs; the session (store/imap_session.cpp) does.
// Error contract: the parsers give 1 parsed / 0 refused and never write past the text they got.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- command lines ----

// One command line split in place: the first token is the tag, the second the command, and
// `rest` the untouched text after the command's separators (null when nothing follows). A line
// of only a tag has an empty command. Tokens end as NextToken ends them.
struct ImapCommandLine {
  char *tag;
  char *command;
  char *rest;
};
void ImapSplitLine(char *line, ImapCommandLine *out);

// The next argument of `*rest`, cleaned with CatchString (quotes removed); null when there is
// none. *rest moves past it (null when nothing follows).
char *ImapNextArg(char **rest);

// The next astring of `*rest` as RFC 3501 writes it: an atom (up to a blank), a quoted string
// (\" and \\ stand for " and \), or a literal ("{n}", CR LF, then n bytes as they are). *rest
// moves past it and the blanks after it (null when nothing follows). 0 when none starts there or
// it is not well formed (an open quote, another escape, a literal that runs short or holds a NUL).
[[nodiscard]] int ImapNextAString(char **rest, std::string *out);

// ---- commands of several lines ----

// What a command line does to the command being put together from lines and literals.
enum ImapLineEnd : int32_t {
  IMAP_COMMAND_WHOLE = 0,     // the command is whole
  IMAP_COMMAND_LITERAL = 1,   // it ends with "{n}": n bytes follow once the client is told to go on
  IMAP_COMMAND_TOO_LONG = 2,  // it, or the literal it announces, would pass IMAP_LINE_MAX bytes
};
// Appends line (without its line end) to *command and says what follows; after a literal's
// announcement CR LF is appended too and *literal is its length.
[[nodiscard]] int32_t ImapAddLine(std::string *command, const char *line, int32_t *literal);
// The tag of the command that begins with text[0..len): up to its first blank; "*" when empty.
[[nodiscard]] std::string ImapTagOf(const char *text, size_t len);

// ---- folders ----

constexpr int32_t IMAP_FOLDER_NONE = 0;
constexpr int32_t IMAP_FOLDER_INBOX = 1;   // received mails; also its UIDVALIDITY
constexpr int32_t IMAP_FOLDER_OUTBOX = 2;  // stored copies of sent mail

// "Inbox" or "Outbox" without regard to case; IMAP_FOLDER_NONE for any other name.
[[nodiscard]] int32_t ImapFolderByName(const char *name);
// Whether a mail of this ReadMail value lies in the folder, and whether it is recent there (only
// unread received mails are).
[[nodiscard]] int ImapInFolder(int32_t readMail, int32_t folder);
[[nodiscard]] int ImapRecent(int32_t readMail, int32_t folder);

// ---- message sets ----

// One element of a message set: a number or a range, '*' already replaced by `star`, lo <= hi.
struct ImapSetRange {
  int64_t lo;
  int64_t hi;
  bool star;  // the element held '*'
};
// A message set as RFC 3501 writes it: elements joined by ',', each a number or two joined by ':'
// (either way round), '*' standing for `star`. 0 for anything else, a 0 or a number past 32 bits.
[[nodiscard]] int ImapParseSequenceSet(const char *text, int64_t star, std::vector<ImapSetRange> *out);
// Whether n lies in one of the ranges.
[[nodiscard]] bool ImapInSet(const std::vector<ImapSetRange> &set, int64_t n);

// ---- FETCH items ----

enum ImapFetchAtt : int32_t {
  IMAP_ATT_UID = 0,
  IMAP_ATT_FLAGS = 1,
  IMAP_ATT_INTERNALDATE = 2,
  IMAP_ATT_RFC822_SIZE = 3,
  IMAP_ATT_RFC822 = 4,         // the whole mail
  IMAP_ATT_RFC822_HEADER = 5,  // the header with its empty line
  IMAP_ATT_RFC822_TEXT = 6,    // what follows the header
  IMAP_ATT_BODY = 7,           // BODY[section] or BODY.PEEK[section], maybe partial
};
enum ImapSection : int32_t {
  IMAP_SECTION_WHOLE = 0,       // []
  IMAP_SECTION_HEADER = 1,      // [HEADER]
  IMAP_SECTION_TEXT = 2,        // [TEXT]
  IMAP_SECTION_FIELDS = 3,      // [HEADER.FIELDS (names)]
  IMAP_SECTION_FIELDS_NOT = 4,  // [HEADER.FIELDS.NOT (names)]
};
struct ImapFetchItem {
  int32_t att = IMAP_ATT_UID;
  int32_t section = IMAP_SECTION_WHOLE;
  std::vector<std::string> fields;  // the names of a header-fields section, as written
  bool partial = false;             // <start.count>
  uint32_t start = 0;
  uint32_t count = 0;
};
// The items of FETCH: one item, a parenthesised list of them, or the macro FAST. 0 for bad syntax
// and for the items this server does not build (ENVELOPE, BODYSTRUCTURE, BODY, the macros ALL
// and FULL, sections of MIME parts).
[[nodiscard]] int ImapParseFetchItems(const char *text, std::vector<ImapFetchItem> *out);
// The item's name in a FETCH response: BODY.PEEK[...] answers as BODY[...], a partial fetch
// names only its start.
[[nodiscard]] std::string ImapFetchItemName(const ImapFetchItem &item);

// The lines of a header of len bytes that belong to the named fields (exclude false) or to every
// other field (exclude true), continuation lines included, in their order, each ended by CR LF,
// then an empty line: the literal of a header-fields section. Names compare without regard to
// case; the scan stops at the header's empty line.
std::string ImapHeaderFieldLines(const char *header, size_t len, const std::vector<std::string> &names, bool exclude);

// ---- STATUS ----

enum ImapStatusItem : int32_t {
  IMAP_STATUS_MESSAGES = 0,
  IMAP_STATUS_RECENT = 1,
  IMAP_STATUS_UIDNEXT = 2,
  IMAP_STATUS_UIDVALIDITY = 3,
  IMAP_STATUS_UNSEEN = 4,
};
// The parenthesised item list of STATUS; 0 for an empty or unknown one.
[[nodiscard]] int ImapParseStatusItems(const char *text, std::vector<int32_t> *out);
extern const char *const kImapStatusNames[];

// ---- AUTHENTICATE PLAIN ----

// The decoded answer "authzid NUL authcid NUL password" split in three; 0 when it is not of that
// shape or names no user.
[[nodiscard]] int ImapSplitPlain(const std::string &decoded, std::string *authz, std::string *authc,
                                 std::string *password);
// Whether the user may act as authz: an empty one, or the user itself in any case.
[[nodiscard]] bool ImapPlainIdentityAllowed(const std::string &authz, const std::string &authc);

// Finds the end of a mail's header fed in pieces: `end` becomes the offset just after the empty
// line that ends it (CR LF or LF line ends), -1 until it is seen.
struct ImapHeaderScan {
  int64_t pos = 0;
  int64_t end = -1;
  bool lineStart = true;
  void Feed(const char *data, size_t len);
};

