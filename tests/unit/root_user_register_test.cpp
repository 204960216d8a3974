// Registration's single-account path of the CSV import (mode 1): values cut to their fields, the
// name in Name or NickName by LONGNAME, the refusals that leave nothing on disk, and the virtual
// address of a Domain that is a whole address (a leftover pair replaced, another account's kept).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "cgi.h"
#include "config.h"
#include "fake_control.h"
#include "rootsession.h"
#include "scratch_dir.h"

namespace {

bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class RegisterImport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    for (const char *d : {"data", "data/user", "data/userd", "data/backup", "data/backup/user", "data/backup/userd",
                          "import", "import/userd", "logs"}) {
      ASSERT_EQ(0, mkdir(d, 0700)) << d;
    }
    saved_ = rootsession;
    saved_longname_ = LONGNAME;
    std::snprintf(rootsession.DOMAINNAME, sizeof rootsession.DOMAINNAME, "a.test");
    rootsession.MAXMAIL = 1000;
    rootsession.State = 0;
    c_ = std::make_unique<CGI>();
    c_->ipstr = ip_;
    c_->gtime = 1700000000;
  }
  void TearDown() override {
    c_->FreeUserData();
    c_->ReleaseHostData();
    c_.reset();
    rootsession = saved_;
    LONGNAME = saved_longname_;
  }
  long Register(const char *id, const char *pw, const char *name, const char *domain) {
    std::string i = id, p = pw, n = name, d = domain;
    return c_->ProcessRootUserRegister(&i[0], &p[0], &n[0], &d[0], 1);
  }
  // The stored profile of an account, loaded afresh.
  SECTION100 Profile(const char *id) {
    auto c = std::make_unique<CGI>();
    std::string i = id;
    EXPECT_EQ(0, c->ReadUserData(&i[0], 1, 0));
    SECTION100 s{};
    if (c->session != nullptr) {
      s = *c->session;
    }
    c->FreeUserData();
    return s;
  }

  ScratchDir scratch_;
  FakeControl control_;
  ROOTSESSION saved_{};
  int32_t saved_longname_ = 0;
  char ip_[16] = "10.0.0.1";
  std::unique_ptr<CGI> c_;
};

TEST_F(RegisterImport, ValuesAreCutToTheirFields) {
  ASSERT_EQ(1, Register("Imp", "abcdefghijklmnopqrst", "A name longer than fifteen", ""));
  SECTION100 s = Profile("imp");
  EXPECT_STREQ("abcdefghijklmno", s.Password);
  EXPECT_STREQ("A name longer t", s.Name);
  EXPECT_STREQ("", s.NickName);
  EXPECT_EQ(1700000000, s.RegisterTime);
  EXPECT_EQ(10, s.RejectPerPage);
  EXPECT_TRUE(Exists("data/userd/imp/eml/kelv2_eml_ver.txt"));
  EXPECT_TRUE(Exists("data/backup/userd/imp/100.sec")) << "the login copy";
  LONGNAME = 1;
  ASSERT_EQ(1, Register("imp2", "", "A name longer than fifteen", "A.TEST"));
  s = Profile("imp2");
  EXPECT_STREQ("", s.Name);
  EXPECT_STREQ("A name longer than fifteen", s.NickName);
  EXPECT_STREQ("", s.Password) << "a line without a password";
  EXPECT_STREQ("", s.Domain) << "the main domain in any case is stored empty";
}

TEST_F(RegisterImport, RefusalsLeaveNothing) {
  ASSERT_EQ(1, Register("kim", "pw", "", ""));
  for (const char *id : {"KIM", "../kim", "a/b", ".x", "", "abcdefghijabcdefghijabcdefghij123"}) {
    EXPECT_EQ(0, Register(id, "pw", "", "")) << id;
  }
  EXPECT_FALSE(Exists("data/a"));
  EXPECT_FALSE(Exists("data/userd/.x"));
  EXPECT_FALSE(Exists("data/user/abcdefghijabcdefghijabcdefghij12"));
}

