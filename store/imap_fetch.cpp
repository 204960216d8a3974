// FETCH of the IMAP engine and the streaming of its kept POP3 RETR (see imap_io.h).
//
// Mail numbers run 1..EXISTS over the selected folder's mails alone, in ascending order of UID
// (oldest first). Every literal carries the mail as its sender wrote it: the stored body less its
// end-of-data line, with the stored dot-stuffing undone (mail_wire_form.h); its count and
// RFC822.SIZE are counted the same way, so they are the bytes the client gets. Each item asked is
// answered with its own content under the name RFC 3501 gives it; items this server does not
// build are refused whole before anything is sent. Flags never change: every mail is \Seen and
// a BODY[] fetch does not set it. Mails are loaded without the read mark: FETCH changes nothing
// in the mailbox. The kept RETR sends the stored form, as POP3 does. A send that fails ends the
// session (result 0); log lines go to LOGFNo with the session's trace number.
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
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

// A body this small is read into memory with one read and served from there; a larger one is
// read in pieces whenever a part of it is asked for.
constexpr int64_t kFetchWholeMax = 256 * 1024;

// One mail of a FETCH: its text as the sender wrote it, its size and where its header ends, all
// counted after the stored dot-stuffing is undone.
class MailSource {
 public:
  explicit MailSource(FILE *f) : f_(f) {
    const int64_t size = FileSizeOf(f);
    char tail[5];
    size_t got = 0;
    if (size >= 5 && safefseek(f, size - 5, SEEK_SET) == 0) {
      got = simplefread(f, tail, sizeof tail);
    }
    (void)safefseek(f, 0, SEEK_SET);
    storedEnd_ = StoredMailEnd(size, tail, got);
    if (size <= kFetchWholeMax) {
      std::string raw(static_cast<size_t>(storedEnd_), '\0');
      raw.resize(simplefread(f, &raw[0], raw.size()));
      text_.resize(raw.size());
      DotUnstuffer u;
      text_.resize(u.Feed(raw.data(), raw.size(), &text_[0]));
      inMemory_ = true;
    }
  }

  int64_t Size() {
    if (size_ < 0) {
      size_ = inMemory_ ? static_cast<int64_t>(text_.size()) : Unstuffed(storedEnd_);
    }
    return size_;
  }

  // The header with the empty line that ends it (the whole mail when it has none).
  int64_t HeaderSize() {
    if (headerSize_ < 0) {
      ImapHeaderScan scan;
      if (inMemory_) {
        scan.Feed(text_.data(), text_.size());
        headerSize_ = scan.end >= 0 ? scan.end : static_cast<int64_t>(text_.size());
      } else {
        char piece[IMAP_FETCH_PIECE];
        size_t got = 0;
        (void)safefseek(f_, 0, SEEK_SET);
        while (scan.end < 0 && scan.pos < storedEnd_ && (got = simplefread(f_, piece, sizeof piece)) > 0) {
          scan.Feed(piece, got);
        }
        headerSize_ = Unstuffed(std::min(scan.end >= 0 ? scan.end : storedEnd_, storedEnd_));
      }
    }
    return headerSize_;
  }

  std::string Header() {
    const int64_t n = HeaderSize();
    if (inMemory_) {
      return text_.substr(0, static_cast<size_t>(n));
    }
    std::string header;
    Walk(0, n, [&header](const char *data, size_t len) { header.append(data, len); });
    return header;
  }

  // Exactly len bytes of the text from offset from; a file that ends early is made up with blanks,
  // so a literal keeps the length announced for it.
  void Put(FetchOut &out, int64_t from, int64_t len) {
    int64_t sent = 0;
    if (inMemory_) {
      const int64_t have = std::max<int64_t>(0, std::min<int64_t>(len, static_cast<int64_t>(text_.size()) - from));
      out.Put(text_.data() + from, static_cast<size_t>(have));
      sent = have;
    } else {
      Walk(from, len, [&out, &sent](const char *data, size_t n) {
        out.Put(data, n);
        sent += static_cast<int64_t>(n);
      });
    }
    const std::string blanks(static_cast<size_t>(std::min<int64_t>(len - sent, IMAP_FETCH_PIECE)), ' ');
    for (; sent < len && out.ok(); sent += static_cast<int64_t>(blanks.size())) {
      out.Put(blanks.data(), static_cast<size_t>(std::min<int64_t>(len - sent, static_cast<int64_t>(blanks.size()))));
    }
  }

 private:
  // The text's length once the stored bytes 0..to are unstuffed.
  int64_t Unstuffed(int64_t to) {
    int64_t length = 0;
    WalkStored(to, [&length](const char *, size_t n) { length += static_cast<int64_t>(n); });
    return length;
  }

