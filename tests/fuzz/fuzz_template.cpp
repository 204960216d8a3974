// Fuzz target of the template interpreter: random templates built from statement pieces and raw
// bytes, rendered with the page set-up against an account in memory, with a page that includes a
// second random template. Bytes below 0x20 stand for whole pieces so that loops, conditions and
// includes nest often; 0xFF splits the page from the included template.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../unit/template_fixture.h"
#include "config.h"

namespace {

const char *const kPieces[] = {
    "$",           ";",           "$end;",          "$else;",        "$loop(fold);",     "$loop(mail);",
    "$loop(udmail);", "$loop(pass);", "$loop(reject);", "$loop(filter);", "$loop(allowip);", "$loop(wfaflist);",
    "$loop(group);", "$loop(x);",  "$if(v>3);",      "$if(user);",    "$if(a=);",         "$if(v!=w",
    "$SSI:khtmls/i.html;", "$SSI:khtmls/i.html,o;", "$SSI:khtmls/f.html;", "$LoopIndex;", "$user.Name;",
    "$v;",         "\n",          "$user.IsNewMail;", "$root.HOST;",  "$cookie_a;",       "$ID;",
    "$ SSI : khtmls/i.html ;", "\xB0", "\"<",
};

std::string g_dir;

void Setup(template_fixture::Session *s) {
  char tmpl[] = "/tmp/kelvfuzz_tpl_XXXXXX";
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
  for (int i = 0; i < 30; ++i) {
    s->AddMail(static_cast<int8_t>(1 + i % 3), i, static_cast<int8_t>(i % 2), "subject", i);
  }
  s->AddEntry("*a@b.test");
  s->AddEntry("c@d.test");
  s->Params("v=5&w=%B0%A1&MailPage=1&FoldIndex=1&MailIndex=4&smEmail=c@d.test");
  s->cgi->http.HTTP_HOST = "a.test:80";
  template_fixture::WriteFile("data/userd/kim/allow/1.2.3.4", "");
  template_fixture::WriteFile(std::string(TEMPDIR) + "kim.attach", "attach\nf\na.txt\n");
}

std::string Build(const uint8_t *data, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] < sizeof kPieces / sizeof kPieces[0]) {
      out += kPieces[data[i]];
    } else {
      out += static_cast<char>(data[i]);
    }
  }
  return out;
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
  template_fixture::Template("khtmls/f.html", Build(data, cut));
  template_fixture::Template("khtmls/i.html", cut < size ? Build(data + cut + 1, size - cut - 1) : "");
  session->s100.MailPerPage = 10;
  session->s100.IsNewMail = 1;
  (void)session->Render("khtmls/f.html");
  return 0;
}
