// The template interpreter: tokens, the 1,024-byte window, includes and the script wrapper, the
// escaping of printed values and the check of the requested template name.
#include <gtest/gtest.h>

#include <string>

#include "httpserver.h"
#include "scratch_dir.h"
#include "template_engine.h"
#include "template_fixture.h"

namespace {

using template_fixture::Session;
using template_fixture::Template;

// The error page (from the skin's error template) a refused or missing template gives.
std::string Refusal(const std::string &msg) { return "<E><p>" + msg + "</p>\r\n</E>"; }

class TemplateEngine : public ::testing::Test {
 protected:
  // Refusal() matches only with both steps done: the loaded texts supply wording such as "missing
  // %s", and errormsg.html supplies the <E> frame around it.
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    template_fixture::LoadEngineTexts();
    Template("khtmls/errormsg.html", "<E>$msg;</E>");
  }
  ScratchDir dir_;
  Session s_;
};

// A token is resolved only if its ";" comes before the next "$". In "a$b$c;" the search from the
// first "$" meets the second one, so "$b" goes out as text and only "$c;" becomes Y. A name that
// resolves to nothing prints as unknown[name].
TEST_F(TemplateEngine, TokenTable) {
  // The token is 1 + 1,100 + 1 = 1,102 bytes long, so no position of the 1,024-byte window can
  // hold both its "$" and its ";".
  const std::string longtoken = "$" + std::string(1100, 'a') + ";";
  const struct {
    const char *tpl;
    const char *query;
    std::string want;
  } cases[] = {
      {"a$b;c", "b=X", "aXc"},
      {"[$ b ;]", "b=X", "[X]"},              // blanks inside a token are removed
      {"$$b;", "b=X", "$X"},                  // a '$' before another '$' is text
      {"a$b$c;", "c=Y", "a$bY"},
      {"x$nosemicolon", "", "x$nosemicolon"},  // no ';' at all
      {"$foo;", "", "unknown[foo]"},
      {"$b;", "b=", "unknown[b]"},            // an empty parameter does not resolve
      {"$end;$else;", "end=E&else=F", "EF"},  // parameters come before statements
      {"$v;", "v=%25s%25d", "&#37;s&#37;d"},  // never a format
      {"$v;", "v=ab%B0", "ab"},               // half an EUC-KR character is dropped
      {"$v;", "v=ab%B0%A1", "ab\xB0\xA1"},
      {"$Year;", "Year=1999", "1999"},        // a parameter shadows a variable
  };
  for (const auto &c : cases) {
    Template("khtmls/t.html", c.tpl);
    s_.Params(c.query);
    EXPECT_EQ(c.want, s_.Render("khtmls/t.html")) << c.tpl << " with " << c.query;
  }
  Template("khtmls/t.html", longtoken);
  EXPECT_EQ(longtoken, s_.Render("khtmls/t.html"));  // ';' beyond the window
}

TEST_F(TemplateEngine, EscapesWhatItPrints) {
  const struct {
    const char *query;
    const char *want;
  } cases[] = {
      {"v=%3Cscript%3Ealert(1)%3C/script%3E", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"v=%22%3E%3Cimg%20src=x%20onerror=alert(1)%3E", "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"},
      {"v=%27onmouseover=%27x", "&#39;onmouseover=&#39;x"},
  };
  // The value is printed inside a quoted attribute, where a raw double quote would end the
  // attribute and turn the rest into markup. Escaping the angle brackets alone would therefore not
  // do.
  Template("khtmls/x.html", "<input value=\"$v;\">");
  for (const auto &c : cases) {
    s_.Params(c.query);
    EXPECT_EQ(std::string("<input value=\"") + c.want + "\">", s_.Render("khtmls/x.html")) << c.query;
  }
  s_.Params("");
  s_.Cookie("userPW=secret");
  s_.Cookie("other=<b>");
  Template("khtmls/x.html", "[$cookie_userPW;][$cookie_missing;][$cookie_other;]");
  // The userPW cookie is stored but prints as nothing, exactly like a cookie that was not sent.
  // Unlike other unresolved names, a missing cookie does not print unknown[...].
  EXPECT_EQ("[][][&lt;b&gt;]", s_.Render("khtmls/x.html"));
}

