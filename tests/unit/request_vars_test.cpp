// The url-encoded decoder and the cookie store, without a connection.
#include "request_vars.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct Entries {
  std::unique_ptr<SearchData> sd = std::make_unique<SearchData>();
  std::vector<std::unique_ptr<std::vector<char>>> texts;  // decoding happens in these buffers

  Entries() { sd->maxtable = 0; }
  int Decode(const std::string &text) {
    texts.push_back(std::make_unique<std::vector<char>>(text.begin(), text.end()));
    texts.back()->push_back('\0');
    return DecodeFormText(sd.get(), texts.back()->data());
  }
  std::vector<std::string> All() const {
    std::vector<std::string> out;
    for (int32_t i = 0; i < sd->maxtable; ++i) {
      out.emplace_back(sd->table[i]);
    }
    return out;
  }
};

TEST(DecodeFormText, Table) {
  using V = std::vector<std::string>;
  const struct {
    const char *text;
    V want;
  } cases[] = {
      {"a=1&b=2", {"a", "1", "b", "2"}},
      {"a=1=2", {"a", "1=2"}},
      {"x&y=3", {"x&y", "3"}},
      {"q=\"a&b=c\"&r=1", {"q", "a&b=c", "r", "1"}},
      {"n%41me=%41%62+c", {"nAme", "Ab c"}},
      {"a=%3d%26", {"a", "=&"}},
      {"a=", {"a", ""}},
      {"", {""}},
      // A '%' without two characters behind it is kept; the terminator is never passed.
      {"a=5%", {"a", "5%"}},
      {"a=%4", {"a", "%4"}},
      // Bytes that are not hex digits count as 0: the value ends there.
      {"a=x%zzy&b=1", {"a", "x", "b", "1"}},
  };
  for (const auto &c : cases) {
    Entries e;
    EXPECT_EQ(e.Decode(c.text), 1) << c.text;
    EXPECT_EQ(e.All(), c.want) << c.text;
  }
}

TEST(DecodeFormText, SearchIgnoresCaseAndNeedsAValue) {
  Entries e;
  ASSERT_EQ(e.Decode("Job=Login&id=bob&lonely"), 1);
  EXPECT_STREQ(FindVariable(e.sd.get(), "JOB"), "Login");
  EXPECT_STREQ(FindVariable(e.sd.get(), "ID"), "bob");
  EXPECT_EQ(FindVariable(e.sd.get(), "lonely"), nullptr);
  EXPECT_EQ(FindVariable(e.sd.get(), "missing"), nullptr);
}

TEST(DecodeFormText, QueryWinsAndBodyStartsWithAName) {
  Entries e;
  ASSERT_EQ(e.Decode("Job=X&flag"), 1);
  ASSERT_EQ(e.Decode("Job=Y&a=1"), 1);
  EXPECT_STREQ(FindVariable(e.sd.get(), "Job"), "X");
  // The query's trailing name gets an empty value instead of swallowing the body's first name.
  EXPECT_STREQ(FindVariable(e.sd.get(), "flag"), "");
  EXPECT_STREQ(FindVariable(e.sd.get(), "a"), "1");
}

TEST(DecodeFormText, TableLimitAcrossQueryAndBody) {
  std::string query, body;
  for (int i = 0; i < REQ_MAX_VARIABLES / 2 - 56; ++i) {
    query += "q" + std::to_string(i) + "=v&";
    body += "b" + std::to_string(i) + "=w&";
  }
  query += "last=1";
  body += "end=2";
  Entries e;
  EXPECT_EQ(e.Decode(query), 1);
  EXPECT_EQ(e.sd->maxtable, REQ_MAX_VARIABLES - 110);
  EXPECT_EQ(e.Decode(body), 0);
  EXPECT_EQ(e.sd->maxtable, REQ_MAX_VARIABLES);
  EXPECT_STREQ(FindVariable(e.sd.get(), "b54"), "w");
  EXPECT_EQ(FindVariable(e.sd.get(), "b55"), nullptr);
  // A full table takes nothing more, not even the first entry of a new text.
  EXPECT_EQ(e.Decode("z=1"), 0);
  EXPECT_EQ(e.sd->maxtable, REQ_MAX_VARIABLES);
}

TEST(CookieStore, HeaderSplitLookupAndLimits) {
  auto store = std::make_unique<CookieData>();
  store->max = 0;
  EXPECT_EQ(StoreCookieHeader(store.get(), "username=x; userID=bob;  userLogin=1;"), 3);
  EXPECT_EQ(StoreCookieHeader(store.get(), "userID=eve"), 1);
  EXPECT_STREQ(store->strp[0], "username=x");
  EXPECT_STREQ(FindCookie(store.get(), "userLogin"), "1");
  // The first cookie of a name is the one that counts; names are exact and case-sensitive.
  EXPECT_STREQ(FindCookie(store.get(), "userID"), "bob");
  EXPECT_EQ(FindCookie(store.get(), "user"), nullptr);
  EXPECT_EQ(FindCookie(store.get(), "userid"), nullptr);
  EXPECT_EQ(StoreCookie(store.get(), nullptr), 0);

  store->max = 0;
  const std::string big(REQ_COOKIE_AREA - 10, 'c');
  EXPECT_EQ(StoreCookie(store.get(), big.c_str()), 1);
  EXPECT_EQ(StoreCookie(store.get(), "123456789"), 0);  // would end one byte beyond the area
  EXPECT_EQ(StoreCookie(store.get(), "12345678"), 1);
  store->max = 0;
  for (int i = 0; i < REQ_MAX_COOKIES; ++i) {
    ASSERT_EQ(StoreCookie(store.get(), "k=v"), 1);
  }
  EXPECT_EQ(StoreCookie(store.get(), "k=v"), 0);
}

}  // namespace
