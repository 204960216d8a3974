// The MIME parser and its parse cache.
//
// EMAILPARSE is fed a raw mail in chunks of any size (Start, Parse..., End) and fills one fixed
// record, EMAILPARSESTRUCT: the main header fields, the To/Cc recipients (in the growable
// `receivers` array) and up to MIME_MAX_PARTS body parts with their byte ranges in the file. Parts
// are not decoded here. The result does not depend on how the input is cut into chunks: the parser
// regroups the input into lines of at most MIME_LINE_MAX bytes before it looks at them.
//
// For a whole mail of more than MIME_CACHE_MIN_SIZE bytes, End keeps the result next to the
// mailbox in <n>.xed (createtime and the LZW stream of the record image) and <n>.rcv (one
// "address,name" line per recipient); Load restores it.
//
// Errors: bad input never fails a parse, it only yields less; Load returns null for a missing,
// stale or damaged cache (a damaged one is logged); End logs a cache it cannot write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "defs.h"

// One recipient of a parsed mail.
struct RECEIVERS {
  char recvmail[64];
  char recvname[64];
};
static_assert(sizeof(RECEIVERS) == 128, "RECEIVERS is 128 bytes");

// One body part. Part of the .xed image: 272 bytes, offsets checked below.
struct EMAILDATASTRUCT {
  uint8_t Type;  // 1 attachment, 0 body text
  char FileName[64];
  uint8_t reserved[3];
  int32_t ReadPoint;  // first byte of the part's body, counted from startpoint
  int32_t TailPoint;  // first byte after the body
  int32_t Encoding;   // MIME_ENC_*
  char ContentType[64];
  char ContentID[64];
  char Charset[64];
};

// The parse result; its image (EMAILPARSESTRUCT_SIZE bytes, little-endian) is the .xed content.
struct EMAILPARSESTRUCT {
  int32_t startpoint;
  char SenderDomain[128];
  char SenderIP[128];
  char Subject[256];
  char From[128];
  char ReplyTo[128];
  char MessageID[64];
  char Date[64];
  char Priority[64];
  char prirecvmail[64];
  char prirecvname[64];
  int32_t tonum;
  int32_t ccnum;
  int32_t recvnum;
  int32_t afn;
  EMAILDATASTRUCT Add[MIME_MAX_PARTS];
};

constexpr size_t EMAILDATASTRUCT_SIZE = 272;
constexpr size_t EMAILPARSESTRUCT_SIZE = 9812;

static_assert(sizeof(EMAILDATASTRUCT) == EMAILDATASTRUCT_SIZE, "EMAILDATASTRUCT is 272 bytes");
static_assert(offsetof(EMAILDATASTRUCT, FileName) == 1 && offsetof(EMAILDATASTRUCT, ReadPoint) == 68,
              "EMAILDATASTRUCT layout");
static_assert(offsetof(EMAILDATASTRUCT, TailPoint) == 72 && offsetof(EMAILDATASTRUCT, Encoding) == 76,
              "EMAILDATASTRUCT layout");
static_assert(offsetof(EMAILDATASTRUCT, ContentType) == 80 && offsetof(EMAILDATASTRUCT, ContentID) == 144 &&
                  offsetof(EMAILDATASTRUCT, Charset) == 208,
              "EMAILDATASTRUCT layout");
static_assert(sizeof(EMAILPARSESTRUCT) == EMAILPARSESTRUCT_SIZE, "EMAILPARSESTRUCT is 9,812 bytes");
static_assert(offsetof(EMAILPARSESTRUCT, SenderDomain) == 4 && offsetof(EMAILPARSESTRUCT, SenderIP) == 132,
              "EMAILPARSESTRUCT layout");
static_assert(offsetof(EMAILPARSESTRUCT, Subject) == 260 && offsetof(EMAILPARSESTRUCT, From) == 516,
              "EMAILPARSESTRUCT layout");
static_assert(offsetof(EMAILPARSESTRUCT, ReplyTo) == 644 && offsetof(EMAILPARSESTRUCT, MessageID) == 772,
              "EMAILPARSESTRUCT layout");
static_assert(offsetof(EMAILPARSESTRUCT, Date) == 836 && offsetof(EMAILPARSESTRUCT, Priority) == 900,
              "EMAILPARSESTRUCT layout");
