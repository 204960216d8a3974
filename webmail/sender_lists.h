// The sender lists of section 900: one table holds both kinds, an allow ("pass") entry being '*'
// followed by the address or domain, a reject entry the bare text. Compares ignore case; a new
// entry holds at most 63 characters. Used by the mail actions (allow or block a mail's sender)
// and by the pass and reject pages.
//
// Error contract: nothing is logged; results say what happened, the caller prints the page.
#pragma once

#include <cstdint>
#include <vector>

#include "userdata.h"

enum SenderListResult : int32_t {
  SENDER_ADDED = 0,      // a new entry was appended
  SENDER_CONVERTED = 1,  // the entry of the other kind became this kind
  SENDER_PRESENT = 2,    // an entry of this kind was there already: nothing changed
  SENDER_FULL = 3,       // the table is at its limit: nothing changed
};

// Position of the entry of kind pass (1) or reject (0) for text, or -1.
int32_t FindSenderEntry(const USERDATA &ud, const char *text, int pass);
// Makes text an entry of kind pass (1) or reject (0): converts the other kind's entry when there
// is one, else appends (growing the table's array by one record).
SenderListResult AddSenderEntry(USERDATA *ud, const char *text, int pass);
// Removes the entries whose positions are marked (marks.size() may be below the count); the rest
// keep their order. The number removed.
int32_t RemoveSenderEntries(USERDATA *ud, const std::vector<char> &marks);
// Converts the marked entries of the other kind into kind pass (1) or reject (0); the number
// converted.
int32_t ConvertSenderEntries(USERDATA *ud, const std::vector<char> &marks, int pass);
// Appends one zeroed record to a section array that holds count records and room for one more,
// keeping room for one more again; the new record's address.
template <typename T>
T *AppendSectionRecord(T **array, int32_t *count);
