// Local delivery: the spool index line parser, the status lines of the sender's copy, the quota
// warning and SMS month rules; and whole deliveries against accounts on disk (mailbox copies, the
// appended record, the read-check copy, follow-up mails, and the undo of a failed copy).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "acceptance.h"
#include "cgi.h"
#include "clientdata.h"
#include "config.h"
#include "defs.h"
#include "fake_control.h"
#include "generated_mails.h"
#include "local_delivery.h"
#include "rootsession.h"
#include "scratch_dir.h"
#include "user_store.h"

TEST(LocalDelivery, SpoolIndexLines) {
  SpoolIndexEntry e;
  e.receiver = "old-receiver";
  e.sender = "old-sender";
  ASSERT_TRUE(ParseSpoolIndexLine("0000000500 1800000000 bob Bob@example.org alice@remote.net\r\n", &e));
  EXPECT_EQ(e.index, 500);
  EXPECT_EQ(e.recvtime, 1800000000);
  EXPECT_EQ(e.account, "bob");
  EXPECT_EQ(e.receiver, "Bob@example.org");
  EXPECT_EQ(e.sender, "alice@remote.net");
  // A null sender leaves the line ending in a blank.
  ASSERT_TRUE(ParseSpoolIndexLine("0000000501 1800000000 bob bob@example.org \r\n", &e));
  EXPECT_EQ(e.sender, "");
  // Without a fourth blank receiver and sender keep their values.
  ASSERT_TRUE(ParseSpoolIndexLine("0000000502 1800000000 carol carol@example.org\r\n", &e));
  EXPECT_EQ(e.account, "carol");
  EXPECT_EQ(e.receiver, "bob@example.org");
  EXPECT_FALSE(ParseSpoolIndexLine("0000000503 1800000000 carol\r\n", &e));
  EXPECT_FALSE(ParseSpoolIndexLine("garbage\r\n", &e));
  ASSERT_TRUE(ParseSpoolIndexLine(("1 2 " + std::string(40, 'a') + " r s").c_str(), &e));
  EXPECT_EQ(e.account.size(), 31u);
}

TEST(LocalDelivery, StatusLinesOfTheSendersCopy) {
  EXPECT_EQ(StatusLines({"Bob@example.org", "", "x@far.net", "ALICE@example.org", "y@far.net"}, {0, 0, 3, 0, 3},
                        "alice@example.org"),
            "*Bob@example.org() 0000000000\r\n?x@far.net() 0000000000\r\n?y@far.net() 0000000000\r\n\r\n");
  EXPECT_STREQ(StackFolderName(5), "spam");
  EXPECT_STREQ(StackFolderName(7), "user");
}

TEST(LocalDelivery, QuotaWarningAndSmsMonth) {
  const struct {
    int32_t records, max, use, total, want;
  } conditions[] = {{900, 1000, 0, 0, 1}, {899, 1000, 0, 0, 0}, {14, 15, 0, 0, 1}, {13, 15, 0, 0, 0},
                    {5, 0, 91, 100, 1},   {5, 0, 90, 100, 0},   {5, 1000, 91, 100, 1}, {5, 0, 50, 0, 0}};
  for (const auto &c : conditions) {
    EXPECT_EQ(QuotaWarningCondition(c.records, c.max, c.use, c.total), c.want) << c.records << " " << c.use;
  }
  const int32_t now = 1800000000;
  EXPECT_EQ(NextNoticeTime(0, 1, 1, now), now);
  EXPECT_EQ(NextNoticeTime(now - 86400, 1, 1, now), now);
  EXPECT_EQ(NextNoticeTime(now - 86399, 1, 1, now), now - 86399);  // the cycle is not over
  EXPECT_EQ(NextNoticeTime(now + 5, 1, 7, now), now);               // a warning time in the future
  EXPECT_EQ(NextNoticeTime(0, 0, 1, now), 0);
  EXPECT_EQ(NextNoticeTime(0, 1, 0, now), 0);

  EXPECT_EQ(SmsMonthOpen(20261130, 99, 1, 20261200), 1);  // first notice of a new month
  EXPECT_EQ(SmsMonthOpen(20261130, 0, 0, 20261200), 0);
  EXPECT_EQ(SmsMonthOpen(20261205, 2, 3, 20261200), 1);
  EXPECT_EQ(SmsMonthOpen(20261205, 3, 3, 20261200), 0);
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(MonthNumber(1800000000), 20270100);  // 15 January 2027
  EXPECT_EQ(DateNumber(1800000000), 20270115);
  EXPECT_EQ(MonthlySmsReportName(1800000000), "monthlysms_202612.txt");
}

