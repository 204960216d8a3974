// The HTML sanitiser: the attack list of mail HTML, what harmless markup keeps, and the same
// output whether the HTML arrives whole or one byte at a time.
#include <gtest/gtest.h>
#include <strings.h>

#include <string>

#include "mail_render.h"

namespace {

// Passes the HTML on in pieces of step bytes, the last one shorter if need be, through one
// sanitiser whose state must carry over between the calls. The step must be above 0, or the loop
// would not move on.
std::string Clean(const std::string &html, size_t step) {
  HtmlSanitiser s;
  std::string out;
  for (size_t at = 0; at < html.size(); at += step) {
    s.Feed(html.data() + at, std::min(step, html.size() - at), &out);
  }
  // Ends what the input left open: "<b>bold" gets its "</b>", while a tag or comment that was cut
  // off is dropped.
  s.Finish(&out);
  return out;
}

// The name is shown when a case fails; clean is the exact output, not a pattern.
struct Case {
  const char *name;
  std::string html;
  std::string clean;
};

// Every link in the tables comes out with these attributes, even one that lost its href. A target
// of its own is replaced, and noopener keeps the opened page from reaching the mail window through
// window.opener.
const char kA[] = " target=\"_blank\" rel=\"noopener noreferrer\"";

TEST(HtmlSanitiser, AttackListRunsNothing) {
  // A std::string, because two character arrays cannot be joined with +.
  const std::string a = kA;
  // Values are judged after their entities are decoded and blanks or tabs in the scheme are passed
  // over, so "&#106;avascript&#58;" counts as "javascript:". A refused address or style costs the
  // attribute and leaves the element, while script, style, svg, form, textarea and title go
  // together with their content. In "<scr<script>ipt>" the first '>' ends one unknown tag, and
  // "ipt>" is left as text with its '>' escaped. End tags without a start tag are dropped, so a
  // mail cannot close elements of the page around it.
  const Case cases[] = {
      {"onerror", "<img src=x onerror=alert(1)>", "<img src=\"x\">"},
      {"javascript: link", "<a href=\"javascript:alert(1)\">x</a>", "<a" + a + ">x</a>"},
      {"mixed case", "<A HREF=\"JaVaScRiPt:alert(1)\" OnClick=\"x()\">x</A>", "<a" + a + ">x</a>"},
      {"entity-encoded javascript:", "<a href=\"&#106;avascript&#58;alert(1)\">x</a>", "<a" + a + ">x</a>"},
      {"hex entity without semicolon", "<a href=\"&#x6A&#x61vascript:alert(1)\">x</a>", "<a" + a + ">x</a>"},
      {"named colon entity", "<a href=\"javascript&colon;alert(1)\">x</a>", "<a" + a + ">x</a>"},
      {"tab inside the scheme", "<a href=\"jav&#x09;ascript:alert(1)\">x</a>", "<a" + a + ">x</a>"},
      {"blank before the scheme", "<a href=\" javascript:alert(1)\">x</a>", "<a" + a + ">x</a>"},
      {"vbscript:", "<a href='vbscript:msgbox(1)'>x</a>", "<a" + a + ">x</a>"},
      {"data: link", "<a href=\"data:text/html;base64,PHNjcmlwdD4=\">x</a>", "<a" + a + ">x</a>"},
      {"data: image that is HTML", "<img src=\"data:text/html,<script>alert(1)</script>\">", "<img>"},
      {"meta refresh", "<meta http-equiv=\"refresh\" content=\"0;url=http://evil.test/\">ok", "ok"},
      {"base", "<BASE href=\"http://evil.test/\">ok", "ok"},
      {"svg onload", "<svg onload=alert(1)><circle r=1 /><script>x</script></svg>after", "after"},
      {"svg opened with a slash", "<svg/onload=alert(1)>inside</svg>after", "after"},
      {"form", "<form action=\"http://evil.test/\"><input name=p>Password</form>ok", "ok"},
      {"iframe", "<iframe src=\"http://evil.test/\"></iframe>ok", "ok"},
      {"object and embed", "<object data=x.swf><embed src=x.swf></object><embed src=y>ok", "ok"},
      {"script", "<script>alert(1)</script>ok", "ok"},
      {"script with source, upper case", "<SCRIPT SRC=http://evil.test/x.js></SCRIPT>ok", "ok"},
      {"script end tag inside a string", "<script>var s=\"</scr\"+\"ipt>\";alert(1)</script>ok", "ok"},
      {"style element", "<style>body{background:url(javascript:alert(1))}</style>ok", "ok"},
      {"CSS expression", "<div style=\"width: expression(alert(1))\">x</div>", "<div>x</div>"},
      {"CSS expression with a comment", "<div style=\"width: exp/**/ression(alert(1))\">x</div>", "<div>x</div>"},
      {"CSS escape", "<div style=\"background:u\\72l(javascript:x)\">x</div>", "<div>x</div>"},
      {"CSS script url in entities", "<div style=\"background:url(&quot;javascript:alert(1)&quot;)\">x</div>",
       "<div>x</div>"},
      {"CSS binding", "<div style=\"-moz-binding:url(http://evil.test/x.xml)\">x</div>", "<div>x</div>"},
      {"comment hides nothing", "<!-- <script>alert(1)</script> -->ok<!--->x", "okx"},
      {"textarea", "<textarea><img src=x onerror=alert(1)></textarea>ok", "ok"},
      {"title", "<title><img src=x onerror=alert(1)></title>ok", "ok"},
      {"nested tag name", "<scr<script>ipt>alert(1)</script>", "ipt&gt;alert(1)"},
      {"unclosed tag", "<img src=x onerror=alert(1)", ""},
      {"unclosed element", "<b>bold", "<b>bold</b>"},
      {"unclosed comment", "ok<!-- <script>", "ok"},
      {"quote breakout in a value", "<img alt='\"><script>alert(1)</script>'>",
       "<img alt=\"&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\">"},
      {"end tags of the page", "</div></td></table></body>text", "text"},
      {"processing instruction", "<?xml version=\"1.0\"?><b>x</b>", "<b>x</b>"},
      {"event attribute without value", "<b onmouseover>x</b>", "<b>x</b>"},
  };
  for (const Case &k : cases) {
    // One more than the length gives a single piece, and a step above 0 even for empty HTML.
    EXPECT_EQ(Clean(k.html, k.html.size() + 1), k.clean) << k.name;
    // Single bytes put a border between calls at every place, inside entities, tag names, quotes
    // and comment ends too, so a decision that needs the next byte must wait for the next call.
    EXPECT_EQ(Clean(k.html, 1), k.clean) << k.name << " (byte by byte)";
  }
}

TEST(HtmlSanitiser, HarmlessMarkupStays) {
  const std::string a = kA;
  // Kept tags are written anew: names in lower case, values in double quotes, "<hr/>" as "<hr>".
  // Existing entities are not escaped a second time, so "&amp;" does not grow to "&amp;amp;",
  // while a '<' followed by a blank counts as text and becomes "&lt;". Of two src attributes the
  // first is used, so the javascript: one behind it has no effect. A data: address stays here
  // because it is an image; the text/html one in the other table is refused.
  const Case cases[] = {
      {"text keeps entities, loses raw angle brackets", "a < b > c &amp; d &lt;", "a &lt; b &gt; c &amp; d &lt;"},
      {"links open in a new window", "<a href=\"http://x.test/?a=1&amp;b=2\" target=\"_self\">l</a>",
       "<a href=\"http://x.test/?a=1&amp;b=2\"" + a + ">l</a>"},
      {"mailto and relative links", "<a href=mailto:b@x.test>m</a><a href=\"/y\">r</a>",
       "<a href=\"mailto:b@x.test\"" + a + ">m</a><a href=\"/y\"" + a + ">r</a>"},
      {"remote image as written", "<IMG SRC=\"http://remote.test/p.png\" WIDTH=10 height='20' border=0>",
       "<img src=\"http://remote.test/p.png\" width=\"10\" height=\"20\" border=\"0\">"},
      {"inline data image", "<img src=\"data:image/png;base64,iVBORw0KGgo=\">",
       "<img src=\"data:image/png;base64,iVBORw0KGgo=\">"},
      {"tables and fonts", "<table border=1><tr><td bgcolor=#fff><font color=red face=Arial>x</font></td></tr></table>",
       "<table border=\"1\"><tr><td bgcolor=\"#fff\"><font color=\"red\" face=\"Arial\">x</font></td></tr></table>"},
      {"plain style", "<p style=\"color:red; background:url(http://x.test/b.png)\">x</p>",
       "<p style=\"color:red; background:url(http://x.test/b.png)\">x</p>"},
      {"document frame dropped, content kept", "<html><head><title>t</title></head><body bgcolor=red>hi</body></html>",
       "hi"},
      {"Korean text and a Korean title", "\xc7\xd1<span title=\"\xb1\xdb &eacute;\">x</span>",
       "\xc7\xd1<span title=\"\xb1\xdb &eacute;\">x</span>"},
      {"non-ASCII reference kept as a number", "<span title=\"&#44032;\">x</span>", "<span title=\"&#44032;\">x</span>"},
      {"void elements are not closed", "<br><hr/><p>x", "<br><hr><p>x</p>"},
      {"first of two attributes wins", "<img src=\"a.png\" src=\"javascript:x\">", "<img src=\"a.png\">"},
  };
  for (const Case &k : cases) {
    EXPECT_EQ(Clean(k.html, k.html.size() + 1), k.clean) << k.name;
    // Three bytes at a time leave tags and entities split at changing places, and the last piece
    // is often shorter.
    EXPECT_EQ(Clean(k.html, 3), k.clean) << k.name << " (pieces of 3)";
  }
}

TEST(HtmlSanitiser, LimitsHoldForOverlongTagsAndDeepNesting) {
  // The value alone has kTagMax characters, so the tag as a whole is over the limit. It is dropped
  // up to its '>', onerror included, and the text behind it is read normally.
  const std::string longtag = "<img src=\"" + std::string(HtmlSanitiser::kTagMax, 'a') + "\" onerror=x>after";
  EXPECT_EQ(Clean(longtag, 4096), "after");
  std::string deep;
  // Ten start tags more than the sanitiser keeps open at once.
  for (size_t i = 0; i < HtmlSanitiser::kDepthMax + 10; ++i) {
    deep += "<div>";
  }
  const std::string out = Clean(deep + "x", 4096);
  size_t opened = 0;
  size_t closed = 0;
  for (size_t at = out.find("<div>"); at != std::string::npos; at = out.find("<div>", at + 1)) {
    ++opened;
  }
  for (size_t at = out.find("</div>"); at != std::string::npos; at = out.find("</div>", at + 1)) {
    ++closed;
  }
  // Start tags beyond the limit are not written at all, rather than written without being
  // remembered.
  EXPECT_EQ(opened, HtmlSanitiser::kDepthMax);
  // None of the elements is closed in the input, so the end tags come from Finish, one for each
  // start tag that was written.
  EXPECT_EQ(closed, opened);
}

}  // namespace
