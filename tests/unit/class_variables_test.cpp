// Class variables: the lookup order (ID, parameters, cookies, pgname, dates), the bare class
// tests, the user. and root. values and the secret fields that never print.
#include <gtest/gtest.h>

#include <string>

#include "config.h"
#include "process.h"
#include "rootsession.h"
#include "scratch_dir.h"
#include "template_engine.h"
#include "template_fixture.h"
#include "wrappers.h"

namespace {

using template_fixture::Session;

class ClassVariables : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  // The value of a name, or "<none>" when it does not resolve.
  std::string Get(const char *name) {
    char out[TEMPLATE_VALUE_SIZE];
    return s_.cgi->GetClassVariable(name, out) ? std::string(out) : "<none>";
  }
  // Declared before the session, so it is destroyed after it.
  ScratchDir dir_;
  Session s_;
};

TEST_F(ClassVariables, WithoutLogin) {
  // With no account loaded, the ID parameter is ignored, yet user.Name does come from the
  // parameters. The empty e parameter counts as unresolved, while an absent cookie resolves to "".
  s_.Params("ID=evil&user.Name=shadow&e=");
  ltime = {};
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 0 must print as 2026 and 01.
  ltime.tm_year = 126;
  ltime.tm_mon = 0;
  ltime.tm_mday = 5;
  const struct {
    const char *name;
    const char *want;
  } cases[] = {
      {"ID", "<none>"},         {"user.Name", "shadow"}, {"e", "<none>"},     {"cookie_x", ""},
      {"user.Email", ""},       {"user", ""},            {"users", "<none>"}, {"folder", "<none>"},
      {"fold", ""},             {"root", ""},            {"Year", "2026"},    {"Mon", "01"},
      {"mday", "05"},           {"BoardPage", "0"},      {"user.Bogus", "<none>"},
      {"fold.Name", "<none>"},  // no account loaded
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.want, Get(c.name)) << c.name;
  }
  safestrlcpy(PGNAME, "kelv");
  EXPECT_EQ("kelv", Get("pgname"));
}

TEST_F(ClassVariables, UserValues) {
  s_.LoadUser("kim");
  safestrlcpy(s_.s100.Name, "Kim");
  safestrlcpy(s_.s100.Password, "pw");
  safestrlcpy(s_.s100.Jumin, "123456");
  s_.s100.State = -1;
  s_.s100.BoardGroup = 7;
  s_.s100.IsNewMail = 1;
  safestrlcpy(s_.cgi->sessionauth, "0123456789abc");
  // Three mails, two with 0 as third argument, give MailNum 3 and NewMailNum 2 below.
  s_.AddMail(1, 1, 0, "a", 1);
  s_.AddMail(1, 2, 1, "b", 2);
  s_.AddMail(2, 3, 0, "c", 3);
  // The loaded account must win over this parameter, so ID still reads kim.
  s_.Params("ID=evil");
  const struct {
    const char *name;
    const char *want;
  } cases[] = {
      {"ID", "kim"},           {"user.id", "kim"},         {"user.Name", "Kim"},     {"user.Password", ""},
      {"user.Jumin", ""},      {"user.State", "-1"},       {"user.MailNum", "3"},    {"user.NewMailNum", "2"},
      {"user.FoldNum", "5"},   {"user.MaxFold", "100"},    {"user.BoardGroup", "7"}, {"user.NormalLogin", "0"},
      {"user.Email", "kim@a.test"}, {"user.Domain", "a.test"}, {"fold", ""},       {"mail", ""},
      {"user.Photo", "./mailskin/photo_blank.jpg"},          {"user.IsNoticeMessage", "0"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.want, Get(c.name)) << c.name;
  }
  // The new-mail flag reads once, then is cleared and marked for storing.
  EXPECT_EQ("1", Get("user.IsNewMail"));
  EXPECT_EQ("0", Get("user.IsNewMail"));
  // Reading the flag has this side effect, which is why user.IsNewMail is kept out of the table
  // above.
  EXPECT_EQ(1, s_.cgi->cud1);
  EXPECT_EQ(1, s_.cgi->cud);
  const struct {
    const char *domain;
    const char *email;
    const char *dom;
  } domains[] = {
      {"", "kim@a.test", "a.test"},
      {"b.test", "kim@b.test", "b.test"},
      {"boss@c.test", "boss@c.test", "c.test"},
  };
  // An empty domain falls back to a.test, a plain one is joined to the ID, and one containing '@'
  // is taken as the whole address, with user.Domain being the part after the '@'.
  for (const auto &d : domains) {
    safestrlcpy(s_.s100.Domain, d.domain);
    EXPECT_EQ(d.email, Get("user.Email")) << d.domain;
    EXPECT_EQ(d.dom, Get("user.Domain")) << d.domain;
    EXPECT_STREQ(d.domain, s_.s100.Domain);  // the stored field is left as it was
  }
  // The 7 matches the BoardGroup set above; before this file existed the same name read 0.
  template_fixture::WriteFile("data/notice_7.msg", "notice\n");
  EXPECT_EQ("1", Get("user.IsNoticeMessage"));
}

