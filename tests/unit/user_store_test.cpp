// The account store on fixture files: a new account's images, older formats, repairs from login
// copies and defaults, the write guards, the address-group order and the free-space refusal.
// Fixture files are built here byte by byte, not with the store's own writers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "mail_folder_column.h"
#include "mail_index_append.h"
#include "password.h"
#include "user_store.h"
#include "scratch_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Le32(Bytes *b, int32_t v) {
  for (int i = 0; i < 4; i++) {
    b->push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
  }
}

int32_t Le32At(const Bytes &b, size_t off) {
  return static_cast<int32_t>(b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) |
                              (static_cast<uint32_t>(b[off + 3]) << 24));
}

void Put32(Bytes *b, size_t off, int32_t v) {
  for (int i = 0; i < 4; i++) {
    (*b)[off + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
  }
}

void PutText(Bytes *b, size_t off, const char *s) { std::memcpy(b->data() + off, s, std::strlen(s)); }

Bytes Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Spit(const std::string &path, const Bytes &b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

long FileSize(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// A section file: head and `count` records of `recsize` bytes, each filled by `fill`.
Bytes SectionFile(int32_t atom, int32_t maxatom, int32_t count, size_t recsize,
                  void (*fill)(Bytes *rec, int32_t i) = nullptr) {
  Bytes b;
  Le32(&b, atom);
  Le32(&b, maxatom);
  for (int32_t i = 0; i < count; i++) {
    Bytes rec(recsize, 0);
    if (fill != nullptr) {
      fill(&rec, i);
    }
    b.insert(b.end(), rec.begin(), rec.end());
  }
  return b;
}

// 100.sec of a given record length with a name, registration time and a plain or scrambled password.
Bytes File100(size_t reclen, int32_t version, const char *password) {
  Bytes b;
  Le32(&b, version);
  Le32(&b, 7);
  Bytes rec(reclen, 0);
  uint8_t pw[16] = {};
  std::memcpy(pw, password, std::strlen(password));
  if (version > 103) {
    ScrambleField(pw, 16);
  }
  std::memcpy(rec.data(), pw, 16);
  PutText(&rec, 16, "Kim");
  Put32(&rec, 208, 1700000000);
  Put32(&rec, 888, 20);   // MailPerPage
  Put32(&rec, 960, 500);  // PrvAddressPerPage, clamped to 10
  if (reclen > 1208) {
    PutText(&rec, 1208, "etc6");
  }
  b.insert(b.end(), rec.begin(), rec.end());
  return b;
}

int TestOpen(const char *id, int n, std::vector<uint8_t> *data) {
  char path[256];
  std::snprintf(path, sizeof path, "./data/userd/%s/%d00.sec", id, n);
  return ReadFileBytes(path, data);
}

void TestRestore(const char *id, int n) {
  char from[256];
  char to[256];
  std::snprintf(from, sizeof from, "./data/backup/userd/%s/%d00.sec", id, n);
  std::snprintf(to, sizeof to, "./data/userd/%s/%d00.sec", id, n);
  std::vector<uint8_t> b;
  if (ReadFileBytes(from, &b)) {
    ASSERT_EQ(1, WriteFileInPlace(to, b.data(), b.size()));
  }
}

int g_locks = 0;
int TestLock(int32_t) {
  g_locks++;
  return 1;
}
int TestUnlock(int32_t) { return 0; }
int64_t g_free_mb = 0;
int64_t TestFree() { return g_free_mb; }

class UserStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    for (const char *d : {"data", "data/user", "data/userd", "data/backup", "data/backup/userd", "logs"}) {
      ASSERT_EQ(0, mkdir(d, 0700));
    }
    env_.open_section = TestOpen;
    env_.restore_section = TestRestore;
    env_.lock_group = TestLock;
    env_.unlock_group = TestUnlock;
    env_.maxaccmail = 1000;
    env_.maxindex = 2000000000;
    g_locks = 0;
  }
  void TearDown() override {
    FreeUserSections(&ud_);
  }

  // An account in the current format: account file, 000.sec, 100.sec and the five folders.
  void MakeAccount(const char *id, int32_t version = 105, size_t reclen = 1592) {
    std::string u = std::string("data/userd/") + id;
    mkdir(u.c_str(), 0700);
    Spit(std::string("data/user/") + id, Bytes{1});
    Bytes head;
    Le32(&head, version);
    Le32(&head, 7);
    Spit(u + "/000.sec", head);
    Spit(u + "/100.sec", File100(reclen, version, "secret"));
    Spit(u + "/200.sec", SectionFile(5, 100, 5, 64, [](Bytes *r, int32_t i) {
           const char *names[] = {"RECEIVE", "SEND", "DELETE", "TEMP", "SPAM"};
           PutText(r, 0, names[i]);
         }));
    for (int n : {3, 4, 5, 6, 7, 8, 9}) {
      Spit(u + "/" + std::to_string(n) + "00.sec", SectionFile(0, 0, 0, 0));
    }
  }

  std::string P(const char *id, int n) { return "data/userd/" + std::string(id) + "/" + std::to_string(n) + "00.sec"; }

  int Load(const char *id, int write_back = 1) {
    UserLoadOptions o;
    o.write_back = write_back;
    return LoadUserSections(id, &ud_, &dirty_, o, env_);
  }

  ScratchDir scratch_;  // the working folder of each test
  UserStoreEnv env_;
  USERDATA ud_{};
  UserDirty dirty_;
};

TEST_F(UserStore, NewAccountFilesHaveTheirExactImages) {
  ROOTSESSION rs{};
  rs.MAXDIRECTORY = 20;
  rs.MAXMAIL = 1000;
  rs.TotalDiskSize = 10240;
  ASSERT_EQ(1, InitNewUserData(&ud_, rs, 1700000000));
  std::snprintf(ud_.section100->Name, sizeof ud_.section100->Name, "Lee");
  std::snprintf(ud_.section100->Password, sizeof ud_.section100->Password, "pw123");
  dirty_.all = 1;
  dirty_.any = 1;
  // Without the account file mode 0 refuses; registration (mode 1, newacc) writes everything.
  EXPECT_EQ(0, WriteUserSections("lee", 0, 1, &ud_, &dirty_, env_));
  EXPECT_EQ(-1, FileSize("data/userd/lee/000.sec"));
  ASSERT_EQ(1, WriteUserSections("lee", 1, 1, &ud_, &dirty_, env_));

  Bytes s0 = Slurp("data/userd/lee/000.sec");
  ASSERT_EQ(8u, s0.size());
  EXPECT_EQ(105, Le32At(s0, 0));
  Bytes s1 = Slurp("data/userd/lee/100.sec");
  ASSERT_EQ(1600u, s1.size());
  EXPECT_EQ(10, Le32At(s1, 8 + 888));
  EXPECT_NE(0, std::memcmp(&s1[8], "pw123", 5)) << "password stored in clear";
  Bytes s2 = Slurp("data/userd/lee/200.sec");
  ASSERT_EQ(8u + 5 * 64, s2.size());
  const char *names[] = {"RECEIVE", "SEND", "DELETE", "TEMP", "SPAM"};
  for (int i = 0; i < 5; i++) {
    EXPECT_STREQ(names[i], reinterpret_cast<const char *>(&s2[8 + 64 * i]));
  }
  EXPECT_EQ(8, FileSize("data/userd/lee/800.sec"));
  // Account file: 8 + 8 + 1,592, then the eight section heads and the five folders.
  EXPECT_EQ(8 + 8 + 1592 + 8 * 8 + 5 * 64, FileSize("data/user/lee"));
  struct stat st;
  ASSERT_EQ(0, stat("data/userd/lee/100.sec", &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  ASSERT_EQ(0, stat("data/userd/lee", &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);

  FreeUserSections(&ud_);
  ASSERT_EQ(0, Load("lee"));
  EXPECT_STREQ("pw123", ud_.section100->Password);
  EXPECT_STREQ("Lee", ud_.section100->Name);
  EXPECT_EQ(5, ud_.section200head.AtomNum);
}

TEST_F(UserStore, OlderFormatsLoad) {
  struct Case {
    size_t reclen;
    int32_t version;
    long size_after;  // 100.sec after the load with write-back
  } cases[] = {
      {1208, 105, 1216},  // read, not rewritten until section 100 is written
      {1464, 105, 1472},
      {1592, 103, 1600},  // plain password: rewritten scrambled with version 105
      {1208, 103, 1600},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.reclen) + "/" + std::to_string(c.version));
    MakeAccount("old", c.version, c.reclen);
    ASSERT_EQ(0, Load("old"));
    EXPECT_STREQ("secret", ud_.section100->Password);
    EXPECT_STREQ("Kim", ud_.section100->Name);
    EXPECT_EQ(20, ud_.section100->MailPerPage);
    EXPECT_EQ(10, ud_.section100->PrvAddressPerPage);
    if (c.reclen == 1208) {
      EXPECT_EQ(0, ud_.section100->etc6[0]);
    } else {
      EXPECT_STREQ("etc6", ud_.section100->etc6);
    }
    EXPECT_EQ(c.size_after, FileSize(P("old", 1)));
    EXPECT_EQ(105, Le32At(Slurp(P("old", 0)), 0));
    if (c.version == 103) {
      Bytes s1 = Slurp(P("old", 1));
      EXPECT_NE(0, std::memcmp(&s1[8], "secret", 6));
    }
    FreeUserSections(&ud_);
    ASSERT_EQ(0, Load("old"));
    EXPECT_STREQ("secret", ud_.section100->Password);
  }
}

TEST_F(UserStore, OlderRecordSizesOfTheTables) {
  MakeAccount("tab");
  Spit(P("tab", 5), SectionFile(2, 10, 2, 168, [](Bytes *r, int32_t i) { PutText(r, 0, i ? "b@x" : "a@x"); }));
  Spit(P("tab", 6), SectionFile(1, 10, 1, 64, [](Bytes *r, int32_t) { PutText(r, 0, "friends"); }));
  Spit(P("tab", 7), SectionFile(1, 10, 1, 248, [](Bytes *r, int32_t) {
         Put32(r, 0, 1);
         PutText(r, 8, "Park");
       }));
  ASSERT_EQ(0, Load("tab"));
  ASSERT_EQ(2, ud_.section500head.AtomNum);
  EXPECT_STREQ("b@x", ud_.section500[1].Email);
  EXPECT_EQ(0, ud_.section500[1].Port);
  ASSERT_EQ(1, ud_.section600head.AtomNum);
  EXPECT_STREQ("friends", ud_.section600[0].GroupName);
  ASSERT_EQ(1, ud_.section700head.AtomNum);
  EXPECT_STREQ("Park", ud_.section700[0].Name);
  EXPECT_EQ(1, ud_.section700[0].Group);
  // Older sizes stay on disk until the section is written for another reason: here the group
  // had no number yet, so 600.sec is rewritten at the current size.
  EXPECT_EQ(8 + 2 * 168, FileSize(P("tab", 5)));
  EXPECT_EQ(8 + 128, FileSize(P("tab", 6)));
  EXPECT_EQ(8 + 248, FileSize(P("tab", 7)));
}

TEST_F(UserStore, DamagedSectionsAreRepaired) {
  MakeAccount("rep");
  // Missing 200.sec without a copy: the five default folders, written back.
  std::remove(P("rep", 2).c_str());
  // 300.sec claims 3 filters but holds 2: cut to 2.
  Spit(P("rep", 3), SectionFile(3, 50, 2, 72, [](Bytes *r, int32_t i) { PutText(r, 8, i ? "two" : "one"); }));
  // 400.sec with AtomNum 2: none.
  Spit(P("rep", 4), SectionFile(2, 1, 2, 1032));
  // 900.sec mismatching, with a good login copy.
  Spit(P("rep", 9), SectionFile(4, 10, 1, 64));
  mkdir("data/backup/userd/rep", 0700);
  Spit("data/backup/userd/rep/900.sec", SectionFile(1, 10, 1, 64, [](Bytes *r, int32_t) { PutText(r, 0, "x@y"); }));
  // 700.sec beyond repair (matches neither size, no copy): empty.
  Spit(P("rep", 7), SectionFile(3, 10, 0, 0));
  ASSERT_EQ(0, Load("rep"));
  EXPECT_EQ(5, ud_.section200head.AtomNum);
  EXPECT_STREQ("SPAM", ud_.section200[4].DirectoryName);
  EXPECT_EQ(8 + 5 * 64, FileSize(P("rep", 2)));
  ASSERT_EQ(2, ud_.section300head.AtomNum);
  EXPECT_STREQ("two", ud_.section300[1].str);
  EXPECT_EQ(8 + 2 * 72, FileSize(P("rep", 3)));
  EXPECT_EQ(0, ud_.section400head.AtomNum);
  EXPECT_EQ(1, ud_.section400head.MaxAtomNum);
  ASSERT_EQ(1, ud_.section900head.AtomNum);
  EXPECT_STREQ("x@y", ud_.section900[0].Email);
  EXPECT_EQ(0, ud_.section700head.AtomNum);
  EXPECT_EQ(8, FileSize(P("rep", 7)));
}

TEST_F(UserStore, FolderTablesOfFourGetSpam) {
  struct Case {
    const char *what;
    int32_t atom;
    int32_t records;
    bool file_present;  // false: only a login copy of four folders exists
    int32_t want;
  } cases[] = {
      {"four folders in the file", 4, 4, true, 5},
      {"six claimed, four held", 6, 4, true, 5},
      {"copy restored for a missing file", 4, 4, false, 4},
      {"three folders", 3, 3, true, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MakeAccount("fold");
    Bytes f = SectionFile(c.atom, 100, c.records, 64, [](Bytes *r, int32_t i) {
      const char *names[] = {"A", "B", "C", "D", "E", "F"};
      PutText(r, 0, names[i]);
    });
    if (c.file_present) {
      Spit(P("fold", 2), f);
    } else {
      std::remove(P("fold", 2).c_str());
      mkdir("data/backup/userd/fold", 0700);
      Spit("data/backup/userd/fold/200.sec", f);
    }
    ASSERT_EQ(0, Load("fold"));
    EXPECT_EQ(c.want, ud_.section200head.AtomNum);
    if (c.want == 5) {
      EXPECT_STREQ("SPAM", ud_.section200[4].DirectoryName);
    }
    std::remove("data/backup/userd/fold/200.sec");
  }
}

TEST_F(UserStore, UnloadableAccounts) {
  EXPECT_EQ(-3, Load("nobody"));
  EXPECT_EQ(-2, Load(nullptr));
  EXPECT_EQ(-2, Load("../userd/bob"));
  MakeAccount("empty");
  Bytes s1(1600, 0);  // an empty record and no copy
  Spit(P("empty", 1), s1);
  EXPECT_EQ(0, Load("empty"));  // a restore that brings nothing still reads the (empty) file
  FreeUserSections(&ud_);
  std::remove(P("empty", 1).c_str());
  EXPECT_EQ(-2, Load("empty"));
  // An empty record read from the login copy: 100.sec is taken from the copy.
  mkdir("data/backup/userd/empty", 0700);
  Spit("data/backup/userd/empty/100.sec", File100(1208, 105, "pw"));
  ASSERT_EQ(0, Load("empty"));
  EXPECT_STREQ("Kim", ud_.section100->Name);
  EXPECT_EQ(1600, FileSize(P("empty", 1))) << "a record from the copy is rewritten at full length";
}

TEST_F(UserStore, WriteGuards) {
  MakeAccount("g");
  ASSERT_EQ(0, Load("g"));
  dirty_.Mark(3);
  // An empty record is never written.
  SECTION100 keep = *ud_.section100;
  ud_.section100->RegisterTime = 0;
  ud_.section100->Name[0] = '\0';
  const Bytes before = Slurp(P("g", 3));
  EXPECT_EQ(0, WriteUserSections("g", 0, 0, &ud_, &dirty_, env_));
  *ud_.section100 = keep;
  // No account file under mode 0: nothing written.
  std::remove("data/user/g");
  ud_.section300head.AtomNum = 0;
  EXPECT_EQ(0, WriteUserSections("g", 0, 0, &ud_, &dirty_, env_));
  EXPECT_EQ(before, Slurp(P("g", 3)));
  // A file that cannot be written makes the write fail, the others are still written.
  Spit("data/user/g", Bytes{1});
  std::remove(P("g", 2).c_str());
  mkdir(P("g", 2).c_str(), 0700);
  dirty_.Mark(2);
  EXPECT_EQ(0, WriteUserSections("g", 0, 0, &ud_, &dirty_, env_));
  EXPECT_EQ(8, FileSize(P("g", 3)));
}

TEST_F(UserStore, FreeSpaceRefusal) {
  MakeAccount("fs");
  ASSERT_EQ(0, Load("fs"));
  dirty_.Mark(3);
  env_.freespace = 1;
  env_.free_megabytes = TestFree;
  g_free_mb = 99;
  const Bytes before = Slurp(P("fs", 3));
  ud_.section300head.MaxAtomNum = 77;
  EXPECT_EQ(0, WriteUserSections("fs", 0, 0, &ud_, &dirty_, env_));
  EXPECT_EQ(before, Slurp(P("fs", 3)));
  char day[16];
  time_t now = time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  strftime(day, sizeof day, "%Y%m%d", &lt);
  Bytes log = Slurp(std::string("logs/") + day + "error.log");
  std::string text(log.begin(), log.end());
  EXPECT_NE(std::string::npos, text.find("System: freespace lack. (freespace 000000099 MB)\n"));
  // 6 TB free is plenty (64-bit arithmetic).
  g_free_mb = 6LL * 1024 * 1024;
  EXPECT_EQ(1, WriteUserSections("fs", 0, 0, &ud_, &dirty_, env_));
  EXPECT_EQ(77, Le32At(Slurp(P("fs", 3)), 4));
}

TEST_F(UserStore, AddressGroupsAreSortedAndEntriesFollow) {
  MakeAccount("ab");
  Spit(P("ab", 6), SectionFile(2, 10, 2, 128, [](Bytes *r, int32_t i) {
         PutText(r, 0, i == 0 ? "b" : "a");
         Put32(r, 64, i + 1);
       }));
  Spit(P("ab", 7), SectionFile(2, 10, 2, 1048, [](Bytes *r, int32_t i) {
         Put32(r, 0, i == 0 ? 2 : 1);  // first entry in group "a", second in "b"
         PutText(r, 8, i == 0 ? "in-a" : "in-b");
       }));
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    FreeUserSections(&ud_);
    ASSERT_EQ(0, Load("ab"));
    ASSERT_EQ(2, ud_.section600head.AtomNum);
    EXPECT_STREQ("a", ud_.section600[0].GroupName);
    EXPECT_STREQ("b", ud_.section600[1].GroupName);
    EXPECT_EQ(1, ud_.section700[0].Group);
    EXPECT_EQ(2, ud_.section700[1].Group);
  }
  Bytes s6 = Slurp(P("ab", 6));
  EXPECT_EQ('a', s6[8]) << "the sorted order reached 600.sec";
}

TEST_F(UserStore, CommonBookUnderTheGroupLock) {
  MakeAccount("cb");
  Spit("data/comaddr_0.600", SectionFile(1, 10, 1, 128, [](Bytes *r, int32_t) {
         PutText(r, 0, "staff");
         Put32(r, 64, 1);
       }));
  Spit("data/comaddr_0.700", SectionFile(1, 10, 1, 248, [](Bytes *r, int32_t) {
         Put32(r, 0, 1);
         PutText(r, 24, "boss@x");
       }));
  ASSERT_EQ(0, Load("cb"));
  EXPECT_EQ(1, g_locks);
  ASSERT_EQ(1, ud_.section600chead.AtomNum);
  EXPECT_STREQ("staff", ud_.section600c[0].GroupName);
  ASSERT_EQ(1, ud_.section700chead.AtomNum);
  EXPECT_STREQ("boss@x", ud_.section700c[0].Email);
  // Without the lock both common sections are empty.
  env_.lock_group = [](int32_t) { return 0; };
  FreeUserSections(&ud_);
  ASSERT_EQ(0, Load("cb"));
  EXPECT_EQ(0, ud_.section600chead.AtomNum);
  EXPECT_EQ(0, ud_.section700chead.AtomNum);
}

}  // namespace

namespace {

Bytes Record800(int32_t fnsector, int8_t folder, int32_t recvtime) {
  Bytes r(216, 0);
  r[0] = static_cast<uint8_t>(folder);
  Put32(&r, 8, fnsector);
  Put32(&r, 16, recvtime);
  PutText(&r, 24, "a@b.test");
  return r;
}

std::string MirrorPath(const char *id, int32_t n) {
  char name[32];
  std::snprintf(name, sizeof name, "%010d.800", n);
  return std::string("data/userd/") + id + "/800/" + name;
}

TEST_F(UserStore, MirrorRebuildSortsAndRejects) {
  MakeAccount("mir");
  mkdir("data/userd/mir/800", 0700);
  Spit("data/userd/mir/800/800.max", Bytes{'3', '0', '0', '0'});
  // 2,500 valid records, receive times in a scrambled order.
  for (int32_t i = 0; i < 2500; i++) {
    Spit(MirrorPath("mir", i + 10000), Record800(i + 10000, static_cast<int8_t>(1 + i % 5), (i * 7919) % 2500));
  }
  struct Reject {
    const char *name;
    Bytes rec;
  } rejects[] = {
      {"0000000042.800", Record800(43, 1, 5)},        // number and record disagree
      {"0000009001.800", Record800(9001, 101, 5)},    // folder above 100
      {"0000009002.800", Record800(9002, -1, 5)},     // negative folder
      {"0000009003.txt", Record800(9003, 1, 5)},      // not a mirror name
      {"0000009004.800", Bytes(100, 0)},              // short record
      {"0000090000.800", Record800(90000, 1, 5)},     // not below MAXINDEX
  };
  for (const Reject &r : rejects) {
    Spit(std::string("data/userd/mir/800/") + r.name, r.rec);
  }
  Spit("data/userd/mir/800/77.800", Record800(77, 2, 1));  // the number is read, not the width
  env_.maxindex = 80000;
  env_.maxaccmail = 5000;
  // 800.sec that does not match its head: the index comes from the mirror.
  Spit(P("mir", 8), SectionFile(3, 10, 1, 216));
  ASSERT_EQ(0, Load("mir"));
  ASSERT_EQ(2501, ud_.section800head.AtomNum);
  EXPECT_EQ(3000, ud_.section800head.MaxAtomNum);
  for (int32_t i = 1; i < 2501; i++) {
    ASSERT_LE(ud_.section800[i - 1].RecvTime, ud_.section800[i].RecvTime) << i;
  }
  EXPECT_EQ(8 + 2501 * 216, FileSize(P("mir", 8))) << "the rebuilt index is written back";
}

TEST_F(UserStore, MirrorFilesAndCreation) {
  SECTION800 recs[4] = {};
  recs[0].fnsector = 5;
  recs[0].Directory = 1;
  recs[1].fnsector = 6;
  recs[1].Directory = 101;  // not mirrored
  recs[2].fnsector = -1;    // not mirrored
  recs[3].fnsector = 8;
  recs[3].Directory = 0;
  std::snprintf(recs[3].Subject, sizeof recs[3].Subject, "hello");
  mkdir("data/userd/m", 0700);
  EXPECT_EQ(2, CreateMirror("m", recs, 4, 500, 1000, nullptr, nullptr));
  EXPECT_EQ(216, FileSize(MirrorPath("m", 5)));
  EXPECT_EQ(-1, FileSize(MirrorPath("m", 6)));
  Bytes max = Slurp("data/userd/m/800/800.max");
  EXPECT_EQ("500", std::string(max.begin(), max.end()));
  // A second creation changes nothing, also when files are missing.
  std::remove(MirrorPath("m", 5).c_str());
  EXPECT_EQ(-1, CreateMirror("m", recs, 4, 900, 1000, nullptr, nullptr));
  EXPECT_EQ(-1, FileSize(MirrorPath("m", 5)));
  SECTION800 back;
  ASSERT_EQ(1, ReadMailListFile("m", 8, &back));
  EXPECT_STREQ("hello", back.Subject);
  RemoveMailListFile("m", 8);
  EXPECT_EQ(0, ReadMailListFile("m", 8, &back));
  EXPECT_EQ(0, WriteMailListFile("m", recs[2]));
  EXPECT_EQ(0, WriteMailListFile("../m", recs[0]));
  std::vector<SECTION800> out;
  int32_t maxatom = 0;
  EXPECT_EQ(-1, RebuildFromMirror("nobody", 1000, &out, &maxatom));
}

}  // namespace

namespace {

int g_lock_answer = 1;
int AnswerLock(int32_t) { return g_lock_answer; }

TEST_F(UserStore, CommonBookSortedAtLoadIsWrittenUnderTheLock) {
  MakeAccount("cw");
  Spit("data/comaddr_0.600", SectionFile(2, 10, 2, 128, [](Bytes *r, int32_t i) {
         PutText(r, 0, i == 0 ? "zeta" : "alpha");
         Put32(r, 64, i + 1);
       }));
  Spit("data/comaddr_0.700", SectionFile(1, 10, 1, 1048, [](Bytes *r, int32_t) { Put32(r, 0, 2); }));
  env_.lock_group = AnswerLock;
  // Refused at write time: the common book stays as it was.
  g_lock_answer = 1;
  ASSERT_EQ(0, Load("cw", 0));  // no write-back: load only
  EXPECT_STREQ("alpha", ud_.section600c[0].GroupName);
  EXPECT_EQ(1, ud_.section700c[0].Group);
  const Bytes before = Slurp("data/comaddr_0.600");
  g_lock_answer = 0;
  UserDirty d;
  d.any = d.com6 = d.com7 = 1;
  ASSERT_EQ(1, WriteUserSections("cw", 0, 0, &ud_, &d, env_));
  EXPECT_EQ(before, Slurp("data/comaddr_0.600"));
  // Granted: the sorted groups and the moved entry reach both files.
  g_lock_answer = 1;
  FreeUserSections(&ud_);
  ASSERT_EQ(0, Load("cw"));
  Bytes c6 = Slurp("data/comaddr_0.600");
  EXPECT_EQ(0, std::memcmp(&c6[8], "alpha", 6));
  EXPECT_EQ(1, Le32At(Slurp("data/comaddr_0.700"), 8));
}

TEST_F(UserStore, MailboxIndexFromItsLoginCopyWithoutAMirror) {
  MakeAccount("lc");
  mkdir("data/backup/userd/lc", 0700);
  Spit("data/backup/userd/lc/800.sec", SectionFile(2, 300, 2, 216, [](Bytes *r, int32_t i) {
         (*r)[0] = 1;
         Put32(r, 8, 100 + i);
         Put32(r, 16, -5);  // a negative receive time loads as 0
       }));
  Spit(P("lc", 8), SectionFile(9, 300, 1, 216));  // damaged, and no 800.max
  ASSERT_EQ(0, Load("lc"));
  ASSERT_EQ(2, ud_.section800head.AtomNum);
  EXPECT_EQ(101, ud_.section800[1].fnsector);
  EXPECT_EQ(0, ud_.section800[0].RecvTime);
  EXPECT_EQ(300, ud_.section800head.MaxAtomNum);
  EXPECT_EQ(8 + 2 * 216, FileSize(P("lc", 8)));
}


// ---- the in-place append of a mailbox index record and the loads that read only its head ----

// An account with a mirror of `n` mails (mail index 100 + i, receive time 10 + i) and the
// matching 800.sec; 800.max holds the limit 50.
void MirroredAccount(UserStore *t, const char *id, int32_t n) {
  (void)t;
  const std::string u = std::string("data/userd/") + id;
  mkdir((u + "/800").c_str(), 0700);
  Spit(u + "/800/800.max", Bytes{'5', '0'});
  Bytes index;
  Le32(&index, n);
  Le32(&index, 50);
  for (int32_t i = 0; i < n; i++) {
    const Bytes r = Record800(100 + i, 1, 10 + i);
    Spit(MirrorPath(id, 100 + i), r);
    index.insert(index.end(), r.begin(), r.end());
  }
  Spit(u + "/800.sec", index);
}

SECTION800 NewRecord(int32_t fnsector) {
  SECTION800 r{};
  const Bytes img = Record800(fnsector, 1, 10 + fnsector - 100);
  RecordFromBytes(&r, img.data(), img.size());
  return r;
}

TEST_F(UserStore, AppendGrowsTheIndexInPlace) {
  MakeAccount("ap");
  MirroredAccount(this, "ap", 3);
  EXPECT_TRUE(MirrorCanRebuild("ap"));
  EXPECT_FALSE(MirrorCanRebuild("nobody"));
  SECTIONHEAD h{};
  int64_t size = 0;
  ASSERT_EQ(1, ReadSectionHead("ap", 8, &h, &size));
  EXPECT_EQ(3, h.AtomNum);
  EXPECT_EQ(50, h.MaxAtomNum);
  EXPECT_EQ(8 + 3 * 216, size);
  Spit(MirrorPath("ap", 103), Record800(103, 1, 13));
  ASSERT_EQ(1, AppendMailIndexRecord("ap", h, NewRecord(103)));
  const Bytes after = Slurp(P("ap", 8));
  ASSERT_EQ(8u + 4 * 216, after.size());
  EXPECT_EQ(4, Le32At(after, 0));
  EXPECT_EQ(50, Le32At(after, 4));
  EXPECT_EQ(Record800(103, 1, 13), Bytes(after.begin() + 8 + 3 * 216, after.end()));
  ASSERT_EQ(0, Load("ap"));
  ASSERT_EQ(4, ud_.section800head.AtomNum);
  EXPECT_EQ(103, ud_.section800[3].fnsector);
  EXPECT_FALSE(dirty_.any);

  // An index that is not the one the caller read (another writer changed it) is left alone.
  const Bytes stale = Slurp(P("ap", 8));
  EXPECT_EQ(0, AppendMailIndexRecord("ap", h, NewRecord(104)));
  EXPECT_EQ(stale, Slurp(P("ap", 8)));
  EXPECT_EQ(0, AppendMailIndexRecord("../ap", h, NewRecord(104)));
}

// Every state a crash can leave an append in: the loader takes the old or the new index, or
// rebuilds it from the mirror, where the new mail's file was synced before the append.
TEST_F(UserStore, EveryCrashStateOfAnAppendLoadsAWholeIndex) {
  const Bytes rec = Record800(103, 1, 13);
  const struct {
    const char *state;
    int32_t head;       // AtomNum in the head on disk
    size_t recbytes;    // bytes of the new record on disk
    bool mirrored;      // its mirror file was written (always, before the append starts)
    int32_t expect;     // records loaded
    bool unwritten;     // the record's bytes never reached the disk (zeros where the size counts them)
  } cases[] = {
      {"nothing written", 3, 0, true, 3},        // the old index; the mirror file waits unused
      {"record, no head", 3, 216, true, 4},      // mismatch: rebuilt with the new mail
      {"head, no record", 4, 0, true, 4},        // mismatch: rebuilt with the new mail
      {"torn record, old head", 3, 100, true, 4},
      {"torn record, new head", 4, 100, true, 4},
      {"record and head", 4, 216, true, 4},      // the new index as it stands
      {"head and size, record unwritten", 4, 216, true, 4, true},  // the size went to disk first
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.state);
    std::filesystem::remove_all("data/userd/cr");
    MakeAccount("cr");
    MirroredAccount(this, "cr", 3);
    if (c.mirrored) {
      Spit(MirrorPath("cr", 103), rec);
    }
    Bytes f = Slurp(P("cr", 8));
    Put32(&f, 0, c.head);
    if (c.unwritten) {
      f.insert(f.end(), c.recbytes, 0);
    } else {
      f.insert(f.end(), rec.begin(), rec.begin() + static_cast<long>(c.recbytes));
    }
    Spit(P("cr", 8), f);
    FreeUserSections(&ud_);
    ASSERT_EQ(0, Load("cr"));
    ASSERT_EQ(c.expect, ud_.section800head.AtomNum);
    for (int32_t i = 0; i < c.expect; i++) {
      EXPECT_EQ(100 + i, ud_.section800[i].fnsector) << i;
      EXPECT_EQ(10 + i, ud_.section800[i].RecvTime) << i;
    }
    EXPECT_EQ(static_cast<long>(8 + c.expect * 216), FileSize(P("cr", 8))) << "written back whole";
    // The next append goes on from there.
    SECTIONHEAD h{};
    int64_t size = 0;
    ASSERT_EQ(1, ReadSectionHead("cr", 8, &h, &size));
    Spit(MirrorPath("cr", 100 + c.expect), Record800(100 + c.expect, 1, 10 + c.expect));
    EXPECT_EQ(1, AppendMailIndexRecord("cr", h, NewRecord(100 + c.expect)));
    FreeUserSections(&ud_);
    ASSERT_EQ(0, Load("cr"));
    EXPECT_EQ(c.expect + 1, ud_.section800head.AtomNum);
  }
}

int TestOpenFd(const char *id, int n) {
  char path[256];
  std::snprintf(path, sizeof path, "./data/userd/%s/%d00.sec", id, n);
  return open(path, O_RDONLY | O_CLOEXEC);
}

TEST_F(UserStore, HeadOnlyLoadsLeaveTheIndexAsItIs) {
  env_.open_section_fd = TestOpenFd;
  MakeAccount("ho");
  MirroredAccount(this, "ho", 3);
  const Bytes index = Slurp(P("ho", 8));
  UserLoadOptions o;
  o.mail_records = 0;
  ASSERT_EQ(0, LoadUserSections("ho", &ud_, &dirty_, o, env_));
  EXPECT_EQ(nullptr, ud_.section800);
  EXPECT_EQ(3, ud_.section800head.AtomNum);
  EXPECT_EQ(50, ud_.section800head.MaxAtomNum);
  // A write of every file, as after a repair, leaves 800.sec alone; no account file from it.
  ud_.section100->UseDiskSize = 77;
  UserDirty all;
  all.any = all.all = 1;
  ASSERT_EQ(1, WriteUserSections("ho", 0, 0, &ud_, &all, env_));
  EXPECT_EQ(index, Slurp(P("ho", 8)));
  EXPECT_EQ(77, Le32At(Slurp(P("ho", 1)), 8 + 220));
  EXPECT_EQ(0, WriteUserSections("ho", 1, 1, &ud_, &all, env_));
  FreeUserSections(&ud_);

  // An index that does not match its head is loaded and repaired whole.
  Bytes torn = index;
  torn.resize(torn.size() - 16);
  Spit(P("ho", 8), torn);
  ASSERT_EQ(0, LoadUserSections("ho", &ud_, &dirty_, o, env_));
  ASSERT_NE(nullptr, ud_.section800);
  EXPECT_EQ(3, ud_.section800head.AtomNum);
  EXPECT_EQ(index, Slurp(P("ho", 8))) << "rebuilt from the mirror";
}

// A reader without the user lock meets appends in progress: an index longer than its head counts
// is read by its head and nothing is rebuilt or written; a locked reader rebuilds it. A head that
// counts more records than the file holds is damage, repaired in memory only.
TEST_F(UserStore, AnUnlockedReadTakesAnAppendInProgressByItsHead) {
  env_.open_section_fd = TestOpenFd;
  MakeAccount("ul");
  MirroredAccount(this, "ul", 3);
  Spit(MirrorPath("ul", 103), Record800(103, 1, 13));
  Bytes f = Slurp(P("ul", 8));
  const Bytes rec = Record800(103, 1, 13);
  f.insert(f.end(), rec.begin(), rec.end());
  Spit(P("ul", 8), f);
  const Bytes profile = Slurp(P("ul", 1));
  UserLoadOptions o;
  o.mail_records = 0;
  o.unlocked = 1;
  ASSERT_EQ(0, LoadUserSections("ul", &ud_, &dirty_, o, env_));
  EXPECT_EQ(3, ud_.section800head.AtomNum);
  EXPECT_EQ(f, Slurp(P("ul", 8)));
  // Appends that finished between the reader's two reads leave more than one record behind it.
  Bytes two = f;
  two.insert(two.end(), rec.begin(), rec.end());
  Spit(P("ul", 8), two);
  ASSERT_EQ(0, LoadUserSections("ul", &ud_, &dirty_, o, env_));
  EXPECT_EQ(3, ud_.section800head.AtomNum);
  EXPECT_EQ(two, Slurp(P("ul", 8)));
  // A head beyond the file's records: rebuilt from the mirror in memory, nothing written.
  Bytes ahead = f;
  Put32(&ahead, 0, 9);
  Spit(P("ul", 8), ahead);
  ASSERT_EQ(0, LoadUserSections("ul", &ud_, &dirty_, o, env_));
  EXPECT_EQ(4, ud_.section800head.AtomNum);
  EXPECT_EQ(ahead, Slurp(P("ul", 8)));
  EXPECT_EQ(profile, Slurp(P("ul", 1)));
  // With the lock, the one-record case is a crash's leftover and is rebuilt.
  Spit(P("ul", 8), f);
  o.unlocked = 0;
  ASSERT_EQ(0, LoadUserSections("ul", &ud_, &dirty_, o, env_));
  EXPECT_EQ(4, ud_.section800head.AtomNum);
  EXPECT_EQ(static_cast<long>(8 + 4 * 216), FileSize(P("ul", 8)));
}

// Counters changed under the lock are written into 100.sec in place, only where the file is the
// loaded profile; any other file is left for the whole rewrite.
TEST_F(UserStore, ProfileChangesAreWrittenInPlaceOnlyOverTheLoadedProfile) {
  MakeAccount("pc");
  ASSERT_EQ(0, Load("pc"));
  UserDirty profile;
  profile.Mark(1);
  ASSERT_EQ(1, WriteUserSections("pc", 0, 0, &ud_, &profile, env_));  // as the server writes it
  const SECTION100 before = *ud_.section100;
  struct stat was {};
  ASSERT_EQ(0, stat(P("pc", 1).c_str(), &was));
  ud_.section100->UseDiskSize += 7;
  ud_.section100->IsNewMail = 1;
  ASSERT_EQ(1, WriteProfileChanges("pc", ud_, before));
  struct stat now {};
  ASSERT_EQ(0, stat(P("pc", 1).c_str(), &now));
  EXPECT_EQ(was.st_ino, now.st_ino) << "the same file, no new one";
  const int32_t used = ud_.section100->UseDiskSize;
  FreeUserSections(&ud_);
  ASSERT_EQ(0, Load("pc"));
  EXPECT_EQ(used, ud_.section100->UseDiskSize);
  EXPECT_EQ(1, ud_.section100->IsNewMail);
  // A file that is not the profile the caller loaded stays as it is.
  const SECTION100 stale = before;
  ud_.section100->UseDiskSize += 1;
  const Bytes disk = Slurp(P("pc", 1));
  EXPECT_EQ(0, WriteProfileChanges("pc", ud_, stale));
  EXPECT_EQ(disk, Slurp(P("pc", 1)));
  EXPECT_EQ(0, WriteProfileChanges("../pc", ud_, *ud_.section100));
}

TEST_F(UserStore, LargeMailboxIndexIsReadInPiecesAndStillRepaired) {
  // More records than one piece holds (65536 / 216 = 303), read through a descriptor.
  env_.open_section_fd = TestOpenFd;
  MakeAccount("big");
  Spit(P("big", 8), SectionFile(700, 5000, 700, 216, [](Bytes *r, int32_t i) {
         Put32(r, 8, 1000 + i);
         Put32(r, 16, i == 650 ? -1 : 1700000000 + i);
         PutText(r, 152, "subj");
       }));
  ASSERT_EQ(0, Load("big"));
  ASSERT_EQ(700, ud_.section800head.AtomNum);
  EXPECT_EQ(1000, ud_.section800head.MaxAtomNum);  // clamped to the limit as ever
  for (int32_t i : {0, 302, 303, 606, 699}) {
    EXPECT_EQ(1000 + i, ud_.section800[i].fnsector) << i;
    EXPECT_EQ(1700000000 + i, ud_.section800[i].RecvTime) << i;
    EXPECT_STREQ("subj", ud_.section800[i].Subject) << i;
  }
  EXPECT_EQ(0, ud_.section800[650].RecvTime);
  // One that does not match its head is repaired from its login copy, as before.
  mkdir("data/backup/userd/big", 0700);
  Spit("data/backup/userd/big/800.sec", SectionFile(1, 300, 1, 216, [](Bytes *r, int32_t) { Put32(r, 8, 77); }));
  Spit(P("big", 8), SectionFile(700, 5000, 699, 216));
  ASSERT_EQ(0, Load("big"));
  ASSERT_EQ(1, ud_.section800head.AtomNum);
  EXPECT_EQ(77, ud_.section800[0].fnsector);
  // A missing one, without copy or mirror: an empty index, written back.
  std::remove(P("big", 8).c_str());
  std::remove("data/backup/userd/big/800.sec");
  ASSERT_EQ(0, Load("big"));
  EXPECT_EQ(0, ud_.section800head.AtomNum);
  EXPECT_EQ(8, FileSize(P("big", 8)));
}

}  // namespace

