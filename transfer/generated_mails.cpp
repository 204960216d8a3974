// Generated mails into the RETURN queue: the pure builders of heads and bodies, the queue writer,
// and the writers of the session object and the server object (see generated_mails.h).
#include "generated_mails.h"
#include "header_words.h"
#include "queue_wake.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cgi.h"
#include "charset.h"
#include "config.h"
#include "control_client.h"
#include "defs.h"
#include "durable_files.h"
#include "language_pack.h"
#include "log.h"
#include "mail_dates.h"
#include "mail_wire_form.h"
#include "mailserver.h"
#include "path_check.h"
#include "process.h"
#include "queue_heads.h"
#include "random_source.h"
#include "rootsession.h"
#include "store_paths.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

constexpr int32_t kForwardFilesTaken = 10;
constexpr size_t kWarningSubjectMax = 256;
constexpr size_t kWarningBodyMax = 65535;
constexpr size_t kPostSubjectMax = 127;
// The server form's room for the failed mail's subject, decoded.
constexpr size_t kServerSubjectMax = 255;
// Tries for an unused index before a generated mail is given up.
constexpr int32_t kIndexTries = 100;

std::string Printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  char small[512];
  va_list ap2;
  // The first vsnprintf uses up ap, so the second pass for long results needs its own copy. Both
  // exits after this point must end ap2.
  va_copy(ap2, ap);
  const int n = std::vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  std::string out;
  if (n < 0) {
    va_end(ap2);
    return out;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else {
    // n leaves out the terminator that vsnprintf writes, so the string gets one byte more for the
    // call and drops it afterwards: a result of 600 characters is formatted into 601 bytes. A
    // result of 511 still fits small, one of 512 does not.
    out.resize(static_cast<size_t>(n) + 1);
    (void)std::vsnprintf(&out[0], out.size(), format, ap2);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  return out;
}

// The Date header's value: the local time with its zone (RFC 5322 requires one).
std::string LocalDate(int64_t now, const GeneratedSettings &s) {
  char date[MAIL_DATE_SIZE];
  MakeMailTimeFromGMT(static_cast<int32_t>(now), s.gmtshift, date, sizeof date);
  return date;
}

// Line breaks are taken out before the text is turned into header form, so a name or subject
// cannot start a header line of its own.
HeaderText Stored(const std::string &text, const GeneratedSettings &s) {
  return StoredHeaderText(GeneratedCleanText(text.c_str()), s.charset.c_str(), false);
}

std::string FromField(const std::string &name, const std::string &address, const GeneratedSettings &s) {
  return HeaderField("From").Mailbox(Stored(name, s), GeneratedCleanText(address.c_str())).str();
}

std::string SubjectField(const std::string &subject, const GeneratedSettings &s) {
  return HeaderField("Subject").Text(Stored(subject, s)).str();
}

std::string ToField(const std::string &to) { return "To: <" + GeneratedCleanText(to.c_str()) + ">\r\n"; }

// The time and the random number stand side by side without a separator: now 1700000000 and rnd 42
// give 170000000042 before the @. The random part tells apart mails made within the same second.
std::string MessageIdHead(const char *right, int64_t now, int32_t rnd) {
  return Printf("Message-ID: <%" PRId64 "%d@%s>\r\n", now, rnd, right);
}

// The first line of a stream as the head reader takes it; the position is kept when restore is set.
std::string FirstLine(FILE *f, int restore) {
  if (f == nullptr) {
    return std::string();
  }
  // With restore set, a caller in the middle of reading the head finds its position unchanged.
  // When ftell fails, pos is -1 and the stream stays where the read left it. A failed seek or read
  // gives an empty string, which the callers' atol turns into time 0.
  const long pos = std::ftell(f);
  char line[1024];
  std::string out;
  if (std::fseek(f, 0, SEEK_SET) == 0 && ReadLineFromFile(f, line, sizeof line)) {
    out = line;
  }
  if (restore && pos >= 0) {
    (void)std::fseek(f, pos, SEEK_SET);
  }
  return out;
}

std::string ReadStream(FILE *f, size_t limit) {
  std::string out;
  char buf[4096];
  while (out.size() < limit) {
    // The last read shrinks to what the limit leaves: with a limit of 65535, fifteen full blocks
    // make 61440 bytes and the next read asks for 4095.
    const size_t want = std::min(sizeof buf, limit - out.size());
    const size_t got = std::fread(buf, 1, want, f);
    if (got == 0) {
      break;
    }
    out.append(buf, got);
  }
  return out;
}

// Header block of a mail (up to its first empty line), at most this much is looked at.
constexpr size_t kHeaderScanMax = 65536;

std::string HeaderBlockOfStream(FILE *f) {
  std::string out;
  char line[1024];
  // The size is tested before a line is read, so the block may pass the limit by one line. The
  // empty line that ends the headers is part of the result; FailedMailSubject stops at it.
  while (out.size() < kHeaderScanMax) {
    const int32_t n = ReadLineFromFileCRLF(f, line, sizeof line);
    if (n <= 0) {
      break;
    }
    out.append(line, static_cast<size_t>(n));
    if (line[0] == '\n' || (line[0] == '\r' && line[1] == '\n')) {
      break;
    }
  }
  return out;
}

// Counts down from ten: 3 tries give 7, 10 tries give 0, and a count outside 1 to 10 is treated as
// 10. The result stays within 0 to 9, which lets GeneratedHead write it as a single digit.
int32_t TryDigitOf(int32_t sendtrycount) { return 10 - (sendtrycount < 1 || sendtrycount > 10 ? 10 : sendtrycount); }

}  // namespace

