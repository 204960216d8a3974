/*
 * Exercises loading, storing and backing up the settings record through ms.ReadRootData,
 * ms.WriteRootData, CGI::WriteRootData and MakeTempSystemEnv. The tests lay down raw record bytes
 * with Put and Image, make those calls, and then check the global rootsession, the files read back
 * with Get, or both. Record files are checked by byte offset and size, so the layout on disk is
 * pinned along with the values. rootsession and AUTHPORT outlive a single test, so a test that
 * depends on their contents loads or sets them first.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "cgi.h"
#include "config.h"
#include "le_bytes.h"
#include "mailserver.h"
#include "rootsession.h"
#include "settings_record.h"
#include "sockets.h"
#include "scratch_dir.h"

namespace {

// Runs each test inside a fresh installation-like folder with ./data/ and ./data/backup/.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT leaves SetUp here, so the relative folders below are not made in some other
    // working folder.
    ASSERT_TRUE(scratch_.ok());
    mkdir("data", 0700);
    mkdir("data/backup", 0700);
    mkdir("backup", 0700);
    mkdir("logs", 0700);
  }
  static void Put(const char *path, const std::string &bytes) {
    // The temporary stream dies at the end of this statement, which flushes and closes the file
    // before the code under test opens it. An existing file is truncated.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string Today() {
    char d[48];
    const time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    // tm_year counts from 1900 and tm_mon from 0, so a tm_mon of 2 prints as 03.
    std::snprintf(d, sizeof d, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return d;
  }
  // A missing file reads as an empty string, so callers see a failed size or content check instead
  // of an error.
  static std::string Get(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Builds a record that is zero except for the domain at byte 96 and the little-endian time-out
  // at byte 352. An empty domain copies nothing and leaves that field all zero.
  static std::string Image(const char *domain, int32_t socketTimeout) {
    std::string img(ROOTSESSION_SIZE, '\0');
    std::memcpy(&img[96], domain, std::strlen(domain));
    PutLe32(reinterpret_cast<uint8_t *>(&img[352]), socketTimeout);
    return img;
  }
  // A base port whose next 17 UDP ports are free just now, so no role seems to run there.
  static int32_t FreeControlBase() {
    for (int attempt = 0; attempt < 20; ++attempt) {
      int32_t s = -1;
      if (!UDPSOCK_MakeServer(&s, 0, 0, 0)) {
        break;
      }
      struct sockaddr_in a;
      socklen_t len = sizeof a;
      getsockname(s, reinterpret_cast<struct sockaddr *>(&a), &len);
      SOCK_Disconnect(&s);
      const int32_t base = ntohs(a.sin_port);
      // The highest port probed is base + 17, so 65518 is the last usable base: 65518 + 17 =
      // 65535.
      int free = base + 17 < 65536;
      for (int32_t r = 1; free && r <= 17; ++r) {
        int32_t t = -1;
        free = UDPSOCK_MakeServer(&t, base + r, 0, 0);
        SOCK_Disconnect(&t);
      }
      if (free) {
        return base;
      }
    }
    return 40000;
  }
  ScratchDir scratch_;
};

}  // namespace

TEST_F(SettingsFileTest, MissingFileGivesDefaultsAndWritesNothing) {
  EXPECT_EQ(ms.ReadRootData(), 0);
  EXPECT_STREQ(rootsession.ID, ROOTID);
  EXPECT_STREQ(rootsession.Password, ROOTPASSWORD);
  EXPECT_STREQ(rootsession.CurSkinName, "wow_coolwind");
  EXPECT_EQ(rootsession.SOCKETTIMEOUT, 60);
  struct stat st;
  // Reading must not create the file as a side effect, so stat has to fail.
  EXPECT_NE(stat("data/root.data", &st), 0);
}

TEST_F(SettingsFileTest, EmptyDomainIsRepairedFromTheBackupCopy) {
  Put("data/root.data", "");
  Put("data/backup/root.data", Image("backup.example", 45));
  EXPECT_EQ(ms.ReadRootData(), 1);
  EXPECT_STREQ(rootsession.DOMAINNAME, "backup.example");
  EXPECT_EQ(rootsession.SOCKETTIMEOUT, 45);
  EXPECT_EQ(Get("data/root.data").size(), static_cast<size_t>(ROOTSESSION_SIZE)) << "backup copied back";

  // Without a backup copy the domain stays empty.
  Put("data/root.data", Image("", 45));
  // The copy has to go first, or the repair checked above would fill the domain in again. The
  // result is still 1 because the record file itself exists.
  std::remove("data/backup/root.data");
  EXPECT_EQ(ms.ReadRootData(), 1);
  EXPECT_STREQ(rootsession.DOMAINNAME, "");
}

TEST_F(SettingsFileTest, ShortFileLoadsWithTheRestForced) {
  // The cut at 1000 bytes keeps the domain (from 96) and the time-out (352 to 355). The stored
  // 9999 is pulled down to 600, and the two counts below, never set by Image, come out as 10 and 5
  // instead of 0.
  Put("data/root.data", Image("short.example", 9999).substr(0, 1000));
  EXPECT_EQ(ms.ReadRootData(), 1);
  EXPECT_STREQ(rootsession.DOMAINNAME, "short.example");
  EXPECT_EQ(rootsession.SOCKETTIMEOUT, 600);
  EXPECT_EQ(rootsession.SENDTRYCOUNT, 10);
  EXPECT_EQ(rootsession.SMTPTTL, 5);
}

TEST_F(SettingsFileTest, ConsoleWriterStoresWholeRecordsAndRefusesWhatItMustNot) {
  // Loading without a file fills rootsession with defaults, so the record written below is
  // complete apart from the two fields changed here.
  ASSERT_EQ(ms.ReadRootData(), 0);
  std::strcpy(rootsession.DOMAINNAME, "written.example");
  rootsession.SOCKETTIMEOUT = 77;
  auto cgi = std::make_unique<CGI>();
  EXPECT_EQ(ms.WriteRootData(), 1);
  const std::string img = Get("data/root.data");
  ASSERT_EQ(img.size(), static_cast<size_t>(ROOTSESSION_SIZE));
  EXPECT_EQ(GetLe32(reinterpret_cast<const uint8_t *>(&img[352])), 77);
  struct stat st;
  ASSERT_EQ(stat("data/root.data", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The console's writer stores the record and orders the reload only from roles that run: with
  // none running it returns at once instead of waiting out each role's time-out.
  const int32_t savedAuth = AUTHPORT;
  AUTHPORT = FreeControlBase();
  rootsession.SOCKETTIMEOUT = 88;
  EXPECT_EQ(cgi->WriteRootData(), 1);
  AUTHPORT = savedAuth;
  EXPECT_EQ(GetLe32(reinterpret_cast<const uint8_t *>(&Get("data/root.data")[352])), 88);

  // The refusal must also leave the file alone: the 88 stored by the previous write is still
  // there.
  rootsession.DOMAINNAME[0] = '\0';
  EXPECT_EQ(cgi->WriteRootData(), 0) << "a record without a domain is never stored";
  EXPECT_EQ(GetLe32(reinterpret_cast<const uint8_t *>(&Get("data/root.data")[352])), 88);

  // A record file that cannot be opened for writing is a failure, and no reload is ordered.
  std::strcpy(rootsession.DOMAINNAME, "written.example");
  std::remove("data/root.data");
  // A folder under the record's name makes opening it for writing fail whatever the user's rights
  // are.
  ASSERT_EQ(mkdir("data/root.data", 0700), 0);
  EXPECT_EQ(cgi->WriteRootData(), 0);
  EXPECT_EQ(ms.WriteRootData(), 0);
  EXPECT_NE(Get("logs/" + Today() + "error.log").find("System: Root data save error.\n"), std::string::npos);
}

TEST_F(SettingsFileTest, BackupCopiesTakeNonEmptyPlainFiles) {
  Put("data/root.data", Image("copy.example", 60));
  Put("data/empty.cfg", "");
  Put("data/Mixed.CFG", "x");
  // The argument picks the target folder: -1 fills data/backup, -2 fills backup.
  MakeTempSystemEnv(-1);
  EXPECT_EQ(Get("data/backup/root.data").size(), static_cast<size_t>(ROOTSESSION_SIZE));
  EXPECT_EQ(Get("data/backup/mixed.cfg"), "x") << "copies are named in lower case";
  struct stat st;
  EXPECT_NE(stat("data/backup/empty.cfg", &st), 0);
  ASSERT_EQ(stat("data/backup/root.data", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  MakeTempSystemEnv(-2);
  EXPECT_EQ(Get("backup/root.data").size(), static_cast<size_t>(ROOTSESSION_SIZE));
}
