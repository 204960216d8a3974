// The delivery-status walk over a sent mail's head, written as the composer writes a stored copy:
// the summary bytes in both languages, the category and fail-class filters, the pages and the
// address search, the copy-number suffix, and the receiver-line parser.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "send_check.h"

namespace {

// Builds the head as text: the copy's time in seconds, an address line, an empty line and the
// subject line, then one line per receiver. Receivers are passed without the CRLF, which is added
// here.
std::string Head(const std::vector<std::string> &receivers) {
  std::string h = "1797323041\r\nann@a.test\r\n\r\n[SubjWStatus mail\r\n";
  for (const std::string &r : receivers) {
    h += r + "\r\n";
  }
  return h;
}

// Every mark once, in the order of the table, and one unrecognised.
std::vector<std::string> EveryMark() {
  std::vector<std::string> v;
  // The position of a mark gives the number in the address: '?' is r0, '*' is r2, '!' is r12 and
  // the unrecognised '%' is r14. The tests below name receivers by these numbers, so a mark put in
  // the middle shifts their expected lists and counts.
  const char marks[] = "?>*.-#~$&+:=!/%";
  int i = 0;
  for (const char *m = marks; *m != '\0'; ++m, ++i) {
    v.push_back(std::string(1, *m) + "r" + std::to_string(i) + "@x.test(R " + std::to_string(i) + ") " +
                (*m == '!' ? "1797323100" : "0000000000"));
  }
  return v;
}

struct Result {
  std::string rows;
  std::string summary;
  SendCheckCounts counts;
  int32_t maxpage = 0;
};

// Runs one walk over a head held in memory and copies its results out, since the walk object ends
// with this function. Summary and MaxPage are asked after the stream is closed, so they rest on
// what Run gathered. The hooks are empty, so no receiver counts as waiting.
Result Walk(SendCheckForm form, const std::string &head, const SendCheckRequest &req, bool english = true,
            int32_t perpage = 100) {
  SendCheckEnv env;
  env.imghost = "";
  env.english = english;
  env.perpage = perpage;
  // The cast is needed because fmemopen takes a non-const pointer; a stream opened with "rb" does
  // not write to the buffer. The stream reads the string in place, so head must live until fclose.
  FILE *f = fmemopen(const_cast<char *>(head.data()), head.size(), "rb");
  SendCheckWalk w(form, req, env);
  Result r;
  EXPECT_EQ(1, w.Run(f, &r.rows, nullptr, SendCheckHooks()));
  std::fclose(f);
  r.summary = w.Summary();
  r.counts = w.counts();
  r.maxpage = w.MaxPage();
  return r;
}

// The addresses of the rows shown, in order.
std::vector<std::string> Shown(const std::string &rows) {
  std::vector<std::string> out;
  const std::string cell = "<td align='left' style='padding-left:10px;'>";
  for (size_t at = rows.find(cell); at != std::string::npos; at = rows.find(cell, at + 1)) {
    const size_t from = at + cell.size();
    out.push_back(rows.substr(from, rows.find(' ', from) - from));
  }
  return out;
}

// Receivers still waiting in a queue mail are counted apart: each retry box weighs only the
// receivers Send again would take, so its question names the number that goes.
TEST(SendCheckWalk, WaitingReceiversAreLeftOutOfTheBoxWeights) {
  SendCheckEnv env;
  env.imghost = "";
  env.english = true;
  SendCheckRequest req;
  const std::string head = Head(EveryMark());
  FILE *f = fmemopen(const_cast<char *>(head.data()), head.size(), "rb");
  SendCheckWalk w(SENDCHECK_NEW, req, env);
  SendCheckHooks hooks;
  // r0 '?', r1 '>' and r3 '.' still wait; r13 '/' and r4 '-' do not.
  hooks.waiting = [](const ReceiverLine &r) { return r.address == "r0@x.test" || r.address == "R1@X.test" ||
                                                     r.address == "r1@x.test" || r.address == "r3@x.test"; };
  std::string rows;
  ASSERT_EQ(1, w.Run(f, &rows, nullptr, hooks));
  std::fclose(f);
  EXPECT_EQ(3, w.counts().waiting);
  // This box weighs 3 when nobody waits, for r0, r1 and r13; with r0 and r1 waiting, r13 is left.
  // In the same way r3 takes the DNS box from 1 to 0, while r4 and r5 keep the network box at 2.
  EXPECT_EQ(1, w.counts().again[SEL_NEW]);
  EXPECT_EQ(0, w.counts().again[SEL_DNS]);
  EXPECT_EQ(2, w.counts().again[SEL_NET]);
  const std::string summary = w.Summary();
  EXPECT_NE(std::string::npos, summary.find("name='selnew' value='1' checked data-question-weight='1'>"));
  EXPECT_NE(std::string::npos, summary.find("name='seldns' value='1' checked data-question-weight='0'>"));
  // The counts of the states stay what the rows show.
  EXPECT_NE(std::string::npos, summary.find(">New</a>:1&nbsp;"));
  EXPECT_NE(std::string::npos, summary.find(">DNS</a>:1"));
}

TEST(SendCheckWalk, SummaryBytesInBothLanguages) {
  SendCheckRequest req;
  const Result en = Walk(SENDCHECK_NEW, Head(EveryMark()), req, true);
  EXPECT_EQ(15, en.counts.n);
  // The link counts add up to 14 (1+1+1+1+9+1) against a total of 15, because the unrecognised
  // mark is not counted under a link. The nine failures split over the class boxes as
  // 1+2+2+1+1+1+1, and with 3 under Sent and 3 under Not sent the weights come to 15.
  EXPECT_EQ(
      "<tr bgcolor='#FFFFFF'>\r\n<td height='35' colspan='4'>\r\n<table border='0' cellpadding='2' cellspacing='0'>\r\n"
      "<tr height='20'>\r\n<td>"
      "&nbsp;<a href='javascript:reloadcat(1,-1)'><img src='/images/newletteroff.gif' width='15' height='11' border='0' "
      "align='absmiddle' hspace='3'>New</a>:1&nbsp;\r\n"
      "&nbsp;<a href='javascript:reloadcat(2,-1)'><img src='/images/sendmail.gif' width='14' height='14' border='0' "
      "align='absmiddle' hspace='3'>Success</a>:1&nbsp;\r\n"
      "&nbsp;<a href='javascript:reloadcat(4,-1)'><img src='/images/okmail.gif' width='14' height='14' border='0' "
      "align='absmiddle' hspace='3'>Check</a>:1&nbsp;\r\n"
      "&nbsp;<a href='javascript:reloadcat(6,-1)'><img src='/images/icon_ingmail.gif' width='14' height='14' border='0' "
      "align='absmiddle' hspace='3'>Retry</a>:1&nbsp;\r\n"
      "&nbsp;<a href='javascript:reloadcat(3,-1)'><img src='/images/warnmail.gif' width='14' height='14' border='0' "
      "align='absmiddle' hspace='3'>Fail</a>:9&nbsp;\r\n"
      "&nbsp;<a href='javascript:reloadcat(5,-1)'><img src='/images/cancelmail.gif' width='14' height='14' border='0' "
      "align='absmiddle' hspace='3'>Cancel</a>:1&nbsp;\r\n"
      "&nbsp;( <b>Success</b> 2 / <b>Total</b> 15 )&nbsp;</td>\r\n</tr>\r\n"
      "<tr height='20'>\r\n<td>&nbsp;<b>[</b>"
      "&nbsp;<input type='checkbox' name='selold' value='1' data-question-weight='3'>Sent</a>"
      "&nbsp;<input type='checkbox' name='selnew' value='1' checked data-question-weight='3'>Not sent</a>"
      "&nbsp;<input type='checkbox' name='seldns' value='1' checked data-question-weight='1'><a href='javascript:reloadpage(3,1,0)'>DNS</a>:1"
      "&nbsp;<input type='checkbox' name='selnet' value='1' checked data-question-weight='2'><a href='javascript:reloadpage(3,2,0)'>Conn/Comm</a>:2"
      "&nbsp;<input type='checkbox' name='selsite' value='1' checked data-question-weight='2'><a href='javascript:reloadpage(3,3,0)'>IP</a>:2"
      "&nbsp;<input type='checkbox' name='selsend' value='1' checked data-question-weight='1'><a href='javascript:reloadpage(3,4,0)'>Sender</a>:1"
      "&nbsp;<input type='checkbox' name='selspam' value='1' checked data-question-weight='1'><a href='javascript:reloadpage(3,5,0)'>Spam/Temp</a>:1"
      "&nbsp;<input type='checkbox' name='selrecv' value='1' data-question-weight='1'><a href='javascript:reloadpage(3,6,0)'>Receiver</a>:1"
      "&nbsp;<input type='checkbox' name='selpol' value='1' data-question-weight='1'><a href='javascript:reloadpage(3,7,0)'>Policy</a>:1"
      "&nbsp;<b>]</b>&nbsp;</td>\r\n</tr>\r\n</table>\r\n</td>\r\n</tr>\r\n",
      en.summary);
  // The PREPARE form gives no rows, and its summary cell has another height and no colspan.
  const Result ko = Walk(SENDCHECK_PREPARE, Head(EveryMark()), req, false);
  EXPECT_EQ("", ko.rows);
  EXPECT_EQ(0u, ko.summary.find("<tr bgcolor='#FFFFFF'>\r\n<td height='50'>\r\n"));
  EXPECT_NE(std::string::npos, ko.summary.find("hspace='3'>\xb9\xdf\xbc\xdb\xbc\xba\xb0\xf8</a>:1&nbsp;\r\n"));
  EXPECT_NE(std::string::npos,
            ko.summary.find("&nbsp;( <b>\xbc\xba\xb0\xf8</b> 2 / <b>\xc0\xfc\xc3\xbc</b> 15 )&nbsp;</td>"));
  EXPECT_NE(std::string::npos, ko.summary.find("value='1' checked data-question-weight='3'>\xb9\xcc\xb9\xdf\xbc\xdb</a>"));
  EXPECT_EQ(std::string::npos, ko.summary.find("Success"));
  // Rows in Korean: the unrecognised mark is labelled too, the read time shown.
  const Result korows = Walk(SENDCHECK_NEW, Head(EveryMark()), req, false);
  EXPECT_NE(std::string::npos, korows.rows.find("<td>\xbc\xf6\xbd\xc5\xc0\xda \xc0\xcc\xbb\xf3</td>"));
  EXPECT_EQ(std::string::npos, korows.rows.find("Receiver problem"));
}

TEST(SendCheckWalk, FilterTable) {
  std::vector<std::string> mixed = EveryMark();
  struct Case {
    const char *what;
    int32_t category;
    int32_t failclass;
    // Expected addresses in the order of the head. The case without a filter leaves this empty,
    // because the loop checks its number of rows instead.
    std::vector<std::string> shown;
    int32_t maxpage;
  } cases[] = {
      {"no filter", -1, -1, {}, 1},
      {"new", 1, -1, {"r0@x.test"}, 1},
      {"success shows unknown marks too", 2, -1, {"r2@x.test", "r14@x.test"}, 1},
      {"fail class network", 3, 2, {"r4@x.test", "r5@x.test"}, 1},
      {"fail class policy", 3, 7, {"r11@x.test"}, 1},
      {"read", 4, -1, {"r12@x.test"}, 1},
      {"cancelled", 5, -1, {"r13@x.test"}, 1},
      {"retry", 6, -1, {"r1@x.test"}, 1},
      {"category 7 shows nothing", 7, -1, {}, 1},
      {"category 100 shows nothing", 100, -1, {}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SendCheckRequest req;
    req.category = c.category;
    req.failclass = c.failclass;
    const Result r = Walk(SENDCHECK_NEW, Head(mixed), req);
    if (c.category < 0) {
      EXPECT_EQ(15u, Shown(r.rows).size());
    } else {
      EXPECT_EQ(c.shown, Shown(r.rows));
    }
    EXPECT_EQ(c.maxpage, r.maxpage);
  }
  // Category 3 without a fail class: every failure; the summary shows only the fail link.
  SendCheckRequest req;
  req.category = 3;
  const Result r = Walk(SENDCHECK_NEW, Head(mixed), req);
  EXPECT_EQ(9u, Shown(r.rows).size());
  EXPECT_EQ(std::string::npos, r.summary.find("reloadcat(1,-1)"));
  EXPECT_NE(std::string::npos, r.summary.find("reloadcat(3,-1)"));
  // The class boxes come with the failures: category 3 keeps them, and category 2 below has none.
  EXPECT_NE(std::string::npos, r.summary.find("name='selpol'"));
  req.category = 2;
  EXPECT_EQ(std::string::npos, Walk(SENDCHECK_NEW, Head(mixed), req).summary.find("name='selpol'"));
}

// Tests both sides of the page limit: 100 receivers fill one page, 101 open a second with a single
// row. The summary must count all n receivers although the first page shows 100, so the walk may
// not stop at the end of a page.
TEST(SendCheckWalk, PagesOf100And101Receivers) {
  for (int n : {100, 101}) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) {
      v.push_back("?n" + std::to_string(i) + "@x.test() 0000000000");
    }
    SendCheckRequest req;
    const Result first = Walk(SENDCHECK_NEW, Head(v), req);
    EXPECT_EQ(n == 100 ? 1 : 2, first.maxpage);
    EXPECT_EQ(100u, Shown(first.rows).size());
    EXPECT_NE(std::string::npos, first.summary.find(">New</a>:" + std::to_string(n) + "&nbsp;"));
    EXPECT_NE(std::string::npos, first.summary.find("<b>Success</b> 0 / <b>Total</b> " + std::to_string(n)));
    // Pages count from 0, so this is the second one. For 100 receivers it lies past the last page
    // and shows no rows.
    req.page = 1;
    const Result second = Walk(SENDCHECK_NEW, Head(v), req);
    EXPECT_EQ(n == 100 ? std::vector<std::string>{} : std::vector<std::string>{"n100@x.test"}, Shown(second.rows));
    // The search lists every match whatever the page.
    req.search = "n1";
    // The page is still 1 here. n1 and n10 to n19 make 11 matches, and n100 is the twelfth when
    // there are 101 receivers.
    const Result found = Walk(SENDCHECK_MAILING, Head(v), req);
    EXPECT_EQ(n == 100 ? 11u : 12u, Shown(found.rows).size());
    EXPECT_EQ("", found.summary.substr(0, 0));
  }
}