static_assert(offsetof(EMAILPARSESTRUCT, prirecvmail) == 964 && offsetof(EMAILPARSESTRUCT, prirecvname) == 1028,
              "EMAILPARSESTRUCT layout");
static_assert(offsetof(EMAILPARSESTRUCT, tonum) == 1092 && offsetof(EMAILPARSESTRUCT, recvnum) == 1100 &&
                  offsetof(EMAILPARSESTRUCT, afn) == 1104 && offsetof(EMAILPARSESTRUCT, Add) == 1108,
              "EMAILPARSESTRUCT layout");

// Writes the record image (EMAILPARSESTRUCT_SIZE bytes) field by field; texts zero-filled.
void PutEmailParseStruct(uint8_t *out, const EMAILPARSESTRUCT &eps);
// Reads a record image of exactly EMAILPARSESTRUCT_SIZE bytes; 0 (logged with `fn`) when the
// length is wrong or the counts are out of range. Texts are terminated within their fields.
[[nodiscard]] int GetEmailParseStruct(const uint8_t *in, size_t len, EMAILPARSESTRUCT *eps, const char *fn);

// Removes the last character of s when it is c.
void CutChar(char *s, char c);
// Skips a first character equal to pair[0] and cuts a last character equal to pair[1].
char *GetStrIn(char *s, const char *pair);

constexpr int32_t MIME_EXTNAME_MAX = 512;  // an RFC 2231 file name put together from sections

class EMAILPARSE {
 public:
  int32_t addfilenum;    // parts with Type 1, set by End and Load
  int32_t sector;        // mail index of the parsed mail
  int32_t createtime;    // version of the mail, stored in the cache
  int32_t receiverssize; // slots in receivers
  // Grown MIME_RECEIVERS_STEP slots at a time with SafeRealloc and kept between parses. The parser
  // never frees it: the owner of the object calls ReleaseReceivers (or frees it and nulls it).
  RECEIVERS *receivers;
  EMAILPARSESTRUCT eps;
  char boundary[MIME_MAX_BOUNDARIES][128];
  int32_t stackp;       // active boundaries; slot stackp collects the one being declared
  int32_t workcommand;  // MIME_HDR_* of the header being read, or MIME_HDR_BOUNDARY_VALUE
  char buff[MIME_BUFFER_SIZE];
  int32_t ep;  // bytes held in buff
  int32_t newline;  // the current token begins a line
  char token[MIME_BUFFER_SIZE];
  int32_t ishead;    // 1 while header lines are read
  int32_t wantline;  // the rest of the header line is one token
  int32_t readsize;  // bytes consumed, counted from the first byte fed
  int32_t filename_flag;  // the last line ended in a file-name parameter; its value follows

  // Input not yet handed to buff: the current line, released when complete (see Parse).
  char line[MIME_LINE_MAX + 1];
  int32_t lp;
  int32_t stalled;     // the buffer filled up with no token to take: further input is dropped
  int32_t bp;          // start of the unconsumed bytes in buff
  int32_t toklen;      // bytes in token
  int32_t bodyat;      // where the body starts, counted from the start of a blank-line token group
  EMAILDATASTRUCT spare;  // the part being read once MIME_MAX_PARTS parts are recorded
  // An RFC 2231 file name being put together from its sections: the raw bytes so far, their
  // charset, the parameter ('f' filename, 'n' name) and the part (afn) it belongs to.
  char extname[MIME_EXTNAME_MAX];
  char extcharset[32];
  int32_t extbase;
  int32_t extpart;
  // The sender and receiver fields of the mail's own header (MIME_KEPT_*), each kept whole as
  // written (unfolded, encoded words left) on the heap: how often the field came, and the first
  // value (of To and Cc every value).
  struct KeptField {
    char *text;
    int32_t len;
    int32_t cap;
    int32_t count;
    int32_t toolong;  // the value passed MIME_KEPT_MAX: it reads as empty and unreadable
  };
  KeptField kept[MIME_KEPT_FIELDS];
  // The first Subject as written (encoded words and raw bytes left): decoded by End, once the
  // charset the mail declares is known.
  char rawsubject[MIME_BUFFER_SIZE];
  // That charset: the first charset parameter of the mail's own header or of a text part.
  char declared[64];
  int32_t keeping;   // the kept field whose value is being read, -1 for none
  int32_t keepingevery;  // 1 while a Resent-From value is read: it goes to MIME_KEPT_RESENT_EVERY too
  // 1 when the first Resent-From came before any From: a resend block prepended to the mail, the
  // only place RFC 5322 puts one.
  int32_t resentabove;
  int32_t mainhead;  // 1 while the mail's own header (not a part's) is read
  int32_t midvalue;  // the last token was a whole-line value cut at a full buffer: more follows

