// Fuzz target of the request decoders: url-encoded text, Cookie header values and multipart
// bodies read from a connection. In the multipart body '@' stands for "--zz" and '#' for a file
// part's header, so random input reaches boundary and header lines often.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cgi.h"
#include "config.h"
#include "request_vars.h"

namespace {

// Stays empty until the first multipart input; from then on one directory, named after the process
// id, serves the whole run.
std::string g_tempdir;

void RemoveTempdir() {
  if (!g_tempdir.empty()) {
    const std::string cmd = "rm -rf '" + g_tempdir + "'";
    (void)std::system(cmd.c_str());
  }
}

void DecodeText(const uint8_t *data, size_t size) {
  std::vector<char> text(data, data + size);
  // The decoders get only a pointer, so this NUL marks the end. It also keeps the midpoint start
  // below valid: 4 input bytes give 5 / 2 = 2, no input gives 0.
  text.push_back('\0');
  auto sd = std::make_unique<SearchData>();
  sd->maxtable = 0;
  (void)DecodeFormText(sd.get(), text.data());
  (void)DecodeFormText(sd.get(), text.data() + text.size() / 2);
  (void)FindVariable(sd.get(), "a");
  auto cookies = std::make_unique<CookieData>();
  cookies->max = 0;
  (void)StoreCookieHeader(cookies.get(), text.data());
  (void)FindCookie(cookies.get(), "a");
}

void DecodeMultipart(const uint8_t *data, size_t size) {
  static std::vector<char> postdata(REQ_POSTDATA_SIZE);
  if (g_tempdir.empty()) {
    g_tempdir = "/tmp/kelvfuzz_" + std::to_string(getpid()) + "/";
    mkdir(g_tempdir.c_str(), 0700);
    TEMPDIR = g_tempdir.c_str();
    std::atexit(RemoveTempdir);
  }
  std::string body;
  // The cap is tested before a piece is added, so a '#' (54 bytes) at 59999 ends at 60053. The
  // body is sent before anything reads it, on this same thread, so it has to fit the socket's
  // buffer or the send would block.
  for (size_t i = 0; i < size && body.size() < 60000; ++i) {
    if (data[i] == '@') {
      body += "--zz";
    } else if (data[i] == '#') {
      body += "Content-Disposition: form-data; name=\"f\"; filename=\"x\"";
    } else {
      body += static_cast<char>(data[i]);
    }
  }
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
    return;
  }
  (void)!send(sv[1], body.data(), body.size(), MSG_NOSIGNAL);
  // Ends the stream after the body, so a reader wanting more bytes sees end of file instead of
  // waiting forever.
  shutdown(sv[1], SHUT_WR);
  auto cgi = std::make_unique<CGI>();
  cgi->sock = sv[0];
  cgi->sd.postdata = postdata.data();
  const std::string length = std::to_string(body.size());
  cgi->http.QUERY_STRING = "upfn=fuzz&x=1";
  cgi->http.CONTENT_LENGTH = length.c_str();
  (void)cgi->processMultiPart("multipart/form-data; boundary=zz");
  for (int32_t i = 0; i < cgi->sd.maxtable; ++i) {
    (void)cgi->searchN(i);
  }
  close(sv[0]);
  close(sv[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) {
    return 0;
  }
  // An odd first byte picks multipart, an even one text; that byte is not passed on, so a one-byte
  // input tests an empty body.
  if (data[0] & 1) {
    DecodeMultipart(data + 1, size - 1);
  } else {
    DecodeText(data + 1, size - 1);
  }
  return 0;
}
