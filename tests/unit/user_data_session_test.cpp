// The session object's and the queue roles' account loaders in a server environment (the real
// section opener and login copies), and the shortcut readers of account lists.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "account_backup.h"
#include "cgi.h"
#include "config.h"
#include "fake_control.h"
#include "mailserver.h"
#include "password.h"
#include "user_store.h"
#include "scratch_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the value byte by byte, lowest first, so the files do not depend on the byte order of
// the host. The unsigned cast keeps the shifts well defined for negative values.
void Le32(Bytes *b, int32_t v) {
  for (int i = 0; i < 4; i++) {
    b->push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
  }
}

// Overwrites four existing bytes in the same order; the vector must already reach to off + 4.
void Put32(Bytes *b, size_t off, int32_t v) {
  for (int i = 0; i < 4; i++) {
    (*b)[off + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
  }
}

void Spit(const std::string &path, const Bytes &b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A file that cannot be opened gives an empty vector, so check the size before indexing if the
// file may be missing.
Bytes Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void NoPause(uint32_t) {}

// Builds the account "kim" on disk in format version 104, with no 200.sec, so that a load has
// something to upgrade and to fill in. Two process-wide settings, the backup pause hook and
// LONGNAME, are saved here and restored in TearDown.
class SessionUserData : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    // mkdir creates one level at a time, so parents are listed before their children.
    for (const char *d : {"data", "data/user", "data/userd", "data/backup", "data/backup/user", "data/backup/userd",
                          "logs", "data/userd/kim", "data/backup/userd/kim"}) {
      ASSERT_EQ(0, mkdir(d, 0700)) << d;
    }
    saved_pause_ = g_backup_hooks.pause;
    // Replaces the pause with an empty function so that the backup code does not wait during
    // tests.
    g_backup_hooks.pause = NoPause;
    saved_longname_ = LONGNAME;
    Spit("data/user/kim", Bytes{1});
    Bytes h;
    Le32(&h, 104);
    Le32(&h, 9);
    Spit("data/userd/kim/000.sec", h);
    Bytes s1 = h;
    // The record starts with the same 8 header bytes as 000.sec. The offsets below count from the
    // start of the file and thus include them.
    s1.resize(1600, 0);
    uint8_t pw[16] = {'o', 'p', 'e', 'n'};
    // The whole 16-byte field is scrambled, zero padding included, as versions above 103 store it.
    ScrambleField(pw, 16);
    std::memcpy(&s1[8], pw, 16);
    std::memcpy(&s1[24], "Kim", 3);
    Put32(&s1, 216, 1700000000);  // RegisterTime
    Put32(&s1, 224, 5000);        // TotalDiskSize
    Put32(&s1, 228, 1234);        // UseDiskSize
    s1[304] = 2;                  // State
    std::memcpy(&s1[832], "a.test", 6);
    Put32(&s1, 908, 3);  // BoardGroup
    s1[928] = 1;         // UseRelay
    s1[954] = 1;         // ListMailing
    s1[1134] = 1;        // StackEML
    std::memcpy(&s1[1016], "Kim Minsu", 9);
    Spit("data/userd/kim/100.sec", s1);
    Bytes s8;
    Le32(&s8, 0);
    // The second number comes back as maxmail in the ShortcutReaders test.
    Le32(&s8, 300);
    Spit("data/userd/kim/800.sec", s8);
  }
  void TearDown() override {
    g_backup_hooks.pause = saved_pause_;
    LONGNAME = saved_longname_;
  }

  ScratchDir scratch_;  // the working folder of each test
  void (*saved_pause_)(uint32_t) = nullptr;
  int32_t saved_longname_ = 0;
  FakeControl control_;  // grants the board-group lock
};

TEST_F(SessionUserData, LoadRepairsAndWritesThroughTheSession) {
  auto c = std::make_unique<CGI>();
  char id[] = "KIM";
  ASSERT_EQ(0, c->ReadUserData(id, 0, 0));
  EXPECT_STREQ("kim", id) << "the id is lower-cased in the caller's buffer";
  ASSERT_EQ(1, c->valideuserdata);
  EXPECT_STREQ("open", c->session->Password);
  EXPECT_EQ(5, c->userdata.section200head.AtomNum) << "missing 200.sec gives the default folders";
  // Version 104 was brought to 105 at once, the folders written.
  EXPECT_EQ(105, static_cast<int32_t>(Slurp("data/userd/kim/000.sec")[0]));
  // An 8-byte header is followed by five folder entries of 64 bytes, 328 bytes in total.
  EXPECT_EQ(8u + 5 * 64, Slurp("data/userd/kim/200.sec").size());
  EXPECT_EQ(0, c->cud);

  c->session->MailPerPage = 40;
  // The changed field alone is not enough here: both marks are set before the write so that the
  // session is stored.
  c->cud = c->cud1 = 1;
  char id2[] = "kim";
  ASSERT_EQ(1, c->WriteUserData(id2, 0));
  Bytes s1 = Slurp("data/userd/kim/100.sec");
  // Field offsets count from the end of the 8-byte header, so MailPerPage lies at byte 896 of the
  // file.
  EXPECT_EQ(40, s1[8 + 888]);
  c->FreeUserData();
  EXPECT_EQ(0, c->valideuserdata);
  EXPECT_EQ(nullptr, c->session);

  // 000.sec lost: put back from the login copy at once.
  MakeTempAcc("kim", ACC_LOGIN_COPY);
  std::remove("data/userd/kim/000.sec");
  ASSERT_EQ(0, c->ReadUserData(id2, 0, 0));
  EXPECT_EQ(40, c->session->MailPerPage);
  char nobody[] = "nobody";
  // -3 stands for an account that does not exist, while -2 below rejects an id that contains a
  // path.
  EXPECT_EQ(-3, c->ReadUserData(nobody, 0, 0));
  EXPECT_EQ(0, c->valideuserdata);
  char evil[] = "../userd/kim";
  EXPECT_EQ(-2, c->ReadUserData(evil, 0, 0));
}

