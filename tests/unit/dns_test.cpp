// DNS codec, exchange and next-hop choice: questions byte for byte, names with pointers (loops,
// forward pointers, long names), reply checks (identifier, question echo, record lengths, cut
// replies), the MX choice with glue, CNAME follow-ups and the cache file, and one exchange with a
// responder on loopback (foreign datagrams ignored, wrong identifiers refused, time-outs).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dns.h"
#include "scratch_dir.h"
#include "sockets.h"
#include "wrappers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// High byte first, the order DNS uses for its numbers.
void Put16(Bytes *b, uint16_t v) {
  b->push_back(static_cast<uint8_t>(v >> 8));
  b->push_back(static_cast<uint8_t>(v & 0xff));
}
void Put32(Bytes *b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v >> 16));
  Put16(b, static_cast<uint16_t>(v & 0xffff));
}
void PutName(Bytes *b, const std::string &name) {
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) {
      dot = name.size();
    }
    b->push_back(static_cast<uint8_t>(dot - start));
    b->insert(b->end(), name.begin() + start, name.begin() + dot);
    // After the last label this lands one past the end of the name, which ends the loop.
    start = dot + 1;
  }
  b->push_back(0);
}

// A reply: header with id (little-endian as we send it), flags, one question.
Bytes Reply(uint16_t id, const std::string &qname, uint16_t qtype, uint8_t flags1 = 0x81, uint8_t flags2 = 0x80) {
  // Only the question count is 1. The three record counts stay 0 even when Record appends records
  // later, so the tests rely on the parser finding records by walking the bytes up to the end of
  // the datagram.
  Bytes b = {static_cast<uint8_t>(id & 0xff), static_cast<uint8_t>(id >> 8), flags1, flags2, 0, 1, 0, 0, 0, 0, 0, 0};
  PutName(&b, qname);
  Put16(&b, qtype);
  Put16(&b, 1);
  return b;
}
// Appends a record of class 1 with its owner name written out in full. RDLENGTH is taken from
// rdata, so a test that needs a length that doesn't match has to patch the bytes afterwards.
void Record(Bytes *b, const std::string &owner, uint16_t type, uint32_t ttl, const Bytes &rdata) {
  PutName(b, owner);
  Put16(b, type);
  Put16(b, 1);
  Put32(b, ttl);
  Put16(b, static_cast<uint16_t>(rdata.size()));
  b->insert(b->end(), rdata.begin(), rdata.end());
}
Bytes A(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {a, b, c, d}; }
Bytes Mx(uint16_t pref, const std::string &host) {
  Bytes r;
  Put16(&r, pref);
  PutName(&r, host);
  return r;
}
Bytes NameData(const std::string &host) {
  Bytes r;
  PutName(&r, host);
  return r;
}
// inet_addr gives network byte order, the form in which the tests expect addresses in parsed
// records.
uint32_t Ip(const char *dotted) { return inet_addr(dotted); }

// The identifier goes out low byte first, 0x1234 as 34 12, while the other numbers are high byte
// first. The trailing dot of the name adds no label, and upper case is kept.
TEST(DnsCodec, QueryIsBuiltByteForByte) {
  uint8_t out[512];
  size_t len = 0;
  ASSERT_EQ(DnsBuildQuery(0x1234, "mx.Example.org.", DNS_TYPE_MX, out, sizeof out, &len), 1);
  const Bytes want = {0x34, 0x12, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 2,   'm', 'x', 7, 'E', 'x', 'a',
                      'm',  'p',  'l',  'e',  3, 'o', 'r', 'g', 0, 0, 15, 0, 1};
  EXPECT_EQ(Bytes(out, out + len), want);
  const std::string long_label(64, 'a');
  // Both labels are within the 63 allowed, but 30 + 1 + 33 makes 64 characters, so this name tests
  // the limit on the whole name, where long_label tests that of a single label.
  const std::string long_name = std::string(30, 'b') + "." + std::string(33, 'c');  // 64 characters
  for (const char *bad : {"", ".", "a..b", ".a", long_label.c_str(), long_name.c_str()}) {
    EXPECT_EQ(DnsBuildQuery(1, bad, DNS_TYPE_A, out, sizeof out, &len), 0) << bad;
  }
  // The query would need 29 bytes: 12 of header, 13 for the name and 4 for type and class.
  EXPECT_EQ(DnsBuildQuery(1, "example.org", DNS_TYPE_A, out, 20, &len), 0);  // too small a buffer
}

