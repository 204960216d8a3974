// Request decoding on a session object fed through a socket pair: GET, url-encoded POST,
// multipart uploads with their companion files, and Set-Cookie lines.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cgi.h"
#include "config.h"
#include "rootsession.h"
#include "sockets.h"
#include "upload_gate.h"

namespace {

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A session object whose connection is one end of a socket pair; the test writes the request
// body into the other end from a thread (bodies may exceed the socket buffer) and closes it.
class Request : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
    cgi_ = std::make_unique<CGI>();
    cgi_->sock = sv_[0];
    postdata_.assign(REQ_POSTDATA_SIZE, '\0');
    cgi_->sd.postdata = postdata_.data();
    // Upload files are opened with lower-cased paths: use a lower-case folder of our own.
    tempdir_ = "/tmp/kelvreq_" + std::to_string(getpid()) + "_" + std::to_string(++serial_) + "/";
    ASSERT_EQ(mkdir(tempdir_.c_str(), 0700), 0);
    saved_tempdir_ = TEMPDIR;
    TEMPDIR = tempdir_.c_str();
  }
  void TearDown() override {
    // Closing our end first ends a writer still blocked on a body nobody read.
    close(sv_[0]);
    if (writer_.joinable()) {
      writer_.join();
    }
    TEMPDIR = saved_tempdir_;
    if (sv_[1] >= 0) {
      close(sv_[1]);
    }
    std::string cmd = "rm -rf '" + tempdir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void Send(std::string body) {
    writer_ = std::thread([this, body]() {
      size_t off = 0;
      while (off < body.size()) {
        const ssize_t n = send(sv_[1], body.data() + off, body.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
          break;
        }
        off += static_cast<size_t>(n);
      }
      shutdown(sv_[1], SHUT_WR);
    });
  }
  void Env(const char *query, const char *length) {
    query_ = query != nullptr ? query : "";
    length_ = length != nullptr ? length : "";
    cgi_->http.QUERY_STRING = query != nullptr ? query_.c_str() : nullptr;
    cgi_->http.CONTENT_LENGTH = length != nullptr ? length_.c_str() : nullptr;
  }
  // What the session sent to the peer so far.
  std::string Output() {
    cgi_->sock_writeflush();
    std::string out;
    char buf[4096];
    while (SOCK_WaitReadable(sv_[1], 50)) {
      const ssize_t n = recv(sv_[1], buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) {
        break;
      }
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  int sv_[2] = {-1, -1};
  std::unique_ptr<CGI> cgi_;
  std::vector<char> postdata_;
  std::string tempdir_;
  const char *saved_tempdir_ = nullptr;
  std::string query_, length_;
  std::thread writer_;
  static int serial_;
};
int Request::serial_ = 0;

TEST_F(Request, GetDecodesTheQueryAndKeepsTheEnvironment) {
  Env("Job=Read&name=%41+b&Job=Other", nullptr);
  cgi_->processGet();
  EXPECT_STREQ(cgi_->search("job"), "Read");
  EXPECT_STREQ(cgi_->search("NAME"), "A b");
  EXPECT_STREQ(cgi_->searchN(2), "name");
  EXPECT_EQ(cgi_->searchN(6), nullptr);
  EXPECT_EQ(cgi_->searchN(-1), nullptr);
  EXPECT_STREQ(cgi_->GetHttpEnv("QUERY_STRING"), "Job=Read&name=%41+b&Job=Other");
}

TEST_F(Request, PostQueryWinsOverBody) {
  Env("Job=X", "13");
  Send("Job=Y&b=2+3&c");
  cgi_->processPost();
  EXPECT_STREQ(cgi_->search("Job"), "X");
  EXPECT_STREQ(cgi_->search("b"), "2 3");
}

// A login's credentials count only from a POST's body: an address naming either is refused, and
// the body's pairs are told from the query's even where the query ends on a bare name.
TEST(RequestCredentials, OnlyFromAPostBody) {
  const struct {
    const char *method, *query, *body;
    int posted;
    const char *body_password;
  } cases[] = {
      {"POST", "Job=UserLogin", "ID=bob&Password=pw", 1, "pw"},
      {"POST", nullptr, "ID=bob&Password=pw", 1, "pw"},
      {"POST", "", "ID=bob&Password=pw", 1, "pw"},
      {"POST", "Job=UserLogin&ID=bob&Password=pw", "x=1", 0, "(null)"},
      {"POST", "Job=UserLogin&password=pw", "ID=bob&Password=other", 0, "other"},
      {"POST", "id=bob", "Password=pw", 0, "pw"},
      {"POST", "Job=UserLogin&Password", "ID=bob", 0, "(null)"},
      {"POST", "Job=UserLogin&x", "Password=pw", 1, "pw"},
      {"GET", "Job=UserLogin", nullptr, 0, "(null)"},
      {"get", "Job=UserLogin&ID=bob&Password=pw", nullptr, 0, "(null)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + (c.query ? c.query : "(none)") + " / " + (c.body ? c.body : ""));
    auto cgi = std::make_unique<CGI>();
    std::string query = c.query != nullptr ? c.query : "";
    std::string body = c.body != nullptr ? c.body : "";
    cgi->http.REQUEST_METHOD = c.method;
    cgi->http.QUERY_STRING = c.query != nullptr ? query.c_str() : nullptr;
    cgi->sd.maxtable = 0;
    cgi->DecodeQueryString();
    if (c.body != nullptr) {
      cgi->insert(body.data());
    }
    EXPECT_EQ(cgi->CredentialsPosted(), c.posted);
    const char *pw = FindBodyVariable(&cgi->sd, "Password");
    EXPECT_STREQ(pw != nullptr ? pw : "(null)", c.body_password);
  }
}

TEST_F(Request, PostLengthEdgeCases) {
  const struct {
    const char *length;
    const char *body;
    const char *job;     // expected "Job"
    const char *b;       // expected "b"
    const char *output;  // text written to the page
  } cases[] = {
      // A body shorter than its length counts as empty: only the query remains.
      {"20", "Job=Y&b=1", "X", nullptr, ""},
      // A negative length reads nothing; the query is still decoded.
      {"-5", "b=1", "X", nullptr, ""},
      {"0", "b=1", "X", nullptr, ""},
      // Without a length nothing is decoded, not even the query.
      {nullptr, "b=1", nullptr, nullptr, ""},
      // Too large a body: nothing is decoded and the request is marked refused whole.
      {"524288", "b=1", nullptr, nullptr, ""},
      {"99999999999999", "b=1", nullptr, nullptr, ""},
  };
  for (const auto &c : cases) {
    TearDown();
    SetUp();
    Env("Job=X", c.length);
    Send(c.body);
    cgi_->processPost();
    const char *job = cgi_->search("Job");
    const char *b = cgi_->search("b");
    EXPECT_STREQ(job, c.job) << (c.length ? c.length : "(none)");
    EXPECT_STREQ(b, c.b) << (c.length ? c.length : "(none)");
    EXPECT_EQ(Output(), c.output);
    const bool large = c.length != nullptr && std::strlen(c.length) >= 6;
    EXPECT_EQ(cgi_->sd.refused, large ? REQ_REFUSED_SIZE : REQ_REFUSED_NONE) << (c.length ? c.length : "(none)");
  }
}

TEST_F(Request, EveryFieldOfTheLargestFormIsTakenAndOneMoreRefusesTheWhole) {
  for (const int fields : {REQ_MAX_VARIABLES / 2, REQ_MAX_VARIABLES / 2 + 1}) {
    TearDown();
    SetUp();
    std::string body;
    for (int i = 0; i < fields; ++i) {
      body += (i > 0 ? "&v" : "v") + std::to_string(i) + "=" + std::to_string(i);
    }
    Env(nullptr, std::to_string(body.size()).c_str());
    Send(body);
    cgi_->processPost();
    const bool whole = fields == REQ_MAX_VARIABLES / 2;
    EXPECT_EQ(cgi_->sd.refused, whole ? REQ_REFUSED_NONE : REQ_REFUSED_FIELDS) << fields;
    EXPECT_EQ(cgi_->sd.maxtable, REQ_MAX_VARIABLES) << fields;
    const std::string last = std::to_string(REQ_MAX_VARIABLES / 2 - 1);
    EXPECT_STREQ(cgi_->search(("v" + last).c_str()), last.c_str()) << fields;
    EXPECT_EQ(Output(), "") << fields;
  }
}

TEST_F(Request, SetCookieOnlyWhileTheHeadIsPending) {
  setenv("TZ", "KST-9", 1);
  tzset();
  const int32_t saved_shift = GMTSHIFT;
  const int8_t saved_ttl = rootsession.CookieTTL;
  GMTSHIFT = 9;
  rootsession.CookieTTL = 24;
  cgi_->gtime = 1797124830;  // 2026-12-13 10:20:30 local
  cgi_->musthead = 1;
  EXPECT_EQ(cgi_->SetCookie("userSkin", "blue\r\nSet-Cookie: evil=1;x"), 1);
  EXPECT_EQ(cgi_->SetCookie("USERLOGIN", "1", kLoginCookieAttributes), 1);
  EXPECT_EQ(cgi_->SetCookie("a", nullptr), 1);
  EXPECT_EQ(Output(),
            "Set-Cookie: userSkin=blueSet-Cookie: evil=1x; expires=Mon, 13-Dec-2027 01:20:30 GMT\r\n"
            "Set-Cookie: USERLOGIN=1; expires=Mon, 14-Dec-2026 01:20:30 GMT; path=/; HttpOnly; SameSite=Lax\r\n"
            "Pragma: no-cache\r\nContent-type: text/html\r\n\r\n");
  // The head went out with that flush: no more cookies.
  EXPECT_EQ(cgi_->SetCookie("late", "1"), 0);
  EXPECT_EQ(Output(), "");
  GMTSHIFT = saved_shift;
  rootsession.CookieTTL = saved_ttl;
  unsetenv("TZ");
  tzset();
}

TEST_F(Request, PrintHTMLHeaderFlushesOnce) {
  cgi_->sock_putstring("HTTP/1.0 200 OK\n");
  cgi_->PrintHTMLHeader();
  EXPECT_EQ(cgi_->musthead, 1);
  cgi_->PrintHTMLHeader();
  cgi_->sock_putstring("body");
  EXPECT_EQ(Output(), "HTTP/1.0 200 OK\r\nPragma: no-cache\r\nContent-type: text/html\r\n\r\nbody");
}

TEST_F(Request, LineReaders) {
  Send(std::string("ab\r\ncd\nlongline\r\nx\0y\r\ntail", 26));
  char line[6];
  ASSERT_EQ(cgi_->ReadLineFromSock(line, sizeof line), 1);
  EXPECT_STREQ(line, "ab");
  ASSERT_EQ(cgi_->ReadLineFromSock(line, sizeof line), 1);
  EXPECT_STREQ(line, "cd");
  // At most size-1 bytes are taken; the rest of the line comes with the next read.
  ASSERT_EQ(cgi_->ReadLineFromSock(line, sizeof line), 1);
  EXPECT_STREQ(line, "longl");
  ASSERT_EQ(cgi_->ReadLineFromSock(line, sizeof line), 1);
  EXPECT_STREQ(line, "ine");
  // The CR LF form keeps every byte, NUL included, and adds no terminator.
  char raw[8];
  ASSERT_EQ(cgi_->ReadLineFromSockCRLF(raw, sizeof raw), 5);
  EXPECT_EQ(std::string(raw, 5), std::string("x\0y\r\n", 5));
  ASSERT_EQ(cgi_->ReadLineFromSockCRLF(raw, sizeof raw), 4);
  EXPECT_EQ(std::string(raw, 4), "tail");
  // Nothing more: the CR LF form gives 0, the plain form an empty line and 1.
  EXPECT_EQ(cgi_->ReadLineFromSockCRLF(raw, sizeof raw), 0);
  line[0] = 'z';
  EXPECT_EQ(cgi_->ReadLineFromSock(line, sizeof line), 1);
  EXPECT_STREQ(line, "");
  EXPECT_EQ(cgi_->ReadLineFromSock(nullptr, 10), 0);
}

// ---- multipart ----

std::string Part(const std::string &boundary, const std::string &disposition, const std::string &data,
                 const std::string &extra_header = "") {
  return "--" + boundary + "\r\nContent-Disposition: form-data; " + disposition + "\r\n" + extra_header + "\r\n" +
         data + "\r\n";
}

TEST_F(Request, MultipartBinaryUploadArrivesByteIdentical) {
  std::string data("\x00\x01\r\n--XyZ-not\r\n\x00\xff\nmiddle\r--XyZ\r\n", 32);
  data[22] = 'Y';  // "--XyZ" without its line end start: still data
  for (int i = 0; i < 5000; ++i) {
    data += static_cast<char>((i * 37) & 0xff);
  }
  data += "\r\n\r\n";
  const std::string body = "preamble ignored\r\n" + Part("XyZ", "name=\"title\"", "line one\r\nline two\r\nline three") +
                           Part("XyZ", "name=\"File1\"; filename=\"C:\\docs\\a b.bin\"", data,
                                "Content-Type: application/octet-stream\r\n") +
                           "--XyZ--\r\n";
  Env("upfn=up_1&Job=Upload", std::to_string(body.size()).c_str());
  Send(body);
  ASSERT_EQ(cgi_->processMultiPart("multipart/form-data; boundary=XyZ"), 0);
  EXPECT_STREQ(cgi_->search("Job"), "Upload");
  EXPECT_STREQ(cgi_->search("title"), "line one\r\nline two\r\nline three");
  EXPECT_STREQ(cgi_->search("File1"), "a b.bin");
  // upfn names no file: the base is "up" and 24 random hex digits inside TEMPDIR.
  const std::string base = cgi_->mp.tempfn;
  EXPECT_EQ(base.rfind(tempdir_ + "up", 0), 0u) << base;
  EXPECT_EQ(base.size(), tempdir_.size() + 2 + 24) << base;
  EXPECT_NE(base, tempdir_ + "up_1");
  EXPECT_FALSE(Exists(tempdir_ + "up_1.cl"));
  ASSERT_EQ(cgi_->mp.maxfile, 1);
  EXPECT_STREQ(cgi_->mp.filename[0], "a b.bin");
  EXPECT_EQ(cgi_->mp.filestart[0], 0u);
  EXPECT_EQ(cgi_->mp.filelength[0], data.size() + 2);
  EXPECT_EQ(ReadFile(base + "_00.file"), data + "\r\n");
  EXPECT_EQ(ReadFile(base + ".cl"), std::to_string(body.size()));
  EXPECT_EQ(ReadFile(base + ".fn"), "a b.bin");
  EXPECT_TRUE(Exists(base + ".step"));
}

TEST_F(Request, MultipartSixtyFourFilesAndAnUnsafeUploadName) {
  std::string body;
  for (int i = 0; i < 64; ++i) {
    body += Part("b0", "name=\"f" + std::to_string(i) + "\"; filename=\"f" + std::to_string(i) + ".txt\"",
                 "data " + std::to_string(i));
  }
  body += "--b0--\r\n";
  Env("upfn=../x", std::to_string(body.size()).c_str());
  cgi_->gtime = 1234;
  Send(body);
  ASSERT_EQ(cgi_->processMultiPart("multipart/form-data; boundary=\"b0\""), 0);
  const std::string base = cgi_->mp.tempfn;
  // The unsafe name is never used: the generated one lies inside TEMPDIR.
  EXPECT_EQ(base.rfind(tempdir_ + "up", 0), 0u) << base;
  EXPECT_EQ(base.find('/', tempdir_.size()), std::string::npos) << base;
  EXPECT_FALSE(Exists(tempdir_ + "../x.cl"));
  EXPECT_EQ(cgi_->mp.maxfile, REQ_MAX_UPLOADS);
  EXPECT_STREQ(cgi_->mp.filename[62], "f62.txt");
  EXPECT_STREQ(cgi_->mp.filename[63], "f63.txt");
  EXPECT_EQ(ReadFile(base + "_63.file"), "data 63\r\n");
  EXPECT_EQ(cgi_->mp.filestart[62], 10u * 8 + 52u * 9);  // "data N" CR LF, ten with one digit
  EXPECT_FALSE(Exists(base + "_64.file"));

  // One file more than the store holds: the upload is refused, no file takes another's place.
  TearDown();
  SetUp();
  body.clear();
  for (int i = 0; i < 65; ++i) {
    body += Part("b0", "name=\"f" + std::to_string(i) + "\"; filename=\"f" + std::to_string(i) + ".txt\"",
                 "data " + std::to_string(i));
  }
  body += "--b0--\r\n";
  Env("", std::to_string(body.size()).c_str());
  Send(body);
  EXPECT_EQ(cgi_->processMultiPart("multipart/form-data; boundary=\"b0\""), MULTIPART_TOO_MANY_FILES);
  EXPECT_EQ(ReadFile(std::string(cgi_->mp.tempfn) + "_63.file"), "data 63\r\n");
}

TEST_F(Request, MultipartResultCodes) {
  const std::string file = Part("bb", "name=\"f\"; filename=\"x\"", "abc");
  const std::string field = Part("bb", "name=\"t\"", "v");
  std::string many_query;
  for (int i = 0; i < REQ_MAX_VARIABLES / 2 - 1; ++i) {
    many_query += "q" + std::to_string(i) + "=1&";
  }
  const struct {
    const char *what;
    std::string query;
    const char *type;
    std::string body;
    int result;
  } cases[] = {
      {"no boundary", "", "multipart/form-data", field, 1},
      {"empty boundary", "", "multipart/form-data; boundary=", field, 1},
      {"part without name", "", "multipart/form-data; boundary=bb", "--bb\r\nContent-Disposition: form-data\r\n\r\nv\r\n--bb--\r\n", 3},
      {"closing line without CR LF", "", "multipart/form-data; boundary=bb", file + "--bb--", 0},
      {"no boundary line at all", "", "multipart/form-data; boundary=bb", "just text\r\nmore", 6},
      {"ends inside a file", "", "multipart/form-data; boundary=bb", "--bb\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\nabc", 9},
      {"ends inside a value", "", "multipart/form-data; boundary=bb", field, 9},
      {"ends inside a header", "", "multipart/form-data; boundary=bb", "--bb\r\nContent-Disposition: form-data; name=\"t\"\r\n", 6},
      {"table full after the query", many_query, "multipart/form-data; boundary=bb", field + field + "--bb--\r\n", 4},
  };
  for (const auto &c : cases) {
    TearDown();
    SetUp();
    Env(c.query.c_str(), std::to_string(c.body.size()).c_str());
    Send(c.body);
    EXPECT_EQ(cgi_->processMultiPart(c.type), c.result) << c.what;
    EXPECT_LE(cgi_->sd.maxtable, REQ_MAX_VARIABLES) << c.what;
  }
}

TEST_F(Request, MultipartLongLinesStayInsideTheBuffers) {
  // A value line far longer than the 4,096-byte line buffer, and a file line without any line end.
  const std::string longline(10000, 'L');
  const std::string body = Part("bb", "name=\"t\"", longline) +
                           Part("bb", "name=\"f\"; filename=\"x\"", std::string(9000, 'F')) + "--bb--\r\n";
  Env("", std::to_string(body.size()).c_str());
  Send(body);
  ASSERT_EQ(cgi_->processMultiPart("multipart/form-data; boundary=bb"), 0);
  const std::string value = cgi_->search("t");
  EXPECT_EQ(value.size(), 10000u + 2 * 2);  // the pieces are joined with CR LF
  EXPECT_EQ(cgi_->mp.filelength[0], 9002u);
  EXPECT_EQ(ReadFile(std::string(cgi_->mp.tempfn) + "_00.file"), std::string(9000, 'F') + "\r\n");
}

TEST_F(Request, MultipartReadsOnlyItsDeclaredLengthWithinTheLimit) {
  const std::string body = Part("bb", "name=\"f\"; filename=\"x\"", "abc") + "--bb--\r\n";
  const std::string smuggled = "GET /next HTTP/1.0\r\n\r\n";
  const int32_t saved = rootsession.LimitSize;
  const int8_t saved_attach = rootsession.MaxAttachSize;
  rootsession.LimitSize = 1000;
  rootsession.MaxAttachSize = 0;
  const struct {
    const char *what;
    const char *length;
    int result;
  } cases[] = {
      {"no length", nullptr, MULTIPART_TOO_LARGE},
      {"not a number", "12x", MULTIPART_TOO_LARGE},
      {"negative", "-1", MULTIPART_TOO_LARGE},
      {"past the limit", "1001", MULTIPART_TOO_LARGE},
      {"wraps 64 bits", "18446744073709551617", MULTIPART_TOO_LARGE},
  };
  for (const auto &c : cases) {
    TearDown();
    SetUp();
    Env("", c.length);
    Send(body);
    EXPECT_EQ(cgi_->processMultiPart("multipart/form-data; boundary=bb"), c.result) << c.what;
    EXPECT_EQ(cgi_->mp.tempfn[0], '\0') << c.what;
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + tempdir_ + "')\"").c_str()), 0) << c.what << ": a file was written";
  }
  // A body declared shorter than what follows: the rest stays unread for the connection.
  TearDown();
  SetUp();
  Env("", std::to_string(body.size()).c_str());
  Send(body + smuggled);
  ASSERT_EQ(cgi_->processMultiPart("multipart/form-data; boundary=bb"), 0);
  EXPECT_EQ(ReadFile(std::string(cgi_->mp.tempfn) + "_00.file"), "abc\r\n");
  char rest[64] = {};
  ASSERT_EQ(cgi_->sock_getstr(rest, static_cast<int32_t>(smuggled.size())), static_cast<int32_t>(smuggled.size()));
  EXPECT_EQ(std::string(rest), smuggled);
  // MaxAttachSize counts in megabytes; while it makes link files, bigger uploads pass up to the
  // default ceiling whatever LimitSize holds.
  struct {
    int32_t limitsize;
    int8_t attach;
    int64_t bytes;
  } const limits[] = {{0, 2, WEB_UPLOAD_DEFAULT_CEILING},
                      {1024 * 1024, 2, WEB_UPLOAD_DEFAULT_CEILING},
                      {100 * 1024 * 1024, 60, 100 * 1024 * 1024},
                      {0, 60, 60 * 1024 * 1024},
                      {3 * 1024 * 1024, 0, 3 * 1024 * 1024},
                      {0, 0, WEB_UPLOAD_DEFAULT_CEILING}};
  for (const auto &c : limits) {
    rootsession.LimitSize = c.limitsize;
    rootsession.MaxAttachSize = c.attach;
    EXPECT_EQ(UploadLimitBytes(), c.bytes) << c.limitsize << " " << static_cast<int>(c.attach);
  }
  rootsession.LimitSize = saved;
  rootsession.MaxAttachSize = saved_attach;
}

}  // namespace
