// Stand-ins of the stored-mail renderers: each prints nothing until its unit is built.
#include "cgi.h"
#include "mail_render.h"

// The body is empty, so nothing goes to the page and no member of the CGI object changes: a page
// that calls it goes on with whatever it prints next.
void CGI::RealPrintHtmlBody(const char *, int32_t, int32_t index, int32_t createtime) {}
void CGI::RealPrintHtmlBodyEUCKR(const char *, int32_t, int32_t index, int32_t createtime) {}
void CGI::RealPrintTextBody(const char *, int32_t, int32_t index, int32_t createtime) {}
void CGI::RealPrintTextBodyEUCKR(const char *, int32_t, int32_t index, int32_t createtime) {}
// Gives 0 for every mail and every substr without opening a body, so the result tells a caller
// nothing about what the mail holds.
int32_t CGI::RealFindInText(const char *, int32_t, int32_t index, const char *substr, int32_t createtime) { return 0; }
// The result is 0 whatever SubType, Re or substr say, and Add is not dereferenced, so the call
// does not depend on a loaded mail.
int32_t CGI::RealPrintMailBody(const char *, int32_t, int32_t createtime, const EMAILDATASTRUCT *Add, int32_t SubType, int32_t Re, const char *substr) { return 0; }
// No conversion between srccharset and destcharset takes place here; as in RealPrintMailBody, the
// result is 0 and no output is made.
int32_t CGI::RealPrintMailBodyCharset(const char *, int32_t, int32_t createtime, const EMAILDATASTRUCT *Add, const char *srccharset, const char *destcharset, int32_t SubType, int32_t Re, const char *substr) { return 0; }
// Not even the plain text of s is passed through, and what pccid points to stays as the caller
// left it.
void CGI::PrintConvCID(const char *s, PCCID *pccid, int32_t createtime) {}
void CGI::RealRenewal(int32_t index, int32_t createtime) {}
void CGI::RealPrintReplyTo(int32_t index, int32_t createtime) {}
void CGI::RealPrintDate(int32_t index, int32_t createtime) {}
void CGI::RealPrintDateSimple(int32_t index, int32_t createtime) {}
void CGI::RealPrintSubjectAll(int32_t index, int32_t createtime) {}
void CGI::RealPrintSubjectOrg(int32_t index, int32_t createtime) {}
void CGI::RealPrintSenderEmailRFC822(int32_t index, int32_t createtime) {}
void CGI::RealPrintRecversEmailList(int32_t index, int32_t createtime) {}
void CGI::RealPrintRecversEmail(int32_t index, int32_t createtime) {}
void CGI::RealPrintPrimaryRecversEmail(int32_t index, int32_t createtime) {}
void CGI::RealPrintPrimaryRecversEmailTotal(int32_t index, int32_t createtime) {}
void CGI::RealPrintReferersEmail(int32_t index, int32_t createtime) {}
void CGI::RealPrintContentType(int32_t index, int32_t createtime) {}
void CGI::RealPrintCharset(int32_t index, int32_t createtime) {}
void CGI::RealPrintSenderDomain(int32_t index, int32_t createtime) {}
void CGI::RealPrintSenderIP(int32_t index, int32_t createtime) {}
void CGI::RealPrintAttach(int32_t cat, int32_t index, int32_t createtime) {}
void CGI::RealPrintAttachPlain(int32_t cat, int32_t index, int32_t createtime) {}
void CGI::RealPrintAttachVert(int32_t cat, int32_t index, int32_t createtime) {}
void CGI::RealPrintAttachCheck(int32_t cat, int32_t index, int32_t createtime) {}
void CGI::RealPrintAttachURL(int32_t cat, int32_t index, int32_t createtime) {}
void CGI::RealPrintAttachOrder(int32_t cat, int32_t index, int32_t createtime, int32_t order) {}
void CGI::RealOpenImage(int32_t cat, int32_t index, int32_t createtime) {}
void CGI::RealPrintImage(int32_t cat, int32_t index, int32_t createtime) {}
void CGI::RealLinkImage(int32_t cat, int32_t index, int32_t createtime) {}
void CGI::RealPrintThumbnail(int32_t index, int32_t createtime) {}
void CGI::RealPrintOriginalHeader(int32_t index, int32_t createtime) {}
void CGI::RealPrintOriginalData(int32_t index, int32_t createtime) {}
// Sends neither headers nor data, so the response holds only what the caller itself writes.
void CGI::RealDownloadText(int32_t index, int32_t createtime) {}
// The one function here that answers 1 instead of 0, whatever sector, createtime and mode are;
// changing the value turns every test made on it.
int32_t CGI::SendCheck(int32_t sector, int32_t createtime, int32_t mode) { return 1; }
