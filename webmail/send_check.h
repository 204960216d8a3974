// The delivery-status page of a sent mail: the walk over the receiver lines of the stored copy's
// head (./data/head/<bucket>/<index>.pre), its counts, filters and pages, the table rows and the
// summary the macros SendCheckPrepare, SendCheckMailing, SendCheckNew and SendCheck print.
//
// Head: line 1 time, line 2 sender, lines through the first empty one skipped, then trailer lines
// ('[') and receiver lines up to an empty line or the end. Lines are read 1023 bytes at a time
// (a longer line is read in pieces, each taken as a line); line ends and trailing blanks are cut.
//
// The walk is pure over an open file: output goes into a string the caller sends on (in pieces,
// so a head of any size is streamed). Cancel and retry hook into it (send_check_actions.cpp).
//
// Error contract: nothing here logs or fails; lines it cannot use are counted as unrecognised.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "send_check_lines.h"

class CGI;

enum SendCheckForm : int32_t {
  SENDCHECK_PREPARE = 0,  // summary only
  SENDCHECK_MAILING,      // rows with the copy number, search; no summary
  SENDCHECK_NEW,          // rows of the page, then the summary
  SENDCHECK_SINGLE,       // every row, no filter, paging or summary (the older table)
};

struct SendCheckRequest {
  std::string search;        // SENDCHECK_MAILING: SearchReceiver, trimmed, at most 63 characters
  int32_t category = -1;     // -1 none
  int32_t failclass = -1;    // -1 none
  bool sel[SEL_COUNT] = {};
  int32_t recvqty = 0;
  int32_t page = 0;
  int32_t cycle = 1;         // retry cycle 1..10
  int32_t mailindex = -1;
  bool cancel = false;
  bool retry = false;
};

struct SendCheckEnv {
  const char *imghost = "";
  bool english = false;
  int32_t perpage = 100;
  bool relaytime = false;    // RELAYCHECK or RELAYMAILING: every digit field is a time
};

struct SendCheckCounts {
  int32_t category[SENDCHECK_CATEGORIES] = {};
  int32_t failclass[SENDCHECK_FAILCLASSES] = {};
  int32_t n = 0;             // receiver lines
  int32_t categoryrun = 0;   // lines of the category filter
  int32_t pagingcount = 0;   // the paging count of the last line
  int32_t waiting = 0;       // lines whose receiver still waits in a queue mail of the sent mail
  int32_t again[SEL_COUNT] = {};  // per retry selector: lines Send again would take
};

// What one receiver line is, handed to the cancel and retry steps.
struct SendCheckLine {
  int64_t offset = 0;        // file offset of the line's first byte
  size_t length = 0;         // bytes of the line without its line end
  const std::string *text = nullptr;
  const ReceiverLine *parsed = nullptr;
  const SendCheckMark *mark = nullptr;
  // A hook that rewrites the line's digit field puts the new number here.
  int64_t *rewritten = nullptr;
};

struct SendCheckHooks {
  std::function<void(const std::string &line1, const std::string &line2)> before;  // after line 2
  std::function<void(const std::string &trailer)> trailer;
  // May rewrite the line in the file; returns the mark the line now shows.
  std::function<const SendCheckMark *(const SendCheckLine &line)> receiver;
  // Whether the receiver still waits in a queue mail (Send again leaves it alone).
  std::function<bool(const ReceiverLine &line)> waiting;
};

class SendCheckWalk {
 public:
  SendCheckWalk(SendCheckForm form, const SendCheckRequest &req, const SendCheckEnv &env)
      : form_(form), req_(req), env_(env) {}
  // Walks the head from its start, appending rows to *out and calling flush whenever *out holds
  // more than a few kilobytes. 1, or 0 when line 1 cannot be read (nothing printed).
  int Run(FILE *head, std::string *out, const std::function<void(std::string *)> &flush, const SendCheckHooks &hooks);
  const SendCheckCounts &counts() const { return counts_; }
  // The summary table of SENDCHECK_PREPARE and SENDCHECK_NEW.
  std::string Summary() const;
  // The page count of the walk: 1 when the final paging count is below 1.
  int32_t MaxPage() const;

 private:
  void Row(const ReceiverLine &r, const SendCheckMark &m, std::string *out) const;
  bool DigitIsTime(const ReceiverLine &r, const SendCheckMark &m) const;
  std::string RowTime(const ReceiverLine &r, const SendCheckMark &m) const;
  bool Shown(const ReceiverLine &r, const SendCheckMark &m) const;
  SendCheckForm form_;
  const SendCheckRequest &req_;
  const SendCheckEnv &env_;
  SendCheckCounts counts_;
  int64_t copytime_ = 0;     // line 1: when the stored copy was made
};

// The parameters of the page's request (the form decides which it reads).
void ReadSendCheckRequest(CGI *cgi, SendCheckForm form, SendCheckRequest *req);
// The environment of this process's settings.
SendCheckEnv ServerSendCheckEnv();
// The position of the requester's own stored copy of sent mail `mailindex` (ReadMail 2, 4 or 5),
// or -1: the only mails whose status a user may see or change.
int32_t OwnSentCopy(const CGI *cgi, int32_t mailindex);

// The template macros (registered by app/main.cpp).
void SendCheckPrepareMacro(CGI *cgi, char *argument);
void SendCheckMailingMacro(CGI *cgi, char *argument);
void SendCheckNewMacro(CGI *cgi, char *argument);
void SendCheckMacro(CGI *cgi, char *argument);