// The writers take this copy once at their start and pass it to the builders, so the head and the
// body of a mail are made from the same settings.
GeneratedSettings GeneratedSettingsNow() {
  GeneratedSettings s;
  s.domain = rootsession.DOMAINNAME;
  s.sendtrycount = rootsession.SENDTRYCOUNT;
  if (s.sendtrycount < 1 || s.sendtrycount > 10) {
    s.sendtrycount = 10;
  }
  s.automailnochar = rootsession.AUTOMAILNOCHAR;
  s.cancelreply = rootsession.CancelReply;
  s.addtext = rootsession.AddText;
  s.charset = LPS(1);
  s.gmtshift = GMTSHIFT;
  return s;
}

std::string GeneratedMimeBlock(int32_t kind, int32_t automailnochar, const char *charset) {
  // The bounce's text is EUC-KR as it stands: bytes above 127 make it 8bit, not 7bit.
  const char *encoding = kind == GENMIME_BOUNCE ? "8bit" : "base64";
  const char *type = kind == GENMIME_HTML ? "text/html" : "text/plain";
  std::string out = "MIME-Version: 1.0\r\nContent-Transfer-Encoding: ";
  out += encoding;
  out += "\r\nContent-Type: ";
  out += type;
  // With automailnochar set no charset is declared, and GeneratedPlainPart then leaves its text
  // unconverted. The block closes with the empty line that ends the headers, so it must come after
  // the other header fields and right before the body.
  if (!automailnochar) {
    out += std::string("; charset=\"") + charset + "\"";
  }
  out += "\r\n\r\n";
  return out;
}

// Stops mails about generated mails. Bounces are sent by POSTMASTER at our domain and auto
// replies, notices and forwarded copies have an empty sender, and both kinds are refused here. The
// comparison is exact, letter case included. Callers also rely on it as their null check before
// they copy the address into a string.
int GeneratedSenderRefused(const char *sendmail, const std::string &domain) {
  if (sendmail == nullptr || *sendmail == '\0') {
    return 1;
  }
  return std::string(sendmail) == "POSTMASTER@" + domain ? 1 : 0;
}

// Turns an error code into the number of its text in the language pack. SMTP codes are packed into
// 908 to 921, for example 552 gives 917 + 2 = 919. That range follows directly on 901 to 907,
// which is why the internal codes 8 and 9 continue at 922 and 923. Codes outside the listed ranges
// share text 900.
int32_t ErrorCodeTextNumber(int32_t code) {
  if (code >= 1 && code <= 7) {
    return 900 + code;
  }
  if (code == 8) {
    return 922;
  }
  if (code == 9) {
    return 923;
  }
  if (code >= 421 && code <= 421) {
    return 908;
  }
  if (code >= 450 && code <= 452) {
    return 909 + (code - 450);
  }
  if (code >= 500 && code <= 504) {
    return 912 + (code - 500);
  }
  if (code >= 550 && code <= 554) {
    return 917 + (code - 550);
  }
  return 900;
}

std::string GeneratedCleanText(const char *text) {
  std::string out;
  if (text == nullptr) {
    return out;
  }
  for (const char *p = text; *p != '\0'; ++p) {
    // Line breaks are dropped, not replaced by a blank, so two lines are joined without a gap.
    if (*p != '\r' && *p != '\n') {
      out.push_back(*p);
    }
  }
  return out;
}

std::string DotStuff(const std::string &text) {
  std::string out;
  out.reserve(text.size() + 8);
  // Starts as true because a dot can also be the very first character. A line holding a single dot
  // ends a mail, so each line that begins with a dot gets a second one: .a becomes ..a, while a.b
  // stays.
  bool linestart = true;
  for (const char c : text) {
    if (linestart && c == '.') {
      out.push_back('.');
    }
    out.push_back(c);
    linestart = c == '\n';
  }
  return out;
}

// cgi must not be null: its writer does the encoding, with a memory stream in place of a file. The
// text is passed as a C string, so it counts up to its first zero byte.
std::string GeneratedBase64(CGI *cgi, const std::string &text) {
  char *data = nullptr;
  size_t size = 0;
  FILE *mem = open_memstream(&data, &size);
  if (mem == nullptr) {
    return std::string();
  }
  cgi->RealStartBase64(mem, nullptr, 0);
  cgi->RealWriteBase64(text.c_str());
  cgi->RealEndBase64();
  // The stream is closed next, so the object must not keep a pointer to it. data and size are read
  // only after fclose, which brings them up to date, and the buffer has to be freed here.
  cgi->realbase64fp = nullptr;
  std::fclose(mem);
  std::string out(data != nullptr ? data : "", size);
  std::free(data);
  return out;
}

// A bounce is sent as 8bit text and needs its leading dots doubled. Other kinds are sent in
// base64, whose alphabet has no dot. Only the base64 way uses cgi, which is why BounceBody can
// pass a null one.
std::string GeneratedPlainPart(CGI *cgi, int32_t kind, const std::string &text, int32_t automailnochar) {
  // A plain text shows a reference as its letters: one EUC-KR lacks sends the text in UTF-8.
  const bool utf8 = !automailnochar && HoldsTextBeyondEucKr(text);
  // The declared charset and the bytes have to agree, so both depend on utf8.
  const std::string bytes = utf8 ? StoredTextToUtf8(text) : text;
  return GeneratedMimeBlock(kind, automailnochar, utf8 ? "UTF-8" : "EUC-KR") +
         (kind == GENMIME_BOUNCE ? DotStuff(bytes) : GeneratedBase64(cgi, bytes));
}

