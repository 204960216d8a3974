// Recounting an account's mail sizes from the bodies on disk, shared by the console's and the mid
// administrators' resum work (one account, or each of a list).
#pragma once

#include <cstdint>
#include <functional>

#include "userdata.h"

class CGI;

// The size of a mail body: in the account's own store, else (an account still in the old shared
// layout) in the shared store; 0 when it is in neither.
int64_t MailBodySize(const char *id, const SECTION800 &m);

struct MailboxResum {
  int32_t before = 0;   // records in the index before
  int32_t kept = 0;     // records left
  int64_t mail_kb = 0;  // the bodies found
  int64_t web_kb = 0;   // the web folder, when it counts against the quota
  bool web_counted = false;
};

// Sets each record's FileSize (index and mirror) from its body and the session's UseDiskSize from
// the total. With drop_missing, records without a body leave the index; otherwise they stay as
// they were. `each` is told of every record it sized. Writes nothing else: the caller saves the
// account under its lock.
MailboxResum ResumMailbox(CGI *cgi, const char *id, bool drop_missing,
                          const std::function<void(const SECTION800 &)> &each = nullptr);
