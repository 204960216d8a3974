// The state of one call of CGI::RealCreateMail and the steps its units share
// (webmail/compose_writer.cpp, compose_receivers.cpp, compose_mime.cpp, compose_attachments.cpp).
//
// Error contract: the steps that can end the mail return 0 when they went on and a negative
// result of RealCreateMail (-1 .. -4) when the mail ends; they show their own error page (when
// printoption asks for pages) and log what the user cannot see. Nothing is half-written: the body
// goes into a temporary file that is renamed only when the whole mail is written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "compose_mail.h"
#include "header_words.h"

class CGI;

struct ComposeRun {
  SMTPMAILDATA *smd = nullptr;
  long cat = 0;
  int64_t mailtime = 0;
  long tag = 0;
  // Receivers: the array, its limit, the duplicate set (lower-cased addresses) and the counters.
  std::vector<RECVMAIL> rm;
  size_t limit = 0;
  long total = 0, to = 0, cc = 0, bcc = 0;
  std::unordered_set<std::string> seen;
  int limitshown = 0;  // the limit page is shown once
  // The written files: the mail index, final paths and the body's temporary stream.
  int32_t index = -1;
  std::string bodypath, headpath;
  FILE *bf = nullptr;
  std::string boundary1, boundary2;
  bool utf8 = false;
  // Attachments: the big state, this call's link files (removed when the mail is undone), the
  // time stamp of their names and the growth of the disk use that failed the quota.
  int big = 0;
  int64_t attachtotal = 0;
  std::vector<std::string> madelinks;
  std::string stamp;
  int64_t quotagrowth = 0;
};

// The sender's account ID, or "" without a loaded account.
std::string ComposeUserId(CGI *cgi);
// Whether progress output of bit `bit` is on (printoption and PRINTMAKE).
bool ComposeProgress(const ComposeRun &run, int32_t bit);
// The error page with a numbered text (when printoption asks for pages).
void ComposeErrorPage(CGI *cgi, const ComposeRun &run, const char *text);

// LPS(num), a format with one %d, filled with n.
std::string ComposeNumberText(int32_t num, int64_t n);

// Receiver stage: 0, or -1, -2, -3.
int32_t ExpandReceivers(CGI *cgi, ComposeRun &run);
// The MIME body up to the end of the alternative part (headers, text and HTML parts), or the
// whole body of a relay mailing without parsing. 0, or -4 (quota of link files).
int32_t WriteComposedParts(CGI *cgi, ComposeRun &run);
// Forward staging, the size test and the link conversion, before the body (0 or -4).
void StageForwardedMails(CGI *cgi, ComposeRun &run);
int32_t PrepareAttachments(CGI *cgi, ComposeRun &run);
// The link table at the top of the HTML part.
void WriteLinkTable(CGI *cgi, ComposeRun &run);
// The attachment parts and the end of the mail.
void WriteAttachmentParts(CGI *cgi, ComposeRun &run);
// Removes this call's link files (undo).
void RemoveMadeLinks(ComposeRun &run);
// Text converted for the mail's charset: EUC-KR and its references to UTF-8 when the mail is
// UTF-8 (asked for, or its text holds characters EUC-KR lacks), else unchanged.
std::string ComposeBodyText(const ComposeRun &run, const char *text);
// A header text in the charset it leaves in: UTF-8 when the mail is or the text holds characters
// EUC-KR lacks; a foreign text (convert unset) in the mail's own charset.
HeaderText ComposeHeaderValue(const ComposeRun &run, const char *text, bool convert);
// Writes text into the body through the session's body writer in mode `mode` (quoted-printable
// while the HTML part that keeps placeholders is written).
void ComposePut(CGI *cgi, ComposeRun &run, const char *text, int32_t mode);
// The resolved path of a web-folder file the user may attach (in WEBDIR<ID>/ or the common
// folder of the user's board group), or "" (logged) when it lies elsewhere or does not exist.
std::string ComposeWebFolderFile(CGI *cgi, const std::string &line);
