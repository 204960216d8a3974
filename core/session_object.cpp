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

void EndMailSessionObject(CGI *c) {
  if (c != nullptr) {
    c->~CGI();
  }
}
