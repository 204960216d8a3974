// Per-recipient acceptance: the decision table over allow and refuse lists, junk classes, filters,
// account state and quotas; the texts and result codes of refusals; the pairing of spool lines
// with RCPT addresses; and whole transactions against accounts on disk (index file lines, mail
// list files, the single-recipient reply against the bounce).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "acceptance.h"
#include "cgi.h"
#include "config.h"
#include "defs.h"
#include "fake_control.h"
#include "generated_mails.h"
#include "rootsession.h"
#include "scratch_dir.h"
#include "user_store.h"

namespace {

// One account's data in memory, built per case.
struct Account {
  // Zero-initialised, so a case starts with every account setting at 0 and its setup names only
  // the settings that matter to it.
  SECTION100 p{};
  std::vector<SECTION300> filters;
  std::vector<SECTION700> book;
  std::vector<SECTION700> combook;
  std::vector<SECTION800> mails;
  std::vector<SECTION900> senders;
  // Goes into the mail section's MaxAtomNum. The cases that leave it at 0 still expect acceptance,
  // so 0 does not read as a full mailbox.
  int32_t maxmails = 0;
  int32_t headonly = -1;  // >= 0: only the index head is loaded, holding this many records
  USERDATA ud{};

  // Builds a view of the account: the section pointers aim into the vectors and at p, and nothing
  // is copied. A later push_back or resize can move a vector's storage, so this must run after the
  // setup is finished, and the Account must outlive the use of the result. The memory belongs to
  // the vectors, so the view must not go to FreeUserSections.
  const USERDATA &Data() {
    ud = USERDATA{};
    // Starting from an empty value on each call leaves the sections not filled below at null and
    // zero, with nothing kept from an earlier call.
    ud.section100 = &p;
    ud.section300 = filters.data();
    ud.section300head.AtomNum = static_cast<int32_t>(filters.size());
    ud.section700 = book.data();
    ud.section700head.AtomNum = static_cast<int32_t>(book.size());
    ud.section700c = combook.data();
    ud.section700chead.AtomNum = static_cast<int32_t>(combook.size());
    ud.section800 = mails.data();
    ud.section800head.AtomNum = static_cast<int32_t>(mails.size());
    ud.section800head.MaxAtomNum = maxmails;
    // Overrides the two values set just above: a count without records. A decision on such a view
    // can compare the count with the limit, but has no list in which to look for a record of the
    // same spool number.
    if (headonly >= 0) {
      ud.section800 = nullptr;
      ud.section800head.AtomNum = headonly;
    }
    ud.section900 = senders.data();
    ud.section900head.AtomNum = static_cast<int32_t>(senders.size());
    return ud;
  }
  // Adds an entry of the refuse and allow list. In the cases below a plain address or domain
  // refuses, and one with a leading '*' allows. The text must fit the Email field with its
  // terminator, as strcpy does not check.
  void Sender(const char *e) {
    SECTION900 r{};
    std::strcpy(r.Email, e);
    senders.push_back(r);
  }
  void Book(const char *e) {
    SECTION700 r{};
    std::strcpy(r.Email, e);
    book.push_back(r);
  }
  // Appends a filter; the order of the calls is the order in which the filters are tried. In the
  // cases below a move of 0 refuses the mail and any other value is the folder it goes to.
  void Filter(int clause, const char *str, int move) {
    SECTION300 r{};
    r.clause = static_cast<int8_t>(clause);
    std::strcpy(r.str, str);
    r.MoveDirectory = move;
    filters.push_back(r);
  }
};

AcceptanceFacts Facts() {
  AcceptanceFacts f;
  f.account = "bob";
  f.from = "\"Eve\" <eve@spam.net>";
  f.envsender = "eve@spam.net";
  f.subject = "Cheap offer";
  f.filesize = 3000;
  f.recvtime = 1800000000;
  f.fnsector = 42;
  return f;
}

AcceptanceSettings Settings() {
  AcceptanceSettings s;
  s.domain = "example.org";
  s.emailid = "admin";
  return s;
}

}  // namespace

