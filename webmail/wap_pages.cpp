// The pages of the small-phone front end, each printed as the body of one WML card (flag 1) or of
// a small HTML page (flag 0): the login form, the folder list, a folder's mails in pages of five,
// one mail, the reply and write forms, and the error line. Every link carries the session token
// after the application name and the account's ID; every text taken from the account or a mail
// is escaped for the page's language ('$' doubled in WML). The forms POST, with the form key.
// Nothing here fails or logs: a page shows what it finds (WAPPrintJob checked the bounds).
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cgi.h"
#include "config.h"
#include "language_pack.h"
#include "process.h"
#include "text_utils.h"
#include "wap_deck.h"
#include "web_login.h"

namespace {

constexpr const char *kMailTemplate = "./mailskin/template_1.html";

const char *Label(WapLabel l) { return WapText(l, SPECLANGUAGE); }

// The printer of one page's elements in the form of the request.
struct Deck {
  CGI *c;
  int wml;

  std::string Esc(const std::string &s) const { return WapEscape(wml, s); }
  // The application's address with the session token: where links and forms go.
  std::string Base() const { return std::string(PGNAME) + std::string(c->sessionauth, strnlen(c->sessionauth, sizeof c->sessionauth)); }
  std::string Href(const std::string &query) const {
    return Esc(Base() + "?ID=" + std::string(c->ID != nullptr ? c->ID : "") + "&" + query);
  }
  // One line of page text, already escaped.
  void Line(const std::string &escaped) const {
    c->sock_putstring((wml ? "<p>" + escaped + "</p>\n" : escaped + "<br>\n").c_str());
  }
  void Separator() const { Line("----------------"); }
  void Link(const std::string &href, int key, const std::string &escapedlabel) const {
    char keys[32];
    std::snprintf(keys, sizeof keys, wml ? " accesskey='%d'>%d. " : " accesskey=%d>%d. ", key, key);
    Line("<a href=\"" + href + "\"" + keys + escapedlabel + "</a>");
  }
  void Logout() const { Link(Href("Job=WAPLogout"), 9, Label(WAP_LOGOUT)); }
  void Folders() const { Link(Href("Job=WAPBoxList"), 8, Label(WAP_FOLDERS)); }
  void ListLink(int32_t box, int32_t page, int key, const std::string &escapedlabel) const {
    Link(Href("Job=WAPMailList&Box=" + std::to_string(box) + "&Page=" + std::to_string(page)), key, escapedlabel);
  }
  // A form that POSTs hidden (name, value) pairs and the typed fields (name, label) to the Job.
  void Form(const char *job, std::vector<std::pair<std::string, std::string>> hidden,
            const std::vector<std::pair<const char *, std::string>> &typed) const {
    hidden.insert(hidden.begin(), {{"ID", c->ID != nullptr ? c->ID : ""}, {"Job", job}, {WEB_FORMKEY_FIELD, c->formkey}});
    if (wml) {
      std::string out = "<do type='accept' label='" + Esc(Label(WAP_SEND)) + "'>\n<go method='post' href='" + Esc(Base()) + "'>\n";
      for (const auto &h : hidden) {
        out += "<postfield name='" + Esc(h.first) + "' value='" + Esc(h.second) + "'/>\n";
      }
      for (const auto &t : typed) {
        out += std::string("<postfield name='") + t.first + "' value='$(" + t.first + ")'/>\n";
      }
      out += "</go>\n</do>\n";
      for (const auto &t : typed) {
        out += "<p>" + t.second + "<input name='" + t.first + "' type='text'/></p>\n";
      }
      c->sock_putstring(out.c_str());
      return;
    }
    std::string out = "<form name=Form action=\"" + Esc(Base()) + "\" method=post>\n";
    for (const auto &h : hidden) {
      out += "<input name=" + Esc(h.first) + " value=\"" + Esc(h.second) + "\" type=hidden>\n";
    }
    for (const auto &t : typed) {
      out += t.second + "<input name=" + t.first + " id=" + t.first + " type=text><br>\n";
    }
    out += "<input name=accept id=send type=submit value=\"" + Esc(Label(WAP_SEND)) + "\"><br>\n</form>\n";
    c->sock_putstring(out.c_str());
  }
};

std::string Fixed(const char *text, size_t size) { return std::string(text, strnlen(text, size)); }

std::string FolderName(CGI *c, int32_t n) {
  if (n < 4) {
    return LPS(41 + n);
  }
  return Fixed(c->userdata.section200[n].DirectoryName, sizeof c->userdata.section200[n].DirectoryName);
}

std::string SenderAddress(const SECTION800 &r) {
  char address[kSenderAddressSize];
  AnalyzeSender(Fixed(r.Sender, sizeof r.Sender).c_str(), nullptr, 0, address, sizeof address);
  return address[0] != '\0' ? address : "none";
}

std::string SubjectOf(const SECTION800 &r) {
  const std::string s = Fixed(r.Subject, sizeof r.Subject);
  return s.empty() ? "-" : s;
}

}  // namespace

void CGI::WAPErrorPage(int32_t flag, const char *msg) {
  const Deck d{this, flag};
  d.Line(d.Esc(msg != nullptr ? msg : ""));
  if (!flag) {
    d.Link("/", 9, Label(WAP_LOGIN));
  }
}

