// Cancel and retry of a sent mail, carried out by the delivery-status macros while they walk the
// stored copy's head. Only a POST carrying the session's form key acts; any other request only
// shows the page.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "send_check.h"

class CGI;

class SendCheckActions {
 public:
  SendCheckActions(CGI *cgi, SendCheckForm form, const SendCheckRequest &req, int32_t own, const char *body,
                   const char *head);
  // Whether the head is opened for writing (a cancel may rewrite receiver lines).
  bool Changing() const { return cancel_; }
  SendCheckHooks Hooks(FILE *head);
  // The steps after the walk.
  void Finish();

 private:
  CGI *cgi_;
  SendCheckForm form_;
  const SendCheckRequest &req_;
  int32_t own_;
  std::string body_;
  std::string head_;
  bool cancel_ = false;
  bool retry_ = false;
};
