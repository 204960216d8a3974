// Helpers of the mail renderers: size texts, shown and image names, the display charset class,
// iconv names, escaping and part ranges.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mail_render.h"

namespace {

// The texts come out smaller than the raw byte count, by a factor of about 0.73: 14012 bytes are
// 13.7 KB but give 10KB, and 2000000 bytes are 1.9 MB but give 1.4MB. Nothing goes below 1KB, not
// even zero bytes.
TEST(MailRenderText, SizeTexts) {
  const struct {
    int64_t bytes;
    const char *text;
  } cases[] = {{0, "1KB"}, {500, "1KB"}, {1401, "1KB"}, {14012, "10KB"}, {2000000, "1.4MB"}, {1500000, "1.0MB"}};
  for (const auto &k : cases) {
    EXPECT_EQ(AttachSizeText(k.bytes), k.text) << k.bytes;
  }
}

TEST(MailRenderText, NamesAndCharsets) {
  EMAILDATASTRUCT part{};
  EXPECT_STREQ(ShownName(part), "noname");
  std::strcpy(part.FileName, "RFC822.TXT");
  EXPECT_EQ(IsEmbeddedMessage(part), 1);
  EXPECT_EQ(IsImageName("a.JPEG", 0), 1);
  EXPECT_EQ(IsImageName("a.tiff", 0), 1);
  EXPECT_EQ(IsImageName("a.pdf", 0), 0);
  EXPECT_EQ(IsImageName("a.pdf", 1), 1);
  // Only an extension after the last dot counts, in either case, unless the second argument is 1,
  // which makes even a.pdf an image.
  EXPECT_EQ(IsImageName("png", 0), 0);
  EXPECT_EQ(IsImageName("a.png.exe", 0), 0);
  EXPECT_EQ(DisplayCharsetClass("utf-8"), 7);
  EXPECT_EQ(DisplayCharsetClass("ks_c_5601-1987"), 2);
  EXPECT_EQ(DisplayCharsetClass("koi8-r"), 0);
  EXPECT_EQ(DisplayCharsetClass(nullptr), 0);
  EXPECT_EQ(IconvSourceName("ISO-8859-7"), "iso-8859-1");
  // iso-8859-11 begins with iso-8859-1, so a prefix match would pick the wrong converter.
  EXPECT_EQ(IconvSourceName("iso-8859-11"), "TIS-620");
  EXPECT_EQ(IconvSourceName("utf-8"), "utf-8");
}

TEST(MailRenderText, EscapingAndRanges) {
  std::string s;
  AppendUrlEncoded(&s, "a b&c/\xc7\xd1'.png");
  EXPECT_EQ(s, "a%20b%26c%2F%C7%D1%27.png");
  s.clear();
  AppendHtmlEscaped(&s, "<a href='x'>&\"");
  EXPECT_EQ(s, "&lt;a href=&#39;x&#39;&gt;&amp;&quot;");
  EMAILPARSESTRUCT eps{};
  eps.startpoint = 100;
  EMAILDATASTRUCT part{};
  part.ReadPoint = -500;
  part.TailPoint = 5000;
  int64_t fp = 0;
  int64_t tp = 0;
  // 100 - 500 = -400 is raised to 0, and 100 + 5000 = 5100 is cut to the size, 1000.
  PartRange(eps, part, 1000, &fp, &tp);
  EXPECT_EQ(fp, 0);
  EXPECT_EQ(tp, 1000);
  part.ReadPoint = 800;
  part.TailPoint = 10;
  // The start is 900 but the end would be 110, so the end is raised to the start and the range is
  // empty, never negative.
  PartRange(eps, part, 1000, &fp, &tp);
  EXPECT_EQ(fp, 900);
  EXPECT_EQ(tp, 900);
}

}  // namespace
