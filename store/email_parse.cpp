// The MIME parser: regroups the fed input into lines, cuts header tokens and body lines out of a
// 4,096-byte buffer and fills EMAILPARSESTRUCT (see email_parse.h). Nothing here fails: bad input
// yields a smaller result. The parse cache lives in parse_cache.cpp.
#include "email_parse.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "charset.h"
#include "mailbox_list.h"
#include "mime_text.h"
#include "wrappers.h"

namespace {

constexpr int32_t kValueMax = 1023;  // longest display name or Received value looked at

// Bounded copy into a fixed field of `width` bytes: at most width-1 bytes, always terminated.
void CopyField(char *dst, size_t width, const char *src) {
  size_t n = 0;
  if (src != nullptr) {
    while (n + 1 < width && src[n] != '\0') {
      ++n;
    }
    std::memcpy(dst, src, n);
  }
  dst[n] = '\0';
}

int StartsWithNoCase(const char *s, const char *prefix) {
  return strncasecmp(s, prefix, std::strlen(prefix)) == 0;
}

int IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == ':' || c == ';';
}

// The text after the first '=' of a parameter token, or the empty string.
char *ParameterValue(char *tok) {
  char *eq = std::strchr(tok, '=');
  return eq != nullptr ? eq + 1 : tok + std::strlen(tok);
}

// The kept field (MIME_KEPT_*) of a header, -1 for one not kept.
int32_t KeptFieldOf(int32_t command) {
  switch (command) {
    case MIME_HDR_FROM:
      return MIME_KEPT_FROM;
    case MIME_HDR_RESENT_FROM:
      return MIME_KEPT_RESENT_FROM;
    case MIME_HDR_SENDER:
      return MIME_KEPT_SENDER;
    case MIME_HDR_TO:
      return MIME_KEPT_TO;
    case MIME_HDR_CC:
      return MIME_KEPT_CC;
    default:
      return -1;
  }
}

struct HeaderName {
  const char *name;
  int32_t command;
  int32_t wholeline;
};

const HeaderName kHeaders[] = {
    {"From", MIME_HDR_FROM, 1},
    {"To", MIME_HDR_TO, 1},
    {"Cc", MIME_HDR_CC, 1},
    {"Subject", MIME_HDR_SUBJECT, 1},
    {"Date", MIME_HDR_DATE, 1},
    {"MIME-Version", MIME_HDR_MIME_VERSION, 0},
    {"Content-Type", MIME_HDR_CONTENT_TYPE, 0},
    {"Content-ID", MIME_HDR_CONTENT_ID, 0},
    {"Content-Transfer-Encoding", MIME_HDR_ENCODING, 0},
    {"Content-Disposition", MIME_HDR_DISPOSITION, 0},
    {"Received", MIME_HDR_RECEIVED, 1},
    {"X-Priority", MIME_HDR_PRIORITY, 1},
    {"Reply-To", MIME_HDR_REPLY_TO, 1},
    {"Message-ID", MIME_HDR_MESSAGE_ID, 1},
    {"Resent-From", MIME_HDR_RESENT_FROM, 1},
    {"Sender", MIME_HDR_SENDER, 1},
};

// Tests the blank-line patterns at b (a CR or LF): the bytes to consume (up to and including the
// first LF), 0 when there is no blank line here, -1 when more input is needed to tell. *whole
// receives the length of the whole pattern: the body starts behind it.
int32_t BlankLineAt(const char *b, int32_t n, int32_t *whole) {
  if (b[0] == '\n') {
    if (n < 2) {
      return -1;
    }
    if (b[1] == '\n') {
      *whole = 2;
      return 1;  // LF LF
    }
    if (b[1] == '\r') {
      if (n < 3) {
        return -1;
      }
      *whole = 3;
      return b[2] == '\n' ? 1 : 0;  // LF CR LF
    }
    return 0;
  }
  // CR
  if (n < 2) {
    return -1;
  }
  if (b[1] != '\n') {
    return 0;
  }
  if (n < 3) {
    return -1;
  }
  if (b[2] == '\n') {
    *whole = 3;
    return 2;  // CR LF LF
  }
  if (b[2] != '\r') {
    return 0;
  }
  if (n < 4) {
    return -1;
  }
  *whole = 4;
  return b[3] == '\n' ? 2 : 0;  // CR LF CR LF
}

