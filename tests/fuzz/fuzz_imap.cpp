// Fuzz target: the IMAP command parser, alone and inside the session. The pure pieces see the raw
// input as one command line (tag, command, arguments, FETCH set and items, STATUS items, a PLAIN
// answer) and as a mail header.
// Then the first byte picks a prelude (none, logged in, Inbox selected, Outbox examined) and how
// the rest is cut into reads; the bytes go through a socket pair into the session's line reader
// and interpreter, against an account with three small mails in a scratch folder. Replies are
// drained and dropped; the end-of-session work is not run, so the account stays as it is.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cgi.h"
#include "config.h"
#include "imap_commands.h"
#include "mail_wire_form.h"
#include "mailbox_fuzz_fixture.h"
#include "pop3_maildrop.h"
#include "pop3data.h"
#include "process.h"
#include "rootsession.h"
#include "user_store.h"

namespace {

using mailbox_fuzz::Drain;
using mailbox_fuzz::Setup;

// The pure parser pieces over the raw bytes.
void ParserPieces(const uint8_t *data, size_t size) {
  const char *bytes = reinterpret_cast<const char *>(data);
  ImapHeaderScan scan;
  scan.Feed(bytes, size);
  if (scan.end > static_cast<int64_t>(size)) {
    __builtin_trap();
  }
  const size_t headerLen = scan.end >= 0 ? static_cast<size_t>(scan.end) : size;
  const std::vector<std::string> names = {"from", "subject", "x-tuid"};
  (void)ImapHeaderFieldLines(bytes, headerLen, names, false);
  (void)ImapHeaderFieldLines(bytes, headerLen, names, true);

  // The bytes as a stored body: the mail as sent is the same fed whole or byte by byte, and the
  // mail's end and the POP3 size stay within the body (+2 for a closing CR LF).
  std::string whole(size, '\0');
  DotUnstuffer all;
  whole.resize(all.Feed(bytes, size, &whole[0]));
  std::string split;
  DotUnstuffer one;
  for (size_t i = 0; i < size; i++) {
    char c;
    if (one.Feed(bytes + i, 1, &c) == 1) {
      split.push_back(c);
    }
  }
  const size_t tail = std::min<size_t>(size, 5);
  const int64_t end = StoredMailEnd(static_cast<int64_t>(size), bytes + size - tail, tail);
  const int64_t pop3 = Pop3MailSize(static_cast<int64_t>(size), bytes + size - tail, tail);
  if (whole != split || end < 0 || end > static_cast<int64_t>(size) || pop3 < end ||
      pop3 > static_cast<int64_t>(size) + 2) {
    __builtin_trap();
  }

  std::vector<char> line(bytes, bytes + size);
  line.push_back('\0');
  ImapCommandLine l{};
  ImapSplitLine(line.data(), &l);
  char *rest = l.rest;
  if (rest != nullptr) {
    std::string set(rest, std::strcspn(rest, " "));
    for (const int64_t star : {int64_t{0}, int64_t{1}, int64_t{7}, int64_t{4294967295LL}}) {
      std::vector<ImapSetRange> ranges;
      if (ImapParseSequenceSet(set.c_str(), star, &ranges)) {
        for (const ImapSetRange &r : ranges) {
          if (r.lo < 0 || r.hi < r.lo || r.hi > 4294967295LL) {
            __builtin_trap();
          }
        }
      }
    }
    const char *items = rest + set.size();
    std::vector<ImapFetchItem> fetch;
    if (ImapParseFetchItems(items, &fetch)) {
      for (const ImapFetchItem &item : fetch) {
        // A response name never carries .PEEK.
        if (ImapFetchItemName(item).find("PEEK") != std::string::npos) {
          __builtin_trap();
        }
      }
    }
    std::vector<int32_t> status;
    (void)ImapParseStatusItems(items, &status);
    std::string authz;
    std::string authc;
    std::string password;
    (void)ImapSplitPlain(std::string(bytes, size), &authz, &authc, &password);
  }
  int guard = 0;
  for (char *arg = ImapNextArg(&rest); arg != nullptr; arg = ImapNextArg(&rest)) {
    (void)ImapFolderByName(arg);
    if (++guard > static_cast<int>(size) + 1) {
      __builtin_trap();  // every argument consumes input
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Setup("/tmp/kelv_fuzz_imap_XXXXXX");
  ParserPieces(data, size);
  if (size == 0) {
    return 0;
  }
  static const char *const kPrelude[] = {
      "",
      "a LOGIN bob pw\r\n",
      "a LOGIN bob pw\r\nb SELECT Inbox\r\n",
      "a CAPABILITY\r\nb LOGIN \"bob\" \"pw\"\r\nc EXAMINE outbox\r\n",
  };
  const uint8_t pick = data[0];
  std::string input = kPrelude[pick % 4];
  input.append(reinterpret_cast<const char *>(data + 1), size - 1);
  const size_t chunk = 1 + (pick >> 2) * 13;

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
    std::abort();
  }
  (void)fcntl(sv[1], F_SETFL, O_NONBLOCK);
  CGI *c = new CGI;
  POP3DATA *pd = new POP3DATA();
  c->sock = pd->socket = sv[0];
  std::snprintf(pd->ip, sizeof pd->ip, "%s", "192.0.2.7");
  pd->step = POP3_STEP_AUTHORIZATION;
  pd->isImap = 1;
  if (!c->ReadHostData()) {
    std::abort();
  }
  fd_set writefd;
  FD_ZERO(&writefd);
  size_t at = 0;
  bool going = true;
  while (going && at < input.size()) {
    const size_t n = std::min(chunk, input.size() - at);
    if (write(sv[1], input.data() + at, n) != static_cast<ssize_t>(n)) {
      break;
    }
    at += n;
    going = c->RealIMAPData(pd, nullptr, &writefd) != 0;
    Drain(sv[1]);
    // A RETR or TOP streams on writable events.
    for (int turn = 0; going && turn < 64 && (pd->step == POP3_STEP_RETR || pd->step == POP3_STEP_TOP); turn++) {
      going = c->RealIMAPWrite(pd, nullptr, &writefd) != 0;
      Drain(sv[1]);
    }
    if (pd->s_wp < 0 || pd->s_wp > static_cast<int32_t>(sizeof pd->s)) {
      std::abort();
    }
  }
  if (pd->realfp != nullptr) {
    std::fclose(pd->realfp);
    pd->realfp = nullptr;
  }
  c->ReleaseMaildrop(pd);
  c->FreeUserData();
  c->ReleaseHostData();
  close(sv[0]);
  close(sv[1]);
  c->sock = -1;
  delete pd;
  delete c;
  return 0;
}