// ---- whole deliveries ----

namespace {

int32_t g_next = 0;
std::vector<int32_t> g_freed;
int32_t NextIndex(int32_t) { return g_next++; }
int32_t FreeIndex(int32_t n) {
  g_freed.push_back(n);
  return 0;
}
int32_t Grant(const char *, int32_t) { return 1; }
int32_t Release(const char *) { return 0; }
void NoPause(int32_t) {}
int32_t Lock1(int32_t) { return 1; }
int32_t Unlock0(int32_t) { return 0; }
DeliveryOps g_delivery{NextIndex, FreeIndex, Grant, Release, NoPause};
ReturnQueueOps g_return{NextIndex, FreeIndex, Lock1, Unlock0};

void MakeAccount(const char *id, void (*change)(USERDATA *) = nullptr) {
  ScratchDir::Folders(std::string("data/userd/") + id + "/");
  USERDATA ud{};
  ROOTSESSION rs{};
  rs.MAXDIRECTORY = 100;
  rs.MAXFILTER = rs.MAXPOP = rs.MAXGROUP = rs.MAXREJECT = 1000;
  rs.MAXADDRESS = 10000;
  rs.MAXMAIL = 1000;
  ASSERT_TRUE(InitNewUserData(&ud, rs, 1700000000));
  std::strcpy(ud.section100->Name, id);
  std::strcpy(ud.section100->Password, "pw");
  if (change != nullptr) {
    change(&ud);
  }
  UserDirty dirty;
  dirty.any = dirty.all = 1;
  ASSERT_TRUE(WriteUserSections(id, 1, 1, &ud, &dirty, ServerUserStoreEnv()));
  FreeUserSections(&ud);
}

size_t Queued() {
  size_t n = 0;
  std::error_code ec;
  for (const auto &e : std::filesystem::recursive_directory_iterator("data/return", ec)) {
    n += e.path().extension() == ".pre";
  }
  return n;
}

class DeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    for (const char *d : {"data/user/", "data/userd/", "data/return/", "data/head/", "temp/recv/", "logs/"}) {
      ScratchDir::Folders(d);
    }
    std::memset(&rootsession, 0, sizeof rootsession);
    std::strcpy(rootsession.DOMAINNAME, "example.org");
    rootsession.SENDTRYCOUNT = 3;
    POSTCOPY = 0;
    g_next = 500;
    g_freed.clear();
    cgi_.reset(new CGI);
    cgi_->deliveryops = &g_delivery;
    cgi_->returnops = &g_return;
    cd_.reset(new CLIENTDATA);
    std::strcpy(cd_->ip, "192.0.2.1");
    cd_->multicount = 0;
    cd_->checksector = -1;
    cgi_->gtime = 1800000100;
    MakeAccount("bob");
  }
  void TearDown() override {
    POSTCOPY = 0;
    WARNINGCYCLE = 1;
  }
  // Spools one transaction from `sender` with these spool lines and RCPT addresses, runs the
  // acceptance and the delivery; the delivery's result.
  long Deliver(const char *sender, const std::vector<std::string> &lines,
               const std::vector<std::pair<std::string, int>> &rcpts, const char *from = "Alice <alice@remote.net>") {
    std::string head = std::string("1800000000\r\n") + sender + "\r\n";
    for (const std::string &l : lines) {
      head += l + "\r\n";
    }
    head += "\r\n";
    ScratchDir::Write("temp/recv/0000000042.pre", head);
    ScratchDir::Write("temp/recv/0000000042.eml", kBody);
    std::memset(cd_->recvmail, 0, sizeof cd_->recvmail);
    std::memset(cd_->recvcategory, 0, sizeof cd_->recvcategory);
    for (size_t i = 0; i < rcpts.size(); ++i) {
      std::strcpy(cd_->recvmail[i], rcpts[i].first.c_str());
      cd_->recvcategory[i] = static_cast<char>(rcpts[i].second);
    }
    cd_->fnssector[0] = 42;
    cd_->innum[0] = static_cast<int32_t>(lines.size());
    std::strcpy(cd_->sender, sender);
    std::strcpy(cd_->sendmail, from);
    std::strcpy(cd_->subject, "Lunch");
    char reply[256] = "";
    const long accepted = cgi_->RealNotifyMailRecv(cd_.get(), reply);
    EXPECT_GE(accepted, 0) << reply;
    return cgi_->MakeRealRecvFile(cd_.get());
  }
  USERDATA Load(const char *id) {
    USERDATA ud{};
    UserDirty dirty;
    UserLoadOptions options;
    options.write_back = 0;
    EXPECT_EQ(LoadUserSections(id, &ud, &dirty, options, ServerUserStoreEnv()), 0);
    return ud;
  }
  static constexpr const char *kBody = "Return-Path: <alice@remote.net>\r\nSubject: Lunch\r\n\r\n..dot\r\nbody\r\n.\r\n";
  ScratchDir dir_;
  FakeControl control_;
  std::unique_ptr<CGI> cgi_;
  std::unique_ptr<CLIENTDATA> cd_;
};

