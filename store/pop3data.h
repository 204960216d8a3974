// POP3DATA and POP3LIST: one POP3 (or IMAP) session and one entry of its maildrop. Both live only
// in the connection child's memory (never on disk); every field starts at zero, empty or null.
// Message number n (from 1) is pop3list[n - 1]; message 1 is the newest mail offered.
#pragma once

#include <cstdint>
#include <cstdio>

#include "defs.h"

struct POP3LIST {
  int32_t Directory;   // POP3: the record's folder; IMAP: its ReadMail
  int32_t RecvTime;
  int32_t fnsector;    // the mail index
  int32_t FileSize;    // what RETR sends before its terminating ".\r\n" (the stored form)
  int32_t MailSize;    // the mail's size for STAT, LIST and RETR: FileSize less the stuffed dots
  int32_t Delete;      // marked by DELE
  int32_t Read;        // reserved on the server: DELE does not mark it
  int32_t Skip;        // hidden from LIST and UIDL (never set)
  int32_t index;       // position of the record in the mailbox index loaded at login
  int32_t Success;     // a RETR of it completed
  int32_t DataPeriod;  // the body ends with "\r\n.\r\n"
  int32_t Attach;      // the record's AddFile is 1 or more
  // Sender and subject stay in the loaded mailbox index (record `index`): a maildrop of thousands
  // of mails does not carry a second copy of them.
};

struct POP3DATA {
  int32_t socket;
  char ip[32];          // client address, the first argument of every session log line
  char s[IMAP_LINE_MAX + 2];  // command line buffer: POP3 uses its first LINEBUF_SIZE bytes
  int32_t s_rp;
  int32_t s_wp;
  int32_t step;         // POP3_STEP_*
  int32_t line;         // line counter of the running TOP
  int32_t topcol;       // where the running TOP is in its line: 0 at its start, 1 after a CR there, 2 past it
  char ID[32];          // the account after name resolution
  int32_t lasttime;
  int32_t MaxFiles;
  POP3LIST *pop3list;   // owned by the session; null until a login built it
  int32_t TotalSize;
  int32_t Last;
  int32_t Current;
  int32_t Transfer;
  int32_t TransferringCount;
  int32_t TransferredCount;
  int32_t Folder;       // IMAP only
  FILE *realfp;         // the mail being sent by RETR or TOP
  int32_t isTOP;
  int32_t authmethod;
  int32_t authstep;
  char cramstamp[128];  // "<trace.time@domain>", the text APOP digests are computed over
  int32_t ts;           // cut point of a mobile RETR (file offset), 0 = none
  int32_t bytesize;     // file offset the running RETR has sent up to
  int32_t newmail;      // 1 until the first piece of a RETR was read
  int32_t isMobile;
  int32_t authorized;   // 1 once a login completed: only then is the end-of-session work done
  int32_t isImap;       // 1 in an IMAP session
  int32_t overlong;     // 1 while the rest of an over-long command line is being discarded
  int32_t literal;      // IMAP: bytes of an announced literal still to come
  int32_t loginfails;   // failed logins of this session
  char farewell[1100];  // the answer to QUIT or LOGOUT, sent after the end-of-session work
  char mailfolder[MAILPATH_SIZE];  // body folder of the mailbox, looked up once at login
  char retrreply[48];   // the "+OK n octets" line of a RETR, sent with its first piece
  int64_t started;      // when the session began (seconds), for the pre-login bound
  int32_t prelogin_commands;  // commands before the login (prelogin_bound.h)
};

// Session states (POP3DATA.step).
constexpr int32_t POP3_STEP_ENDED = 0;
constexpr int32_t POP3_STEP_AUTHORIZATION = 1;
constexpr int32_t POP3_STEP_USER = 2;
constexpr int32_t POP3_STEP_TRANSACTION = 3;
constexpr int32_t POP3_STEP_RETR = 4;
constexpr int32_t POP3_STEP_TOP = 5;
