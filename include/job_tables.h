// Job tables and the other hooks through which the web dispatcher reaches the folders above it.
// Each folder that handles web requests (webmail/, groups/, admin/) owns a table of its Jobs;
// app/main.cpp registers the tables and hooks before any role starts, so web/ names no handler of
// an upper folder and links and is tested without them.
//
//   RegisterUserJobs / FindUserJob   the user Jobs, looked up across every registered table
//   RegisterRootJobs / FindRootJob   the console Jobs (Job names beginning "Root")
//   RegisterConsoleDispatcher        the console's own dispatcher, which web/ hands Root Jobs to
//   RegisterReadCheckNotice          the writer of the read-check notice mail of the read beacon
//   RegisterMacro / RegisteredMacro  template macros handled above web/ (the group tree viewer)
//
// Names compare without regard to case. A row whose handler is null names a Job that is not built
// yet: the dispatchers answer it as refused or unknown and log it, never as done. Registering
// fails (0) only when the fixed number of tables is used up, which is our own bug.
#pragma once

#include <cstddef>
#include <cstdint>

class CGI;

using JobHandler = long (CGI::*)();

struct JobEntry {
  const char *name;
  JobHandler handler;  // null: not built yet
};

struct JobTable {
  const JobEntry *entries;
  size_t count;
};

template <size_t N>
constexpr JobTable MakeJobTable(const JobEntry (&entries)[N]) {
  return JobTable{entries, N};
}

// Up to JOB_TABLES_MAX tables of each kind.
constexpr size_t JOB_TABLES_MAX = 8;

[[nodiscard]] int RegisterUserJobs(JobTable table);
[[nodiscard]] int RegisterRootJobs(JobTable table);
// The row of a Job name, or null when no registered table has it.
const JobEntry *FindUserJob(const char *name);
const JobEntry *FindRootJob(const char *name);

// Serves a console Job: returns what CGI::PrintRootHTMLBody returns. Without a registered
// dispatcher a console Job is answered as an unknown one.
using ConsoleDispatcher = long (*)(CGI *cgi, const char *job, const char *next);
void RegisterConsoleDispatcher(ConsoleDispatcher dispatcher);
ConsoleDispatcher RegisteredConsoleDispatcher();

// Queues the notice mail that tells a relay mailing's sender that a receiver read the mail.
using ReadCheckNotice = void (*)(CGI *cgi, const char *sendmail, const char *recvmail, const char *subject,
                                 int32_t sector);
void RegisterReadCheckNotice(ReadCheckNotice notice);
ReadCheckNotice RegisteredReadCheckNotice();

// A template macro handled by a folder above web/: the macro table of web/macro_dispatch.cpp keeps
// the order of the names, and a row without a handler of its own is served by the one registered
// under its name (compared without regard to case). argument is the rest of the token. Up to
// MACRO_HOOKS_MAX; 0 when the table is full (our own bug).
using MacroHandler = void (*)(CGI *cgi, char *argument);
constexpr size_t MACRO_HOOKS_MAX = 16;
[[nodiscard]] int RegisterMacro(const char *name, MacroHandler handler);
MacroHandler RegisteredMacro(const char *name);
