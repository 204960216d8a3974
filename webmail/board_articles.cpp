// The article Jobs of a board: NoteWrite (new article or reply), NoteModify, NoteDelete,
// NoteAddCount and NoteIsWrite, with the article writer RealProcessNoteWriteCore. The dispatcher
// opened the board under its lock (NoteWrite: as a view, without it) and put the requester's right
// into boardhead.permision.
//
// An article is written by the mail writer into the board's store and its record inserted and
// saved here, so a failure leaves neither files, index nor record behind. A new article's files
// are written before the board lock is taken, so that writers wait for each other only while a
// record is added. A modified article is
// written whole under a scratch index and renamed over the old body and head, which keep their
// names; the old ones come back when the index cannot be saved. A member's article keeps an owner
// mark instead of a password (board_rules.h); guests' passwords are compared in constant time.
//
// Error contract: every refusal prints its page and gives 0; refusals of a password and the
// failures of the disk are logged to the web log.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board_list.h"
#include "board_list_files.h"
#include "board_password_guard.h"
#include "board_rules.h"
#include "cgi.h"
#include "charset.h"
#include "compose_flow.h"
#include "compose_mail.h"
#include "config.h"
#include "durable_files.h"
#include "language_pack.h"
#include "log.h"
#include "mail_selection.h"
#include "random_source.h"
#include "rootsession.h"
#include "sockets.h"
#include "store_paths.h"
#include "template_engine.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

constexpr size_t kSubjectMax = 240;
// The answer lines of a post and of a change.
constexpr int32_t kLpsArticlePosted = 378;
constexpr int32_t kLpsArticleChanged = 460;
constexpr int32_t kLpsArticlesDeleted = 618;
constexpr size_t kNoticeSubjectMax = 255;

