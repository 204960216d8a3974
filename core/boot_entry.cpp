// The boot-script entry of the administration console: one line in the system's rc file that
// starts the server at boot, switched on and off by the name of the start file in the working
// directory ("smtp" while enabled, "smtpd" while disabled).
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "process.h"

void RegisterService(int32_t startupFlag, const char *rcfile) {
  FILE *f = std::fopen(rcfile != nullptr ? rcfile : "/etc/rc.d/rc.local", "r+");
  if (f == nullptr) {
    return;
  }
  char command[300];
  std::snprintf(command, sizeof command, "/usr/local/%s/smtp -start", PGNAME);
  const size_t clen = std::strlen(command);
  int present = 0;
  char line[128];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (strncasecmp(line, command, clen) == 0) {
      present = 1;
    }
  }
  if (!present) {
    std::fseek(f, 0, SEEK_END);
    std::fprintf(f, "\n# %s Mail Server Daemon\n%s\n", SZAPPNAME, command);
  }
  std::fclose(f);
  struct stat st;
  if (startupFlag == 0) {
    std::remove("smtpd");
    std::rename("smtp", "smtpd");
  } else if (stat("smtpd", &st) == 0) {
    std::rename("smtpd", "smtp");
  }
}

int IsRegisterService() {
  FILE *f = std::fopen("smtp", "r");
  if (f == nullptr) {
    return 0;
  }
  std::fclose(f);
  return 1;
}
