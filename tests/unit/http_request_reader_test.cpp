// The request head reader fed whole and one byte at a time, the routing of request paths, and the
// in-place %XX decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "http_request.h"
#include "httpserver.h"

namespace {

using namespace std::string_literals;

struct Fed {
  std::unique_ptr<HttpHead> head = std::make_unique<HttpHead>();
  std::unique_ptr<CookieData> cookies = std::make_unique<CookieData>();
  size_t consumed = 0;  // bytes taken up to the end of the head
  int complete = 0;
};

// Feeds text until the head is complete; in pieces of `step` bytes (the reader sees bytes only).
Fed Feed(const std::string &text) {
  Fed f;
  f.cookies->max = 0;
  HttpHeadInit(f.head.get(), f.cookies.get());
  for (char c : text) {
    ++f.consumed;
    if (HttpHeadFeed(f.head.get(), c)) {
      f.complete = 1;
      break;
    }
  }
  return f;
}

std::string Or(const char *s) { return s == nullptr ? "(null)" : s; }

TEST(HttpRequestReader, HeadsAndTheirFields) {
  const struct {
    std::string head;
    int complete;
    std::string method, path, version, host, connection, if_modified, content_length;
  } cases[] = {
      // A one-line request is complete at its line end: no header lines are awaited.
      {"GET /kelv?Job=X\r\nHost: late\r\n\r\n", 1, "GET", "/kelv?Job=X", "", "(null)", "(null)", "(null)", "(null)"},
      {"\r\n\r\nGET /a.gif HTTP/1.0\r\nHost: h.test\r\nConnection: Keep-Alive\r\n\r\n", 1, "GET", "/a.gif",
       "HTTP/1.0", "h.test", "Keep-Alive", "(null)", "(null)"},
      // The value is the rest of the line after one blank: further blanks stay.
      {"HEAD /x HTTP/1.1\nIf-Modified-Since:  Mon, 14 Dec 2026\nContent-Length: 12 \n\n", 1, "HEAD", "/x",
       "HTTP/1.1", "(null)", "(null)", " Mon, 14 Dec 2026", "12"},
      // Content-Length alone may be glued to its colon.
      {"POST /s.css HTTP/1.1\r\ncontent-length:47\r\n\r\n", 1, "POST", "/s.css", "HTTP/1.1", "(null)", "(null)",
       "(null)", "47"},
      // A name glued to its value is no header; case of names does not matter.
      {"post /p HTTP/1.0\r\nHost:glued\r\nhOsT: ok\r\n\r\n", 1, "post", "/p", "HTTP/1.0", "ok", "(null)", "(null)",
       "(null)"},
      // Only the first line is a request line: a second one ends the head (and marks it).
      {"GET /first HTTP/1.0\r\nGET /second HTTP/1.0\r\n\r\n", 1, "GET", "/first", "HTTP/1.0", "(null)", "(null)",
       "(null)", "(null)"},
      // Half a head is not complete.
      {"GET /a HTTP/1.0\r\nHost: x", 0, "GET", "/a", "HTTP/1.0", "(null)", "(null)", "(null)", "(null)"},
      {"", 0, "(null)", "(null)", "(null)", "(null)", "(null)", "(null)", "(null)"},
  };
  for (const auto &c : cases) {
    const Fed f = Feed(c.head);
    const HttpRequest &r = f.head->req;
    SCOPED_TRACE(c.head);
    EXPECT_EQ(f.complete, c.complete);
    EXPECT_EQ(Or(r.method), c.method);
    EXPECT_EQ(Or(r.path), c.path);
    EXPECT_EQ(Or(r.version), c.version);
    EXPECT_EQ(Or(r.host), c.host);
    EXPECT_EQ(Or(r.connection), c.connection);
    EXPECT_EQ(Or(r.if_modified), c.if_modified);
    EXPECT_EQ(Or(r.content_length), c.content_length);
  }
  // The one-line request stops right after its line: the next bytes stay unread.
  EXPECT_EQ(Feed("GET /kelv?Job=X\r\nHost: late\r\n").consumed, std::strlen("GET /kelv?Job=X\r\n"));
}

TEST(HttpRequestReader, HeadsFramingTheirBodyTwoWaysAreMarked) {
  const struct {
    std::string lines;
    int malformed;
  } cases[] = {
      {"Content-Length: 0\r\n", 0},
      {"Content-Length:\t7\t\r\nHost: h\r\n", 0},
      {"Transfer-Encoding: chunked\r\n", 1},
      {"transfer-encoding:chunked\r\n", 1},
      {"Content-Length: 200\r\nContent-Length: 0\r\n", 1},
      {"Content-Length: 5\r\nContent-Length: 5\r\n", 1},
      {"Content-Length : 200\r\n", 1},
      {"Host : h\r\n", 1},
      {" Content-Length: 4\r\n", 1},
      {"Content-Length: 12 34\r\n", 1},
      {"Content-Length: -1\r\n", 1},
      {"Content-Length: 0x10\r\n", 1},
      {"Content-Length:\r\n", 1},
      {"Content-Length: 99999999999\r\n", 1},
      {"Content-Lengthy: 3\r\n", 0},
      {"X_Up_Subno: 1\r\nX-A: b\r\nAccept: */*\n", 0},
      // obs-fold: a continuation of the line before, with a blank or a tab.
      {"Content-Length: 0\r\n 47\r\n", 1},
      {"Content-Length: 0\r\n\t47\r\n", 1},
      {"Host: h\r\n \r\n", 1},
      // A CR that does not end a line, and a NUL anywhere in the head.
      {"X-A: b\rContent-Length: 47\r\n", 1},
      {"X-A: b\r\r\n", 1},
      {"Content-Le\0ngth: 47\r\n"s, 1},
      {"Host: h\0\r\n"s, 1},
      // A field line without a colon, with an empty name, or with a name that is no token.
      {"Content-Length 47\r\n", 1},
      {": 47\r\n", 1},
      {"Content-Length\x01: 47\r\n", 1},
      {"Cont\xe9nt-Length: 47\r\n", 1},
      {"GET /second HTTP/1.0\r\n", 1},
  };
  for (const auto &c : cases) {
    const std::string head = "POST /images/style.css HTTP/1.1\r\n" + c.lines + "\r\n";
    SCOPED_TRACE(head);
    const Fed whole = Feed(head);
    EXPECT_EQ(whole.complete, 1);
    EXPECT_EQ(whole.head->malformed, c.malformed);
    // A marked head ends at once: what follows (a smuggled request) is never read as this head.
    if (c.malformed) {
      EXPECT_LE(whole.consumed, head.size() - 2);
      EXPECT_STREQ(whole.head->req.path, "/images/style.css");
    }
  }
  // A head ends at the byte after a bare CR, before the rest of that line is read.
  const std::string bare = "GET /a HTTP/1.1\r\nX-A: b\rContent-Length: 47\r\n\r\n";
  const Fed f0 = Feed(bare);
  EXPECT_EQ(f0.head->malformed, 1);
  EXPECT_EQ(f0.consumed, bare.find('\r', 20) + 2);
  EXPECT_EQ(f0.head->req.content_length, nullptr);
  // A new head starts unmarked.
  Fed f = Feed("GET /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
  HttpHeadInit(f.head.get(), f.cookies.get());
  EXPECT_EQ(f.head->malformed, 0);
}

TEST(HttpRequestReader, CookiesAndQuotedQueries) {
  Fed f = Feed("GET /kelv?x=1&To=\"a b\" HTTP/1.0\r\nCookie: a=1; b=2\r\nCookie: userSkin=blue\r\n\r\n");
  ASSERT_EQ(f.complete, 1);
  ASSERT_EQ(f.cookies->max, 3);
  EXPECT_STREQ(FindCookie(f.cookies.get(), "a"), "1");
  EXPECT_STREQ(FindCookie(f.cookies.get(), "b"), "2");
  EXPECT_STREQ(FindCookie(f.cookies.get(), "userSkin"), "blue");
  // The blank stays inside the quoted stretch; the quote that ends the token is dropped.
  EXPECT_STREQ(f.head->req.path, "/kelv?x=1&To=\"a b");
}

TEST(HttpRequestReader, AHeadThatDoesNotFitEndsAtTheFirstByteBeyondTheRoom) {
  const std::string filler = "X-Filler: " + std::string(90, 'f') + "\r\n";
  std::string many = "GET /x HTTP/1.0\r\n";
  while (many.size() + filler.size() < static_cast<size_t>(HTTP_HEAD_SIZE)) {
    many += filler;
  }
  // The head's text: its lines without their CR, each ended by the NUL the buffer keeps.
  const auto kept = [](const std::string &head) {
    size_t n = 0;
    for (char c : head) {
      n += c != '\r' ? 1 : 0;
    }
    return n;
  };
  const struct {
    const char *name;
    std::string head;
    int toolarge;
    size_t consumed;  // bytes taken up to the end of the head
  } cases[] = {
      // One line longer than the whole buffer, and forty ordinary lines of 1 KB.
      {"long line", "GET /" + std::string(HTTP_HEAD_SIZE * 2, 'a') + " HTTP/1.0\r\nHost: h\r\n\r\n", 1,
       static_cast<size_t>(HTTP_HEAD_SIZE)},
      {"many lines", [] {
         std::string h = "GET /x HTTP/1.0\r\n";
         for (int i = 0; i < 40; i++) {
           h += "X-Line-" + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
         }
         return h + "Host: never\r\n\r\n";
       }(), 1, 0},
      // A head that fills the buffer to its last byte and then ends is whole.
      {"just fits", many + "Z: " + std::string(HTTP_HEAD_SIZE - 1 - kept(many) - 3, 'z') + "\r\n\r\n", 0, 0},
      {"one byte more", many + "Z: " + std::string(HTTP_HEAD_SIZE - kept(many) - 3, 'z') + "\r\n\r\n", 1, 0},
  };
  for (const auto &c : cases) {
    Fed f = Feed(c.head);
    EXPECT_EQ(f.complete, 1) << c.name;
    EXPECT_EQ(f.head->toolarge, c.toolarge) << c.name;
    EXPECT_EQ(f.head->malformed, 0) << c.name;
    EXPECT_LE(f.head->used, HTTP_HEAD_SIZE) << c.name;
    EXPECT_EQ(f.head->req.host, nullptr) << c.name;
    if (c.consumed != 0) {
      EXPECT_EQ(f.consumed, c.consumed) << c.name;
    }
    if (!c.toolarge) {
      EXPECT_EQ(f.consumed, c.head.size()) << c.name;
    }
  }
}

TEST(HttpRequestReader, RoutesPathsAuthTokensAndExtensions) {
  const struct {
    std::string line;
    int32_t road;
    std::string path, query, auth, ext;
    int32_t method_get;
  } cases[] = {
      {"GET /kelvABC?Job=X HTTP/1.0", HTTP_ROAD_APPLICATION, "/kelvABC", "Job=X", "ABC", "(null)", 1},
      {"GET /kelv?Job=X HTTP/1.0", HTTP_ROAD_APPLICATION, "/kelv", "Job=X", "", "(null)", 1},
      {"GET /KELV HTTP/1.0", HTTP_ROAD_APPLICATION, "/KELV", "(null)", "0", "(null)", 0},
      // Without a '?' the token after the application name is kept as well.
      {"POST /kelvABC HTTP/1.0", HTTP_ROAD_APPLICATION, "/kelvABC", "(null)", "ABC", "(null)", 0},
      {"POST /kelvABCDEFGHIJKLMNOPQRSTUVWXYZ HTTP/1.0", HTTP_ROAD_APPLICATION, "/kelvABCDEFGHIJKLMNOPQRSTUVWXYZ",
       "(null)", "ABCDEFGHIJKLMNOPQRSTUVW", "(null)", 0},
      {"GET / HTTP/1.0", HTTP_ROAD_APPLICATION, "/kelv", "(null)", "0", "(null)", 0},
      {"GET /images/ HTTP/1.0", HTTP_ROAD_APPLICATION, "/kelv", "(null)", "0", "(null)", 0},
      {"GET /ke?x HTTP/1.0", HTTP_ROAD_STATIC, "/ke", "x", "0", "(null)", 1},
      // The whole application name is compared, not its first letters.
      {"GET /kel HTTP/1.0", HTTP_ROAD_STATIC, "/kel", "(null)", "0", "(null)", 0},
      {"GET /kelvABCDEFGHIJKLMNOPQRSTUVWXYZ?x HTTP/1.0", HTTP_ROAD_APPLICATION, "/kelvABCDEFGHIJKLMNOPQRSTUVWXYZ", "x",
       "ABCDEFGHIJKLMNOPQRSTUVW", "(null)", 1},
      // The path is decoded once, after the query is split off; the query stays for the form decoder.
      {"GET /images/%2e%2e/x.GIF?a=%26 HTTP/1.0", HTTP_ROAD_STATIC, "/images/../x.GIF", "a=%26", "es/../x.GIF", "GIF", 1},
      {"GET /images/a%3fb.gif HTTP/1.0", HTTP_ROAD_STATIC, "/images/a?b.gif", "(null)", "0", "gif", 0},
      {"GET /images/a.b/c HTTP/1.0", HTTP_ROAD_STATIC, "/images/a.b/c", "(null)", "0", "b/c", 0},
      {"GET  HTTP/1.0", HTTP_ROAD_STATIC, "HTTP/1.0", "(null)", "0", "0", 0},
      {"GET", HTTP_ROAD_NOT_FOUND, "", "(null)", "0", "(null)", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    Fed f = Feed(c.line + "\r\n\r\n");
    char auth[HTTP_AUTH_MAX + 1];
    int32_t method_get = 0;
    EXPECT_EQ(HttpRouteRequest(f.head.get(), "kelv", auth, &method_get), c.road);
    const HttpRequest &r = f.head->req;
    EXPECT_EQ(Or(r.path), c.path);
    EXPECT_EQ(Or(r.query), c.query);
    EXPECT_EQ(std::string(auth), c.auth);
    EXPECT_EQ(Or(r.ext), c.ext);
    EXPECT_EQ(method_get, c.method_get);
  }
}

TEST(HttpRequestReader, DelhexDecodesInPlaceWithinTheText) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"/a%20b", "/a b"},      {"%2E%2e", ".."},    {"a+b", "a+b"},   {"%41%4a%4A", "AJJ"},
      {"end%", "end%"},        {"end%4", "end%4"},  {"%%41", "\x04" "1"},  {"%zz", ""},
      {"", ""},
  };
  for (const auto &c : cases) {
    std::string buf = c.in;
    EXPECT_EQ(std::string(delhex(buf.data())), c.out.c_str()) << c.in;
  }
  EXPECT_EQ(delhex(nullptr), nullptr);
}

