// The server settings form: one table of labelled rows in eight groups, each row showing its
// settings in the posted unit with the unit and the usual and largest value, the list files in
// text areas. Labels, hints and headings are English with SPECLANGUAGE set, else Korean; the
// options of the selects are language-pack texts. Every value is printed escaped (a list file
// holding markup shows as text); the remote-control key is never printed.
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cgi.h"
#include "config.h"
#include "language_pack.h"
#include "process.h"
#include "root_settings.h"
#include "rootsession.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

// ShowRootModifyEnv chooses the cells of a row by its kind. A ROW_MORE row gets no label cell of
// its own, because the label of the ROW_TWO row before it spans both, so the two must stay next to
// each other in kForm. Anything between them would shift the columns of the table.
enum RowKind : uint8_t {
  ROW_HEAD,      // a group heading
  ROW_PLAIN,     // a label and its inputs
  ROW_REQUIRED,  // the same, the label marked '*'
  ROW_SMS,       // shown only with an SMS account
  ROW_TWO,       // the first of two rows under one label
  ROW_MORE,      // the second of them
};

// A body is printed as it stands but for its places: {Param} the input of a parameter of the
// settings table (or the text area of a list file), {Param@N} a select whose options are the
// language-pack texts from N on, {Param#N} a select of the numbers 1..N, {Param%N} a text input of
// maxlength N, {=NAME} a value (DOMAIN, MAXACCMAIL, KXRCVQTYLIMIT, KXSMTPQTYLIMIT).
struct FormRow {
  // PrintBody does not look at the kind. It matters only to the loop in ShowRootModifyEnv, which
  // decides there whether the row is shown and what goes before the body.
  RowKind kind;
  // Printed without escaping, so a character that is special in HTML has to be written as an
  // entity here. Both are null in a ROW_MORE row, where they are not read.
  const char *en, *ko;            // heading or label
  // The loop tests note_en alone and then prints the note of the chosen language, so either both
  // are set or both are null.
  const char *note_en, *note_ko;  // the label's second line
  // Null in a heading, which the loop finishes before it gets to PrintBody. Every other kind needs
  // both bodies, since PrintBody builds a std::string from the pointer it is given.
  const char *body_en, *body_ko;
};

// A heading takes the full width of the table and has neither note nor body.
#define HEAD(en, ko) {ROW_HEAD, en, ko, nullptr, nullptr, nullptr, nullptr}
// For a body with words in it, which needs one version per language. Both versions must hold the
// same places, otherwise a setting could be edited in one language and be absent from the form in
// the other.
#define ROW(en, ko, ben, bko) {ROW_PLAIN, en, ko, nullptr, nullptr, ben, bko}
// The one body serves both languages, as it consists of places and signs without words. The star
// is added when the row is printed and is not part of the label.
#define REQ(en, ko, b) {ROW_REQUIRED, en, ko, nullptr, nullptr, b, b}
// The note stands under the label in the same cell, and the body is shared by both languages.
#define NOTE(en, ko, nen, nko, b) {ROW_PLAIN, en, ko, nen, nko, b, b}
// One body for both languages and no note. This suits a row whose input needs no words around it,
// or a select whose words come from the language pack.
#define ONE(en, ko, b) {ROW_PLAIN, en, ko, nullptr, nullptr, b, b}

