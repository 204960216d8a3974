// The session object's Base64 body writer: line length, the odd tails at the end of a part, text
// fed in pieces, 8-bit mode and the HTML conversion. Expected Base64 from python's base64.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "cgi.h"
#include "charset.h"

namespace {

// One output file in memory.
struct MemFile {
  char *data = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&data, &size);
  ~MemFile() {
    if (f != nullptr) {
      std::fclose(f);
    }
    std::free(data);
  }
  std::string Text() {
    std::fflush(f);
    return std::string(data, size);
  }
};

const std::string kText = "The quick brown fox jumps over the lazy dog, 0123456789 abcdefghij";
const std::string kLine57 = "VGhlIHF1aWNrIGJyb3duIGZveCBqdW1wcyBvdmVyIHRoZSBsYXp5IGRvZywgMDEyMzQ1Njc4OSBh";

}  // namespace

TEST(Base64BodyWriter, FullLinesAndTheOddTailsOfAPart) {
  const struct {
    size_t len;
    std::string out;
  } cases[] = {
      {57, kLine57 + "\r\n"},
      {58, kLine57 + "\r\nYg=="},  // a padded group alone on its line: no line end
      {59, kLine57 + "\r\nYmM="},
      {60, kLine57 + "\r\nYmNk"},  // nothing pending at the end: no line end
      {61, kLine57 + "\r\nYmNkZQ==\r\n"},
      {3, "VGhl"},
      {0, ""},
  };
  for (const auto &c : cases) {
    auto cgi = std::make_unique<CGI>();
    MemFile a, b;
    cgi->RealStartBase64(a.f, b.f, 0);
    cgi->RealWriteBase64(kText.substr(0, c.len).c_str());
    cgi->RealEndBase64();
    EXPECT_EQ(a.Text(), c.out) << c.len;
    EXPECT_EQ(b.Text(), c.out) << c.len;
  }
}

TEST(Base64BodyWriter, PiecesGiveTheSameLinesAsOneWrite) {
  auto cgi = std::make_unique<CGI>();
  MemFile a;
  cgi->RealStartBase64(nullptr, a.f, 0);
  for (size_t i = 0; i < 61; i += 4) {
    cgi->RealWriteBase64(kText.substr(i, i + 4 <= 61 ? 4 : 61 - i).c_str());
  }
  cgi->RealEndBase64();
  EXPECT_EQ(a.Text(), kLine57 + "\r\nYmNkZQ==\r\n");
}

TEST(Base64BodyWriter, PlaceholderModeWritesQuotedPrintableWithLinesWithinBounds) {
  auto cgi = std::make_unique<CGI>();
  cgi->multicheck_flag = 1;
  MemFile a;
  cgi->RealStartBase64(a.f, nullptr, 0);
  cgi->RealWriteBase64("line\r\n.\r\nab");
  // Eight or more pending bytes go out at once; the rest waits for the end of the part. A line's
  // leading dot is encoded, so no line of the data is "." alone.
  EXPECT_EQ(a.Text(), "line\r\n=2E\r\n");
  cgi->RealWriteBase64(".x");
  cgi->RealEndBase64();
  EXPECT_EQ(a.Text(), "line\r\n=2E\r\nab.x");
  // A long line in pieces: soft breaks keep every line within 76 characters, ^n stays whole.
  MemFile b;
  cgi->RealStartBase64(b.f, nullptr, 0);
  std::string typed;
  for (int i = 0; i < 300; ++i) {
    typed += i % 7 == 0 ? "^n" : "\xc8\xb2 =";
  }
  for (size_t i = 0; i < typed.size(); i += 5) {
    cgi->RealWriteBase64(typed.substr(i, 5).c_str());
  }
  cgi->RealEndBase64();
  std::string text = b.Text();
  size_t start = 0;
  std::string joined;
  for (size_t end = text.find("\r\n"); start < text.size(); end = text.find("\r\n", start)) {
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    EXPECT_LE(line.size(), 76u) << line;
    EXPECT_EQ(line.find("^="), std::string::npos) << line;
    joined += line.empty() || line.back() != '=' ? line : line.substr(0, line.size() - 1);
    start = end == std::string::npos ? text.size() : end + 2;
  }
  EXPECT_EQ(convQuotedPrintable(&joined[0]), static_cast<int32_t>(typed.size()));
  EXPECT_EQ(std::string(joined.c_str()), typed);
}

TEST(Base64BodyWriter, HtmlBodyTypesConvertBlanksLineEndsAndBrackets) {
  auto cgi = std::make_unique<CGI>();
  cgi->multicheck_flag = 1;
  MemFile a;
  cgi->RealStartBase64(a.f, nullptr, 2);
  cgi->RealWriteBase64("a  b\r\n<x>");
  cgi->RealEndBase64();
  EXPECT_EQ(a.Text(), "a &nbsp;b<br>\r\n&lt;x&gt;");
  EXPECT_EQ(cgi->bodytype, 0);
}
