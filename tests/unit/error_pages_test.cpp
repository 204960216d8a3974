// Error and message pages from the skin's template, the field error page and the remote command
// answer line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "language_pack.h"
#include "process.h"
#include "rootsession.h"
#include "scratch_dir.h"
#include "web_output_fixture.h"

namespace {

// Each line of the pack is a three-digit number and its text. Texts 006 and 007 carry printf-style
// places for a field name and numbers, and 529 holds a tag, so the tests can tell a filled or
// escaped text from a plain copy.
const char kPack[] =
    "001 EUC-KR\n"
    "006 %s must be %d to %d characters long. (now %d)\n"
    "007 %s may take %d places and takes %d.\n"
    "008 What fits: %s\n"
    "009 Back\n"
    "529 Notice <b>\n";

// The templates are written under relative paths, so dir has to exist first; as a member it is
// built before SetUp runs, and being declared before out it also outlives it.
class ErrorPages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    // The length leaves out the closing NUL, which would otherwise reach the pack reader as data.
    // The stream is opened for reading only, so the const_cast never leads to a write into kPack.
    FILE *f = fmemopen(const_cast<char *>(kPack), sizeof kPack - 1, "r");
    LoadLanguagePackStream(f);
    std::fclose(f);
    std::snprintf(rootsession.CurSkinName, sizeof rootsession.CurSkinName, "%s", "basic");
    ScratchDir::Write("skin/basic/khtmls/errormsg.html", "<html>$price $MSG; tail $Msg;</html>\n");
    ScratchDir::Write("skin/mobile/khtmls/errormsg.html", "[m]$msg;[/m]");
  }
  ScratchDir dir;
  WebOutput out;
};

// The template holds "$price", which only starts like a marker, and two spellings of the marker
// itself. Only the first spelling is replaced, so one message can't appear twice.
TEST_F(ErrorPages, MessageGoesWhereTheMarkerStandsOnce) {
  out.cgi->ErrorPage("Denied");
  // The marker is found in capitals; "$price" is copied; the tail is copied unchanged, its own
  // marker included.
  EXPECT_EQ(out.Output(), "<html>$price <p>Denied</p>\r\n tail $Msg;</html>\n");
  // ErrorPage has to leave emfp null when it returns.
  EXPECT_EQ(out.cgi->emfp, nullptr);
}

// Numbers are read by value, so "$lps.9;" finds text 009 and "$lps.08;" finds text 008, whose "%s"
// comes out as it stands. Text 529 is escaped on its way to the page.
TEST_F(ErrorPages, PackTextsBeforeTheMessageAreTheLanguagesWords) {
  const struct {
    const char *head;
    std::string expect;
  } cases[] = {
      {"<title>$lps.529;</title>", "<title>Notice &lt;b&gt;</title>"},
      {"$lps.9;|$lps.08;", "Back|What fits: %s"},
      // Not a text number: copied as it stands.
      {"$lps.;$lps.12a;$lps.1234;$LPS.9;$lps ", "$lps.;$lps.12a;$lps.1234;$LPS.9;$lps "},
  };
  for (const auto &c : cases) {
    ScratchDir::Write("skin/basic/khtmls/errormsg.html", std::string(c.head) + "$msg;");
    // A new WebOutput for each case keeps the output of one case out of the next comparison.
    WebOutput page;
    page.cgi->ErrorPage("x");
    EXPECT_EQ(page.Output(), c.expect + "<p>x</p>\r\n") << c.head;
  }
}

// A host that starts with "m." in either letter case selects the mobile skin, with or without a
// port. An empty userskin falls back to CurSkinName, which SetUp sets to "basic".
TEST_F(ErrorPages, TemplateChoiceAndMissingTemplate) {
  const struct {
    const char *host;
    const char *skin;
    std::string expect;
  } cases[] = {
      {"m.mail.test:9005", "", "[m]<p>x</p>\r\n[/m]"},
      {"M.mail.test", "", "[m]<p>x</p>\r\n[/m]"},
      {"mail.test", "", "<html>$price <p>x</p>\r\n tail $Msg;</html>\n"},
      // A skin without the template: the minimal page.
      {nullptr, "other", "<html><body>\n<p>x</p>\r\n</body></html>\n"},
  };
  for (const auto &c : cases) {
    WebOutput page;
    page.cgi->http.HTTP_HOST = c.host;
    std::snprintf(page.cgi->userskin, sizeof page.cgi->userskin, "%s", c.skin);
    page.cgi->ErrorPage("x");
    EXPECT_EQ(page.Output(), c.expect) << (c.host ? c.host : "(no host)") << " " << c.skin;
  }
}

