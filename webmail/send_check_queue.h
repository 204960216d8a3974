// The delivery-status page's line on the queued copy of a sent mail: while the mail waits in the
// send queue, or as a mass mailing's parts in the list queue, its tries, its next try and the last
// refusal or failure, with "try now" for a mail waiting for a later try. "TryNow" in a POST with the
// session's form key makes it due at once. For parts the line tells the most tries of a part, the
// earliest next try and the first part's failure.
//
// The queue mails made from one sent mail: its first queued copy (the record's send-queue index),
// the copies Send again queued (listed in <copy index>.again beside the part list) and the mass
// mailing's list-queue parts (<copy index>.lix). Each list starts with the stored copy's first line;
// an entry counts only while its queue head still starts with it, as an index may have gone to
// another mail. The receivers still waiting in any of them are left alone by Send again.
//
// Error contract: a mail no longer queued (or a queued mail of another sent copy under the same
// index) prints nothing and is not touched; nothing fails.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class CGI;

struct SentQueueMail {
  int32_t type = 0;   // QUEUE_SEND or QUEUE_LIST
  int32_t index = -1;
  std::string body;
  std::string head;
};

// The first line of a file without its line end; "" when it cannot be read.
std::string QueueHeadFirstLine(const char *path);
// Whether the send-queue head fh is a copy of sent mail mailindex (first line `created`): the
// first line is only the second it was queued in, so a mail of another account queued in the same
// second under a freed index has it too; the read-check index names this mail's copies.
bool IsSentMailQueueHead(const char *fh, const std::string &created, int32_t mailindex);
// The list of send-queue copies Send again made of account id's sent mail mailindex.
std::string SentAgainListPath(const char *id, int32_t mailindex);
// Every queue mail still made from the requester's stored copy `own` (mail mailindex, whose head's
// first line is `created`), each once.
std::vector<SentQueueMail> SentMailQueueMails(const CGI *c, int32_t own, int32_t mailindex, const std::string &created);
// The receivers (addresses in lower case) of those mails that are not done with yet.
struct QueuedReceivers {
  // A try digit not yet final, in the head or in a list part's branch heads; every receiver of a
  // mail cancelled while it is being delivered, until that delivery ends.
  std::set<std::string> waiting;
  // Finished in the head of a mail still queued: the try counts before it is made, so a receiver
  // on its last try is one of these until its result is marked.
  std::set<std::string> settling;
  // Whether the receiver of a status line (its mark still '?' or '>' while settling) waits.
  bool Waits(const std::string &address, char mark) const;
};
QueuedReceivers WaitingReceivers(const std::vector<SentQueueMail> &mails);

// own: the requester's record of the stored copy (OwnSentCopy) of mail mailindex; head: its head path.
std::string SendCheckQueueLine(CGI *c, int32_t own, int32_t mailindex, const char *head);
