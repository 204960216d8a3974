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

// Members without an initialiser start as they would in fresh memory.
CGI *ClearedObjectIn(void *m) {
  std::memset(m, 0, sizeof(CGI));
  return new (m) CGI();
}

}  // namespace

CGI *NewMailSessionObject() { return new (KeptMemory()) CGI(); }

CGI *NewClearedSessionObject() { return ClearedObjectIn(KeptMemory()); }

CGI *KeptRequestSessionObject() {
  static CGI *kept = ClearedObjectIn(::operator new(sizeof(CGI)));
  return kept;
}

void EndMailSessionObject(CGI *c) {
  if (c != nullptr) {
    c->~CGI();
  }
}