TEST(Acceptance, DecisionTable) {
  struct Case {
    const char *name;
    // A plain function pointer, so a setup lambda can capture nothing and changes a case only
    // through its three arguments.
    void (*setup)(Account *, AcceptanceFacts *, AcceptanceSettings *);
    int32_t refusal;
    // Folder and junkclass are compared only when the expected refusal is REFUSE_NONE; the zeros
    // in refused rows are fillers.
    int32_t folder;
    int32_t junkclass;
  };
  const Case cases[] = {
      {"plain mail", [](Account *, AcceptanceFacts *, AcceptanceSettings *) {}, REFUSE_NONE, 1, 0},
      {"refuse list: address", [](Account *a, AcceptanceFacts *, AcceptanceSettings *) { a->Sender("EVE@spam.net"); },
       REFUSE_USER_REFUSE, 0, 0},
      {"refuse list: domain", [](Account *a, AcceptanceFacts *, AcceptanceSettings *) { a->Sender("spam.net"); },
       REFUSE_USER_REFUSE, 0, 0},
      {"allow-only mode, not listed",
       [](Account *a, AcceptanceFacts *, AcceptanceSettings *) { a->p.BlockMode = 1; }, REFUSE_NOT_ALLOWED, 0, 0},
      {"allow-only mode, '*domain' allows",
       [](Account *a, AcceptanceFacts *, AcceptanceSettings *) {
         // The entry is in another case than the sender's domain, so this row also fixes that the
         // domain comparison ignores case.
         a->p.BlockMode = 1;
         a->Sender("*SPAM.net");
       },
       REFUSE_NONE, 1, 0},
      {"'*address' beats a refusing domain entry",
       [](Account *a, AcceptanceFacts *, AcceptanceSettings *) {
         // The refusing entry comes first and still loses, so the outcome does not depend on the
         // first match in the list: an allowing entry anywhere wins.
         a->Sender("spam.net");
         a->Sender("*eve@spam.net");
       },
       REFUSE_NONE, 1, 0},
      {"allow-only mode, From without an address",
       [](Account *a, AcceptanceFacts *f, AcceptanceSettings *) {
         // "nobody" holds no address to look up, and the allow-only mode then lets the mail
         // through instead of refusing it.
         a->p.BlockMode = 1;
         f->from = "nobody";
       },
       REFUSE_NONE, 1, 0},
      {"allow-only mode, local loop of the own domain",
       [](Account *a, AcceptanceFacts *f, AcceptanceSettings *) {
         a->p.BlockMode = 1;
         f->localloop = 1;
         f->from = "carol@EXAMPLE.org";
       },
       REFUSE_NONE, 1, 0},
      {"allow-only mode, local loop of another domain",
       [](Account *a, AcceptanceFacts *f, AcceptanceSettings *) {
         a->p.BlockMode = 1;
         f->localloop = 1;
       },
       REFUSE_NOT_ALLOWED, 0, 0},
      {"block list kept in the junk folder",
       [](Account *, AcceptanceFacts *f, AcceptanceSettings *) { f->doubtflag = DOUBT_BLOCKLIST; }, REFUSE_NONE, 5, 1},
      {"block list validated", [](Account *a, AcceptanceFacts *f, AcceptanceSettings *) {
         // The value 2 changes the folder only: the mail goes to folder 1 instead of 5, while the
         // record keeps junk class 1.
         f->doubtflag = DOUBT_BLOCKLIST;
         a->p.BlockOutlaw = 2;
       }, REFUSE_NONE, 1, 1},
      {"block list refused", [](Account *a, AcceptanceFacts *f, AcceptanceSettings *) {
         // BlockJunk stays 0, so the spam bit would only lead to the junk folder. The block list
         // bit comes first and BlockOutlaw 1 refuses the mail.
         f->doubtflag = DOUBT_BLOCKLIST | DOUBT_SPAM;
         a->p.BlockOutlaw = 1;
       }, REFUSE_BLOCKLIST, 0, 0},
      {"outlaw refused", [](Account *a, AcceptanceFacts *f, AcceptanceSettings *) {
         f->doubtflag = DOUBT_OUTLAW;
         a->p.BlockOutlaw = 1;
       }, REFUSE_OUTLAW, 0, 0},
      {"spam with BlockJunk 0", [](Account *, AcceptanceFacts *f, AcceptanceSettings *) { f->doubtflag = DOUBT_SPAM; },
       REFUSE_NONE, 5, 3},
      {"spam with BlockJunk 2", [](Account *a, AcceptanceFacts *f, AcceptanceSettings *) {
         f->doubtflag = DOUBT_SPAM;
         a->p.BlockJunk = 2;
       }, REFUSE_NONE, 1, 3},
      {"spam with BlockJunk 1", [](Account *a, AcceptanceFacts *f, AcceptanceSettings *) {
         f->doubtflag = DOUBT_SPAM;
         a->p.BlockJunk = 1;
       }, REFUSE_SPAM, 0, 0},
      {"spam governed by BlockJunk, not BlockOutlaw", [](Account *a, AcceptanceFacts *f, AcceptanceSettings *) {
         f->doubtflag = DOUBT_SPAM;
         a->p.BlockOutlaw = 1;
       }, REFUSE_NONE, 5, 3},
      {"spam from an address-book entry", [](Account *a, AcceptanceFacts *f, AcceptanceSettings *) {
         // BlockJunk 1 would refuse this spam. The address book entry, matched without regard to
         // case, lifts that and also clears the class, so the mail arrives in folder 1 with class
         // 0.
         f->doubtflag = DOUBT_SPAM;
         a->p.BlockJunk = 1;
         a->Book("Eve@Spam.net");
       }, REFUSE_NONE, 1, 0},
      {"block list from the common book", [](Account *a, AcceptanceFacts *f, AcceptanceSettings *) {
         f->doubtflag = DOUBT_BLOCKLIST;
         a->p.BlockOutlaw = 1;
         SECTION700 e{};
         std::strcpy(e.Email, "eve@spam.net");
         a->combook.push_back(e);
       }, REFUSE_NONE, 1, 0},
      {"virus refused", [](Account *a, AcceptanceFacts *f, AcceptanceSettings *) {
         f->doubtflag = DOUBT_VIRUS;
         a->p.BlockJunk = 1;
       }, REFUSE_VIRUS, 0, 0},
      {"virus refused although the sender is allowed", [](Account *a, AcceptanceFacts *f, AcceptanceSettings *) {
         // Two separate allowances are present, a book entry and a '*' entry, and neither covers a
         // virus. The refusal names the virus and not the spam, although spam would come first for
         // a sender who is not allowed.
         f->doubtflag = DOUBT_VIRUS | DOUBT_SPAM;
         a->p.BlockJunk = 1;
         a->Book("eve@spam.net");
         a->Sender("*spam.net");
       }, REFUSE_VIRUS, 0, 0},
      {"virus of an allowed sender kept as junk", [](Account *a, AcceptanceFacts *f, AcceptanceSettings *) {
         // With BlockJunk 0 the virus is not refused, but being allowed does not clear it either:
         // class 4 and the junk folder remain.
         f->doubtflag = DOUBT_VIRUS;
         a->Book("eve@spam.net");
       }, REFUSE_NONE, 5, 4},
      {"spam and virus: the lowest bit decides", [](Account *, AcceptanceFacts *f, AcceptanceSettings *) {
         f->doubtflag = DOUBT_SPAM | DOUBT_VIRUS;
       }, REFUSE_NONE, 5, 3},
      {"filter moves into the junk folder", [](Account *a, AcceptanceFacts *, AcceptanceSettings *) {
         // The mail carries no junk flag, so the class comes from the filter: moving into folder 5
         // gives it class 11. The search ignores case, as "OFFER" finds "Cheap offer".
         a->Filter(1, "OFFER", 5);
       }, REFUSE_NONE, 5, 11},
      {"filter moves a junk mail and keeps its class", [](Account *a, AcceptanceFacts *f, AcceptanceSettings *) {
         // BlockJunk 2 alone would leave this spam in folder 1. The filter moves it to folder 5,
         // and class 3 stays instead of becoming 11.
         f->doubtflag = DOUBT_SPAM;
         a->p.BlockJunk = 2;
         a->Filter(1, "offer", 5);
       }, REFUSE_NONE, 5, 3},
      {"filter refuses", [](Account *a, AcceptanceFacts *, AcceptanceSettings *) { a->Filter(2, "spam.net", 0); },
       REFUSE_FILTER, 0, 0},
      {"refusing filter on an allowed sender", [](Account *a, AcceptanceFacts *, AcceptanceSettings *) {
         // The allowing entry also overrides a refusing filter, and the mail lands in folder 1 as
         // if the filter had not matched.
         a->Sender("*spam.net");
         a->Filter(2, "spam.net", 0);
       }, REFUSE_NONE, 1, 0},
      {"clause 3 looks at the subject only", [](Account *a, AcceptanceFacts *, AcceptanceSettings *) {
         // "spam.net" stands in From but not in "Cheap offer", so the first, refusing filter does
         // not match and the second one sends the mail to folder 7. Were From searched as well,
         // the result would be REFUSE_FILTER.
         a->Filter(3, "spam.net", 0);
         a->Filter(3, "cheap", 7);
       }, REFUSE_NONE, 7, 0},
      {"only the first matching filter acts", [](Account *a, AcceptanceFacts *, AcceptanceSettings *) {
         // Both filters match the sender. The first moves the mail to folder 6 and ends the
         // search, so the refusal of the second is not reached.
         a->Filter(2, "eve@", 6);
         a->Filter(2, "eve@", 0);
       }, REFUSE_NONE, 6, 0},
      {"inactive account, state 1", [](Account *a, AcceptanceFacts *, AcceptanceSettings *) { a->p.State = 1; },
       REFUSE_INACTIVE, 0, 0},
      {"inactive account, state 3", [](Account *a, AcceptanceFacts *, AcceptanceSettings *) { a->p.State = 3; },
       REFUSE_INACTIVE, 0, 0},
      {"state 2 takes the server's own sender", [](Account *a, AcceptanceFacts *f, AcceptanceSettings *) {
         a->p.State = 2;
         f->envsender = "ADMIN@example.org";
       }, REFUSE_NONE, 1, 0},
      {"send-only account", [](Account *a, AcceptanceFacts *, AcceptanceSettings *) { a->p.SendOnly = 1; },
       REFUSE_SENDONLY, 0, 0},
      {"99 of 100 mails: full", [](Account *a, AcceptanceFacts *, AcceptanceSettings *) {
         // The mailbox counts as full one below its maximum: with a limit of 100, 99 records
         // refuse and 98, in the next row, still accept.
         a->maxmails = 100;
         a->mails.resize(99);
       }, REFUSE_QTY, 0, 0},
      {"98 of 100 mails", [](Account *a, AcceptanceFacts *, AcceptanceSettings *) {
         a->maxmails = 100;
         a->mails.resize(98);
       }, REFUSE_NONE, 1, 0},
      {"a record of this spool reuses its slot", [](Account *a, AcceptanceFacts *, AcceptanceSettings *) {
         // 99 records would be full, but record 10 already has number 42, the number of this mail.
         // It is replaced and not added, so the count does not grow.
         a->maxmails = 100;
         a->mails.resize(99);
         a->mails[10].fnsector = 42;
       }, REFUSE_NONE, 1, 0},
      {"head only, 98 of 100 mails", [](Account *a, AcceptanceFacts *, AcceptanceSettings *) {
         a->maxmails = 100;
         a->headonly = 98;
       }, REFUSE_NONE, 1, 0},
      {"head only, 99 of 100 mails: full", [](Account *a, AcceptanceFacts *, AcceptanceSettings *) {
         a->maxmails = 100;
         a->headonly = 99;
       }, REFUSE_QTY, 0, 0},
      {"head only, the mirror lists this spool's number", [](Account *a, AcceptanceFacts *f, AcceptanceSettings *) {
         // Without loaded records the reuse of a slot cannot be seen in the list, so the
         // indexlisted fact has to say it. The same 99 of 100 is refused in the row before, where
         // the fact is not set.
         a->maxmails = 100;
         a->headonly = 99;
         f->indexlisted = 1;
       }, REFUSE_NONE, 1, 0},
      {"disk quota reached exactly", [](Account *a, AcceptanceFacts *f, AcceptanceSettings *) {
         // The quota fits whole units of 1024 bytes, rounded down: 2047 bytes count as 1, and 99 +
         // 1 = 100 is not over the limit. In the next row 2048 bytes count as 2, and 101 is
         // refused.
         a->p.TotalDiskSize = 100;
         a->p.UseDiskSize = 99;
         f->filesize = 2047;
       }, REFUSE_NONE, 1, 0},
      {"disk quota exceeded", [](Account *a, AcceptanceFacts *f, AcceptanceSettings *) {
         a->p.TotalDiskSize = 100;
         a->p.UseDiskSize = 99;
         f->filesize = 2048;
       }, REFUSE_CAPA, 0, 0},
      {"system size limit", [](Account *, AcceptanceFacts *, AcceptanceSettings *s) {
         // The base mail has 3000 bytes, so a limit of 2999 is exceeded, while the next row shows
         // that a size equal to the limit passes.
         s->limitsize = 2999;
       }, REFUSE_WORK, 0, 0},
      {"size limit not reached", [](Account *, AcceptanceFacts *, AcceptanceSettings *s) { s->limitsize = 3000; },
       REFUSE_NONE, 1, 0},
      {"self copy without StoreSelfRelay", [](Account *, AcceptanceFacts *f, AcceptanceSettings *) {
         f->selfcopy = 1;
       }, REFUSE_SELF_DROPPED, 0, 0},
      {"self copy with the account's flag", [](Account *a, AcceptanceFacts *f, AcceptanceSettings *s) {
         // With storeselfrelay 2 the account's own StoreSelfRelay flag decides. BlockMode 1 would
         // refuse the sender, so this row also fixes that a kept self copy skips the allow-only
         // mode and goes to folder 2.
         f->selfcopy = 1;
         s->storeselfrelay = 2;
         a->p.StoreSelfRelay = 1;
         a->p.BlockMode = 1;
       }, REFUSE_NONE, 2, 0},
      {"copy account of an own-domain sender", [](Account *, AcceptanceFacts *f, AcceptanceSettings *s) {
         s->notiid = "bob";
         f->folder = 2;
       }, REFUSE_NONE, 2, 0},
  };
  for (const Case &c : cases) {
    // New objects for each case keep one setup from leaking into the next. Data() is called only
    // after the setup, since it takes the addresses of the finished lists.
    Account a;
    AcceptanceFacts f = Facts();
    AcceptanceSettings s = Settings();
    c.setup(&a, &f, &s);
    const AcceptanceDecision d = DecideAcceptance(f, a.Data(), s);
    EXPECT_EQ(d.refusal, c.refusal) << c.name;
    if (c.refusal == REFUSE_NONE) {
      EXPECT_EQ(d.record.Directory, c.folder) << c.name;
      EXPECT_EQ(d.record.doubtflag, c.junkclass) << c.name;
    }
  }
}