// The parameter rewrites that join a file name written on the next line to its parameter; each
// keeps the length. Only the first pattern found in a line is rewritten.
struct NameRewrite {
  const char *from;
  const char *to;
};
const NameRewrite kNameRewrites[] = {
    {"filename=\r\n", "  filename="}, {"name=\r\n", "  name="},
    {"filename = \r\n", "    filename="}, {"name = \r\n", "    name="},
    {"filename = ", "  filename="}, {"name = ", "  name="},
};

char *FindBytes(char *hay, int32_t n, const char *needle) {
  const size_t m = std::strlen(needle);
  if (static_cast<size_t>(n) < m) {
    return nullptr;
  }
  for (int32_t i = 0; i + static_cast<int32_t>(m) <= n; ++i) {
    if (hay[i] == needle[0] && std::memcmp(hay + i, needle, m) == 0) {
      return hay + i;
    }
  }
  return nullptr;
}

int32_t AddOffset(int32_t a, int32_t b) {
  const int64_t s = static_cast<int64_t>(a) + b;
  return s > INT32_MAX ? INT32_MAX : static_cast<int32_t>(s);
}

}  // namespace

void CutChar(char *s, char c) {
  if (s == nullptr) {
    return;
  }
  const size_t n = std::strlen(s);
  if (n > 0 && s[n - 1] == c) {
    s[n - 1] = '\0';
  }
}

char *GetStrIn(char *s, const char *pair) {
  if (s == nullptr || pair == nullptr || pair[0] == '\0') {
    return s;
  }
  if (s[0] == pair[0]) {
    ++s;
  }
  if (pair[1] != '\0') {
    CutChar(s, pair[1]);
  }
  return s;
}

void EMAILPARSE::Start(int32_t mailidx, int32_t ctime, int32_t startpoint) {
  std::memset(&eps, 0, sizeof eps);
  std::memset(&spare, 0, sizeof spare);
  std::memset(boundary, 0, sizeof boundary);
  eps.startpoint = startpoint;
  sector = mailidx;
  createtime = ctime;
  ep = 0;
  bp = 0;
  lp = 0;
  ishead = 1;
  newline = 1;
  stackp = 0;
  workcommand = MIME_HDR_OTHER;
  wantline = 0;
  readsize = 0;
  addfilenum = 0;
  filename_flag = 0;
  stalled = 0;
  token[0] = '\0';
  extname[0] = '\0';
  extcharset[0] = '\0';
  rawsubject[0] = '\0';
  declared[0] = '\0';
  extbase = 0;
  extpart = 0;
  for (KeptField &k : kept) {
    k.len = 0;
    k.count = 0;
    k.toolong = 0;
  }
  keeping = -1;
  keepingevery = 0;
  resentabove = 0;
  mainhead = 1;
  midvalue = 0;
}

EMAILDATASTRUCT *EMAILPARSE::Current() {
  return eps.afn < MIME_MAX_PARTS ? &eps.Add[eps.afn] : &spare;
}

int EMAILPARSE::GrowReceivers() {
  const int32_t want = receiverssize + MIME_RECEIVERS_STEP;
  RECEIVERS *grown = static_cast<RECEIVERS *>(
      MimeRealloc(receivers, static_cast<size_t>(receiverssize) * sizeof(RECEIVERS), want * sizeof(RECEIVERS)));
  if (grown == nullptr) {
    return 0;
  }
  std::memset(grown + receiverssize, 0, MIME_RECEIVERS_STEP * sizeof(RECEIVERS));
  receivers = grown;
  receiverssize = want;
  return 1;
}

void EMAILPARSE::ReleaseReceivers() {
  std::free(receivers);
  receivers = nullptr;
  receiverssize = 0;
  for (KeptField &k : kept) {
    std::free(k.text);
    k = KeptField{};
  }
}

