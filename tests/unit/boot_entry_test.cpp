/*
 * Checks switching the start at boot on and off with RegisterService and reading the state back
 * with IsRegisterService. The state shows in two places: a line in the rc file with the full path
 * of smtp in the current folder, and the start script's name, smtp when on and smtpd when off.
 * Here supplies that path and Slurp the rc text for exact comparison. Steps in the first test
 * build on one another, so their order matters.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "process.h"
#include "scratch_dir.h"

namespace {

std::string Slurp(const char *path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string Here() {
  char dir[PATH_MAX];
  return getcwd(dir, sizeof dir) != nullptr ? dir : "";
}

}  // namespace

TEST(BootEntry, TheSwitchNamesThisInstallationsStartScriptBeforeTheClosingExit) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string before = "#!/bin/sh -e\ntouch /var/lock/subsys/local\nexit 0\n";
  std::ofstream("rc.local") << before;
  ASSERT_EQ(chmod("rc.local", 0755), 0);
  std::ofstream("smtpd") << "#!/bin/sh\n";

  EXPECT_EQ(IsRegisterService("rc.local"), 0);
  EXPECT_EQ(RegisterService(1, "rc.local"), 1);
  // Repeating the switch succeeds but must not add a second entry.
  EXPECT_EQ(RegisterService(1, "rc.local"), 1);
  const std::string on = "#!/bin/sh -e\ntouch /var/lock/subsys/local\n\n# Kelv Mail Server Daemon\n" + Here() +
                         "/smtp\nexit 0\n";
  EXPECT_EQ(Slurp("rc.local"), on) << "added once, where it still runs";
  struct stat st;
  ASSERT_EQ(stat("rc.local", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(IsRegisterService("rc.local"), 1);
  EXPECT_EQ(access("smtp", F_OK), 0);

  EXPECT_EQ(RegisterService(0, "rc.local"), 1);
  EXPECT_EQ(IsRegisterService("rc.local"), 0);
  // Switching off takes out the blank line and the comment too, restoring the original text.
  EXPECT_EQ(Slurp("rc.local"), "#!/bin/sh -e\ntouch /var/lock/subsys/local\nexit 0\n");
  EXPECT_EQ(access("smtpd", F_OK), 0);
  // A switch of 2 turns the entry on just as 1 does.
  EXPECT_EQ(RegisterService(2, "rc.local"), 1);
  EXPECT_EQ(IsRegisterService("rc.local"), 1);

  // An rc file that cannot be read: nothing changes, and the state says so.
  EXPECT_EQ(RegisterService(0, "missing-rc"), 0);
  EXPECT_EQ(IsRegisterService("rc.local"), 1);
  EXPECT_EQ(RegisterService(0, "rc.local"), 1);
  // The rc file fails first, so the script must not be left renamed to smtp.
  EXPECT_EQ(RegisterService(1, "missing-rc"), 0);
  EXPECT_EQ(access("smtpd", F_OK), 0) << "the start script keeps its off name";
  EXPECT_EQ(IsRegisterService("rc.local"), 0);
}

TEST(BootEntry, WithoutTheStartScriptNothingIsWritten) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  std::ofstream("rc.local") << "#!/bin/sh\n";
  EXPECT_EQ(RegisterService(1, "rc.local"), 0);
  EXPECT_EQ(Slurp("rc.local"), "#!/bin/sh\n");
  EXPECT_EQ(IsRegisterService("rc.local"), 0);
  // An rc line left by hand is not the state: the start script is missing.
  std::ofstream("rc.local") << "#!/bin/sh\n" << Here() << "/smtp\n";
  EXPECT_EQ(IsRegisterService("rc.local"), 0);
}