  // Inline: the session object of every connection (built in core) holds one.
  EMAILPARSE() {
    std::memset(static_cast<void *>(this), 0, sizeof *this);
    newline = 1;
    ishead = 1;
    keeping = -1;
  }
  EMAILPARSE(const EMAILPARSE &) = delete;
  EMAILPARSE &operator=(const EMAILPARSE &) = delete;

  // Resets the parser for one mail; the recipient array is kept.
  void Start(int32_t mailidx, int32_t ctime, int32_t startpoint);
  // Feeds len bytes. *virus: when 0 as a part's file name is read, it receives FindVirus's number
  // for that name; other values (and null) suppress the check.
  void Parse(const char *chunk, int32_t len, int32_t *virus);
  // Closes the last part, counts attachments and keeps or removes the cache (category < 0: no
  // cache files are touched). Returns &eps.
  EMAILPARSESTRUCT *End(int32_t category, const char *name, int32_t save);
  // Restores a cached result; null when missing, stale (createtime differs and neither is -1) or
  // damaged.
  EMAILPARSESTRUCT *Load(int32_t category, const char *name, int32_t mailidx, int32_t ctime);

  // Interprets the current token; 2 when a boundary line opened a new part, else 0.
  int32_t ParseCore(int32_t *virus);
  // Cuts the next token out of buff; the bytes consumed, 0 when more input is needed. *sep is ';'
  // when the token ended at a ';'. *hastoken is 0 for a group that carries no token.
  int32_t GetTokenGroup(char *sep, int32_t *hastoken);
  // Closes the current part.
  void BoundEnd();

  // Makes room for one more recipient; 0 when memory cannot be had.
  [[nodiscard]] int GrowReceivers();
  // Frees the recipient array and the kept sender fields.
  void ReleaseReceivers();

  // A kept sender field of the last parse (MIME_KEPT_*): its first value as written, and how
  // many times the mail's own header carried it. A value over MIME_KEPT_MAX gives "\n" (which no
  // mailbox-list holds), so it reads as unreadable rather than cut.
  std::string Kept(int32_t field) const;
  int32_t KeptCount(int32_t field) const;
  // The newest Resent-From when it stands above the first From (a resend), else empty.
  std::string ResentAbove() const;

 private:
  EMAILDATASTRUCT *Current();
  void FeedLine(char *piece, int32_t len, int32_t *virus);
  void Feed(const char *data, int32_t len, int32_t *virus);
  void TakeReceived();
  void KeepValue();
  void KeepText(const char *text, int32_t len);
  static void KeepBytes(KeptField &k, const char *bytes, int32_t n);
  // eps.From from the kept From: the reader's first mailbox, stored whole or not at all, its
  // resender behind it; the receivers from the kept To and Cc, the mailboxes' own addresses (never
  // one in a name).
  void SettleFrom();
  // eps.From alone, again at the end: the raw bytes of its name in the charset a later part declared.
  void SettleSender();
  void SettleSubject();
  void SettleReceivers(const std::string &value, bool cc);
  void TakeContentType(int32_t *virus);
  // A file-name parameter token ("filename=...", "name*=utf-8''...", "filename*1*=..."); a
  // plain "name" only names a part that has no name yet.
  void TakeFileName(char *tok, int32_t *virus, bool first_only);
  void KeepCache(int32_t category, const char *name, int32_t write);
};

// Paths of the cache files of mail `mailidx` (ext "xed" or "rcv"); 0 when the name is not safe as
// a path part or the path does not fit. Category > 0 is a board, 0 a mailbox (or, without a name,
// a mail being received in TEMPDIR).
[[nodiscard]] int MakeParseCachePath(char *out, size_t outsize, int32_t category, const char *name,
                                     int32_t mailidx, const char *ext);
