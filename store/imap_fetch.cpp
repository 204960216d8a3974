// FETCH of the IMAP engine and the streaming of its kept POP3 RETR (see imap_io.h).
//
// Mail numbers run 1..EXISTS over the selected folder's mails alone, in maildrop order; UIDs are
// mail indexes. Every literal carries the mail as its sender wrote it: the stored body less its
// end-of-data line, with the stored dot-stuffing undone (mail_wire_form.h); its count and
// RFC822.SIZE are counted the same way, so they are the bytes the client gets. FETCH and UID FETCH
// pick one reply by the items: the header fields, the whole mail under the item name asked
// (RFC822 or BODY[]), the flags, the text after the header, or else UID, flags, date and size.
// Every number and UID of the folder answers, and every UID, flag list and date item carries its
// value, or clients cannot parse the reply. Mails are loaded without the read mark: FETCH changes
// nothing in the mailbox. The kept RETR sends the stored form, as POP3 does. A send that fails
// ends the session (result 0); log lines go to LOGFNo with the session's trace number.
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cgi.h"
#include "config.h"
#include "defs.h"
#include "imap_commands.h"
#include "imap_io.h"
#include "log.h"
#include "mail_dates.h"
#include "mail_wire_form.h"
#include "pop3_io.h"
#include "pop3_verbs.h"
#include "sockets.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

// Output of one FETCH, gathered and sent in large pieces: a reply line, its literal and the line
// after it would otherwise travel as small segments held back by the peer's delayed ACKs.
constexpr size_t kFetchFlushSize = 64 * 1024;

class FetchOut {
 public:
  explicit FetchOut(POP3DATA *pd) : pd_(pd) {}
  void Put(const char *data, size_t len) {
    buf_.append(data, len);
    if (buf_.size() >= kFetchFlushSize) {
      (void)Flush();
    }
  }
  void Printf(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, format);
    va_list again;
    va_copy(again, ap);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
      Put(small, static_cast<size_t>(n));
    } else if (n >= 0) {
      std::string text(static_cast<size_t>(n) + 1, '\0');
      std::vsnprintf(&text[0], text.size(), format, again);
      Put(text.data(), static_cast<size_t>(n));
    }
    va_end(again);
  }
  // 1 while every byte so far went out.
  int Flush() {
    if (ok_ && !buf_.empty()) {
      ok_ = Pop3SendAll(pd_->socket, buf_.data(), buf_.size());
    }
    buf_.clear();
    return ok_;
  }
  int ok() const { return ok_; }

 private:
  POP3DATA *pd_;
  std::string buf_;
  int ok_ = 1;
};