std::string Num(int32_t n) {
  char b[16];
  std::snprintf(b, sizeof b, "%010d", n);
  return b;
}

}  // namespace

TEST_F(DeliveryTest, MailLandsWithItsRecordAndCopies) {
  ScratchDir::Write("temp/42.xed", "cache");
  ScratchDir::Folders("data/userd/bob/temp/");  // made at registration
  EXPECT_EQ(Deliver("alice@remote.net", {"bob@example.org"}, {{"bob@example.org", 0}}), 1);
  EXPECT_EQ(ScratchDir::Read("data/userd/bob/eml/" + Num(500) + ".eml"), kBody);
  EXPECT_EQ(ScratchDir::Read("data/head/000000/" + Num(500) + ".pre"),
            "1800000000\r\nalice@remote.net\r\nbob@example.org\r\n\r\n");
  EXPECT_EQ(ScratchDir::Read("data/userd/bob/temp/500.xed"), "cache");
  USERDATA ud = Load("bob");
  ASSERT_EQ(ud.section800head.AtomNum, 1);
  EXPECT_EQ(ud.section800[0].fnsector, 500);
  EXPECT_EQ(ud.section800[0].Directory, 1);
  EXPECT_STREQ(ud.section800[0].Sender, "Alice <alice@remote.net>");
  EXPECT_STREQ(ud.section800[0].Subject, "Lunch");
  EXPECT_EQ(ud.section100->IsNewMail, 1);
  FreeUserSections(&ud);
  EXPECT_TRUE(ScratchDir::Exists("data/userd/bob/800/" + Num(500) + ".800"));  // the mirror stays
  EXPECT_EQ(Queued(), 0u);
  EXPECT_EQ(cgi_->userlock_flag, 0);
  EXPECT_FALSE(ScratchDir::Exists("data/userd/bob/eml/" + Num(500) + ".eml.tmp"));
}

TEST_F(DeliveryTest, SendersCopyCarriesStatusLinesMarkedByTheDelivery) {
  MakeAccount("alice");
  rootsession.StoreSelfRelay = 1;
  std::strcpy(cgi_->selfid, "alice");
  EXPECT_EQ(Deliver("alice@example.org", {"alice@example.org", "bob@example.org"},
                    {{"alice@example.org", 0}, {"bob@example.org", 0}, {"x@far.net", 3}, {"y@far.net", 3}},
                    "alice@example.org"),
            1);
  EXPECT_EQ(cd_->checksector, 500);
  // bob's line carries the time of his delivery, not his copy's index.
  const std::string head = ScratchDir::Read("data/head/000000/" + Num(500) + ".pre");
  const std::string before = "1800000000\r\nalice@example.org\r\nalice@example.org\r\nbob@example.org\r\n\r\n"
                             "*bob@example.org() ";
  ASSERT_EQ(head.size(), before.size() + 10 + 54);
  EXPECT_EQ(head.substr(0, before.size()), before);
  const long long marked = std::stoll(head.substr(before.size(), 10));
  EXPECT_LE(std::llabs(marked - static_cast<long long>(std::time(nullptr))), 5);
  EXPECT_EQ(head.substr(before.size() + 10), "\r\n?x@far.net() 0000000000\r\n?y@far.net() 0000000000\r\n\r\n");
  USERDATA ud = Load("alice");
  ASSERT_EQ(ud.section800head.AtomNum, 1);
  EXPECT_EQ(ud.section800[0].Directory, 2);
  EXPECT_EQ(ud.section800[0].ReadMail, 5);
  FreeUserSections(&ud);
  // A second mail of the session gets no status lines of its own.
  EXPECT_EQ(Deliver("alice@example.org", {"alice@example.org"}, {{"alice@example.org", 0}}, "alice@example.org"), 1);
  EXPECT_EQ(cd_->checksector, 500);
  EXPECT_EQ(ScratchDir::Read("data/head/000000/" + Num(502) + ".pre"),
            "1800000000\r\nalice@example.org\r\nalice@example.org\r\n\r\n");
}