TEST_F(TemplateEngine, WindowEdgesPrintExactly) {
  for (size_t size : {1023u, 1024u, 1025u, 2048u}) {
    std::string body(size, 'x');
    // Distinct first and last bytes reveal a byte lost, doubled or moved at either end, which a
    // body of equal letters would show only through its length.
    body[0] = 'A';
    body[size - 1] = 'Z';
    Template("khtmls/w.html", body);
    EXPECT_EQ(body, s_.Render("khtmls/w.html")) << size;
  }
  // A token across the first window's end is still found once the window has moved on.
  std::string t(1020, '.');
  t += "$v;";
  t += std::string(2048 - t.size(), '-');
  Template("khtmls/w.html", t);
  s_.Params("v=V");
  // The dots and the three-byte token take up 1,023 bytes, so 2,048 - 1,023 = 1,025 dashes must
  // follow the V.
  EXPECT_EQ(std::string(1020, '.') + "V" + std::string(2048 - 1023, '-'), s_.Render("khtmls/w.html"));
  // A lone LF is sent as CR LF, while an existing CR LF is not doubled. The comma operator
  // guarantees that the template is written before it is rendered.
  EXPECT_EQ("\r\nline\r\n", (Template("khtmls/n.html", "\nline\r\n"), s_.Render("khtmls/n.html")));
}

TEST_F(TemplateEngine, Includes) {
  Template("khtmls/inner.html", "in\"<b>\nx");
  Template("khtmls/self.html", "a$SSI:khtmls/self.html;b");
  Template("khtmls/d0.html", "0$SSI:khtmls/d1.html;0");
  Template("khtmls/d1.html", "1$SSI:khtmls/d2.html;1");
  Template("khtmls/d2.html", "2$SSI:khtmls/d3.html;2");
  Template("khtmls/d3.html", "3$SSI:khtmls/d4.html;3");
  Template("khtmls/d4.html", "4");
  // With a name after the comma the included text becomes script: one writeln for each line,
  // quotes escaped, and "<" split from what follows so that no tag stands whole in the source.
  Template("khtmls/obj.html", "[$SSI:khtmls/inner.html,doc;]");
  // The include is expanded although the condition around it names something unset, so $if cannot
  // be used to suppress an $SSI.
  Template("khtmls/skipped.html", "$if(nothing);$SSI:khtmls/inner.html;$end;.");
  Template("khtmls/missing.html", "<$SSI:khtmls/none.html;>");
  const struct {
    const char *next;
    std::string want;
  } cases[] = {
      {"khtmls/self.html", "a" + Refusal("self khtmls/self.html")},
      {"khtmls/d0.html", "0123" + Refusal("deep khtmls/d3.html") + "210"},
      {"khtmls/obj.html",
       "[with (doc) {\r\n    open ();\r\n    writeln (\"in\\\"<\"+\"b>\");\r\n    writeln (\"x\");\r\n    close "
       "();\r\n}\r\n]"},
      {"khtmls/skipped.html", "in\"<b>\r\nx."},
      {"khtmls/missing.html", "<" + Refusal("missing khtmls/none.html") + ">"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.want, s_.Render(c.next)) << c.next;
  }
}