std::string AccountAddress(const std::string &id, const std::string &domain) {
  if (domain.find('@') != std::string::npos) {
    return domain;
  }
  return id + "@" + domain;
}

std::string GeneratedHead(int64_t now, const std::string &sender, int32_t sendtrycount, const std::string &recipient,
                          char kind, const std::string &subject) {
  const char trydigit = static_cast<char>('0' + TryDigitOf(sendtrycount));
  // The order matters to readers of a head: the bounce writers take the time from its first line,
  // and PostErrorMail may take a recipient from the third. In this code kind is E for bounces, F
  // for forwarded copies and A for replies, notices and warnings.
  return HeadTimeLine(now) + HeadSenderLine(sender.c_str(), nullptr) +
         HeadRecipientLine(trydigit, recipient.c_str(), nullptr) + "\r\n" + HeadSubjectLine(kind, subject.c_str());
}

// The writers put this subject into the queue head and BounceBody puts it into the Subject field,
// so both must pass the same server_form. The server form leaves out the target.
std::string BounceSubject(const BounceFacts &f, int server_form) {
  if (server_form) {
    return GeneratedCleanText(Printf("ReturnMail (%s)", f.recvmail.c_str()).c_str());
  }
  return GeneratedCleanText(Printf("ReturnMail (%s %s)", f.recvmail.c_str(), f.target.c_str()).c_str());
}

std::string BounceBody(const BounceFacts &f, int server_form, int64_t now, int32_t rnd, const GeneratedSettings &s) {
  const std::string subject = BounceSubject(f, server_form);
  const std::string sendmail = GeneratedCleanText(f.sendmail.c_str());
  const std::string recvmail = GeneratedCleanText(f.recvmail.c_str());
  std::string out = MessageIdHead("POSTMASTER", now, rnd);
  out += Printf("From: \"POSTMASTER\" <POSTMASTER@%s>\r\n", s.domain.c_str()) + ToField(sendmail) +
         SubjectField(subject, s);
  out += "Date: " + LocalDate(now, s) + "\r\n";
  std::string text = Printf("%s\r\n\r\nSubject: %s\r\n", LPS(802), GeneratedCleanText(f.subject.c_str()).c_str());
  char date[MAIL_DATE_SIZE];
  // Two dates appear in a bounce: the Date header above holds the time of the bounce itself, this
  // line in the text the time taken from the failed mail's head.
  MakeMailTimeFromGMT(static_cast<int32_t>(f.failedtime), s.gmtshift, date, sizeof date);
  text += Printf("Date: %s\r\n", date);
  if (server_form) {
    text += Printf("Sender: <%s>\r\nReceiver: <%s>\r\n\r\nErrorCode: %d (%s)\r\n", sendmail.c_str(), recvmail.c_str(),
                   f.code, LPS(ErrorCodeTextNumber(f.code)));
  } else {
    text += Printf("Sender: %s\r\nReceiver: %s %s\r\n\r\nErrorCode: %d (%s)\r\n", sendmail.c_str(), recvmail.c_str(),
                   GeneratedCleanText(f.target.c_str()).c_str(), f.code, LPS(ErrorCodeTextNumber(f.code)));
  }
  // has_oms tells a missing server message from an empty one; an empty message still gets its
  // label and an empty line.
  if (f.has_oms) {
    text += Printf("%s\r\n%s\r\n", LPS(800), GeneratedCleanText(f.oms.c_str()).c_str());
  }
  out += GeneratedPlainPart(nullptr, GENMIME_BOUNCE, text, s.automailnochar);
  out += "\r\n.\r\n";
  return out;
}

namespace {

// The labels of the notice mails' lines, in the language of the pack.
constexpr int32_t kLpsSender = 805;
constexpr int32_t kLpsReceiver = 806;
constexpr int32_t kLpsSubject = 807;
constexpr int32_t kLpsIndex = 808;

// One "label : value" line of a notice mail.
std::string NoticeLine(int32_t label, const std::string &value) {
  return std::string(LPS(label)) + " : " + value + "\r\n";
}

// Message-ID, From, To, Subject and Date of the account's own mails.
std::string AccountHeaders(const GeneratedAccount &a, const std::string &to, const std::string &subject, int64_t now,
                           int32_t rnd, const GeneratedSettings &s) {
  std::string out = MessageIdHead(a.id.c_str(), now, rnd);
  out += FromField(a.name, AccountAddress(a.id, a.domain), s) + ToField(to) + SubjectField(subject, s);
  out += "Date: " + LocalDate(now, s) + "\r\n";
  return out;
}

// The account's own text comes first, then the server's, each set off by one empty line. That
// spacing holds only if the text passed in does not end with a line break of its own.
std::string WithAddTexts(std::string text, const GeneratedAccount &a, const GeneratedSettings &s) {
  if (!a.addtext.empty()) {
    text += "\r\n\r\n" + a.addtext;
  }
  if (!s.addtext.empty()) {
    text += "\r\n\r\n" + s.addtext;
  }
  return text;
}

}  // namespace

std::string AutoReplySubject(const std::string &subject) { return "[AutoReply] " + GeneratedCleanText(subject.c_str()); }