TEST_F(DeliveryTest, AutoReplyButNotForJunkOrNullSenders) {
  MakeAccount("carol", [](USERDATA *ud) {
    std::free(ud->section400);
    ud->section400 = static_cast<SECTION400 *>(std::calloc(2, sizeof(SECTION400)));
    ud->section400head.AtomNum = 1;
    ud->section400[0].use = 1;
    std::strcpy(ud->section400[0].body, "Away");
  });
  EXPECT_EQ(Deliver("alice@remote.net", {"carol@example.org"}, {{"carol@example.org", 0}}), 1);
  EXPECT_EQ(Queued(), 1u);
  EXPECT_EQ(Deliver("", {"carol@example.org"}, {{"carol@example.org", 0}}), 1);
  EXPECT_EQ(Queued(), 1u);
  cd_->doubtflag = 4;  // spam class, kept in the junk folder by default
  EXPECT_EQ(Deliver("alice@remote.net", {"carol@example.org"}, {{"carol@example.org", 0}}), 1);
  EXPECT_EQ(Queued(), 1u);
  USERDATA ud = Load("carol");
  ASSERT_EQ(ud.section800head.AtomNum, 3);
  EXPECT_EQ(ud.section800[2].Directory, 5);
  FreeUserSections(&ud);
}

namespace {

// A mailbox of 8 mails (indexes 10 to 17) of a maximum of 10.
void EightOfTen(USERDATA *ud) {
  std::free(ud->section800);
  ud->section800 = static_cast<SECTION800 *>(std::calloc(9, sizeof(SECTION800)));
  ud->section800head = SECTIONHEAD{8, 10};
  for (int i = 0; i < 8; ++i) {
    ud->section800[i].fnsector = 10 + i;
    ud->section800[i].Directory = 1;
  }
}

}  // namespace

TEST_F(DeliveryTest, NinthOfTenRecordsSetsTheWarningTimeAndQueuesTheWarning) {
  MakeAccount("dave", EightOfTen);
  ScratchDir::Write("data/warning.mail", "Almost full\r\n<p>Delete some mails.</p>\r\n");
  WARNINGCYCLE = 1;
  EXPECT_EQ(Deliver("alice@remote.net", {"dave@example.org"}, {{"dave@example.org", 0}}), 1);
  USERDATA ud = Load("dave");
  EXPECT_EQ(ud.section800head.AtomNum, 9);
  EXPECT_EQ(ud.section100->NoticeTime, cgi_->gtime);
  FreeUserSections(&ud);
  EXPECT_EQ(Queued(), 1u);
}