TEST(DnsCodec, NamesWithPointersLimitsAndBrokenLabels) {
  struct Case {
    const char *what;
    // The bytes stand alone without a DNS header, so pointer offsets count from the first byte
    // listed.
    Bytes msg;
    size_t at;
    int32_t result;
    const char *name;
    // Where reading goes on after the name. Behind a pointer this is the byte after its two bytes,
    // not after its target: "pointer back" starts at 4, jumps to 0 and still ends at 10.
    size_t next;
  };
  // 31 + 1 + 31 characters is the longest name accepted here; the "c" added below makes it 64 and
  // too long.
  const std::string n63 = std::string(31, 'a') + "." + std::string(31, 'b');  // 63 characters
  Bytes ok63;
  PutName(&ok63, n63);
  Bytes long64;
  PutName(&long64, n63 + "c");
  const Case cases[] = {
      {"plain", {3, 'w', 'w', 'w', 2, 'k', 'r', 0}, 0, 1, "www.kr", 8},
      {"pointer back", {2, 'k', 'r', 0, 3, 'w', 'w', 'w', 0xC0, 0x00}, 4, 1, "www.kr", 10},
      {"root", {0}, 0, 1, "", 1},
      {"pointer to itself", {0xC0, 0x00}, 0, DNS_NAME_BAD_POINTER, "", 0},
      {"pointer forward", {0xC0, 0x02, 1, 'a', 0}, 0, DNS_NAME_BAD_POINTER, "", 0},
      {"loop through a label", {1, 'a', 0xC0, 0x00}, 0, DNS_NAME_BAD_POINTER, "", 0},
      {"two-step loop", {0, 0, 1, 'a', 0xC0, 0x06, 1, 'b', 0xC0, 0x02}, 6, DNS_NAME_BAD_POINTER, "", 0},
      {"pointer cut", {1, 'a', 0xC0}, 0, DNS_NAME_OFF_END, "", 0},
      {"no end", {1, 'a', 1, 'b'}, 0, DNS_NAME_TOO_LONG, "", 0},
      {"label past end", {5, 'a', 'b'}, 0, DNS_NAME_TOO_LONG, "", 0},
      {"63 characters", ok63, 0, 1, n63.c_str(), ok63.size()},
      {"64 characters", long64, 0, DNS_NAME_TOO_LONG, "", 0},
      {"dot in a label", {3, 'a', '.', 'b', 0}, 0, DNS_NAME_BAD_LABEL, "", 0},
      {"control byte", {2, 'a', 0x0a, 0}, 0, DNS_NAME_BAD_LABEL, "", 0},
      {"reserved kind", {0x40, 0}, 0, DNS_NAME_BAD_LABEL, "", 0},
      {"start past end", {0}, 1, DNS_NAME_OFF_END, "", 0},
  };
  for (const Case &c : cases) {
    char name[kDnsNameSize];
    size_t next = 0;
    EXPECT_EQ(DnsReadName(c.msg.data(), c.msg.size(), c.at, name, &next), c.result) << c.what;
    // Name and next offset are compared for accepted names only; for refused ones the result code
    // is all that counts.
    if (c.result == 1) {
      EXPECT_STREQ(name, c.name) << c.what;
      EXPECT_EQ(next, c.next) << c.what;
    }
  }
  // A chain of backward pointers longer than the jump limit is refused.
  Bytes chain = {0};
  for (int i = 0; i < kDnsMaxJumps + 2; ++i) {
    // Each pointer aims at the one before it, two bytes back, and the first at the single root
    // byte: targets 0, 1, 3, 5 and so on. Every jump is a legal backward one, so only the jump
    // limit can stop the walk.
    const size_t target = chain.size() - (i == 0 ? 1 : 2);
    chain.push_back(static_cast<uint8_t>(0xC0 | (target >> 8)));
    chain.push_back(static_cast<uint8_t>(target & 0xff));
  }
  char name[kDnsNameSize];
  size_t next = 0;
  // Reading starts at the last pointer, which has the whole chain of kDnsMaxJumps + 2 jumps ahead
  // of it.
  EXPECT_EQ(DnsReadName(chain.data(), chain.size(), chain.size() - 2, name, &next), DNS_NAME_BAD_POINTER);
}