// Rows appear on the page in this order, and a heading holds for the rows up to the next one. The
// settings table may be ordered differently, since places are looked up by name. Limits written
// out in the hints, such as 120 hours for CookieTTL, repeat the range rules of kRows and have to
// be changed together with them. Korean texts are hex escapes, and such an escape goes on for as
// long as hex digits follow, so a digit or a letter from a to f directly after one needs a new
// string literal.
const FormRow kForm[] = {
    HEAD("Base setting", "\xb1\xe2\xba\xbb \xbc\xb3\xc1\xa4"),
    REQ("Base domain", "\xb1\xe2\xba\xbb \xb5\xb5\xb8\xde\xc0\xce", "{Domain}"),
    ONE("Mailserver IP", "\xb8\xde\xc0\xcf\xbc\xad\xb9\xf6 IP", "{CheckDomain}"),
    REQ("Admin name", "\xb0\xfc\xb8\xae\xc0\xda \xc0\xcc\xb8\xa7", "{Name}"),
    REQ("Admin email", "\xb0\xfc\xb8\xae\xc0\xda \xb8\xde\xc0\xcf", "{EmailID}@{=DOMAIN}"),
    NOTE("Extra domain", "\xc3\xdf\xb0\xa1 \xb5\xb5\xb8\xde\xc0\xce", "(Put one at each line)",
         "(\xc7\xd1 \xc1\xd9\xbf\xa1 \xc7\xcf\xb3\xaa\xbe\xbf)", "{MultiDomain}"),
    HEAD("New account default value", "\xbb\xf5 \xb0\xe8\xc1\xa4 \xb1\xe2\xba\xbb\xb0\xaa"),
    ROW("Max mails", "\xc3\xd6\xb4\xeb \xb8\xde\xc0\xcf \xbc\xf6", "{MaxMail} (Normal:1000, Max:{=MAXACCMAIL})",
        "{MaxMail} (\xba\xb8\xc5\xeb:1000, \xc3\xd6\xb4\xeb:{=MAXACCMAIL})"),
    ROW("Max mailboxes", "\xc3\xd6\xb4\xeb \xb8\xde\xc0\xcf\xc7\xd4 \xbc\xf6", "{MaxDirectory} (Normal:10, Max:100)",
        "{MaxDirectory} (\xba\xb8\xc5\xeb:10, \xc3\xd6\xb4\xeb:100)"),
    ROW("Max addressbooks", "\xc3\xd6\xb4\xeb \xc1\xd6\xbc\xd2\xb7\xcf \xbc\xf6",
        "{MaxAddress} (Normal:100, Max:10000)", "{MaxAddress} (\xba\xb8\xc5\xeb:100, \xc3\xd6\xb4\xeb:10000)"),
    ROW("Max groups", "\xc3\xd6\xb4\xeb \xb1\xd7\xb7\xec \xbc\xf6", "{MaxGroup} (Normal:10, Max:1000)",
        "{MaxGroup} (\xba\xb8\xc5\xeb:10, \xc3\xd6\xb4\xeb:1000)"),
    ROW("Max ext POP3s", "\xc3\xd6\xb4\xeb \xbf\xdc\xba\xce POP3 \xbc\xf6", "{MaxPop} (Normal:5, Max:1000)",
        "{MaxPop} (\xba\xb8\xc5\xeb:5, \xc3\xd6\xb4\xeb:1000)"),
    ROW("Max filters", "\xc3\xd6\xb4\xeb \xc7\xca\xc5\xcd \xbc\xf6", "{MaxFilter} (Normal:100, Max:1000)",
        "{MaxFilter} (\xba\xb8\xc5\xeb:100, \xc3\xd6\xb4\xeb:1000)"),
    ROW("Max denied senders", "\xc3\xd6\xb4\xeb \xbc\xf6\xbd\xc5 \xb0\xc5\xba\xce \xbc\xf6",
        "{MaxReject} (Normal:100, Max:1000)", "{MaxReject} (\xba\xb8\xc5\xeb:100, \xc3\xd6\xb4\xeb:1000)"),
    ROW("Max capacity", "\xc3\xd6\xb4\xeb \xbf\xeb\xb7\xae", "{TotalDiskSize} MB (Normal:10, Max:2000000)",
        "{TotalDiskSize} MB (\xba\xb8\xc5\xeb:10, \xc3\xd6\xb4\xeb:2000000)"),
    ONE("State", "\xbb\xf3\xc5\xc2", "{state@411}"),
    ONE("RBL/SPF check", "RBL/SPF \xb0\xcb\xbb\xe7", "{BlockJunkOutlaw@492}"),
    ONE("Spam/Virus", "\xbd\xba\xc6\xd4/\xb9\xd9\xc0\xcc\xb7\xaf\xbd\xba", "{BlockJunk@492}"),
    HEAD("Webmail setting", "\xc0\xa5\xb8\xde\xc0\xcf \xbc\xb3\xc1\xa4"),
    ONE("Webmail approach", "\xc0\xa5\xb8\xde\xc0\xcf \xc1\xa2\xb1\xd9", "{DenyWebmail@498}"),
    ONE("Using IP session", "IP \xbc\xbc\xbc\xc7 \xbb\xe7\xbf\xeb", "{UseIP@483}"),
    ROW("Using cookie session", "\xc4\xed\xc5\xb0 \xbc\xbc\xbc\xc7 \xbb\xe7\xbf\xeb",
        "{UseCookie@483} Effective period {CookieTTL} hours (Normal:24, Max:120)",
        "{UseCookie@483} \xc0\xaf\xc8\xbf \xb1\xe2\xb0\xa3 {CookieTTL}\xbd\xc3\xb0\xa3 (\xba\xb8\xc5\xeb:24, "
        "\xc3\xd6\xb4\xeb:120)"),
    ONE("Using auth session", "\xc0\xce\xc1\xf5 \xbc\xbc\xbc\xc7 \xbb\xe7\xbf\xeb", "{UseAuth@486}"),
    ROW("Max receives", "\xc3\xd6\xb4\xeb \xb9\xde\xb4\xc2 \xbb\xe7\xb6\xf7 \xbc\xf6",
        "{MaxReceiver} (Normal:1000, Max:{=KXRCVQTYLIMIT})",
        "{MaxReceiver} (\xba\xb8\xc5\xeb:1000, \xc3\xd6\xb4\xeb:{=KXRCVQTYLIMIT})"),
    ROW("Attachment limit", "\xc3\xb7\xba\xce \xc6\xc4\xc0\xcf \xc7\xd1\xb5\xb5",
        "{MaxAttachSize} MB (Normal:0, Max:100)", "{MaxAttachSize} MB (\xba\xb8\xc5\xeb:0, \xc3\xd6\xb4\xeb:100)"),
    ONE("Using trashbox", "\xc8\xde\xc1\xf6\xc5\xeb \xbb\xe7\xbf\xeb", "{UseTrash@474}"),
    ONE("EML file preservation", "EML \xc6\xc4\xc0\xcf \xba\xb8\xc1\xb8", "{KeepEML@474}"),
    ROW("Unlimited webfolder", "\xc0\xa5\xc6\xfa\xb4\xf5 \xbf\xeb\xb7\xae \xb9\xab\xc1\xa6\xc7\xd1",
        "{FreeWFCapa} The capacity of webfolder does not be added on the account capacity.",
        "{FreeWFCapa} \xc0\xa5\xc6\xfa\xb4\xf5 \xbf\xeb\xb7\xae\xc0\xbb \xb0\xe8\xc1\xa4 \xbf\xeb\xb7\xae\xbf\xa1 "
        "\xb4\xf5\xc7\xcf\xc1\xf6 \xbe\xca\xbd\xc0\xb4\xcf\xb4\xd9."),
    ROW("Deny new account", "\xbb\xf5 \xb0\xe8\xc1\xa4 \xb0\xc5\xba\xce",
        "{DenyNewAcc} The registeration of new account at the login page is denied.",
        "{DenyNewAcc} \xb7\xce\xb1\xd7\xc0\xce \xc8\xad\xb8\xe9\xbf\xa1\xbc\xad \xbb\xf5 \xb0\xe8\xc1\xa4\xc0\xbb "
        "\xb5\xee\xb7\xcf\xc7\xd2 \xbc\xf6 \xbe\xf8\xbd\xc0\xb4\xcf\xb4\xd9."),
    HEAD("POP3 client setting", "POP3 \xc5\xac\xb6\xf3\xc0\xcc\xbe\xf0\xc6\xae \xbc\xb3\xc1\xa4"),
    ONE("POP3 approach", "POP3 \xc1\xa2\xb1\xd9", "{DenyPOP3@498}"),
    ONE("Repeated transmission", "\xc1\xdf\xba\xb9 \xc0\xfc\xbc\xdb", "{SharePOP3@483}"),
    ONE("Mobile repeated transmission", "\xb8\xf0\xb9\xd9\xc0\xcf \xc1\xdf\xba\xb9 \xc0\xfc\xbc\xdb",
        "{MobileSharePOP3@483}"),
    ONE("Transfered mail preservation", "\xc0\xfc\xbc\xdb\xc7\xd1 \xb8\xde\xc0\xcf \xba\xb8\xc1\xb8", "{KeepPOP3@495}"),
    ROW("Transmission mails", "\xc0\xfc\xbc\xdb \xb8\xde\xc0\xcf \xbc\xf6", "{POP3Mails} (Normal:100, Max:10000)",
        "{POP3Mails} (\xba\xb8\xc5\xeb:100, \xc3\xd6\xb4\xeb:10000)"),
    ROW("Mobile transmission mails", "\xb8\xf0\xb9\xd9\xc0\xcf \xc0\xfc\xbc\xdb \xb8\xde\xc0\xcf \xbc\xf6",
        "{MobilePOP3Mails} (Normal:10, Max:10000)", "{MobilePOP3Mails} (\xba\xb8\xc5\xeb:10, \xc3\xd6\xb4\xeb:10000)"),
    ROW("Mobile attachment limit", "\xb8\xf0\xb9\xd9\xc0\xcf \xc3\xb7\xba\xce \xc6\xc4\xc0\xcf \xc7\xd1\xb5\xb5",
        "{MobilePOP3LimitSize} MB (Normal:0, Max:1000)",
        "{MobilePOP3LimitSize} MB (\xba\xb8\xc5\xeb:0, \xc3\xd6\xb4\xeb:1000)"),
    ROW("Relay sender cirtification",
        "\xb8\xb1\xb7\xb9\xc0\xcc \xba\xb8\xb3\xbb\xb4\xc2 \xbb\xe7\xb6\xf7 \xc0\xce\xc1\xf5",
        "{UseRelay@471} check the sender email address by {RelayJunkLevel@510} level",
        "{UseRelay@471} \xba\xb8\xb3\xbb\xb4\xc2 \xbb\xe7\xb6\xf7 \xb8\xde\xc0\xcf \xc1\xd6\xbc\xd2\xb8\xa6 "
        "{RelayJunkLevel@510} \xbc\xf6\xc1\xd8\xc0\xb8\xb7\xce \xb0\xcb\xbb\xe7"),
    ONE("Relay mail storation", "\xb8\xb1\xb7\xb9\xc0\xcc \xb8\xde\xc0\xcf \xc0\xfa\xc0\xe5", "{StoreSelfRelay@501}"),
    ONE("POP3 EML file preservation", "POP3 EML \xc6\xc4\xc0\xcf \xba\xb8\xc1\xb8", "{KeepEMLPOP3@474}"),
    HEAD("Sending setting", "\xb9\xdf\xbc\xdb \xbc\xb3\xc1\xa4"),
    ROW("Response waiting time", "\xc0\xc0\xb4\xe4 \xb4\xeb\xb1\xe2 \xbd\xc3\xb0\xa3",
        "{SocketTimeOut} seconds (Normal:60, Max:600)",
        "{SocketTimeOut}\xc3\xca (\xba\xb8\xc5\xeb:60, \xc3\xd6\xb4\xeb:600)"),
    ROW("Delay time between sending", "\xb9\xdf\xbc\xdb \xb0\xa3 \xc1\xf6\xbf\xac \xbd\xc3\xb0\xa3",
        "{SendDelay} seconds (Normal:10, Max:60); new mail leaves at once, waiting mail is looked at this often",
        "{SendDelay}\xc3\xca (\xba\xb8\xc5\xeb:10, \xc3\xd6\xb4\xeb:60); \xbb\xf5 \xb8\xde\xc0\xcf\xc0\xba "
        "\xb9\xd9\xb7\xce \xba\xb8\xb3\xbb\xb0\xed, \xb1\xe2\xb4\xd9\xb8\xae\xb4\xc2 \xb8\xde\xc0\xcf\xc0\xba "
        "\xc0\xcc \xb0\xa3\xb0\xdd\xb8\xb6\xb4\xd9 \xbb\xec\xc7\xcc\xb4\xcf\xb4\xd9"),
    ROW("Retry", "\xc0\xe7\xbd\xc3\xb5\xb5",
        "In max {ResendTimeOut} hours (Normal:24, Max:168), try {SendTryCount#10} times; the waits between "
        "tries grow from minutes to hours",
        "\xc3\xd6\xb4\xeb {ResendTimeOut}\xbd\xc3\xb0\xa3 (\xba\xb8\xc5\xeb:24, \xc3\xd6\xb4\xeb:168) \xb5\xbf\xbe\xc8 "
        "{SendTryCount#10}\xb9\xf8 \xbd\xc3\xb5\xb5; \xc0\xe7\xbd\xc3\xb5\xb5 \xb0\xa3\xb0\xdd\xc0\xba "
        "\xb8\xee \xba\xd0\xbf\xa1\xbc\xad \xb8\xee \xbd\xc3\xb0\xa3\xc0\xb8\xb7\xce \xc1\xa1\xc1\xa1 "
        "\xb4\xc3\xbe\xee\xb3\xb3\xb4\xcf\xb4\xd9"),
    ROW("Using single MX", "\xb4\xdc\xc0\xcf MX \xbb\xe7\xbf\xeb",
        "{UseSingleMX} Although there are many MX, try to the first MX.",
        "{UseSingleMX} MX\xb0\xa1 \xbf\xa9\xb7\xaf \xb0\xb3\xb6\xf3\xb5\xb5 \xc3\xb9 \xb9\xf8\xc2\xb0 "
        "MX\xbf\xa1\xb8\xb8 \xba\xb8\xb3\xc0\xb4\xcf\xb4\xd9."),
    ROW("Delay time between MX", "MX \xb0\xa3 \xc1\xf6\xbf\xac \xbd\xc3\xb0\xa3",
        "{MultiMXDelay} seconds (Normal:30, Max:120)",
        "{MultiMXDelay}\xc3\xca (\xba\xb8\xc5\xeb:30, \xc3\xd6\xb4\xeb:120)"),
    ROW("Simultaneous processes", "\xb5\xbf\xbd\xc3 \xc7\xc1\xb7\xce\xbc\xbc\xbd\xba \xbc\xf6",
        "{MaxSend} (Normal:32, Max:100)", "{MaxSend} (\xba\xb8\xc5\xeb:32, \xc3\xd6\xb4\xeb:100)"),
    ROW("Processing limit", "\xc3\xb3\xb8\xae \xc7\xd1\xb5\xb5", "{LimitSize%3} MB (Normal:0, Max:100)",
        "{LimitSize%3} MB (\xba\xb8\xc5\xeb:0, \xc3\xd6\xb4\xeb:100)"),
    ROW("Sending limit application", "\xb9\xdf\xbc\xdb \xc1\xa6\xc7\xd1 \xc0\xfb\xbf\xeb",
        "{SendLimit} The sending limit values of each account apply.",
        "{SendLimit} \xb0\xe8\xc1\xa4\xb8\xb6\xb4\xd9\xc0\xc7 \xb9\xdf\xbc\xdb \xc1\xa6\xc7\xd1 \xb0\xaa\xc0\xbb "
        "\xc0\xfb\xbf\xeb\xc7\xd5\xb4\xcf\xb4\xd9."),
    ROW("Auto mail characterset omission",
        "\xc0\xda\xb5\xbf \xb8\xde\xc0\xcf \xb9\xae\xc0\xda\xbc\xc2 \xbb\xfd\xb7\xab",
        "{AutomailNoChar} No characterset designate for auto mail like return mail.",
        "{AutomailNoChar} \xb9\xdd\xbc\xdb \xb8\xde\xc0\xcf \xb0\xb0\xc0\xba \xc0\xda\xb5\xbf \xb8\xde\xc0\xcf\xbf\xa1 "
        "\xb9\xae\xc0\xda\xbc\xc2\xc0\xbb \xc1\xf6\xc1\xa4\xc7\xcf\xc1\xf6 \xbe\xca\xbd\xc0\xb4\xcf\xb4\xd9."),
    ROW("Auto mail cancellation", "\xc0\xda\xb5\xbf \xb8\xde\xc0\xcf \xc3\xeb\xbc\xd2",
        "{CancelReply} Auto mail like return mail will not be made.",
        "{CancelReply} \xb9\xdd\xbc\xdb \xb8\xde\xc0\xcf \xb0\xb0\xc0\xba \xc0\xda\xb5\xbf \xb8\xde\xc0\xcf\xc0\xbb "
        "\xb8\xb8\xb5\xe9\xc1\xf6 \xbe\xca\xbd\xc0\xb4\xcf\xb4\xd9."),
    NOTE("Denied receiver", "\xb0\xc5\xba\xce\xc7\xd2 \xb9\xde\xb4\xc2 \xbb\xe7\xb6\xf7", "(domain or email)",
         "(\xb5\xb5\xb8\xde\xc0\xce \xb6\xc7\xb4\xc2 \xb8\xde\xc0\xcf \xc1\xd6\xbc\xd2)", "{SendDomainLimit}"),
    NOTE("Denied sender", "\xb0\xc5\xba\xce\xc7\xd2 \xba\xb8\xb3\xbb\xb4\xc2 \xbb\xe7\xb6\xf7", "(email only)",
         "(\xb8\xde\xc0\xcf \xc1\xd6\xbc\xd2\xb8\xb8)", "{SenderLimit}"),
    HEAD("Mass mailing setting", "\xb4\xeb\xb7\xae \xb8\xde\xc0\xcf \xbc\xb3\xc1\xa4"),
    {ROW_TWO, "Mass mailing engine", "\xb4\xeb\xb7\xae \xb8\xde\xc0\xcf \xbf\xa3\xc1\xf8", nullptr, nullptr,
     "When receivers are more than {ListSend} people (Normal:100, Max:10000)",
     "\xb9\xde\xb4\xc2 \xbb\xe7\xb6\xf7\xc0\xcc {ListSend}\xb8\xed\xba\xb8\xb4\xd9 \xb8\xb9\xc0\xbb \xb6\xa7 "
     "(\xba\xb8\xc5\xeb:100, \xc3\xd6\xb4\xeb:10000)"},
    {ROW_MORE, nullptr, nullptr, nullptr, nullptr, "The parallel engine has {ParSend} channels (Normal:4, Max:100)",
     "\xba\xb4\xb7\xc4 \xbf\xa3\xc1\xf8\xc0\xc7 \xc3\xa4\xb3\xce {ParSend}\xb0\xb3 (\xba\xb8\xc5\xeb:4, "
     "\xc3\xd6\xb4\xeb:100)"},
    ROW("Response waiting time", "\xc0\xc0\xb4\xe4 \xb4\xeb\xb1\xe2 \xbd\xc3\xb0\xa3",
        "{SocketTimeOutList} seconds (Normal:30, Max:600)",
        "{SocketTimeOutList}\xc3\xca (\xba\xb8\xc5\xeb:30, \xc3\xd6\xb4\xeb:600)"),
    ROW("Delay time between sending", "\xb9\xdf\xbc\xdb \xb0\xa3 \xc1\xf6\xbf\xac \xbd\xc3\xb0\xa3",
        "{SendDelayList} seconds (Normal:5, Max:60)",
        "{SendDelayList}\xc3\xca (\xba\xb8\xc5\xeb:5, \xc3\xd6\xb4\xeb:60)"),
    ROW("Delay time for same receiver group",
        "\xb0\xb0\xc0\xba \xb9\xde\xb4\xc2 \xbb\xe7\xb6\xf7 \xb1\xd7\xb7\xec\xc0\xc7 \xc1\xf6\xbf\xac \xbd\xc3\xb0\xa3",
        "{SameDelayList} minutes (Normal:0, Max:60)",
        "{SameDelayList}\xba\xd0 (\xba\xb8\xc5\xeb:0, \xc3\xd6\xb4\xeb:60)"),
    ROW("Retry", "\xc0\xe7\xbd\xc3\xb5\xb5",
        "In max {ResendTimeOutList} hours every {ResendDelayList} seconds (Normal:3600, Max:86400), try "
        "{SendTryCountList#10} times",
        "\xc3\xd6\xb4\xeb {ResendTimeOutList}\xbd\xc3\xb0\xa3 \xb5\xbf\xbe\xc8 "
        "{ResendDelayList}\xc3\xca\xb8\xb6\xb4\xd9 (\xba\xb8\xc5\xeb:3600, \xc3\xd6\xb4\xeb:86400) "
        "{SendTryCountList#10}\xb9\xf8 \xbd\xc3\xb5\xb5"),
    ONE("Using single MX", "\xb4\xdc\xc0\xcf MX \xbb\xe7\xbf\xeb", "{UseSingleMXList}"),
    ROW("Delay time between MX", "MX \xb0\xa3 \xc1\xf6\xbf\xac \xbd\xc3\xb0\xa3",
        "{MultiMXDelayList} seconds (Normal:10, Max:120)",
        "{MultiMXDelayList}\xc3\xca (\xba\xb8\xc5\xeb:10, \xc3\xd6\xb4\xeb:120)"),
    ROW("Return mail cancellation", "\xb9\xdd\xbc\xdb \xb8\xde\xc0\xcf \xc3\xeb\xbc\xd2",
        "{CancelMailingReturn} Return mail will not be made.",
        "{CancelMailingReturn} \xb9\xdd\xbc\xdb \xb8\xde\xc0\xcf\xc0\xbb \xb8\xb8\xb5\xe9\xc1\xf6 "
        "\xbe\xca\xbd\xc0\xb4\xcf\xb4\xd9."),
    HEAD("Receiving setting", "\xbc\xf6\xbd\xc5 \xbc\xb3\xc1\xa4"),
    ONE("Denied IP", "\xb0\xc5\xba\xce\xc7\xd2 IP", "{SelectiveDeny}"),
    ONE("Denied MTA", "\xb0\xc5\xba\xce\xc7\xd2 MTA", "{SelectiveMTADeny}"),
    ROW("Deny mailbomb", "\xb8\xde\xc0\xcf \xc6\xf8\xc5\xba \xb0\xc5\xba\xce",
        "{UseBombWall} Period {SMTPTTL} seconds (Normal:5, Max:60)",
        "{UseBombWall} \xb1\xe2\xb0\xa3 {SMTPTTL}\xc3\xca (\xba\xb8\xc5\xeb:5, \xc3\xd6\xb4\xeb:60)"),
    NOTE("Allowed sender", "\xc7\xe3\xbf\xeb\xc7\xd2 \xba\xb8\xb3\xbb\xb4\xc2 \xbb\xe7\xb6\xf7", "(domain or email)",
         "(\xb5\xb5\xb8\xde\xc0\xce \xb6\xc7\xb4\xc2 \xb8\xde\xc0\xcf \xc1\xd6\xbc\xd2)", "{AllowDomain}"),
    ONE("Allowed IP", "\xc7\xe3\xbf\xeb\xc7\xd2 IP", "{SelectiveReceive}"),
    ONE("Allowed relay IP", "\xb8\xb1\xb7\xb9\xc0\xcc \xc7\xe3\xbf\xeb IP", "{SelectiveRelay}"),
    ROW("Max receives", "\xc3\xd6\xb4\xeb \xb9\xde\xb4\xc2 \xbb\xe7\xb6\xf7 \xbc\xf6",
        "{ReceiveCondition@504} Allow {MaxReceiverSMTP} people (Normal:100, Max:{=KXSMTPQTYLIMIT}) per a mail",
        "{ReceiveCondition@504} \xb8\xde\xc0\xcf \xc7\xd1 \xc5\xeb\xbf\xa1 {MaxReceiverSMTP}\xb8\xed\xb1\xee\xc1\xf6 "
        "\xc7\xe3\xbf\xeb (\xba\xb8\xc5\xeb:100, \xc3\xd6\xb4\xeb:{=KXSMTPQTYLIMIT})"),
    ROW("RBL check", "RBL \xb0\xcb\xbb\xe7",
        "{BlockBlack@480} {PreRBL} Early stage check {SkipRBLLog} Log omission Check sender IP by "
        "{BlackLevel@489} level",
        "{BlockBlack@480} {PreRBL} \xc3\xca\xb1\xe2 \xb4\xdc\xb0\xe8 \xb0\xcb\xbb\xe7 {SkipRBLLog} \xb7\xce\xb1\xd7 "
        "\xbb\xfd\xb7\xab \xba\xb8\xb3\xbb\xb4\xc2 \xbb\xe7\xb6\xf7 IP\xb8\xa6 "
        "{BlackLevel@489} \xbc\xf6\xc1\xd8\xc0\xb8\xb7\xce \xb0\xcb\xbb\xe7"),
    ROW("SPF check", "SPF \xb0\xcb\xbb\xe7",
        "{BlockOutlaw@480} {PreSPF} Early stage check {SkipSPFLog} Log omission {OutlawRange} Check only SPF-TXT "
        "response Try DNS query {OutlawTryCount#3} times on network error, treat {OutlawLevel@489} level on DNS error",
        "{BlockOutlaw@480} {PreSPF} \xc3\xca\xb1\xe2 \xb4\xdc\xb0\xe8 \xb0\xcb\xbb\xe7 {SkipSPFLog} \xb7\xce\xb1\xd7 "
        "\xbb\xfd\xb7\xab {OutlawRange} SPF-TXT \xc0\xc0\xb4\xe4\xb8\xb8 \xb0\xcb\xbb\xe7 "
        "\xb3\xd7\xc6\xae\xbf\xf6\xc5\xa9 \xbf\xc0\xb7\xf9 \xb6\xa7 DNS \xc1\xfa\xc0\xc7\xb8\xa6 "
        "{OutlawTryCount#3}\xb9\xf8 \xbd\xc3\xb5\xb5, DNS \xbf\xc0\xb7\xf9 \xb6\xa7 {OutlawLevel@489} "
        "\xbc\xf6\xc1\xd8\xc0\xb8\xb7\xce \xc3\xb3\xb8\xae"),
    ROW("Spam check", "\xbd\xba\xc6\xd4 \xb0\xcb\xbb\xe7", "{BlockSpam@480} Check mail header {JunkLevel@507} level",
        "{BlockSpam@480} \xb8\xde\xc0\xcf \xc7\xec\xb4\xf5\xb8\xa6 {JunkLevel@507} \xbc\xf6\xc1\xd8\xc0\xb8\xb7\xce "
        "\xb0\xcb\xbb\xe7"),
    ONE("Virus check", "\xb9\xd9\xc0\xcc\xb7\xaf\xbd\xba \xb0\xcb\xbb\xe7", "{BlockVirus@480}"),
    ROW("Forced pattern check", "\xc6\xd0\xc5\xcf \xb0\xad\xc1\xa6 \xb0\xcb\xbb\xe7",
        "{BlockJunkForce} Although a mail from allowed sender, check spam/virus pattern.",
        "{BlockJunkForce} \xc7\xe3\xbf\xeb\xb5\xc8 \xba\xb8\xb3\xbb\xb4\xc2 \xbb\xe7\xb6\xf7\xc0\xc7 "
        "\xb8\xde\xc0\xcf\xc0\xcc\xb6\xf3\xb5\xb5 \xbd\xba\xc6\xd4/\xb9\xd9\xc0\xcc\xb7\xaf\xbd\xba "
        "\xc6\xd0\xc5\xcf\xc0\xbb \xb0\xcb\xbb\xe7\xc7\xd5\xb4\xcf\xb4\xd9."),
    HEAD("Extra setting", "\xb1\xe2\xc5\xb8 \xbc\xb3\xc1\xa4"),
    ONE("Using forwarding mail", "\xc0\xfc\xb4\xde \xb8\xde\xc0\xcf \xbb\xe7\xbf\xeb", "{UseForward@477}"),
    {ROW_SMS, "SMS notification limit", "SMS \xbe\xcb\xb8\xb2 \xc7\xd1\xb5\xb5", nullptr, nullptr,
     "In max {MonthNotiSMSLimitQty} (Normal:0, Max:10000) per a month for a user, in max {NotiSMSLimitQty} "
     "(Normal:0, Max:100) after logout",
     "\xbb\xe7\xbf\xeb\xc0\xda\xb8\xb6\xb4\xd9 \xc7\xd1 \xb4\xde\xbf\xa1 \xc3\xd6\xb4\xeb {MonthNotiSMSLimitQty} "
     "(\xba\xb8\xc5\xeb:0, \xc3\xd6\xb4\xeb:10000), \xb7\xce\xb1\xd7\xbe\xc6\xbf\xf4 \xb5\xda \xc3\xd6\xb4\xeb "
     "{NotiSMSLimitQty} "
     "(\xba\xb8\xc5\xeb:0, \xc3\xd6\xb4\xeb:100)"},
    ROW("Log omission", "\xb7\xce\xb1\xd7 \xbb\xfd\xb7\xab", "{SkipLog} Do not write log",
        "{SkipLog} \xb7\xce\xb1\xd7\xb8\xa6 \xbe\xb2\xc1\xf6 \xbe\xca\xbd\xc0\xb4\xcf\xb4\xd9"),
    ROW("Sending delay time", "\xb9\xdf\xbc\xdb \xc1\xf6\xbf\xac \xbd\xc3\xb0\xa3",
        "{SendSleep} milliseconds (Normal:0, Max:1000)",
        "{SendSleep}\xb9\xd0\xb8\xae\xc3\xca (\xba\xb8\xc5\xeb:0, \xc3\xd6\xb4\xeb:1000)"),
    ROW("Downloading delay time", "\xb3\xbb\xb7\xc1\xb9\xde\xb1\xe2 \xc1\xf6\xbf\xac \xbd\xc3\xb0\xa3",
        "{DownSleep} milliseconds (Normal:0, Max:1000)",
        "{DownSleep}\xb9\xd0\xb8\xae\xc3\xca (\xba\xb8\xc5\xeb:0, \xc3\xd6\xb4\xeb:1000)"),
    ROW("Remote control permission", "\xbf\xf8\xb0\xdd \xc1\xa6\xbe\xee \xc7\xe3\xbf\xeb",
        "{AllowRemote} Cirtification key {RemoteKey} (Max 15 characters English/Numeric)",
        "{AllowRemote} \xc0\xce\xc1\xf5 \xc5\xb0 {RemoteKey} (\xbf\xb5\xb9\xae/\xbc\xfd\xc0\xda \xc3\xd6\xb4\xeb "
        "15\xc0\xda)"),
    ONE("Remote control IP", "\xbf\xf8\xb0\xdd \xc1\xa6\xbe\xee IP", "{SelectiveRemote}"),
    ONE("Sign (Max 500 characters)", "\xbc\xad\xb8\xed (\xc3\xd6\xb4\xeb 500\xc0\xda)", "{AddText}"),
    ONE("Head string (Max 2000 characters)",
        "\xb8\xd3\xb8\xae \xb9\xae\xc0\xda\xbf\xad (\xc3\xd6\xb4\xeb 2000\xc0\xda)", "{HeaderText}"),
    ONE("Tail string (Max 2000 characters)",
        "\xb2\xbf\xb8\xae \xb9\xae\xc0\xda\xbf\xad (\xc3\xd6\xb4\xeb 2000\xc0\xda)", "{TrailerText}"),
};