TEST_F(DeliveryTest, MissingBodyUndoesTheTransactionWithoutABounce) {
  ScratchDir::Write("temp/recv/0000000042.pre", "1800000000\r\nalice@remote.net\r\nbob@example.org\r\n\r\n");
  ScratchDir::Write("temp/recv/0000000042.eml", kBody);
  std::strcpy(cd_->recvmail[0], "bob@example.org");
  cd_->fnssector[0] = 42;
  cd_->innum[0] = 1;
  std::strcpy(cd_->sender, "alice@remote.net");
  std::strcpy(cd_->sendmail, "alice@remote.net");
  char reply[256] = "";
  ASSERT_EQ(cgi_->RealNotifyMailRecv(cd_.get(), reply), 0);
  ASSERT_TRUE(ScratchDir::Exists("data/userd/bob/800/" + Num(500) + ".800"));
  std::remove("temp/recv/0000000042.eml");
  EXPECT_EQ(cgi_->MakeRealRecvFile(cd_.get()), 0);
  EXPECT_EQ(cgi_->localfault,
            "451 Error. File handle not assigned. Maybe receiver account setting or status problem. Read other "
            "returnmail for detail information.\r\n");
  EXPECT_FALSE(ScratchDir::Exists("data/userd/bob/800/" + Num(500) + ".800"));
  EXPECT_FALSE(ScratchDir::Exists("data/head/000000/" + Num(500) + ".pre"));
  EXPECT_FALSE(ScratchDir::Exists("temp/recv/0000000042.idx"));
  EXPECT_EQ(g_freed, std::vector<int32_t>({500}));
  EXPECT_EQ(Queued(), 0u);
  USERDATA ud = Load("bob");
  EXPECT_EQ(ud.section800head.AtomNum, 0);
  FreeUserSections(&ud);
}

namespace {
int32_t g_carol_locks = 0;  // user locks of carol granted before the refusals start
int32_t GrantCarolOnce(const char *id, int32_t) { return std::strcmp(id, "carol") != 0 || g_carol_locks-- > 0 ? 1 : 0; }
}  // namespace

// The second recipient's append fails after the first one's went in: the first record is taken
// out again, with its disk use, and nothing of the mail stays anywhere; the refused recipient's
// bounce is not sent either, since the client sends the mail again.
TEST_F(DeliveryTest, AFailedAppendTakesTheEarlierRecipientsBackOut) {
  MakeAccount("carol");
  MakeAccount("dave", [](USERDATA *ud) { ud->section100->State = 1; });
  DeliveryOps ops = g_delivery;
  ops.lock_user = GrantCarolOnce;
  cgi_->deliveryops = &ops;
  g_carol_locks = 0;  // the acceptance reads without it; the append does not get it
  EXPECT_EQ(Deliver("alice@remote.net", {"bob@example.org", "dave@example.org", "carol@example.org"},
                    {{"bob@example.org", 0}, {"dave@example.org", 0}, {"carol@example.org", 0}}),
            0);
  EXPECT_EQ(cgi_->localfault, "450 Error. User account is locked. Try again.\r\n");
  USERDATA ud = Load("bob");
  EXPECT_EQ(ud.section800head.AtomNum, 0);
  EXPECT_EQ(ud.section100->UseDiskSize, 0);
  FreeUserSections(&ud);
  for (int32_t n : {500, 501}) {
    for (const char *id : {"bob", "carol"}) {
      EXPECT_FALSE(ScratchDir::Exists(std::string("data/userd/") + id + "/eml/" + Num(n) + ".eml")) << id << n;
      EXPECT_FALSE(ScratchDir::Exists(std::string("data/userd/") + id + "/800/" + Num(n) + ".800")) << id << n;
    }
    EXPECT_FALSE(ScratchDir::Exists("data/head/000000/" + Num(n) + ".pre")) << n;
  }
  EXPECT_EQ(Queued(), 0u);
  EXPECT_TRUE(cgi_->pendingbounces.empty());

  // Once the lock is to be had, the same transaction goes through and the bounce goes out.
  g_carol_locks = 100;
  EXPECT_EQ(Deliver("alice@remote.net", {"bob@example.org", "dave@example.org", "carol@example.org"},
                    {{"bob@example.org", 0}, {"dave@example.org", 0}, {"carol@example.org", 0}}),
            1);
  EXPECT_TRUE(cgi_->localfault.empty());
  EXPECT_EQ(Queued(), 1u);
  ud = Load("carol");
  EXPECT_EQ(ud.section800head.AtomNum, 1);
  FreeUserSections(&ud);
}