std::string EMAILPARSE::Kept(int32_t field) const {
  const KeptField &k = kept[field];
  if (k.toolong) {
    return "\n";
  }
  return k.text != nullptr ? std::string(k.text, static_cast<size_t>(k.len)) : std::string();
}

int32_t EMAILPARSE::KeptCount(int32_t field) const { return kept[field].count; }

std::string EMAILPARSE::ResentAbove() const { return resentabove ? Kept(MIME_KEPT_RESENT_FROM) : std::string(); }

void EMAILPARSE::KeepValue() {
  KeepText(token, toklen);
  if (keepingevery) {
    KeepBytes(kept[MIME_KEPT_RESENT_EVERY], token, toklen);
  }
}

void EMAILPARSE::KeepText(const char *text, int32_t len) {
  if (keeping >= 0) {
    KeepBytes(kept[keeping], text, len);
  }
}

void EMAILPARSE::KeepBytes(KeptField &k, const char *bytes, int32_t n) {
  if (k.toolong || n <= 0) {
    return;
  }
  if (k.len + n > MIME_KEPT_MAX) {
    k.toolong = 1;
    return;
  }
  if (k.len + n > k.cap) {
    const int32_t want = std::min(MIME_KEPT_MAX, std::max(k.cap * 2, k.len + n + 256));
    char *grown = static_cast<char *>(MimeRealloc(k.text, static_cast<size_t>(k.cap), static_cast<size_t>(want)));
    if (grown == nullptr) {
      k.toolong = 1;
      return;
    }
    k.text = grown;
    k.cap = want;
  }
  std::memcpy(k.text + k.len, bytes, static_cast<size_t>(n));
  k.len += n;
}

void EMAILPARSE::SettleFrom() {
  SettleSender();
  SettleReceivers(Kept(MIME_KEPT_TO), false);
  SettleReceivers(Kept(MIME_KEPT_CC), true);
}

void EMAILPARSE::SettleReceivers(const std::string &value, bool cc) {
  const MailboxList list = ReadMailboxList(value);
  for (const Mailbox &box : list.boxes) {
    // An address the record cannot hold whole is left out rather than cut into another one.
    if (ReadAddress(box.address).empty() || box.address.size() >= sizeof receivers->recvmail ||
        (eps.recvnum >= receiverssize && !GrowReceivers())) {
      continue;
    }
    RECEIVERS *slot = &receivers[eps.recvnum];
    CopyField(slot->recvmail, sizeof slot->recvmail, box.address.c_str());
    std::string name = ShownName(box.name, declared);
    name.resize(CutStoredText(name, sizeof slot->recvname - 1));
    CopyField(slot->recvname, sizeof slot->recvname, name.c_str());
    if (eps.recvnum == 0) {
      CopyField(eps.prirecvmail, sizeof eps.prirecvmail, slot->recvmail);
      if (!cc) {
        CopyField(eps.prirecvname, sizeof eps.prirecvname, slot->recvname);
      }
    }
    ++eps.recvnum;
    ++(cc ? eps.ccnum : eps.tonum);
  }
  // A To that names only a group ("undisclosed-recipients:;") lends the list its name.
  const size_t colon = value.find(':');
  if (!cc && eps.recvnum == 0 && eps.prirecvname[0] == '\0' && colon != std::string::npos &&
      value.find_first_of("\"<@", 0) > colon) {
    std::string name = ShownName(value.substr(0, colon), declared);
    name.resize(CutStoredText(name, sizeof eps.prirecvname - 1));
    CopyField(eps.prirecvname, sizeof eps.prirecvname, name.c_str());
  }
}

void EMAILPARSE::SettleSender() {
  CopyField(eps.From, sizeof eps.From, StoredFromText(Kept(MIME_KEPT_FROM), ResentAbove(), sizeof eps.From - 1, declared).c_str());
}

void EMAILPARSE::SettleSubject() {
  char work[MIME_BUFFER_SIZE];
  CopyField(work, sizeof work, rawsubject);
  DecodeHeaderText(work, sizeof work, declared);
  CopyField(eps.Subject, sizeof eps.Subject, work);
}