// The result is a temporary. Callers use its c_str() inside the same call expression, which is as
// long as it lives; keeping that pointer for a later statement would leave it dangling.
std::string Escaped(const std::string &s) {
  std::string out;
  // The length is passed along, so the input is not measured by its terminator.
  AppendHtmlEscaped(&out, s.data(), s.size());
  return out;
}

// Returns the whole file as raw bytes. A file that cannot be opened gives an empty text, the same
// as an empty file, so a list that has not been created yet shows as an empty text area.
std::string FileText(const char *path) {
  // The paths come from kFiles and are a little over twenty characters long, far below the 256
  // bytes here. A much longer path would need a larger buffer.
  char p[256];
  safestrlcpy(p, path);
  FILE *f = safefopen(p, "rb");
  std::string text;
  // Nothing has been opened at this point, so there is nothing to close before returning.
  if (f == nullptr) {
    return text;
  }
  char buf[4096];
  size_t got;
  // Reads block by block until fread returns 0, so the size need not be known beforehand. A file
  // of 10000 bytes comes in as 4096, 4096 and 1808 bytes, and the fourth call ends the loop.
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
    // The count is needed because buf has no terminator and the last block is usually shorter than
    // the buffer.
    text.append(buf, got);
  }
  safefclose(f);
  return text;
}