// The user data is written section by section, 100.sec before 800.sec; a section whose
// replacement cannot be made (its temporary name is taken by a folder) fails alone. Whether the
// mail counts as delivered follows the mailbox index on disk, never the write's overall result:
// an answer of 4xx with the record left in the index would make the client's retry a duplicate.
TEST_F(DeliveryTest, APartlyWrittenUserDataAnswersAsTheMailboxIndexStands) {
  const struct {
    const char *blocked;
    long delivered;
  } cases[] = {
      {"100.sec.new", 1},  // the index took the record: delivered, only the profile lags
      {"800.sec.new", 0},  // the index did not: the transaction is undone
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.blocked);
    MakeAccount("bob");
    const std::string blocked = std::string("data/userd/bob/") + c.blocked;
    ScratchDir::Folders(blocked + "/");
    const int32_t index = g_next;
    EXPECT_EQ(Deliver("alice@remote.net", {"bob@example.org"}, {{"bob@example.org", 0}}), c.delivered);
    EXPECT_EQ(cgi_->localfault.empty(), c.delivered == 1) << cgi_->localfault;
    USERDATA ud = Load("bob");
    ASSERT_EQ(ud.section800head.AtomNum, c.delivered);
    if (c.delivered) {
      EXPECT_EQ(ud.section800[0].fnsector, index);
    }
    FreeUserSections(&ud);
    EXPECT_EQ(ScratchDir::Exists("data/userd/bob/eml/" + Num(index) + ".eml"), c.delivered == 1);
    EXPECT_EQ(ScratchDir::Exists("data/userd/bob/800/" + Num(index) + ".800"), c.delivered == 1);
    EXPECT_EQ(cgi_->userlock_flag, 0);
    std::filesystem::remove_all(blocked);
  }
}

// The undo of an earlier recipient whose profile cannot be rewritten: the record is out of the
// index all the same, so its mail files go with it and nothing of the refused mail stays.
TEST_F(DeliveryTest, TheUndoTakesTheMailOutWhenOnlyTheIndexCouldBeRewritten) {
  MakeAccount("carol");
  ScratchDir::Folders("data/userd/bob/100.sec.new/");
  DeliveryOps ops = g_delivery;
  ops.lock_user = GrantCarolOnce;
  cgi_->deliveryops = &ops;
  g_carol_locks = 0;  // the acceptance reads without it; the append does not get it
  EXPECT_EQ(Deliver("alice@remote.net", {"bob@example.org", "carol@example.org"},
                    {{"bob@example.org", 0}, {"carol@example.org", 0}}),
            0);
  EXPECT_EQ(cgi_->localfault, "450 Error. User account is locked. Try again.\r\n");
  USERDATA ud = Load("bob");
  EXPECT_EQ(ud.section800head.AtomNum, 0);
  FreeUserSections(&ud);
  EXPECT_FALSE(ScratchDir::Exists("data/userd/bob/eml/" + Num(500) + ".eml"));
  EXPECT_FALSE(ScratchDir::Exists("data/userd/bob/800/" + Num(500) + ".800"));
  EXPECT_FALSE(ScratchDir::Exists("data/head/000000/" + Num(500) + ".pre"));
}

namespace {
int32_t g_bob_refusals = 0;  // refusals of bob's lock armed by carol's refused append
int32_t GrantUntilCarolRefused(const char *id, int32_t tries) {
  if (std::strcmp(id, "bob") == 0 && g_bob_refusals > 0) {
    --g_bob_refusals;
    return 0;
  }
  if (GrantCarolOnce(id, tries) == 1) {
    return 1;
  }
  g_bob_refusals = 2;  // the undo of bob's record meets a busy lock twice
  return 0;
}
}  // namespace

// An undo that fails at first is tried again: the earlier recipient's record and files go out
// once its lock is free, so the 4xx answer leaves no copy behind to be duplicated by the retry.
TEST_F(DeliveryTest, TheUndoIsTriedAgainUntilTheRecordIsOut) {
  MakeAccount("carol");
  DeliveryOps ops = g_delivery;
  ops.lock_user = GrantUntilCarolRefused;
  cgi_->deliveryops = &ops;
  g_carol_locks = 0;
  g_bob_refusals = 0;
  EXPECT_EQ(Deliver("alice@remote.net", {"bob@example.org", "carol@example.org"},
                    {{"bob@example.org", 0}, {"carol@example.org", 0}}),
            0);
  EXPECT_EQ(g_bob_refusals, 0);
  USERDATA ud = Load("bob");
  EXPECT_EQ(ud.section800head.AtomNum, 0);
  FreeUserSections(&ud);
  EXPECT_FALSE(ScratchDir::Exists("data/userd/bob/eml/" + Num(500) + ".eml"));
  EXPECT_FALSE(ScratchDir::Exists("data/head/000000/" + Num(500) + ".pre"));
}

