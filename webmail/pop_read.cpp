// PopRead: the collection from the external POP3 accounts on a page of its own, and, as the local
// command PopReadCMD of the list role, with its one answer line.
//
// Error contract: the collection's result (1, or 0 after its printed failures and the back link);
// in remote command mode the answer "0|Success" or "2|ID is invalid format".
#include "cgi.h"
#include "language_pack.h"


long CGI::ProcessPopRead() {
  if (!cmd_flag) {
    PrintHeadCommentOnce();
    // The page names its language and character set, so that the progress texts read right.
    sock_printf("<html lang=\"%s\">\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=%s\">\n"
                "</head>\n<body>\n<font size=2 color='#808080'>\n",
                LPS(531), LPS(1));
  }
  const long result = RealProcessPopReadCore();
  if (cmd_flag) {
    return ReturnCMD(result, result == 1 ? 0 : 2, result == 1 ? "Success" : "ID is invalid format");
  }
  if (result == 0) {
    sock_printf("<a href='javascript:history.go(-1)'>%s</a>\n", LPS(9));
  }
  sock_putstring("</font>\n</body>\n</html>\n");
  return result;
}