// Gives a numeric field of rootsession as it is stored, not yet divided by the unit of its row.
// The table describes a field by offset and size alone, so the size picks the type: one byte, or
// else four. A numeric field of another width would need a branch of its own here.
int64_t NumberOf(const SettingRow &row) {
  // The offset counts bytes from the start of rootsession, hence the cast to a char pointer before
  // the addition.
  const char *field = reinterpret_cast<const char *>(&rootsession) + row.offset;
  if (row.size == 1) {
    // Whether plain char is signed depends on the platform. The cast fixes it, so a stored byte
    // 0xFF reads as -1 everywhere.
    return static_cast<int8_t>(field[0]);
  }
  int32_t v = 0;
  // Copying the bytes avoids reading through a pointer of another type, which would raise
  // alignment and aliasing questions. It takes four bytes whatever row.size says.
  std::memcpy(&v, field, sizeof v);
  return v;
}

// A linear search that returns the first match, or null when the name is not in the table. The
// pointer leads into the static table and stays valid for the whole run.
const SettingRow *FindRow(const std::string &param) {
  size_t n = 0;
  const SettingRow *rows = SettingRows(&n);
  for (size_t i = 0; i < n; ++i) {
    // Case is ignored, which lets the place {state@411} find the row named State. For the same
    // reason two parameters must not differ in case alone, or the second would not be found.
    if (strcasecmp(rows[i].param, param.c_str()) == 0) {
      return &rows[i];
    }
  }
  return nullptr;
}

