// HTTPSERVER: the request environment of a web request, held in the session object and read with
// CGI::GetHttpEnv. Each field points at text the request reader keeps, or is null when absent.
// Also the web engine's entry points and the per-connection globals of the web child.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct HTTPSERVER {
  const char *REMOTE_ADDR = nullptr;
  const char *REQUEST_METHOD = nullptr;
  const char *CONTENT_TYPE = nullptr;
  const char *QUERY_STRING = nullptr;
  const char *CONTENT_LENGTH = nullptr;
  const char *HTTP_REFERER = nullptr;
  const char *HTTP_HOST = nullptr;
  const char *USER_AGENT = nullptr;
  const char *X_UP_SUBNO = nullptr;
  const char *HTTP_ACCEPT = nullptr;
};

// The web engine of a connection child: serves the requests of client_sock until the connection
// ends. CGICore is the same engine; the engine table registers RealCGICore.
void RealCGICore();
void CGICore();
// Closes the files the static file server kept open for the connections it answered.
void ForgetStaticFiles();
// The next request of a connection the worker keeps between requests (a KeptRequestServer):
// answered here when its whole head has arrived and asks for a static file without a body; a head
// still arriving stays in *pending with the connection; anything else is left for a session of
// its own.
int ServeKeptRequest(int fd, int32_t trace, std::string *pending);
// What ServeKeptRequest read of fd but left for the session that follows (in *out); nothing for
// any other connection.
void TakeKeptRequestBytes(int fd, std::string *out);
// Discards what the peer sent beyond the last request, so closing does not reset the connection
// before the answer has reached it; a peer that keeps sending is not followed far.
void DrainConnection(int32_t sock, char *scratch, size_t size);
// Decodes %XX escapes of rp in place and returns rp; a '%' without two characters after it stays.
char *delhex(char *rp);

// The request's Host as a name (login page, HOST variable): the text before its first ':' when it
// passes the host-name rule of the path validator, else empty.
std::string RequestHostName(const char *host);

// Board-list mode of the current connection, reset when a connection starts.
extern int32_t boardmode;
extern int32_t boardmodechange;
// The page-head comment block (version and release date), printed once per response.
extern const char *HtmlHeadDocument;

// The hidden element "kxasks" of the console and mid console frames: the questions their page
// scripts ask before they remove something, in the page's language, as attributes data-askNNN
// (NNN the language pack's number; "%s" stands for a name, "%d" for a count).
std::string PageQuestions();
// The attributes that make a control ask first (the skin's ask.js): the question, the
// language pack's text number ("%s" takes what, "%d" the number of boxes the selector count finds
// ticked in the control's form; one: the text for exactly one, 0 none). Empty what and count: the
// question alone.
std::string AskAttributes(int32_t text, const std::string &what = std::string(), const char *count = nullptr,
                          int32_t one = 0);
// The same for a question already whole (its count and name filled in by the server).
std::string AskQuestion(const std::string &question);
// The heading of a console page that has no title picture of its own: the page's name (the
// dispatcher's consoletitle) in the pack's words; empty without one.
class CGI;
std::string ConsoleHeading(const CGI *cgi);
// The script element of ask.js, for pages drawn without the mail bar or a console frame.
extern const char *const kAskScript;

// A download's file name as it may stand in a Content-Disposition header: control bytes (CR and
// LF among them), '"' and ';' removed.
std::string DispositionFileName(const char *name);
// The whole "Content-Disposition: ...\r\n" line of a download named by a stored (EUC-KR) name:
// "attachment; " unless inline, an ASCII fallback filename="..." (every other character '_') and
// filename*=UTF-8''... with the name itself, so a browser saves the file under its own name.
std::string DispositionHeader(const char *name, bool attachment);

class CGI;
// The small-phone front end: every application request whose Host begins "wap." (any case) is
// served by it, as WML when wml is 1, else as small HTML. While null such requests get the 404
// answer's page.
extern void (*wap_front_end)(CGI *cgi, int wml);
// 1 when the Host names the small-phone front end; 1 when Accept names WML.
[[nodiscard]] int IsWapHost(const char *host);
[[nodiscard]] int AcceptsWml(const char *accept);
// The session's request must wait waitMs before it is served: its connection goes, with the
// request's head, to the worker's kept connections, which serve it again after the wait; the
// session answers nothing more. 0 when it cannot (a request with a body, bytes of a later request
// already read, no room): the caller answers it itself.
[[nodiscard]] int ParkRequest(CGI *cgi, int32_t waitMs);
// Hands a mail composed during the request to the queues after the connection has closed; set by
// the composer. While null such a mail stays where the composer wrote it.
extern void (*composed_mail_handover)(CGI *cgi);
