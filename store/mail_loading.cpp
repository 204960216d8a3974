// Loading a stored mail into the session's parse result: CGI::RealReadEmail (web pages and IMAP)
// and CGI::RealReadEML (console account pages).
//
// A stored mail whose first lines end in bare LF or CR is rewritten with CR LF line ends: the
// repaired copy is written whole beside the account's other temporary files and renamed over the
// body, so a crash or a full disk leaves the old body in place. Nothing here fails loudly: a mail
// that cannot be read leaves `eps` as it was; a failed repair is logged and the parse goes on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cgi.h"
#include "config.h"
#include "defs.h"
#include "file_copy.h"
#include "log.h"
#include "path_check.h"
#include "store_paths.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

constexpr int32_t kPiece = 4096;  // pieces end after LF or after kPiece - 1 bytes

// Ends the piece buf[0..*n) (room for one byte more) in CR LF where it ends in a lone LF or CR;
// *prevcr tells, and is set to tell the next piece, that a CR LF was cut after its CR. 1 when
// the piece changed.
int MendPieceEnd(FILE *in, char *buf, int32_t *n, int *prevcr) {
  int changed = 0;
  const char last = buf[*n - 1];
  int cr_split = 0;
  if (last == '\n') {
    const int has_cr = *n >= 2 ? buf[*n - 2] == '\r' : *prevcr;
    if (!has_cr) {
      buf[*n - 1] = '\r';
      buf[*n] = '\n';
      ++*n;
      changed = 1;
    }
  } else if (last == '\r') {
    const int next = std::fgetc(in);
    if (next != EOF) {
      std::ungetc(next, in);
    }
    if (next == '\n') {
      cr_split = 1;  // a CR LF cut between two pieces is regular
    } else {
      buf[*n] = '\n';
      ++*n;
      changed = 1;
    }
  }
  *prevcr = cr_split;
  return changed;
}

// Whether one of the first pieces of `in` needs its end mended; the stream is read from its start
// and left there again.
bool FirstPiecesIrregular(FILE *in) {
  char buf[kPiece + 1];
  int prevcr = 0;
  int32_t n = 0;
  bool irregular = false;
  for (int32_t pieces = 0; pieces < REPAIR_LINES_EXAMINED && (n = ReadLineFromFileCRLF(in, buf, kPiece)) > 0;
       ++pieces) {
    if (MendPieceEnd(in, buf, &n, &prevcr)) {
      irregular = true;
      break;
    }
  }
  std::rewind(in);
  return irregular;
}

// Rewrites the line ends of `body` to CR LF when one of its first pieces ends otherwise. 1 when
// rewritten, 0 when the mail was regular (or the work file could not be made), -1 on failure.
int RepairLineEnds(const char *body, const char *id, int32_t sector) {
  if (id == nullptr || !IsSafePathName(id, PATHNAME_ID)) {
    return 0;
  }
  char lower[PATHNAME_MAX + 1];
  if (!safestrlcpy(lower, id)) {
    return 0;
  }
  makelo(lower);
  char work[256];
  const int wn = std::snprintf(work, sizeof work, "./data/userd/%s/temp/%010d.%d.eml", lower, sector,
                               static_cast<int>(getpid()));
  if (wn < 0 || static_cast<size_t>(wn) >= sizeof work) {
    return 0;
  }
  FILE *in = simplefopen(body, "rb");
  if (in == nullptr) {
    return 0;
  }
  // A regular mail (nearly every one) is only read: no work file is made for it.
  if (!FirstPiecesIrregular(in)) {
    safefclose(in);
    return 0;
  }
  unlink(work);
  const int wfd = open(work, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (wfd < 0) {
    safefclose(in);
    return 0;  // no work file: the mail stays as it is
  }
  char buf[kPiece + 1];  // a full piece may grow by one byte
  int32_t pieces = 0;
  int irregular = 0;
  int prevcr = 0;  // the previous piece was cut right after a CR whose LF follows
  int ok = 1;
  int32_t n = 0;
  while ((n = ReadLineFromFileCRLF(in, buf, kPiece)) > 0) {
    if (!irregular && pieces >= REPAIR_LINES_EXAMINED) {
      break;
    }
    ++pieces;
    const int changed = MendPieceEnd(in, buf, &n, &prevcr);
    irregular |= changed;
    if (write(wfd, buf, static_cast<size_t>(n)) != n) {
      ok = 0;
      break;
    }
  }
  if (std::ferror(in)) {
    ok = 0;
  }
  safefclose(in);
  if (ok && irregular && fsync(wfd) != 0) {
    ok = 0;
  }
  if (close(wfd) != 0) {
    ok = 0;
  }
  int result = 0;
  if (ok && irregular) {
    if (rename(work, body) == 0) {
      result = 1;
    } else if (errno == EXDEV && CopyFileReplace(work, body)) {
      result = 1;
    } else {
      result = -1;
    }
  } else if (!ok) {
    result = -1;
  }
  unlink(work);
  if (result < 0) {
    WriteLog(LOGFNe, 0, "RealReadEmail: Cannot repair the line ends of %s.\n", body);
  }
  return result;
}

// Feeds the file from `start` to its end, or `length` bytes when length > 0.
void FeedFile(EMAILPARSE *ep, FILE *f, int64_t length) {
  char buf[kPiece];
  int64_t left = length;
  for (;;) {
    size_t want = sizeof buf;
    if (length > 0) {
      if (left <= 0) {
        break;
      }
      if (static_cast<int64_t>(want) > left) {
        want = static_cast<size_t>(left);
      }
    }
    const size_t got = simplefread(f, buf, want);
    if (got == 0) {
      break;
    }
    ep->Parse(buf, static_cast<int32_t>(got), nullptr);
    left -= static_cast<int64_t>(got);
  }
}

}  // namespace