TEST(ReplaceFileWhole, ReplacesTheFileWholeOwnerOnlyAndOverAStaleTemporary) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const uint8_t old_bytes[] = {1, 2, 3, 4};
  const uint8_t new_bytes[] = {9, 8};
  ASSERT_EQ(1, WriteFileInPlace("800.sec", old_bytes, sizeof old_bytes));
  ASSERT_EQ(0, chmod("800.sec", 0644));
  // A temporary file left by a writer that was killed does not block the next write.
  ASSERT_EQ(1, WriteFileInPlace("800.sec.new", old_bytes, 1));
  ASSERT_EQ(1, ReplaceFileWhole("800.sec", new_bytes, sizeof new_bytes));
  std::vector<uint8_t> got;
  ASSERT_EQ(1, ReadFileBytes("800.sec", &got));
  EXPECT_EQ(std::vector<uint8_t>(new_bytes, new_bytes + 2), got);
  struct stat st;
  ASSERT_EQ(0, stat("800.sec", &st));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(0, stat("800.sec.new", &st));
  // A folder that is not there: nothing written, nothing left.
  EXPECT_EQ(0, ReplaceFileWhole("missing/800.sec", new_bytes, sizeof new_bytes));
}

// A view read the account without the lock; meanwhile a delivery appended a mail and changed the
// profile's counters. Writing the view's changes keeps both: only the view's changed bytes of the
// profile and its changed records go onto the files, each at the record of the same mail.
TEST_F(UserStore, ViewChangesGoOntoTheFilesAsTheyAreNow) {
  MakeAccount("vw");
  Bytes index = SectionFile(3, 300, 3, 216, [](Bytes *r, int32_t i) { *r = Record800(100 + i, 1, 1000 + i); });
  Spit(P("vw", 8), index);
  ASSERT_EQ(0, Load("vw"));
  UserDirty profile;
  profile.Mark(1);
  ASSERT_EQ(1, WriteUserSections("vw", 0, 0, &ud_, &profile, env_));  // as the server writes it
  FreeUserSections(&ud_);
  UserLoadOptions o;
  o.write_back = 0;
  o.unlocked = 1;
  ASSERT_EQ(0, LoadUserSections("vw", &ud_, &dirty_, o, env_));
  ASSERT_EQ(3, ud_.section800head.AtomNum);
  const SECTION100 profileBefore = *ud_.section100;
  const std::vector<SECTION800> mailsBefore(ud_.section800, ud_.section800 + 3);

  // Others: a fourth mail appended, the disk counter raised; the second record moved to the front
  // as a whole rewrite of the index would leave it.
  USERDATA other{};
  UserDirty od;
  UserLoadOptions lo;
  ASSERT_EQ(0, LoadUserSections("vw", &other, &od, lo, env_));
  other.section100->UseDiskSize += 50;
  ASSERT_EQ(1, WriteProfileChanges("vw", other, profileBefore));
  FreeUserSections(&other);
  Bytes moved = SectionFile(4, 300, 4, 216, [](Bytes *r, int32_t i) {
    const int32_t order[] = {1, 0, 2, 3};
    *r = Record800(100 + order[i], 1, 1000 + order[i]);
  });
  Spit(P("vw", 8), moved);

  // The view's own changes: the page number and the second mail's read mark.
  ud_.section100->Page = 3;
  ud_.section800[1].ReadMail = 1;
  ASSERT_EQ(1, MergeProfileChanges("vw", ud_, profileBefore));
  ASSERT_EQ(1, WriteChangedMailRecords("vw", mailsBefore.data(), ud_.section800, 3, 1));
  EXPECT_EQ(1, WriteChangedMailRecords("vw", mailsBefore.data(), mailsBefore.data(), 3, 1)) << "nothing to write";

  FreeUserSections(&ud_);
  ASSERT_EQ(0, Load("vw", 0));
  EXPECT_EQ(3, ud_.section100->Page);
  EXPECT_EQ(profileBefore.UseDiskSize + 50, ud_.section100->UseDiskSize) << "the delivery's counter stays";
  ASSERT_EQ(4, ud_.section800head.AtomNum) << "the appended mail stays";
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(ud_.section800[i].fnsector == 101 ? 1 : 0, ud_.section800[i].ReadMail) << i;
  }
  // Only the one record changed on disk.
  const Bytes after = Slurp(P("vw", 8));
  size_t differ = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    differ += after[i] != moved[i];
  }
  EXPECT_EQ(1u, differ);
  // A mail gone from the index is skipped; a bad name is refused.
  Spit(P("vw", 8), SectionFile(0, 300, 0, 216));
  EXPECT_EQ(1, WriteChangedMailRecords("vw", mailsBefore.data(), ud_.section800, 3, 0));
  EXPECT_EQ(0, WriteChangedMailRecords("../vw", mailsBefore.data(), ud_.section800, 3, 0));
  EXPECT_EQ(0, MergeProfileChanges("../vw", ud_, profileBefore));
}

