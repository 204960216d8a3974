// The distribution of a mass mail's receiver lines over list-queue parts and branch files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "list_split.h"

namespace {

std::vector<std::string> Lines(int n, const char *domain = "peer.test") {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    out.push_back("7r" + std::to_string(i) + "@" + domain + "\r\n");
  }
  return out;
}

// Receiver counts per file of each part.
std::vector<std::vector<size_t>> Shape(const std::vector<SplitPart> &parts) {
  std::vector<std::vector<size_t>> out;
  for (const SplitPart &p : parts) {
    std::vector<size_t> files;
    for (const std::string &f : p.files) {
      size_t n = 0;
      for (char c : f) {
        n += c == '\n';
      }
      files.push_back(n);
    }
    out.push_back(files);
  }
  return out;
}

TEST(ListSplit, PartsAndBranchesOfTheRules) {
  const struct {
    const char *name;
    int receivers;
    SplitRules rules;
    std::vector<std::vector<size_t>> want;
  } cases[] = {
      {"one part, branches of two", 5, {1, 0, 2, false, 5, false}, {{2, 2, 1}}},
      {"round robin over four parts", 10, {4, 0, 0, false, 10, false}, {{3}, {3}, {2}, {2}}},
      {"fewer receivers than parts end at the last", 2, {4, 0, 0, false, 2, false}, {{1}, {1}}},
      {"the notice line is one more", 3, {4, 0, 0, false, 2, true}, {{1}, {1}, {1}}},
      {"a relay mailing writes every part", 2, {4, 0, 2, true, 2, false}, {{1}, {1}, {0}, {0}}},
      // Part 0 takes 0, 2 (full), then branch 1 opens before line 3 and takes 4; part 1 takes 1, 3,
      // and its branch opens before line 4, which is not its own: an empty branch file.
      {"a branch can stay empty", 5, {2, 0, 2, false, 5, false}, {{2, 1}, {2, 0}}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Shape(SplitReceivers(Lines(c.receivers), c.rules)), c.want) << c.name;
  }
}

TEST(ListSplit, BranchNinetyNineTakesTheRest) {
  const std::vector<SplitPart> parts = SplitReceivers(Lines(250), {1, 0, 2, false, 250, false});
  ASSERT_EQ(parts.size(), 1u);
  ASSERT_EQ(parts[0].files.size(), 100u);
  EXPECT_EQ(Shape(parts)[0][99], 250u - 99 * 2);
}

TEST(ListSplit, FreeMailReceiversGetTheirOwnParts) {
  SplitRules r{4, 1, 0, false, 4, false};
  EXPECT_EQ(SplitPartOf("7a@GMAIL.com\r\n", 5, r), 0);
  EXPECT_EQ(SplitPartOf("7a@peer.test\r\n", 0, r), 1);
  EXPECT_EQ(SplitPartOf("7a@peer.test\r\n", 4, r), 2);
  r.special = 0;
  EXPECT_EQ(SplitPartOf("7a@gmail.com\r\n", 5, r), 1);
}

}  // namespace
