/*
 * Builds hosts.data images byte by byte, has them parsed into a table of virtual-to-local
 * addresses and checks what lookups return. HostsFile makes the bytes, sound or damaged, and Table
 * holds and frees the parse result. The last test goes through CGI and MAILSERVER, which each load
 * a table of their own and share the file. The domain that local addresses move into is an
 * argument of the Vaddr calls, while those two classes take it from rootsession.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cgi.h"
#include "hostsession.h"
#include "mailserver.h"
#include "rootsession.h"
#include "scratch_dir.h"

namespace {

// A hosts.data image built without the code under test: count, then raw 64-byte fields.
class HostsFile {
 public:
  // The count is stored as given and not derived from the entries, so an image can claim more or
  // fewer than it holds. The unsigned cast gives a negative count its plain bit pattern.
  explicit HostsFile(int32_t count) {
    for (int i = 0; i < 4; i++) {
      bytes_.push_back(static_cast<uint8_t>(static_cast<uint32_t>(count) >> (8 * i)));
    }
  }
  // Appends one zero-padded 64-byte field. Text of 64 characters or more fills it and leaves no
  // terminator, which the damaged images rely on.
  HostsFile &Field(const std::string &text) {
    const size_t at = bytes_.size();
    bytes_.resize(at + 64, 0);
    std::memcpy(bytes_.data() + at, text.data(), text.size() < 64 ? text.size() : 64);
    return *this;
  }
  HostsFile &Entry(const std::string &v, const std::string &r) { return Field(v).Field(r); }
  HostsFile &Raw(size_t n, uint8_t b) {
    bytes_.insert(bytes_.end(), n, b);
    return *this;
  }
  const std::vector<uint8_t> &bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Owns the parsed table: the destructor frees it even when a failed ASSERT leaves the test early.
// Don't copy one, as both would free the same pointer.
struct Table {
  HOSTSESSION *t = nullptr;
  int32_t n = 0;
  VaddrLoadReport r;
  ~Table() { VaddrFree(&t, &n); }
  int Parse(const std::vector<uint8_t> &b, const char *domain) {
    return VaddrParse(b.data(), b.size(), domain, &t, &n, &r);
  }
  // Turns a null result into text, since comparing a null char pointer with a std::string is
  // undefined.
  std::string Get(const char *v) const {
    const char *p = VaddrFind(t, n, v);
    return p ? p : "(none)";
  }
};

}  // namespace

TEST(VirtualAddresses, LocalSideMovesIntoTheCurrentDomain) {
  const HostsFile f = HostsFile(4)
                          .Entry("sales@old.example", "alice@old.example")
                          .Entry("info@my.example", "bob")
                          .Entry("Info@My.Example", "carol@x")
                          .Entry("help@my.example", "dave@a@b");
  Table tb;
  ASSERT_EQ(tb.Parse(f.bytes(), "new.example"), 1);
  EXPECT_EQ(tb.n, 4);
  EXPECT_EQ(tb.Get("sales@old.example"), "alice@new.example");
  EXPECT_EQ(tb.Get("SALES@OLD.EXAMPLE"), "alice@new.example");
  EXPECT_EQ(tb.Get("sales@new.example"), "(none)");  // the virtual side is never rewritten
  EXPECT_EQ(tb.Get("info@my.example"), "bob@new.example");  // first entry wins
  // The cut is at the first '@', so dave@a@b keeps only dave.
  EXPECT_EQ(tb.Get("help@my.example"), "dave@new.example");
  EXPECT_EQ(tb.Get("nobody@my.example"), "(none)");

  // Writing keeps the rewritten local side; reading it back gives the same table.
  const std::string image = VaddrImage(tb.t, tb.n);
  ASSERT_EQ(image.size(), 4u + 4 * 128);
  Table again;
  ASSERT_EQ(again.Parse(std::vector<uint8_t>(image.begin(), image.end()), "new.example"), 1);
  EXPECT_EQ(again.n, 4);
  EXPECT_EQ(again.Get("SALES@old.example"), "alice@new.example");
}

TEST(VirtualAddresses, DamagedFilesNeverReadPastTheData) {
  const std::string full63(63, 'v');
  // A count of 1000 over two entries and 100 more bytes loads 2, as the tail is short of the 128
  // an entry takes. A local side of 55 characters with '@' and the 10 of my.example needs 66, too
  // long for a 64-byte field, so that entry is refused.
  const struct {
    const char *what;
    std::vector<uint8_t> bytes;
    int32_t loaded;
    int32_t refused;
  } cases[] = {
      {"empty file", {}, 0, 0},
      {"count 0 with trailing bytes", HostsFile(0).Entry("a@x", "b").Raw(7, 'z').bytes(), 0, 0},
      {"negative count", HostsFile(-3).Entry("a@x", "b").bytes(), 0, 0},
      {"count beyond the length", HostsFile(1000).Entry("a@x", "b").Entry("c@x", "d").Raw(100, 'q').bytes(), 2, 0},
      {"huge count", HostsFile(0x7fffffff).Entry("a@x", "b").bytes(), 1, 0},
      {"virtual side without terminator", HostsFile(2).Field(std::string(64, 'v')).Field("b").Entry("c@x", "d").bytes(), 1, 1},
      {"local side without '@' or terminator", HostsFile(1).Field("a@x").Field(std::string(64, 'r')).bytes(), 0, 1},
      {"local side too long for the domain", HostsFile(1).Entry("a@x", std::string(55, 'r') + "@y").bytes(), 0, 1},
      {"63-character virtual address", HostsFile(1).Entry(full63, "r").bytes(), 1, 0},
      {"domain part without terminator", HostsFile(1).Field("a@x").Field("r@" + std::string(62, 'd')).bytes(), 1, 0},
  };
  for (const auto &c : cases) {
    Table tb;
    ASSERT_EQ(tb.Parse(c.bytes, "my.example"), 1) << c.what;
    EXPECT_NE(tb.t, nullptr) << c.what;  // one spare entry even when empty
    EXPECT_EQ(tb.n, c.loaded) << c.what;
    EXPECT_EQ(tb.r.refused, c.refused) << c.what;
  }
  Table tb;
  ASSERT_EQ(tb.Parse(HostsFile(1).Field("a@x").Field("r@" + std::string(62, 'd')).bytes(), "my.example"), 1);
  EXPECT_EQ(tb.Get("a@x"), "r@my.example");
}

TEST(VirtualAddresses, MissingFileIsAnEmptyTable) {
  HOSTSESSION *t = nullptr;
  // Start values differ from the expected results, so the zeros must come from the call.
  int32_t n = 5;
  int opened = 1;
  ASSERT_EQ(VaddrLoadFile("/nonexistent/hosts.data", "my.example", &t, &n, nullptr, &opened), 1);
  EXPECT_EQ(opened, 0);
  EXPECT_NE(t, nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(VaddrFind(t, n, "a@x"), nullptr);
  VaddrFree(&t, &n);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(VaddrSaveFile("/nonexistent/hosts.data", nullptr, 0), -1);
}

TEST(VirtualAddresses, RolesAndSessionsLoadTheFileOfTheInstallation) {
  namespace fs = std::filesystem;
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  fs::create_directories("data");
  std::snprintf(rootsession.DOMAINNAME, sizeof rootsession.DOMAINNAME, "%s", "my.example");

  auto cgi = std::make_unique<CGI>();
  ASSERT_EQ(cgi->ReadHostData(), 1);  // no file yet
  EXPECT_NE(cgi->hostsession, nullptr);
  EXPECT_EQ(cgi->hostsessionnum, 0);

  const std::vector<uint8_t> b = HostsFile(1).Entry("Sales@My.Example", "alice@old.example").bytes();
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // VaddrRead opens it.
  std::ofstream("data/hosts.data", std::ios::binary).write(reinterpret_cast<const char *>(b.data()), b.size());
  MAILSERVER m;
  ASSERT_EQ(m.VaddrRead(), 1);
  EXPECT_STREQ(m.VaddrGet("sales@my.example"), "alice@my.example");

  ASSERT_EQ(cgi->ReadHostData(), 1);
  ASSERT_EQ(cgi->hostsessionnum, 1);
  // Changes the entry in memory only; WriteHostData puts it in the file, and m picks it up at its
  // next VaddrRead.
  std::snprintf(cgi->hostsession[0].virtualemail, 64, "%s", "info@my.example");
  ASSERT_EQ(cgi->WriteHostData(), 1);
  cgi->ReleaseHostData();
  EXPECT_EQ(cgi->VaddrGet("info@my.example"), nullptr);

  ASSERT_EQ(m.VaddrRead(), 1);  // a reload sees the new file
  EXPECT_EQ(m.VaddrGet("sales@my.example"), nullptr);
  EXPECT_STREQ(m.VaddrGet("INFO@my.example"), "alice@my.example");
  m.VaddrRelease();
  rootsession.DOMAINNAME[0] = '\0';
}