TEST(DnsCodec, ReplyChecks) {
  const uint16_t id = 0xBEEF;
  // A reply with two records, an MX and the address of its host. It serves as the accepted case,
  // as the base for the patched length and as the datagram cut at every length below.
  Bytes good = Reply(id, "example.org", DNS_TYPE_MX);
  Record(&good, "example.org", DNS_TYPE_MX, 300, Mx(10, "mx.example.org"));
  Record(&good, "mx.example.org", DNS_TYPE_A, 300, A(127, 0, 0, 2));
  struct Case {
    const char *what;
    Bytes msg;
    int32_t result;
    uint16_t asked = DNS_TYPE_MX;
  };
  Bytes short_a = Reply(id, "example.org", DNS_TYPE_A);
  Record(&short_a, "example.org", DNS_TYPE_A, 60, {127, 0, 0});
  Bytes long_a = Reply(id, "example.org", DNS_TYPE_A);
  Record(&long_a, "example.org", DNS_TYPE_A, 60, {127, 0, 0, 1, 9});
  Bytes short_mx = Reply(id, "example.org", DNS_TYPE_MX);
  Record(&short_mx, "example.org", DNS_TYPE_MX, 60, {0, 10});
  Bytes mx_name_outside = Reply(id, "example.org", DNS_TYPE_MX);
  Record(&mx_name_outside, "example.org", DNS_TYPE_MX, 60, {0, 10, 2, 'm', 'x'});  // name runs on past RDATA
  // This zero lies behind the record but inside the datagram, so the name does have an end. Only a
  // check against the record's own length can refuse it.
  mx_name_outside.push_back(0);
  Bytes rdlen_past_end = good;
  // The datagram ends in two RDLENGTH bytes and four address bytes, so size - 5 is the low length
  // byte: 00 04 turns into 00 10, which is 16 bytes with only 4 left.
  rdlen_past_end[rdlen_past_end.size() - 5] = 0x10;  // the A record claims 4096 bytes
  // The low four bits of the second flag byte are the response code, here 3. Such a reply still
  // parses as DNS_OK, so callers have to look at Rcode themselves.
  Bytes nx = Reply(id, "example.org", DNS_TYPE_MX, 0x81, 0x83);
  Bytes no_question = {static_cast<uint8_t>(id & 0xff), static_cast<uint8_t>(id >> 8), 0x81, 0x80, 0, 0, 0, 0, 0, 0, 0, 0};
  const Case cases[] = {
      {"good", good, DNS_OK},
      {"wrong id", Reply(id ^ 1, "example.org", DNS_TYPE_MX), DNS_WRONG_ID},
      {"a question, not a reply", Reply(id, "example.org", DNS_TYPE_MX, 0x01), DNS_NOT_RESPONSE},
      {"other name", Reply(id, "example.net", DNS_TYPE_MX), DNS_WRONG_QUESTION},
      {"other type", Reply(id, "example.org", DNS_TYPE_A), DNS_WRONG_QUESTION},
      {"no question", no_question, DNS_WRONG_QUESTION},
      {"A of 3 bytes", short_a, DNS_MALFORMED, DNS_TYPE_A},
      {"A of 5 bytes", long_a, DNS_MALFORMED, DNS_TYPE_A},
      {"MX of 2 bytes", short_mx, DNS_MALFORMED},
      {"MX name outside its data", mx_name_outside, DNS_MALFORMED},
      {"RDLENGTH past the end", rdlen_past_end, DNS_MALFORMED},
      {"name error", nx, DNS_OK},
      {"empty", {}, DNS_EMPTY},
      {"header only", {0xEF, 0xBE, 0x81}, DNS_MALFORMED},
  };
  for (const Case &c : cases) {
    DNSPACKET p;
    // The question is given as "Example.ORG" while the replies echo "example.org": the comparison
    // must ignore case.
    EXPECT_EQ(DnsParseReply(c.msg.data(), c.msg.size(), id, "Example.ORG", c.asked, &p), c.result) << c.what;
  }
  DNSPACKET p;
  ASSERT_EQ(DnsParseReply(good.data(), good.size(), id, "example.org", DNS_TYPE_MX, &p), DNS_OK);
  ASSERT_EQ(p.maxresponse, 2);
  EXPECT_EQ(p.response[0].Type, DNS_TYPE_MX);
  EXPECT_EQ(p.response[0].preference, 10);
  EXPECT_STREQ(p.response[0].Domain, "mx.example.org");
  EXPECT_STREQ(p.response[1].Owner, "mx.example.org");
  EXPECT_EQ(p.response[1].IP, Ip("127.0.0.2"));
  EXPECT_EQ(p.response[1].TTL, 300u);
  DNSPACKET q;
  ASSERT_EQ(DnsParseReply(nx.data(), nx.size(), id, "example.org", DNS_TYPE_MX, &q), DNS_OK);
  EXPECT_EQ(q.Rcode, 3);
  // Cut at every length: never read past the end, never accepted with a record cut short.
  for (size_t n = 0; n < good.size(); ++n) {
    DNSPACKET cut;
    const int32_t r = DnsParseReply(good.data(), n, id, "example.org", DNS_TYPE_MX, &cut);
    EXPECT_TRUE(r == DNS_MALFORMED || r == DNS_EMPTY || r == DNS_OK) << n;
    // A cut exactly between records leaves a well-formed shorter reply: at 29 bytes the question
    // ends, at 70 the MX record. So DNS_OK is allowed, but never with both records.
    if (r == DNS_OK) {
      EXPECT_LT(cut.maxresponse, 2) << n;
    }
  }
}

