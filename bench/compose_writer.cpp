// Benchmark of the composed-mail writer (prints figures, asserts nothing): mails written per
// second for a 10 KB plain-text mail, a 10 KB HTML mail to two receivers (unencoded HTML part with
// placeholders) and a mail with a 20 MB upload; the peak memory of the process before and after
// the 20 MB and a 60 MB upload (it should not grow with the attachment); and the time to expand
// 10,000 receivers. Works in a scratch folder under /tmp with syncs on (as the server writes).
//
//     build/bench_compose_writer [--rounds N]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "cgi.h"
#include "compose_mail.h"
#include "rootsession.h"

namespace {

int32_t next_index = 1;
int32_t NextIndex(int32_t) { return next_index++; }
int32_t GiveBack(int32_t) { return 0; }

long PeakKb() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void Upload(CGI *cgi, size_t bytes) {
  {
    std::ofstream f("temp/up_00.file", std::ios::binary);
    std::string piece(1 << 20, 'u');
    for (size_t left = bytes; left > 0;) {
      const size_t n = left < piece.size() ? left : piece.size();
      f.write(piece.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    f << "\r\n";
  }
  static char name[] = "big.bin";
  cgi->mp.maxfile = 1;
  std::snprintf(cgi->mp.tempfn, sizeof cgi->mp.tempfn, "temp/up");
  cgi->mp.filename[0] = name;
  cgi->mp.filelength[0] = static_cast<uint32_t>(bytes + 2);
}

// Mails of one kind per second over rounds writes.
double Rate(CGI *cgi, const char *to, const char *body, int html, int rounds) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    SMTPMAILDATA m{};
    m.From = "ann@example.org";
    m.To = to;
    m.Subject = "Benchmark";
    m.Body = body;
    m.IsHTML = html;
    m.MailType = MAILTYPE_OUTGOING;
    m.ReadCheckSector = -1;
    m.CS = "EUC-KR";
    char recvname[16];
    const long r = cgi->RealCreateMail(&m, 0, 1700000000, i, recvname);
    if (r >= 0) {
      char path[64];
      std::snprintf(path, sizeof path, "temp/send/%010ld.eml", r);
      (void)unlink(path);
      std::snprintf(path, sizeof path, "temp/send/%010ld.pre", r);
      (void)unlink(path);
    }
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return rounds / s;
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = 200;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds", 8) == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    }
  }
  char folder[] = "/tmp/kelv_bench_compose_XXXXXX";
  if (mkdtemp(folder) == nullptr || chdir(folder) != 0) {
    return 1;
  }
  std::filesystem::create_directories("temp/send");
  compose_env = {NextIndex, GiveBack};
  std::snprintf(rootsession.DOMAINNAME, sizeof rootsession.DOMAINNAME, "example.org");
  rootsession.SENDTRYCOUNT = 3;
  rootsession.LISTSEND = 1000000;
  rootsession.MAXRECEIVER = 10000;
  auto cgi = std::make_unique<CGI>();
  char id[] = "ann";
  cgi->ID = id;

  std::string text;
  while (text.size() < 10 * 1024) {
    text += "A line of plain text in a composed mail, long enough to wrap.\n";
  }
  std::string html;
  while (html.size() < 10 * 1024) {
    html += "<p>A paragraph of <b>HTML</b> in a composed mail.</p>\n";
  }
  std::printf("10 KB plain text, one receiver:   %8.0f mails/s\n", Rate(cgi.get(), "bob@peer.test", text.c_str(), 0, rounds));
  std::printf("10 KB HTML, two receivers (8bit): %8.0f mails/s\n",
              Rate(cgi.get(), "bob@peer.test;carl@peer.test", html.c_str(), 1, rounds));
  const long before = PeakKb();
  Upload(cgi.get(), 20u << 20);
  std::printf("20 MB upload attached:            %8.2f mails/s\n", Rate(cgi.get(), "bob@peer.test", "hi", 0, 3));
  const long after20 = PeakKb();
  Upload(cgi.get(), 60u << 20);
  std::printf("60 MB upload attached:            %8.2f mails/s\n", Rate(cgi.get(), "bob@peer.test", "hi", 0, 1));
  const long after60 = PeakKb();
  std::printf("peak memory: %ld KB before uploads, %ld KB after 20 MB, %ld KB after 60 MB\n", before, after20,
              after60);
  cgi->mp = MultiPart{};

  std::string many;
  for (int i = 0; i < 10000; ++i) {
    many += "r" + std::to_string(i) + "@peer.test;";
  }
  const auto t0 = std::chrono::steady_clock::now();
  (void)Rate(cgi.get(), many.c_str(), "hi", 0, 1);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("10,000 receivers expanded and written: %.3f s\n", s);
  cgi->ID = nullptr;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}
