// Unit tests change folder between tests; a log file one test kept open must not take the next
// test's lines into the previous test's folder, so every test starts with none kept.
#include <gtest/gtest.h>

#include "log_files.h"

namespace {

class CloseKeptLogFiles : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo &) override { LogFilesCloseAll(); }
};

const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new CloseKeptLogFiles);
  return true;
}();

}  // namespace