TEST(SendCheckWalk, CopySuffixesAndEscaping) {
  SendCheckRequest req;
  // The first line has _03 twice: in the local part, where it belongs to the address, and after
  // the domain, where it is the copy number. Only the second may be cut.
  const std::string head = Head({"*list_03@x.test_03(L) 0000000012", "*zero@x.test_00() 0000000013",
                                 "?<b>x@y.test(<i>I</i>) 0000000000"});
  const Result mailing = Walk(SENDCHECK_MAILING, head, req);
  // The mailing form shows the cut number in brackets without its leading zero, and a number of 00
  // not at all. The NEW form below cuts the number too but does not show it.
  EXPECT_NE(std::string::npos, mailing.rows.find("'>list_03@x.test (L) [3] &nbsp;</td>"));
  EXPECT_NE(std::string::npos, mailing.rows.find("'>zero@x.test  &nbsp;</td>"));  // no empty "()"
  EXPECT_NE(std::string::npos, mailing.rows.find("&lt;b&gt;x@y.test (&lt;i&gt;I&lt;/i&gt;)"));
  EXPECT_EQ(std::string::npos, mailing.rows.find("<b>x"));
  const Result fresh = Walk(SENDCHECK_NEW, head, req);
  EXPECT_NE(std::string::npos, fresh.rows.find("'>list_03@x.test (L) &nbsp;</td>"));
  // Without RELAYCHECK the delivered line's number is a mailbox index, not a date.
  EXPECT_NE(std::string::npos, fresh.rows.find("&nbsp;</td>\r\n<td></td>"));
}