// A name must start with one of the known folders, in any letter case, and the folder must match
// whole: khtmlsx/ fails. The check is stricter than path resolution needs, so "a..b", names
// starting with a dot, empty parts, backslashes, blanks and percent signs are refused too.
TEST_F(TemplateEngine, NextTraversalTable) {
  const struct {
    const char *next;
    int ok;
  } cases[] = {
      {"khtmls/maillist.html", 1},
      {"KHTMLS/MailList.html", 1},
      {"images/a/b-c_d.gif", 1},
      {"skin/x.html", 1},
      {"khtmls/../../../data/kelv.cfg", 0},
      {"khtmls/..", 0},
      {"khtmls/a..b", 0},
      {"khtmls/.hidden", 0},
      {"khtmls//a.html", 0},
      {"khtmls/", 0},
      {"khtmls\\..\\a", 0},
      {"khtmls/a\\b", 0},
      {"/etc/passwd", 0},
      {"./khtmls/a.html", 0},
      {"data/kelv.cfg", 0},
      {"khtmlsx/a.html", 0},
      {"khtmls/a b.html", 0},
      {"khtmls/a%2e.html", 0},
      {"", 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.ok, IsSafeTemplateName(c.next)) << c.next;
  }
  EXPECT_EQ(0, IsSafeTemplateName(("khtmls/" + std::string(250, 'a')).c_str()));
  // A refused name renders the refusal page and nothing of the file it points at.
  template_fixture::WriteFile("data/kelv.cfg", "SECRET=1\n");
  // The page is the same one a name without a file gets, so the answer does not tell a refusal
  // from an absence.
  EXPECT_EQ(Refusal("missing khtmls/../../data/kelv.cfg"), s_.Render("khtmls/../../data/kelv.cfg"));
  // A skin cookie that is no plain folder name is not used.
  s_.Cookie("userSkin=../../data");
  Template("khtmls/ok.html", "ok");
  // The text comes from skin/test, the skin the fixture sets in CurSkinName, so a rejected cookie
  // falls back to the server's choice.
  EXPECT_EQ("ok", s_.Render("khtmls/ok.html"));
}

// Each copy of list.html holds the name of its source, so the output tells which folder was used.
// The chosen skin is tried first and skin/common serves what it lacks, as rootmenu.html shows for
// both the server's skin and the mobile one.
TEST_F(TemplateEngine, FileLookup) {
  template_fixture::WriteFile("skin/common/khtmls/rootmenu.html", "common");
  template_fixture::WriteFile("skin/mobile/khtmls/list.html", "mobile");
  template_fixture::WriteFile("skin/blue/khtmls/list.html", "blue");
  Template("khtmls/list.html", "server");
  EXPECT_EQ("server", s_.Render("khtmls/list.html"));
  EXPECT_EQ("common", s_.Render("khtmls/rootmenu.html"));
  // The host is the fixture's domain a.test with "M." in front; the capital shows that letter case
  // does not matter.
  s_.cgi->http.HTTP_HOST = "M.a.test";
  EXPECT_EQ("mobile", s_.Render("khtmls/list.html"));
  EXPECT_EQ("common", s_.Render("khtmls/rootmenu.html"));
  s_.cgi->http.HTTP_HOST = "a.test";
  s_.Cookie("userSkin=blue");
  EXPECT_EQ("blue", s_.Render("khtmls/list.html"));
  s_.cgi->cmd_flag = 1;
  EXPECT_EQ("", s_.Render("khtmls/list.html"));
  s_.cgi->cmd_flag = 0;
  s_.cgi->TITLE_FIRST = 1;  // the page-head comment block starts a response once
  std::string head;
  for (const char *p = HtmlHeadDocument; *p != '\0'; ++p) {
    // Page output turns LF into CR LF, so the expected head needs the same conversion before it
    // can be compared.
    head += *p == '\n' ? "\r\n" : std::string(1, *p);
  }
  EXPECT_EQ(head + "blue", s_.Render("khtmls/list.html"));
  EXPECT_EQ("blue", s_.Render("khtmls/list.html"));
}

TEST(TemplateTokens, FindersAndCut) {
  EXPECT_EQ(2, findmytokenbegin("ab$c", 4));
  // In a run of "$" the last one begins the token. When there is none, as in the next check, the
  // length itself is returned, not -1.
  EXPECT_EQ(1, findmytokenbegin("$$", 2));
  EXPECT_EQ(4, findmytokenbegin("abcd", 4));
  EXPECT_EQ(2, findmytokenend("$a;", 3));
  EXPECT_EQ(-1, findmytokenend("$a$;", 4));
  EXPECT_EQ(-1, findmytokenend("$abc", 4));
  EXPECT_EQ(2u, EucKrWholeLength("ab\xB0"));
  EXPECT_EQ(4u, EucKrWholeLength("ab\xB0\xA1"));
  // Only a lead byte at the very end is cut. Here the second B0 is followed by "z", and the whole
  // length is kept although the pair is no valid character.
  EXPECT_EQ(4u, EucKrWholeLength("\xB0\xA1\xB0z"));
}

}  // namespace
