// The one reader of a personal mailing list's file (./data/userd/<ID>/ml/<name>), for the composer
// that sends to the list and for the upload that says what it read: the file is UTF-8 (with or
// without its byte-order mark) or EUC-KR, told per file; lines are read as a list file (empty
// lines and those beginning with ';', '#', a blank or a tab skipped); a first row of column titles
// is passed over; every other line is read as CSV (a spreadsheet quotes a name that holds a
// comma): the first cell read like a receiver item (an account ID completed with the domain), the
// name the second cell. Pure: no files, no logging.
#pragma once

#include <functional>
#include <string>

// One line of a list as read: usable with its address and name, or not (no usable address).
struct MailingListLine {
  bool usable = false;
  std::string address;
  std::string name;
  std::string text;  // the line itself, in the stored form
};

// What the reader found besides the lines.
struct MailingListRead {
  bool utf8 = false;  // the file was read as UTF-8
  std::string title;  // the row of column titles passed over, empty when none was
};

// Reads the bytes of a list, handing each line to `each` in order until it returns false.
MailingListRead ReadMailingList(const std::string &bytes, const std::string &domain,
                                const std::function<bool(const MailingListLine &)> &each);

// A line of a mailing list or relay-mailing list read as CSV; false when it holds no usable address.
bool SplitListLine(const char *line, const std::string &domain, std::string *address, std::string *name);