// Works like FindRow, but on the list files. PrintInput asks here first, so a name present in both
// tables would show the file and hide the setting.
const SettingFile *FindFile(const std::string &param) {
  size_t n = 0;
  const SettingFile *files = SettingFiles(&n);
  for (size_t i = 0; i < n; ++i) {
    if (strcasecmp(files[i].param, param.c_str()) == 0) {
      return &files[i];
    }
  }
  return nullptr;
}

// One place of a body: "name", "name@N", "name#N", "name%N" or "=NAME".
struct Place {
  // Holds the name without mark and number. The leading '=' of a value stays in it, and PrintInput
  // tells values from parameters by that sign.
  std::string name;
  // One of '@', '#' and '%', or zero for a place with a bare name.
  char mark = '\0';
  // Its meaning depends on the mark: the first language-pack text for '@', the last number offered
  // for '#', the maxlength for '%'. Without a mark it stays 0 and is not used.
  int32_t number = 0;
};

// Splits at the first mark. "LimitSize%3" gives the name LimitSize, the mark '%' and the number 3,
// while "Domain" gives the name alone.
Place ParsePlace(const std::string &token) {
  Place p;
  const size_t at = token.find_first_of("@#%");
  // Without a mark, at is npos and substr takes the whole token, so both cases share this line.
  p.name = token.substr(0, at);
  if (at != std::string::npos) {
    p.mark = token[at];
    // atol reads the digits after the mark, stops at the first other character and gives 0 if
    // there are none. The tokens are literals of kForm, not posted input.
    p.number = static_cast<int32_t>(std::atol(token.c_str() + at + 1));
  }
  return p;
}

