// Macros: prefix matching in table order, macros not kept yet left unknown, folder and group
// options with their selection, page pickers, the skin list, the address pickers with their
// blank-replaced names and script-safe links, the common address list and the marker rows; and
// that no stored text reaches the page as markup.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "config.h"
#include "language_pack.h"
#include "process.h"
#include "rootsession.h"
#include "scratch_dir.h"
#include "template_engine.h"
#include "template_fixture.h"
#include "wrappers.h"

namespace {

using template_fixture::Session;
using template_fixture::Template;
using template_fixture::WriteFile;

class Macros : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    const char pack[] = "010 Basic\n041 Inbox\n042 Sent\n043 Trash\n044 Drafts\n045 Spam\n051 Everyone\n"
                        "052 Private\n053 Common\n195 missing %s\n";
    FILE *f = fmemopen(const_cast<char *>(pack), sizeof pack - 1, "r");
    LoadLanguagePackStream(f);
    std::fclose(f);
    safestrlcpy(PGNAME, "kelv");
    s_.LoadUser("kim");
  }
  std::string Page(const std::string &body) {
    Template("khtmls/t.html", body);
    return s_.RenderCore("khtmls/t.html");
  }
  ScratchDir dir_;
  Session s_;
};

TEST_F(Macros, MatchingOrderAndUnbuiltMacros) {
  s_.cgi->MaxPage = 2;
  s_.cgi->SendCheckMaxPage = 1;
  const struct {
    const char *token;
    const char *want;
  } cases[] = {
      // A picker name that begins like another macro runs the picker.
      {"$SendCheckPerPage();", "<option value='0' selected>1</option>\r\n"},
      {"$perpage();", "<option value='0' selected>1</option>\r\n<option value='1'>2</option>\r\n"},
      {"$FilterPerPage();", ""},  // no pages: no option
      {"$NoticeMessage;", ""},  // no notice file
      {"$SendCheck;", "unknown[SendCheck]"},
      {"$NoSuchMacro;", "unknown[NoSuchMacro]"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.want, Page(c.token)) << c.token;
  }
  s_.s100.Page = 5;  // a current page outside the range selects none
  EXPECT_EQ("<option value='0'>1</option>\r\n<option value='1'>2</option>\r\n", Page("$PerPage();"));
}

TEST_F(Macros, FolderAndGroupOptions) {
  s_.s200.insert(s_.s200.end() - 1, SECTION200{});
  safestrlcpy(s_.s200[5].DirectoryName, "<b>Mine</b>");
  s_.s600.assign(2, SECTION600{});
  safestrlcpy(s_.s600[0].GroupName, " my friends");
  s_.Bind(6, 0, 1, 0, 0, 0);
  const std::string folders = Page("$optionfold(2);");
  EXPECT_NE(std::string::npos, folders.find("<option selected value=2>Sent</option>"));
  EXPECT_NE(std::string::npos, folders.find("<option value=6>&lt;b&gt;Mine&lt;/b&gt;</option>"));
  // The argument may name a variable whose value is used.
  s_.Params("pick=6");
  EXPECT_NE(std::string::npos, Page("$OptionFold(pick);").find("<option selected value=6>"));
  EXPECT_EQ("<option value=0>Everyone</option><option selected value=1>my_friends</option>",
            Page("$OptionGroup(1);"));
  EXPECT_STREQ("my_friends", s_.s600[0].GroupName);
}

TEST_F(Macros, SkinOptions) {
  for (const char *d : {"skin", "skin/test", "skin/blue", "skin/Common", "skin/xcommon", "skin/mobile"}) {
    ::mkdir(d, 0777);
  }
  const std::string none = Page("$CurSkin();");
  EXPECT_EQ("<option value='default' selected>Basic</option><option value='blue' >blue</option>"
            "<option value='Common' >Common</option><option value='test' >test</option>",
            none);
  s_.Cookie("userSkin=blue");
  WriteFile("skin/blue/khtmls/t.html", "$CurSkin();");  // the cookie's skin serves the page
  EXPECT_NE(std::string::npos, Page("$CurSkin();").find("<option value='blue' selected>"));
  Session own;  // the cookie names the server's own skin: "default" is selected instead
  own.LoadUser("kim");
  own.Cookie("userSkin=test");
  const std::string page = own.RenderCore("khtmls/t.html");
  EXPECT_NE(std::string::npos, page.find("<option value='default' selected>"));
  EXPECT_NE(std::string::npos, page.find("<option value='test' >"));
}