TEST_F(DeliveryTest, AfterTheCloseEverySlotIsDeliveredAndItsSpoolRemoved) {
  POSTCOPY = 1;
  EXPECT_EQ(Deliver("alice@remote.net", {"bob@example.org"}, {{"bob@example.org", 0}}), 1);
  EXPECT_EQ(cd_->innum[0], 0);
  for (const char *ext : {"pre", "eml", "idx"}) {
    EXPECT_FALSE(ScratchDir::Exists(std::string("temp/recv/0000000042.") + ext)) << ext;
  }
  EXPECT_EQ(g_freed, std::vector<int32_t>({42}));
  EXPECT_TRUE(ScratchDir::Exists("data/userd/bob/eml/" + Num(500) + ".eml"));
}

TEST_F(DeliveryTest, NoAcceptedRecipientGivesTheSearchErrorBounce) {
  MakeAccount("erin", [](USERDATA *ud) { ud->section100->State = 1; });
  EXPECT_EQ(Deliver("alice@remote.net", {"erin@example.org", "erin@example.org"}, {{"erin@example.org", 0}}), 0);
  // Two refusals and the search error.
  EXPECT_EQ(Queued(), 3u);
}

namespace {

// A gateway that takes one connection, says "+OK" to every line and keeps the message texts.
class OkGateway {
 public:
  explicit OkGateway(std::string *texts) : texts_(texts) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(fd_, 4) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0) {
      address_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~OkGateway() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  const std::string &address() const { return address_; }

 private:
  void Serve() {
    const int c = accept(fd_, nullptr, nullptr);
    if (c < 0) {
      return;
    }
    const char ok[] = "+OK\r\n";
    (void)::send(c, ok, 5, MSG_NOSIGNAL);
    std::string pending;
    char buf[512];
    ssize_t n;
    while ((n = recv(c, buf, sizeof buf, 0)) > 0) {
      pending.append(buf, static_cast<size_t>(n));
      size_t lf;
      while ((lf = pending.find("\r\n")) != std::string::npos) {
        const std::string line = pending.substr(0, lf);
        pending.erase(0, lf + 2);
        if (line.rfind("SMS ", 0) == 0) {
          const size_t length = std::stoul(line.substr(line.rfind(' ') + 1));
          while (pending.size() < length + 2 && (n = recv(c, buf, sizeof buf, 0)) > 0) {
            pending.append(buf, static_cast<size_t>(n));
          }
          *texts_ += pending.substr(0, length) + "\n";
          pending.erase(0, std::min(pending.size(), length + 2));
        }
        (void)::send(c, ok, 5, MSG_NOSIGNAL);
      }
    }
    close(c);
  }
  std::string *texts_;
  int fd_ = -1;
  std::string address_;
  std::thread thread_;
};

}  // namespace

TEST_F(DeliveryTest, SmsNoticeOfANewMonthReportsTheOldCount) {
  MakeAccount("sue", [](USERDATA *ud) {
    ud->section100->NotiSMS = 1;
    std::strcpy(ud->section100->Tel2, "01012345678");
    std::strcpy(ud->section100->Tel1, "0212345678");
    ud->section100->LastSendDateSMS = 20000115;
    ud->section100->MonthSendQtySMS = 7;
  });
  rootsession.NotiSMSLimitQty = 3;
  rootsession.MonthNotiSMSLimitQty = 10;
  std::string texts;
  const char *saved[3] = {SMSGATEWAY, COOLSMSID, COOLSMSPW};
  {
    OkGateway gateway(&texts);
    SMSGATEWAY = gateway.address().c_str();
    COOLSMSID = "kelv";
    COOLSMSPW = "pw";
    // A null sender gets no notice; a sender does.
    EXPECT_EQ(Deliver("", {"sue@example.org"}, {{"sue@example.org", 0}}), 1);
    EXPECT_EQ(Deliver("alice@remote.net", {"sue@example.org"}, {{"sue@example.org", 0}}), 1);
  }
  SMSGATEWAY = saved[0];
  COOLSMSID = saved[1];
  COOLSMSPW = saved[2];
  EXPECT_EQ(texts, "alice@remote.net Lunch\n");
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  USERDATA ud = Load("sue");
  EXPECT_EQ(ud.section100->MonthSendQtySMS, 1);
  EXPECT_EQ(ud.section100->NotiSMSCount, 1);
  EXPECT_EQ(ud.section100->LastSendDateSMS, DateNumber(now));
  FreeUserSections(&ud);
  EXPECT_EQ(ScratchDir::Read(MonthlySmsReportName(now)), "sue - 7\r\n");
}

