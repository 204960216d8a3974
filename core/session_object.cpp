// The kept memory of the one session object of a connection (see session_object.h).
#include "session_object.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "cgi.h"

namespace {

// A page-aligned block for one object, mapped once per process. An idle worker hands its pages
// back to the kernel, which gives them again cleared at the next touch.
struct KeptBlock {
  void *mem = nullptr;
  bool cleared = false;  // every byte zero: nothing written since the block was mapped or released
  bool live = false;     // an object is constructed in it
};

KeptBlock session_block;
KeptBlock request_block;

size_t BlockBytes() {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (sizeof(CGI) + page - 1) / page * page;
}

void *Memory(KeptBlock *b) {
  if (b->mem == nullptr) {
    void *m = mmap(nullptr, BlockBytes(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
      throw std::bad_alloc();
    }
    b->mem = m;
    b->cleared = true;
  }
  return b->mem;
}

// Members without an initialiser start as they would in fresh memory.
CGI *ClearedObjectIn(KeptBlock *b) {
  void *m = Memory(b);
  if (!b->cleared) {
    std::memset(m, 0, sizeof(CGI));
  }
  b->cleared = false;
  b->live = true;
  return new (m) CGI();
}

void Release(KeptBlock *b) {
  if (b->mem == nullptr || b->live || b->cleared) {
    return;
  }
  if (madvise(b->mem, BlockBytes(), MADV_DONTNEED) == 0) {
    b->cleared = true;
  }
}

}  // namespace

CGI *NewMailSessionObject() {
  void *m = Memory(&session_block);
  session_block.cleared = false;
  session_block.live = true;
  return new (m) CGI();
}

CGI *NewClearedSessionObject() { return ClearedObjectIn(&session_block); }

CGI *KeptRequestSessionObject() {
  if (request_block.live) {
    return static_cast<CGI *>(request_block.mem);
  }
  return ClearedObjectIn(&request_block);
}

void EndMailSessionObject(CGI *c) {
  if (c != nullptr) {
    c->~CGI();
    if (c == session_block.mem) {
      session_block.live = false;
    }
  }
}

void ReleaseIdleSessionMemory() {
  Release(&session_block);
  if (request_block.live) {
    static_cast<CGI *>(request_block.mem)->~CGI();
    request_block.live = false;
  }
  Release(&request_block);
}