TEST(Acceptance, PreparedRecordAndOwnAddress) {
  Account a;
  AcceptanceFacts f = Facts();
  // Longer than the record's Sender field, which keeps the first 115 characters and a terminator.
  // The sender is cut without a mark, unlike the subject.
  f.from = std::string(130, 'F');
  f.subject = std::string(80, 'S');
  // Only the low byte reaches the record: 0x1234 becomes grade 0x34.
  f.vn = 0x1234;
  f.addfile = 2;
  f.messageid_time = 11;
  f.messageid_random = 22;
  f.selfcopy = 1;
  AcceptanceSettings s = Settings();
  // With the value 1 a self copy is kept although the account's StoreSelfRelay is 0; the value 2
  // in the table needs that flag too.
  s.storeselfrelay = 1;
  std::strcpy(a.p.Domain, "corp.example");
  const AcceptanceDecision d = DecideAcceptance(f, a.Data(), s);
  ASSERT_EQ(d.refusal, REFUSE_NONE);
  EXPECT_EQ(std::string(d.record.Sender), std::string(115, 'F'));
  // A subject longer than the record's field is cut there, and its end says so.
  EXPECT_EQ(std::string(d.record.Subject), std::string(53, 'S') + "\xa1\xa6");
  EXPECT_EQ(d.record.grade, 0x34);
  EXPECT_EQ(d.record.AddFile, 2);
  EXPECT_EQ(d.record.FileSize, 3000);
  EXPECT_EQ(d.record.RecvTime, 1800000000);
  EXPECT_EQ(d.record.MessageIDTime, 11);
  EXPECT_EQ(d.record.MessageIDRandom, 22);
  EXPECT_EQ(d.record.ReadMail, 5);
  EXPECT_EQ(d.ownaddress, "bob@corp.example");
  EXPECT_EQ(RecipientOwnAddress("bob", "", "example.org"), "bob@example.org");
  // An override that already holds an '@' is taken as the whole address, and the account name is
  // dropped. An empty one, as above, falls back to the account at the server's domain.
  EXPECT_EQ(RecipientOwnAddress("bob", "boss@corp.example", "example.org"), "boss@corp.example");
}