TEST_F(ClassVariables, RootValues) {
  safestrlcpy(rootsession.NAME, "Admin");
  rootsession.MAXMAIL = 5000;
  rootsession.UseTrash = 1;
  // The port must be dropped: root.HOST gives mail.a.test.
  s_.cgi->http.HTTP_HOST = "mail.a.test:8080";
  EXPECT_EQ("a.test", Get("root.DomainName"));
  EXPECT_EQ("Admin", Get("root.name"));
  EXPECT_EQ("5000", Get("root.MAXMAIL"));
  EXPECT_EQ("1", Get("root.UseTrash"));
  EXPECT_EQ("mail.a.test", Get("root.HOST"));
  // Unlike user.Password, which resolves to empty text, these names do not resolve at all.
  EXPECT_EQ("<none>", Get("root.Password"));
  EXPECT_EQ("<none>", Get("root.RemoteKey"));
  s_.cgi->http.HTTP_HOST = nullptr;
  EXPECT_EQ("<none>", Get("root.HOST"));
}

TEST_F(ClassVariables, SignatureAndPrintedValues) {
  s_.LoadUser("kim");
  template_fixture::Template("khtmls/s.html", "[$user.AddText;][$user.RealAddText;]");
  safestrlcpy(s_.s100.AddText, "<b>Kim</b>^p");
  safestrlcpy(rootsession.CHECKDOMAIN, "");
  const std::string page = s_.Render("khtmls/s.html");
  const std::string tag = "<img src=http://a.test:" + std::to_string(HTTPPORT) + "/mailskin/user/photo_kim.jpg " +
                          USERPHOTOTAG + ">";
  // Both names escape the markup typed into the signature, but only RealAddText replaces ^p with
  // the photo tag, whose own markup stays live.
  EXPECT_EQ("[&lt;b&gt;Kim&lt;/b&gt;^p][&lt;b&gt;Kim&lt;/b&gt;" + tag + "]", page);
  // A '^' with no letter after it is ordinary text and must survive at the very end of the string.
  safestrlcpy(s_.s100.AddText, "end^");
  EXPECT_EQ("[end^][end^]", s_.Render("khtmls/s.html"));
}

}  // namespace

namespace {

// An account made by the fixture tool and loaded through the account store, as a request sees it.
TEST(ClassVariablesStoredAccount, UserAndRootValues) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string tool = std::string(KELV_BUILD_DIR) + "/kelvtest";
  // The account is added as Kim but addressed as kim from here on, and user.Id prints the
  // lower-case form.
  ASSERT_EQ(0, std::system((tool + " adduser . Kim secret1 >/dev/null").c_str()));
  ASSERT_EQ(0, std::system((tool + " setuser . kim Name=Kim Domain=b.test MailPerPage=30 State=1 >/dev/null").c_str()));
  Session s;
  char id[] = "kim";
  ASSERT_EQ(0, s.cgi->ReadUserData(id, 0, 0));
  // The test sets the ID, the valid flag and the session section itself after loading, before any
  // template reads them.
  s.cgi->ID = id;
  s.cgi->valideuserdata = 1;
  s.cgi->session = s.cgi->userdata.section100;
  template_fixture::Template("khtmls/u.html",
                             "$user.Id;|$user.Name;|$user.Email;|$user.Domain;|$user.State;|$user.FoldNum;|"
                             "$user.MailNum;|[$user.Password;]|$root.DomainName;|$loop(fold);$LoopIndex;$end;");
  // The fold loop counts from 0 and runs six times, one more than FoldNum's 5. The user's domain
  // is b.test while root.DomainName remains a.test.
  EXPECT_EQ("kim|Kim|kim@b.test|b.test|1|5|0|[]|a.test|012345", s.Render("khtmls/u.html"));
  EXPECT_EQ(30, s.cgi->MailPerPage);
  // An account without mail still has one page.
  EXPECT_EQ(1, s.cgi->MaxPage);
  s.cgi->FreeUserData();
}

}  // namespace
