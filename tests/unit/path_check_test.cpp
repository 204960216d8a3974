/*
 * Checks the rule that decides whether a string may serve as a name in a file path, and the
 * logging of refused names. The rule depends on the kind passed along, as each kind has its own
 * allowed characters and some have their own length limit. IsSafePathName answers with 1 or 0,
 * while CheckPathName gives the same kind of answer and also leaves a log line on refusal. The
 * first test is a table of names, kinds and answers; the second reads the log back from a scratch
 * folder.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "path_check.h"
#include "scratch_dir.h"

TEST(PathCheck, NamesThatCouldLeaveTheirFolderAreRefused) {
  const std::string long_name(200, 'a');
  // The explicit length of 3 keeps the NUL and the byte after it. Built from a plain C string, the
  // name would end at "x", which is an acceptable ID.
  const std::string with_nul("x\0y", 3);
  // The kind can decide the outcome: an address with '@' passes as PATHNAME_ADDRESS but not as
  // PATHNAME_ID. Length limits are tested on both sides, with a name of exactly the maximum and
  // one a byte longer.
  const struct {
    std::string name;
    int32_t kind;
    int expect;
  } cases[] = {
      {"../data/root.data", PATHNAME_ID, 0},
      {"../data/root.data", PATHNAME_ADDRESS, 0},
      {"a/b", PATHNAME_ID, 0},
      {"a/b", PATHNAME_ADDRESS, 0},
      {"a\\b", PATHNAME_ADDRESS, 0},
      {".hidden", PATHNAME_ID, 0},
      {".hidden", PATHNAME_BOARD, 0},
      {".hidden@example.com", PATHNAME_ADDRESS, 0},
      {"..", PATHNAME_ADDRESS, 0},
      {with_nul, PATHNAME_ID, 0},
      {with_nul, PATHNAME_ADDRESS, 0},
      {long_name, PATHNAME_ID, 0},
      {long_name + "@example.com", PATHNAME_ADDRESS, 0},
      {"", PATHNAME_ID, 0},
      {"", PATHNAME_ADDRESS, 0},
      // The ID rule: letters, digits, '.', '-', '_' only.
      {"user@example.com", PATHNAME_ID, 0},
      {"a b", PATHNAME_BOARD, 0},
      {"\xb0\xa1", PATHNAME_ID, 0},
      // Ordinary names pass.
      {"alice", PATHNAME_ID, 1},
      {"John.Smith-2_x", PATHNAME_ID, 1},
      {"notice_board", PATHNAME_BOARD, 1},
      {"alice@example.com", PATHNAME_ADDRESS, 1},
      {"o'brien+tag@mail.example.com", PATHNAME_ADDRESS, 1},
      {std::string(PATHNAME_MAX, 'a'), PATHNAME_ID, 1},
      // Upload names: letters, digits, '-', '_', at most 40.
      {"../x", PATHNAME_UPLOAD, 0},
      {"a.b", PATHNAME_UPLOAD, 0},
      {"a b", PATHNAME_UPLOAD, 0},
      {std::string(PATHNAME_UPLOAD_MAX + 1, 'u'), PATHNAME_UPLOAD, 0},
      {std::string(PATHNAME_UPLOAD_MAX, 'u'), PATHNAME_UPLOAD, 1},
      {"17651234561804289383846930886-up_1", PATHNAME_UPLOAD, 1},
      // Skin names: lower-case letters, digits, '_', '-', at most 15.
      {"wow_coolwind", PATHNAME_SKIN, 1},
      {"blue-2", PATHNAME_SKIN, 1},
      {"Blue", PATHNAME_SKIN, 0},
      {"a.b", PATHNAME_SKIN, 0},
      {"../common", PATHNAME_SKIN, 0},
      {std::string(PATHNAME_SKIN_MAX + 1, 's'), PATHNAME_SKIN, 0},
      {std::string(PATHNAME_SKIN_MAX, 's'), PATHNAME_SKIN, 1},
      // Host names: lower-case letters, digits, '.', '-', at most 63, no "..".
      {"m.mail.example.com", PATHNAME_HOST, 1},
      {"mail..example", PATHNAME_HOST, 0},
      {"a/b", PATHNAME_HOST, 0},
      {"host:9005", PATHNAME_HOST, 0},
      {std::string(PATHNAME_HOST_MAX + 1, 'h'), PATHNAME_HOST, 0},
  };
  for (const auto &c : cases) {
    // The length is passed separately so that the check sees bytes behind an embedded NUL.
    EXPECT_EQ(IsSafePathName(c.name.data(), c.name.size(), c.kind), c.expect)
        << "name '" << c.name << "' kind " << c.kind;
  }
  // The short form takes a C string, and a null pointer counts as a refused name.
  EXPECT_EQ(IsSafePathName(nullptr, PATHNAME_ID), 0);
  EXPECT_EQ(IsSafePathName("alice", PATHNAME_ID), 1);
}

TEST(PathCheck, RefusalsAreLoggedWithoutControlBytes) {
  namespace fs = std::filesystem;
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // The folder has to exist before the loop below, since directory_iterator throws on a missing
  // one.
  fs::create_directories("logs");
  EXPECT_EQ(CheckPathName("alice", PATHNAME_ID), 1);
  // Written as they are, the CR and LF would let the name start a log line of its own. Each
  // becomes one '?', hence the two in the expected text.
  EXPECT_EQ(CheckPathName("../x\r\nforged", PATHNAME_ADDRESS), 0);
  std::string all;
  // All files in the folder are joined, so the test does not depend on what the log file is
  // called.
  for (const auto &e : fs::directory_iterator("logs")) {
    std::ifstream in(e.path(), std::ios::binary);
    all += std::string(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(all.find("System: Refused name for a file. (../x??forged)\n"), std::string::npos) << all;
  // An accepted name leaves no trace in the log.
  EXPECT_EQ(all.find("alice"), std::string::npos);
}