std::string AutoReplyBody(CGI *cgi, const GeneratedAccount &a, const std::string &sendmail, const std::string &subject,
                          const std::string &replytext, int64_t now, int32_t rnd, const GeneratedSettings &s) {
  std::string out = AccountHeaders(a, sendmail, AutoReplySubject(subject), now, rnd, s);
  out += GeneratedMimeBlock(GENMIME_HTML, s.automailnochar);
  // The reply text is sent as HTML in base64. Its lines cannot begin with a dot, so DotStuff is
  // not needed before the closing dot line.
  out += GeneratedBase64(cgi, WithAddTexts(replytext, a, s));
  out += "\r\n.\r\n";
  return out;
}

std::string NoticeSubject(const GeneratedAccount &a, const std::string &subject) {
  return "[Noti] " + GeneratedCleanText(subject.c_str()) + " (" + AccountAddress(a.id, a.domain) + ")";
}

std::string NoticeBody(CGI *cgi, const GeneratedAccount &a, const std::string &sendmail, const std::string &forward,
                       const std::string &subject, int64_t now, int32_t rnd, const GeneratedSettings &s) {
  std::string out = AccountHeaders(a, forward, NoticeSubject(a, subject), now, rnd, s);
  std::string text = std::string(LPS(803)) + "\r\n\r\n" + NoticeLine(kLpsSender, GeneratedCleanText(sendmail.c_str()));
  if (a.domain.find('@') != std::string::npos) {
    text += NoticeLine(kLpsReceiver, a.domain);
  } else {
    text += NoticeLine(kLpsReceiver, a.id + "@" + a.domain);
  }
  // Unlike the lines above, this one has no line break at its end, because WithAddTexts begins
  // each addition with two.
  text += Printf("%s : ", LPS(kLpsSubject)) + GeneratedCleanText(subject.c_str());
  out += GeneratedPlainPart(cgi, GENMIME_NOTICE, WithAddTexts(text, a, s), s.automailnochar);
  out += "\r\n.\r\n";
  return out;
}

std::string WarningBody(CGI *cgi, const GeneratedAccount &a, const std::string &subject, const std::string &html,
                        int64_t now, int32_t rnd, const GeneratedSettings &s) {
  std::string out = MessageIdHead("POSTMASTER", now, rnd);
  const std::string to = a.domain.find('@') != std::string::npos ? a.domain : std::string();
  out += Printf("From: \"POSTMASTER\" <POSTMASTER@%s>\r\n", s.domain.c_str()) + ToField(to) + SubjectField(subject, s);
  out += "Date: " + LocalDate(now, s) + "\r\n";
  out += GeneratedMimeBlock(GENMIME_HTML, s.automailnochar);
  out += GeneratedBase64(cgi, html);
  out += "\r\n.\r\n";
  return out;
}

std::string GreetingBody(CGI *cgi, const std::string &domain, const std::string &name, const std::string &admin,
                         const std::string &emailid, const std::string &subject, const std::string &html, int64_t now,
                         int32_t rnd, const GeneratedSettings &s) {
  std::string out = MessageIdHead(GeneratedCleanText(emailid.c_str()).c_str(), now, rnd);
  const std::string to = domain.find('@') != std::string::npos ? domain : std::string();
  out += FromField(name, admin, s) + ToField(to) + SubjectField(subject, s);
  out += "Date: " + LocalDate(now, s) + "\r\n";
  out += GeneratedMimeBlock(GENMIME_HTML, s.automailnochar);
  out += GeneratedBase64(cgi, html);
  out += "\r\n.\r\n";
  return out;
}

std::string SystemNoticeBody(CGI *cgi, const std::string &from, const std::string &to, const std::string &subject,
                             const std::string &text, int64_t now, int32_t rnd, const GeneratedSettings &s) {
  std::string out = MessageIdHead(s.domain.c_str(), now, rnd);
  out += "From: <" + GeneratedCleanText(from.c_str()) + ">\r\n" + ToField(to) + SubjectField(subject, s);
  out += "Date: " + LocalDate(now, s) + "\r\n";
  // The text goes through GeneratedPlainPart, so it switches to UTF-8 when it holds characters
  // that EUC-KR lacks. The HTML mails use GeneratedMimeBlock directly and stay in the charset
  // named there by default.
  out += GeneratedPlainPart(cgi, GENMIME_NOTICE, text, s.automailnochar);
  out += "\r\n.\r\n";
  return out;
}

std::string CheckNoticeSubject(const std::string &subject, const std::string &recvmail) {
  return GeneratedCleanText(Printf("[Check] %s (%s)", subject.c_str(), recvmail.c_str()).c_str());
}

std::string CheckNoticeBody(CGI *cgi, const std::string &sendmail, const std::string &recvmail,
                            const std::string &subject, int32_t sector, int64_t now, int32_t rnd,
                            const GeneratedSettings &s) {
  std::string out = MessageIdHead("POSTMASTER", now, rnd);
  out += Printf("From: \"POSTMASTER\" <POSTMASTER@%s>\r\n", s.domain.c_str()) + ToField(sendmail) +
         SubjectField(CheckNoticeSubject(subject, recvmail), s);
  out += "Date: " + LocalDate(now, s) + "\r\n";
  std::string text = std::string(LPS(804)) + "\r\n\r\n" + NoticeLine(kLpsSender, GeneratedCleanText(sendmail.c_str())) +
                     NoticeLine(kLpsReceiver, GeneratedCleanText(recvmail.c_str())) +
                     NoticeLine(kLpsSubject, GeneratedCleanText(subject.c_str())) +
                     Printf("%s : %d", LPS(kLpsIndex), sector);
  // No account stands behind a check notice, so only the server's text is added and WithAddTexts
  // is not used.
  if (!s.addtext.empty()) {
    text += "\r\n\r\n" + s.addtext;
  }
  out += GeneratedPlainPart(cgi, GENMIME_NOTICE, text, s.automailnochar);
  out += "\r\n.\r\n";
  return out;
}

