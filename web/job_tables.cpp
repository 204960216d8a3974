// The registered Job tables and web hooks (see job_tables.h).
#include "job_tables.h"

#include <strings.h>

namespace {

// Keeps the job tables, the macro handlers, the console dispatcher and the read-check notice that
// are registered with it, in static storage of fixed size. User and root tables go through the
// same two helpers but into separate sets, so a job registered for one side is not found by the
// other side's lookup. Names are matched without regard to case by a scan in registration order. A
// lookup before registration gives null, so registration has to come first.
struct TableSet {
  JobTable tables[JOB_TABLES_MAX];
  size_t count;
};

TableSet g_user_jobs;
TableSet g_root_jobs;
ConsoleDispatcher g_console_dispatcher = nullptr;
ReadCheckNotice g_read_check_notice = nullptr;

struct MacroHook {
  const char *name;
  MacroHandler handler;
};
MacroHook g_macros[MACRO_HOOKS_MAX];
size_t g_macro_count = 0;

// A full set is left as it is and 0 is returned, so the caller can tell that its table was not
// taken.
int Add(TableSet *set, JobTable table) {
  if (set->count == JOB_TABLES_MAX) {
    return 0;
  }
  set->tables[set->count++] = table;
  return 1;
}

// When two tables hold the same name, the entry of the table registered earlier is returned.
const JobEntry *Find(const TableSet &set, const char *name) {
  if (name == nullptr) {
    return nullptr;
  }
  for (size_t t = 0; t < set.count; ++t) {
    for (size_t i = 0; i < set.tables[t].count; ++i) {
      if (strcasecmp(name, set.tables[t].entries[i].name) == 0) {
        return &set.tables[t].entries[i];
      }
    }
  }
  return nullptr;
}

}  // namespace

int RegisterUserJobs(JobTable table) { return Add(&g_user_jobs, table); }

int RegisterRootJobs(JobTable table) { return Add(&g_root_jobs, table); }

const JobEntry *FindUserJob(const char *name) { return Find(g_user_jobs, name); }

const JobEntry *FindRootJob(const char *name) { return Find(g_root_jobs, name); }

void RegisterConsoleDispatcher(ConsoleDispatcher dispatcher) { g_console_dispatcher = dispatcher; }

ConsoleDispatcher RegisteredConsoleDispatcher() { return g_console_dispatcher; }

void RegisterReadCheckNotice(ReadCheckNotice notice) { g_read_check_notice = notice; }

ReadCheckNotice RegisteredReadCheckNotice() { return g_read_check_notice; }

int RegisterMacro(const char *name, MacroHandler handler) {
  if (g_macro_count == MACRO_HOOKS_MAX || name == nullptr || handler == nullptr) {
    return 0;
  }
  // The name pointer is stored, not its text, so the string must stay valid for as long as macros
  // are looked up.
  g_macros[g_macro_count++] = MacroHook{name, handler};
  return 1;
}

MacroHandler RegisteredMacro(const char *name) {
  for (size_t i = 0; name != nullptr && i < g_macro_count; ++i) {
    if (strcasecmp(name, g_macros[i].name) == 0) {
      return g_macros[i].handler;
    }
  }
  return nullptr;
}
