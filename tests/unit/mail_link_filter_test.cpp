// The link filter: cid references of the mail's own parts, bare addresses, the BASE rewrite, and
// addresses held back until their end has been seen.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "mail_render.h"

namespace {

// A link context with one hand-made part, an image at Add[1] that has a content id. The context
// points into eps, so both live and die together.
struct Filter {
  Filter() : eps(std::make_unique<EMAILPARSESTRUCT>()) {
    std::memset(eps.get(), 0, sizeof *eps);
    // Added to the part's own range when a link is built: 10 and 50 become FP=110 and TP=150 in
    // kUrl.
    eps->startpoint = 100;
    eps->afn = 2;
    EMAILDATASTRUCT &a = eps->Add[1];
    a.Type = 1;
    // The quote in the name must come out as %27, since the link may stand inside single quotes.
    std::strcpy(a.FileName, "p'ic.png");
    std::strcpy(a.ContentType, "image/png");
    std::strcpy(a.ContentID, "part1@x");
    a.ReadPoint = 10;
    a.TailPoint = 50;
    a.Encoding = 2;
    ctx.base = "kelvTOK";
    ctx.id = "ann";
    ctx.createtime = 7;
    ctx.sector = 42;
    ctx.eps = eps.get();
  }
  std::string Run(const std::string &text) {
    PCCID p;
    // The filter keeps state between calls, so each run starts with a fresh one.
    PCCIDInit(&p);
    std::string out;
    ConvCID(ctx, &p, text.c_str(), &out);
    // A null text marks the end of input and lets out whatever is still held back. Without this
    // call the tail of the output would be missing.
    ConvCID(ctx, &p, nullptr, &out);
    return out;
  }
  std::unique_ptr<EMAILPARSESTRUCT> eps;
  MailLinkContext ctx;
};

const char kUrl[] =
    "kelvTOK?ID=ann&Job=UserDownload&RN=ann&RT=7&FN=42&UD=p%27ic.png&FP=110&TP=150&EN=2&Type=image%2Fpng";

TEST(MailLinkFilter, RewritesReferencesAndAddresses) {
  Filter f;
  const std::string url = kUrl;
  // Addresses become links only at the start or after a blank or line end, and only once a
  // following character shows where they stop. An unquoted cid reference gains double quotes.
  const struct {
    const char *name;
    std::string in;
    std::string out;
  } cases[] = {
      {"cid quoted", "<img src=\"cid:part1@x\">", "<img src=\"" + url + "\">"},
      {"cid single-quoted", "<img src='cid:part1@x'>", "<img src='" + url + "'>"},
      {"cid unquoted", "<img src=cid:part1@x>", "<img src=\"" + url + "\">"},
      {"cid of no part", "<img src=\"cid:other\">", "<img src=\"cid:other\">"},
      {"http at the start", "http://a.test/x y", "<a href='http://a.test/x' target='_blank' rel='noopener noreferrer'>http://a.test/x</a> y"},
      {"http after a blank", "see http://b.test/<br>",
       "see <a href='http://b.test/' target='_blank' rel='noopener noreferrer'>http://b.test/</a><br>"},
      {"ftp after a line end", "x\nftp://c.test/f\n", "x\n<a href='ftp://c.test/f' target='_blank' rel='noopener noreferrer'>ftp://c.test/f</a>\n"},
      {"http glued to text", "xhttp://b.test/ y", "xhttp://b.test/ y"},
      {"address whose end never comes", "http://d.test/end", "http://d.test/end"},
      {"BASE", "<BASE href=x>", "<META href=x>"},
      {"CR is not printed", "a\r\nb", "a\nb"},
  };
  for (const auto &k : cases) {
    EXPECT_EQ(f.Run(k.in), k.out) << k.name;
  }
}

TEST(MailLinkFilter, LongTextPassesThroughTheWindow) {
  Filter f;
  // Long enough that output must start before the address arrives, so text let out early and the
  // later link have to join without loss.
  std::string text(250, 'z');
  text += " http://e.test/long\n";
  EXPECT_EQ(f.Run(text), std::string(250, 'z') + " <a href='http://e.test/long' target='_blank' rel='noopener noreferrer'>http://e.test/long</a>\n");
}

}  // namespace
