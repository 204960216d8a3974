// The MIME body of a composed mail up to the end of its alternative part: the headers, the
// text/plain and text/html versions of the text, the mail template around the HTML text, the
// server's body header and trailer, the read-check image, the refusal link and the placeholders
// the delivering side replaces per receiver. Also SetIsHTML and the template head and tail.
//
// Error contract: see compose_run.h. A missing template, header or trailer file is no error;
// conversion problems write '?'. Header values lose CR and LF before they are written; an
// unencoded HTML part is written in transmission form (CR LF, leading dots doubled).
#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cgi.h"
#include "charset.h"
#include "compose_run.h"
#include "config.h"
#include "language_pack.h"
#include "mail_dates.h"
#include "process.h"
#include "rootsession.h"
#include "server_secret.h"
#include "wrappers.h"

namespace {

std::string Fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list copy;
  va_copy(copy, ap);
  const int n = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) {
    std::vsnprintf(&out[0], out.size() + 1, format, copy);
  }
  va_end(copy);
  return out;
}

void Raw(ComposeRun &run, const std::string &text) { (void)safefwrite(text.data(), 1, text.size(), run.bf); }

const char *Text(const char *s) { return s != nullptr ? s : ""; }

bool HasPlaceholder(const char *text) {
  return text != nullptr && (std::strstr(text, "^n") != nullptr || std::strstr(text, "^r") != nullptr);
}

// Whether the delivering side fills the receiver placeholders of this mail (one copy per
// receiver with the unencoded parts), rather than the writer for its one receiver.
bool FilledPerReceiver(const ComposeRun &run) { return run.smd->MultiCheck != 0 && run.smd->RelayMailing == 0; }