void EMAILPARSE::Parse(const char *chunk, int32_t len, int32_t *virus) {
  if (chunk == nullptr || len <= 0) {
    return;
  }
  // Lines are handed on whole (or in MIME_LINE_MAX pieces), so the result is the same whatever
  // the chunk sizes.
  while (len > 0) {
    const int32_t room = MIME_LINE_MAX - lp;
    int32_t n = std::min(len, room);
    const void *lf = std::memchr(chunk, '\n', static_cast<size_t>(n));
    if (lf != nullptr) {
      n = static_cast<int32_t>(static_cast<const char *>(lf) - chunk) + 1;
    }
    std::memcpy(line + lp, chunk, static_cast<size_t>(n));
    lp += n;
    chunk += n;
    len -= n;
    if (lf != nullptr || lp == MIME_LINE_MAX) {
      FeedLine(line, lp, virus);
      lp = 0;
    }
  }
}

void EMAILPARSE::FeedLine(char *piece, int32_t len, int32_t *virus) {
  if (filename_flag) {
    // The previous line ended in a file-name parameter whose value starts this line: its leading
    // blanks move behind the value, so the value joins the parameter and offsets stay exact.
    int32_t k = 0;
    while (k < len && (piece[k] == ' ' || piece[k] == '\t')) {
      ++k;
    }
    int32_t end = len;
    if (end > 0 && piece[end - 1] == '\n') {
      --end;
      if (end > 0 && piece[end - 1] == '\r') {
        --end;
      }
    }
    if (k > 0 && k < end) {
      char blanks[MIME_LINE_MAX];
      std::memcpy(blanks, piece, static_cast<size_t>(k));
      std::memmove(piece, piece + k, static_cast<size_t>(end - k));
      std::memcpy(piece + end - k, blanks, static_cast<size_t>(k));
    }
  }
  filename_flag = 0;
  for (const auto &r : kNameRewrites) {
    char *at = FindBytes(piece, len, r.from);
    if (at != nullptr) {
      std::memcpy(at, r.to, std::strlen(r.to));
      filename_flag = 1;
      break;
    }
  }
  Feed(piece, len, virus);
}

void EMAILPARSE::Feed(const char *data, int32_t len, int32_t *virus) {
  while (len > 0 && !stalled) {
    if (bp > 0) {
      std::memmove(buff, buff + bp, static_cast<size_t>(ep - bp));
      ep -= bp;
      bp = 0;
    }
    const int32_t n = std::min(len, MIME_BUFFER_SIZE - ep);
    std::memcpy(buff + ep, data, static_cast<size_t>(n));
    ep += n;
    data += n;
    len -= n;
    for (;;) {
      char sep = 0;
      int32_t hastoken = 1;
      int32_t used = GetTokenGroup(&sep, &hastoken);
      if (used == 0) {
        break;
      }
      if (hastoken && ParseCore(virus) == 2) {
        // The part header that follows begins with a line end.
        used -= 2;
        buff[bp + used] = '\r';
        buff[bp + used + 1] = '\n';
      }
      readsize = AddOffset(readsize, used);
      bp += used;
    }
    if (bp == 0 && ep == MIME_BUFFER_SIZE) {
      stalled = 1;  // not reached with the cuts of GetTokenGroup; drop the rest rather than spin
    }
  }
}

