// Fuzz target of the application entry: one whole request (method, query, Cookie header, body) is
// handed to CGI::Realcgimain in a scratch installation, so the form decoding, the endpoints
// outside the login (downloads, read beacon, mailing refusal) and the dispatcher's refusals all
// see outside input. Bytes 0x01..0x13 stand for field names and values of those roads, so random
// input reaches them often. The input is: a selector byte, then query, cookie and body separated
// by 0x1f.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cgi.h"
#include "config.h"
#include "language_pack.h"
#include "login_delay.h"
#include "request_vars.h"
#include "rootsession.h"

namespace {

// A byte's value is its index here. Entry 0 only holds the place, since Expand passes byte 0
// through as it is.
const char *const kTokens[] = {
    "",          "DL=",       "&RM=bob@b.test", "&DM=",     "&LK=ann",        "&RT=1700000000", "&UR=7",
    "&FN=123",   "&SM=ann@a.test", "&RN=ann",   "&OW=ann",  "&IMG=ann",       "&IDX=",          "Job=",
    "&ID=ann",   "CMD",       "&Next=khtmls/", "&PW=",      "../",            "&session=No",
};
// Keep this at 31 or less: 0x1f is the separator, so a token at that index could not be reached
// from the query or the cookie.
constexpr size_t kTokenCount = sizeof kTokens / sizeof kTokens[0];

// Also tells whether Prepare has run: it is empty until the first input.
std::string g_root;

void RemoveRoot() {
  if (!g_root.empty()) {
    const std::string cmd = "rm -rf '" + g_root + "'";
    (void)std::system(cmd.c_str());
  }
}

// Creates each parent folder in turn, so "skin/basic/x" makes "skin", then "skin/basic". The mkdir
// results are ignored because earlier calls may have made the folders. Paths are relative, so the
// working folder must already be the scratch root.
void Put(const std::string &path, const std::string &text) {
  std::string folder;
  for (size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1)) {
    folder = path.substr(0, at);
    (void)mkdir(folder.c_str(), 0700);
  }
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f != nullptr) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

void NoSleep(int32_t) {}

// A scratch installation with a stored copy, a link record, a published file and an image.
void Prepare() {
  // The process number keeps fuzzers that run side by side out of each other's folders.
  g_root = "/tmp/kelvfuzz_entry_" + std::to_string(getpid());
  (void)mkdir(g_root.c_str(), 0700);
  if (chdir(g_root.c_str()) != 0) {
    std::abort();
  }
  std::atexit(RemoveRoot);
  static const char kPack[] = "001 EUC-KR\n169 Unknown job %s\n171 The upload failed. (error %d)\n";
  // The length leaves out the closing NUL, so the loader sees text only. The cast is harmless
  // because the stream is opened for reading.
  FILE *f = fmemopen(const_cast<char *>(kPack), sizeof kPack - 1, "r");
  LoadLanguagePackStream(f);
  std::fclose(f);
  std::snprintf(rootsession.CurSkinName, sizeof rootsession.CurSkinName, "%s", "basic");
  TEMPDIR = "./tmp/";
  login_delay_sleep = NoSleep;
  Put("skin/basic/khtmls/errormsg.html", "<t>$msg;</t>");
  Put("skin/basic/khtmls/login.html", "<login>");
  Put("skin/common/khtmls/invalidlink.html", "invalid");
  Put("skin/common/khtmls/midrefusingacceptlink.html", "accepted");
  Put("tmp/x", "");
  Put("refuse/x", "");
  // The names and contents from here on agree with the tokens: 123 is the &FN value, 1700000000
  // and 7 are the &RT and &UR values, and ann owns the files.
  Put("data/head/000000/0000000123.pre",
      "1700000000\r\nann@a.test,Ann\r\n\r\n[SubjMNews\r\n*bob@b.test.c_03(Bob) 0000000000\r\n");
  Put("data/userd/ann/temp/1700000000_7.link", "./webdir/ann/_link/a_atc_b\r\nbob@b.test 999999999 999\r\n");
  Put("webdir/ann/_link/a_atc_b", "linked");
  Put("webdir/ann/_image/a.gif", "GIF87a");
  Put("wf/open/ann/a.txt", "ann\r\n./webdir/ann/_link/a_atc_b\r\n\r\n");
}

// Bytes 01 61 become "DL=a". The limit is tested before each byte, so the last token may carry the
// text a little past 8000.
std::string Expand(const uint8_t *data, size_t size) {
  std::string out;
  for (size_t i = 0; i < size && out.size() < 8000; ++i) {
    if (data[i] >= 1 && data[i] < kTokenCount) {
      out += kTokens[data[i]];
    } else {
      out += static_cast<char>(data[i]);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::vector<char> postdata(REQ_POSTDATA_SIZE);
  if (g_root.empty()) {
    Prepare();
  }
  if (size == 0) {
    return 0;
  }
  std::string parts[3];
  size_t part = 0;
  size_t start = 1;
  // Runs one step past the last byte to close the final part; the size test comes first, so
  // data[size] is not read. After two separators any further 0x1f belongs to the body. Bytes 00 61
  // 1f 62 give query "a", cookie "b" and an empty body.
  for (size_t i = 1; i <= size; ++i) {
    if (i == size || (data[i] == 0x1f && part < 2)) {
      parts[part++] = Expand(data + start, i - start);
      start = i + 1;
    }
  }
  const std::string &query = parts[0];
  std::string cookie = parts[1];
  const std::string &body = parts[2];
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
    return 0;
  }
  // Nobody reads the reply while the request runs in this same thread, so the send buffer must
  // have room for it.
  const int big = 1 << 20;
  (void)setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  (void)!send(sv[1], body.data(), body.size(), MSG_NOSIGNAL);
  // Gives the request an end of input after the body instead of a wait for more; replies can still
  // come back on sv[1].
  shutdown(sv[1], SHUT_WR);
  auto cgi = std::make_unique<CGI>();
  cgi->sock = sv[0];
  cgi->sd.postdata = postdata.data();
  // Both tables use the same index, so method and content type stay paired: a selector of 0x0E
  // gives 14 % 4 = 2, a multipart POST, and its bits 4 and 8 set the loopback address and the host
  // m.a.test.
  static const char *const kMethods[] = {"GET", "POST", "POST", "HEAD"};
  static const char *const kTypes[] = {nullptr, "application/x-www-form-urlencoded", "multipart/form-data; boundary=zz",
                                       nullptr};
  const std::string length = std::to_string(body.size());
  cgi->http.REQUEST_METHOD = kMethods[data[0] % 4];
  cgi->http.CONTENT_TYPE = kTypes[data[0] % 4];
  cgi->http.QUERY_STRING = query.c_str();
  cgi->http.CONTENT_LENGTH = length.c_str();
  cgi->http.REMOTE_ADDR = (data[0] & 4) ? "127.0.0.1" : "";
  cgi->http.HTTP_HOST = (data[0] & 8) ? "m.a.test" : "a.test";
  cgi->method_get = query.empty() ? 0 : 1;
  cookie.push_back('\0');
  (void)StoreCookieHeader(&cgi->cookie, &cookie[0]);
  (void)cgi->Realcgimain();
  cgi->sock_writeflush();
  char sink[65536];
  // sv[0] is still open, so a blocking read would hang once the reply is drained.
  while (recv(sv[1], sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  close(sv[0]);
  close(sv[1]);
  cgi->sock = -1;
  std::free(cgi->ep.receivers);
  cgi->ep.receivers = nullptr;
  return 0;
}
