// Benchmark of the template engine (prints figures, asserts nothing): pages per second of a mail
// list template over a 30-mail folder, and the largest and mean render time over every page of a
// 2,000-mail folder at 30 and 100 rows per page, plus a subject search over the whole folder.
//
//     build-rel/bench_template_render [--rounds N]
//
// Works in a scratch folder under /tmp; the page output goes through a socket pair as in a
// connection child.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../tests/unit/template_fixture.h"

namespace {

const char kListTemplate[] =
    "<html><body><h1>$user.Name; ($user.MailNum; mails, $user.NewMailNum; new)</h1>\n<table>\n"
    "$loop(fold);$if(fold);<a href=\"?FoldIndex=$LoopIndex;\">folder $LoopIndex;</a>$end;$end;\n"
    "$loop(mail);<tr><td><input type=checkbox name=Check$LoopIndex;></td><td>$LoopIndex;</td>"
    "$if(LoopIndex>5);<td>old</td>$else;<td>recent</td>$end;</tr>\n$end;</table>\n"
    "<p>$Year;.$Mon;.$Mday; $root.DomainName;</p></body></html>\n";

// A connection whose peer reads and counts everything, as a browser would, without the cost of a
// new socket pair and reader per page.
class Sink {
 public:
  Sink() {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv_) != 0) {
      std::abort();
    }
    reader_ = std::thread([this]() {
      char buf[65536];
      ssize_t n;
      while ((n = read(sv_[1], buf, sizeof buf)) > 0) {
        bytes_ += static_cast<size_t>(n);
      }
    });
  }
  ~Sink() {
    shutdown(sv_[0], SHUT_WR);
    reader_.join();
    close(sv_[0]);
    close(sv_[1]);
  }
  void Render(template_fixture::Session *s, const char *next) {
    s->cgi->sock = sv_[0];
    s->cgi->ShowProcess(next);
    s->cgi->sock_writeflush();
  }
  size_t bytes() const { return bytes_; }

 private:
  int sv_[2];
  std::thread reader_;
  std::atomic<size_t> bytes_{0};
};

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

void Fill(template_fixture::Session *s, int mails) {
  s->LoadUser("bench");
  safestrlcpy(s->s100.Name, "Bench");
  for (int i = 0; i < mails; ++i) {
    s->AddMail(1, 1000000 + i, static_cast<int8_t>(i % 3 == 0), i % 7 ? "weekly report" : "invoice", i);
  }
}

// Renders every page of the folder at perpage rows; prints the largest and mean time.
void AllPages(template_fixture::Session *s, int mails, int perpage, const char *extra) {
  const int pages = (mails + perpage - 1) / perpage;
  double worst = 0;
  double total = 0;
  for (int p = 0; p < pages; ++p) {
    s->Params("FoldIndex=1&MailPage=" + std::to_string(p) + "&MailPerPage=" + std::to_string(perpage) + extra);
    Sink sink;
    const auto a = std::chrono::steady_clock::now();
    sink.Render(s, "khtmls/maillist.html");
    const double t = Seconds(a, std::chrono::steady_clock::now());
    worst = t > worst ? t : worst;
    total += t;
  }
  std::printf("%d mails, %3d rows a page%s: %d pages, largest %.2f ms, mean %.2f ms\n", mails, perpage,
              extra[0] ? " (search)" : "", pages, worst * 1000, total / pages * 1000);
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = 2000;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      rounds = std::atoi(argv[i] + 9);
    }
  }
  char tmpl[] = "/tmp/kelvbench_tpl_XXXXXX";
  if (mkdtemp(tmpl) == nullptr || chdir(tmpl) != 0) {
    return 1;
  }
  template_fixture::Template("khtmls/maillist.html", kListTemplate);
  {
    template_fixture::Session s;
    Fill(&s, 30);
    s.Params("FoldIndex=1&MailPage=0&MailPerPage=30");
    const size_t page = s.Render("khtmls/maillist.html").size();
    Sink sink;
    const auto a = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
      sink.Render(&s, "khtmls/maillist.html");
    }
    const double t = Seconds(a, std::chrono::steady_clock::now());
    std::printf("30-mail list: %d pages in %.2f s, %.0f pages/s, %zu bytes a page\n", rounds, t, rounds / t, page);
  }
  {
    template_fixture::Session s;
    Fill(&s, 2000);
    AllPages(&s, 2000, 30, "");
    AllPages(&s, 2000, 100, "");
    AllPages(&s, 2000, 100, "&SearchSubject=invoice");
  }
  const std::string cmd = std::string("rm -rf '") + tmpl + "'";
  return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
