// The sweep of unreferenced mail files on a fixture store: what no mailbox, board or queue refers
// to is removed and listed in zombi.txt; an unreadable account cancels everything.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "account_backup.h"
#include "zombie_sweep.h"
#include "scratch_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Le32(Bytes *b, int32_t v) {
  for (int i = 0; i < 4; i++) {
    b->push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
  }
}

void Spit(const std::string &path, const Bytes &b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void NoPause(uint32_t) {}

class Sweep : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    for (const char *d : {"data", "data/user", "data/userd", "data/backup", "data/backup/userd", "data/head",
                          "data/head/000000", "data/mail", "data/mail/000000", "data/send", "data/send/000000",
                          "data/list", "data/return", "data/tool", "data/tool/000000", "logs", "data/userd/kim"}) {
      ASSERT_EQ(0, mkdir(d, 0700)) << d;
    }
    saved_pause_ = g_backup_hooks.pause;
    g_backup_hooks.pause = NoPause;
    // Account kim: 000.sec, 100.sec and an 800.sec that lists mail index 5.
    Spit("data/user/kim", Bytes{1});
    Bytes h;
    Le32(&h, 105);
    Le32(&h, 0);
    Spit("data/userd/kim/000.sec", h);
    Bytes s1 = h;
    s1.resize(1600, 0);
    s1[8 + 16] = 'K';
    Spit("data/userd/kim/100.sec", s1);
    Bytes s8;
    Le32(&s8, 1);
    Le32(&s8, 100);
    Bytes rec(216, 0);
    rec[0] = 1;
    rec[8] = 5;
    s8.insert(s8.end(), rec.begin(), rec.end());
    Spit("data/userd/kim/800.sec", s8);
    // A board whose one record refers to index 9.
    Bytes board(64 + 232, 0);
    board[64 + 8] = 9;
    Spit("data/news.board", board);
    Spit("data/send/000000/0000000011.eml", Bytes{'x'});
    Spit("data/tool/000000/0000000012.eml", Bytes{'x'});
    for (int n : {5, 7, 9, 11, 12}) {
      char name[64];
      std::snprintf(name, sizeof name, "data/head/000000/%010d.pre", n);
      Spit(name, Bytes{'1'});
      std::snprintf(name, sizeof name, "data/mail/000000/%010d.eml", n);
      Spit(name, Bytes{'b'});
    }
    ASSERT_EQ(1, map_.Create(1000));
    for (int n : {5, 7, 9, 11, 12}) {
      map_.Set(n);
    }
    env_ = ServerUserStoreEnv();
    env_.maxindex = 1000;
  }
  void TearDown() override {
    g_backup_hooks.pause = saved_pause_;
  }

  ScratchDir scratch_;  // the working folder of each test
  void (*saved_pause_)(uint32_t) = nullptr;
  MailIndexMap map_;
  UserStoreEnv env_;
};

TEST_F(Sweep, RemovesOnlyUnreferencedMail) {
  SweepReport r;
  ASSERT_EQ(1, SweepZombieFiles(map_, env_, &r));
  EXPECT_EQ(0, r.cancelled);
  EXPECT_EQ(1, r.swept);
  EXPECT_EQ("0000000007\r\n", Slurp("zombi.txt"));
  EXPECT_FALSE(Exists("data/head/000000/0000000007.pre"));
  EXPECT_FALSE(Exists("data/mail/000000/0000000007.eml"));
  EXPECT_EQ(0, map_.Get(7));
  for (int n : {5, 9, 11, 12}) {
    char name[64];
    std::snprintf(name, sizeof name, "data/head/000000/%010d.pre", n);
    EXPECT_TRUE(Exists(name)) << n;
    EXPECT_EQ(1, map_.Get(n)) << n;
  }
  // The account was only read: none of its files changed.
  EXPECT_FALSE(Exists("data/userd/kim/200.sec"));
}

// kim's index with records for the given mail indexes, in this order.
void WriteKimIndex(const std::vector<int> &indexes) {
  Bytes s8;
  Le32(&s8, static_cast<int32_t>(indexes.size()));
  Le32(&s8, 100);
  for (int n : indexes) {
    Bytes rec(216, 0);
    rec[0] = 1;
    rec[8] = static_cast<uint8_t>(n);
    s8.insert(s8.end(), rec.begin(), rec.end());
  }
  Spit("data/userd/kim/800.sec", s8);
}

// The mail indexes listed in kim's 800.sec.
std::vector<int> KimIndex() {
  const std::string f = Slurp("data/userd/kim/800.sec");
  std::vector<int> out;
  for (size_t off = 8; off + 216 <= f.size(); off += 216) {
    out.push_back(static_cast<unsigned char>(f[off + 8]));
  }
  return out;
}

TEST_F(Sweep, IndexRecordsWhoseBodyIsGoneAreDropped) {
  ASSERT_EQ(0, mkdir("data/userd/kim/eml", 0700));
  struct Case {
    const char *name;
    std::vector<int> index;
    std::vector<int> bodies;
    std::vector<int> after;
  };
  const Case cases[] = {
      {"one body gone", {5, 6, 8}, {5, 8}, {5, 8}},
      {"every body there", {5, 6}, {5, 6}, {5, 6}},
      // Not one body found: the storage is missing, not the mails; nothing is dropped.
      {"no body at all", {5, 6}, {}, {5, 6}},
  };
  for (const auto &c : cases) {
    WriteKimIndex(c.index);
    for (int n : {5, 6, 8}) {
      char name[64];
      std::snprintf(name, sizeof name, "data/userd/kim/eml/%010d.eml", n);
      std::remove(name);
      for (int b : c.bodies) {
        if (b == n) {
          Spit(name, Bytes{'b'});
        }
      }
    }
    SweepReport r;
    ASSERT_EQ(1, SweepZombieFiles(map_, env_, &r)) << c.name;
    EXPECT_EQ(c.after, KimIndex()) << c.name;
  }
}

TEST_F(Sweep, AnUnreadableAccountCancelsTheSweep) {
  Spit("data/user/ghost", Bytes{1});  // an account file without section files
  SweepReport r;
  ASSERT_EQ(1, SweepZombieFiles(map_, env_, &r));
  EXPECT_EQ(1, r.cancelled);
  EXPECT_EQ(0, r.swept);
  EXPECT_TRUE(Exists("data/head/000000/0000000007.pre"));
  EXPECT_EQ(1, map_.Get(7));
  EXPECT_FALSE(Exists("zombi.txt"));
}

}  // namespace