int32_t EMAILPARSE::GetTokenGroup(char *sep, int32_t *hastoken) {
  *sep = 0;
  *hastoken = 1;
  const char *b = buff + bp;
  const int32_t n = ep - bp;
  const int32_t full = (n == MIME_BUFFER_SIZE);  // nothing more can come in before tokens go
  if (n == 0) {
    return 0;
  }
  if (!ishead) {
    wantline = 0;
    const int32_t lim = std::min(n, MIME_TOKEN_MAX);
    const void *lf = std::memchr(b, '\n', static_cast<size_t>(lim));
    int32_t len = 0;
    if (lf != nullptr) {
      const int32_t i = static_cast<int32_t>(static_cast<const char *>(lf) - b);
      if (i + 1 >= n) {
        return 0;  // a line is taken once something follows it
      }
      len = i + 1;
    } else if (n >= MIME_TOKEN_MAX) {
      len = MIME_TOKEN_MAX;
    } else {
      return 0;
    }
    std::memcpy(token, b, static_cast<size_t>(len));
    token[len] = '\0';
    toklen = len;
    return len;
  }

  int32_t i = 0;
  // A value continued from a full buffer is taken as it comes: its blanks and separators are part
  // of it, unless it ended right where the buffer was cut.
  if (midvalue && (b[0] == '\r' || b[0] == '\n')) {
    if (n < 3 && !full) {
      return 0;  // more input tells a fold from the value's end
    }
    midvalue = n >= 3 && b[0] == '\r' && b[1] == '\n' && (b[2] == ' ' || b[2] == '\t') ? 1 : 0;
  }
  for (; !midvalue;) {
    if (i >= n) {
      if (full) {
        *hastoken = 0;  // a buffer of separators only: let them go
        return i - 3;
      }
      return 0;
    }
    const char c = b[i];
    if (c == '\r' || c == '\n') {
      newline = 1;
      int32_t whole = 0;
      const int32_t blank = BlankLineAt(b + i, n - i, &whole);
      if (blank < 0) {
        if (full && i > 0) {
          *hastoken = 0;
          return i;
        }
        return 0;
      }
      if (blank > 0) {
        token[0] = '\0';
        toklen = 0;
        wantline = 0;
        bodyat = i + whole;
        return i + blank;
      }
      ++i;
    } else if (IsSeparator(c)) {
      newline = 0;
      ++i;
    } else {
      break;
    }
  }
  const int32_t start = i;
  if (newline) {
    wantline = 0;
  }

  if (wantline) {
    int32_t j = start;
    int32_t out = 0;
    int32_t safe = start;
    for (;;) {
      const bool more = j >= n || (b[j] == '\r' && j + 1 >= n) || (b[j] == '\r' && b[j + 1] == '\n' && j + 2 >= n);
      if (more && !full) {
        return 0;
      }
      if (more || out >= MIME_TOKEN_MAX) {
        // The value does not end within a full buffer or a token: take what is read and the rest
        // of the value as a continuation, so one long header neither stops the parse nor loses
        // bytes.
        token[out] = '\0';
        toklen = out;
        midvalue = 1;
        return safe;
      }
      const char c = b[j];
      if (c == '\n') {
        break;
      }
      if (c == '\r') {
        if (b[j + 1] == '\r') {
          break;
        }
        if (b[j + 1] == '\n') {
          if (b[j + 2] != ' ' && b[j + 2] != '\t') {
            break;
          }
          int32_t k = j + 3;
          while (k < n && (b[k] == ' ' || b[k] == '\t')) {
            ++k;
          }
          if (k >= n) {
            j = k;
            continue;  // more input decides where the fold ends
          }
          token[out++] = ' ';
          j = k;
          safe = j;
          continue;
        }
      }
      token[out++] = c;
      ++j;
      safe = j;
    }
    token[out] = '\0';
    toklen = out;
    wantline = 0;
    midvalue = 0;
    return j;
  }

  int32_t j = start;
  int32_t quoted = 0;
  for (;;) {
    if (j - start >= MIME_TOKEN_MAX) {
      break;
    }
    if (j >= n) {
      if (full && start > 0) {
        *hastoken = 0;  // let the separators go so the token can grow to its cut
        return start;
      }
      return 0;
    }
    const char c = b[j];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == '\r' || c == '\n' || IsSeparator(c))) {
      if (c == ';') {
        *sep = ';';
      }
      break;
    }
    ++j;
  }
  toklen = j - start;
  std::memcpy(token, b + start, static_cast<size_t>(toklen));
  token[toklen] = '\0';
  return j;
}

void EMAILPARSE::BoundEnd() {
  EMAILDATASTRUCT *p = Current();
  if (StartsWithNoCase(p->ContentType, "multipart/") || p->ReadPoint == 0 || p == &spare) {
    std::memset(p, 0, sizeof *p);
    return;
  }
  if (p->FileName[0] != '\0' || (p->ContentType[0] != '\0' && !StartsWithNoCase(p->ContentType, "text/"))) {
    p->Type = 1;
  }
  p->TailPoint = readsize;
  ++eps.afn;
}

