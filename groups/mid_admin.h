// What the units of the mid console share (groups/mid_*.cpp): its fixed texts in both languages,
// the value escapes of its pages, the links it builds and the rules it applies to named accounts.
//
//   MT: a fixed text in the language LANGUAGE selects (English when set, else Korean in EUC-KR).
//   MidLink: the program path with the login token and '?', the start of every link it prints.
//   CapacityShare: an account's share in a quota, its KB / 1024 cut toward zero.
//   MidMayManage: whether an account (its ID and board group) is in a mid administrator's scope:
//     his board group, and never the administrator's own mailbox (EMAILID), which takes the
//     postmaster's and abuse desk's mail whatever group the console puts it in.
//   FillText: a language-pack text with its %d and %s filled in order by the given values (the
//     pack's text is never used as a format of its own).
//
// Nothing here logs or fails.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

class CGI;

enum MidTextId {
#define MID_TEXT(id, en, ko) id,
#include "mid_texts.def"
#undef MID_TEXT
};

const char *MT(MidTextId id);

std::string MidLink(const CGI *cgi);
inline int32_t CapacityShare(int32_t kb) { return kb / 1024; }
bool MidMayManage(const char *id, int32_t boardgroup, int32_t group);

std::string FillText(const char *text, std::initializer_list<std::string> values);
