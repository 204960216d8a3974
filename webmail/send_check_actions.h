// Cancel and retry of a sent mail, carried out by the delivery-status macros while they walk the
// stored copy's head (see send_check_actions.cpp). Only a POST carrying the session's form key
// acts; any other request only shows the page. The requester's own loaded data is never replaced.
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "queue_heads.h"
#include "send_check.h"
#include "send_check_queue.h"
#include "userdata.h"

class CGI;

// A change needs a POST with the session's form key.
bool SendCheckMayChange(CGI *c);

// The part list of account id's mass mailing whose stored copy is mailindex (<index>.lix).
std::string MailingPartListPath(const char *id, int32_t mailindex);

class SendCheckActions {
 public:
  SendCheckActions(CGI *cgi, SendCheckForm form, const SendCheckRequest &req, int32_t own, const char *body,
                   const char *head);
  // Whether the head is opened for writing (a cancel or Send again rewrites receiver lines).
  bool Changing() const { return cancel_ || retry_; }
  SendCheckHooks Hooks(FILE *head);
  // The steps after the walk: the retry's queue entry, the virtual-address table let go.
  void Finish();

 private:
  enum RetryTarget { RETRY_NONE, RETRY_SEND, RETRY_LIST, RETRY_RELAY };
  void Before(const std::string &line1, const std::string &line2);
  void CancelQueued(int32_t n, const char *fn, const char *fh, long rt);
  void CancelPart(int32_t n, const char *fh, long rt);
  bool TakeBackLocal(const SendCheckLine &line);
  bool DropUnread(CGI *other, const char *id, int64_t number);
  bool SameMailKnown(const SECTION800 &m) const;
  const SendCheckMark *Receiver(const SendCheckLine &line);
  void MarkLine(const SendCheckLine &line, char mark);
  bool Waiting(const ReceiverLine &r) const;
  void Trailer(const std::string &trailer);
  bool AddRetry(const ReceiverLine &r);
  void ListSentAgain(int32_t n);
  void AnswerSendAgain();
  QueueHead RetryHead() const;
  bool QueueOne(int32_t type, const std::vector<HeadRecipient> &receivers, int32_t *index);
  void FinishSend();
  void FinishList();
  void DropPartListUnlessQueued();
  void StartRelayList();
  void FinishRelay();

  CGI *cgi_;
  SendCheckForm form_;
  const SendCheckRequest &req_;
  int32_t own_;
  std::string body_;
  std::string head_;
  bool cancel_ = false;
  bool retry_ = false;
  SECTION800 record_{};
  int32_t t_ = 9;
  FILE *head_file_ = nullptr;
  std::string line1_;
  std::string sender_;
  bool hosts_ = false;
  bool local_ = false;
  RetryTarget target_ = RETRY_NONE;
  char kind_ = 0;
  std::string subject_;
  std::string relay_name_;
  std::string relay_path_;
  std::vector<HeadRecipient> retried_;
  bool queued_ = false;
  int32_t left_ = 0;                // receivers chosen but still waiting in a queue mail
  QueuedReceivers waiting_;         // the receivers this sent mail's queue mails still hold
};