TEST(DnsCodec, TxtFirstStringAndRecordLimit) {
  const uint16_t id = 7;
  Bytes b = Reply(id, "example.org", DNS_TYPE_TXT);
  // TXT data is a row of strings, each behind a length byte: 11 for the policy text, then 1 for
  // "x". Only the first may come back.
  Bytes txt = {11};
  const std::string spf = "v=spf1 -all";
  txt.insert(txt.end(), spf.begin(), spf.end());
  txt.push_back(1);
  txt.push_back('x');
  Record(&b, "example.org", DNS_TYPE_TXT, 60, txt);
  // The record's length is right, so the reply parses; the string inside claims 12 bytes where 2
  // follow, and only DnsTxtFirstString refuses it.
  Record(&b, "example.org", DNS_TYPE_TXT, 60, {12, 'v', '='});  // string longer than the data
  DNSPACKET p;
  ASSERT_EQ(DnsParseReply(b.data(), b.size(), id, "example.org", DNS_TYPE_TXT, &p), DNS_OK);
  std::string text;
  ASSERT_EQ(DnsTxtFirstString(p, 0, &text), 1);
  EXPECT_EQ(text, spf);
  EXPECT_EQ(DnsTxtFirstString(p, 1, &text), 0);
  // Two records were parsed, so index 2 lies past the end and must be refused as well.
  EXPECT_EQ(DnsTxtFirstString(p, 2, &text), 0);

  // Records without data (12 bytes each) so that more than the kept number fit one datagram.
  Bytes many = Reply(id, "example.org", DNS_TYPE_A);
  for (int i = 0; i < kDnsMaxRecords + 10; ++i) {
    // C0 0C points to offset 12, the question's name right behind the header, so an owner takes
    // two bytes instead of 13.
    many.push_back(0xC0);
    many.push_back(12);
    // Type 13 instead of A, because the data is left empty and the length of A data is checked.
    Put16(&many, 13);
    Put16(&many, 1);
    Put32(&many, 60);
    Put16(&many, 0);
  }
  ASSERT_EQ(DnsParseReply(many.data(), many.size(), id, "example.org", DNS_TYPE_A, &p), DNS_OK);
  // Surplus records are dropped and the reply is still accepted.
  EXPECT_EQ(p.maxresponse, kDnsMaxRecords);
}