// Each row's time and remark: every mark holds its time (a delivery marked before that holds the
// receiver's mail index, which shows none); a receiver not tried yet shows the copy's time; the
// remark is the failure's class, else the state in words.
TEST(SendCheckWalk, RowsShowTimeAndRemark) {
  SendCheckRequest req;
  SendCheckEnv env;
  env.english = true;
  // The two times lie in different minutes: 1797323041 is one second into a minute and 1797323100
  // starts the next. The cells show minutes, so a row that took the wrong one would not match.
  const std::string head =
      Head({"*far@x.test(Far) 1797323100", "*near@here.test() 1797323100", "*old@here.test() 0000000012",
            ".dns@x.test() 1797323100", ">again@x.test() 1797323100", "?new@x.test() 0000000000"});
  FILE *f = fmemopen(const_cast<char *>(head.data()), head.size(), "rb");
  SendCheckWalk w(SENDCHECK_NEW, req, env);
  std::string rows;
  EXPECT_EQ(1, w.Run(f, &rows, nullptr, SendCheckHooks()));
  std::fclose(f);
  // Formats a time as the rows do. localtime_r uses the time zone of the machine, so the expected
  // text moves with it and no fixed date can stand here.
  const auto cell = [](time_t t) {
    struct tm lt {};
    localtime_r(&t, &lt);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y.%m.%d %H:%M", &lt);
    return "<td>" + std::string(buf) + "</td>";
  };
  const std::string when = cell(1797323100);
  // Where the receiver has no name, the row text ends in a space. The loop appends another, which
  // together match the gap an empty name leaves.
  const struct {
    const char *row;
    std::string time;
    const char *remark;
  } cases[] = {
      {"far@x.test (Far)", when, "Success"},  {"near@here.test ", when, "Success"},
      {"old@here.test ", "<td></td>", "Success"}, {"dns@x.test ", when, "DNS problem"},
      {"again@x.test ", when, "Retry"},       {"new@x.test ", cell(1797323041), "New"},
  };
  for (const auto &c : cases) {
    // Address, time and remark are searched as one string, so a value standing in another
    // receiver's row does not count.
    EXPECT_NE(std::string::npos,
              rows.find(std::string(c.row) + " &nbsp;</td>\r\n" + c.time + "\r\n<td>" + c.remark + "</td>"))
        << c.row;
  }
}