  // Hands the unstuffed text of stored bytes 0..to to `take`, piece by piece.
  template <typename Take>
  void WalkStored(int64_t to, Take take) {
    char piece[IMAP_FETCH_PIECE];
    char text[IMAP_FETCH_PIECE];
    DotUnstuffer u;
    if (safefseek(f_, 0, SEEK_SET) != 0) {
      return;
    }
    for (int64_t left = to; left > 0;) {
      const size_t got = simplefread(f_, piece, static_cast<size_t>(std::min<int64_t>(left, sizeof piece)));
      if (got == 0) {
        break;
      }
      left -= static_cast<int64_t>(got);
      take(text, u.Feed(piece, got, text));
    }
  }

  // Hands text bytes from..from+len to `take`; the text before them is read and passed over.
  template <typename Take>
  void Walk(int64_t from, int64_t len, Take take) {
    int64_t at = 0;
    const int64_t until = from + len;
    WalkStored(storedEnd_, [&](const char *data, size_t n) {
      const int64_t lo = std::max(at, from);
      const int64_t hi = std::min(at + static_cast<int64_t>(n), until);
      if (hi > lo) {
        take(data + (lo - at), static_cast<size_t>(hi - lo));
      }
      at += static_cast<int64_t>(n);
    });
  }

  FILE *f_;
  int64_t storedEnd_ = 0;
  bool inMemory_ = false;
  std::string text_;
  int64_t size_ = -1;
  int64_t headerSize_ = -1;
};

// One literal: "{n}\r\n" and n bytes of the text from `from`, cut by the item's partial range.
void PutLiteral(FetchOut &out, MailSource &mail, const ImapFetchItem &item, int64_t from, int64_t len) {
  if (item.partial) {
    const int64_t start = std::min<int64_t>(item.start, len);
    from += start;
    len = std::min<int64_t>(len - start, item.count);
  }
  out.Printf("{%lld}\r\n", static_cast<long long>(len));
  mail.Put(out, from, len);
}

void PutText(FetchOut &out, const ImapFetchItem &item, const std::string &text) {
  size_t from = 0;
  size_t len = text.size();
  if (item.partial) {
    from = std::min<size_t>(item.start, len);
    len = std::min<size_t>(len - from, item.count);
  }
  out.Printf("{%zu}\r\n", len);
  out.Put(text.data() + from, len);
}

bool NeedsBody(const std::vector<ImapFetchItem> &items) {
  for (const ImapFetchItem &item : items) {
    if (item.att != IMAP_ATT_UID && item.att != IMAP_ATT_FLAGS && item.att != IMAP_ATT_INTERNALDATE) {
      return true;
    }
  }
  return false;
}

// The reply to `items` for mail `seq` of the selected folder, maildrop entry n (from 1); false,
// with nothing sent, when its body no longer opens.
bool FetchOne(POP3DATA *pd, FetchOut &out, int32_t seq, int32_t n, uint32_t uid,
              const std::vector<ImapFetchItem> &items) {
  const POP3LIST &e = pd->pop3list[n - 1];
  FILE *f = nullptr;
  if (NeedsBody(items) && (f = Pop3OpenBody(pd, n)) == nullptr) {
    return false;
  }
  std::unique_ptr<MailSource> mail(f != nullptr ? new MailSource(f) : nullptr);
  out.Printf("* %d FETCH (", seq);
  for (size_t i = 0; i < items.size() && out.ok(); i++) {
    const ImapFetchItem &item = items[i];
    out.Printf("%s%s ", i > 0 ? " " : "", ImapFetchItemName(item).c_str());
    const int32_t section = item.att == IMAP_ATT_RFC822 ? IMAP_SECTION_WHOLE
                            : item.att == IMAP_ATT_RFC822_HEADER ? IMAP_SECTION_HEADER
                            : item.att == IMAP_ATT_RFC822_TEXT ? IMAP_SECTION_TEXT
                                                               : item.section;
    if (item.att == IMAP_ATT_UID) {
      out.Printf("%u", uid);
    } else if (item.att == IMAP_ATT_FLAGS) {
      out.Printf("(\\Seen)");
    } else if (item.att == IMAP_ATT_INTERNALDATE) {
      char date[MAIL_DATE_SIZE];
      MakeInternalTimeFromGMT(e.RecvTime, GMTSHIFT, date, sizeof date);
      out.Printf("\"%s\"", date);
    } else if (item.att == IMAP_ATT_RFC822_SIZE) {
      out.Printf("%lld", static_cast<long long>(mail->Size()));
    } else if (section == IMAP_SECTION_WHOLE) {
      PutLiteral(out, *mail, item, 0, mail->Size());
    } else if (section == IMAP_SECTION_HEADER) {
      PutLiteral(out, *mail, item, 0, mail->HeaderSize());
    } else if (section == IMAP_SECTION_TEXT) {
      PutLiteral(out, *mail, item, mail->HeaderSize(), mail->Size() - mail->HeaderSize());
    } else {
      const std::string header = mail->Header();
      PutText(out, item,
              ImapHeaderFieldLines(header.data(), header.size(), item.fields, section == IMAP_SECTION_FIELDS_NOT));
    }
  }
  out.Put(")\r\n", 3);
  if (f != nullptr) {
    safefclose(f);
  }
  return true;
}

