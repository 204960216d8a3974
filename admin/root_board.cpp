// The console's board administration (Job RootBoard): the board operations and the board page of
// groups/board_admin.h run for the administrator, inside the console's page frame. Every operation
// comes by POST with the console's form field (admin/root_dispatch.cpp); a GET only shows.
#include <string>

#include "board_admin.h"
#include "cgi.h"
#include "config.h"
#include "page_values.h"
#include "process.h"

namespace {

BoardAdmin Console(const CGI *cgi) {
  BoardAdmin who;
  who.job = "RootBoard";
  who.action = std::string("/") + PGNAME;
  who.link = who.action + "?";
  who.hidden = "<input type='hidden' name='CSRF' value='" + HtmlText(cgi->consoletoken.c_str()) + "'>";
  return who;
}

}  // namespace

long CGI::ProcessRootBoard() {
  const BoardAdmin who = Console(this);
  const int32_t r = RunBoardOperation(this, who);
  if (r == BOARD_OP_PAGE) {
    ShowRootBoard();
  }
  return r == BOARD_OP_FAILED ? 0 : 1;
}

void CGI::ShowRootBoard() {
  const BoardAdmin who = Console(this);
  PrintCommonHTMLHead();
  sock_printf("<script type='text/javascript' src='%s/images/rootboard.js'></script>\r\n"
              "<div id='rootboard'><img src='%s/images/rootheadtitle04x02.gif' alt=''>\r\n",
              IMGHOST, IMGHOST);
  PrintBoardAdminPage(this, who);
  sock_putstring("</div>\r\n");
  PrintCommonHTMLTail();
}