int32_t EMAILPARSE::ParseCore(int32_t *virus) {
  if (!ishead) {
    if (stackp <= 0 || toklen < 2 || token[0] != '-' || token[1] != '-') {
      return 0;
    }
    const char *bd = boundary[stackp - 1];
    const int32_t bl = static_cast<int32_t>(std::strlen(bd));
    if (bl == 0 || toklen < 2 + bl || std::memcmp(token + 2, bd, static_cast<size_t>(bl)) != 0) {
      return 0;
    }
    BoundEnd();
    if (toklen >= 4 + bl && token[2 + bl] == '-' && token[3 + bl] == '-') {
      --stackp;
      std::memset(boundary[stackp], 0, sizeof boundary[stackp]);
      return 0;
    }
    ishead = 1;
    workcommand = MIME_HDR_OTHER;
    return 2;
  }

  if (newline) {
    if (toklen == 0) {
      ishead = 0;
      workcommand = MIME_HDR_OTHER;
      keeping = -1;
      keepingevery = 0;
      if (mainhead) {
        SettleFrom();
        mainhead = 0;
      }
      // The body starts behind the blank line, wherever it began within this token group.
      Current()->ReadPoint = AddOffset(readsize, bodyat);
      if (stackp < MIME_MAX_BOUNDARIES && boundary[stackp][0] != '\0') {
        ++stackp;
      }
      return 0;
    }
    CutChar(token, ':');
    workcommand = MIME_HDR_OTHER;
    wantline = 1;
    for (const auto &h : kHeaders) {
      if (strcasecmp(token, h.name) == 0) {
        workcommand = h.command;
        wantline = h.wholeline;
        break;
      }
    }
    keeping = -1;
    keepingevery = 0;
    const int32_t field = KeptFieldOf(workcommand);
    const bool every = field == MIME_KEPT_TO || field == MIME_KEPT_CC;  // receivers of each field count
    if (mainhead && field >= 0 && (++kept[field].count == 1 || every)) {
      keeping = field;
      if (kept[field].len > 0) {
        KeepText(",", 1);
      }
    }
    if (mainhead && field == MIME_KEPT_RESENT_FROM) {
      resentabove = kept[field].count == 1 && kept[MIME_KEPT_FROM].count == 0 ? 1 : resentabove;
      KeptField &all = kept[MIME_KEPT_RESENT_EVERY];
      if (++all.count > 1) {
        KeepBytes(all, "\n", 1);
      }
      keepingevery = 1;
    }
    return 0;
  }

  EMAILDATASTRUCT *part = Current();
  char work[MIME_BUFFER_SIZE];
  switch (workcommand) {
    case MIME_HDR_FROM:
    case MIME_HDR_RESENT_FROM:
    case MIME_HDR_SENDER:
    case MIME_HDR_TO:
    case MIME_HDR_CC:
      KeepValue();
      break;
    case MIME_HDR_SUBJECT:
      if (rawsubject[0] == '\0') {
        CopyField(rawsubject, sizeof rawsubject, token);
        SettleSubject();
      }
      break;
    case MIME_HDR_DATE:
      if (eps.Date[0] == '\0') {
        CopyField(eps.Date, sizeof eps.Date, token);
      }
      break;
    case MIME_HDR_CONTENT_TYPE:
      TakeContentType(virus);
      break;
    case MIME_HDR_BOUNDARY_VALUE:
      if (stackp < MIME_MAX_BOUNDARIES) {
        char *v = (token[0] == '=' && token[1] == '"') ? token + 1 : token;
        CopyField(boundary[stackp], sizeof boundary[stackp], GetStrIn(v, "\"\""));
        if (std::strlen(boundary[stackp]) > 2) {
          workcommand = MIME_HDR_CONTENT_TYPE;
        }
      }
      break;
    case MIME_HDR_CONTENT_ID:
      CutChar(token, ';');
      if (part->ContentID[0] == '\0') {
        CopyField(part->ContentID, sizeof part->ContentID, GetStrIn(token, "<>"));
      }
      break;
    case MIME_HDR_ENCODING:
      CutChar(token, ';');
      if (strcasecmp(token, "7bit") == 0) {
        part->Encoding = MIME_ENC_7BIT;
      } else if (strcasecmp(token, "base64") == 0) {
        part->Encoding = MIME_ENC_BASE64;
      } else if (strcasecmp(token, "quoted-printable") == 0) {
        part->Encoding = MIME_ENC_QP;
      }
      break;
    case MIME_HDR_DISPOSITION:
      CutChar(token, ';');
      if (StartsWithNoCase(token, "attachment")) {
        part->Type = 1;
      } else if (StartsWithNoCase(token, "filename")) {
        TakeFileName(token, virus, false);
      }
      break;
    case MIME_HDR_RECEIVED:
      TakeReceived();
      break;
    case MIME_HDR_PRIORITY:
      if (eps.Priority[0] == '\0') {
        CopyField(eps.Priority, sizeof eps.Priority, token);
      }
      break;
    case MIME_HDR_REPLY_TO:
      if (eps.ReplyTo[0] == '\0') {
        // The first mailbox's own address, never one in its display name, and only whole.
        const std::string reply = FromAddress(token);
        CopyField(eps.ReplyTo, sizeof eps.ReplyTo, reply.size() < sizeof eps.ReplyTo ? reply.c_str() : "");
      }
      break;
    case MIME_HDR_MESSAGE_ID:
      if (eps.MessageID[0] == '\0') {
        CopyField(work, sizeof work, token);
        CopyField(eps.MessageID, sizeof eps.MessageID, FindAddress(work));
      }
      break;
    default:
      break;
  }
  return 0;
}