TEST(HttpRequestReader, HostNamesOnlyWhenTheyAreNames) {
  const struct {
    const char *host;
    std::string name;
  } cases[] = {
      {"mail.example.com:9005", "mail.example.com"}, {"m.mail.test", "m.mail.test"},
      {"../../data", ""}, {"a..b:80", ""}, {"Mail.Test", ""}, {"", ""}, {":80", ""}, {nullptr, ""},
      {"x/y", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(RequestHostName(c.host), c.name) << (c.host ? c.host : "(null)");
  }
}

}  // namespace

TEST(HttpRequestReader, KeepAliveByVersionAndConnectionHeader) {
  const struct {
    std::string head;
    int keeps;
  } cases[] = {
      {"GET /a HTTP/1.0\r\n\r\n", 0},
      {"GET /a HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", 1},
      {"GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 1},
      // HTTP/1.1 keeps its connection unless it says otherwise.
      {"GET /a HTTP/1.1\r\nHost: h\r\n\r\n", 1},
      {"GET /a http/1.1\r\n\r\n", 1},
      {"GET /a HTTP/1.1\r\nConnection: close\r\n\r\n", 0},
      {"GET /a HTTP/1.1\r\nConnection: Upgrade\r\n\r\n", 0},
      {"GET /a HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n", 1},
      {"GET /a\r\n", 0},
      {"GET /a HTTP/2.0\r\n\r\n", 0},
  };
  for (const auto &c : cases) {
    const Fed f = Feed(c.head);
    ASSERT_EQ(f.complete, 1) << c.head;
    EXPECT_EQ(HttpKeepsAlive(f.head->req), c.keeps) << c.head;
  }
}
