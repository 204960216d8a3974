#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "process.h"
#include "scratch_dir.h"

TEST(BootEntry, EntryIsAddedOnceAndTheStartFileFollowsTheSwitch) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  std::ofstream("rc.local") << "#!/bin/sh\ntouch /var/lock/subsys/local\n";
  std::ofstream("smtp") << "start";
  auto rc = [] {
    std::ifstream f("rc.local");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };

  RegisterService(1, "rc.local");
  RegisterService(1, "rc.local");
  const std::string text = rc();
  EXPECT_EQ(text, "#!/bin/sh\ntouch /var/lock/subsys/local\n\n# Kelv Mail Server Daemon\n/usr/local/kelv/smtp -start\n");
  EXPECT_EQ(IsRegisterService(), 1) << "enabling twice keeps smtp in place";

  RegisterService(0, "rc.local");
  EXPECT_EQ(IsRegisterService(), 0);
  EXPECT_EQ(rc(), text);
  RegisterService(2, "rc.local");
  EXPECT_EQ(IsRegisterService(), 1);
  RegisterService(1, "missing-rc");  // no rc file: nothing at all happens
  EXPECT_EQ(IsRegisterService(), 1);
}
