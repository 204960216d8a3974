// The application entry's refusals by method and by Job, and the end of a web request removing
// the request's temporary files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "config.h"
#include "language_pack.h"
#include "rootsession.h"
#include "scratch_dir.h"
#include "web_output_fixture.h"

namespace {

const char kPack[] = "001 EUC-KR\n171 The upload failed. (error %d)\n";

class ApplicationEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    FILE *f = fmemopen(const_cast<char *>(kPack), sizeof kPack - 1, "r");
    LoadLanguagePackStream(f);
    std::fclose(f);
    std::snprintf(rootsession.CurSkinName, sizeof rootsession.CurSkinName, "%s", "basic");
    ScratchDir::Write("skin/basic/khtmls/errormsg.html", "<t>$msg;</t>");
  }
  // The page after the status line that the caller buffered before the entry.
  std::string Run(WebOutput &out, const char *method, const char *query, const char *type, int32_t expect) {
    out.cgi->http.REQUEST_METHOD = method;
    out.cgi->http.QUERY_STRING = query;
    out.cgi->http.CONTENT_TYPE = type;
    out.cgi->http.REMOTE_ADDR = "127.0.0.1";
    EXPECT_EQ(out.cgi->Realcgimain(), expect);
    return out.Output();
  }
  ScratchDir dir;
};

TEST_F(ApplicationEntry, RefusesEveryRequestUntilDispatched) {
  const struct {
    const char *method, *query, *type;
    int32_t result;
    std::string body;
  } cases[] = {
      // A host not in remote.cfg meets the pages of any browser, whatever key it sends.
      {"GET", "ID=a&Job=PopReadCMD&CMDKey=k&PopIndex=-1", nullptr, 0, "<t><p>"},
      {"GET", "Job=MailList", nullptr, 0, "<t><p>"},
      {"HEAD", nullptr, nullptr, 3, "Only GET and POST methods supported.\r\n"},
      {"POST", nullptr, "multipart/form-data", 2, "<t><p>The upload failed. (error 1)</p>\r\n</t>"},
  };
  for (const auto &c : cases) {
    WebOutput out;
    const std::string page = Run(out, c.method, c.query, c.type, c.result);
    SCOPED_TRACE(std::string(c.method) + " " + (c.query ? c.query : ""));
    // The page head follows the buffered status line, then the page.
    EXPECT_EQ(page.rfind("Pragma: no-cache\r\nContent-type: text/html\r\n\r\n", 0), 0u) << page;
    EXPECT_NE(page.find(c.body), std::string::npos) << page;
    EXPECT_EQ(page.find("0|Success"), std::string::npos);
    EXPECT_STREQ(out.cgi->ipstr, "127.0.0.1");
  }
}

TEST_F(ApplicationEntry, EndOfRequestRemovesUploadAndForwardingFiles) {
  WebOutput out;
  CGI &cgi = *out.cgi;
  const std::string base = dir.path() + "/up1";
  const std::string fwd = dir.path() + "/fw1";
  const char *uploads[] = {"", ".cl", ".step", ".fn", "_00.file", "_01.file", "_02.file"};
  for (const char *suffix : uploads) {
    ScratchDir::Write(base + suffix, "x");
  }
  for (const char *suffix : {"", ".cl", ".step", "_00.file"}) {
    ScratchDir::Write(fwd + suffix, "x");
  }
  ScratchDir::Write(base + "_03.file", "not this request's");
  std::snprintf(cgi.mp.tempfn, sizeof cgi.mp.tempfn, "%s", base.c_str());
  cgi.mp.maxfile = 2;  // two counted, a third cut short by an error
  std::snprintf(cgi.mpf.tempfn, sizeof cgi.mpf.tempfn, "%s", fwd.c_str());
  cgi.emfp = std::fopen((base + "_03.file").c_str(), "rb");
  EXPECT_EQ(cgi.endsession(), &cgi);
  for (const char *suffix : uploads) {
    EXPECT_FALSE(ScratchDir::Exists(base + suffix)) << suffix;
  }
  EXPECT_TRUE(ScratchDir::Exists(base + "_03.file"));
  EXPECT_FALSE(ScratchDir::Exists(fwd));
  EXPECT_FALSE(ScratchDir::Exists(fwd + ".cl"));
  EXPECT_TRUE(ScratchDir::Exists(fwd + "_00.file"));  // forwarding staging files stay for their writer
  EXPECT_EQ(cgi.mp.tempfn[0], '\0');
  EXPECT_EQ(cgi.mpf.tempfn[0], '\0');
  EXPECT_EQ(cgi.emfp, nullptr);
}

}  // namespace
