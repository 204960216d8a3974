// Delivery status marks: the character at the front of a recipient's status line in the head of
// a sender's stored copy, and the ten-digit number at its end (the time of the mark), written in
// place as delivery proceeds; or, in deferred mode, a small report file in TEMPDIR report/ that
// the RETURN role applies later.
//
// Status codes: 0 '*' delivered, 1 '#', 2 '=', 3 '~', 4 '$', 5 '&', 6 ':', 7 '+', 8 '.', 9 '-',
// negative '>' (being sent), above 9 '/' (cancelled: written over every '?' and '>' line). A '/'
// line takes no later mark but a delivery's '*'.
//
// Error contract: nothing is logged. A head that cannot be opened, whose first line is not the
// copy's time or whose sender differs, or that has no matching line, is left untouched; a report
// whose file cannot be created (or whose addresses could name another folder) is not written.
// No lock is taken: every write is one byte or ten bytes inside an existing line.
#pragma once

// The delivery status character of a status code.
char StatusCharacter(long code);

// mode non-zero marks the head of stored copy `fn` (time `rt`) at once; mode 0 writes the report
// file. sm sender, rm recipient, rcvidx the received index, index the relay-mailing copy number
// (-1 none). Does nothing when rt is 0.
void SendingReport(long mode, long fn, long rt, const char *sm, const char *rm, long code, long rcvidx,
                   long index);
// The same with the current time given.
void SendingReportAt(long mode, long fn, long rt, const char *sm, const char *rm, long code, long rcvidx,
                     long index, long now);