TEST(Acceptance, RefusalCodesAndTexts) {
  const struct {
    // Expected result when the transaction has other than one recipient; single is the one for
    // exactly one. The difference matters because a lone recipient's refusal can be answered
    // directly with -1, while one among several keeps its SMTP code for a bounce.
    int32_t refusal;
    int32_t several;
    int32_t single;
  } codes[] = {
      {REFUSE_NONE, 0, 0},         {REFUSE_LOCKED, 450, 450},    {REFUSE_UNKNOWN, 450, 450},
      {REFUSE_NOT_ALLOWED, 421, -1}, {REFUSE_SPAM, 421, -1},     {REFUSE_INACTIVE, 450, -1},
      {REFUSE_SENDONLY, 450, -1},  {REFUSE_QTY, 552, -1},        {REFUSE_WORK, 552, -1},
      {REFUSE_INDEX, 421, -1},     {REFUSE_SELF_DROPPED, -1, -1},
  };
  for (const auto &c : codes) {
    EXPECT_EQ(RefusalResult(c.refusal, 2), c.several) << c.refusal;
    // A count of 0 is treated like several recipients, not like one.
    EXPECT_EQ(RefusalResult(c.refusal, 0), c.several) << c.refusal;
    EXPECT_EQ(RefusalResult(c.refusal, 1), c.single) << c.refusal;
  }
  EXPECT_EQ(RefusalReply(REFUSE_INACTIVE, "1.2.3.4"), "450 Error. User account is inactive.\r\n");
  EXPECT_EQ(RefusalReply(REFUSE_OUTLAW, "1.2.3.4"),
            "421 Error. This mail is denied with SPF problem. SPF not found for the sender domain or mismatch with "
            "sender IP 1.2.3.4. Request to the server administrator to set SPF-TXT record in the DNS for the sender "
            "domain.\r\n");
  // The first 82 characters end with the sentence that carries the sender's IP, so the rest of the
  // text can change without breaking this check.
  EXPECT_EQ(RefusalReply(REFUSE_BLOCKLIST, "1.2.3.4").substr(0, 82),
            "421 Error. This mail is denied with RBL problem. Sender IP 1.2.3.4 is in KISA-RBL.");
  // A dropped self copy is not an error to report, so its text is empty.
  EXPECT_EQ(RefusalReply(REFUSE_SELF_DROPPED, "1.2.3.4"), "");

  // The receiver and the account differ in case on purpose: the expected lines show the address as
  // it was given and then the account name. From and its bare address differ as well, so each line
  // shows which of the two it prints.
  AcceptanceLogFields l;
  l.ip = "1.2.3.4";
  l.envsender = "eve@spam.net";
  l.receiver = "Bob@example.org";
  l.account = "bob";
  l.from = "Eve <eve@spam.net>";
  l.fromaddress = "eve@spam.net";
  l.fromdomain = "spam.net";
  l.subject = "Hi";
  l.pattern = "viagra";
  l.grade = 3;
  l.size = 5000;
  l.fn = 42;
  EXPECT_EQ(RefusalLogLine(REFUSE_USER_REFUSE, l),
            "R(1.2.3.4): Mail receive but user refuse. (snd:eve@spam.net rcv:Bob@example.org bob from:eve@spam.net "
            "spam.net subj:Hi fn:42)\n");
  EXPECT_EQ(RefusalLogLine(REFUSE_SPAM, l),
            "R(1.2.3.4): Mail receive but spam (snd:eve@spam.net rcv:Bob@example.org bob from:Eve <eve@spam.net> "
            "eve@spam.net subj:Hi pattern:viagra fn:42)\n");
  EXPECT_EQ(RefusalLogLine(REFUSE_CAPA, l),
            "R(1.2.3.4): Mail receive but capa limit (snd:eve@spam.net rcv:Bob@example.org bob from:eve@spam.net "
            "subj:Hi size:5000 fn:42)\n");
  // The argument 2 is the setting that keeps junk in the normal folder and adds "and validate" to
  // the line. The grade, 3, is printed after "virus:".
  EXPECT_EQ(ClassifiedLogLine(JUNK_VIRUS, 2, l),
            "R(1.2.3.4): Mail classified as virus and validate (snd:eve@spam.net rcv:Bob@example.org bob "
            "from:eve@spam.net subj:Hi virus:3 fn:42)\n");
  // Without a bare address the line falls back to the raw From text, so the from field is not left
  // empty.
  l.fromaddress.clear();
  l.from = "undisclosed";
  EXPECT_EQ(RefusalLogLine(REFUSE_FILTER, l),
            "R(1.2.3.4): Mail receive but user filter (snd:eve@spam.net rcv:Bob@example.org bob from:undisclosed "
            "subj:Hi fn:42)\n");
  EXPECT_EQ(AllowLogLine(ALLOW_LOCAL_LOOP, l), "");
}