// A text area of any length (a list file may be longer than one formatted piece of output). It
// opens with a line end, which browsers drop: a text that begins with an empty line keeps it when
// the form is posted back.
void PrintTextArea(CGI *cgi, const char *name, const std::string &text) {
  // The name comes from the tables, not from the place, and is printed as it stands.
  cgi->sock_printf("<textarea name=\"%s\" rows=\"5\" cols=\"60\">\n", name);
  // Escaping is needed inside a text area too, since a closing textarea tag in the text would
  // otherwise end it early and spill the rest onto the page. The text goes out as a plain string,
  // so a percent sign in it is not taken for a format.
  cgi->sock_putstring(Escaped(text).c_str());
  cgi->sock_putstring("</textarea>");
}

// The input of one place; a name of neither table is our own bug and prints nothing.
void PrintInput(CGI *cgi, const char *token) {
  // The order of the tests below matters: fixed values first, then list files, then settings. For
  // a setting the kind is looked at before the mark, so a mark on a text or check row has no
  // effect.
  const Place p = ParsePlace(token);
  // The domain is shown as text behind the '@' of the admin address and is no input here; it is
  // edited in the row of {Domain}.
  if (p.name == "=DOMAIN") {
    cgi->sock_putstring(Escaped(rootsession.DOMAINNAME).c_str());
    return;
  }
  if (p.name == "=MAXACCMAIL" || p.name == "=KXRCVQTYLIMIT" || p.name == "=KXSMTPQTYLIMIT") {
    // The last branch takes whatever is left, so a new value needs a branch here as well as its
    // name in the condition above. With the name alone it would print KXSMTPQTYLIMIT.
    const long v = p.name == "=MAXACCMAIL" ? MAXACCMAIL : p.name == "=KXRCVQTYLIMIT" ? KXRCVQTYLIMIT : KXSMTPQTYLIMIT;
    cgi->sock_printf("%ld", v);
    return;
  }
  // The text is read from disk each time the form is shown, so it reflects the file as it is now
  // and not a copy in rootsession.
  if (const SettingFile *file = FindFile(p.name)) {
    PrintTextArea(cgi, file->param, FileText(file->path));
    return;
  }
  // A misspelled "=NAME" also gets this far, matches no row and prints nothing.
  const SettingRow *row = FindRow(p.name);
  if (row == nullptr) {
    return;
  }
  // Used by the text kinds below; the numeric kinds go through NumberOf, which works out the
  // address itself.
  const char *field = reinterpret_cast<const char *>(&rootsession) + row->offset;
  // This test has to come before the general SET_TEXT branch, which would write the stored key
  // into the value attribute. The hint after the field appears only when a key is set, so the page
  // tells whether there is one without showing it.
  if (row->kind == SET_TEXT && strcasecmp(row->param, "RemoteKey") == 0) {
    // The key is never sent to a browser; an empty field keeps it.
    cgi->sock_printf(
        "<input type=\"password\" name=\"%s\" size=\"16\" maxlength=\"15\" value=\"\" autocomplete=\"off\">%s",
        row->param,
        field[0] == '\0'    ? ""
        : SPECLANGUAGE != 0 ? " (kept when left empty)"
                            : " (\xba\xf1\xbf\xf6 \xb5\xce\xb8\xe9 \xb1\xd7\xb4\xeb\xb7\xce \xb5\xd3\xb4\xcf\xb4\xd9)");
  } else if (row->kind == SET_TEXT) {
    // The field size includes the terminator, so a field of 64 bytes accepts 63 characters.
    const int maxlen = static_cast<int>(row->size - 1);
    // Fields of up to 15 characters get a box 16 wide, longer ones 40; maxlength is the real limit
    // in both cases. strnlen keeps the read inside the field even if it is filled to the last
    // byte, and the escaping keeps a quote in the value from ending the attribute.
    cgi->sock_printf("<input type=\"text\" name=\"%s\" size=\"%d\" maxlength=\"%d\" value=\"%s\">", row->param,
                     maxlen > 15 ? 40 : 16, maxlen, Escaped(std::string(field, strnlen(field, row->size))).c_str());
  } else if (row->kind == SET_ADDTEXT) {
    // A copy, so that the removal below leaves rootsession unchanged. The length is bounded by the
    // field, as for the plain texts.
    std::string value(field, strnlen(field, row->size));
    // Leaves one line feed per line end: a stored "a", CR, LF, "b" becomes "a", LF, "b" in the
    // text area.
    value.erase(std::remove(value.begin(), value.end(), '\r'), value.end());
    PrintTextArea(cgi, row->param, value);
  } else if (row->kind == SET_CHECK) {
    // Browsers do not post a box that is not ticked, so the setting is switched off by the absence
    // of its name and not by a value of 0. Any stored value other than 0 shows as ticked.
    cgi->sock_printf("<input type=\"checkbox\" name=\"%s\" value=\"1\"%s>", row->param,
                     NumberOf(*row) != 0 ? " checked" : "");
  } else if (p.mark == '@' || p.mark == '#') {
    // The posted name is the place's own (the page posts "state"; the save finds it as State).
    cgi->sock_printf("<select name=\"%s\">", p.name.c_str());
    // Codes start at 0 and counts at 1, and both loops include the last value. {state@411} with
    // codes 3 offers the values 0 to 3 with the texts 411 to 414; {SendTryCount#10} offers 1 to
    // 10.
    const int32_t first = p.mark == '@' ? 0 : 1;
    // For '@' the end comes from the table and not from the place, so raising codes in kRows adds
    // an option here and needs one more text in a row in the language pack.
    const int32_t last = p.mark == '@' ? row->codes : p.number;
    for (int32_t c = first; c <= last; ++c) {
      // A stored value outside the range matches no option. The browser then shows the first one
      // as chosen, and that one is posted if the form is saved.
      cgi->sock_printf("<option value=\"%d\"%s>", static_cast<int>(c), NumberOf(*row) == c ? " selected" : "");
      if (p.mark == '@') {
        // The text number is the start plus the code, so the texts of a select must lie side by
        // side and in the order of the codes. {BlackLevel@489} uses 489, 490 and 491.
        cgi->sock_putstring(Escaped(LPS(p.number + c)).c_str());
      } else {
        // For '#' the number is both the posted value and the visible text.
        cgi->sock_printf("%d", static_cast<int>(c));
      }
      cgi->sock_putstring("</option>");
    }
    cgi->sock_putstring("</select>");
  } else {
    // The field is stored in small units and shown in the posted one. ResendTimeOut has the unit
    // 3600, so a stored 86400 shows as 24 hours; TotalDiskSize has 1024, so 10240 shows as 10. The
    // division drops a remainder, and the unit must not be 0, which is why rows without a
    // conversion carry 1. The box takes 15 characters unless a '%' mark says otherwise, as the 3
    // in {LimitSize%3}.
    cgi->sock_printf("<input type=\"text\" name=\"%s\" size=\"8\" maxlength=\"%d\" value=\"%lld\">", row->param,
                     p.mark == '%' ? static_cast<int>(p.number) : 15,
                     static_cast<long long>(NumberOf(*row) / row->unit));
  }
}