// The addresses are held in the names of the files in the account's forward folder; their contents
// are not read. The id becomes part of the path and is tested first. A bad id, a missing folder
// and an empty folder give the same empty list.
std::vector<std::string> ForwardAddresses(const char *id) {
  std::vector<std::string> out;
  if (id == nullptr || !IsSafePathName(id, PATHNAME_ID)) {
    return out;
  }
  const std::string folder = std::string("./data/userd/") + id + "/forward/";
  DIR *d = opendir(folder.c_str());
  if (d == nullptr) {
    return out;
  }
  int32_t taken = 0;
  while (taken < kForwardFilesTaken) {
    const struct dirent *e = readdir(d);
    if (e == nullptr) {
      break;
    }
    const std::string path = folder + e->d_name;
    struct stat st;
    if (e->d_name[0] == '.' || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    // Counts files, not addresses: a regular file whose name yields no address still uses one of
    // the ten places, while dot files and folders do not. readdir promises no order, so with more
    // than ten files it is not fixed which ten are taken.
    ++taken;
    // GetEmail gets a writable copy with its terminator, and the address is copied into out before
    // that buffer ends with this round.
    std::vector<char> name(e->d_name, e->d_name + std::strlen(e->d_name) + 1);
    const char *address = GetEmail(name.data());
    if (address != nullptr) {
      out.emplace_back(address);
    }
  }
  closedir(d);
  return out;
}

int ReadWarningMail(std::string *subject, std::string *html) { return ReadSubjectAndHtml("./data/warning.mail", subject, html); }

// The first line of the file is the subject and the rest, up to 65535 bytes, is the HTML. If no
// line can be read the subject is none and the call still returns 1; only a file that cannot be
// opened gives 0, with subject and html left as they were.
int ReadSubjectAndHtml(const char *path, std::string *subject, std::string *html) {
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) {
    return 0;
  }
  char line[kWarningSubjectMax + 1];
  if (ReadLineFromFile(f, line, sizeof line)) {
    *subject = line;
  } else {
    *subject = "none";
  }
  *html = ReadStream(f, kWarningBodyMax);
  std::fclose(f);
  return 1;
}

// Unfolds the header lines first and then looks for Subject among the complete fields, so a
// subject spread over several lines is found whole. With last_wins set the last of several Subject
// fields counts and may have 255 bytes; otherwise the first one counts, with 127.
std::string FailedMailSubject(const char *body, size_t len, int last_wins) {
  // The header lines up to the first empty one, each with its folded continuation lines.
  std::vector<std::string> fields;
  size_t i = 0;
  while (i < len) {
    size_t end = i;
    while (end < len && body[end] != '\n') {
      ++end;
    }
    std::string line(body + i, end - i);
    // The last line may lack a line break; i then lands on len and the loop ends.
    i = end < len ? end + 1 : end;
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.empty()) {
      break;
    }
    // A line that begins with a blank or a tab continues the field before it and keeps that
    // character. As the very first line it has no field to join and is taken as a field of its
    // own.
    if ((line[0] == ' ' || line[0] == '\t') && !fields.empty()) {
      fields.back() += line;
    } else {
      fields.push_back(line);
    }
  }
  std::string result;
  for (const std::string &field : fields) {
    // NextToken changes the text it works on, so it gets a copy. After the call the copy holds the
    // field name and rest points to the value.
    std::vector<char> work(field.begin(), field.end());
    work.push_back('\0');
    char *rest = NextToken(work.data());
    if (strcasecmp(work.data(), "Subject") != 0) {
      continue;
    }
    // Decoded into the bounce's own charset (references for the characters it lacks).
    std::string decoded = DecodedHeaderText(rest != nullptr ? rest : "");
    // Ends the string at its first zero byte, so that the length limit below is applied to the
    // text that remains visible as a C string.
    decoded.resize(std::strlen(decoded.c_str()));
    result = decoded.substr(0, CutStoredText(decoded, last_wins ? kServerSubjectMax : kPostSubjectMax));
    // When only blanks are left, find_last_not_of gives npos, and adding 1 wraps it to 0, so the
    // whole string is erased.
    result.erase(result.find_last_not_of(" \t") + 1);
    if (!last_wins) {
      break;
    }
  }
  return GeneratedCleanText(result.c_str());
}

namespace {

// Passes the answer of the control call on unchanged. WriteReturnMail takes exactly 1 as a lock
// that was obtained and that it must release.
int32_t LockReturnChannel(int32_t n) {
  if (n < 0) {
    return -1;
  }
  char key[16];
  (void)std::snprintf(key, sizeof key, "%d", n);
  return systemcall(CTRL_MAILING_LOCK, key, CHANNEL_RETURN, AUTHPORT);
}

int32_t UnlockReturnChannel(int32_t n) {
  if (n < 0) {
    return -1;
  }
  char key[16];
  (void)std::snprintf(key, sizeof key, "%d", n);
  return systemcall(CTRL_MAILING_UNLOCK, key, CHANNEL_RETURN, AUTHPORT) < 0 ? -1 : 0;
}

}  // namespace