// The tens of seconds pick the server: 100 / 10 is even and gives the first, 110 and 119 both give
// 11, odd, and the second. An address of 0 or kNoAddress counts as absent and the other server
// steps in; with neither, both results are 0.
TEST(DnsCodec, ServerChoiceByTenSecondSlices) {
  struct Case {
    int64_t now;
    uint32_t ns1, ns2, want;
    int32_t which;
  } const cases[] = {
      {100, 1, 2, 1, 1},         {110, 1, 2, 2, 2},          {110, 1, kNoAddress, 1, 1},
      {100, 0, 2, 2, 2},         {100, kNoAddress, 0, 0, 0}, {119, 1, 2, 2, 2},
  };
  for (const Case &c : cases) {
    // Starts at -1 so that the zero expected when there is no server must have been written by the
    // call.
    int32_t which = -1;
    EXPECT_EQ(DnsChooseServer(c.now, c.ns1, c.ns2, &which), c.want) << c.now;
    EXPECT_EQ(which, c.which) << c.now;
  }
}

class DnsNextHop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ScratchDir::Folders("./mx/");
    ScratchDir::Folders("./smx/");
    cfg_.ns1 = Ip("127.0.0.1");
  }
  // Parses a prepared reply into the hop and lets the chooser work on it, with no network.
  // Messages must carry identifier 1, and 1000 is the time that ends up in the cache files. The
  // tests expect 0 when hop->ip is set, 1 when the name in follow has to be asked next, and a
  // negative number when there is no address.
  int32_t Choose(const Bytes &msg, uint16_t qtype, const char *qname, NextHop *hop, std::string *follow) {
    DNSPACKET &p = hop->dnsp;
    // A fatal assertion would not compile here, since those need a function that returns void.
    EXPECT_EQ(DnsParseReply(msg.data(), msg.size(), 1, qname, qtype, &p), DNS_OK);
    return DnsChooseFromReply(&p, cfg_, 1000, DnsLogContext(), hop, follow);
  }
  ScratchDir dir_;
  NextHopConfig cfg_;
};

// Of six records, just the MX for the name asked and the address of its host may have an effect.
// The foreign MX has the better preference, 1 against 10, and would win if owners were not
// compared.
TEST_F(DnsNextHop, OnlyAnswersToTheQuestionAreUsedOrCached) {
  Bytes b = Reply(1, "example.org", DNS_TYPE_MX);
  Record(&b, "example.org", DNS_TYPE_MX, 300, Mx(10, "mx.example.org"));
  Record(&b, "evil.test", DNS_TYPE_MX, 300, Mx(1, "mx.evil.test"));       // another name's MX
  Record(&b, "example.org", DNS_TYPE_MX, 300, Mx(0, "127.0.0.9"));        // an address literal
  Record(&b, "mx.example.org", DNS_TYPE_A, 300, A(127, 0, 0, 10));        // glue of the MX named
  Record(&b, "mx.evil.test", DNS_TYPE_A, 300, A(127, 0, 0, 66));          // glue of a foreign MX
  Record(&b, "www.bank.test", DNS_TYPE_A, 300, A(127, 0, 0, 77));         // an address never asked for
  NextHop hop;
  safestrlcpy(hop.domain, "example.org");
  std::string follow;
  ASSERT_EQ(Choose(b, DNS_TYPE_MX, "example.org", &hop, &follow), 0);
  EXPECT_STREQ(hop.ip, "127.0.0.10");
  const std::string cached = ScratchDir::Read("./mx/example.org");
  // Each line holds address, TTL and time stored. The first is the chosen address; one line
  // follows for each of the two records kept, the MX and its glue, which here share one address.
  EXPECT_EQ(cached, "127.0.0.10 300 1000\r\n127.0.0.10 300 1000\r\n127.0.0.10 300 1000\r\n");
  for (const char *foreign : {"127.0.0.66", "127.0.0.77", "127.0.0.9"}) {
    EXPECT_EQ(cached.find(foreign), std::string::npos) << foreign;
  }
  // Only an address literal as exchanger: nothing usable, nothing cached.
  Bytes lit = Reply(1, "literal.test", DNS_TYPE_MX);
  Record(&lit, "literal.test", DNS_TYPE_MX, 300, Mx(0, "127.0.0.9"));
  NextHop hop2;
  safestrlcpy(hop2.domain, "literal.test");
  // Allows follow-up questions, so the reply may lead to another lookup; it must not lead to the
  // literal address.
  cfg_.requerymx = 1;
  const int32_t r = Choose(lit, DNS_TYPE_MX, "literal.test", &hop2, &follow);
  EXPECT_NE(r, 0);
  EXPECT_STRNE(hop2.ip, "127.0.0.9");
  EXPECT_FALSE(ScratchDir::Exists("./mx/literal.test"));
  // A CNAME chain from the name asked carries its records.
  Bytes cn = Reply(1, "alias.test", DNS_TYPE_A);
  Record(&cn, "alias.test", DNS_TYPE_CNAME, 300, NameData("real.test"));
  Record(&cn, "real.test", DNS_TYPE_A, 300, A(127, 0, 0, 20));
  Record(&cn, "other.test", DNS_TYPE_A, 300, A(127, 0, 0, 21));
  DNSPACKET p;
  ASSERT_EQ(DnsParseReply(cn.data(), cn.size(), 1, "alias.test", DNS_TYPE_A, &p), DNS_OK);
  DnsKeepAnswersToQuestion(&p);
  // The CNAME and the address of real.test remain; other.test is not on the chain and is removed.
  ASSERT_EQ(p.maxresponse, 2);
  EXPECT_EQ(p.response[1].IP, Ip("127.0.0.20"));
}

