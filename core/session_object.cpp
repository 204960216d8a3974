// The kept memory of the one session object of a connection (see session_object.h).
#include "session_object.h"

#include <new>

#include "cgi.h"

CGI *NewMailSessionObject() {
  static void *kept = nullptr;
  if (kept == nullptr) {
    kept = ::operator new(sizeof(CGI));
  }
  return new (kept) CGI();
}

void EndMailSessionObject(CGI *c) {
  if (c != nullptr) {
    c->~CGI();
  }
}
