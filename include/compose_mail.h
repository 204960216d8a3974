// The mail that the web side composes and the pieces of its one writer, CGI::RealCreateMail
// (webmail/compose_*.cpp): the mail record SMTPMAILDATA, one expanded receiver RECVMAIL, the
// parts of a forwarded mail, and the pure rules the writer's units share (text cleaning, the
// names and paths it accepts from a request, link URLs and records).
//
// Error contract: the pure helpers below log nothing and never fail; they return the cleaned or
// built text, or 0 for a name or path they refuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// One expanded receiver: address (at most 63 characters) and display name (at most 63 bytes of
// the stored form, cut between whole characters).
struct RECVMAIL {
  char RecvMail[64];
  char RecvName[64];
};

enum ComposeMailType : int32_t {
  MAILTYPE_ARTICLE = 0,   // a board article
  MAILTYPE_COPY = 2,      // the sender's stored copy
  MAILTYPE_OUTGOING = 3,  // the mail that leaves through the send queue
};

constexpr int32_t COMPOSE_MAX_LINKS = 64;
constexpr int32_t COMPOSE_MAX_ATTACHLIST = 10;
// printoption bits: receiver progress and "make"; dots while attachments are copied; "make
// cache" and "OK". Any bit lets the writer show its own error pages.
constexpr int32_t COMPOSE_PRINT_RECEIVERS = 1;
constexpr int32_t COMPOSE_PRINT_DOTS = 2;
constexpr int32_t COMPOSE_PRINT_DONE = 4;
// How often a new outgoing mail index is asked for before the writer gives up.
constexpr int32_t COMPOSE_INDEX_TRIES = 64;
// Validity and downloads of a link when the request names none, and of the sender's own line.
constexpr int32_t LINK_DEFAULT_VALIDITY = 2592000;
constexpr int32_t LINK_DEFAULT_TRIES = 10;
constexpr int32_t LINK_OWNER_VALIDITY = 86313600;
constexpr int32_t LINK_OWNER_TRIES = 999;
// The receiver history keeps this many addresses (of at most COMPOSE_HISTORY_SCAN read).
constexpr size_t COMPOSE_HISTORY_KEEP = 20;
constexpr size_t COMPOSE_HISTORY_SCAN = 100;

// The mail being composed; the caller zeroes it ({}) before filling it. Texts are the caller's.
struct SMTPMAILDATA {
  const char *From;
  const char *FromName;
  const char *SenderEmail;  // envelope sender; null: From
  const char *ReplyTo;      // null: From
  const char *To;
  const char *ShownTo;      // a list's address shown first in the To header; its members come by Bcc
  const char *Cc;
  const char *Bcc;
  const char *Subject;
  const char *BodyHead;
  const char *Body;
  const char *BodyTail;
  int32_t MailType;         // ComposeMailType
  int32_t ReadCheckSector;  // index named in the read-check image and refusal link; < 0 none
  int32_t MaxMailSize;      // KB; 0 no limit
  int32_t UsingID;
  int32_t IsHTML;
  int32_t ListCheck;        // written by the writer
  int32_t MultiCheck;       // written by the writer
  int32_t RelayMailing;
  int32_t ReSend;
  int32_t SepReceiver;
  int32_t Priority;
  int32_t IsForeign;
  int32_t ImageInsert;
  void *rfp;                // not used by the writer
  int32_t printoption;
  int32_t unitrandom[COMPOSE_MAX_LINKS];
  char alreadylink[COMPOSE_MAX_LINKS];
  int32_t rindex, rtime;    // the caller's
  int32_t FnSector;         // written: the new mail index
  int64_t FileSize;         // written: bytes of the body
  int32_t AddFileNum;       // written: attachment parts
  int32_t CheckSector;      // outgoing mail: read-check index of the head
  int32_t ReceiverQty;      // written
  FILE *realrfp;            // body of a stored mail whose parts are attached again
  const char *CS;           // charset; "UTF-8" (any case) converts the EUC-KR texts
  int32_t OrgMailTime;      // the caller's
  int32_t OrgMailIndex;     // relay mailing: stored copy that receives the receiver lines; < 0 none
  char RM[256];             // relay mailing: name of its receiver list
  int32_t DraftBcc;         // a stored copy that is a draft keeps its Bcc receivers in a Bcc header
};

// A part of a forwarded mail attached again: body offsets [afh, aft) and the file name.
struct ATTACHLIST {
  int64_t afh;
  int64_t aft;
  char afn[256];  // empty: a free slot
};

// Mail indexes come from FREE; tests replace the two calls.
struct ComposeIndexOps {
  int32_t (*create_index)(int32_t code);
  int32_t (*remove_index)(int32_t n);
};
extern ComposeIndexOps compose_env;

// A download link of this server that a stored mail carries: its address as written, and its
// query values decoded (LK owner, RM allowed address, RT mail time, UR record number, DL name).
struct CarriedLink {
  std::string href;
  std::string owner, rm, rt, ur, name;
};

// ---- pure rules ----

// Whether a composed outgoing mail goes to the list queue in parts (a relay mailing, or more
// receivers than LISTSEND) instead of the send queue; never while RELAYCHECK is on without
// RELAYMAILING.
bool ComposedMailIsSplit(const SMTPMAILDATA &m);

// text without CR, LF (and, being text, NUL): safe in a header or a head line. Null gives "".
std::string ComposeOneLine(const char *text);
// At most max bytes of text, cut before a character that would not fit whole (EUC-KR lead
// bytes 0x80..0xFF take two bytes, a UTF-8 sequence all of its bytes).
std::string ComposeCutWhole(const std::string &text, size_t max);
// A receiver's name: trimmed of blanks and tabs, an inner tab made a blank; blanks typed inside
// stay, as the name goes out in the mail's headers and its ^n.
std::string ComposeNameTrimmed(const std::string &text);
// 1 when name is "./mailskin/template_<digits>.html", else 0.
int IsMailTemplateName(const char *name);
// 1 when a group-tree path may be walked below ./data/group/: no "..", no '\', not beginning
// with '/', not empty; else 0.
int IsSafeGroupTreePath(const char *path);
// Percent-encoding of a URL query value: letters, digits and "-._~@" stay, every other byte %XX.
std::string ComposeUrlValue(const char *text);
// "1,234,567".
std::string ComposeGroupedNumber(int64_t n);
// One line of a link record: "%s %03d %03d\r\n".
std::string LinkRecordLine(const char *address, int64_t validity, int64_t left);
// The local time stamp "%04d%02d%02d_%02d%02d%02d" of link file names.
std::string LinkTimeStamp(int64_t t);