// One ReceiverLine serves all the calls, so the checks also show that a parse clears what the one
// before it left.
TEST(ReceiverLineParser, Parts) {
  ReceiverLine r;
  ParseReceiverLine("! bob@a.test(Bob Smith) 1797323100", &r);
  EXPECT_EQ('!', r.mark);
  // The space after the mark is skipped, and the field runs up to the number, keeping the space
  // inside the name.
  EXPECT_EQ("bob@a.test(Bob Smith)", r.field);
  EXPECT_EQ("bob@a.test", r.address);
  EXPECT_EQ("(Bob Smith)", r.name);
  EXPECT_EQ("Bob Smith", r.bare);
  EXPECT_TRUE(r.hasnumber);
  EXPECT_EQ(1797323100, r.number);
  ParseReceiverLine("?nobody", &r);
  // Without a number the field stays empty, even though text follows the mark.
  EXPECT_EQ("", r.field);
  EXPECT_FALSE(r.hasnumber);
  ParseReceiverLine("?x@y.test 99999999999", &r);
  // Eleven digits give 0, not a cut or wrapped value.
  EXPECT_EQ(0, r.number);
  ParseReceiverLine("", &r);
  EXPECT_EQ(0, r.mark);
  std::string a = "x_7";
  // The suffix needs two digits: x_7 gives -1, while a_99 below gives 99 and is cut to a.
  EXPECT_EQ(-1, CutCopySuffix(&a));
  a = "a_99";
  EXPECT_EQ(99, CutCopySuffix(&a));
  EXPECT_EQ("a", a);
}

}  // namespace
