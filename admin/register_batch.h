// The registrations of one account import with their syncs gathered (Job RootUserImport). While
// g_register_batch points at a batch, a registration of the import (mode 1) writes its account's
// files unsynced, notes the account here and leaves the virtual-address table in memory; Finish
// then syncs the files and folders of the batch's accounts together, takes back an account any of
// whose files did not reach the disk, and writes the table once, all before the import reports
// the batch's lines as taken.
//
// The table in memory stays current with ./data/hosts.data: it is read again only when the file
// changed since it was read or written here, and the entries added since the last write are put
// back into it then.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "hostsession.h"

class CGI;

// One account registered in the batch.
struct BatchAccount {
  int32_t line = 0;
  std::string id;
  std::string vaddr;  // the virtual address entered for it, empty without one
  std::string real;   // the address it stands for
};

class RegisterBatch {
 public:
  int32_t line = 0;  // the import's line being registered

  // The virtual-address table of cgi, current as above; 1, or 0 when the file cannot be read.
  [[nodiscard]] int CurrentHostTable(CGI *cgi);
  // The registration of the current line wrote account id (and entered vaddr, when not empty,
  // for real in the table).
  void Registered(const char *id, const char *vaddr, const char *real);
  size_t Size() const { return accounts_.size(); }
  // Syncs, takes back and writes as above; the accounts taken back, whose lines are not taken.
  std::vector<BatchAccount> Finish(CGI *cgi);

 private:
  struct Stamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime = {};
  };
  static Stamp StampOfTable();
  static bool Same(const Stamp &a, const Stamp &b);
  void WriteTable(CGI *cgi);

  std::vector<BatchAccount> accounts_;
  std::vector<BatchAccount> unsaved_;  // entries added to the table since it was last written
  Stamp seen_;
  bool read_ = false;
};

extern RegisterBatch *g_register_batch;

// Appends h to cgi's virtual-address table, growing it so that a spare entry stays behind the
// last; 0, with the table as it was, when memory is out.
[[nodiscard]] int AppendHostEntry(CGI *cgi, const HOSTSESSION &h);
// Removes what a registration of id wrote: its account file and folders.
void UndoRegistration(const char *id);
