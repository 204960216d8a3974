// The delivery-status macros of the templates: they read the page's request, find the
// requester's own stored copy of the sent mail, walk its head (send_check.cpp) and print rows and
// summary; SendCheckPrepare and SendCheckNew leave the receiver count and the page count for the
// page picker. A MailIndex that is not one of the requester's own sent copies (ReadMail 2, 4 or
// 5) opens, prints and changes nothing. Cancel and retry are carried out on the way
// (send_check_actions.cpp), only for a POST that carries the session's form key; below the summary
// stands the queued copy's tries, next try and last failure, with its "try now" (send_check_queue.cpp).
//
// Error contract: a missing or foreign MailIndex or a head that cannot be opened ends the macro
// with nothing printed (the filter and page values already stored stand); nothing is logged here.
#include <cstring>
#include <string>

#include "access_lists.h"
#include "cgi.h"
#include "config.h"
#include "language_pack.h"
#include "send_check.h"
#include "send_check_actions.h"
#include "send_check_queue.h"
#include "store_paths.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

constexpr int32_t kLpsStillWaiting = 99;

int32_t Above0(CGI *c, const char *name, int32_t otherwise) {
  const int32_t v = ATOI(c->search(name));
  return v > 0 ? v : otherwise;
}

void StoreByte(CGI *c, int8_t SECTION100::*field, int32_t v) {
  const int8_t b = static_cast<int8_t>(v > 127 ? 127 : v);
  if (c->valideuserdata && c->session != nullptr && c->session->*field != b) {
    c->session->*field = b;
    c->cud1 = c->cud = 1;
  }
}

}  // namespace

void ReadSendCheckRequest(CGI *c, SendCheckForm form, SendCheckRequest *req) {
  *req = SendCheckRequest();
  const char *mi = c->search("MailIndex");
  req->mailindex = mi != nullptr ? ATOI(mi) : -1;
  req->cancel = c->search("CancelMailing") != nullptr;
  // A request for a mail that is not the requester's own sent copy changes nothing.
  if (form == SENDCHECK_SINGLE || OwnSentCopy(c, req->mailindex) < 0) {
    return;
  }
  if (form == SENDCHECK_MAILING) {
    char text[64] = {};
    safestrcpy(text, sizeof text, c->search("SearchReceiver"));
    req->search = trim(text);
  }
  req->category = Above0(c, "SendCheckCategory", -1);
  StoreByte(c, &SECTION100::SendCheckCategory, req->category);
  req->failclass = Above0(c, "SendCheckFailCategory", -1);
  StoreByte(c, &SECTION100::SendCheckFailCategory, req->failclass);
  for (int32_t s = 0; s < SEL_COUNT; ++s) {
    req->sel[s] = ATOI(c->search(SendCheckSelectorName(s))) == 1;
  }
  req->recvqty = Above0(c, "SendCheckRecvQty", 0);
  req->page = Above0(c, "SendCheckPage", 0);
  if (c->valideuserdata && c->session != nullptr && c->session->SendCheckPage != req->page) {
    c->session->SendCheckPage = req->page;
    c->cud1 = c->cud = 1;
  }
  if (form != SENDCHECK_MAILING) {
    const int32_t cycle = ATOI(c->search("SendCheckRetryCycle"));
    req->cycle = cycle >= 1 && cycle <= 10 ? cycle : 1;
  }
  req->retry = c->search("RetryMailing") != nullptr;
}

SendCheckEnv ServerSendCheckEnv() {
  SendCheckEnv env;
  env.imghost = IMGHOST != nullptr ? IMGHOST : "";
  env.english = SPECLANGUAGE != 0;
  env.perpage = SENDCHECKPERPAGE > 0 ? SENDCHECKPERPAGE : 100;
  env.relaytime = RELAYCHECK != 0 || RELAYMAILING != 0;
  return env;
}

int32_t OwnSentCopy(const CGI *c, int32_t mailindex) {
  if (mailindex < 0 || !c->valideuserdata || c->userdata.section800 == nullptr) {
    return -1;
  }
  for (int32_t i = 0; i < c->userdata.section800head.AtomNum; ++i) {
    const SECTION800 &r = c->userdata.section800[i];
    if (r.fnsector == mailindex && (r.ReadMail == 2 || r.ReadMail == 4 || r.ReadMail == 5)) {
      return i;
    }
  }
  return -1;
}

namespace {

void RunSendCheck(CGI *c, SendCheckForm form) {
  SendCheckRequest req;
  ReadSendCheckRequest(c, form, &req);
  const SendCheckEnv env = ServerSendCheckEnv();
  if (form != SENDCHECK_SINGLE) {
    c->SendCheckPerPage = env.perpage;
    if (form != SENDCHECK_MAILING) {
      c->SendCheckRecvQty = req.recvqty;
      // One empty page until a walk counts: the page's paging values always resolve.
      c->SendCheckMaxPage = 1;
    }
  }
  const int32_t own = OwnSentCopy(c, req.mailindex);
  if (own < 0) {
    return;
  }
  char body[MAILPATH_SIZE];
  char head[MAILPATH_SIZE];
  if (MakeRealMailFolder(c->ID, nullptr, 0, 0, req.mailindex, QUEUE_NONE, body, head, 0) != 1) {
    return;
  }
  SendCheckActions actions(c, form, req, own, body, head);
  FILE *f = simplefopen(head, actions.Changing() ? "r+b" : "rb");
  if (f == nullptr) {
    return;
  }
  SendCheckWalk walk(form, req, env);
  std::string out;
  const int ran = walk.Run(
      f, &out,
      [c](std::string *piece) {
        c->sock_putstring(piece->c_str());
        piece->clear();
      },
      actions.Hooks(f));
  safefclose(f);
  actions.Finish();
  c->sock_putstring(out.c_str());
  if (!ran || form == SENDCHECK_MAILING || form == SENDCHECK_SINGLE) {
    return;
  }
  c->sock_putstring(walk.Summary().c_str());
  if (walk.counts().waiting > 0) {
    const long waiting = walk.counts().waiting;
    c->sock_putstring(("<tr id='waitingnote' bgcolor='#FFFFFF'><td colspan='4'>" +
                       PageText(FillLpsText(LPS(kLpsStillWaiting), "", &waiting, 1)) + "</td></tr>\r\n")
                          .c_str());
  }
  c->sock_putstring(SendCheckQueueLine(c, own, req.mailindex, head).c_str());
  c->SendCheckRecvQty = walk.counts().n;
  c->SendCheckMaxPage = walk.MaxPage();
}

}  // namespace

void SendCheckPrepareMacro(CGI *cgi, char *) { RunSendCheck(cgi, SENDCHECK_PREPARE); }
void SendCheckMailingMacro(CGI *cgi, char *) { RunSendCheck(cgi, SENDCHECK_MAILING); }
void SendCheckNewMacro(CGI *cgi, char *) { RunSendCheck(cgi, SENDCHECK_NEW); }
void SendCheckMacro(CGI *cgi, char *) { RunSendCheck(cgi, SENDCHECK_SINGLE); }
