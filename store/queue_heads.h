// Head files (".pre") of queued mail: the one reader and writer of their grammar for every queue
// role, the SMTP spool, generated mails, the composer and the console.
//
//   Recipient-first head: time, sender, recipient lines, empty line, trailer lines.
//   Trailer-first head:   time, sender, empty line, try line, trailer lines, empty line,
//                         recipient lines.
// A recipient line is a try digit ('0'..'9' waiting, '*' finished), the address and optionally
// ',' and a name. A trailer line is "[Subj" + kind letter + subject, or a decimal read-check index.
//
//   ParseQueueHead / ReadQueueHead   the bytes or the file into a QueueHead (pure / one read).
//   QueueHeadBytes / WriteQueueHead  a QueueHead into bytes / a new file (temp, sync, rename).
//   Head*Line                        one line of a head, CR LF included, for writers that build a
//                                    head line by line (the SMTP spool).
//   SetHeadTryDigit / SetHeadTryLine the in-place changes of the queue runner.
//   Companion file names: cancel files, .pl, .branch, branch heads, domain hold files.
//
// Error contract: nothing here logs. Readers never fail on bad content (lines they cannot use are
// skipped); file functions give 0 when a file cannot be opened, written or renamed. Text that a
// writer takes from headers or peers (names, subjects) loses CR, LF and NUL on the way in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "defs.h"

enum HeadLayout : int32_t {
  HEAD_RECIPIENT_FIRST = 0,
  HEAD_TRAILER_FIRST = 1,
};

struct HeadRecipient {
  char trydigit = '0';        // '0'..'9', or '*' once finished
  std::string address;        // as written, whole
  std::string name;           // at most HEAD_NAME_MAX characters
  int64_t offset = -1;        // file offset of the try digit (-1: not read from a file)
};

struct QueueHead {
  int32_t layout = HEAD_RECIPIENT_FIRST;
  int64_t queuetime = 0;
  std::string sender;      // empty: the null sender
  std::string sendername;
  // Trailer-first heads: the try line; -1 and 0 in a recipient-first head.
  int32_t pass = -1;
  int64_t passtime = 0;
  int64_t tryline_offset = -1;
  char kind = 0;           // kind letter of the last subject line; 0 without one
  std::string subject;
  int32_t checksector = 0; // read-check index of the last numeric trailer; 0 none
  // The account an authenticated SMTP session sent the mail as ("[Auth " trailer); empty none.
  std::string account;
  std::vector<HeadRecipient> recipients;
};

// Parses a whole head file image. Lines are taken as the queue runner reads them: CR dropped, LF
// ends a line, trailing blanks and tabs cut, at most HEAD_LINE_SIZE-1 bytes per line (the rest of
// a longer line is read as the next line). Recipient lines that begin with neither a digit nor '*'
// are skipped. Never fails.
void ParseQueueHead(const char *data, size_t len, QueueHead *head);
// Parses a branch head: recipient lines only (offsets are those of the branch file).
void ParseHeadRecipients(const char *data, size_t len, std::vector<HeadRecipient> *recipients);
// Reads and parses a head file. 1, or 0 when it cannot be opened or read.
[[nodiscard]] int ReadQueueHead(const char *path, QueueHead *head);

// The recipients still waiting (try digit '0'..'9').
int32_t HeadWaitingCount(const QueueHead &head);
// The category name of a kind letter: "Auto", "Error", "Forward", "Relay", "Mailing", "Tool",
// "Webmail", else "Unknown".
const char *HeadCategory(char kind);
// Splits an address of a relay-mailing copy: "addr_07" gives "addr" and 7. Anything else gives
// the address unchanged and -1.
int32_t HeadCopyNumber(const std::string &address, std::string *delivery);

// ---- writing ----

// Text of a header or peer value fit for one head line: CR and LF removed.
std::string HeadCleanText(const char *text);
// "%d\r\n" of the queue time.
std::string HeadTimeLine(int64_t queuetime);
// The sender line: the address, and ",name" when a name is given.
std::string HeadSenderLine(const char *sender, const char *name);
// A recipient line: try digit, address, ",name" when a name is given. A local spool line (no try
// digit) passes trydigit 0.
std::string HeadRecipientLine(char trydigit, const char *address, const char *name);
// "[Subj" + kind + subject.
std::string HeadSubjectLine(char kind, const char *subject);
// "[Auth " + account: the authenticated account of a relayed mail. Written before the subject
// line, so a reader that knows only subject lines takes the subject line after it.
std::string HeadAccountLine(const char *account);
// "%d\r\n" of a read-check index (or of the first try digit of a relay spool trailer).
std::string HeadNumberLine(int64_t number);
// The try line of a trailer-first head: "%d %010d\r\n".
std::string HeadTryLine(int32_t pass, int64_t passtime);

// The whole file image of a head in its layout. Recipient-first heads carry the subject line
// (when kind is set) and the read-check index (when above 0) as trailers; trailer-first heads the
// try line (pass, passtime; a negative pass writes 0), the same trailers and the recipients.
std::string QueueHeadBytes(const QueueHead &head);
// Writes a new head file whole: a temporary name in the same folder, sync, rename. 1 or 0.
[[nodiscard]] int WriteQueueHead(const char *path, const QueueHead &head);

// ---- in-place changes of a queued head (the caller holds the mailing lock) ----

// Writes one try digit at offset. 1, or 0 when the byte could not be written.
[[nodiscard]] int SetHeadTryDigit(FILE *f, int64_t offset, char digit);
// Rewrites the try line at offset as "%d %010d" (same length as a fresh one). 1 or 0.
[[nodiscard]] int SetHeadTryLine(FILE *f, int64_t offset, int32_t pass, int64_t passtime);
// Appends lines (each already ending in CR LF) to the head at path. 1 or 0.
[[nodiscard]] int AppendHeadLines(const char *path, const std::string &lines);

// ---- companion files ----

// "./data/cancel/<queue>/%d.cancel" for queue kind 3, 9, 5 or 7; "" for any other kind. The
// markers lie in the data tree, synced, so a cancel holds across restarts and clean-ups until the
// mail is gone.
std::string HeadCancelFile(int32_t queuekind, int32_t index);
// Marks mail index of a queue for cancelling while entry (a file of its queue entry) exists. The
// mail may end between the caller's look and the marker: the marker is then taken back, since one
// left behind would cancel the next mail under this index. 0 when no marker stays, 2 when this
// call placed it, 1 when it was there already (another cancel's, which this one must not take back).
int PlaceCancelMarker(int32_t queuekind, int32_t index, const char *entry);
// Removes the cancel markers of a queue whose mail is no longer in it (a marker whose mail ended
// while its process died); a queue role does this at its start. The count removed.
int32_t DropStaleCancelMarkers(int32_t queuekind);
// "./data/list/%010d.pl" and "./data/list/%010d.branch".
std::string HeadListAppendFile(int32_t index);
std::string HeadBranchFile(int32_t index);
// The branch number in a .branch file: 1..99, or 0 for a missing file or any other content.
int32_t ReadHeadBranch(const char *path);
// "%s.%02d" of a head path and a branch number.
std::string HeadBranchHead(const char *headpath, int32_t branch);
// "./session/list/%s.try" of a recipient domain; "" when the domain is not safe as a file name.
std::string HeadDomainHoldFile(const char *domain);
