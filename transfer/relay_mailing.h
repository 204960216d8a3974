// Relay mailing: a relayed mail of an authenticated session turned into a mass mailing. The SMTP
// session stores the mail's content per recipient in a content set and lists the recipient in the
// relay-mailing list; the web role sends the mailing (StartRelayCheck, or the LIST role's
// StartRelayMailingList), and the outbound client fills the ^m ^b ^f ^a markers of the queued
// mailing from the same content set.
//
// Content set of recipient r in list "<sender>^<subject>": files in TEMPDIR content/<sender>^<subject>/
// named "<r>^<subject>.<kind>.<slot>" with kind mail, body, file<k> or sadd and slot 00..99.
//   mail      the whole mail in transmission form (a copy of the relay spool body)
//   body      line 1 the part's charset, then (plain text) "<pre>", the decoded text, "</pre>"
//   file<k>   line 1 the attachment's file name, line 2 "base64" or "7bit", then its encoded lines
//   sadd      one line: the recipient addition (the subject's text after '|')
// Files are written whole to a temporary name, synced and renamed, so a mailing never reads half
// a file. Names that would leave the content folder (a '/', '\', "..", a leading '.', a control
// character) are refused: the store functions then return -1.
#pragma once

#include <cstdint>
#include <string>

#include "email_parse.h"

// The list subject of a mail's subject: the characters a file name cannot hold, control
// characters, a leading dot and dot runs turned into '_'.
std::string RelayListSubject(const std::string &subject);
// 1 when text is fit to be one part of a content-set path.
int RelayNameSafe(const std::string &text);
// The receiver list of relay mailing `name` (sender^subject) in TEMPDIR list/ that the web role
// sends: the one the LIST role took ("<name>.taken", kept until a call sends it), else the one
// sessions add to ("<name>.list").
std::string RelayListToSend(const std::string &name);
// Called under the list lock: the list sessions add to becomes the taken one, unless a taken one
// still waits. From then on a session's line starts a new list, so no line comes while the web
// role reads the taken list (a lock that lapses, or a call that times out, leaves none behind).
// 1 when a taken list waits to be sent.
int TakeRelayList(const std::string &name);
// The content-set file of kind ("mail", "body", "file0", "sadd" ...) and slot; "" when sender,
// subject or recipient is not fit for a path.
std::string RelayContentFile(const std::string &sender, const std::string &subject, const std::string &recipient,
                             const std::string &kind, int32_t slot);
// The content folder of a list: TEMPDIR content/<sender>^<subject>/ ("" when unfit).
std::string RelayContentFolder(const std::string &sender, const std::string &subject);

// body: the relay spool body bytes; datastart: where its data (after the trace headers) begins,
// the origin of the parts' ReadPoint and TailPoint. now: the session clock (slots older than
// SENDTIMEOUTLIST are expired first).
// The whole mail into the first free "mail" slot; the slot, or -1.
int32_t StoreMailEML(const std::string &body, const std::string &sender, const std::string &recipient,
                     const std::string &subject, int64_t now);
// Part `part` decoded into the first free "body" slot (mode 1 HTML, 0 plain text in <pre>); the
// slot, or -1.
int32_t StoreMailBody(const std::string &body, int64_t datastart, const std::string &sender,
                      const std::string &recipient, const std::string &subject, const EMAILDATASTRUCT &part, int mode,
                      int64_t now);
// The TailPoint of the mail's last part `part`, taking in the mail's last line: the parser takes a
// body line only once something follows it, so a part that only one line (no boundary line)
// and the end-of-data line follow owns that line. Any other part keeps its TailPoint.
int32_t PartTailWithLastLine(const std::string &body, int64_t datastart, const EMAILDATASTRUCT &part);
// Attachment number seq of slot index; index, or -1.
int32_t StoreMailAttach(const std::string &body, int64_t datastart, const std::string &sender,
                        const std::string &recipient, const std::string &subject, int32_t seq, int32_t index,
                        const EMAILDATASTRUCT &part);
// The addition line of slot index; index, or -1 (also for an empty addition).
int32_t StoreMailAddition(const std::string &sender, const std::string &recipient, const std::string &subject,
                          int32_t index, const std::string &addition);

// Asks the web role to send the relay mailing of list name (sender^subject) as the account `id`.
// 1 when it answered code 0, else 0; logs to LOGFNs.
int StartRelayCheck(const std::string &name, const std::string &id, int32_t orgfile);