void EMAILPARSE::TakeReceived() {
  if (eps.SenderDomain[0] != '\0' && eps.SenderIP[0] != '\0') {
    return;
  }
  char v[kValueMax + 1];
  CopyField(v, sizeof v, token);
  char domain[128] = "";
  char ip[128] = "";
  const char *from = std::strstr(v, "from");
  const char *look = v;
  if (from != nullptr) {
    look = from + 4;
    const char *blank = std::strchr(from + 4, ' ');
    if (blank != nullptr) {
      const char *w = blank;
      while (*w == ' ') {
        ++w;
      }
      size_t wl = std::strcspn(w, " \t");
      wl = std::min(wl, sizeof domain - 1);
      std::memcpy(domain, w, wl);
      domain[wl] = '\0';
      look = w;
    }
  }
  const char *lb = std::strchr(look, '[');
  if (lb != nullptr) {
    const char *rb = std::strchr(lb + 1, ']');
    if (rb != nullptr) {
      const size_t il = std::min(static_cast<size_t>(rb - lb - 1), sizeof ip - 1);
      std::memcpy(ip, lb + 1, il);
      ip[il] = '\0';
    }
  }
  CopyField(eps.SenderDomain, sizeof eps.SenderDomain, domain);
  CopyField(eps.SenderIP, sizeof eps.SenderIP, ip);
}

