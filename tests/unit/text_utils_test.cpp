/*
 * Checks the text helpers against literal inputs and expected bytes: line readers, escaping for
 * web pages, shortened strings and file names, tokenizers, mail address parsing and small number
 * helpers. Most tests walk a table of cases and pass the input as the failure message, so a new
 * rule usually means a new row. Korean text appears as raw EUC-KR byte pairs, which the helpers
 * must not split. The UserRecords tests write small record files below a scratch folder and read
 * them back through relative paths; the last one also runs a one-shot TCP peer on the loopback
 * address.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "charset.h"
#include "text_utils.h"
#include "scratch_dir.h"

namespace {

// Writes by length rather than as a C string, then rewinds so that the reader under test starts at
// the first byte. The caller owns the stream, and fclose also deletes the temporary file.
FILE *StreamOf(const std::string &text) {
  FILE *f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  return f;
}

TEST(ListFiles, GetLineFromCFGSkipsCommentsAndReadsPieces) {
  // Lines that start with a blank, tab, '#' or ';' are passed over, as are empty ones. Trailing
  // blanks, tabs and CR LF are cut, so "entry \t\r\n" comes back as "entry".
  FILE *f = StreamOf("\r\n ignored\n#comment\n;comment\n\tx\n/kept  \r\nentry \t\r\n   \nabcdefghijklmnop\n");
  char buf[12];
  std::vector<std::string> got;
  while (GetLineFromCFG(f, buf, sizeof buf) != nullptr) {
    got.push_back(buf);
  }
  std::fclose(f);
  // The long line comes in pieces of 11 bytes; each piece is an entry of its own.
  const std::vector<std::string> want = {"/kept", "entry", "abcdefghijk", "lmnop"};
  EXPECT_EQ(got, want);
  EXPECT_EQ(GetLineFromCFG(nullptr, buf, sizeof buf), nullptr);
}

TEST(ListFiles, LineReaders) {
  // With 8 bytes of buffer one read takes at most 7 characters. "longer line" therefore arrives as
  // "longer ", trimmed to "longer", and then "line". A blank line returns 1 with empty text, which
  // sets it apart from the end of the file, where the result is 0. A last line without a newline
  // still counts as a line.
  FILE *f = StreamOf("  \nab\r\ncd  \t\nlonger line\nlast");
  char buf[8];
  const struct {
    int rc;
    const char *text;
  } want[] = {{1, ""}, {1, "ab"}, {1, "cd"}, {1, "longer"}, {1, "line"}, {1, "last"}, {0, ""}};
  for (const auto &w : want) {
    // Old content in the buffer shows that the reader itself stores the empty string, both for a
    // blank line and at the end of the file.
    std::strcpy(buf, "junk");
    EXPECT_EQ(ReadLineFromFile(f, buf, sizeof buf), w.rc);
    EXPECT_STREQ(buf, w.text);
  }
  std::fclose(f);
  EXPECT_EQ(ReadLineFromFile(nullptr, buf, sizeof buf), 0);

  // This reader returns the number of bytes stored and keeps the line end: "ab\r\n" gives 4. A
  // long line is again split at 7 bytes, but the blank in "longer " survives because nothing is
  // trimmed. Zero means the end of the file.
  f = StreamOf("ab\r\nlonger line\n");
  EXPECT_EQ(ReadLineFromFileCRLF(f, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "ab\r\n");
  EXPECT_EQ(ReadLineFromFileCRLF(f, buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "longer ");
  EXPECT_EQ(ReadLineFromFileCRLF(f, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "line\n");
  EXPECT_EQ(ReadLineFromFileCRLF(f, buf, sizeof buf), 0);
  std::fclose(f);
}

// Mode 0 is for layout: a leading or second blank becomes &nbsp; and a newline gains <br>. Modes 1
// and 2 produce one line, with a run of line breaks turned into one blank or dropped at the start.
// They differ in references: mode 2 keeps "&amp;" and "&#12345;" as they are, while mode 1 escapes
// the ampersand again. Mode -1 touches just the '<' that opens certain tags, in upper or lower
// case, and leaves "</script>" and "<b>" alone.
TEST(Text, ConvsafeModes) {
  const struct {
    int mode;
    const char *in;
    const char *want;
  } cases[] = {
      {0, "a  b\n", "a &nbsp;b<br>\n"},
      {0, " x", "&nbsp;x"},
      {2, "a &amp; b", "a &amp; b"},
      {1, "a &amp; b", "a &amp;amp; b"},
      {2, "&#12345;", "&#12345;"},
      {1, "&#1", "&amp;&#35;1"},
      {2, "a&b", "a&amp;b"},
      {2, "<\"'>", "&lt;&quot;&#39;&gt;"},
      {2, "#$%\x01", "&#35;&#36;&#37;&#01;"},
      {2, "a\r\nb\n\nc", "a b c"},
      {1, "\n\nx", "x"},
      {2, "\xc7\xd1\xb1\xdb", "\xc7\xd1\xb1\xdb"},
      {-1, "<SCRIPT>x</script><b>", "&lt;SCRIPT>x</script><b>"},
      {-1, "<iframe><Link><frame>", "&lt;iframe>&lt;Link>&lt;frame>"},
  };
  for (const auto &c : cases) {
    char out[128];
    EXPECT_STREQ(convsafe(c.in, c.mode, out, sizeof out), c.want) << "mode " << c.mode << " " << c.in;
  }
}

TEST(Text, ConvsafeStopsSixBytesBeforeTheEnd) {
  // Every input byte expands to six output bytes; the output never passes size - 1.
  const std::string quotes(100, '"');
  // The sizes lie around multiples of six. At 1 and 6 not even one &quot; fits beside the
  // terminating zero, at 7 and 12 one fits at most, and at 13 two.
  for (int32_t size : {1, 6, 7, 12, 13, 64}) {
    // Eight spare bytes filled with 'Z' follow the stated size, so a write just past the end shows
    // up as a changed byte without touching foreign memory.
    std::vector<char> out(static_cast<size_t>(size) + 8, 'Z');
    convsafe(quotes.c_str(), 2, out.data(), size);
    const size_t len = std::strlen(out.data());
    EXPECT_LE(len, static_cast<size_t>(size - 1)) << size;
    // A remainder would mean that a reference was cut in the middle, such as "&quo".
    EXPECT_EQ(len % 6, 0u) << size;
    EXPECT_EQ(out[static_cast<size_t>(size)], 'Z') << size;
  }
}

// Text longer than the limit is cut at limit - 4 bytes and gets "...". With limit 10 the cut falls
// at byte 6. In the first row that would split the pair at bytes 5 and 6, so the cut moves back to
// 5; in the second row the pair ends exactly there and stays. Text as long as the limit is
// returned unchanged. Limits of 4 and 1 both give the first four bytes without dots, so the output
// can be longer than a tiny limit. Null gives an empty string.
TEST(Text, ShortStringsNeverEndOnALeadByte) {
  const struct {
    const char *in;
    int32_t limit;
    const char *want;
  } cases[] = {
      {"abcde\xb0\xa1xyzuvw", 10, "abcde..."},
      {"abcd\xb0\xa1xyzwvv", 10, "abcd\xb0\xa1..."},
      {"\xb0\xa1\xb0\xa1\xb0\xa1", 5, "..."},
      {"\xb0\xa1\xb0\xa1\xb0\xa1\xb0\xa1", 6, "\xb0\xa1..."},
      {"abcdefghij", 10, "abcdefghij"},
      {"short", 5, "short"},
      {"abcdefgh", 4, "abcd"},
      {"abcdefgh", 1, "abcd"},
      {nullptr, 10, ""},
  };
  for (const auto &c : cases) {
    char out[32];
    EXPECT_STREQ(MakeShortString(c.in, c.limit, out), c.want) << c.limit;
  }
}

TEST(Text, SafeFileNames) {
  // The string holds 66 letters; the 70 in its name is reached with ".txt" added.
  const std::string stem70 = std::string(66, 'n');
  // Blanks become '_', while path separators and the marks : * ? are dropped. An overlong name
  // keeps its first 50 bytes, then "..." and the extension, which is why the expected text has
  // four dots before "txt". An extension as long as ".verylongx" is replaced by ".unknown".
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"my file (1).txt", "my_file_(1).txt"},
      {"a/b\\c:d*e?.pdf", "abcde.pdf"},
      {"\xc7\xd1\xb1\xdb.doc", "\xc7\xd1\xb1\xdb.doc"},
      {stem70 + ".txt", std::string(50, 'n') + "....txt"},
      {std::string(60, 'n') + ".verylongx", std::string(50, 'n') + "....unknown"},
      {std::string(70, 'n'), std::string(50, 'n') + "..."},
      // The extension comes from the raw name but never carries a path separator.
      {std::string(64, 'n') + "./x/", std::string(50, 'n') + "....x"},
  };
  for (const auto &c : cases) {
    // The longest result in the table is 50 + 3 + 8 = 61 bytes with ".unknown", which leaves room
    // for the terminating zero.
    char out[64];
    EXPECT_EQ(std::string(safefilename(c.in.c_str(), out)), c.want) << c.in;
  }
  // A name shown and downloaded keeps its blanks and the references of characters EUC-KR lacks
  // whole; other marks go as in a stored name, and no cut splits a reference.
  const std::string ref40 = std::string(40, 'n') + "&#9749;&#9749;&#9749;";  // 61 bytes, kept whole
  // A reference survives only when it is complete and names a character beyond ASCII. "&#9749"
  // lacks its semicolon and shrinks to "9749", and "&#65;" shrinks to "65". In the last row the
  // name has 72 bytes, so it is cut after 50, yet the extension ".t&#233;" is carried over whole
  // because it is just 8 bytes long.
  const struct {
    std::string in;
    std::string want;
  } shown[] = {
      {"Caf&#233; &#9749;.txt", "Caf&#233; &#9749;.txt"},
      {"a&b #1; &#65;.txt", "ab 1 65.txt"},  // an ASCII reference is no character EUC-KR lacks
      {"&#9749", "9749"},
      {"x/&#9749;<\y>.txt", "x&#9749;y.txt"},
      {ref40, ref40},
      {std::string(60, 'n') + " &#9749;.txt", std::string(50, 'n') + "....txt"},
      {std::string(50, 'n') + "&#9749;&#9749;.t&#233;", std::string(50, 'n') + "...." + "t&#233;"},
  };
  for (const auto &c : shown) {
    char out[64];
    EXPECT_EQ(std::string(ShownFileName(c.in.c_str(), out)), c.want) << c.in;
  }
  // A link file keeps its characters too (a receiver downloads it by this name), blanks as '_'.
  const struct {
    std::string in;
    std::string want;
  } link[] = {
      {"\xc8\xb8 &#9749; &#233;.txt", "\xc8\xb8_&#9749;_&#233;.txt"},
      {"a&b #1; &#65;.txt", "ab_1_65.txt"},
      {std::string(50, 'n') + "&#9749;&#9749;.t&#233;", std::string(50, 'n') + "...." + "t&#233;"},
  };
  for (const auto &c : link) {
    char out[64];
    EXPECT_EQ(std::string(LinkFileName(c.in.c_str(), out)), c.want) << c.in;
  }
}

// Every page prints stored text through one escape: markup and quotes escaped, a stored reference
// to a character beyond ASCII kept so the browser shows the character, anything else that looks
// like one escaped (never shown as a character it is not, never escaped twice on the way out).
TEST(Text, PageTextKeepsStoredCharactersAndEscapesTheRest) {
  // An environment variable can point the test at another build folder; without it the path
  // compiled in is used.
  const char *build = std::getenv("KELV_BUILD_DIR");
  // The character table has to be loaded before the cases run: the row with &#44032; depends on
  // knowing which characters EUC-KR holds. A failed load ends the test here, before the rows can
  // give misleading results.
  ASSERT_EQ(LoadUniTableFile((std::string(build != nullptr ? build : KELV_BUILD_DIR) + "/home/data/unicode.map").c_str()),
            1);
  const struct {
    const char *in;
    const char *want;
  } cases[] = {
      {"Jos&#233; &#9749;", "Jos&#233; &#9749;"},
      // Only the form a browser posts back unchanged: hexadecimal, a leading zero or a character
      // EUC-KR holds stay text, so a form holding them posts the same bytes back.
      {"&#x2615; &#09749; &#44032;", "&amp;#x2615; &amp;#09749; &amp;#44032;"},
      {"\"Tom\" & 'Jerry' <b>", "&quot;Tom&quot; &amp; &#39;Jerry&#39; &lt;b&gt;"},
      {"&#60;script&#62; &#38; &amp;", "&amp;#60;script&amp;#62; &amp;#38; &amp;amp;"},
      {"&#233 &#; &#xZZ; &#55296;", "&amp;#233 &amp;#; &amp;#xZZ; &amp;#55296;"},
      {"\xc8\xb8\xc0\xc7;", "\xc8\xb8\xc0\xc7;"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(PageText(c.in), c.want) << c.in;
  }
  // The cast gives the null a definite pointer type. A null text prints as nothing.
  EXPECT_EQ(PageText(static_cast<const char *>(nullptr)), "");
}

// What a text area posts (CR LF everywhere) saved over a file: each line keeps the end it had.
TEST(Text, PostedTextKeepsTheFilesLineEnds) {
  // Line ends are matched by position. In the third row the original has LF, LF, CR LF, so the
  // added fourth line gets LF by two to one. An original without any line end gives no pattern,
  // and the posted ends stay.
  const struct {
    const char *posted, *original, *want;
  } cases[] = {
      {"a\r\nb\r\nc\r\n", "a\r\nb\nc\r\n", "a\r\nb\nc\r\n"},      // mixed, saved unchanged
      {"a\r\nb\r\nc", "a\nb\r\nc", "a\nb\r\nc"},                  // no end after the last line
      {"a\r\nb\r\nc\r\nd\r\n", "a\nb\nc\r\n", "a\nb\nc\r\nd\n"},  // a new line: the most lines' end
      {"a\r\nb\r\n", "x\r\n", "a\r\nb\r\n"},
      {"a\r\nb", "no line end", "a\r\nb"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(WithLineEndsOf(c.posted, c.original), c.want) << c.original;
  }
}

TEST(Text, CatchStringAndSmallHelpers) {
  // Trailing blanks go first, then a single semicolon, then a pair of enclosing quotes. So
  // "plain;;" keeps one semicolon, and an opening quote without its partner stays, except when the
  // quote is the whole text.
  const struct {
    const char *in;
    const char *want;
  } cases[] = {
      {"\"quoted value\"; \t", "quoted value"},
      {"\"", ""},
      {"   \t ", ""},
      {"", ""},
      {"plain;;", "plain;"},
      {"\"open", "\"open"},
  };
  for (const auto &c : cases) {
    char *buf = strdup(c.in);  // exact-size heap copy: the sanitizer sees any read before it
    EXPECT_STREQ(CatchString(buf), c.want) << c.in;
    // The block is freed through buf and not through the result, which need not be the start of
    // the allocation.
    std::free(buf);
  }
  EXPECT_EQ(CatchString(nullptr), nullptr);
  char crs[] = "a\r\nb\r";
  EXPECT_STREQ(delr(crs), "a\nb");
  EXPECT_EQ(findChar("abc", 'c'), 2);
  EXPECT_EQ(findChar("abc", 'x'), -1);
  EXPECT_EQ(findChar(nullptr, 'x'), -1);
  EXPECT_EQ(extcheck("Photo.JPG", ".jpg"), 1);
  EXPECT_EQ(extcheck("jpg", ".jpg"), 0);
  EXPECT_EQ(extcheck(nullptr, ".jpg"), 0);
  // Zero means that the name does not start with a digit, and -1 that the number exceeds the
  // 32-bit maximum of 2147483647, so a caller can tell the two apart.
  EXPECT_EQ(NameLeadingNumber("123.800"), 123);
  EXPECT_EQ(NameLeadingNumber("board.eml"), 0);
  EXPECT_EQ(NameLeadingNumber("2147483647.eml"), 2147483647);
  EXPECT_EQ(NameLeadingNumber("2147483648.eml"), -1);
  const uint8_t check[] = "123456789";
  // 0xBB3D is the well-known check value of CRC-16/ARC for these nine digits. The length of 9
  // leaves out the terminating zero.
  EXPECT_EQ(crc16(check, 9, 0), 0xBB3D);
  // The result for the first 4 bytes serves as the start value for the other 5, so data may be fed
  // in pieces.
  EXPECT_EQ(crc16(check + 4, 5, crc16(check, 4, 0)), 0xBB3D);
}

// Drives either tokenizer over a private, writable copy of the text, because they end tokens
// inside the buffer. A null return marks the last token.
std::vector<std::string> Tokens(char *(*next)(char *), const char *text) {
  std::vector<char> buf(text, text + std::strlen(text) + 1);
  std::vector<std::string> out;
  for (char *p = buf.data(); p != nullptr;) {
    // The tokenizer must run before p is copied, since this call is what terminates the token at
    // p; the other way round the whole rest of the text would be stored.
    char *n = next(p);
    out.push_back(p);
    p = n;
  }
  return out;
}

TEST(Text, Tokenizers) {
  EXPECT_EQ(Tokens(NextToken, "Content-Type: text/plain; charset=euc-kr"),
            (std::vector<std::string>{"Content-Type", "text/plain", "charset=euc-kr"}));
  // Blanks and semicolons inside quotes do not split, and the trailing CR LF yields no empty
  // token.
  EXPECT_EQ(Tokens(NextToken, "name=\"a b;c\" x\r\n"), (std::vector<std::string>{"name=\"a b;c\"", "x"}));
  EXPECT_EQ(Tokens(NextToken, "single"), (std::vector<std::string>{"single"}));
  // Receivers are split at semicolons and line breaks, but not within quotes or parentheses.
  // Blanks and commas stay part of the entry.
  EXPECT_EQ(Tokens(NextTokenForReceivers, "\"Kim; Lee\" <a@b.c>;(x;y) d@e.f\r\ng@h.i"),
            (std::vector<std::string>{"\"Kim; Lee\" <a@b.c>", "(x;y) d@e.f", "g@h.i"}));
  EXPECT_EQ(Tokens(NextTokenForReceivers, "a@b.c, d@e.f"), (std::vector<std::string>{"a@b.c, d@e.f"}));
  // The semicolon that closes a numeric reference, decimal or hexadecimal, is no separator. "&#;"
  // has no digits and so is no reference, and its semicolon splits the text into "a&#" and "b".
  EXPECT_EQ(Tokens(NextTokenForReceivers, "Zo&#235; <z@f.test>;&#x1F600;x@y.z;a&#;b"),
            (std::vector<std::string>{"Zo&#235; <z@f.test>", "&#x1F600;x@y.z", "a&#", "b"}));
}

// An address needs a local part, an '@' and a domain with a dot that has something after it, hence
// the refusal of "kim@localhost" and "a@b.". Surrounding brackets, parentheses and words are left
// out of the result, and a local part made of EUC-KR bytes gives no address.
TEST(Addresses, GetEmail) {
  const struct {
    const char *in;
    const char *want;  // null: no address
  } cases[] = {
      {"mail me at kim@example.com today", "kim@example.com"},
      {"<kim@example.com>", "kim@example.com"},
      {"kim@localhost", nullptr},
      {"a@b.", nullptr},
      {"(a@b.c)", "a@b.c"},
      {"a@b", nullptr},
      {"@example.com", nullptr},
      {"kim@", nullptr},
      {"ab", nullptr},
      {"\xc7\xd1@example.com", nullptr},
      {"x @ y.com", nullptr},
      {nullptr, nullptr},
  };
  for (const auto &c : cases) {
    char *buf = c.in ? strdup(c.in) : nullptr;
    const char *got = GetEmail(buf);
    if (c.want == nullptr) {
      EXPECT_EQ(got, nullptr) << (c.in ? c.in : "null");
    } else {
      EXPECT_STREQ(got, c.want) << c.in;
    }
    // The result may point into this copy, so it is compared before the memory is released.
    std::free(buf);
  }
}

TEST(Addresses, AnalyzeSender) {
  // The first bracketed address wins, and the text before it, without quotes, is the name. A
  // missing or empty name is replaced by the address, and without an address both results are
  // "none". A backslash makes the next character literal, so "a\\<b" does not open a bracket.
  // Names come back escaped for HTML.
  const struct {
    std::string in;
    std::string name;
    std::string address;
  } cases[] = {
      {"\"Hong Gildong\" <hong@example.com>", "Hong Gildong", "hong@example.com"},
      {"hong@example.com", "hong@example.com", "hong@example.com"},
      {"no address here", "none", "none"},
      {"Kim <nobody> kim@example.org", "kim@example.org", "kim@example.org"},
      {" Lee <lee@example.com> <x@y.z>", "Lee", "lee@example.com"},
      {"a\\<b <c@d.ef>", "a&lt;b", "c@d.ef"},
      {"\"Say \\\"hi\\\"\" <q@example.com>", "Say &quot;hi&quot;", "q@example.com"},
      {"\"\" <e@example.com>", "e@example.com", "e@example.com"},
      {"trailing \\", "none", "none"},
  };
  for (const auto &c : cases) {
    // The three-argument call passes no sizes, so both buffers are given the sizes its constants
    // name.
    char name[kSenderNameSize];
    char address[kSenderAddressSize];
    AnalyzeSender(c.in.c_str(), name, address);
    EXPECT_EQ(std::string(name), c.name) << c.in;
    EXPECT_EQ(std::string(address), c.address) << c.in;
  }
  // Oversized parts are cut to the work areas and the outputs stay bounded.
  const std::string huge = std::string(1000, '"') + " <" + std::string(500, 'a') + "@example.com>";
  char name[16];
  char address[16];
  AnalyzeSender(huge.c_str(), name, sizeof name, address, sizeof address);
  EXPECT_EQ(std::strlen(name), 15u);
  EXPECT_EQ(std::string(address), std::string(15, 'a'));
  AnalyzeSender(nullptr, nullptr, nullptr);
}

// Gives each test its own scratch folder, with the account, group and published-file folders that
// the readers expect below it.
class UserRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    for (const char *f : {"data/userd/kim/", "data/group/", "wf/open/kim/"}) {
      ScratchDir::Folders(f);
    }
  }
  // Replaces the whole file, which lets a test change a record between two calls. It returns void
  // because ASSERT macros need that; a failed open leaves this helper but not the calling test.
  static void Write(const char *path, const char *text) {
    FILE *f = std::fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
  }
  ScratchDir scratch_;
};

// The group code comes from the account's group.dat, and the tree text from a member file whose
// path is the code joined directly to the id: "0102" and "kim" give data/group/0102kim. A code
// that names a folder must therefore bring its own trailing slash. The result is 1 once the code
// is read, even if there is no member file, and the tree buffer then keeps its old content.
TEST_F(UserRecords, GroupTree) {
  char code[32] = "untouched";
  char tree[64] = "untouched";
  EXPECT_EQ(GetGroupTreeInfo("lee", code, sizeof code, tree, sizeof tree), 0);
  EXPECT_STREQ(code, "untouched");
  EXPECT_EQ(GetGroupTreeInfo("../kim", code, sizeof code, tree, sizeof tree), 0);
  Write("data/userd/kim/group.dat", "; comment\n0102\n");
  EXPECT_EQ(GetGroupTreeInfo("KIM", code, sizeof code, tree, sizeof tree), 1);
  EXPECT_STREQ(code, "0102");
  EXPECT_STREQ(tree, "untouched");
  Write("data/group/0102kim", "Sales > Seoul\n");
  EXPECT_EQ(GetGroupTreeInfo("kim", code, sizeof code, tree, sizeof tree), 1);
  EXPECT_STREQ(tree, "Sales > Seoul");
  // A member of a nested group; a code that climbs out of the tree reads no member file.
  ScratchDir::Folders("data/group/sales/east/");
  ScratchDir::Folders("x/");
  Write("data/userd/kim/group.dat", "sales/east/");
  Write("data/group/sales/east/kim", "sales/");
  EXPECT_EQ(GetGroupTreeInfo("kim", code, sizeof code, tree, sizeof tree), 1);
  EXPECT_STREQ(code, "sales/east/");
  EXPECT_STREQ(tree, "sales/");
  Write("data/userd/kim/group.dat", "../../x/");
  // Joined to data/group/, the code "../../x/" would lead to this file, so its text would appear
  // if the path were followed.
  Write("x/kim", "outside");
  EXPECT_EQ(GetGroupTreeInfo("kim", code, sizeof code, tree, sizeof tree), 1);
  // This value is left over from the previous call: the code was accepted, but no tree text was
  // read.
  EXPECT_STREQ(tree, "sales/");
}

TEST_F(UserRecords, PublishedFiles) {
  // A published file is described by up to three lines: owner, path and an optional code.
  Write("wf/open/kim/report.pdf", "kim\r\n/docs/Report.pdf\r\nsecret\r\n");
  Write("wf/open/kim/plan.txt", "KIM\n/docs/plan.txt\n");
  Write("wf/open/kim/other.txt", "lee\n/docs/other.txt\n");
  EXPECT_EQ(IsOpen("kim", "report.pdf", "/DOCS/"), 1);
  EXPECT_EQ(IsOpen("kim", "report.pdf", "/other/"), 0);
  EXPECT_EQ(IsOpen("kim", "other.txt", "/docs/"), 0);
  EXPECT_EQ(IsOpen("", "report.pdf", "/docs/"), 0);
  // The path would resolve to the existing report.pdf record, so the refusal comes from the form
  // of the name.
  EXPECT_EQ(IsOpen("kim", "../kim/report.pdf", "/docs/"), 0);
  std::string path;
  std::string code;
  EXPECT_EQ(GetOpenFileInfo("kim", "report.pdf", &path, &code), 1);
  EXPECT_EQ(path, "/docs/Report.pdf");
  EXPECT_EQ(code, "secret");
  // This record has no third line. The code must come back empty instead of keeping "secret" from
  // the call before.
  EXPECT_EQ(GetOpenFileInfo("kim", "plan.txt", &path, &code), 1);
  EXPECT_EQ(code, "");
  EXPECT_EQ(GetOpenFileInfo("kim", "other.txt", &path, &code), 0);
  EXPECT_EQ(path, "");
  EXPECT_EQ(GetOpenFileInfo("kim", "missing", &path, &code), 0);
}

TEST_F(UserRecords, DownloadWebFileStoresWhatThePeerSends) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // The port stays zero, so the system picks a free one; getsockname reads it back for the client.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof sa;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&sa), &len), 0);
  std::string request;
  // The socket is already listening, so the client can connect even before this thread reaches
  // accept. The request string is shared by reference and may be read only after the join.
  std::thread peer([&] {
    const int c = accept(listener, nullptr, nullptr);
    char buf[64];
    const ssize_t n = recv(c, buf, sizeof buf, 0);
    // recv returns -1 on failure, which as an unsigned size would be enormous; such a result
    // becomes an empty request.
    request.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
    const char body[] = "list line 1\nlist line 2\n";
    send(c, body, sizeof body - 1, 0);
    // The answer carries no length, so closing the connection is what marks its end.
    close(c);
  });
  DownloadWebFile("127.0.0.1", ntohs(sa.sin_port), "/spam.txt", "Got.TXT");
  peer.join();
  close(listener);
  EXPECT_EQ(request, "GET /spam.txt\r\n");
  // The target was given as "Got.TXT" but is stored in lower case.
  FILE *f = std::fopen("got.txt", "rb");
  ASSERT_NE(f, nullptr);
  char buf[64] = {};
  // Both lines have 12 bytes, 24 together, so nothing was added to or lost from what the peer
  // sent.
  EXPECT_EQ(std::fread(buf, 1, sizeof buf - 1, f), 24u);
  std::fclose(f);
}

}  // namespace
