// The rules of the endpoints a request reaches without a login (query fields DL, RM, DM): the
// read-beacon image, the walk of a sender's stored-copy head, the link records of large
// attachments, and the places a download may come from. Pure functions over bytes and names, so
// the endpoints (web/public_downloads.cpp, web/read_notices.cpp) and the login's sweep share them.
//
// Error contract: nothing here logs or touches a file. Results are 1 / 0 as stated; a malformed
// head or record is simply "no match".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "path_jail.h"

// The 1x1 GIF87a picture the read beacon answers with.
constexpr size_t READ_BEACON_GIF_SIZE = 35;
extern const uint8_t kReadBeaconGif[READ_BEACON_GIF_SIZE];

// Pieces in which downloads and pages are sent.
constexpr size_t DOWNLOAD_PIECE = 1024;
// Subject kept from a stored-copy trailer line.
constexpr size_t COPY_SUBJECT_MAX = 63;

// What the walk of a stored-copy head found.
struct CopyRecipient {
  size_t line_start = 0;  // offset of the matched recipient line in the head
  size_t line_len = 0;    // its length without CR and LF
  char status = 0;        // its status character
  std::string address;    // the matched address as the line holds it (".c" kept, "_NN" removed)
  int relay = 0;          // a trailer line marks the mail as a relay mailing
  std::string subject;    // from the trailer line, at most COPY_SUBJECT_MAX characters
};

// Walks the head of a stored copy: line 1 must be the time rt and the sender of line 2 (up to its
// first ',') must equal sm without regard to case, else -1. Then the section after the first empty
// line: trailer lines ('[') give the subject and the relay mark, recipient lines are compared with
// rm (case ignored; a valid "_NN" suffix removed; an address ending ".c"/".C" also matches rm
// without it); idx 0..99 requires that NN, any other idx takes the first match. 1 with *out filled
// at the first match, 0 when no line matched (out->subject and relay still filled).
int FindCopyRecipient(const std::string &head, int64_t rt, const char *sm, const char *rm, int32_t idx,
                      CopyRecipient *out);

// The decimal a request field holds: 1 with *value for optional '-' and 1..10 digits within the
// 32-bit range, else 0.
int ParseRequestNumber(const char *text, int64_t *value);

// The fields of a refusal link as a sent mail carries them (its confirmation page is shown without
// a login): rn an account ID, fn a mail index of 0 or more, rt a mail time above 0, dn and sm each
// exactly one mail address, idx absent (null) or 0..99, k a link key's form (LINK_KEY_DIGITS
// lower-case hex digits; whether it holds is the refusal endpoint's check). 1 when all hold, else 0.
int RefusalLinkValid(const char *rn, const char *fn, const char *rt, const char *dn, const char *sm, const char *idx,
                     const char *k);

// A link record: line 1 the linked file's path, then "address validity left" lines. Looks for the
// first line whose address equals rm (case ignored). 1 when now < rt + validity and left > 0: the
// line in *bytes is rewritten as "%s %03d %03d" with one download less and *path receives line 1;
// 0 refused (no such line, expired or used up, no path line); *bytes is then unchanged.
int ConsumeLinkRecord(std::string *bytes, const char *rm, int64_t rt, int64_t now, std::string *path);

// The login's sweep of link records: 1 when the record named `name` (its creation time is the
// number before its first '_') has expired at `now`: creation time + validity (the number after
// the first blank of the record's second line; 0 when there is none) not later than now. A name
// without a leading number and '_' has no creation time and counts as expired.
int LinkRecordExpired(const char *name, const std::string &bytes, int64_t now);
// Whether a link record's file may be removed with the record: the path lies in the owner's
// link folder (root = WEBDIR + id + "/_link/") and its name holds "_atc_" or "_wfa_"; *clean
// receives the path lower-cased with '/' only, as the file was made.
int LinkFileRemovable(const std::string &path, const std::string &root, std::string *clean);


// 1 when name ends (case ignored) in ".bmp", ".gif", ".jpg", ".jpeg" or ".png".
int IsWebImageName(const char *name);
