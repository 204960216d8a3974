// Which mails and list entries a request names: the "index" field, or the check boxes of a list
// page (fields whose name begins with a prefix such as "Check", without regard to case, followed
// by a number: a sign and digits; the field's value is not used).
#pragma once

#include <cstdint>
#include <vector>

class CGI;

// The numbers of every field name beginning with prefix, in request order.
std::vector<int32_t> CheckedNumbers(CGI *cgi, const char *prefix);
// Marks for positions 0..count-1 named by a prefix field.
std::vector<char> CheckedMarks(CGI *cgi, const char *prefix, int32_t count);
// Positions in the loaded mailbox index of the mails an action treats: with "index", the first
// record of that mail index (every such record when all is set); else each record whose mail
// index some Check field names, in index order, once.
std::vector<int32_t> SelectedMails(CGI *cgi, int all);
// The field read as a decimal number from its leading sign and digits (0 without digits); 1 when
// the field is present.
int FieldNumber(CGI *cgi, const char *name, int32_t *value);
