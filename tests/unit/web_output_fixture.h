// A session object whose connection is one end of a socket pair, for tests of the page writers:
// Output() flushes what the session buffered and returns every byte sent so far.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "cgi.h"

class WebOutput {
 public:
  WebOutput() : cgi(std::make_unique<CGI>()) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv_) == 0) {
      cgi->sock = sv_[0];
    }
  }
  ~WebOutput() {
    if (cgi->sock >= 0) {
      close(cgi->sock);
    }
    close(sv_[1]);
  }
  WebOutput(const WebOutput &) = delete;
  WebOutput &operator=(const WebOutput &) = delete;

  std::string Output() {
    cgi->sock_writeflush();
    char buf[65536];
    ssize_t n;
    while ((n = recv(sv_[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) {
      sent_.append(buf, static_cast<size_t>(n));
    }
    return sent_;
  }

  std::unique_ptr<CGI> cgi;

 private:
  int sv_[2] = {-1, -1};
  std::string sent_;
};