template <size_t N>
std::string Fixed(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

const char *Ip(const CGI *c) { return c->ipstr != nullptr ? c->ipstr : ""; }
const char *Who(const CGI *c) { return c->ID != nullptr ? c->ID : ""; }

// The subject of an article as typed: at most 240 bytes, "none" when empty. Every page prints
// it through the page escape, so markup characters need not leave it.
std::string ArticleSubject(CGI *c) {
  const std::string s = BoardField(c->search("subject"), BOARD_FIELD_TEXT);
  return s.empty() ? "none" : s.substr(0, CutStoredText(s, kSubjectMax));
}

// The record's sender text: name, money and wname for a board whose name begins with 'c',
// "name" <email> for any other.
std::string SenderText(CGI *c, const std::string &name, const std::string &email) {
  if (c->bl->activefn[0] == 'c' || c->bl->activefn[0] == 'C') {
    return name + "|" + BoardField(c->search("money"), BOARD_FIELD_SENDER) + "|" +
           BoardField(c->search("wname"), BOARD_FIELD_SENDER);
  }
  return "\"" + name + "\" <" + email + ">";
}

std::string AdminAddress(const CGI *c) {
  std::string admin = Fixed(c->boardhead.admin);
  if (admin.empty()) {
    admin = Fixed(rootsession.EMAILID);
  }
  return admin.empty() ? std::string() : BoardField(admin.c_str(), BOARD_FIELD_TEXT) + "@" + Fixed(rootsession.DOMAINNAME);
}

// Body and head paths of an article of the open board.
bool ArticlePaths(CGI *c, int32_t sector, std::string *body, std::string *head) {
  char b[MAILPATH_SIZE];
  char h[MAILPATH_SIZE];
  if (MakeRealMailFolder(nullptr, c->bl->activefn, 1, 0, sector, QUEUE_NONE, b, h, 0) != 1) {
    return false;
  }
  *body = b;
  *head = h;
  return true;
}

// The mail to the board's administrator (notimail 2, 3) and to a logged-in writer (1, 3); never
// to an address the request names.
void SendNoticeMail(CGI *c, const std::string &name, const std::string &email, const std::string &subject,
                    long tag) {
  const int32_t mode = c->boardhead.notimail;
  std::string to;
  if (mode == 2 || mode == 3) {
    const std::string admin = AdminAddress(c);
    to += admin.empty() ? "" : admin + "\r\n";
  }
  if ((mode == 1 || mode == 3) && c->ID != nullptr && c->ID[0] != '\0') {
    to += std::string(c->ID) + "@" + Fixed(rootsession.DOMAINNAME) + "\r\n";
  }
  if (to.empty()) {
    return;
  }
  std::string from = email;
  if (from.empty()) {
    from = c->ID != nullptr && c->ID[0] != '\0' ? std::string(c->ID) + "@" + Fixed(rootsession.DOMAINNAME)
                                                : AdminAddress(c);
  }
  const std::string title = ComposeCutWhole(
      "[Board:" + BoardField(Fixed(c->boardhead.name).c_str(), BOARD_FIELD_TEXT) + "] " + subject, kNoticeSubjectMax);
  const std::string head = "<ul type='disk'><li>Name: " + PageText(name) + "<li>Subject: " +
                           PageText(subject) + "</ul>";
  const std::string body = c->search("Body") != nullptr ? c->search("Body") : "";
  SMTPMAILDATA &m = c->smd;
  m = SMTPMAILDATA{};
  m.IsHTML = static_cast<int32_t>(c->SetIsHTML());
  m.Subject = title.c_str();
  m.BodyHead = head.c_str();
  m.From = from.c_str();
  m.SenderEmail = from.c_str();
  m.FromName = name.c_str();
  m.To = to.c_str();
  m.Body = body.c_str();
  m.MailType = MAILTYPE_OUTGOING;
  m.ReadCheckSector = -1;
  m.CS = LPS(1);
  m.OrgMailIndex = -1;
  char recvname[16];
  (void)c->RealCreateMail(&m, 0, c->gtime, tag, recvname);
  // The hand-over after the connection reads only the numbers of smd.
  m.From = m.FromName = m.SenderEmail = m.ReplyTo = m.To = m.Cc = m.Bcc = nullptr;
  m.Subject = m.BodyHead = m.Body = m.BodyTail = m.CS = nullptr;
}

// A new article's record added and saved (the body's folder synced first: the mail writer syncs
// only its head's); on a failure the article's files are removed.
int InsertArticle(CGI *c, const std::string &sender, const std::string &category, const std::string &subject,
                  const std::string &password, int32_t sector, int32_t fixtop) {
  std::string body, head;
  const bool synced = ArticlePaths(c, sector, &body, &head) && SyncParentFolder(body.c_str());
  const int32_t pos = synced ? c->NoteAppend(c->board, sender.c_str(), category.c_str(), subject.c_str(),
                                             password.c_str(), sector, ATOI(c->search("redbindex")),
                                             c->smd.AddFileNum, fixtop)
                             : -1;
  if (pos >= 0) {
    return 1;
  }
  if (pos == -3) {
    // Its record may yet stand, so its files stay.
    WriteLog(LOGFNe, 0, "U(%s): Board article not confirmed. (ID:%s board:%s fn:%d)\n", Ip(c), Who(c),
             c->bl->activefn, sector);
    c->ErrorPage(LPS(307));
    return 0;
  }
  c->RemoveArticleFiles(sector, c->gtime);
  WriteLog(LOGFNe, 0, "U(%s): Board article not stored. (ID:%s board:%s fn:%d)\n", Ip(c), Who(c), c->bl->activefn,
           sector);
  c->ErrorPage(LPS(pos == -2 ? 307 : 310));
  return 0;
}

// The scratch article fresh renamed over the old one's body and head, the record changed and the
// board saved; on a failure the old files and record come back. The scratch index is given back.
int ReplaceArticle(CGI *c, const std::string &category, const std::string &subject, int32_t old, int32_t fresh,
                   int32_t fixtop) {
  std::string ob, oh, nb, nh;
  const int32_t pos = c->bl->FindIndex(old);
  bool ok = pos >= 0 && ArticlePaths(c, old, &ob, &oh) && ArticlePaths(c, fresh, &nb, &nh);
  const std::string kb = ob + ".keep";
  const std::string kh = oh + ".keep";
  const BOARDINDEX before = ok ? c->bl->boardindex[static_cast<size_t>(pos)] : BOARDINDEX{};
  (void)unlink(kb.c_str());
  (void)unlink(kh.c_str());
  ok = ok && link(ob.c_str(), kb.c_str()) == 0 && link(oh.c_str(), kh.c_str()) == 0;
  bool moved = false;
  if (ok) {
    moved = std::rename(nb.c_str(), ob.c_str()) == 0;
    ok = moved && std::rename(nh.c_str(), oh.c_str()) == 0;
  }
  ok = ok && c->NoteModify(c->board, category.c_str(), subject.c_str(), old, fresh, "", c->smd.AddFileNum, fixtop) >= 0 &&
       c->BoardSave(c->board) == 1;
  if (!ok) {
    if (moved) {
      (void)std::rename(kb.c_str(), ob.c_str());
      (void)std::rename(kh.c_str(), oh.c_str());
    }
    if (pos >= 0) {
      c->bl->boardindex[static_cast<size_t>(pos)] = before;
      c->MakeBoardListFile(c->board, old, pos);
    }
  }
  (void)unlink(kb.c_str());
  (void)unlink(kh.c_str());
  c->RemoveArticleFiles(fresh, c->gtime);
  if (!ok) {
    WriteLog(LOGFNe, 0, "U(%s): Board article not replaced. (ID:%s board:%s fn:%d)\n", Ip(c), Who(c),
             c->bl->activefn, old);
    c->ErrorPage(LPS(310));
    return 0;
  }
  return 1;
}

// The page after a change shows the board as it is now: its page list is filled again and its
// article count taken from the index (the right in force stays).
void ShowBoardAfresh(CGI *c) {
  c->bo_list.maxpage = 0;
  c->eps = nullptr;
  if (c->bl != nullptr) {
    c->boardhead.lines = c->bl->Lines();
  }
}

// Whether the requester may change or delete the article of record pos: right 9, its owner by
// his login, or the article's password typed again.
bool MayChange(CGI *c, int32_t pos, const char *typed) {
  if (c->boardhead.permision == 9) {
    return true;
  }
  if (pos < 0) {
    return false;
  }
  const BOARDINDEX &r = c->bl->boardindex[static_cast<size_t>(pos)];
  return IsBoardOwner(r.password, c->ID) || GuardedBoardPassword(c, typed, r.password, "article");
}

}  // namespace

