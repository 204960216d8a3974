// Template conditions: the ten operators, numbers against texts, variables against literals,
// nesting inside skipped text and the else branches.
#include <gtest/gtest.h>

#include <string>

#include "scratch_dir.h"
#include "template_engine.h"
#include "template_fixture.h"

namespace {

using template_fixture::Session;
using template_fixture::Template;

class TemplateConditions : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps GoogleTest from running the test body, so no templates are
  // written without a scratch directory.
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  ScratchDir dir_;
  Session s_;
};

// Two numbers compare by value, so 10>9 holds although "10" sorts before "9" as text; other
// operands compare as text without regard to case. A name that resolves to nothing stands for
// itself, which makes a==a a comparison of literals.
TEST_F(TemplateConditions, ConditionTable) {
  const struct {
    const char *cond;
    const char *query;
    int truth;
  } cases[] = {
      {"a==a", "", 1},          {"a==b", "", 0},         {"a=A", "", 1},          {"a<B", "", 1},
      {"b<A", "", 0},           {"10>9", "", 1},         {"10<9", "", 0},         {"9<10", "", 1},
      {"1-2=1", "", 1},         {"-3<-2", "", 1},        {"x!=y", "", 1},         {"x<>x", "", 0},
      {"5>=5", "", 1},          {"5=>6", "", 0},         {"5<=5", "", 1},         {"6=<5", "", 0},
      {"cookie_none=", "", 1},          {"v==7", "v=7", 1},      {"v>w", "v=12&w=9", 1},  {"v=w", "v=abc&w=ABC", 1},
      {"v", "v=1", 1},          {"v", "", 0},            {"user", "", 1},         {"folder", "", 0},
      {"v = 7 ", "v=7", 1},  // blanks are removed before evaluation
  };
  for (const auto &c : cases) {
    Template("khtmls/c.html", std::string("[$if(") + c.cond + ");T$else;F$end;]");
    // Params replaces the earlier set, so the row with "v" and an empty query is not helped by the
    // v=1 of the row before it.
    s_.Params(c.query);
    EXPECT_EQ(c.truth ? "[T]" : "[F]", s_.Render("khtmls/c.html")) << c.cond << " with " << c.query;
  }
  Template("khtmls/c.html", "[$if(a==a;T$end;]");  // no closing ')': false
  // The comparison a==a would hold, so the empty brackets come from the missing parenthesis alone.
  EXPECT_EQ("[]", s_.Render("khtmls/c.html"));
}

// The digits show which stretches were printed. In the second row the outer condition holds and
// prints 1, the inner one fails and skips 2, its else prints 3, and 4 follows. The outer else then
// skips 5, and 6 stands after everything is closed.
TEST_F(TemplateConditions, NestingAndElse) {
  const struct {
    const char *tpl;
    const char *want;
  } cases[] = {
      {"$if(a=b);1$if(a=a);2$else;3$end;4$else;5$end;6", "56"},  // an inner else stays skipped
      {"$if(a=a);1$if(a=b);2$else;3$end;4$else;5$end;6", "1346"},
      {"$if(a=b);$loop(fold);x$end;$end;y", "y"},  // loops count as nesting while skipping
      {"$end;$end;z", "z"},                          // ends with nothing open do nothing
      {"$if(a=a);$LoopIndex;$end;", "0"},            // inside a condition the slot reads 0
      {"$LoopIndex;", "-1"},
  };
  for (const auto &c : cases) {
    Template("khtmls/n.html", c.tpl);
    EXPECT_EQ(c.want, s_.Render("khtmls/n.html")) << c.tpl;
  }
}

TEST(TemplateConditionHelpers, OperatorsAndNumbers) {
  size_t pos = 0, len = 0;
  EXPECT_STREQ("!=", FindConditionOperator("a!=b", &pos, &len));
  EXPECT_EQ(1u, pos);
  // The two-character operator has to win over the "<" it starts with, or the right side would
  // become "=b".
  EXPECT_STREQ("<=", FindConditionOperator("a<=b", &pos, &len));
  EXPECT_STREQ("=", FindConditionOperator("a=<", &pos, &len) == nullptr ? "" : "=");
  EXPECT_EQ(nullptr, FindConditionOperator("abc", &pos, &len));
  EXPECT_EQ(1, IsNum(""));
  // A "-" may stand anywhere in a number. That is why 1-2=1 holds in the condition table: as texts
  // the sides differ, but reading "1-2" as a number stops at the second "-" and gives 1.
  EXPECT_EQ(1, IsNum("-1-2"));
  EXPECT_EQ(0, IsNum("1a"));
}

}  // namespace