namespace {

// A view with the index mapped: records read as they are, settled when used, and only the
// records it changed written back, over the file as others left it meanwhile; an index with an
// unwritten record at its end is read whole (and rebuilt) instead.
TEST_F(UserStore, AMappedViewWritesOnlyWhatItChanged) {
  env_.open_section_fd = TestOpenFd;
  MakeAccount("mv");
  Bytes index = SectionFile(4, 300, 4, 216, [](Bytes *r, int32_t i) { *r = Record800(100 + i, 1, 1000 + i); });
  index[8 + 212] = 1;  // the first mail marked by an earlier search
  std::memset(index.data() + 8 + 3 * 216 + 152, 'x', 56);  // a subject without its terminator
  Put32(&index, 8 + 3 * 216 + 16, -5);                       // and a negative receive time
  Spit(P("mv", 8), index);
  UserLoadOptions o;
  o.write_back = 0;
  o.unlocked = 1;
  o.mapped = 1;
  ASSERT_EQ(0, LoadUserSections("mv", &ud_, &dirty_, o, env_));
  ASSERT_TRUE(MapsMailIndex(ud_));
  ASSERT_EQ(4, ud_.section800head.AtomNum);
  EXPECT_EQ(102, ud_.section800[2].fnsector);
  EXPECT_EQ(4, CountFolderMails(ud_, 0));
  EXPECT_EQ(4, CountFolderMails(ud_, 1));
  EXPECT_EQ(0, CountFolderMails(ud_, 2));
  SettleMailRecord(&ud_, 3);
  EXPECT_EQ('\0', ud_.section800[3].Subject[55]);
  EXPECT_EQ(0, ud_.section800[3].RecvTime);
  EXPECT_EQ(index, Slurp(P("mv", 8))) << "settling writes nothing";

  // Another view marks the third mail read on disk; this one reads the second.
  Bytes others = index;
  others[8 + 2 * 216 + 5] = 1;
  Spit(P("mv", 8), others);
  NoteMailRecordChange(&ud_, 1);
  ud_.section800[1].ReadMail = 1;
  ASSERT_EQ(1, WriteMappedMailChanges("mv", &ud_));
  Bytes expect = others;
  expect[8 + 216 + 5] = 1;
  EXPECT_EQ(expect, Slurp(P("mv", 8)));

  // Cleared search marks reach the disk with the next write, and the view's own change stays.
  ClearSearchFlags(&ud_);
  EXPECT_EQ(1, ud_.section800[0].searchflag) << "the mapping is not rewritten";
  ASSERT_EQ(1, WriteMappedMailChanges("mv", &ud_));
  expect[8 + 212] = 0;
  EXPECT_EQ(expect, Slurp(P("mv", 8)));
  FreeUserSections(&ud_);

  // A record counted but never written, at the end where a crash leaves it: read whole, rebuilt.
  MakeAccount("mz");
  MirroredAccount(this, "mz", 3);
  Bytes torn = Slurp(P("mz", 8));
  Put32(&torn, 0, 4);
  torn.insert(torn.end(), 216, 0);
  Spit(P("mz", 8), torn);
  ASSERT_EQ(0, LoadUserSections("mz", &ud_, &dirty_, o, env_));
  EXPECT_FALSE(MapsMailIndex(ud_));
  EXPECT_EQ(3, ud_.section800head.AtomNum);
  EXPECT_EQ(torn, Slurp(P("mz", 8))) << "nothing written without the lock";
}

}  // namespace