TEST_F(SessionUserData, ShortcutReaders) {
  auto c = std::make_unique<CGI>();
  char name[40];
  char domain[64];
  long mailnum = 0, maxmail = 0, used = 0, total = 0, reg = 0, bg = 0, maxuser = 0, maxcapa = 0, curuser = 0,
       curcapa = 0;
  // The upper bits are set on purpose: the reader stores one byte, so 0x7700 has to become 0x7702
  // and not 2.
  long state = 0x7700, userelay = 0, midadmin = 0, listmailing = 0, stackeml = 0;
  LONGNAME = 0;
  ASSERT_EQ(1, c->ReadUserDataBasic("kim", name, &mailnum, &maxmail, &used, &total, &reg, &state, domain, &bg,
                                    &userelay, &midadmin, &maxuser, &maxcapa, &curuser, &curcapa, &listmailing,
                                    &stackeml));
  EXPECT_STREQ("Kim", name);
  EXPECT_EQ(300, maxmail);
  EXPECT_EQ(1234, used);
  EXPECT_EQ(5000, total);
  EXPECT_EQ(1700000000, reg);
  EXPECT_EQ(0x7702, state) << "a one-byte field replaces only the lowest byte";
  EXPECT_STREQ("a.test", domain);
  EXPECT_EQ(3, bg);
  EXPECT_EQ(1, userelay);
  EXPECT_EQ(1, listmailing);
  EXPECT_EQ(1, stackeml);
  // The setting selects the name field: with 0 the short name at offset 24 is read, with 1 the
  // long one at offset 1016.
  LONGNAME = 1;
  char pw[16];
  ASSERT_EQ(1, c->ReadUserDataBrief("kim", pw, name, domain));
  EXPECT_STREQ("open", pw);
  EXPECT_STREQ("Kim Minsu", name);
  // Without 800.sec there is no mail limit to report, and the reader returns 0 instead of a
  // partial success.
  std::remove("data/userd/kim/800.sec");
  EXPECT_EQ(0, c->ReadUserDataBasic("kim", name, &mailnum, &maxmail, &used, &total, &reg, &state, domain, &bg,
                                    &userelay, &midadmin, &maxuser, &maxcapa, &curuser, &curcapa, &listmailing,
                                    &stackeml));
}

// Runs the same load, change, write and reload for a version with scrambled passwords and for one
// with plain ones. The session holds the readable password in both cases, and the write must
// return it to the form that the file version demands.
TEST_F(SessionUserData, QueueRoleSideKeepsThePasswordFormOfItsVersion) {
  struct Case {
    int32_t version;
    bool scrambled;
  } cases[] = {{105, true}, {103, false}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.version);
    Bytes h;
    Le32(&h, k.version);
    Le32(&h, 9);
    Spit("data/userd/kim/000.sec", h);
    Bytes s1 = Slurp("data/userd/kim/100.sec");
    // The header of 100.sec has to carry the same version as 000.sec, so its first 8 bytes are
    // replaced too. In the second round the record still comes from the first one, hence the fresh
    // password field.
    std::memcpy(&s1[0], h.data(), 8);
    uint8_t pw[16] = {'o', 'p', 'e', 'n'};
    if (k.version > 103) {
      ScrambleField(pw, 16);
    }
    std::memcpy(&s1[8], pw, 16);
    Spit("data/userd/kim/100.sec", s1);
    auto m = std::make_unique<MAILSERVER>();
    char id[] = "Kim";
    ASSERT_EQ(0, m->ReadUserData(id, 0, 0));
    EXPECT_STREQ("open", m->session->Password);
    EXPECT_EQ(k.version, Slurp("data/userd/kim/000.sec")[0]) << "the queue side changes no version";
    m->session->DaySendQty = 7;
    ASSERT_EQ(1, m->WriteUserData(id, 0));
    Bytes back = Slurp("data/userd/kim/100.sec");
    ASSERT_EQ(1600u, back.size());
    // Bytes that differ from "open" mean a scrambled field, which must be the case for 105 and not
    // for 103.
    EXPECT_EQ(k.scrambled, std::memcmp(&back[8], "open", 4) != 0);
    EXPECT_EQ(7, back[8 + 992]);
    m->FreeUserData();
    // Loading again from disk shows that the stored password can be read back and that the changed
    // quantity was really saved.
    ASSERT_EQ(0, m->ReadUserData(id, 0, 0));
    EXPECT_STREQ("open", m->session->Password);
    EXPECT_EQ(7, m->session->DaySendQty);
    m->FreeUserData();
  }
  auto m = std::make_unique<MAILSERVER>();
  char none[] = "none";
  EXPECT_EQ(-3, m->ReadUserData(none, 0, 0));
  Bytes s1 = Slurp("data/userd/kim/100.sec");
  s1.resize(1000);
  Spit("data/userd/kim/100.sec", s1);
  char id[] = "kim";
  EXPECT_EQ(-2, m->ReadUserData(id, 0, 0)) << "a record of no known size";
  // With no session loaded and the account file removed, the write has to report 0.
  m->session = nullptr;
  std::remove("data/user/kim");
  EXPECT_EQ(0, m->WriteUserData(id, 0));
}

}  // namespace