void CGI::RealReadEmail(const char *ID, int32_t mailidx, int32_t createtime, int32_t mode) {
  if (boardname == nullptr && eps != nullptr) {
    return;
  }
  if (ep.receivers == nullptr && !ep.GrowReceivers()) {
    return;
  }
  int32_t category = 0;
  int32_t sector = 0;
  SECTION800 *rec = nullptr;
  if (mailidx >= 0) {
    if (userdata.section800 == nullptr || mailidx >= userdata.section800head.AtomNum) {
      return;
    }
    rec = &userdata.section800[mailidx];
    if (rec->FileSize == 0) {
      return;
    }
    sector = rec->fnsector;
  } else {
    if (boardname == nullptr) {
      return;  // an article is read only from the board opened for this request
    }
    sector = -(mailidx + 1);
    category = 1;
  }
  if (eps != nullptr && ep.sector == sector) {
    return;
  }
  const char *owner = category > 0 ? boardname : ID;
  const char *fps = search("FP");
  const char *tps = search("TP");
  const int32_t fp = fps != nullptr ? ATOI(fps) : 0;
  const int32_t tp = tps != nullptr ? ATOI(tps) : -1;

  int loaded = 0;
  if (fp == 0 && ep.Load(category, owner, sector, createtime) != nullptr) {
    eps = &ep.eps;
    if (category > 0) {
      return;
    }
    loaded = 1;
  }
  if (!loaded) {
    char fn[MAILPATH_SIZE];
    char fnhead[MAILPATH_SIZE];
    if (!MakeRealMailFolder(category > 0 ? nullptr : ID, category > 0 ? boardname : nullptr, category, createtime,
                            sector, QUEUE_NONE, fn, fnhead, 0)) {
      return;
    }
    makelo(fn);  // the data tree is kept in lower case
    struct stat st;
    if (stat(fn, &st) != 0) {
      return;
    }
    const int range = fp > 0 && tp > fp && static_cast<int64_t>(tp) <= static_cast<int64_t>(st.st_size);
    if (mode == READMAIL_MARK) {
      (void)RepairLineEnds(fn, ID, sector);
    }
    FILE *f = simplefopen(fn, "rb");
    if (f == nullptr) {
      return;
    }
    if (range && safefseek(f, fp, SEEK_SET) != 0) {
      safefclose(f);
      return;
    }
    ep.Start(sector, createtime, range ? fp : 0);
    FeedFile(&ep, f, range ? tp - fp : 0);
    if (range) {
      // A body line is taken once something follows it; the byte after the range (the start of
      // the boundary line) lets the attached message's last line count as its body.
      char next = 0;
      if (simplefread(f, &next, 1) == 1) {
        ep.Parse(&next, 1, nullptr);
      }
    }
    safefclose(f);
    eps = ep.End(category, owner, range ? 0 : 1);
    if (range) {
      return;
    }
  }
  if (rec == nullptr || mode != READMAIL_MARK) {
    return;
  }
  if (rec->AddFile != ep.addfilenum) {
    rec->AddFile = static_cast<int8_t>(ep.addfilenum);
    cud = 1;
    cud8 = 1;
    MakeMailListFile(ID, rec);
  }
  if (rec->ReadMail == 0) {
    rec->ReadMail = 1;
    cud = 1;
    cud8 = 1;
    MakeMailListFile(ID, rec);
  }
}

EMAILPARSESTRUCT *CGI::RealReadEML(const char *ID, int32_t sector, int32_t createtime) {
  char fn[MAILPATH_SIZE];
  char fnhead[MAILPATH_SIZE];
  if (!MakeRealMailFolder(ID, nullptr, 0, createtime, sector, QUEUE_NONE, fn, fnhead, 0)) {
    return nullptr;
  }
  FILE *f = safefopen(fn, "rb");
  if (f == nullptr) {
    return nullptr;
  }
  if (ep.receivers == nullptr && !ep.GrowReceivers()) {
    safefclose(f);
    return nullptr;
  }
  ep.Start(sector, 0, 0);
  FeedFile(&ep, f, 0);
  safefclose(f);
  eps = ep.End(0, ID, 1);
  return eps;
}