long CGI::ProcessNoteWriteNew() { return ProcessNoteWrite(-1, nullptr); }

long CGI::ProcessNoteWrite(int32_t index, const char *password) {
  // A new article may come on a view (NoteAppend takes the lock); a modify needs the board loaded.
  if (board != 1 || bl == nullptr || (index >= 0 && bl->View()) || boardhead.permision <= 2) {
    ErrorPage(LPS(321));
    return 0;
  }
  std::string email = BoardOneAddress(search("email"));
  if (email.empty() && ID != nullptr && ID[0] != '\0') {
    email = std::string(ID) + "@" + Fixed(rootsession.DOMAINNAME);  // a member writes as himself
  }
  (void)SetCookie("boardEmail", email.c_str());
  const std::string category = BoardStoredCategory(search("category"));
  const char *fix = search("FixTop");
  const int32_t pin = fix != nullptr && fix[0] == '1' ? 1 : (fix != nullptr && fix[0] == '2' ? 2 : 0);
  const std::string name = BoardField(search("name"), BOARD_FIELD_NAME);
  if (name.empty()) {
    ErrorPage(LPS(308));
    return 0;
  }
  (void)SetCookie("boardName", name.c_str());
  if (!BoardPasswordTypeable(search("Password"))) {
    ErrorPage(LPS(301));
    return 0;
  }
  PrintHeadCommentOnce();
  sock_printf("<html lang=\"%s\">\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=%s\">\n"
              "</head>\n<body>\n<font size=2 color='#808080'>\n",
              LPS(531), LPS(1));
  const long r = RealProcessNoteWriteCore(email.c_str(), category.c_str(), name.c_str(), index, password,
                                          boardhead.permision == 9 ? pin : -1);
  sock_putstring("</font>\n</body>\n</html>\n");
  ShowBoardAfresh(this);
  if (r != 0) {
    SetSaveAnswer(index >= 0 ? kLpsArticleChanged : kLpsArticlePosted);
  }
  return r;
}

long CGI::RealProcessNoteWriteCore(const char *email, const char *category, const char *name, int32_t oldsector,
                                   const char *password, int32_t fixtop) {
  (void)password;  // checked by the caller before anything is written
  smd = SMTPMAILDATA{};
  const long tag = RandomNumber();
  const std::string subject = ArticleSubject(this);
  const std::string to = ID != nullptr ? BoardField(search("To"), BOARD_FIELD_TEXT) : std::string();
  const std::string body = search("Body") != nullptr ? search("Body") : "";
  const std::string from = email != nullptr ? email : "";
  const std::string fromname = name != nullptr ? name : "";
  smd.IsHTML = static_cast<int32_t>(SetIsHTML());
  smd.From = from.c_str();
  smd.SenderEmail = from.c_str();
  smd.FromName = fromname.c_str();
  smd.To = to.c_str();
  smd.Subject = subject.c_str();
  smd.Body = body.c_str();
  smd.MailType = MAILTYPE_ARTICLE;
  smd.ReadCheckSector = -1;
  smd.MaxMailSize = boardhead.MaxMailSize / 1024;
  smd.printoption = COMPOSE_PRINT_RECEIVERS | COMPOSE_PRINT_DOTS | COMPOSE_PRINT_DONE;
  smd.CS = LPS(1);
  smd.OrgMailIndex = -1;
  if (oldsector >= 0) {
    ReadIncludeFields(this);  // the attachments the modify form kept
    std::string ob, oh;
    smd.realrfp = ArticlePaths(this, oldsector, &ob, &oh) ? std::fopen(ob.c_str(), "rb") : nullptr;
    if (smd.realrfp == nullptr) {
      ErrorPage(LPS(133));
      return 0;
    }
  }
  char recvname[16];
  const long fresh = RealCreateMail(&smd, 1, gtime, tag, recvname);
  if (smd.realrfp != nullptr) {
    std::fclose(smd.realrfp);
    smd.realrfp = nullptr;
  }
  smd.From = smd.FromName = smd.SenderEmail = smd.To = smd.Subject = smd.Body = smd.CS = nullptr;
  if (fresh < 0) {
    return 0;
  }
  const int32_t sector = static_cast<int32_t>(fresh);
  if (oldsector < 0) {
    // A member's article is his by his login, whatever the form's password field held.
    const char *typed = search("Password");
    const std::string stored = ID != nullptr && ID[0] != '\0' ? BoardOwnerMark(ID)
                                                              : std::string(typed != nullptr ? typed : "");
    if (!InsertArticle(this, SenderText(this, fromname, from), category, subject, stored, sector, fixtop)) {
      return 0;
    }
  } else if (!ReplaceArticle(this, category, subject, oldsector, sector, fixtop)) {
    return 0;
  }
  SendNoticeMail(this, fromname, from, subject, tag);
  return 1;
}

