// CLIENTDATA: one SMTP session, a local of the connection engine that lives for the whole
// connection; and the session's fixed limits. In memory only (never stored), so its layout is
// the native one.
#pragma once

#include <cstdint>
#include <string>
#include <cstdio>

#include "defs.h"
#include "email_parse.h"

// Session states (CLIENTDATA.step).
enum SmtpStep : int32_t {
  SMTP_STEP_ENDED = 0,
  SMTP_STEP_READY = 1,
  SMTP_STEP_MAIL = 2,
  SMTP_STEP_RCPT = 3,
  SMTP_STEP_DATA = 4,
};

// AUTH progress (CLIENTDATA.authstep).
constexpr int32_t SMTP_AUTH_NONE = -1;
constexpr int32_t SMTP_AUTH_USER = 1;    // the next line is the user name
constexpr int32_t SMTP_AUTH_SECRET = 2;  // the next line is the password or response
constexpr int32_t SMTP_AUTH_DONE = 3;

// AUTH dialogue kinds (CLIENTDATA.authmethod): Base64 lines (LOGIN), CRAM-MD5, and a PLAIN
// response (with AUTH PLAIN, or after its empty challenge).
constexpr int32_t SMTP_AUTH_BASE64 = 2;
constexpr int32_t SMTP_AUTH_CRAM = 3;
constexpr int32_t SMTP_AUTH_ONELINE = 4;

struct CLIENTDATA {
  int32_t socket = -1;
  char ip[32] = {};
  char helostr[64] = {};
  char s[1024] = {};
  int32_t s_rp = 0;
  int32_t s_wp = 0;
  int32_t step = 0;
  int32_t fnssector[SMTP_SLOTS] = {};
  int32_t innum[SMTP_SLOTS] = {};
  int32_t fnoutsector[SMTP_SLOTS] = {};
  int32_t outnum[SMTP_SLOTS] = {};
  int32_t multicount = -1;
  int32_t lasttime = 0;
  int32_t ReturnMail = 0;
  int32_t localloop = 0;
  int32_t RelayMail = 0;
  int32_t reply = 0;
  char sender[SMTP_ADDRESS_SIZE] = {};
  char sendmail[SMTP_ADDRESS_SIZE] = {};
  char recvmail[SMTP_RECEIVERS][SMTP_ADDRESS_SIZE] = {};
  char recvcategory[SMTP_RECEIVERS] = {};
  char receiver[SMTP_RECEIVERS][SMTP_ADDRESS_SIZE] = {};
  char username[64] = {};
  char subject[64] = {};
  int32_t addfile = 0;
  EMAILPARSE ep;
  int32_t vn = 0;
  int32_t size = 0;
  int32_t doubtflag = 0;
  FILE *realfp = nullptr;
  FILE *realfpout = nullptr;
  FILE *realfp_head = nullptr;
  FILE *realfpout_head = nullptr;
  // The local spool of the current transaction before its first local recipient: its index is
  // held without files (localpending 1, or 2 once making them failed) and the first lines of its
  // head wait here; the files are made when a local recipient is written, so a relayed mail makes
  // and removes none.
  int32_t localpending = 0;
  std::string localhead;
  // The accounts the current transaction has a local recipient line for, each between '\n's: an
  // account named by several of its addresses gets one copy.
  std::string localaccounts;
  char pattern[256] = {};
  int32_t checksector = -1;
  int32_t authmethod = 0;
  int32_t authstep = SMTP_AUTH_NONE;
  char cramstamp[128] = {};
  int32_t messageid_time = 0;
  int32_t messageid_random = 0;
  // 1 once the data passed the size ceiling: the rest is read and dropped, the end answers 552.
  int32_t oversize = 0;
  // The line reader's state: bytes of the current line, whether it ended with CR LF, where the
  // next one starts, and whether the previous data line ended with CR LF (only then can a "."
  // line end the data).
  int32_t linelen = 0;
  int32_t crlf = 0;
  int32_t nextline = 0;
  int32_t linestart = 1;
  // 1 while the current data line continues a cut piece of an over-long line.
  int32_t continued = 0;
  // 1 while the rest of an over-long command line is being dropped.
  int32_t overlong = 0;
  // 1 once a mail was taken in; with AUTH done, the session is past its pre-login bound.
  int32_t delivered = 0;
  // Commands counted against the pre-login bound (prelogin_bound.h); RCPT does not count.
  int32_t prelogin_commands = 0;
};