TEST_F(DnsNextHop, LowestPreferenceWithGlueIsChosenAndCached) {
  Bytes b = Reply(1, "example.org", DNS_TYPE_MX);
  Record(&b, "example.org", DNS_TYPE_MX, 300, Mx(10, "mx10.example.org"));
  Record(&b, "example.org", DNS_TYPE_MX, 300, Mx(5, "mx5.example.org"));
  Record(&b, "mx10.example.org", DNS_TYPE_A, 300, A(127, 0, 0, 10));
  // The glue's TTL of 30 differs from the MX record's 300, so the checks below show which one is
  // kept.
  Record(&b, "mx5.example.org", DNS_TYPE_A, 30, A(127, 0, 0, 5));
  NextHop hop;
  safestrlcpy(hop.domain, "example.org");
  std::string follow;
  ASSERT_EQ(Choose(b, DNS_TYPE_MX, "example.org", &hop, &follow), 0);
  EXPECT_STREQ(hop.ip, "127.0.0.5");
  // The lifetime is that of the MX record. The cache lines carry it too, even those for 127.0.0.5.
  EXPECT_EQ(hop.ttl, 300);
  EXPECT_EQ(ScratchDir::Read("./mx/example.org"),
            "127.0.0.5 300 1000\r\n127.0.0.10 300 1000\r\n127.0.0.5 300 1000\r\n"
            "127.0.0.10 300 1000\r\n127.0.0.5 300 1000\r\n");
  // The fresh entry is used until its TTL ends, then ignored and left in place.
  DNSPACKET cached;
  int32_t ttl = 0, ut = 0;
  // Stored at 1000 with a TTL of 300, the entry is good through 1299 and stale from 1300 on. The
  // lookup ignores the case of the name.
  EXPECT_EQ(FindDCache("EXAMPLE.org", 0, 1299, &ttl, &ut, &cached), Ip("127.0.0.5"));
  // The file has five lines; the first repeats the chosen address, and the other four stand for
  // the two MX and two A records.
  EXPECT_EQ(cached.maxresponse, 4);
  EXPECT_EQ(cached.response[1].IP, Ip("127.0.0.5"));
  EXPECT_EQ(FindDCache("example.org", 0, 1300, &ttl, &ut, &cached), 0u);
  EXPECT_EQ(FindDCache("example.org", 1, 1300, &ttl, &ut, &cached), Ip("127.0.0.5"));  // relay mailing: a day
  // A name that would lead out of the cache folder yields no address.
  EXPECT_EQ(FindDCache("../etc", 0, 0, &ttl, &ut, &cached), 0u);
}

