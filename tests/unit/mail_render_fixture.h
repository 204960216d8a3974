// The fixture of the stored-mail renderer tests: a session whose page output is captured, working
// in a scratch folder that holds account "ann" with mailbox records, and the language texts the
// renderers print. Mails are stored as files and parsed by the session itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cgi.h"
#include "language_pack.h"
#include "mail_render.h"
#include "process.h"
#include "rootsession.h"
#include "scratch_dir.h"
#include "web_output_fixture.h"

namespace mail_render_fixture {

constexpr int32_t kTime = 1700000000;

inline std::string Crlf(const std::string &lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') {
      out += '\r';
    }
    out += c;
  }
  return out;
}

class MailRender : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ScratchDir::Folders("data/userd/ann/eml/");
    ScratchDir::Folders("data/userd/ann/temp/");
    const char pack[] = "030 Mail not readable\n001 EUC-KR\n240 (%d receivers in all)\n";
    FILE *f = fmemopen(const_cast<char *>(pack), sizeof pack - 1, "r");
    LoadLanguagePackStream(f);
    std::fclose(f);
    savedRoot_ = rootsession;
    std::snprintf(rootsession.DOMAINNAME, sizeof rootsession.DOMAINNAME, "a.test");
    std::snprintf(savedPg_, sizeof savedPg_, "%s", PGNAME);
    std::snprintf(PGNAME, sizeof PGNAME, "kelv");
    records_.assign(4, SECTION800{});
    for (int i = 0; i < 3; ++i) {
      records_[i].fnsector = 40 + i;
      records_[i].RecvTime = kTime;
    }
    c()->userdata.section800 = records_.data();
    c()->userdata.section800head.AtomNum = 3;
    c()->userdata.section100 = &profile_;
    c()->session = &profile_;
    c()->valideuserdata = 1;
    std::snprintf(id_, sizeof id_, "ann");
    c()->ID = id_;
    std::snprintf(c()->sessionauth, sizeof c()->sessionauth, "TOK");
  }
  void TearDown() override {
    c()->userdata.section800 = nullptr;
    c()->userdata.section100 = nullptr;
    c()->session = nullptr;
    c()->ID = nullptr;
    c()->ep.ReleaseReceivers();
    c()->ReleaseHostData();
    rootsession = savedRoot_;
    std::snprintf(PGNAME, sizeof PGNAME, "%s", savedPg_);
  }

  CGI *c() { return out_.cgi.get(); }
  // Stores mail (LF line ends become CR LF) as mailbox record rec.
  void Store(const std::string &mail, int rec = 0) {
    const std::string crlf = Crlf(mail);
    char path[64];
    std::snprintf(path, sizeof path, "data/userd/ann/eml/%010d.eml", records_[rec].fnsector);
    ScratchDir::Write(path, crlf);
    records_[rec].FileSize = static_cast<int32_t>(crlf.size());
  }
  // The page output of one renderer call, the parse result dropped afterwards.
  template <typename F>
  std::string Page(F call) {
    const size_t before = out_.Output().size();
    call(c());
    const std::string all = out_.Output();
    c()->eps = nullptr;
    return all.substr(before);
  }
  void Ask(const std::string &query) {
    query_ = query;
    c()->insert(&query_[0]);
  }

  ScratchDir dir_;
  WebOutput out_;
  std::vector<SECTION800> records_;
  SECTION100 profile_{};
  ROOTSESSION savedRoot_{};
  char savedPg_[256] = {};
  char id_[16] = {};
  std::string query_;
};

}  // namespace mail_render_fixture
