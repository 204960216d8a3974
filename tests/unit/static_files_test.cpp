// The static file server's file names: the skin mapping, and names that would not fit the file
// name buffer refused even when the file exists.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "rootsession.h"
#include "scratch_dir.h"
#include "web_output_fixture.h"

namespace {

std::string Body(const std::string &answer) {
  const size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? answer : answer.substr(at + 4);
}

TEST(StaticFiles, SkinMappingAndTheFileNameBound) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string skin = "abcdefghijklmno";  // the longest skin name
  std::snprintf(rootsession.CurSkinName, sizeof rootsession.CurSkinName, "%s", skin.c_str());
  // "./skin/" + skin + path: 22 bytes before the path, 255 at most in all.
  const std::string fits = "/images/" + std::string(221, 'f') + ".gif";
  const std::string toolong = "/images/" + std::string(222, 't') + ".gif";
  ScratchDir::Write("skin/" + skin + fits, "fits");
  ScratchDir::Write("skin/" + skin + toolong, "too long");
  ScratchDir::Write("skin/common/images/mid_menu.gif", "common");
  ScratchDir::Write("skin/preview/shot.gif", "preview");
  ScratchDir::Write("skin/" + skin + "/images/dir.gif/x", "a folder named like a file");
  const struct {
    std::string path;
    std::string body;  // empty: the 404 answer
  } cases[] = {
      {fits, "fits"},
      {toolong, ""},
      {"/images/mid_menu.gif", "common"},
      {"/skin/preview/shot.gif", "preview"},
      {"/images/dir.gif", ""},
      {"images/none", ""},
  };
  for (const auto &c : cases) {
    WebOutput out;
    out.cgi->printHTML(c.path.c_str(), "gif", "HTTP/1.0", "GET", nullptr);
    const std::string answer = out.Output();
    SCOPED_TRACE(c.path.substr(0, 40) + " " + std::to_string(c.path.size()));
    if (c.body.empty()) {
      EXPECT_EQ(answer.rfind("HTTP/1.0 404 FileNotFound\r\n", 0), 0u) << answer;
    } else {
      EXPECT_EQ(Body(answer), c.body);
    }
  }
}

}  // namespace
