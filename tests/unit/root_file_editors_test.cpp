// The console's whole-file editors when the new file cannot be written: the old file stays whole
// and the handler answers 0 after its error page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "scratch_dir.h"
#include "web_output_fixture.h"

namespace {

TEST(RootFileEditors, AFailedWriteKeepsTheOldFile) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ScratchDir::Write("data/spam.dat", "old pattern\r\n");
  ScratchDir::Write("data/greeting.mail", "Old\r\nbody\r\n");
  // A folder where the temporary file would go: the new file cannot be made.
  ASSERT_EQ(0, mkdir("data/spam.dat.tmp", 0700));
  ASSERT_EQ(0, mkdir("data/greeting.mail.tmp", 0700));
  struct Case {
    long (CGI::*handler)();
    std::string form;
    const char *file;
    const char *old;
  } cases[] = {
      {&CGI::ProcessRootSpamFilter, "OK=Save&Body=new", "data/spam.dat", "old pattern\r\n"},
      {&CGI::ProcessRootGreetingMail, "OK=Save&Subject=New&Body=text", "data/greeting.mail", "Old\r\nbody\r\n"},
  };
  for (Case &c : cases) {
    WebOutput out;
    out.cgi->insert(&c.form[0]);
    EXPECT_EQ(((*out.cgi).*c.handler)(), 0) << c.file;
    EXPECT_EQ(ScratchDir::Read(c.file), c.old) << c.file;
  }
}

}  // namespace
