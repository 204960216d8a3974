// The administrator address list: adding keeps byte order and refuses a fifth or a repeated
// address; removal takes one entry out and refuses an empty list.
#include "multiadmin.h"

#include <gtest/gtest.h>

#include "cgi.h"
#include "scratch_dir.h"

namespace {

using List = std::vector<std::string>;

TEST(MultiAdmin, AddAndRemoveRules) {
  List l = {"192.0.2.9", "10.0.0.1"};
  EXPECT_EQ(MultiAdminAdd(&l, "172.16.0.1"), 1);
  EXPECT_EQ(l, (List{"10.0.0.1", "172.16.0.1", "192.0.2.9"}));
  EXPECT_EQ(MultiAdminAdd(&l, "10.0.0.1"), 0);
  EXPECT_EQ(MultiAdminAdd(&l, "10.0.0.10"), 1);
  EXPECT_EQ(l, (List{"10.0.0.1", "10.0.0.10", "172.16.0.1", "192.0.2.9"}));
  EXPECT_EQ(MultiAdminAdd(&l, "8.8.8.8"), 0);  // four entries already

  EXPECT_EQ(MultiAdminRemove(&l, 1), 1);
  EXPECT_EQ(l, (List{"10.0.0.1", "172.16.0.1", "192.0.2.9"}));
  EXPECT_EQ(MultiAdminRemove(&l, 7), 1);  // outside the list: nothing changes
  EXPECT_EQ(l.size(), 3u);
  List empty;
  EXPECT_EQ(MultiAdminRemove(&empty, 0), 0);
}

TEST(MultiAdmin, WorkRootMultiAdminRewritesTheFile) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ScratchDir::Write("./data/multiadmin.dat", "# comment\r\n192.0.2.9\r\n\r\n10.0.0.1\r\n");
  CGI *cgi = new CGI;
  EXPECT_EQ(cgi->WorkRootMultiAdmin("172.16.0.1", -1, 1), 1);
  EXPECT_EQ(ScratchDir::Read("./data/multiadmin.dat"), "10.0.0.1\r\n172.16.0.1\r\n192.0.2.9\r\n");
  EXPECT_EQ(cgi->WorkRootMultiAdmin(nullptr, 0, 1), 1);
  EXPECT_EQ(ScratchDir::Read("./data/multiadmin.dat"), "172.16.0.1\r\n192.0.2.9\r\n");
  EXPECT_EQ(cgi->WorkRootMultiAdmin("192.0.2.9", -1, 1), 0);
  EXPECT_EQ(cgi->WorkRootMultiAdmin(nullptr, -1, 1), 1);  // no operation
  EXPECT_EQ(ScratchDir::Read("./data/multiadmin.dat"), "172.16.0.1\r\n192.0.2.9\r\n");
  // A list that cannot be written is a failure, and the file stays as it was.
  ScratchDir::Folders("./data/multiadmin.dat.tmp/");
  EXPECT_EQ(cgi->WorkRootMultiAdmin("10.0.0.7", -1, 1), 0);
  EXPECT_EQ(cgi->WorkRootMultiAdmin(nullptr, 0, 1), 0);
  EXPECT_EQ(ScratchDir::Read("./data/multiadmin.dat"), "172.16.0.1\r\n192.0.2.9\r\n");
  delete cgi;
}

}  // namespace