// '*' of a message set: the selected folder's count, or with UID its highest UID.
int64_t StarOf(const CGI &c, const std::vector<int32_t> &view, int uid) {
  if (!uid) {
    return static_cast<int64_t>(view.size());
  }
  return view.empty() ? 0 : c.imapuids[static_cast<size_t>(view.back() - 1)];
}

// Whether every number of a set names a mail of the folder; a '*' in an empty folder names none.
bool NumbersExist(const std::vector<ImapSetRange> &set, size_t count) {
  for (const ImapSetRange &r : set) {
    if (!(r.star && count == 0) && (r.lo < 1 || r.hi > static_cast<int64_t>(count))) {
      return false;
    }
  }
  return true;
}

bool NothingSentYet(int err) { return err == EINPROGRESS || err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

}  // namespace

std::vector<int32_t> ImapFolderView(const CGI &c, const POP3DATA *pd, int32_t folder) {
  std::vector<int32_t> view;
  for (int32_t i = 0; pd->pop3list != nullptr && i < pd->MaxFiles; i++) {
    if (ImapInFolder(pd->pop3list[i].Directory, folder) && static_cast<size_t>(i) < c.imapuids.size() &&
        c.imapuids[static_cast<size_t>(i)] != 0) {
      view.push_back(i + 1);
    }
  }
  std::stable_sort(view.begin(), view.end(), [&c](int32_t a, int32_t b) {
    return c.imapuids[static_cast<size_t>(a - 1)] < c.imapuids[static_cast<size_t>(b - 1)];
  });
  return view;
}

int ImapFetch(CGI &c, POP3DATA *pd, const char *tag, char *rest, int uid) {
  if (rest == nullptr || rest[0] == '\0') {
    return ImapReply(pd, "%s BAD Index is must exist\r\n", tag);
  }
  char *blank = std::strchr(rest, ' ');
  const char *itemText = "";
  if (blank != nullptr) {
    *blank = '\0';
    itemText = blank + 1;
  }
  const std::vector<int32_t> view = ImapFolderView(c, pd, pd->Folder);
  std::vector<ImapSetRange> set;
  if (!ImapParseSequenceSet(rest, StarOf(c, view, uid), &set) || (!uid && !NumbersExist(set, view.size()))) {
    WriteLog(LOGFNo, c.logtracetag, "IMAP(%s): Invalid index error. (ID:%s Index:%.63s)\n", pd->ip, pd->ID, rest);
    return ImapReply(pd, "%s BAD sorry, I can not process this index\r\n", tag);
  }
  std::vector<ImapFetchItem> items;
  if (!ImapParseFetchItems(itemText, &items)) {
    WriteLog(LOGFNo, c.logtracetag, "IMAP(%s): Unsupported fetch item error. (ID:%s Items:%.63s)\n", pd->ip, pd->ID,
             itemText);
    return ImapReply(pd, "%s BAD sorry, I can not process these items\r\n", tag);
  }
  // A UID FETCH answers with the UID whether it was asked or not.
  if (uid && std::none_of(items.begin(), items.end(), [](const ImapFetchItem &i) { return i.att == IMAP_ATT_UID; })) {
    items.insert(items.begin(), ImapFetchItem{});
  }
  WriteLog(LOGFNo, c.logtracetag, "IMAP(%s): FETCH (ID:%s Index:%lld-%lld)\n", pd->ip, pd->ID,
           static_cast<long long>(set.front().lo), static_cast<long long>(set.back().hi));
  FetchOut out(pd);
  int32_t missing = 0;
  for (size_t s = 0; s < view.size() && out.ok(); s++) {
    const int32_t n = view[s];
    const uint32_t u = c.imapuids[static_cast<size_t>(n - 1)];
    if (ImapInSet(set, uid ? static_cast<int64_t>(u) : static_cast<int64_t>(s + 1)) &&
        !FetchOne(pd, out, static_cast<int32_t>(s + 1), n, u, items)) {
      missing++;
    }
  }
  if (missing > 0) {
    out.Printf("%s NO some of the mails can no longer be read\r\n", tag);
  } else {
    out.Printf("%s OK FETCH completed\r\n", tag);
  }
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