// Walks through the stages of a lookup that needs more than one question. A CNAME leads to its
// target, and an MX without glue to the host with the lowest preference, 10 before 20, although it
// comes second in the reply.
TEST_F(DnsNextHop, FollowUpsForCnameAndMxWithoutGlue) {
  cfg_.requerymx = 1;
  Bytes cname = Reply(1, "example.org", DNS_TYPE_MX);
  Record(&cname, "example.org", DNS_TYPE_CNAME, 60, NameData("real.example.net"));
  NextHop hop;
  std::string follow;
  EXPECT_EQ(Choose(cname, DNS_TYPE_MX, "example.org", &hop, &follow), 1);
  EXPECT_EQ(follow, "real.example.net");

  Bytes noglue = Reply(1, "example.org", DNS_TYPE_MX);
  Record(&noglue, "example.org", DNS_TYPE_MX, 60, Mx(20, "b.example.org"));
  Record(&noglue, "example.org", DNS_TYPE_MX, 60, Mx(10, "a.example.org"));
  EXPECT_EQ(Choose(noglue, DNS_TYPE_MX, "example.org", &hop, &follow), 1);
  EXPECT_EQ(follow, "a.example.org");

  Bytes answer = Reply(1, "a.example.org", DNS_TYPE_A);
  Record(&answer, "a.example.org", DNS_TYPE_A, 120, A(127, 0, 0, 9));
  EXPECT_EQ(Choose(answer, DNS_TYPE_A, "a.example.org", &hop, &follow), 0);
  EXPECT_STREQ(hop.ip, "127.0.0.9");

  Bytes nothing = Reply(1, "a.example.org", DNS_TYPE_A);
  // At the address stage there is nothing further to ask, so an empty reply ends the lookup with
  // an error.
  EXPECT_EQ(Choose(nothing, DNS_TYPE_A, "a.example.org", &hop, &follow), -4);
  Bytes empty_mx = Reply(1, "example.org", DNS_TYPE_MX);
  // A domain without MX records is its own mail host, so the follow-up asks for the address of the
  // domain itself.
  EXPECT_EQ(Choose(empty_mx, DNS_TYPE_MX, "example.org", &hop, &follow), 1);
  EXPECT_EQ(follow, "example.org");
}

TEST_F(DnsNextHop, FixedHopsComeBeforeDns) {
  // With no server set, a result of 0 proves that the hop was found without a DNS question.
  cfg_.ns1 = cfg_.ns2 = 0;  // any DNS question would give -5
  NextHop hop;
  EXPECT_EQ(QueryNextHop("bob@127.0.0.7", cfg_, 1000, DnsLogContext(), &hop), 0);
  EXPECT_STREQ(hop.ip, "127.0.0.7");
  EXPECT_EQ(hop.dnsp.selfresponse, 1);
  ScratchDir::Write("./smx/static.test", "127.0.0.8\r\n");
  // The ending ".c" is taken off the domain, and the file static.test is found although the
  // address spells it with a capital.
  EXPECT_EQ(QueryNextHop("bob@Static.test.c", cfg_, 1000, DnsLogContext(), &hop), 0);
  EXPECT_STREQ(hop.ip, "127.0.0.8");
  EXPECT_STREQ(hop.domain, "Static.test");
  EXPECT_EQ(QueryNextHop("bob@other.test", cfg_, 1000, DnsLogContext(), &hop), -5);
  // An address without "@" has no domain to look up and gets its own error, -2.
  EXPECT_EQ(QueryNextHop("bob", cfg_, 1000, DnsLogContext(), &hop), -2);
  cfg_.sendip = "127.0.0.9";
  cfg_.relayid = "u";
  cfg_.relaypw = "p";
  // The same recipient gave -5 above; now the configured relay answers for it, and authstep 1 goes
  // with the relay's id and password.
  EXPECT_EQ(QueryNextHop("bob@other.test", cfg_, 1000, DnsLogContext(), &hop), 0);
  EXPECT_STREQ(hop.ip, "127.0.0.9");
  EXPECT_EQ(hop.authstep, 1);
}