TEST(Acceptance, SpoolLinesPairWithLocalRcptAddresses) {
  const std::vector<std::string> recv = {"Bob@example.org", "far@remote.net", "", "carol@example.org"};
  // The second address is skipped for its category 3. The third has category 0 but an empty text,
  // and is skipped too.
  const std::vector<int32_t> cat = {0, 3, 0, 0};
  // The position is kept by the caller between calls and starts before the first entry: it has to
  // be -1 for entry 0 to be considered.
  int32_t j = -1;
  EXPECT_EQ(NextSpoolReceiver(&j, recv, cat), "Bob@example.org");
  EXPECT_EQ(NextSpoolReceiver(&j, recv, cat), "carol@example.org");
  // Past the last local address the first address is named.
  EXPECT_EQ(NextSpoolReceiver(&j, recv, cat), "Bob@example.org");
  // The numbers are padded to ten digits. An empty sender still leaves the space before it, so the
  // line keeps its number of separators.
  EXPECT_EQ(SpoolIndexLine(7, 1800000000, "bob", "Bob@example.org", ""),
            "0000000007 1800000000 bob Bob@example.org \r\n");
  // The result says found or not found, ignoring case, and is not a position: "WORLD" starts at
  // offset 6 and still gives 1. An empty pattern is always found.
  EXPECT_EQ(findstr("Hello World", "WORLD"), 1);
  EXPECT_EQ(findstr("Hello", ""), 1);
  EXPECT_EQ(findstr("Hi", "Hii"), 0);
}