ReturnQueueOps ServerReturnQueueOps() {
  return ReturnQueueOps{realcreateidx, realremoveidx, LockReturnChannel, UnlockReturnChannel};
}

// The default set of queue operations. A CGI or MAILSERVER object whose returnops is set uses that
// set instead, so the writers do not depend on the real queue functions.
ReturnQueueOps return_env = ServerReturnQueueOps();

// Queues one mail and returns its index, or -1 with the files removed. With body_from the body is
// read from that file and the body argument is ignored; this is how forwarded copies are made
// without building a text.
int32_t WriteReturnMail(const ReturnQueueOps &ops, const std::string &head, const std::string &body,
                        const char *body_from) {
  std::string bytes = body_from != nullptr ? std::string() : body;
  if (body_from != nullptr && !ReadWholeFile(body_from, &bytes)) {
    return -1;
  }
  // A queued body ends with its end-of-data line, also the copy of a mail stored without one.
  const size_t t = bytes.size() < 5 ? bytes.size() : 5;
  // The last five bytes are enough to recognise the end mark, which is a line break, a dot and a
  // line break. A shorter body is passed whole.
  bytes += StoredEndToAppend(static_cast<int64_t>(bytes.size()), bytes.data() + bytes.size() - t, t);
  char fn[MAILPATH_SIZE];
  char fn_head[MAILPATH_SIZE];
  int32_t index = -1;
  // An index for which no folder and file names can be made is passed over and the next one is
  // tried. A failure to get an index at all ends the search at once.
  for (int32_t tries = 0; tries < kIndexTries; ++tries) {
    const int32_t n = ops.create_index(CTRL_IDX_GENERATED);
    if (n < 0) {
      return -1;
    }
    if (MakeRealMailFolder("", "", 0, 0, n, QUEUE_RETURN, fn, fn_head, 1) == 1) {
      index = n;
      break;
    }
  }
  if (index < 0) {
    return -1;
  }
  // The mail is written even when the lock was not obtained; locked only decides whether there is
  // something to release.
  const int locked = ops.lock(index) == 1;
  // Body first: a queue run that finds the head finds its body.
  const int ok = WriteDurableFile(fn, bytes.data(), bytes.size(), 1) &&
                 WriteDurableFile(fn_head, head.data(), head.size(), 1);
  // Both names are removed whichever write failed, because WriteDurableFile can return 0 after its
  // rename, when only the folder sync failed. A head left behind would belong to an index that is
  // given back below.
  if (!ok) {
    (void)unlink(fn);
    (void)unlink(fn_head);
  }
  if (locked) {
    (void)ops.unlock(index);
  }
  if (!ok) {
    (void)ops.remove_index(index);
    return -1;
  }
  // The queue is woken after both files are in place and the lock is released, so a run that
  // starts at once can take the mail.
  WakeQueueRole(ROLE_RETURN, index, nullptr);
  return index;
}

// ---- the session object's writers ----

namespace {

// A forwarded copy that could not be queued is no silent loss: the account's owner and the
// administrator read why in the logs.
void ForwardCopyFailed(const char *id, const std::string &to, int32_t sector) {
  WriteLog(LOGFNw, 0, "W: Forwarded copy can not be queued. (ID:%s to:%s fn:%d)\n", id, to.c_str(), sector);
  WriteLog(LOGFNe, 0, "System: Forwarded copy can not be queued. (ID:%s to:%s fn:%d)\n", id, to.c_str(), sector);
}

ReturnQueueOps OpsOf(const CGI *cgi) { return cgi->returnops != nullptr ? *cgi->returnops : return_env; }

int64_t Now(const CGI *) { return static_cast<int64_t>(std::time(nullptr)); }

// Name and added text come from the session data already loaded, not from a lookup by id, so id
// must be the account that is loaded. Without valid data both stay empty and the mail is built
// without them.
GeneratedAccount LoadedAccount(const CGI *cgi, const char *id, const char *domain) {
  GeneratedAccount a;
  a.id = id != nullptr ? id : "";
  a.domain = domain != nullptr ? domain : "";
  if (cgi->valideuserdata && cgi->session != nullptr) {
    a.name = cgi->session->Name;
    a.addtext = cgi->session->AddText;
  }
  return a;
}

}  // namespace

void CGI::RealErrorMail(const char *sendmail, const char *recvmail, const char *domain, const char *Subject,
                        int32_t code, const char *oms, FILE *rfp_head, FILE *rfp) {
  const GeneratedSettings s = GeneratedSettingsNow();
  // Both addresses are tested, so recvmail is neither null nor empty when it is copied below. rfp
  // must be given but is not read, since the subject comes in as an argument.
  if (s.cancelreply || rfp_head == nullptr || rfp == nullptr || GeneratedSenderRefused(sendmail, s.domain) ||
      GeneratedSenderRefused(recvmail, s.domain)) {
    return;
  }
  BounceFacts f;
  f.sendmail = sendmail;
  f.recvmail = recvmail;
  f.target = domain != nullptr ? domain : "";
  f.subject = Subject != nullptr ? Subject : "";
  // The head's position is restored for the caller. A line that does not begin with a number gives
  // time 0.
  f.failedtime = std::atol(FirstLine(rfp_head, 1).c_str());
  f.code = code;
  f.has_oms = oms != nullptr;
  f.oms = oms != nullptr ? oms : "";
  const int64_t now = Now(this);
  // The recipient of the bounce is the sender of the failed mail. Its own sender, POSTMASTER, is
  // one that GeneratedSenderRefused turns away, so a bounce that fails does not lead to another.
  const std::string head = GeneratedHead(now, "POSTMASTER@" + s.domain, s.sendtrycount, f.sendmail, 'E', BounceSubject(f, 0));
  (void)WriteReturnMail(OpsOf(this), head, BounceBody(f, 0, now, RandomNumber(), s), nullptr);
}

