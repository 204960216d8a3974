// The delivery-status page's line on the queued copy of a sent mail: while the mail waits in the
// send queue, or as a mass mailing's parts in the list queue, its tries, its next try and the last
// refusal or failure, with "try now" for a mail waiting for a later try. "TryNow" in a POST with the
// session's form key makes it due at once. For parts the line tells the most tries of a part, the
// earliest next try and the first part's failure.
//
// Error contract: a mail no longer queued (or a queued mail of another sent copy under the same
// index) prints nothing and is not touched; nothing fails.
#pragma once

#include <cstdint>
#include <string>

class CGI;

// own: the requester's record of the stored copy (OwnSentCopy) of mail mailindex; head: its head path.
std::string SendCheckQueueLine(CGI *c, int32_t own, int32_t mailindex, const char *head);
