// A scratch installation for tests of the composed-mail writer: settings, a language pack with
// the writer's texts, a fake mail-index allocator that remembers what was given back, and a
// session object whose page output can be read.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "cgi.h"
#include "compose_mail.h"
#include "config.h"
#include "language_pack.h"
#include "rootsession.h"
#include "scratch_dir.h"
#include "web_output_fixture.h"

namespace compose_test {

// State of the fake allocator, kept outside the fixture because the allocator hooks are plain
// functions. SetUp resets it, so the first mail of each test gets 100.
inline int32_t next_index = 100;
inline std::set<int32_t> taken;
inline std::vector<int32_t> given_back;

// Numbers only go up within a test; one that was given back is not handed out again.
inline int32_t FakeCreate(int32_t code) {
  (void)code;
  taken.insert(next_index);
  return next_index++;
}
inline int32_t FakeRemove(int32_t n) {
  given_back.push_back(n);
  return 0;
}

// Creates each folder that ends in a slash: "temp/send/" makes temp/ and then temp/send/, while
// "temp/send" makes only temp/. Errors are ignored, so existing folders do no harm.
inline void Folders(const std::string &rel) {
  for (size_t i = 0; i < rel.size(); i++) {
    if (rel[i] == '/') {
      (void)mkdir(rel.substr(0, i + 1).c_str(), 0777);
    }
  }
}
// Makes the parent folders and replaces an existing file. Binary mode keeps CRLF as given.
inline void Write(const std::string &rel, const std::string &bytes) {
  const size_t slash = rel.rfind('/');
  if (slash != std::string::npos) {
    Folders(rel.substr(0, slash + 1));
  }
  std::ofstream(rel, std::ios::binary) << bytes;
}
// A missing file reads as an empty string, so use Exists where that difference matters.
inline std::string Read(const std::string &rel) {
  std::ifstream in(rel, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline bool Exists(const std::string &rel) {
  struct stat st;
  // Looks at the entry itself, so a symbolic link counts even if its target is missing.
  return lstat(rel.c_str(), &st) == 0;
}
// Names in a folder (not "." and ".."), sorted; empty when it is missing.
inline std::vector<std::string> List(const std::string &folder) {
  std::vector<std::string> names;
  if (DIR *d = opendir(folder.c_str())) {
    while (struct dirent *e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
        names.push_back(e->d_name);
      }
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Each line is a three-digit number, a blank and the text. The tests search the page output for
// these texts, so changing one breaks them.
const char kPack[] =
    "001 EUC-KR\n"
    "027 added %s\n"
    "028 duplicate %s\n"
    "051 All\n"
    "153 too many receivers\n"
    "155 no receiver list\n"
    "156 cannot store\n"
    "157 cannot attach \"%s\"\n"
    "158 too large %d\n"
    "159 no address in %s\n"
    "160 cannot link %s\n";

class ComposeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Link file names carry a local time stamp; a fixed zone keeps 1700000000 at 20231114_221320
    // on every machine.
    setenv("TZ", "UTC", 1);
    tzset();
    FILE *f = fmemopen(const_cast<char *>(kPack), sizeof kPack - 1, "r");
    LoadLanguagePackStream(f);
    std::fclose(f);
    saved_root = rootsession;
    // Starts from zeroed settings so no test depends on another's limits. The old values were
    // saved just before and TearDown puts them back.
    rootsession = ROOTSESSION{};
    std::snprintf(rootsession.DOMAINNAME, sizeof rootsession.DOMAINNAME, "example.org");
    rootsession.SENDTRYCOUNT = 3;
    rootsession.SENDTRYCOUNTLIST = 2;
    rootsession.MAXRECEIVER = 100;
    rootsession.LISTSEND = 1000;
    saved_ops = compose_env;
    compose_env = {FakeCreate, FakeRemove};
    next_index = 100;
    taken.clear();
    given_back.clear();
    Folders("temp/send/");
    Folders("data/head/");
    Folders("data/userd/ann/eml/");
    Write("data/user/ann", "");
    cgi()->ID = id;
    cgi()->ipstr = ip;
    saved_refuse = REFUSECHECK;
    saved_notiid = NOTIID;
    saved_kx = KXRCVQTYLIMIT;
  }
  void TearDown() override {
    rootsession = saved_root;
    compose_env = saved_ops;
    REFUSECHECK = saved_refuse;
    NOTIID = saved_notiid;
    KXRCVQTYLIMIT = saved_kx;
    cgi()->ID = nullptr;
    cgi()->ipstr = nullptr;
  }
  CGI *cgi() { return out.cgi.get(); }
  // A request field, as the request reader stores it.
  void Field(const char *name, const char *value) {
    std::string text = std::string(name) + "=" + value;
    // Character vectors keep their bytes at the same address when the outer vector grows. Short
    // strings could move and break pointers into earlier fields.
    fields.push_back(std::vector<char>(text.begin(), text.end()));
    fields.back().push_back('\0');
    cgi()->insert(fields.back().data());
  }
  SMTPMAILDATA Mail(const char *to, int32_t type) {
    SMTPMAILDATA m{};
    m.From = "ann@example.org";
    m.FromName = "Ann";
    m.To = to;
    m.Subject = "Hello";
    m.Body = "Hi there\nsecond line";
    m.MailType = type;
    m.ReadCheckSector = -1;
    m.CS = "EUC-KR";
    return m;
  }
  long Create(SMTPMAILDATA *m, long mailtime = 1700000000) {
    // Starts with a marker, so lastname still reads "junk" if the writer left the buffer
    // untouched.
    char recvname[16] = "junk";
    const long r = cgi()->RealCreateMail(m, 0, mailtime, 42, recvname);
    lastname = recvname;
    return r;
  }

  // Declared before the session object and so destroyed after it.
  ScratchDir dir;
  WebOutput out;
  std::string lastname;
  std::vector<std::vector<char>> fields;
  char id[8] = "ann";
  char ip[16] = "127.0.0.1";
  ROOTSESSION saved_root{};
  ComposeIndexOps saved_ops{};
  int32_t saved_refuse = 0;
  const char *saved_notiid = "";
  int32_t saved_kx = 0;
};

}  // namespace compose_test
