// The mid administrator's boards (Job MidBoard): the board operations and page of
// groups/board_admin.h run with the mid flag, inside the mid page frame. His scope is the boards of
// his board group, those whose administrator he is, or every board when he is the administrator's
// mailbox; every operation but Create refuses a board outside it with "Access Denied.", and Create
// and Change store his board group whatever the form says. The page is a view; the operations come
// by POST with the session's form key (web/user_dispatch.cpp).
#include <string>

#include "board_admin.h"
#include "cgi.h"
#include "config.h"
#include "mid_admin.h"
#include "page_values.h"

namespace {

BoardAdmin MidAdministrator(const CGI *cgi) {
  BoardAdmin who;
  who.mid = 1;
  who.id = cgi->ID != nullptr ? cgi->ID : "";
  who.group = cgi->session != nullptr ? cgi->session->BoardGroup : 0;
  who.job = "MidBoard";
  const std::string link = MidLink(cgi);
  who.action = link.substr(0, link.size() - 1);
  who.link = link + "ID=" + UrlValue(who.id.c_str()) + "&";
  who.hidden = "<input type='hidden' name='ID' value='" + HtmlText(who.id.c_str()) +
               "'><input type='hidden' name='FormKey' value='" + HtmlText(cgi->formkey) + "'>";
  return who;
}

}  // namespace

long CGI::ProcessMidBoard() {
  if (MidAdminRefused()) {
    return 0;
  }
  const int32_t r = RunBoardOperation(this, MidAdministrator(this));
  if (r == BOARD_OP_PAGE) {
    ShowMidBoard();
  }
  return r == BOARD_OP_FAILED ? 0 : 1;
}

void CGI::ShowMidBoard() {
  PrintMidHTMLHead();
  sock_printf("<table><tr><td bgcolor='#2B98FF'><img src='%s/images/midtitleboard.gif' width='200' height='40' "
              "alt=''></td></tr></table>\r\n<div id='midboard'>\r\n",
              IMGHOST);
  PrintBoardAdminPage(this, MidAdministrator(this));
  sock_putstring("</div>\r\n");
  PrintMidHTMLTail();
}