// Works from file names where RealErrorMail works from open streams, and finds the subject in the
// mail itself. A head or body file that cannot be opened does not stop the bounce; the facts it
// would have given keep their defaults.
void CGI::PostErrorMail(const char *sendmail, const char *recvmail, const char *id, int32_t code, const char *oms,
                        const char *rfn_head, const char *rfn) {
  const GeneratedSettings s = GeneratedSettingsNow();
  if (s.cancelreply || rfn_head == nullptr || rfn == nullptr || GeneratedSenderRefused(sendmail, s.domain) ||
      GeneratedSenderRefused(recvmail, s.domain)) {
    return;
  }
  BounceFacts f;
  f.sendmail = sendmail;
  f.recvmail = recvmail;
  f.target = id != nullptr ? id : "";
  f.code = code;
  f.has_oms = oms != nullptr;
  f.oms = oms != nullptr ? oms : "";
  FILE *h = std::fopen(rfn_head, "rb");
  if (h != nullptr) {
    char line[1024];
    if (ReadLineFromFile(h, line, sizeof line)) {
      f.failedtime = std::atol(line);
    }
    // The conditions run in order, each read moving one line on: the second line is read only to
    // get past it, and the third takes the place of a recipient given as unknown. An empty third
    // line leaves unknown as it is.
    if (ReadLineFromFile(h, line, sizeof line) && strcasecmp(recvmail, "unknown") == 0 &&
        ReadLineFromFile(h, line, sizeof line) && line[0] != '\0') {
      f.recvmail = line;
    }
    std::fclose(h);
  }
  FILE *b = std::fopen(rfn, "rb");
  if (b != nullptr) {
    const std::string block = HeaderBlockOfStream(b);
    f.subject = FailedMailSubject(block.data(), block.size(), 0);
    std::fclose(b);
  }
  const int64_t now = Now(this);
  const std::string head = GeneratedHead(now, "POSTMASTER@" + s.domain, s.sendtrycount, f.sendmail, 'E', BounceSubject(f, 0));
  (void)WriteReturnMail(OpsOf(this), head, BounceBody(f, 0, now, RandomNumber(), s), nullptr);
}

void CGI::RealWriteReplyMail(const char * /*recvmail*/, const char *sendmail, const char *ID, const char *Domain,
                             const char *Subject) {
  const GeneratedSettings s = GeneratedSettingsNow();
  if (s.cancelreply || GeneratedSenderRefused(sendmail, s.domain) || ID == nullptr) {
    return;
  }
  // A reply is sent only when exactly one reply text is loaded, so element 0 read below exists.
  if (!valideuserdata || userdata.section400 == nullptr || userdata.section400head.AtomNum != 1) {
    return;
  }
  const GeneratedAccount a = LoadedAccount(this, ID, Domain);
  const std::string subject = Subject != nullptr ? Subject : "";
  const int64_t now = Now(this);
  // The empty sender keeps two accounts with auto reply from answering each other, because an
  // empty sender is refused at the start of this method.
  const std::string head = GeneratedHead(now, "", s.sendtrycount, sendmail, 'A', AutoReplySubject(subject));
  const std::string body = AutoReplyBody(this, a, sendmail, subject, userdata.section400[0].body, now,
                                         RandomNumber(), s);
  (void)WriteReturnMail(OpsOf(this), head, body, nullptr);
}

void CGI::RealWriteNotiMail(const char *sendmail, const char *ID, const char *Domain, const char *Subject,
                            int32_t /*sector*/, int32_t /*createtime*/) {
  const GeneratedSettings s = GeneratedSettingsNow();
  if (s.cancelreply || GeneratedSenderRefused(sendmail, s.domain) || ID == nullptr) {
    return;
  }
  const GeneratedAccount a = LoadedAccount(this, ID, Domain);
  const std::string subject = Subject != nullptr ? Subject : "";
  // Each forward address gets a mail of its own, since the address stands in both the head and the
  // To field. A mail that cannot be queued does not hold up the others.
  for (const std::string &forward : ForwardAddresses(ID)) {
    const int64_t now = Now(this);
    const std::string head = GeneratedHead(now, "", s.sendtrycount, forward, 'A', NoticeSubject(a, subject));
    const std::string body = NoticeBody(this, a, sendmail, forward, subject, now, RandomNumber(), s);
    (void)WriteReturnMail(OpsOf(this), head, body, nullptr);
  }
}