int64_t FileSizeOf(FILE *f) {
  struct stat st;
  return fstat(fileno(f), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// Where the mail ends in its stored body of `size` bytes: before a final end-of-data line.
int64_t MailEnd(FILE *f, int64_t size) {
  char tail[5];
  size_t got = 0;
  if (size >= 5 && safefseek(f, size - 5, SEEK_SET) == 0) {
    got = simplefread(f, tail, sizeof tail);
  }
  (void)safefseek(f, 0, SEEK_SET);
  return StoredMailEnd(size, tail, got);
}

// Length of the mail text that stored bytes from..to of f give once unstuffed; u carries the
// line state from one stretch to the next.
int64_t MailLength(FILE *f, int64_t from, int64_t to, DotUnstuffer *u) {
  char piece[IMAP_FETCH_PIECE];
  char text[IMAP_FETCH_PIECE];
  int64_t length = 0;
  if (safefseek(f, from, SEEK_SET) != 0) {
    return 0;
  }
  for (int64_t left = to - from; left > 0;) {
    const size_t got = simplefread(f, piece, static_cast<size_t>(std::min<int64_t>(left, sizeof piece)));
    if (got == 0) {
      break;
    }
    length += static_cast<int64_t>(u->Feed(piece, got, text));
    left -= static_cast<int64_t>(got);
  }
  return length;
}

// Puts exactly `literal` bytes: the mail text of stored bytes from..to of f, read in pieces of
// IMAP_FETCH_PIECE. A file that ends early is made up with blanks, so the literal keeps the length
// announced for it.
void PutMail(FetchOut &out, FILE *f, int64_t from, int64_t to, int64_t literal) {
  char piece[IMAP_FETCH_PIECE];
  char text[IMAP_FETCH_PIECE];
  DotUnstuffer u;
  int64_t left = safefseek(f, from, SEEK_SET) == 0 ? to - from : 0;
  while (literal > 0 && out.ok()) {
    size_t n = 0;
    if (left > 0) {
      const size_t got = simplefread(f, piece, static_cast<size_t>(std::min<int64_t>(left, sizeof piece)));
      left = got > 0 ? left - static_cast<int64_t>(got) : 0;
      n = u.Feed(piece, got, text);
    } else {
      n = static_cast<size_t>(std::min<int64_t>(literal, sizeof text));
      std::memset(text, ' ', n);
    }
    n = static_cast<size_t>(std::min<int64_t>(literal, static_cast<int64_t>(n)));
    out.Put(text, n);
    literal -= static_cast<int64_t>(n);
  }
}

// Offset just after the empty line that ends the header of f (the file's size when there is
// none); the file is left at its start.
int64_t HeaderEnd(FILE *f) {
  ImapHeaderScan scan;
  char piece[IMAP_FETCH_PIECE];
  size_t got = 0;
  while (scan.end < 0 && (got = simplefread(f, piece, sizeof piece)) > 0) {
    scan.Feed(piece, got);
  }
  (void)safefseek(f, 0, SEEK_SET);
  return scan.end >= 0 ? scan.end : scan.pos;
}

// A body this small is read into memory with one read and sent from there; a larger one is
// read in pieces, twice (once to count its literal, once to send it).
constexpr int64_t kFetchWholeMax = 256 * 1024;

// The stored bytes of f, when it is no larger than kFetchWholeMax and reads whole.
bool ReadSmallBody(FILE *f, std::string *raw) {
  const int64_t size = FileSizeOf(f);
  if (size <= 0 || size > kFetchWholeMax) {
    return false;
  }
  raw->resize(static_cast<size_t>(size));
  const bool whole = simplefread(f, &(*raw)[0], raw->size()) == raw->size();
  (void)safefseek(f, 0, SEEK_SET);
  return whole;
}

// The whole mail of f under the item name asked, after the items every fetch answers:
// "* seq FETCH (UID uid FLAGS (\Seen) INTERNALDATE "date" RFC822.SIZE n name {n}", the mail, ")".
void PutWholeMail(FetchOut &out, FILE *f, int32_t seq, int32_t uid, const char *date, const char *name) {
  std::string raw;
  if (ReadSmallBody(f, &raw)) {
    const size_t size = raw.size();
    const int64_t end = StoredMailEnd(static_cast<int64_t>(size), raw.data() + (size >= 5 ? size - 5 : 0),
                                      size >= 5 ? 5 : 0);
    std::string text(static_cast<size_t>(end), '\0');
    DotUnstuffer u;
    text.resize(u.Feed(raw.data(), static_cast<size_t>(end), &text[0]));
    out.Printf("* %d FETCH (UID %d FLAGS (\\Seen) INTERNALDATE \"%s\" RFC822.SIZE %zu %s {%zu}\r\n", seq, uid, date,
               text.size(), name, text.size());
    out.Put(text.data(), text.size());
    out.Put(")\r\n", 3);
    return;
  }
  const int64_t end = MailEnd(f, FileSizeOf(f));
  DotUnstuffer u;
  const int64_t size = MailLength(f, 0, end, &u);
  out.Printf("* %d FETCH (UID %d FLAGS (\\Seen) INTERNALDATE \"%s\" RFC822.SIZE %lld %s {%lld}\r\n", seq, uid, date,
             static_cast<long long>(size), name, static_cast<long long>(size));
  PutMail(out, f, 0, end, size);
  out.Put(")\r\n", 3);
}

// The reply of `kind` for mail `seq` of the selected folder, maildrop entry n (from 1). A mail
// whose body no longer opens still answers with its UID and flags.
void FetchOne(POP3DATA *pd, FetchOut &out, int32_t seq, int32_t n, int32_t kind) {
  const POP3LIST &e = pd->pop3list[n - 1];
  FILE *f = kind == IMAP_FETCH_FLAGS ? nullptr : Pop3OpenBody(pd, n);
  if (f == nullptr) {
    out.Printf("* %d FETCH (UID %d FLAGS (\\Seen))\r\n", seq, e.fnsector);
    return;
  }
  char date[MAIL_DATE_SIZE];
  MakeInternalTimeFromGMT(e.RecvTime, GMTSHIFT, date, sizeof date);
  const int64_t end = MailEnd(f, FileSizeOf(f));
  if (kind == IMAP_FETCH_RFC822 || kind == IMAP_FETCH_WHOLE) {
    PutWholeMail(out, f, seq, e.fnsector, date, kind == IMAP_FETCH_RFC822 ? "RFC822" : "BODY[]");
  } else if (kind == IMAP_FETCH_HEADER_FIELDS) {
    DotUnstuffer whole;
    const int64_t size = MailLength(f, 0, end, &whole);
    (void)safefseek(f, 0, SEEK_SET);
    const int64_t headerEnd = std::min(HeaderEnd(f), end);
    std::string header(static_cast<size_t>(headerEnd), '\0');
    DotUnstuffer u;
    header.resize(u.Feed(&header[0], simplefread(f, &header[0], header.size()), &header[0]));
    const std::string lines =
        ImapHeaderFieldLines(header.data(), header.size(), kImapHeaderFields, kImapHeaderFieldCount);
    out.Printf("* %d FETCH (UID %d FLAGS (\\Seen) INTERNALDATE \"%s\" RFC822.SIZE %lld BODY.PEEK[HEADER.FIELDS (date "
               "subject from content-type to cc message-id)] {%zu}\r\n",
               seq, e.fnsector, date, static_cast<long long>(size), lines.size());
    out.Put(lines.data(), lines.size());
    out.Put(")\r\n", 3);
  } else if (kind == IMAP_FETCH_TEXT) {
    const int64_t start = std::min(HeaderEnd(f), end);
    DotUnstuffer u;
    const int64_t size = MailLength(f, start, end, &u);
    out.Printf("* %d FETCH (UID %d BODY[text] {%lld}\r\n", seq, e.fnsector, static_cast<long long>(size));
    PutMail(out, f, start, end, size);
    out.Put(")\r\n", 3);
  } else {
    DotUnstuffer u;
    const int64_t size = MailLength(f, 0, end, &u);
    out.Printf("* %d FETCH (UID %d FLAGS (\\Seen) INTERNALDATE \"%s\" RFC822.SIZE %lld)\r\n", seq, e.fnsector, date,
               static_cast<long long>(size));
  }
  safefclose(f);
}

// The selected folder's mails as maildrop entry numbers (from 1), in maildrop order: mail number
// s of the folder is entry view[s - 1], so the numbers run 1..EXISTS over this folder alone.
std::vector<int32_t> FolderView(const POP3DATA *pd) {
  std::vector<int32_t> view;
  for (int32_t i = 0; pd->pop3list != nullptr && i < pd->MaxFiles; i++) {
    if (ImapInFolder(pd->pop3list[i].Directory, pd->Folder)) {
      view.push_back(i + 1);
    }
  }
  return view;
}

// FETCH by mail number: numbers first + 1 .. last + 1 of the selected folder.
void FetchByNumber(POP3DATA *pd, FetchOut &out, const std::vector<int32_t> &view, int32_t first, int32_t last,
                   int32_t kind) {
  for (int64_t s = first; s <= last && s < static_cast<int64_t>(view.size()) && out.ok(); s++) {
    FetchOne(pd, out, static_cast<int32_t>(s + 1), view[static_cast<size_t>(s)], kind);
  }
}

// UID FETCH: the selected folder's mails whose mail index lies in first..last, lowest index first.
void FetchByUid(POP3DATA *pd, FetchOut &out, const std::vector<int32_t> &view, int32_t first, int32_t last,
                int32_t kind) {
  std::vector<int32_t> numbers;  // mail numbers in the folder, from 1
  for (size_t s = 0; s < view.size(); s++) {
    const int32_t uid = pd->pop3list[view[s] - 1].fnsector;
    if (uid >= first && uid <= last) {
      numbers.push_back(static_cast<int32_t>(s + 1));
    }
  }
  const auto uidOf = [pd, &view](int32_t seq) { return pd->pop3list[view[static_cast<size_t>(seq - 1)] - 1].fnsector; };
  std::stable_sort(numbers.begin(), numbers.end(), [&uidOf](int32_t a, int32_t b) { return uidOf(a) < uidOf(b); });
  for (size_t i = 0; i < numbers.size() && out.ok(); i++) {
    FetchOne(pd, out, numbers[i], view[static_cast<size_t>(numbers[i] - 1)], kind);
  }
}

// '*' of a message set: the selected folder's count, or with UID its highest mail index.
int32_t StarOf(const POP3DATA *pd, const std::vector<int32_t> &view, int uid) {
  int32_t star = 0;
  for (int32_t n : view) {
    star = uid ? std::max(star, pd->pop3list[n - 1].fnsector) : star + 1;
  }
  return star;
}

bool NothingSentYet(int err) { return err == EINPROGRESS || err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

}  // namespace

int ImapFetch(CGI &c, POP3DATA *pd, const char *tag, char *rest, int uid) {
  if (rest == nullptr || rest[0] == '\0') {
    return ImapReply(pd, "%s BAD Index is must exist\r\n", tag);
  }
  char *blank = std::strchr(rest, ' ');
  std::string items;
  if (blank != nullptr) {
    *blank = '\0';
    items.assign(blank + 1, strnlen(blank + 1, IMAP_FETCH_ITEMS_MAX));
  }
  const std::string written = rest;
  int32_t first = 0;
  int32_t last = 0;
  const std::vector<int32_t> view = FolderView(pd);
  if (!ImapParseSet(CatchString(rest), StarOf(pd, view, uid), uid, &first, &last)) {
    WriteLog(LOGFNo, c.logtracetag, "IMAP(%s): Invalid index error. (ID:%s Index:%.63s)\n", pd->ip, pd->ID,
             written.c_str());
    return ImapReply(pd, "%s BAD sorry, I can not process this index\r\n", tag);
  }
  WriteLog(LOGFNo, c.logtracetag, "IMAP(%s): FETCH (ID:%s Index:%d-%d)\n", pd->ip, pd->ID, first, last);
  FetchOut out(pd);
  const int32_t kind = ImapFetchReplyKind(items.c_str());
  if (uid) {
    FetchByUid(pd, out, view, first, last, kind);
  } else {
    FetchByNumber(pd, out, view, first, last, kind);
  }
  out.Printf("%s OK FETCH completed\r\n", tag);
  return out.Flush();
}

long CGI::RealWriteIMAPDataByFETCH(POP3DATA *pd, fd_set *writefd) {
  if (pd->realfp == nullptr || pd->pop3list == nullptr || pd->Current < 1 || pd->Current > pd->MaxFiles) {
    return 1;
  }
  POP3LIST &entry = pd->pop3list[pd->Current - 1];
  char piece[POP3_PIECE_SIZE];
  const size_t got = simplefread(pd->realfp, piece, sizeof piece);
  const char *endText = nullptr;
  if (got == 0) {
    endText = "IMAP(%s): FETCH empty end (ID:%s count:%d/%d/%d number:%d fn:%d)\n";
  } else {
    // Nothing past the mail: a stored end-of-data line goes as the terminator.
    const int64_t room = static_cast<int64_t>(entry.FileSize) - pd->Transfer;
    const size_t len = room < static_cast<int64_t>(got) ? (room > 0 ? static_cast<size_t>(room) : 0) : got;
    int32_t sent = len > 0 ? Pop3SendNow(pd->socket, piece, len) : 0;
    if (sent < 0) {
      if (!NothingSentYet(errno)) {
        return 0;
      }
      sent = 0;
    }
    pd->Transfer += sent;
    if (static_cast<size_t>(sent) < got) {
      (void)safefseek(pd->realfp, -static_cast<int64_t>(got - static_cast<size_t>(sent)), SEEK_CUR);
    }
    if (static_cast<size_t>(sent) < len || pd->Transfer < entry.FileSize) {
      return 1;
    }
    endText = "IMAP(%s): FETCH normal end (ID:%s count:%d/%d/%d number:%d fn:%d)\n";
  }
  const char *terminator = Pop3Terminator(pd->realfp, pd->Transfer);
  // The terminator goes after the connection is blocking again, so a full buffer cannot cut it.
  Pop3EndTransfer(pd, writefd);
  const int ok = Pop3SendAll(pd->socket, terminator, std::strlen(terminator));
  entry.Success = 1;
  pd->TransferredCount++;
  WriteLog(LOGFNo, logtracetag, endText, pd->ip, pd->ID, pd->TransferredCount, pd->TransferringCount, pd->MaxFiles,
           pd->Current, entry.fnsector);
  return ok;
}