// ---- whole transactions against accounts on disk ----

namespace {

// One counter serves both the deliveries and the bounces, as g_delivery and g_return share
// NextIndex. A bounce written in the middle of a test therefore uses up a number too.
int32_t g_next = 0;
int32_t g_lock_answer = 1;
std::vector<int32_t> g_freed;
int32_t NextIndex(int32_t) { return g_next++; }
int32_t FreeIndex(int32_t n) {
  g_freed.push_back(n);
  return 0;
}
int32_t LockAnswer(const char *, int32_t) { return g_lock_answer; }
int32_t Unlock(const char *) { return 0; }
void NoPause(int32_t) {}
// The initialiser goes by position, so the functions must stay in the order of the members of
// DeliveryOps.
DeliveryOps g_delivery{NextIndex, FreeIndex, LockAnswer, Unlock, NoPause};
int32_t Lock1(int32_t) { return 1; }
int32_t Unlock0(int32_t) { return 0; }
ReturnQueueOps g_return{NextIndex, FreeIndex, Lock1, Unlock0};

// An account of a new installation with one change applied.
void MakeAccount(const char *id, void (*change)(USERDATA *)) {
  ScratchDir::Folders(std::string("data/userd/") + id + "/");
  USERDATA ud{};
  ROOTSESSION rs{};
  rs.MAXDIRECTORY = 100;
  rs.MAXFILTER = rs.MAXPOP = rs.MAXGROUP = rs.MAXREJECT = 1000;
  rs.MAXADDRESS = 10000;
  rs.MAXMAIL = 1000;
  // A failed ASSERT returns from this function only, which is why it must be void; the caller goes
  // on with the account missing.
  ASSERT_TRUE(InitNewUserData(&ud, rs, 1700000000));
  std::strcpy(ud.section100->Name, id);
  std::strcpy(ud.section100->Password, "secret");
  if (change != nullptr) {
    change(&ud);
  }
  UserDirty dirty;
  // Marks the whole account as changed, so that each section of the new account is written and not
  // just the one the change touched.
  dirty.any = dirty.all = 1;
  UserStoreEnv env = ServerUserStoreEnv();
  ASSERT_TRUE(WriteUserSections(id, 1, 1, &ud, &dirty, env));
  FreeUserSections(&ud);
}

// Takes only lines that end in CR LF: "a\r\nb" gives just "a", so a half-written last line shows
// up as a missing one. Empty lines are kept.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t e = text.find("\r\n", i);
    if (e == std::string::npos) {
      break;
    }
    out.push_back(text.substr(i, e - i));
    i = e + 2;
  }
  return out;
}

size_t Bounces() {
  size_t n = 0;
  std::error_code ec;
  // With the error code overload a missing folder yields an empty walk, so the count is 0 instead
  // of an exception.
  for (const auto &e : std::filesystem::recursive_directory_iterator("data/return", ec)) {
    n += e.path().extension() == ".pre";
  }
  return n;
}

class AcceptTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    for (const char *d : {"data/user/", "data/userd/", "data/backup/user/", "data/backup/userd/", "data/return/",
                          "data/head/", "temp/recv/", "logs/"}) {
      ScratchDir::Folders(d);
    }
    // The session settings are global and outlive a test, so they are cleared before this test's
    // values go in.
    std::memset(&rootsession, 0, sizeof rootsession);
    std::strcpy(rootsession.DOMAINNAME, "example.org");
    rootsession.SENDTRYCOUNT = 3;
    // Far from the spool number 42, so that a mail's index cannot be mistaken for the spool's in
    // the checks.
    g_next = 500;
    g_lock_answer = 1;
    g_freed.clear();
    cgi_.reset(new CGI);
    // CGI gets the address and not a copy, so a test that puts in its own ops must keep them alive
    // while the object uses them.
    cgi_->deliveryops = &g_delivery;
    cgi_->returnops = &g_return;
    MakeAccount("bob", nullptr);
    MakeAccount("carol", nullptr);
    MakeAccount("dave", [](USERDATA *ud) { ud->section100->State = 1; });
  }
  // A spool of recipients (one account per line) from alice@remote.net.
  AcceptanceTransaction Spool(const std::vector<std::string> &lines) {
    // The head holds the receive time, the envelope sender and one line per recipient, and an
    // empty line ends it. The recipients go both here and into the transaction, in the same order,
    // because the two are paired. The receive time is set only here; the first test reads it back
    // from the transaction.
    std::string head = "1800000000\r\nalice@remote.net\r\n";
    AcceptanceTransaction t;
    for (const std::string &l : lines) {
      head += l + "\r\n";
      t.recvmail.push_back(l);
      t.recvcategory.push_back(0);
    }
    head += "\r\n";
    ScratchDir::Write("temp/recv/0000000042.pre", head);
    ScratchDir::Write("temp/recv/0000000042.eml", "Subject: Hi\r\n\r\nhello\r\n.\r\n");
    t.fnsector = 42;
    t.innum = static_cast<int32_t>(lines.size());
    t.sender = "alice@remote.net";
    t.from = "Alice <alice@remote.net>";
    t.subject = "Hi";
    t.ip = "192.0.2.1";
    return t;
  }
  // Members are destroyed in reverse order, so the CGI object and the control responder are gone
  // before the scratch folder is.
  ScratchDir dir_;
  FakeControl control_;  // grants the board-group lock of the account loader
  std::unique_ptr<CGI> cgi_;
  char msg_[256] = {};
};

}  // namespace

