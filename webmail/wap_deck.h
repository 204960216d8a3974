// The pieces of the small-phone pages that need no session: the labels in the server's language,
// the escaping of texts for a WML deck or a small HTML page, and which mails a page of a folder
// lists. Pure functions; nothing is logged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "userdata.h"

// Mails listed on one page of a folder.
constexpr int32_t WAP_MAILS_PER_PAGE = 5;
// Bytes of a mail's text a deck shows at most.
constexpr size_t WAP_BODY_MAX = 16384;

enum WapLabel : int32_t {
  WAP_LOGIN,
  WAP_LOGOUT,
  WAP_MAILBOX,
  WAP_FOLDERS,
  WAP_WRITE,
  WAP_READ,
  WAP_REPLY,
  WAP_SUBJECT,
  WAP_BODY,
  WAP_SEND,
  WAP_PREVIOUS,
  WAP_NEXT,
  WAP_LABELS
};
// The label in EUC-KR: Korean, or English when english is set.
const char *WapText(WapLabel label, int english);

// text made safe for the page: for WML (wml 1) '&', '<', '>', '"' and '\'' as entities and '$'
// doubled (WML reads "$(name)" as a variable), control bytes but tab and line feed dropped; for
// HTML the same entities. Other bytes (EUC-KR among them) are kept.
std::string WapEscape(int wml, const std::string &text);

// Positions in list (count records) of the mails of folder box (Directory box + 1) that page
// shows, newest record first: the k-th mail of the folder belongs to page k / WAP_MAILS_PER_PAGE.
std::vector<int32_t> WapPageMails(const SECTION800 *list, int32_t count, int32_t box, int32_t page);