// A responder on a loopback port that answers each question with what the test prepared.
class Responder {
 public:
  Responder() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    // Port 0 lets the system pick a free port, which getsockname reads back. The socket is bound
    // before any question is sent, so a question arriving before the thread listens waits in the
    // queue.
    struct sockaddr_in a = SOCK_Address(inet_addr("127.0.0.1"), 0);
    EXPECT_EQ(bind(fd_, reinterpret_cast<struct sockaddr *>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<struct sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Responder() {
    // The thread uses fd_ and other members, so it has to end before the socket is closed. The
    // join waits for a question to arrive: whoever calls AnswerOnce must also send one.
    if (thread_.joinable()) {
      thread_.join();
    }
    close(fd_);
  }
  int32_t port() const { return port_; }
  // Answers one question: first a forged datagram from another socket when forge is set, then
  // the reply made by make from the question's id (nothing when make gives an empty reply).
  void AnswerOnce(Bytes (*make)(uint16_t), bool forge) {
    thread_ = std::thread([this, make, forge] {
      uint8_t buf[512];
      struct sockaddr_in from {};
      socklen_t len = sizeof from;
      const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<struct sockaddr *>(&from), &len);
      // Less than a DNS header carries no usable identifier.
      if (n < 12) {
        return;
      }
      // Low byte first, matching Reply, so the echoed identifier has the same two bytes as the
      // question.
      const uint16_t id = static_cast<uint16_t>(buf[0] | (buf[1] << 8));
      const Bytes reply = make(id);
      if (forge) {
        const int other = socket(AF_INET, SOCK_DGRAM, 0);
        // Identifier and question are right and only the sender's port differs, so nothing but a
        // check of the source can reject it. It goes out ahead of the real reply, and a client
        // that took the first datagram would end up with 127.6.6.6.
        Bytes evil = Reply(id, "example.org", DNS_TYPE_A);
        Record(&evil, "example.org", DNS_TYPE_A, 60, A(127, 6, 6, 6));
        (void)sendto(other, evil.data(), evil.size(), 0, reinterpret_cast<struct sockaddr *>(&from), len);
        close(other);
      }
      // Sending nothing is what drives the client into its time-out.
      if (!reply.empty()) {
        (void)sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<struct sockaddr *>(&from), len);
      }
    });
  }

 private:
  int fd_ = -1;
  // Host byte order, as DnsAsk is given it.
  int32_t port_ = 0;
  std::thread thread_;
};

Bytes GoodA(uint16_t id) {
  Bytes b = Reply(id, "example.org", DNS_TYPE_A);
  Record(&b, "example.org", DNS_TYPE_A, 60, A(127, 0, 0, 4));
  return b;
}
// The cast lets the identifier wrap from 0xFFFF to 0, so it differs from the one asked in every
// case.
Bytes OtherId(uint16_t id) { return GoodA(static_cast<uint16_t>(id + 1)); }
Bytes Silent(uint16_t) { return {}; }

// A foreign datagram and a wrong identifier are treated differently: the first is skipped and
// waiting goes on, the second, coming from the server itself, ends the exchange with DNS_WRONG_ID.
TEST(DnsExchange, OnlyTheServersOwnReplyToOurQuestionCounts) {
  struct Case {
    const char *what;
    Bytes (*make)(uint16_t);
    bool forge;
    int32_t result;
  } const cases[] = {
      {"reply", GoodA, false, DNS_OK},
      {"forged datagram first", GoodA, true, DNS_OK},
      {"wrong id", OtherId, false, DNS_WRONG_ID},
      {"silence", Silent, false, DNS_TIMEOUT},
  };
  for (const Case &c : cases) {
    // A new responder for each case gives a fresh socket and port, so no late datagram can reach
    // the next case.
    Responder r;
    r.AnswerOnce(c.make, c.forge);
    DNSPACKET p;
    EXPECT_EQ(DnsAsk(inet_addr("127.0.0.1"), r.port(), "example.org", DNS_TYPE_A, 300, &p), c.result) << c.what;
    if (c.result == DNS_OK) {
      ASSERT_EQ(p.maxresponse, 1) << c.what;
      EXPECT_EQ(p.response[0].IP, Ip("127.0.0.4")) << c.what;
    }
  }
  DNSPACKET p;
  // Server address 0 means none is configured, which is reported as such and not as a time-out.
  EXPECT_EQ(DnsAsk(0, 53, "example.org", DNS_TYPE_A, 300, &p), DNS_NO_SERVER);
}

}  // namespace