// An outgoing mail to one receiver gets that receiver's address (^r) and name (^n) here, escaped
// where the text is HTML, and ^e as the delivery fills it for several receivers: empty, since the
// refusal link of ^e comes only with a mail the delivery fills; any other mail keeps them.
std::string Filled(const ComposeRun &run, const char *text, bool html = false) {
  std::string s = Text(text);
  const SMTPMAILDATA &m = *run.smd;
  if (m.MailType != MAILTYPE_OUTGOING || FilledPerReceiver(run) || m.RelayMailing != 0 || run.total != 1 ||
      (!HasPlaceholder(text) && s.find("^e") == std::string::npos)) {
    return s;
  }
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const char mark = s[i] == '^' && i + 1 < s.size() ? s[i + 1] : '\0';
    if (mark == 'r' || mark == 'n') {
      const std::string value = mark == 'r' ? run.rm[0].RecvMail : run.rm[0].RecvName;
      out += html ? StoredTextAsHtml(value) : value;
      ++i;
    } else if (mark == 'e') {
      ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The subject of a mail filled per receiver: the encoded text around each placeholder, which
// stands alone between blanks on the Subject line itself, so that the delivering side puts an
// encoded word in its place.
std::string SubjectWithPlaceholders(const ComposeRun &run, const std::string &subject, bool convert) {
  std::string out;
  std::string piece;
  auto flush = [&] {
    if (!piece.empty()) {
      out += (out.empty() ? "" : " ") + EncodedWordsLine(ComposeHeaderValue(run, piece.c_str(), convert));
      piece.clear();
    }
  };
  for (size_t i = 0; i < subject.size(); ++i) {
    if (subject[i] == '^' && i + 1 < subject.size() && (subject[i + 1] == 'r' || subject[i + 1] == 'n')) {
      flush();
      out += (out.empty() ? "^" : " ^") + std::string(1, subject[i + 1]);
      ++i;
    } else {
      piece.push_back(subject[i]);
    }
  }
  flush();
  return out;
}

std::string CheckUrl() {
  if (rootsession.CHECKDOMAIN[0] != '\0') {
    return Fmt("http://%s:%d/%s", ComposeOneLine(rootsession.CHECKDOMAIN).c_str(), HTTPPORT, PGNAME);
  }
  return Fmt("http://127.0.0.1:%d/%s", HTTPPORT, PGNAME);
}

// The body header or trailer block: "\r\n\r\n" and the file's text when it holds two bytes or
// more, converted for the mail; "" otherwise.
std::string BlockText(const ComposeRun &run, const char *path) {
  FILE *f = OpenLowerCased(path, "rb");
  if (f == nullptr) {
    return std::string();
  }
  char buf[2048];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  safefclose(f);
  buf[n] = '\0';
  return std::strlen(buf) >= 2 ? "\r\n\r\n" + ComposeBodyText(run, buf) : std::string();
}

void PutBlock(CGI *cgi, ComposeRun &run, const char *path, int32_t mode) {
  const std::string text = BlockText(run, path);
  if (!text.empty()) {
    ComposePut(cgi, run, "\r\n\r\n", mode);
    ComposePut(cgi, run, text.c_str() + 4, mode);
  }
}

std::string FirstAddress(const ComposeRun &run) { return run.total > 0 ? run.rm[0].RecvMail : std::string(); }

// One address field of receivers [from, to) of the run, after the leading pieces given; "" when
// it names nobody.
std::string ReceiverField(const ComposeRun &run, const char *name, const std::string &lead, long from, long to) {
  HeaderField f(name);
  bool any = !lead.empty();
  if (any) {
    f.Token(lead);
  }
  for (long i = from; i < to && i < run.total; ++i) {
    const RECVMAIL &r = run.rm[static_cast<size_t>(i)];
    if (any) {
      f.Token(",", true);
    }
    f.Mailbox(ComposeHeaderValue(run, r.RecvName, true), r.RecvMail);
    any = true;
  }
  return any ? f.str() : std::string();
}

void WriteHeaders(CGI *cgi, ComposeRun &run) {
  (void)cgi;
  const SMTPMAILDATA &m = *run.smd;
  const std::string from = ComposeOneLine(m.From);
  const bool relay = m.RelayMailing != 0;
  std::string out = Fmt("Message-ID: <%lld.%ld-%s>\r\n", static_cast<long long>(run.mailtime), run.tag, from.c_str());
  out += "Reply-To: <" + ComposeOneLine(m.ReplyTo != nullptr ? m.ReplyTo : m.From) + ">\r\n";
  if (relay && RELAYPLAIN) {
    out += "From: \"" + ComposeOneLine(m.FromName) + "\" <" + from + ">\r\n";
  } else {
    out += HeaderField("From").Mailbox(ComposeHeaderValue(run, m.FromName, true), from).str();
  }
  if (relay || (m.MultiCheck && m.SepReceiver)) {
    out += "To: <^r>\r\n";
  } else {
    const std::string list = ComposeOneLine(m.ShownTo);
    out += ReceiverField(run, "To", list.empty() ? list : "<" + list + ">", 0, run.to);
    out += ReceiverField(run, "Cc", "", run.to, run.to + run.cc);
  }
  // Only a draft, which never leaves the mailbox, names its blind receivers: it opens with them.
  if (m.MailType == MAILTYPE_COPY && m.DraftBcc && !relay) {
    const long first = run.to + run.cc;
    out += ReceiverField(run, "Bcc", "", first, first + run.bcc);
  }
  if (relay && RELAYPLAIN) {
    std::string subject = ComposeOneLine(m.Subject);
    const bool marked = subject.find("^a") != std::string::npos || subject.find("^d") != std::string::npos;
    out += "Subject: " + subject + (RELAYSAME && !marked ? "^d" : "") + "\r\n";
  } else if (FilledPerReceiver(run) && HasPlaceholder(m.Subject)) {
    out += "Subject: " + SubjectWithPlaceholders(run, ComposeOneLine(m.Subject), m.IsForeign == 0) + "\r\n";
  } else {
    out += HeaderField("Subject").Text(ComposeHeaderValue(run, Filled(run, m.Subject).c_str(), m.IsForeign == 0)).str();
  }
  char date[64];
  MakeMailTimeFromGMT(static_cast<int32_t>(run.mailtime), GMTSHIFT, date, sizeof date);
  out += std::string("Date: ") + date + "\r\n";
  if (m.Priority == 1) {
    out += "X-Priority: 1\r\n";
  }
  out += Fmt("X-Mailer: %s %s%s\r\n", SZAPPNAME, KELVVERSIONSTR, relay ? " RM" : "");
  out += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n    boundary=\"" + run.boundary1 + "\"\r\n";
  out += "\r\nThis is a multi-part message in MIME format.\r\n\r\n--" + run.boundary1 +
         "\r\nContent-Type: multipart/alternative;\r\n    boundary=\"" + run.boundary2 + "\"\r\n";
  Raw(run, out);
}

std::string Charset(const ComposeRun &run) {
  const std::string cs = ComposeOneLine(run.smd->CS);
  if (run.utf8 && strcasecmp(cs.c_str(), "UTF-8") != 0) {
    return "UTF-8";  // the text holds characters EUC-KR lacks
  }
  return cs.empty() ? std::string(LPS(1)) : cs;
}

void WriteTextPart(CGI *cgi, ComposeRun &run) {
  const SMTPMAILDATA &m = *run.smd;
  // Placeholders the delivering side fills must stay readable: the part goes quoted-printable,
  // which keeps them whole and every line within bounds however long the typed lines are.
  const bool plain = FilledPerReceiver(run) && (HasPlaceholder(m.Body) || HasPlaceholder(m.BodyHead) ||
                                                HasPlaceholder(m.BodyTail));
  Raw(run, "\r\n--" + run.boundary2 + "\r\nContent-Transfer-Encoding: " + (plain ? "quoted-printable" : "base64") +
               "\r\nContent-Type: text/plain; charset=\"" + Charset(run) + "\"\r\n\r\n");
  std::string text = ComposeBodyText(run, Filled(run, m.BodyHead).c_str());
  if (m.MailType != MAILTYPE_ARTICLE) {
    text += BlockText(run, "./data/bodyheader.txt");
  }
  text += m.IsForeign ? Filled(run, m.Body) : ComposeBodyText(run, Filled(run, m.Body).c_str());
  text += ComposeBodyText(run, Filled(run, m.BodyTail).c_str());
  if (plain) {
    QpWriter qp;
    const std::string lines = qp.Put(text);
    Raw(run, lines);
    Raw(run, lines.size() >= 2 && lines.compare(lines.size() - 2, 2, "\r\n") == 0 ? "" : "\r\n");
    return;
  }
  cgi->RealStartBase64(run.bf, nullptr, 0);
  ComposePut(cgi, run, text.c_str(), 0);
  cgi->RealEndBase64();
}

// The refusal sentences (the Korean one, EUC-KR bytes converted like any text, unless the
// server speaks English) with the link.
void WriteRefusal(CGI *cgi, ComposeRun &run, const std::string &link) {
  if (SPECLANGUAGE == 0) {
    const std::string korean = "\r\n<br><br><center>\xbe\xd5\xc0\xb8\xb7\xce \xb8\xde\xc0\xcf\xc0\xbb "
                               "\xb9\xde\xc1\xf6 \xbe\xca\xc0\xb8\xbd\xc3\xb7\xc1\xb8\xe9 <a href=" +
                               link + "><b><u>\xbc\xf6\xbd\xc5\xb0\xc5\xba\xce</u></b></a> "
                               "\xb8\xb5\xc5\xa9\xb8\xa6 \xb4\xad\xb7\xaf \xc1\xd6\xbc\xbc\xbf\xe4.</center>\r\n";
    ComposePut(cgi, run, ComposeBodyText(run, korean.c_str()).c_str(), 0);
  }
  ComposePut(cgi, run,
             ("\r\n<br><br><center>To refuse any mails further, click this <a href=" + link +
              "><b><u>REFUSE</u></b></a> link.</center>\r\n").c_str(),
             0);
}

// The read-check image and the refusal link of an ordinary mail.
void WriteChecks(CGI *cgi, ComposeRun &run) {
  const SMTPMAILDATA &m = *run.smd;
  const std::string url = CheckUrl();
  const std::string id = ComposeUserId(cgi);
  const std::string sender = ComposeUrlValue(ComposeOneLine(m.SenderEmail).c_str());
  const std::string rcv = m.MultiCheck ? std::string("^r") : ComposeUrlValue(FirstAddress(run).c_str());
  // Each receiver's links carry his key: made here for the one address they name, else by the
  // delivery (^k). Without the server's key they carry none and are refused.
  std::string key = "^k";
  if (!m.MultiCheck) {
    (void)LinkKeyTag(m.ReadCheckSector, run.mailtime, FirstAddress(run).c_str(), &key);
  }
  const std::string common = Fmt("%s?RN=%s&FN=%d&RT=%lld&K=%s", url.c_str(), ComposeUrlValue(id.c_str()).c_str(),
                                 m.ReadCheckSector, static_cast<long long>(run.mailtime), key.c_str());
  if (m.UsingID && m.ReadCheckSector >= 0) {
    ComposePut(cgi, run,
               ("\r\n<img src=" + common + "&RM=" + rcv + "&SM=" + sender + " width=0 height=0 border=0>\r\n").c_str(),
               1);
  }
  if (REFUSECHECK == 1 && m.ReadCheckSector >= 0) {
    const std::string link = common + "&DN=" + rcv + "&SM=" + sender +
                             "&session=no&next=khtmls/midrefusingconfirmlink.html";
    WriteRefusal(cgi, run, link);
  }
}

// The read-check image and refusal link of a relay mailing, with the delivering side's marks.
void WriteRelayChecks(CGI *cgi, ComposeRun &run) {
  const SMTPMAILDATA &m = *run.smd;
  if (m.ReadCheckSector < 0) {
    return;
  }
  const std::string common = Fmt("%s?RN=%s&FN=%d&RT=%lld&K=^k", CheckUrl().c_str(),
                                 ComposeUrlValue(ComposeUserId(cgi).c_str()).c_str(), m.ReadCheckSector,
                                 static_cast<long long>(run.mailtime));
  const std::string sender = ComposeUrlValue(ComposeOneLine(m.SenderEmail).c_str());
  if (RELAYCHECK == 1 || RELAYMAILING == 1) {
    ComposePut(cgi, run,
               ("\r\n<img src=" + common + "&RM=^c&SM=" + sender + "&IDX=^i width=0 height=0 border=0>\r\n").c_str(), 0);
  }
  if (REFUSECHECK != 0) {
    const std::string link =
        common + "&DN=^c&SM=" + sender + "&IDX=^i&session=no&next=khtmls/midrefusingconfirmlink.html";
    WriteRefusal(cgi, run, link);
  }
}

void WriteHtmlPart(CGI *cgi, ComposeRun &run) {
  SMTPMAILDATA &m = *run.smd;
  const bool relay = m.RelayMailing != 0;
  if (relay) {
    Raw(run, "\r\n--" + run.boundary2 + "\r\nContent-Transfer-Encoding: quoted-printable\r\n");
  } else {
    Raw(run, "\r\n--" + run.boundary2 + "\r\nContent-Transfer-Encoding: " + (m.MultiCheck ? "quoted-printable" : "base64") +
                 "\r\nContent-Type: text/html; charset=\"" + Charset(run) + "\"\r\n\r\n");
  }
  cgi->RealStartBase64(run.bf, nullptr, 0);
  cgi->multicheck_flag = m.MultiCheck ? 1 : 0;
  WriteLinkTable(cgi, run);
  if (relay) {
    ComposePut(cgi, run, "^b\r\n", 0);
    WriteRelayChecks(cgi, run);
  } else {
    const char *tmpl = cgi->search("MailTemplate");
    cgi->RealPrintTemplateHead(tmpl);
    ComposePut(cgi, run, ComposeBodyText(run, Filled(run, m.BodyHead, true).c_str()).c_str(), 1);
    const int32_t mode = m.IsHTML ? 0 : 2;
    if (m.MailType != MAILTYPE_ARTICLE) {
      PutBlock(cgi, run, "./data/bodyheader.txt", mode);
    }
    ComposePut(cgi, run, "<br>\r\n", 0);
    const std::string body = Filled(run, m.Body, true);
    ComposePut(cgi, run, m.IsForeign ? body.c_str() : ComposeBodyText(run, body.c_str()).c_str(), mode);
    ComposePut(cgi, run, ComposeBodyText(run, Filled(run, m.BodyTail, true).c_str()).c_str(), 1);
    if (m.MailType != MAILTYPE_ARTICLE) {
      PutBlock(cgi, run, "./data/bodytrailer.txt", 1);
      WriteChecks(cgi, run);
    }
  }
  cgi->RealPrintTemplateTail();
  cgi->RealEndBase64();
  cgi->multicheck_flag = 0;
  if (cgi->RecvMail[0] == '\0' && run.total > 0) {
    (void)safestrlcpy(cgi->RecvMail, run.rm[0].RecvMail);
    (void)safestrlcpy(cgi->RecvName, run.rm[0].RecvName);
  }
  Raw(run, "\r\n--" + run.boundary2 + "--\r\n\r\n");
}

}  // namespace

std::string ComposeBodyText(const ComposeRun &run, const char *text) {
  if (text == nullptr) {
    return std::string();
  }
  // The references of characters EUC-KR lacks become the characters themselves.
  return run.utf8 ? StoredTextToUtf8(text) : std::string(text);
}

HeaderText ComposeHeaderValue(const ComposeRun &run, const char *text, bool convert) {
  const std::string value = ComposeOneLine(text);
  if (!convert) {
    const std::string cs = ComposeOneLine(run.smd->CS);
    return HeaderText{value, cs.empty() ? std::string(LPS(1)) : cs};
  }
  return StoredHeaderText(value, LPS(1), run.utf8);
}

void ComposePut(CGI *cgi, ComposeRun &run, const char *text, int32_t mode) {
  if (text == nullptr || *text == '\0') {
    return;
  }
  (void)run;
  cgi->bodytype = mode;
  cgi->RealWriteBase64(text);
}

int32_t WriteComposedParts(CGI *cgi, ComposeRun &run) {
  const SMTPMAILDATA &m = *run.smd;
  if (m.RelayMailing > 1 || (m.RelayMailing == 1 && RELAYPARSE == 0)) {
    Raw(run, "^m");
    return 0;
  }
  WriteHeaders(cgi, run);
  if (m.RelayMailing == 0) {
    WriteTextPart(cgi, run);
  }
  WriteHtmlPart(cgi, run);
  WriteAttachmentParts(cgi, run);
  return 0;
}

long CGI::SetIsHTML() {
  const char *v = search("HtmlText");
  const long html = v != nullptr && v[0] == '1' ? 1 : 0;
  if (valideuserdata == 1 && session != nullptr && session->HTMLOption != html) {
    session->HTMLOption = static_cast<int8_t>(html);
    cud = cud1 = 1;
  }
  return html;
}

void CGI::RealPrintTemplateHead(const char *fn) {
  if (emfp != nullptr) {
    safefclose(emfp);
    emfp = nullptr;
  }
  if (fn != nullptr && IsMailTemplateName(fn)) {
    emfp = OpenLowerCased(fn, "rb");
  }
  ComposeRun *run = composerun;
  auto put = [&](const std::string &text) {
    if (run != nullptr) {
      ComposePut(this, *run, text.c_str(), 0);
    } else {
      bodytype = 0;
      RealWriteBase64(text.c_str());
    }
  };
  if (emfp == nullptr) {
    put("<html><body>\r\n");
    return;
  }
  std::string out;
  int c;
  while ((c = std::fgetc(emfp)) != EOF) {
    if (c != '$') {
      out.push_back(static_cast<char>(c));
      continue;
    }
    char four[5] = {};
    const size_t n = std::fread(four, 1, 4, emfp);
    if (n == 4 && strncasecmp(four, "msg;", 4) == 0) {
      break;
    }
    out.push_back('$');
    out.append(four, n);
  }
  put(out);
}

void CGI::RealPrintTemplateTail() {
  ComposeRun *run = composerun;
  std::string out = "</body></html>\r\n";
  if (emfp != nullptr) {
    out.clear();
    int c;
    while ((c = std::fgetc(emfp)) != EOF) {
      out.push_back(static_cast<char>(c));
    }
    safefclose(emfp);
    emfp = nullptr;
  }
  if (run != nullptr) {
    ComposePut(this, *run, out.c_str(), 0);
  } else {
    bodytype = 0;
    RealWriteBase64(out.c_str());
  }
}
