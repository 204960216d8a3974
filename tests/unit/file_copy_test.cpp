// Byte-for-byte copies of account files: the copy holds every byte and is the owner's alone, also
// where an earlier copy had wider permissions.
#include "file_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "scratch_dir.h"

namespace {

std::string Slurp(const char *path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FileCopy, CopiesAreWholeAndOwnerOnly) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string data(3000, 'k');  // more than one chunk
  std::ofstream("account", std::ios::binary) << data;
  int (*const copiers[])(const char *, const char *) = {CopyFileInPlace, CopyFileReplace};
  for (auto copy : copiers) {
    std::ofstream("copy") << "older";
    ASSERT_EQ(0, chmod("copy", 0644));
    ASSERT_EQ(1, copy("account", "COPY")) << "the target name is lower-cased";
    EXPECT_EQ(data, Slurp("copy"));
    struct stat st;
    ASSERT_EQ(0, stat("copy", &st));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::remove("copy");
    ASSERT_EQ(1, copy("account", "copy"));
    ASSERT_EQ(0, stat("copy", &st));
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new copy too";
    std::remove("copy");
  }
}

}  // namespace