namespace {

ino_t InodeOf(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// An account of 8 mails of a maximum of 10 whose mirror can rebuild its index.
void MakeMirroredAccount(const char *id) {
  MakeAccount(id, EightOfTen);
  USERDATA ud{};
  UserDirty dirty;
  ASSERT_EQ(LoadUserSections(id, &ud, &dirty, UserLoadOptions(), ServerUserStoreEnv()), 0);
  ASSERT_EQ(CreateMirror(id, ud.section800, ud.section800head.AtomNum, 10, 1000000, nullptr, nullptr), 8);
  FreeUserSections(&ud);
}

}  // namespace

// A mailbox whose mirror can rebuild it takes the record in place (the same file, one record
// longer); the profile still counts the mail, the warning still goes out, and the count limit
// still refuses the mail that would fill the last slot.
TEST_F(DeliveryTest, AMirroredMailboxGrowsInPlaceAndKeepsItsLimits) {
  MakeMirroredAccount("erin");
  ScratchDir::Write("data/warning.mail", "Almost full\r\n<p>Delete some mails.</p>\r\n");
  WARNINGCYCLE = 1;
  const ino_t inode = InodeOf("data/userd/erin/800.sec");
  EXPECT_EQ(Deliver("alice@remote.net", {"erin@example.org"}, {{"erin@example.org", 0}}), 1);
  EXPECT_EQ(InodeOf("data/userd/erin/800.sec"), inode) << "appended, not replaced";
  USERDATA ud = Load("erin");
  ASSERT_EQ(ud.section800head.AtomNum, 9);
  EXPECT_EQ(ud.section800head.MaxAtomNum, 10);
  EXPECT_EQ(ud.section800[8].fnsector, 500);
  EXPECT_STREQ(ud.section800[8].Subject, "Lunch");
  EXPECT_EQ(ud.section100->IsNewMail, 1);
  EXPECT_EQ(ud.section100->NoticeTime, cgi_->gtime);
  FreeUserSections(&ud);
  EXPECT_EQ(Queued(), 1u);
  EXPECT_EQ(cgi_->userlock_flag, 0);

  // The tenth mail would reach the maximum: refused, and nothing of it stays.
  ScratchDir::Write("temp/recv/0000000042.pre", "1800000000\r\nalice@remote.net\r\nerin@example.org\r\n\r\n");
  ScratchDir::Write("temp/recv/0000000042.eml", kBody);
  cd_->innum[0] = 1;
  char reply[256] = "";
  EXPECT_EQ(cgi_->RealNotifyMailRecv(cd_.get(), reply), -1);
  EXPECT_EQ(std::string(reply), RefusalReply(REFUSE_QTY, cd_->ip));
  EXPECT_FALSE(ScratchDir::Exists("data/userd/erin/800/" + Num(501) + ".800"));
  ud = Load("erin");
  EXPECT_EQ(ud.section800head.AtomNum, 9);
  FreeUserSections(&ud);
}

// A profile that cannot be replaced does not undo an appended record: the mail is delivered.
TEST_F(DeliveryTest, AMirroredMailboxKeepsTheMailWhenOnlyTheProfileFails) {
  MakeMirroredAccount("erin");
  ScratchDir::Folders("data/userd/erin/100.sec.new/");
  EXPECT_EQ(Deliver("alice@remote.net", {"erin@example.org"}, {{"erin@example.org", 0}}), 1);
  EXPECT_TRUE(cgi_->localfault.empty()) << cgi_->localfault;
  USERDATA ud = Load("erin");
  ASSERT_EQ(ud.section800head.AtomNum, 9);
  EXPECT_EQ(ud.section800[8].fnsector, 500);
  EXPECT_EQ(ud.section100->IsNewMail, 0) << "the profile lags behind";
  FreeUserSections(&ud);
  EXPECT_TRUE(ScratchDir::Exists("data/userd/erin/eml/" + Num(500) + ".eml"));
}
