// The date of response heads, the status line with its common headers, the 404 answer and the
// download name of a Content-Disposition header.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

#include "httpserver.h"
#include "web_output_fixture.h"

namespace {

// The day is padded with a blank, not a zero, so the text has 29 characters for one-digit and
// two-digit days alike and fits the 32-byte buffer with its terminator.
TEST(HttpStatus, GmtDatesKeepTheBlankOfOneDigitDays) {
  const struct {
    time_t when;
    const char *expect;
  } cases[] = {
      {0, "Thu,  1 Jan 1970 00:00:00 GMT"},
      {1797256800, "Mon, 14 Dec 2026 14:00:00 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
  };
  for (const auto &c : cases) {
    struct tm gmt;
    char text[32];
    CGI::GetGMT(gmtime_r(&c.when, &gmt), text);
    EXPECT_STREQ(text, c.expect);
    EXPECT_EQ(std::string(text).size(), 29u);
  }
}

TEST(HttpStatus, StatusLinesAndNotFound) {
  WebOutput ok;
  // Both heads go into one output. 10 and 11 are both answered as HTTP/1.0, and only 11 adds the
  // Keep-Alive lines. regex_match must cover the whole output, so an extra line, another order or
  // a closing blank line would fail.
  ok.cgi->printHTTPhead(10, 200);
  ok.cgi->printHTTPhead(11, 200);
  const std::string head = ok.Output();
  const std::regex shape(
      "HTTP/1.0 200 OK\r\nServer: [^\r\n]+\r\nConnection: close\r\nDate: [A-Z][a-z]{2}, [ 0-9]{2} [A-Z][a-z]{2} "
      "[0-9]{4} [0-9:]{8} GMT\r\nX-Content-Type-Options: nosniff\r\n"
      "HTTP/1.0 200 OK\r\nServer: [^\r\n]+\r\nKeep-Alive: timeout=5\r\nConnection: Keep-Alive\r\nDate: .{29}\r\n"
      "X-Content-Type-Options: nosniff\r\n");
  EXPECT_TRUE(std::regex_match(head, shape)) << head;
  WebOutput missing;
  missing.cgi->printError();
  const std::string page = missing.Output();
  EXPECT_EQ(page.rfind("HTTP/1.0 404 FileNotFound\r\n", 0), 0u);
  EXPECT_NE(page.find("Content-type: text/html\r\n\r\n<body><h1>HTTP/1.0 404 FileNotFound</h1></body>\r\n"),
            std::string::npos);
}

TEST(HttpStatus, DispositionNamesCannotBreakTheirHeader) {
  // CR, LF, quotes and the semicolon are dropped while the colon, blanks and equals signs stay, so
  // what is left is one line of plain name.
  EXPECT_EQ(DispositionFileName("a\r\nSet-Cookie: x=\"1\";.txt"), "aSet-Cookie: x=1.txt");
  EXPECT_EQ(DispositionFileName("report 2026.pdf"), "report 2026.pdf");
  EXPECT_EQ(DispositionFileName(nullptr), "");
}

TEST(HttpStatus, DispositionHeaderNamesTheFileInUtf8WithAnAsciiFallback) {
  const struct {
    const char *name;
    bool attachment;
    const char *want;
  } cases[] = {
      {"report 2026.pdf", true, "attachment; filename=\"report 2026.pdf\"; filename*=UTF-8''report%202026.pdf"},
      // EUC-KR, and a character EUC-KR lacks kept as a reference
      {"\xc8\xb8\xc0\xc7\xb7\xcf_2026.txt", true,
       "attachment; filename=\"____2026.txt\"; filename*=UTF-8''%ED%9A%8C%EC%9D%98%EB%A1%9D_2026.txt"},
      {"Caf&#233; &#9749;.txt", false, "filename=\"Caf_ _.txt\"; filename*=UTF-8''Caf%C3%A9%20%E2%98%95.txt"},
      // nothing that could end the header or its quoted string
      {"a\"b;\r\nc\\d'e%.txt", true, "attachment; filename=\"abcd'e_.txt\"; filename*=UTF-8''a%22b%3Bc%5Cd%27e%25.txt"},
      {"", true, "attachment; filename=\"download\"; filename*=UTF-8''"},
  };
  // The plain filename gets one underscore for each character outside ASCII: three EUC-KR
  // characters plus the underscore already there give "____2026.txt". The filename* form
  // percent-encodes the UTF-8 bytes instead. An empty name falls back to "download" in the plain
  // form only.
  for (const auto &c : cases) {
    EXPECT_EQ(DispositionHeader(c.name, c.attachment), std::string("Content-Disposition: ") + c.want + "\r\n") << c.name;
  }
}

}  // namespace