// A body: its words as they stand, each {place} replaced by its input.
void PrintBody(CGI *cgi, const char *body) {
  // The body must not be null. Its words are sent without escaping, so markup or entities in kForm
  // take effect on the page.
  const std::string text = body;
  size_t from = 0;
  while (from < text.size()) {
    const size_t open = text.find('{', from);
    // The search for the closing brace starts at the opening one, so a '}' standing alone before
    // it is ordinary text.
    const size_t close = open == std::string::npos ? std::string::npos : text.find('}', open);
    // True when no opening brace is left, or when the last one is not closed. In both cases the
    // rest is printed as it stands, braces included.
    if (close == std::string::npos) {
      cgi->sock_putstring(text.substr(from).c_str());
      return;
    }
    // Empty when a place stands at the very start or directly after another one, which does no
    // harm.
    cgi->sock_putstring(text.substr(from, open - from).c_str());
    // The token is passed without its braces. For "{MaxMail} (Normal:1000, Max:{=MAXACCMAIL})" the
    // calls get "MaxMail" and "=MAXACCMAIL", with the words between them printed in between and
    // the last bracket by the final piece.
    PrintInput(cgi, text.substr(open + 1, close - open - 1).c_str());
    // Goes on behind the closing brace. If the body ends with a place, from equals the size and
    // the loop stops without printing an empty rest.
    from = close + 1;
  }
}

}  // namespace

