// Small helpers that the user-side group pages (calendars, mailing lists, the group tree viewer)
// share: the program path with the login token, text escaped for HTML and for script strings,
// the session's form key field and the referrer rule of the calendar pages.
//
// Error contract: pure text helpers; nothing is logged.
#pragma once

#include <string>

class CGI;

// "/" PGNAME followed by the login token: every link and form of these pages begins with it.
std::string GroupPageBase(const CGI *cgi);
// &, <, >, " and ' as entities.
std::string GroupHtml(const std::string &text);
// Safe inside a script string literal within an HTML attribute (no quote, backslash or markup).
std::string GroupJs(const std::string &text);
// The hidden field that carries the session's form key in a changing form.
std::string GroupFormKeyField(const CGI *cgi);
// The skin's page script (CGI::PrintMidJS) as the script element of a page head.
void PrintPageScript(CGI *cgi);
// The skin's mail bar (khtmls/mailbar.html) of a logged-in user's page: every user page carries it.
void PrintUserBar(CGI *cgi);
// The frame the skin's user pages share, for the pages drawn here: the head (the pack's language,
// "title - web mail" as the title, the skin's style sheet and the page's script file below
// /images/, if any), the mail bar and the opening of the page's card with the element id given.
void PrintUserPageHead(CGI *cgi, const char *title, const char *script, const char *id);
// The card's end, the board group's footer (khtmls/grouptail.html) and the page's end.
void PrintUserPageTail(CGI *cgi);
// The board group's footer alone, for a page that ends its own markup.
void PrintGroupTail(CGI *cgi);
// "Referrer-Policy: no-referrer" while the page's content head is still to be sent.
void SendNoReferrer(CGI *cgi);