long CGI::ProcessNoteModify() {
  const char *typed = search("Password");
  const int32_t index = ATOI(search("BoardIndex"));
  const int32_t pos = board == 1 && bl != nullptr && !bl->View() ? bl->FindIndex(index) : -1;
  const bool owner = pos >= 0 && IsBoardOwner(bl->boardindex[static_cast<size_t>(pos)].password, ID);
  if (!owner && boardhead.permision != 9 && (typed == nullptr || typed[0] == '\0')) {
    ErrorPage(LPS(301));
    return 0;
  }
  if (boardhead.permision > 2 && (pos < 0 || !MayChange(this, pos, typed))) {
    WriteLog(LOGFNw, 0, "U(%s): Note modify refused: wrong password. (ID:%s fn:%d)\n", Ip(this), Who(this), index);
    ErrorPage(LPS(301));
    return 0;
  }
  return ProcessNoteWrite(index, boardhead.permision == 9 ? "" : typed) != 0 ? 1 : 0;
}

long CGI::ProcessNoteDelete() {
  if (board != 1 || bl == nullptr || bl->View() || boardhead.permision <= 2) {
    ErrorPage(LPS(324));
    return 0;
  }
  const char *one = search("DeleteIndex");
  if (one != nullptr) {
    const int32_t index = ATOI(one);
    const char *typed = search("Password");
    const int32_t pos = bl->FindIndex(index);
    const bool owner = pos >= 0 && IsBoardOwner(bl->boardindex[static_cast<size_t>(pos)].password, ID);
    if (!owner && boardhead.permision != 9 && (typed == nullptr || typed[0] == '\0')) {
      ErrorPage(LPS(301));
      return 0;
    }
    WriteLog(LOGFNw, 0, "U(%s): Note deleted by select. (ID:%s fn:%d)\n", Ip(this), Who(this), index);
    const BOARDINDEX gone = pos >= 0 ? bl->boardindex[static_cast<size_t>(pos)] : BOARDINDEX{};
    if (pos < 0 || !MayChange(this, pos, typed) || NoteDelete(board, index, "") != 1) {
      ErrorPage(LPS(301));
      return 0;
    }
    SetSaveAnswer(kLpsDeleted, std::string(gone.subject, strnlen(gone.subject, sizeof gone.subject)));
    cbl = 1;
    ShowBoardAfresh(this);
    return 1;
  }
  if (boardhead.permision != 9) {
    ErrorPage(LPS(324));
    return 0;
  }
  int32_t removed = 0;
  for (const int32_t index : CheckedNumbers(this, "Check")) {
    WriteLog(LOGFNw, 0, "U(%s): Note deleted by select. (ID:%s fn:%d)\n", Ip(this), Who(this), index);
    removed += NoteDelete(board, index, "") == 1 ? 1 : 0;
  }
  if (removed > 0) {
    SetSaveAnswer(kLpsArticlesDeleted, std::string(boardhead.name, strnlen(boardhead.name, sizeof boardhead.name)));
  }
  cbl = 1;
  ShowBoardAfresh(this);
  return 1;
}

long CGI::ProcessNoteAddCount() {
  if (boardhead.permision <= 1) {
    ErrorPage(LPS(322));
    return 0;
  }
  char address[64];
  std::snprintf(address, sizeof address, "%s", Ip(this));
  if (NoteAddCount(board, ATOI(search("BoardIndex")), _inet_addr_(address)) < 0) {
    return 0;
  }
  cbl = 1;
  return 1;
}

long CGI::ProcessNoteIsWrite() {
  if (boardhead.permision <= 2) {
    ErrorPage(LPS(321));
    return 0;
  }
  return 1;
}