void EMAILPARSE::TakeFileName(char *tok, int32_t *virus, bool first_only) {
  EMAILDATASTRUCT *part = Current();
  char work[MIME_BUFFER_SIZE];
  CopyField(work, sizeof work, ParameterValue(tok));
  char *v = GetStrIn(work, "\"\"");
  const int32_t base = StartsWithNoCase(tok, "filename") ? 'f' : 'n';
  int32_t section = -1;
  bool extended = false;
  std::string name;
  const bool taken_extended = extbase != 0 && extpart == eps.afn && part->FileName[0] != '\0';
  if (!Rfc2231Parameter(tok, &section, &extended)) {
    // A plain value beside an extended one is its fallback: the extended one names the part.
    if ((first_only && part->FileName[0] != '\0') || taken_extended) {
      return;
    }
    DecodeHeaderText(v, sizeof work - static_cast<size_t>(v - work));
    name = v;
  } else {
    // RFC 2231: the sections of one parameter follow each other; the first names the charset.
    if (section <= 0) {
      if (first_only && part->FileName[0] != '\0' && !(taken_extended && extbase == 'n')) {
        return;
      }
      extname[0] = '\0';
      extcharset[0] = '\0';
      extbase = base;
      extpart = eps.afn;
      const char *q1 = extended ? std::strchr(v, '\'') : nullptr;
      const char *q2 = q1 != nullptr ? std::strchr(q1 + 1, '\'') : nullptr;
      if (q2 != nullptr) {
        CopyField(extcharset, sizeof extcharset, std::string(v, static_cast<size_t>(q1 - v)).c_str());
        v += q2 + 1 - v;
      }
    } else if (extbase != base || extpart != eps.afn) {
      return;  // a section without its first one
    }
    const std::string piece = extended ? PercentDecoded(v) : std::string(v);
    (void)safestrlcat(extname, sizeof extname, piece.c_str());
    name = StoredFromCharset(extcharset, extname);
  }
  StorableFileName(name.c_str(), part->FileName);
  if (virus != nullptr && *virus == 0) {
    *virus = VirusNumber(part->FileName);
  }
}

void EMAILPARSE::TakeContentType(int32_t *virus) {
  CutChar(token, ';');
  EMAILDATASTRUCT *part = Current();
  if (StartsWithNoCase(token, "message")) {
    char work[MIME_BUFFER_SIZE];
    CopyField(work, sizeof work, token + 7);
    char name[64];
    StorableFileName(GetStrIn(work, "\"\""), name);
    name[59] = '\0';
    const size_t nl = std::strlen(name);
    std::memcpy(name + nl, ".txt", 5);
    CopyField(part->FileName, sizeof part->FileName, name);
    CopyField(part->ContentType, sizeof part->ContentType, "text/plain");
  } else if (StartsWithNoCase(token, "boundary")) {
    if (stackp < MIME_MAX_BOUNDARIES) {
      // A value in the token itself, however short; else it follows in the next token.
      const char *value = GetStrIn(ParameterValue(token), "\"\"");
      if (value[0] != '\0') {
        CopyField(boundary[stackp], sizeof boundary[stackp], value);
      } else {
        workcommand = MIME_HDR_BOUNDARY_VALUE;
      }
    }
  } else if (StartsWithNoCase(token, "charset")) {
    CopyField(part->Charset, sizeof part->Charset, GetStrIn(ParameterValue(token), "\"\""));
    if (declared[0] == '\0' && (mainhead || part->ContentType[0] == '\0' || StartsWithNoCase(part->ContentType, "text/"))) {
      CopyField(declared, sizeof declared, part->Charset);
    }
  } else if (StartsWithNoCase(token, "name")) {
    TakeFileName(token, virus, true);
  } else if (StartsWithNoCase(token, "type")) {
    // the root type of multipart/related says nothing about this part
  } else if (part->ContentType[0] == '\0') {
    const char *slash = std::strchr(token, '/');
    const char *eq = std::strchr(token, '=');
    if (slash != nullptr && (eq == nullptr || slash < eq)) {
      CopyField(part->ContentType, sizeof part->ContentType, token);
    }
  }
}

EMAILPARSESTRUCT *EMAILPARSE::End(int32_t category, const char *name, int32_t save) {
  if (lp > 0) {
    FeedLine(line, lp, nullptr);
    lp = 0;
  }
  if (mainhead) {
    // A mail that is all header: its last field still waits for what follows its line.
    Feed("\r\n\r\n", 4, nullptr);
  }
  BoundEnd();
  // The raw 8-bit bytes of the sender and subject are read in the charset a later part declared.
  SettleSender();
  SettleSubject();
  addfilenum = 0;
  int32_t unnamed = 0;
  for (int32_t i = 0; i < eps.afn; ++i) {
    if (eps.Add[i].Type == 1) {
      ++addfilenum;
      if (eps.Add[i].FileName[0] == '\0') {
        unnamed = 1;
      }
    }
  }
  if (category >= 0) {
    KeepCache(category, name, save && !unnamed && readsize > MIME_CACHE_MIN_SIZE);
  }
  filename_flag = 0;
  return &eps;
}