TEST_F(AcceptTransactionTest, AcceptedLinesGoToTheIndexFileAndTheMailList) {
  // Bob appears twice and is not merged: each line gets an index, an index file line and a mail
  // list file of its own.
  AcceptanceTransaction t = Spool({"bob@example.org", "carol@example.org", "bob@example.org"});
  EXPECT_EQ(cgi_->AcceptTransaction(&t, msg_, sizeof msg_), 0);
  EXPECT_EQ(t.reply, 1);
  EXPECT_EQ(t.recvtime, 1800000000);
  const std::vector<std::string> lines = Lines(ScratchDir::Read("temp/recv/0000000042.idx"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "0000000500 1800000000 bob bob@example.org alice@remote.net");
  EXPECT_EQ(lines[1], "0000000501 1800000000 carol carol@example.org alice@remote.net");
  EXPECT_EQ(lines[2], "0000000502 1800000000 bob bob@example.org alice@remote.net");
  SECTION800 r{};
  ASSERT_TRUE(ReadMailListFile("bob", 500, &r));
  EXPECT_EQ(r.fnsector, 500);
  EXPECT_EQ(r.Directory, 1);
  // The size of the whole spool file: 13 bytes of subject line, 2 of empty line, 7 of "hello" and
  // 3 of the closing dot line.
  EXPECT_EQ(r.FileSize, 25);
  EXPECT_STREQ(r.Sender, "Alice <alice@remote.net>");
  EXPECT_TRUE(ReadMailListFile("bob", 502, &r));
  EXPECT_EQ(cgi_->userlock_flag, 0);
  EXPECT_EQ(Bounces(), 0u);
}

TEST_F(AcceptTransactionTest, OneRefusedRecipientIsAnsweredSeveralAreBounced) {
  AcceptanceTransaction t = Spool({"dave@example.org"});
  EXPECT_EQ(cgi_->AcceptTransaction(&t, msg_, sizeof msg_), -1);
  EXPECT_STREQ(msg_, "450 Error. User account is inactive.\r\n");
  EXPECT_TRUE(t.bounces.empty());
  EXPECT_FALSE(ScratchDir::Exists("temp/recv/0000000042.idx"));

  msg_[0] = '\0';
  // The same refused account beside an accepted one changes the outcome: the transaction succeeds,
  // and Dave's refusal becomes a pending bounce instead of the reply.
  t = Spool({"dave@example.org", "bob@example.org"});
  EXPECT_EQ(cgi_->AcceptTransaction(&t, msg_, sizeof msg_), 0);
  // The bounce waits until the transaction is kept.
  ASSERT_EQ(t.bounces.size(), 1u);
  EXPECT_EQ(t.bounces[0].code, 450);
  EXPECT_EQ(t.bounces[0].receiver, "dave@example.org");
  EXPECT_EQ(Bounces(), 0u);
  cgi_->FlushAcceptanceBounces(&t);
  EXPECT_EQ(Bounces(), 1u);
  EXPECT_EQ(Lines(ScratchDir::Read("temp/recv/0000000042.idx")).size(), 1u);
}

namespace {
int32_t g_lock_calls = 0;
int32_t RefuseAndCount(const char *, int32_t) {
  ++g_lock_calls;
  return 0;
}
}  // namespace

// The decision reads the accounts without their user locks: a lock held elsewhere neither delays
// nor refuses it (the delivery waits for the lock and answers a locked account). Where the
// delivery comes after the answer (POSTCOPY), a locked account is refused at once, as the whole
// transaction.
TEST_F(AcceptTransactionTest, TheDecisionTakesNoUserLockUnlessTheDeliveryFollowsTheAnswer) {
  // A local copy, so the refusing lock does not reach other tests through g_delivery.
  DeliveryOps ops = g_delivery;
  ops.lock_user = RefuseAndCount;
  cgi_->deliveryops = &ops;
  g_lock_calls = 0;
  AcceptanceTransaction t = Spool({"bob@example.org", "carol@example.org"});
  EXPECT_EQ(cgi_->AcceptTransaction(&t, msg_, sizeof msg_), 0);
  EXPECT_EQ(g_lock_calls, 0);
  EXPECT_EQ(t.accepted.size(), 2u);
  EXPECT_EQ(cgi_->userlock_flag, 0);

  const int32_t postcopy = POSTCOPY;
  // POSTCOPY is a global setting. It is put back right after the call, and the EXPECT between does
  // not leave the function, so a failure here cannot carry the value into later tests.
  POSTCOPY = 1;
  t = Spool({"bob@example.org", "carol@example.org"});
  msg_[0] = '\0';
  EXPECT_EQ(cgi_->AcceptTransaction(&t, msg_, sizeof msg_), ACCEPT_TRANSIENT);
  POSTCOPY = postcopy;
  EXPECT_STREQ(msg_, "450 Error. User account is locked. Try again.\r\n");
  EXPECT_TRUE(t.accepted.empty());
  EXPECT_TRUE(t.bounces.empty());
  EXPECT_EQ(cgi_->userlock_flag, 0);
}

// A locked or unreadable account, no mail index or a mail list file that cannot be written is a
// failure of the system: the whole transaction is undone, answered 4xx and bounced to no one.
TEST_F(AcceptTransactionTest, FailuresOfTheSystemUndoTheTransactionWithoutABounce) {
  struct Case {
    const char *name;
    std::vector<std::string> lines;
    void (*arrange)(DeliveryOps *ops);
    const char *reply;
  } cases[] = {
      {"unknown account after a refused one", {"dave@example.org", "bob@example.org", "nobody@example.org"}, nullptr,
       "450 Error. Can not read user account. Try again.\r\n"},
      {"no mail index", {"bob@example.org", "carol@example.org"},
       [](DeliveryOps *o) { o->create_index = [](int32_t) { return -1; }; }, "421 Index system error. Try again.\r\n"},
      {"mail list file not writable", {"carol@example.org", "bob@example.org"},
       [](DeliveryOps *) {
         // A plain file in place of the folder makes writing Bob's mail list file fail. Carol
         // comes first in the lines, so her file is already written and has to be taken back. This
         // leaves Bob's account damaged on disk, so the case has to stay the last one.
         std::filesystem::remove_all("data/userd/bob/800");
         ScratchDir::Write("data/userd/bob/800", "not a folder");
       },
       STORAGE_FULL_REPLY},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DeliveryOps ops = g_delivery;
    if (c.arrange != nullptr) {
      c.arrange(&ops);
    }
    cgi_->deliveryops = &ops;
    g_freed.clear();
    // The indexes of this case are those from here up to g_next afterwards. With the failing
    // create_index the counter does not move, so the range is empty and no index is expected back.
    const int32_t first = g_next;
    AcceptanceTransaction t = Spool(c.lines);
    msg_[0] = '\0';
    EXPECT_EQ(cgi_->AcceptTransaction(&t, msg_, sizeof msg_), ACCEPT_TRANSIENT);
    EXPECT_STREQ(msg_, c.reply);
    EXPECT_EQ(Bounces(), 0u);
    EXPECT_TRUE(t.bounces.empty());
    EXPECT_TRUE(t.accepted.empty());
    EXPECT_FALSE(ScratchDir::Exists("temp/recv/0000000042.idx"));
    for (int32_t n = first; n < g_next; ++n) {
      SECTION800 r{};
      EXPECT_FALSE(ReadMailListFile("bob", n, &r) || ReadMailListFile("carol", n, &r)) << n;
    }
    // Every index taken for the transaction went back.
    EXPECT_EQ(static_cast<int32_t>(g_freed.size()), g_next - first);
    EXPECT_EQ(cgi_->userlock_flag, 0);
  }
}

TEST_F(AcceptTransactionTest, HeadWithoutRecipientsOrMissing) {
  AcceptanceTransaction t = Spool({});
  // Replaces the head that Spool wrote with one whose sender is empty and which has no recipient
  // lines. That is not an error: the call gives 1 and writes no index file, whereas a missing head
  // gives -2 below.
  ScratchDir::Write("temp/recv/0000000042.pre", "1800000000\r\n\r\n\r\n");
  EXPECT_EQ(cgi_->AcceptTransaction(&t, msg_, sizeof msg_), 1);
  EXPECT_EQ(t.reply, 0);
  EXPECT_FALSE(ScratchDir::Exists("temp/recv/0000000042.idx"));
  std::remove("temp/recv/0000000042.pre");
  EXPECT_EQ(cgi_->AcceptTransaction(&t, msg_, sizeof msg_), -2);
}

// The common address book is read only when an allow test can change the outcome.
TEST(Acceptance, CommonBookOnlyWhenItMatters) {
  SECTION100 p{};
  // The arrays exist from the start, but their counts in the section heads are 0, so they take
  // effect only once AtomNum is set.
  SECTION300 filters[2]{};
  SECTION900 list[1]{};
  USERDATA ud{};
  ud.section100 = &p;
  ud.section300 = filters;
  ud.section900 = list;
  EXPECT_FALSE(CommonBookMatters(ud, 0, "a@b.test"));
  EXPECT_FALSE(CommonBookMatters(ud, DOUBT_SPAM, ""));  // no From address: no allow test
  EXPECT_TRUE(CommonBookMatters(ud, DOUBT_SPAM, "a@b.test"));
  p.BlockMode = 1;
  EXPECT_TRUE(CommonBookMatters(ud, 0, "a@b.test"));
  p.BlockMode = 0;
  ud.section900head.AtomNum = 1;
  EXPECT_TRUE(CommonBookMatters(ud, 0, "a@b.test"));
  ud.section900head.AtomNum = 0;
  ud.section300head.AtomNum = 2;
  // Both filters only move the mail to a folder, and an allowed sender would not change that, so
  // the book is not needed. A single refusing filter further on, even after a moving one, is
  // enough to need it.
  filters[0].MoveDirectory = 5;
  filters[1].MoveDirectory = 6;
  EXPECT_FALSE(CommonBookMatters(ud, 0, "a@b.test"));
  filters[1].MoveDirectory = 0;  // a refusing filter
  EXPECT_TRUE(CommonBookMatters(ud, 0, "a@b.test"));
}
