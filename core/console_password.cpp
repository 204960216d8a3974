// The console password drawn at the first start (console_password.h).
#include "console_password.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "rootsession.h"
#include "web_login.h"
#include "wrappers.h"

// Fills an empty console password with random characters, then writes the ID and password to a
// note file and creates a marker file. The record changes only after the draw succeeded, so a
// return of 0 leaves it as it was.
int DrawConsolePassword() {
  if (rootsession.Password[0] != '\0') {
    return 0;
  }
  char drawn[CONSOLE_PASSWORD_CHARS + 1];
  if (!MakeWebToken(drawn, CONSOLE_PASSWORD_CHARS)) {
    return 0;
  }
  safestrlcpy(rootsession.Password, drawn);
  const std::string note = std::string(rootsession.ID) + " " + drawn + "\n";
  const int fd = open(kConsolePasswordNote, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)!write(fd, note.data(), note.size());
    close(fd);
  }
  const int marker = open(kConsolePasswordDrawn, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (marker >= 0) {
    close(marker);
  }
  return 1;
}
