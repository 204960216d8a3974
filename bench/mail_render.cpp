// Benchmark of the mail display road (prints figures, asserts nothing): MB per second of stored
// body bytes taken through the body decoder, the link filter and the HTML sanitiser, for a
// Base64 HTML newsletter of about 1 MB and a quoted-printable text of about 1 MB, and the time of
// the same road for a typical 20 KB HTML mail.
//
//     build-rel/bench_mail_render [--rounds N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "charset.h"
#include "defs.h"
#include "mail_render.h"
#include "text_utils.h"

namespace {

std::string Base64Lines(const std::string &data) {
  std::vector<char> out(Base64Length(static_cast<int32_t>(data.size())) + 1);
  Text2Base64(data.data(), static_cast<int32_t>(data.size()), out.data(), out.size());
  std::string lines;
  for (size_t at = 0; out[at] != '\0'; at += 76) {
    // strnlen ends the last line at the terminating NUL, so that line may be shorter than 76
    // characters.
    lines.append(out.data() + at, strnlen(out.data() + at, 76));
    lines += "\r\n";
  }
  return lines;
}

// Appends whole rows until the size is reached, so the result runs past size by up to one row plus
// the closing tags. The rows carry event handlers, entities, links and images, and the head a
// script and a style block, which gives both the link filter and the sanitiser something to do.
std::string Newsletter(size_t size) {
  const std::string row =
      "<tr><td style=\"color:#333;font-size:13px\"><a href=\"http://news.example/item?id=1&amp;x=2\" "
      "onclick=\"track()\">Item title &middot; more</a><img src=\"http://img.example/p.png\" width=80 "
      "height=60 onerror=\"x()\"></td><td>Some text with <b>bold</b> and <i>italic</i> words.</td></tr>\n";
  std::string html = "<html><head><style>td{}</style><script>var a=1;</script></head><body><table>\n";
  while (html.size() < size) {
    html += row;
  }
  return html + "</table></body></html>\n";
}

// One pass of the display road over a stored part; the page bytes it gives.
size_t Road(int32_t encoding, const std::string &stored, bool html) {
  MailBodyDecoder d;
  MailBodyDecoderStart(&d, encoding);
  MailLinkContext ctx;
  ctx.base = "kelv";
  ctx.id = "ann";
  PCCID p;
  PCCIDInit(&p);
  HtmlSanitiser san;
  size_t page = 0;
  std::string decoded;
  std::string linked;
  std::string clean;
  std::vector<char> esc(8192 * 6 + 16);
  // Takes one piece of text through ConvCID and, for HTML, on through the sanitiser. The output
  // strings are emptied for each piece, while p and san live outside the lambda so that their
  // state carries over from line to line.
  auto show = [&](const char *text) {
    linked.clear();
    ConvCID(ctx, &p, text, &linked);
    if (html) {
      clean.clear();
      san.Feed(linked.data(), linked.size(), &clean);
      page += clean.size();
    } else {
      page += linked.size();
    }
  };
  for (size_t at = 0; at < stored.size(); at += 8192) {
    const size_t n = std::min<size_t>(8192, stored.size() - at);
    MailBodyDecoderFeed(&d, stored.data() + at, n, &decoded);
    size_t start = 0;
    // Hands on complete lines only, each with its LF. A line cut by the 8192-byte block border
    // stays in decoded until a later block brings its end.
    for (size_t lf = decoded.find('\n'); lf != std::string::npos; lf = decoded.find('\n', start)) {
      std::string line = decoded.substr(start, lf + 1 - start);
      if (!html) {
        convsafe(line.c_str(), 0, esc.data(), static_cast<int32_t>(esc.size()));
        line = esc.data();
      }
      show(line.c_str());
      start = lf + 1;
    }
    // Drops the used lines in one step per block. The unfinished line moves to the front, where
    // the next decoded bytes must join it.
    decoded.erase(0, start);
  }
  MailBodyDecoderEnd(&d, &decoded);
  show(decoded.c_str());
  // Comes after the last text and before san.Finish, so that anything ConvCID still puts out
  // passes through the sanitiser too.
  show(nullptr);
  clean.clear();
  san.Finish(&clean);
  return page + clean.size();
}

// The MB/s figure counts stored, still encoded bytes: 1,400,000 bytes taken 20 times in 0.5 s
// print as 25 ms/mail and 56 MB/s.
void Measure(const char *name, int32_t encoding, const std::string &stored, bool html, int rounds) {
  size_t page = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    page = Road(encoding, stored, html);
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%-34s stored %8zu B  page %8zu B  %8.2f ms/mail  %7.1f MB/s\n", name, stored.size(), page,
              1000.0 * s / rounds, stored.size() * rounds / s / 1e6);
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = 20;
  for (int i = 1; i < argc; ++i) {
    // The count is the next argument; a trailing --rounds without one is ignored and the default
    // stays.
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    }
  }
  const std::string big = Base64Lines(Newsletter(1 << 20));
  const std::string small = Base64Lines(Newsletter(20 << 10));
  std::string text;
  while (text.size() < (1u << 20)) {
    // The =C3=A9 pairs are encoded UTF-8 bytes, and the = before CRLF is a soft break, so the two
    // source lines decode to one.
    text += "A line of plain text with <angle> brackets & an address http://x.example/a =C3=A9t=C3=A9  =\r\n"
            "continued here.\r\n";
  }
  Measure("HTML newsletter, Base64, 1 MB", MIME_ENC_BASE64, big, true, rounds);
  // One pass here handles about a fiftieth of the big mail, so it gets twenty times the rounds to
  // keep the measured time from becoming too short.
  Measure("HTML mail, Base64, 20 KB", MIME_ENC_BASE64, small, true, rounds * 20);
  Measure("text, quoted-printable, 1 MB", MIME_ENC_QP, text, false, rounds);
  return 0;
}