// A file is settled when neither its modification nor its change time lies within the settling
// time before now; a time ahead of the clock is never settled.
TEST(MailFolderColumn, SettledOnlyWhenUnchangedForTheSettlingTime) {
  const int64_t now = 1800000000LL * 1000000000LL;
  const struct {
    int64_t mtime, ctime;
    bool settled;
  } cases[] = {
      {now - 5000000000LL, now - 5000000000LL, true},
      {now - kSettledNanoseconds, now - kSettledNanoseconds, true},
      {now - 5000000000LL, now - kSettledNanoseconds + 1, false},  // written lately, time set back
      {now - kSettledNanoseconds + 1, now - 5000000000LL, false},
      {now, now, false},
      {now + 1000000000LL, now - 5000000000LL, false},
  };
  for (const auto &c : cases) {
    MailIndexIdentity id;
    id.mtime_ns = c.mtime;
    id.ctime_ns = c.ctime;
    EXPECT_EQ(c.settled, IdentitySettled(id, now)) << c.mtime << " " << c.ctime;
  }
}

namespace {

Bytes FolderIndex(const std::vector<int8_t> &folders) {
  Bytes b;
  Le32(&b, static_cast<int32_t>(folders.size()));
  Le32(&b, 300);
  for (size_t i = 0; i < folders.size(); ++i) {
    const Bytes r = Record800(200 + static_cast<int32_t>(i), folders[i], 5000 + static_cast<int32_t>(i));
    b.insert(b.end(), r.begin(), r.end());
  }
  return b;
}

}  // namespace