// Prints the complete page from head to tail, walking kForm once and taking the current values
// from rootsession and the list files. It changes no setting; the form posts back with the job
// RootModifyEnv.
void CGI::ShowRootModifyEnv(const char *saved) {
  // With cmd_flag set it returns before any output, so no partial page is sent.
  if (cmd_flag != 0) {
    return;
  }
  // Chosen once for the whole page, so labels, notes and bodies agree. The option texts come
  // through LPS and do not depend on this variable.
  const bool en = SPECLANGUAGE != 0;
  // Both the account name and the password must be filled in. Otherwise the SMS row is left out
  // and its two settings are not part of the posted form.
  const bool sms = COOLSMSID[0] != '\0' && COOLSMSPW[0] != '\0';
  PrintCommonHTMLHead();
  // Stands above the form, so the message about a save is read before the settings. The pointer is
  // handed on untouched.
  PrintSavedLine(saved);
  // Job and OK are hidden fields because the button at the foot is an image input, which posts
  // click coordinates and no value of its own. Without them the post would not say which job it is
  // for.
  sock_printf(
      "<form name=\"Form4\" method=\"post\" action=\"/%s\">\r\n"
      "<input type=\"hidden\" name=\"Job\" value=\"RootModifyEnv\">\r\n"
      "<input type=\"hidden\" name=\"OK\" value=\"Save\">\r\n",
      PGNAME);
  // Has to be called between the opening and closing form tags, so that the field is posted
  // together with the settings.
  PrintConsoleTokenField();
  sock_putstring("<table class=\"console settings\">\r\n");
  for (const FormRow &row : kForm) {
    // Skipped before any tag is written, so no empty row is left in the table.
    if (row.kind == ROW_SMS && !sms) {
      continue;
    }
    if (row.kind == ROW_HEAD) {
      // The heading spans both columns. The continue after it also keeps the null bodies of a
      // heading away from PrintBody.
      sock_printf("<tr><th colspan=\"2\" class=\"group\">%s</th></tr>\r\n", en ? row.en : row.ko);
      continue;
    }
    // The label cell of the row above reaches down into this one, so just the input cell is
    // opened. A second label cell would push the input into a third column.
    if (row.kind == ROW_MORE) {
      sock_putstring("<tr><td>");
    } else {
      // ROW_TWO reserves its label cell for two rows, which holds only if a ROW_MORE row follows.
      // The cell stays open here so that a note can still go into it.
      sock_printf("<tr><th%s>%s%s", row.kind == ROW_TWO ? " rowspan=\"2\"" : "", en ? row.en : row.ko,
                  row.kind == ROW_REQUIRED ? " *" : "");
      // Tests the English note for both languages, so a note given in Korean alone would not
      // appear.
      if (row.note_en != nullptr) {
        sock_printf("<br>%s", en ? row.note_en : row.note_ko);
      }
      sock_putstring("</th><td>");
    }
    // The input cell is open at this point for every kind that gets here, and the line below
    // closes cell and row together.
    PrintBody(this, en ? row.body_en : row.body_ko);
    sock_putstring("</td></tr>\r\n");
  }
  // The alt text is the caption of the button when the image cannot be loaded from IMGHOST, so it
  // follows the language of the page.
  sock_printf("</table>\r\n<input type=\"image\" src=\"%s/images/root_save.png\" alt=\"%s\">\r\n</form>\r\n", IMGHOST,
              en ? "Save" : "\xc0\xfa\xc0\xe5");
  // Opens the help template in its own 600 by 600 window (a new tab without scripts).
  sock_printf(
      "<p><a href=\"/%s?Job=Root&amp;next=khtmls/rootmodifyenv_help.html\" target=\"EnvManualWin\" "
      "onclick=\"window.open(this.href,'EnvManualWin','width=600,height=600');return false;\">%s</a></p>\r\n",
      PGNAME, en ? "Help" : "\xb5\xb5\xbf\xf2\xb8\xbb");
  // Closes the page and belongs after the last output of the form.
  PrintCommonHTMLTail();
}