void CGI::RealWriteCheckMail(const char *sendmail, const char *recvmail, const char *Subject, int32_t sector) {
  const GeneratedSettings s = GeneratedSettingsNow();
  if (s.cancelreply || GeneratedSenderRefused(sendmail, s.domain) || recvmail == nullptr) {
    return;
  }
  const std::string subject = Subject != nullptr ? Subject : "";
  const int64_t now = Now(this);
  // The notice goes back to the sender of the checked mail; recvmail appears only in the subject
  // and the text.
  const std::string head =
      GeneratedHead(now, "", s.sendtrycount, sendmail, 'A', CheckNoticeSubject(subject, recvmail));
  const std::string body =
      CheckNoticeBody(this, sendmail, recvmail, subject, sector, now, RandomNumber(), s);
  (void)WriteReturnMail(OpsOf(this), head, body, nullptr);
}

void CGI::RealWriteForwardingMail(const char *sendmail, const char *ID, int32_t sector, int32_t /*createtime*/) {
  const GeneratedSettings s = GeneratedSettingsNow();
  // cancelreply is not looked at here: it holds back replies, notices and bounces, but not
  // forwarded copies.
  if (GeneratedSenderRefused(sendmail, s.domain) || ID == nullptr || sector < 0) {
    return;
  }
  // The index is padded to ten digits, so sector 123 is read from recv/0000000123.eml under
  // TEMPDIR.
  const std::string spool = Printf("%srecv/%010d.eml", TEMPDIR, sector);
  for (const std::string &forward : ForwardAddresses(ID)) {
    const std::string head = GeneratedHead(Now(this), "", s.sendtrycount, forward, 'F', "");
    if (WriteReturnMail(OpsOf(this), head, std::string(), spool.c_str()) < 0) {
      ForwardCopyFailed(ID, forward, sector);
    }
  }
}

// Forwards a mail from the account's store, where RealWriteForwardingMail takes it from the
// receive spool. Returns how many copies were queued; 0 can mean no forward address, no path for
// the mail, or that each copy failed, and failed copies are logged.
int32_t CGI::RealForwardMail(const char *ID, int32_t sector, int32_t /*createtime*/) {
  char body[MAILPATH_SIZE];
  char head[MAILPATH_SIZE];
  if (ID == nullptr || sector < 0 || !MakeRealMailFolder(ID, nullptr, 0, 0, sector, QUEUE_NONE, body, head, 0)) {
    return 0;
  }
  const GeneratedSettings s = GeneratedSettingsNow();
  int32_t queued = 0;
  for (const std::string &forward : ForwardAddresses(ID)) {
    const std::string trailer = GeneratedHead(Now(this), "", s.sendtrycount, forward, 'F', "");
    if (WriteReturnMail(OpsOf(this), trailer, std::string(), body) >= 0) {
      ++queued;
    } else {
      ForwardCopyFailed(ID, forward, sector);
    }
  }
  return queued;
}

void CGI::MakeWarningMail(const char *sendmail, const char *ID, const char *Domain) {
  const GeneratedSettings s = GeneratedSettingsNow();
  if (GeneratedSenderRefused(sendmail, s.domain) || ID == nullptr) {
    return;
  }
  std::string subject;
  std::string html;
  // Without a warning file no warning is sent.
  if (!ReadWarningMail(&subject, &html)) {
    return;
  }
  const GeneratedAccount a = LoadedAccount(this, ID, Domain);
  const int64_t now = Now(this);
  // The head addresses the account as ID at the server's own domain, whatever Domain holds; Domain
  // is used for the To field in WarningBody.
  const std::string head =
      GeneratedHead(now, "POSTMASTER@" + s.domain, s.sendtrycount, std::string(ID) + "@" + s.domain, 'A', subject);
  (void)WriteReturnMail(OpsOf(this), head, WarningBody(this, a, subject, html, now, RandomNumber(), s),
                        nullptr);
}

// ---- the server object's bounce ----

void MAILSERVER::RealErrorMail(const char *sendmail, const char *recvmail, int32_t code, const char *oms,
                               FILE *rfp_head, FILE *rfp) {
  const GeneratedSettings s = GeneratedSettingsNow();
  // The mailing list role has a switch of its own, so returns of mailings can be turned off while
  // ordinary bounces go on.
  const int cancelled = PROTOCOL == ROLE_LIST ? rootsession.CancelMailingReturn : rootsession.CancelReply;
  if (cancelled || rfp_head == nullptr || rfp == nullptr || GeneratedSenderRefused(sendmail, s.domain)) {
    return;
  }
  BounceFacts f;
  f.sendmail = sendmail;
  f.recvmail = recvmail != nullptr ? recvmail : "";
  f.code = code;
  f.has_oms = oms != nullptr;
  f.oms = oms != nullptr ? oms : "";
  // The head is left where the first line ended, unlike in CGI::RealErrorMail; only the position
  // of rfp is put back below.
  f.failedtime = std::atol(FirstLine(rfp_head, 0).c_str());
  const long pos = std::ftell(rfp);
  if (std::fseek(rfp, 0, SEEK_SET) == 0) {
    const std::string block = HeaderBlockOfStream(rfp);
    // Passing 1 takes the last Subject field and the longer limit, the counterpart of the server
    // form used for the subject and the body below.
    f.subject = FailedMailSubject(block.data(), block.size(), 1);
  }
  if (pos >= 0) {
    (void)std::fseek(rfp, pos, SEEK_SET);
  }
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const std::string head = GeneratedHead(now, "POSTMASTER@" + s.domain, s.sendtrycount, f.sendmail, 'E', BounceSubject(f, 1));
  const ReturnQueueOps ops = returnops != nullptr ? *returnops : return_env;
  (void)WriteReturnMail(ops, head, BounceBody(f, 1, now, RandomNumber(), s), nullptr);
}
