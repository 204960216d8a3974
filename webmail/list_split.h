// The split of a mass mail into parts of the list queue (webmail/list_split.cpp): the pure
// distribution of the staged head's receiver lines over parts and branch files, and the hand-over
// that writes them.
//
// Error contract: the pure rules never fail. HandOverSplitMail writes every part durably under its
// mailing lock (branch files and head first, body last) and removes the staged pair only when
// every new part was written; otherwise it takes back the parts it wrote, keeps the pair and logs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compose_mail.h"

class CGI;

constexpr int32_t SPLIT_MAX_PARTS = 100;
constexpr int32_t SPLIT_MAX_BRANCH = 99;

struct SplitRules {
  int32_t parts = 1;         // PARSEND
  int32_t special = 0;       // MAXSPECRECVCH when 1 <= it < parts, else 0
  int32_t branchqty = 0;     // PARBRANCHQTY; not used for a relay mailing
  bool relay = false;        // writes every part, empty ones too
  int32_t receiverqty = 0;   // the mail's receivers (ends a non-relay split)
  bool notiid = false;       // one receiver line more than receiverqty
};

// One part: files[0] the receiver lines of its head, files[k] those of branch k.
struct SplitPart {
  std::vector<std::string> files;
};

// The part of receiver line u (0 for the first), whose text is line.
int32_t SplitPartOf(const std::string &line, size_t u, const SplitRules &r);
// The parts the receiver lines (each with its line end) go to, in order; a non-relay split ends
// at the part that takes its last receiver.
std::vector<SplitPart> SplitReceivers(const std::vector<std::string> &lines, const SplitRules &r);
// The rules of the settings and configuration for a mail.
SplitRules SplitRulesFor(const SMTPMAILDATA &m);

// The split hand-over of the staged mail m->FnSector (a mass mail).
void HandOverSplitMail(CGI *cgi, SMTPMAILDATA *m);
