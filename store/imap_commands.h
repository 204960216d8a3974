// The pure pieces of the IMAP engine (store/imap_commands.cpp): the split of a command line into
// tag, command and arguments, the two folders and what each holds, the message set of FETCH, the
// kind of reply a FETCH gets from its items, and the header scans behind the header and text
// literals. Nothing here reads files, sends or logs; the session (store/imap_session.cpp) does.
// Error contract: the parsers give 1 parsed / 0 refused and never write past the text they got.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// ---- FETCH ----

// The message set of FETCH: a number or two numbers joined by ':'; either end may be '*', which
// stands for `star`; text from the first ',' on is ignored. Without uid both ends count from 0
// (one less than written). 0 when an end is negative or the end lies below the start.
[[nodiscard]] int ImapParseSet(const char *set, int32_t star, int uid, int32_t *first, int32_t *last);

// What FETCH and UID FETCH send for each mail, chosen by tests of its items, without regard to
// case, in this order; a mail of any other items gets its UID, flags, date and size.
enum ImapFetchReply : int32_t {
  IMAP_FETCH_SUMMARY = 0,        // UID, FLAGS, INTERNALDATE and RFC822.SIZE
  IMAP_FETCH_HEADER_FIELDS = 1,  // items hold "HEADER.FIELDS"
  IMAP_FETCH_RFC822 = 2,         // the item "RFC822" (not .SIZE, .HEADER or .TEXT): the whole mail
  IMAP_FETCH_WHOLE = 3,          // "BODY.PEEK[]" or "BODY[]": the whole mail, named BODY[]
  IMAP_FETCH_FLAGS = 4,          // "FLAGS"
  IMAP_FETCH_TEXT = 5,           // "BODY": the mail's text after its header
};
[[nodiscard]] int32_t ImapFetchReplyKind(const char *items);

// The header fields that the header-fields reply carries, lower case.
extern const char *const kImapHeaderFields[];
extern const size_t kImapHeaderFieldCount;

// Finds the end of a mail's header fed in pieces: `end` becomes the offset just after the empty
// line that ends it (CR LF or LF line ends), -1 until it is seen.
struct ImapHeaderScan {
  int64_t pos = 0;
  int64_t end = -1;
  bool lineStart = true;
  void Feed(const char *data, size_t len);
};

// The lines of the named fields (names without regard to case, continuation lines included) of a
// header of len bytes, in their order, each ended by CR LF, then an empty line: the body of a
// header-fields literal. The scan stops at the header's empty line.
std::string ImapHeaderFieldLines(const char *header, size_t len, const char *const *names, size_t count);
