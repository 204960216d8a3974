// Fuzz target of the comment files and the server notice: any texts as a comment's writer ID,
// name, password and text give a file whose first eight lines are the writer's fields and blank
// lines, whatever the texts hold; the comment macros and NoticeMessage print such a file and any
// notice bytes as escaped text under the HTML output check. 0x00 bytes split the input into the
// four comment fields, 0xFF begins the notice file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../unit/template_fixture.h"
#include "board_list.h"
#include "board_rules.h"
#include "html_output_check.h"

namespace {

std::string g_dir;

void Setup(template_fixture::Session *s) {
  char tmpl[] = "/tmp/kelvfuzz_tail_XXXXXX";
  if (mkdtemp(tmpl) == nullptr || chdir(tmpl) != 0) {
    std::abort();
  }
  g_dir = tmpl;
  std::atexit([] {
    const std::string cmd = "rm -rf '" + g_dir + "'";
    (void)std::system(cmd.c_str());
  });
  template_fixture::LoadEngineTexts();
  s->LoadUser("kim");
  s->cgi->bl = new BOARDLIST;
  s->cgi->bl->activefn[0] = 'f';
  s->cgi->board = 1;
  template_fixture::Template("khtmls/t.html",
                             "$PrintTailID(5);$PrintTailName(5);$PrintTailText(5);$PrintTailTime(5);$NoticeMessage;");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static template_fixture::Session *session = nullptr;
  if (session == nullptr) {
    session = new template_fixture::Session();
    Setup(session);
  }
  size_t cut = 0;
  while (cut < size && data[cut] != 0xFF) {
    ++cut;
  }
  std::vector<std::string> fields(4);
  size_t f = 0;
  for (size_t i = 0; i < cut; ++i) {
    if (data[i] == 0 && f < 3) {
      ++f;
    } else {
      fields[f] += static_cast<char>(data[i]);
    }
  }
  const std::string file = BoardCommentFile(fields[0].c_str(), fields[1].c_str(), fields[2].c_str(), fields[3].c_str());
  // The writer's fields never reach past line 3: the text starts after the eighth line end.
  size_t at = 0;
  for (int line = 0; line < 8; ++line) {
    const size_t lf = file.find("\r\n", at);
    if (lf == std::string::npos || file.substr(at, lf - at).find('\n') != std::string::npos) {
      std::abort();
    }
    at = lf + 2;
  }
  if (file.compare(at, std::string::npos, fields[3].c_str()) != 0) {
    std::abort();
  }
  template_fixture::WriteFile("data/board/f/tail/0000000001/0000000005", file);
  template_fixture::WriteFile("data/notice.msg", cut < size ? std::string(reinterpret_cast<const char *>(data) + cut + 1, size - cut - 1) : "");
  session->cgi->curnoteindex = 1;
  html_output_check::Check(session->Render("khtmls/t.html"));
  return 0;
}
