// The receiver lines of a sent mail's stored copy, as the delivery-status page and its CSV read
// them: the status character in front (what delivery made of the receiver), the receiver written
// as address(name), a blank and a ten-digit field (the time of the mark; a delivery marked by an
// older version holds the receiving mailbox's index instead).
//
//   SendCheckMarkOf     the category, fail class, icon, labels, comment and retry selector of a mark
//   ParseReceiverLine   one line into its parts (pure; never fails)
//   CutCopySuffix       "addr_03" into "addr" and 3 (a relay mailing's copy number)
//
// Categories: 0 unrecognised, 1 new, 2 success, 3 fail, 4 read, 5 cancelled, 6 retry. Fail
// classes 1..7 (DNS, network, site, sender, spam or temporary, receiver, policy), 0 for others.
// Texts are EUC-KR (Korean) or ASCII (English).
#pragma once

#include <cstdint>
#include <string>

enum SendCheckSelector : int32_t {
  SEL_OLD = 0,
  SEL_NEW,
  SEL_DNS,
  SEL_NET,
  SEL_SITE,
  SEL_SEND,
  SEL_SPAM,
  SEL_RECV,
  SEL_POL,
  SEL_COUNT
};

struct SendCheckMark {
  char mark;              // 0 for the row of every other character
  int32_t category;
  int32_t failclass;      // 0 unless category 3
  const char *icon;
  const char *label_ko;
  const char *label_en;
  const char *comment_ko; // "" when there is none
  const char *comment_en;
  int32_t selector;       // SendCheckSelector
};

constexpr int32_t SENDCHECK_CATEGORIES = 7;
constexpr int32_t SENDCHECK_FAILCLASSES = 8;  // 1..7 used

const SendCheckMark &SendCheckMarkOf(char c);
// The icon of category 1..6 (the one its rows show); "" for any other number.
const char *SendCheckCategoryIcon(int32_t category);
// The request field of a retry selector ("selold", "selnew", ...).
const char *SendCheckSelectorName(int32_t selector);

struct ReceiverLine {
  char mark = 0;
  std::string field;     // the receiver: from the second character (blanks skipped) to the next blank
  bool hasnumber = false;
  int64_t number = 0;    // the digit field after that blank
  std::string address;   // the field before its first '(' (the whole field without one)
  std::string name;      // from that '(' on, "(" and ")" kept; empty without '('
  std::string bare;      // the text between '(' and ')' (at most 127 characters)
};

// line without its line end.
void ParseReceiverLine(const char *line, ReceiverLine *out);
// The copy number of an address ending in '_' and two digits: the address loses the three
// characters and the number (0..99) is given; else -1 and the address unchanged.
int32_t CutCopySuffix(std::string *address);