TEST_F(RegisterImport, VirtualAddressOfAWholeAddressDomain) {
  ASSERT_EQ(1, Register("bob", "pw", "", "Boss@Corp.test"));
  ASSERT_EQ(1, c_->ReadHostData());
  ASSERT_EQ(1, c_->hostsessionnum);
  EXPECT_STREQ("bob@a.test", c_->VaddrGet("boss@corp.test"));
  // Another account with the same address is refused before any file of it is written.
  EXPECT_EQ(0, Register("carl", "pw", "", "boss@corp.test"));
  EXPECT_FALSE(Exists("data/user/carl"));
  EXPECT_FALSE(Exists("data/userd/carl"));
  ASSERT_EQ(1, c_->ReadHostData());
  EXPECT_EQ(1, c_->hostsessionnum);
  EXPECT_STREQ("bob@a.test", c_->VaddrGet("boss@corp.test"));
  // A domain name without '@' adds nothing.
  EXPECT_EQ(1, Register("dan", "pw", "", "other.test"));
  ASSERT_EQ(1, c_->ReadHostData());
  EXPECT_EQ(1, c_->hostsessionnum);
  // A leftover pair of exactly these two addresses is replaced, not doubled.
  HOSTSESSION &h = c_->hostsession[c_->hostsessionnum];
  std::memset(&h, 0, sizeof h);
  std::snprintf(h.virtualemail, sizeof h.virtualemail, "left@corp.test");
  std::snprintf(h.realemail, sizeof h.realemail, "eve@a.test");
  c_->hostsessionnum += 1;
  ASSERT_EQ(1, c_->WriteHostData());
  EXPECT_EQ(1, Register("eve", "pw", "", "LEFT@corp.test"));
  ASSERT_EQ(1, c_->ReadHostData());
  EXPECT_EQ(2, c_->hostsessionnum);
  EXPECT_STREQ("eve@a.test", c_->VaddrGet("left@corp.test"));
  c_->ReleaseHostData();
}

TEST_F(RegisterImport, NoAddressInUseIsTaken) {
  std::snprintf(rootsession.EMAILID, sizeof rootsession.EMAILID, "Chief");
  ASSERT_EQ(1, Register("ann", "pw", "", ""));
  ASSERT_EQ(1, Register("bob", "pw", "", "boss@corp.test"));
  const struct {
    const char *id;
    const char *domain;
  } refused[] = {
      {"eve", "ann@a.test"},         // another account's own address
      {"eve", "ANN@A.TEST"},         // the same, in other case
      {"eve", "boss@corp.test"},     // another account's Domain (a virtual address)
      {"eve", "bob@a.test"},         // another account's own address
      {"eve", "chief@a.test"},       // the administrator's EMAILID
      {"eve", "postmaster@a.test"},  // reserved
      {"eve", "abuse@a.test"},       // reserved
      {"postmaster", ""},            // reserved IDs
      {"root", ""},
      {"rootuserlist", ""},
      {"mailer-daemon", ""},
      {"-x", ""},
  };
  for (const auto &r : refused) {
    EXPECT_EQ(0, Register(r.id, "pw", "", r.domain)) << r.id << " " << r.domain;
    EXPECT_FALSE(Exists(std::string("data/user/") + r.id)) << r.id;
    EXPECT_FALSE(Exists(std::string("data/userd/") + r.id)) << r.id;
  }
  ASSERT_EQ(1, c_->ReadHostData());
  EXPECT_EQ(1, c_->hostsessionnum);
  // Its own address, an address of another domain and the administrator's own ID are free.
  EXPECT_EQ(1, Register("eve", "pw", "", "eve@a.test"));
  EXPECT_EQ(1, Register("fay", "pw", "", "ann@elsewhere.test"));
  EXPECT_EQ(1, Register("chief", "pw", "", ""));
  c_->ReleaseHostData();
}

}  // namespace