// The refresh tag is written straight after the message, in the marker's place, so the template's
// tail still follows it.
TEST_F(ErrorPages, MessagePageRefreshesToItsJob) {
  out.cgi->MessagePage("Saved", "RootSystemInfo");
  EXPECT_EQ(out.Output(), std::string("<html>$price <p>Saved</p>\r\n<meta http-equiv=refresh Content='1; url=") +
                              PGNAME + "?Job=RootSystemInfo'>\r\n tail $Msg;</html>\n");
}

// With sessionauth set, its value stands between the program name and "?Job=", and the job text is
// appended with its further parameters unchanged.
TEST_F(ErrorPages, MessagePageOfASessionRefreshesWithinTheSession) {
  std::snprintf(out.cgi->sessionauth, sizeof out.cgi->sessionauth, "%s", "Ab3dEf6hIj9kLm2nOp5qRs");
  out.cgi->MessagePage("Saved", "MidUserList&ID=mid");
  EXPECT_EQ(out.Output(), std::string("<html>$price <p>Saved</p>\r\n<meta http-equiv=refresh Content='1; url=") +
                              PGNAME + "Ab3dEf6hIj9kLm2nOp5qRs?Job=MidUserList&ID=mid'>\r\n tail $Msg;</html>\n");
}

// With cmd_flag set, both page calls write nothing. ReturnCMD hands back its first argument and
// writes the second, a bar and the text without a line end, so two answers run together as
// "0|Success12|Remote work denied".
TEST_F(ErrorPages, RemoteCommandModeAnswersOneLineOnly) {
  out.cgi->cmd_flag = 1;
  out.cgi->ErrorPage("not shown");
  out.cgi->MessagePage("not shown", "X");
  EXPECT_EQ(out.cgi->ReturnCMD(1, 0, "Success"), 1);
  EXPECT_EQ(out.cgi->ReturnCMD(0, 12, "Remote work denied"), 0);
  EXPECT_EQ(out.Output(), "0|Success12|Remote work denied");
}

TEST_F(ErrorPages, FieldErrorNeverUsesThePackTextAsAFormat) {
  out.cgi->ReadVarErr("abcdef", "ID", 1, 4);
  EXPECT_EQ(out.Output(), "<html>$price <p>ID must be 1 to 4 characters long. (now 6)</p>\r\n"
                          "<a href='javascript:history.go(-1)'>Back</a>\r\n tail $Msg;</html>\n");
  // Loading this pack replaces text 006. The first "%s" takes "PW" and the first three "%d" take
  // 2, 8 and 0, the last being the length of a null value; "%n", "%x", "%p" and the two spare "%d"
  // stay as text.
  const char hostile[] = "006 %n%s%x%p %d %d %d %d %d\n";
  FILE *f = fmemopen(const_cast<char *>(hostile), sizeof hostile - 1, "r");
  LoadLanguagePackStream(f);
  std::fclose(f);
  WebOutput page;
  page.cgi->ReadVarErr(nullptr, "PW", 2, 8);
  EXPECT_NE(page.Output().find("<p>%nPW%x%p 2 8 0 %d %d</p>"), std::string::npos) << page.Output();
}

// A value in the stored form is measured there; the refusal says so and shows, as characters,
// what fits, never cutting a character or a reference.
TEST_F(ErrorPages, FieldErrorOfStoredTextSaysWhatFits) {
  // A reference counts with all its bytes: "Jos" is 3, "&#233;" 6, the space 1 and "&#9749;" 7,
  // together 17. With 15 allowed the last reference doesn't fit, so the first 10 bytes are shown.
  // Plain text gets text 006 instead of 007.
  struct Case {
    const char *value;
    long max;
    const char *text;
  } cases[] = {
      {"Jos&#233; &#9749;", 15, "Name may take 15 places and takes 17. What fits: Jos&#233; "},
      {"\xb1\xe8\xb1\xe8\xb1\xe8", 5, "Name may take 5 places and takes 6. What fits: \xb1\xe8\xb1\xe8"},
      {"a<b>&#128512;", 4, "Name may take 4 places and takes 13. What fits: a&lt;b&gt;"},
      {"plain text", 4, "Name must be 0 to 4 characters long. (now 10)"},
  };
  for (const Case &c : cases) {
    WebOutput page;
    page.cgi->ReadVarErr(c.value, "Name", 0, c.max);
    EXPECT_NE(page.Output().find(std::string("<p>") + c.text + "</p>"), std::string::npos) << page.Output();
  }
}

}  // namespace