TEST_F(Macros, AddressPickers) {
  s_.s700.assign(3, SECTION700{});
  safestrlcpy(s_.s700[0].Name, "Lee Jiwoo");
  safestrlcpy(s_.s700[0].Email, "lee@a.test");
  safestrlcpy(s_.s700[1].Name, "x\");alert(1);//");
  safestrlcpy(s_.s700[1].Email, "<b>@a.test");
  s_.Bind(5, 0, 0, 2, 0, 0);
  const std::string tree = Page("$UserAddrList;");
  EXPECT_NE(std::string::npos, tree.find("SetFromData(\"lee@a.test(Lee Jiwoo)\");'>lee@a.test</a>"));
  EXPECT_STREQ("Lee Jiwoo", s_.s700[0].Name);
  // Entries from the last stored to the first, the second one first.
  EXPECT_LT(tree.find("useraddrinfo(\"1\")"), tree.find("useraddrinfo(\"0\")"));
  // Stored text can neither end the script string nor add markup.
  EXPECT_EQ(std::string::npos, tree.find("<b>"));
  EXPECT_EQ(std::string::npos, tree.find("\");alert"));
  EXPECT_NE(std::string::npos, tree.find("\\x3cb\\x3e@a.test"));
  // The phone picker is not taken for UserAddrList.
  const std::string mobile = Page("$UserAddrListMobile;");
  EXPECT_EQ(0u, mobile.find("<li><input type='checkbox' name='Check1'"));
  s_.Params("SearchPeople=LEE");
  EXPECT_EQ(std::string::npos, Page("$UserAddrList;").find("ALL<br>"));
  EXPECT_NE(std::string::npos, Page("$AddrList;").find("addrinfo(\"0\")"));
  EXPECT_EQ(std::string::npos, Page("$AddrList;").find("addrinfo(\"1\")"));
}

TEST_F(Macros, CommonAddressListAndMarkerRows) {
  safestrlcpy(s_.s100.Domain, "a.test");
  WriteFile("data/comaddr@a.test.dat", "[Sales team]\nann@a.test\tAnn Park\nsolo@a.test\n");
  const std::string list = Page("$UserComAddrList;");
  EXPECT_NE(std::string::npos, list.find("SetFromData(\"\\x21Sales_team\\x21\");"));
  EXPECT_NE(std::string::npos, list.find("<u>ann@a.test</u></a> Ann_Park<br>"));
  EXPECT_NE(std::string::npos, list.find("<u>solo@a.test</u></a> <br>"));
  // A domain that is no plain host name never becomes part of a path.
  safestrlcpy(s_.s100.Domain, "../../etc");
  WriteFile("data/comaddr.dat", "fallback@a.test\n");
  EXPECT_NE(std::string::npos, Page("$ComAddrList;").find("fallback@a.test"));
  WriteFile("data/userd/kim/allow/127.0.0.9", "");
  WriteFile("data/userd/kim/deny/x'onmouseover='y", "");
  EXPECT_NE(std::string::npos, Page("$AllowIPList;").find("<td align='center'>127.0.0.9</td>"));
  const std::string deny = Page("$DenyIPList;");
  EXPECT_EQ(std::string::npos, deny.find("x'onmouseover"));
  // Removal is a POST form carrying the form key, never a link that a page could make the user follow.
  EXPECT_NE(std::string::npos, deny.find("<form method='post'"));
  EXPECT_NE(std::string::npos, deny.find("<input type='hidden' name='Job' value='DeleteDenyIP'>"));
  EXPECT_NE(std::string::npos, deny.find("name='FormKey'"));
  EXPECT_EQ(std::string::npos, deny.find("<a href"));
  EXPECT_NE(std::string::npos, deny.find("name='ip' value='x&#39;onmouseover=&#39;y'")) << deny;
}

}  // namespace