// A view of an index left unchanged for the settling time keeps its folder bytes for later views
// of the same file; a change in place, an append and a whole new file are each counted anew, an
// index changed lately is never kept, and a view's own change of a record counts at once.
TEST_F(UserStore, AKeptFolderColumnServesOnlyTheFileItWasReadFrom) {
  env_.open_section_fd = TestOpenFd;
  MakeAccount("fc");
  UserLoadOptions o;
  o.write_back = 0;
  o.unlocked = 1;
  o.mapped = 1;
  const auto counts = [&](int32_t *hits) {
    const int64_t before = MailFolderColumnHits();
    EXPECT_EQ(0, LoadUserSections("fc", &ud_, &dirty_, o, env_));
    EXPECT_TRUE(MapsMailIndex(ud_));
    const std::vector<int32_t> out = {CountFolderMails(ud_, 1), CountFolderMails(ud_, 2), CountFolderMails(ud_, 3)};
    *hits = static_cast<int32_t>(MailFolderColumnHits() - before);
    FreeUserSections(&ud_);
    return out;
  };
  int32_t hits = 0;
  Spit(P("fc", 8), FolderIndex({1, 1, 2, 1, 3, 1}));
  EXPECT_EQ((std::vector<int32_t>{4, 1, 1}), counts(&hits));
  EXPECT_EQ((std::vector<int32_t>{4, 1, 1}), counts(&hits));
  EXPECT_EQ(0, hits) << "an index written just now is not kept";

  std::this_thread::sleep_for(std::chrono::nanoseconds(kSettledNanoseconds + 100000000));
  EXPECT_EQ((std::vector<int32_t>{4, 1, 1}), counts(&hits));
  EXPECT_EQ((std::vector<int32_t>{4, 1, 1}), counts(&hits));
  EXPECT_EQ(1, hits) << "the settled index is kept";

  // In place, with the modification time set back: the change time tells.
  struct stat st;
  ASSERT_EQ(0, ::stat(P("fc", 8).c_str(), &st));
  const int fd = ::open(P("fc", 8).c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const int8_t three = 3;
  ASSERT_EQ(1, ::pwrite(fd, &three, 1, 8 + 216 * 5));
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(0, ::futimens(fd, times));
  ASSERT_EQ(0, ::close(fd));
  EXPECT_EQ((std::vector<int32_t>{3, 1, 2}), counts(&hits));
  EXPECT_EQ(0, hits);

  // An append, and a new file of the same size put in place.
  std::this_thread::sleep_for(std::chrono::nanoseconds(kSettledNanoseconds + 100000000));
  EXPECT_EQ((std::vector<int32_t>{3, 1, 2}), counts(&hits));
  Spit(P("fc", 8), FolderIndex({1, 1, 2, 1, 3, 3, 2}));
  EXPECT_EQ((std::vector<int32_t>{3, 2, 2}), counts(&hits));
  EXPECT_EQ(0, hits);
  const std::string fresh = P("fc", 8) + ".new";
  Spit(fresh, FolderIndex({2, 2, 2, 1, 3, 3, 2}));
  ASSERT_EQ(0, ::rename(fresh.c_str(), P("fc", 8).c_str()));
  EXPECT_EQ((std::vector<int32_t>{1, 4, 2}), counts(&hits));
  EXPECT_EQ(0, hits);

  // The view's own change of a record counts, not the kept bytes.
  std::this_thread::sleep_for(std::chrono::nanoseconds(kSettledNanoseconds + 100000000));
  EXPECT_EQ((std::vector<int32_t>{1, 4, 2}), counts(&hits));
  ASSERT_EQ(0, LoadUserSections("fc", &ud_, &dirty_, o, env_));
  ASSERT_NE(nullptr, MailFolderBytes(ud_));
  EXPECT_EQ(4, CountFolderMails(ud_, 2));
  NoteMailRecordChange(&ud_, 0);
  ud_.section800[0].Directory = 1;
  EXPECT_EQ(nullptr, MailFolderBytes(ud_));
  EXPECT_EQ(2, CountFolderMails(ud_, 1));
  EXPECT_EQ(3, CountFolderMails(ud_, 2));
  FreeUserSections(&ud_);
}

// A mapped view finds a mail and counts a folder from the file through a small buffer, over more
// records than one buffer holds; once the view moved records, its own positions count.
TEST_F(UserStore, AMappedViewFindsMailsAndCountsFoldersPastOneBuffer) {
  env_.open_section_fd = TestOpenFd;
  MakeAccount("fm");
  UserLoadOptions o;
  o.write_back = 0;
  o.unlocked = 1;
  o.mapped = 1;
  std::vector<int8_t> folders(600);
  for (size_t i = 0; i < folders.size(); ++i) {
    folders[i] = static_cast<int8_t>(1 + i % 3);
  }
  Spit(P("fm", 8), FolderIndex(folders));
  ASSERT_EQ(0, LoadUserSections("fm", &ud_, &dirty_, o, env_));
  ASSERT_TRUE(MapsMailIndex(ud_));
  const struct {
    int32_t fnsector;
    int32_t at;
  } cases[] = {{200, 0}, {455, 255}, {456, 256}, {799, 599}, {800, -1}, {199, -1}, {0, -1}};
  for (const auto &c : cases) {
    EXPECT_EQ(c.at, FindMailPosition(ud_, c.fnsector)) << c.fnsector;
  }
  EXPECT_EQ(200, CountFolderMails(ud_, 1));
  EXPECT_EQ(200, CountFolderMails(ud_, 3));

  NoteMailRecordChanges(&ud_, 0, 600);
  std::swap(ud_.section800[0], ud_.section800[599]);
  EXPECT_EQ(599, FindMailPosition(ud_, 200));
  EXPECT_EQ(0, FindMailPosition(ud_, 799));
  ud_.section800[1].Directory = 3;
  EXPECT_EQ(201, CountFolderMails(ud_, 3));
  FreeUserSections(&ud_);
}
