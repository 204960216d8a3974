// The kept memory of the one session object of a connection (see session_object.h).
#include "session_object.h"

#include <cstring>
#include <new>

#include "cgi.h"

namespace {

void *KeptMemory() {
  static void *kept = nullptr;
  if (kept == nullptr) {
    kept = ::operator new(sizeof(CGI));
  }
  return kept;
}

}  // namespace

CGI *NewMailSessionObject() { return new (KeptMemory()) CGI(); }

CGI *NewClearedSessionObject() {
  void *kept = KeptMemory();
  std::memset(kept, 0, sizeof(CGI));
  return new (kept) CGI();
}

CGI *KeptRequestSessionObject() {
  static CGI *kept = nullptr;
  if (kept == nullptr) {
    void *m = ::operator new(sizeof(CGI));
    std::memset(m, 0, sizeof(CGI));
    kept = new (m) CGI();
  }
  return kept;
}

void EndMailSessionObject(CGI *c) {
  if (c != nullptr) {
    c->~CGI();
  }
}