void CGI::WAPLoginPage(int32_t flag) {
  const Deck d{this, flag};
  const std::string title = std::string("Kelv ") + Label(WAP_LOGIN);
  if (flag) {
    sock_putstring(("<p>" + d.Esc(title) + "</p>\n<do type='accept' label='" + d.Esc(Label(WAP_LOGIN)) +
                    "'>\n<go method='post' href='" + d.Esc(PGNAME) +
                    "'>\n<postfield name='Job' value='WAPLogin'/>\n<postfield name='ID' value='$(ID)'/>\n"
                    "<postfield name='Password' value='$(Password)'/>\n</go>\n</do>\n"
                    "<p>ID: <input name='ID' type='text'/></p>\n<p>PW: <input name='Password' type='password'/></p>\n")
                       .c_str());
    return;
  }
  sock_putstring((d.Esc(title) + "<br>\n<form name=Form action=\"" + d.Esc(PGNAME) +
                  "\" method=post>\n<input name=Job value=WAPLogin type=hidden>\nID: <input name=ID id=ID type=text>\n"
                  "PW: <input name=Password id=Password type=password>\n<input name=accept id=login type=submit value=\"" +
                  d.Esc(Label(WAP_LOGIN)) + "\">\n</form>\n")
                     .c_str());
}

void CGI::WAPBoxList(int32_t flag, const char *ID) {
  (void)ID;
  const Deck d{this, flag};
  d.Line(d.Esc(Label(WAP_MAILBOX)));
  d.Logout();
  d.Link(d.Href("Job=WAPMailWritePage"), 8, d.Esc(Label(WAP_WRITE)));
  d.Separator();
  const int32_t folders = userdata.section200 != nullptr ? userdata.section200head.AtomNum : 0;
  for (int32_t n = 0; n < folders; ++n) {
    d.ListLink(n, 0, n + 1, d.Esc(FolderName(this, n)));
  }
}

void CGI::WAPMailList(int32_t flag, const char *ID, int32_t box, int32_t page) {
  (void)ID;
  const Deck d{this, flag};
  d.Line(d.Esc(FolderName(this, box) + " p" + std::to_string(page + 1)));
  d.Logout();
  d.Folders();
  if (page >= 1) {
    d.ListLink(box, page - 1, 7, d.Esc(Label(WAP_PREVIOUS)));
  }
  d.ListLink(box, page + 1, page >= 1 ? 6 : 7, d.Esc(Label(WAP_NEXT)));
  d.Separator();
  const int32_t count = userdata.section800 != nullptr ? userdata.section800head.AtomNum : 0;
  int key = 1;
  for (const int32_t at : WapPageMails(userdata.section800, count, box, page)) {
    d.Link(d.Href("Job=WAPMailRead&mail=" + std::to_string(at) + "&Box=" + std::to_string(box) + "&Page=" +
                  std::to_string(page)),
           key++, d.Esc(SubjectOf(userdata.section800[at])));
  }
}

void CGI::RealWAPMailRead(int32_t flag, const char *ID, int32_t mail, int32_t box, int32_t page) {
  const Deck d{this, flag};
  const SECTION800 &r = userdata.section800[mail];
  d.Line(d.Esc(Label(WAP_READ)));
  d.Logout();
  d.Folders();
  d.ListLink(box, page, 7, d.Esc(FolderName(this, box)));
  d.Link(d.Href("Job=WAPMailReplyPage&Mail=" + std::to_string(mail) + "&Box=" + std::to_string(box) + "&Page=" +
                std::to_string(page)),
         6, d.Esc(Label(WAP_REPLY)));
  d.Separator();
  d.Line(d.Esc("From: " + SenderAddress(r)));
  d.Line(d.Esc(std::string(Label(WAP_SUBJECT)) + ": " + Fixed(r.Subject, sizeof r.Subject)));
  d.Separator();
  // Reading changes nothing: the mail is loaded without its read mark before a renderer asks.
  eps = nullptr;
  RealReadEmail(ID, mail, r.RecvTime, READMAIL_PEEK);
  // The read page's own reader: a body in another charset is converted into the page's EUC-KR.
  if (!flag) {
    RealPrintHtmlBodyEUCKR(ID, 0, mail, r.RecvTime);
    sock_putstring("\n");
    return;
  }
  std::string text;
  RealMailBodyText(ID, 0, mail, r.RecvTime, WAP_BODY_MAX, &text);
  std::string out = "<p>";
  size_t start = 0;
  while (start <= text.size()) {
    const size_t lf = text.find('\n', start);
    std::string line = text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    out += d.Esc(line);
    if (lf == std::string::npos) {
      break;
    }
    out += "<br/>\n";
    start = lf + 1;
  }
  out += "</p>\n";
  sock_putstring(out.c_str());
}

void CGI::WAPMailReplyPage(int32_t flag, const char *ID, int32_t mail, int32_t box, int32_t page) {
  (void)ID;
  const Deck d{this, flag};
  const SECTION800 &r = userdata.section800[mail];
  d.Line(d.Esc(Label(WAP_REPLY)));
  d.Form("WAPMailReply",
         {{"MailTemplate", kMailTemplate},
          {"To", SenderAddress(r)},
          {"Subject", "Re: " + Fixed(r.Subject, sizeof r.Subject)},
          {"Box", std::to_string(box)},
          {"Page", std::to_string(page)}},
         {{"Body", ""}});
  d.Separator();
  d.Logout();
  d.Folders();
  d.ListLink(box, page, 7, d.Esc(FolderName(this, box)));
}

void CGI::WAPMailWritePage(int32_t flag, const char *ID) {
  (void)ID;
  const Deck d{this, flag};
  d.Line(d.Esc(Label(WAP_WRITE)));
  d.Form("WAPMailWrite", {{"MailTemplate", kMailTemplate}},
         {{"To", "To: "},
          {"Subject", d.Esc(std::string(Label(WAP_SUBJECT)) + ": ")},
          {"Body", d.Esc(std::string(Label(WAP_BODY)) + ": ")}});
  d.Separator();
  d.Logout();
  d.Folders();
}
