// The fixture of the template engine tests, its fuzz target and its benchmark: a session object
// with request parameters, cookies and an account held in memory, whose page output is collected
// through a socket pair for each rendering. Templates live under skin/test/ of the working
// directory. Header-only; no GoogleTest in here.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cgi.h"
#include "language_pack.h"
#include "request_vars.h"
#include "rootsession.h"
#include "userdata.h"
#include "wrappers.h"

namespace template_fixture {

inline void WriteFile(const std::string &rel, const std::string &bytes) {
  for (size_t i = 0; i < rel.size(); i++) {
    if (rel[i] == '/') {
      (void)mkdir(rel.substr(0, i).c_str(), 0777);
    }
  }
  FILE *f = std::fopen(rel.c_str(), "wb");
  if (f != nullptr) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

// Writes skin/test/<name>.
inline void Template(const std::string &name, const std::string &bytes) { WriteFile("skin/test/" + name, bytes); }

// The refusal texts of the engine, so that pages name them plainly.
inline void LoadEngineTexts() {
  const char pack[] = "195 missing %s\n196 self %s\n197 deep %s\n";
  FILE *f = fmemopen(const_cast<char *>(pack), sizeof pack - 1, "r");
  LoadLanguagePackStream(f);
  std::fclose(f);
}

class Session {
 public:
  Session() : cgi(std::make_unique<CGI>()) {
    cgi->TITLE_FIRST = 0;  // pages compare byte for byte without the page-head comment block
    safestrlcpy(rootsession.CurSkinName, "test");
    safestrlcpy(rootsession.DOMAINNAME, "a.test");
  }

  // Request parameters as a query string ("a=1&b=2"), replacing earlier ones.
  void Params(const std::string &q) {
    query_.assign(q.begin(), q.end());
    query_.push_back('\0');
    cgi->sd.maxtable = 0;
    (void)DecodeFormText(&cgi->sd, query_.data());
  }
  void Cookie(const char *text) { (void)StoreCookie(&cgi->cookie, text); }

  // A logged-in account with the five system folders and empty lists.
  void LoadUser(const char *id) {
    id_ = id;
    cgi->ID = &id_[0];
    s100 = SECTION100{};
    s100.MailPerPage = 10;
    s200.assign(USERDATA_DEFAULT_FOLDERS + 1, SECTION200{});
    for (int i = 0; i < USERDATA_DEFAULT_FOLDERS; ++i) {
      safestrlcpy(s200[i].DirectoryName, kDefaultFolderNames[i]);
    }
    s300.assign(1, SECTION300{});
    s500.assign(1, SECTION500{});
    s600.assign(1, SECTION600{});
    s700.assign(1, SECTION700{});
    s800.assign(1, SECTION800{});
    s900.assign(1, SECTION900{});
    Bind(USERDATA_DEFAULT_FOLDERS, 0, 0, 0, 0, 0);
    cgi->session = &s100;
    cgi->valideuserdata = 1;
  }
  // Points the account's sections at the vectors with the given counts (each vector holds one
  // record more, as a loaded account does).
  void Bind(int32_t folders, int32_t filters, int32_t groups, int32_t addresses, int32_t mails, int32_t entries) {
    USERDATA &u = cgi->userdata;
    u.section200 = s200.data();
    u.section200head = {folders, 100};
    u.section300 = s300.data();
    u.section300head = {filters, 1000};
    u.section500 = s500.data();
    u.section500head = {0, 1000};
    u.section600 = s600.data();
    u.section600head = {groups, 1000};
    u.section700 = s700.data();
    u.section700head = {addresses, 10000};
    u.section800 = s800.data();
    u.section800head = {mails, 5000};
    u.section900 = s900.data();
    u.section900head = {entries, 1000};
  }
  void AddMail(int8_t folder, int32_t recv, int8_t readMail, const char *subject, int32_t fn) {
    SECTION800 m{};
    m.Directory = folder;
    m.RecvTime = recv;
    m.ReadMail = readMail;
    m.fnsector = fn;
    m.FileSize = 2048;
    safestrlcpy(m.Subject, subject);
    safestrlcpy(m.Sender, "Sender <s@b.test>");
    s800.insert(s800.end() - 1, m);
    cgi->userdata.section800 = s800.data();
    cgi->userdata.section800head.AtomNum = static_cast<int32_t>(s800.size()) - 1;
  }
  void AddEntry(const char *email) {
    SECTION900 e{};
    safestrlcpy(e.Email, email);
    s900.insert(s900.end() - 1, e);
    cgi->userdata.section900 = s900.data();
    cgi->userdata.section900head.AtomNum = static_cast<int32_t>(s900.size()) - 1;
  }

  // Renders next with the page set-up and returns every byte the page sent.
  std::string Render(const char *next) {
    return Collect([&]() { cgi->ShowProcess(next); });
  }
  // Renders next alone (no page set-up) at include depth 0.
  std::string RenderCore(const char *next) {
    return Collect([&]() { cgi->ShowProcessCore(next, 0, nullptr, nullptr, nullptr, nullptr); });
  }
  template <typename F>
  std::string Collect(F render) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
      return "socketpair failed";
    }
    std::string got;
    std::thread reader([&]() {
      char buf[65536];
      ssize_t n;
      while ((n = read(sv[1], buf, sizeof buf)) > 0) {
        got.append(buf, static_cast<size_t>(n));
      }
    });
    cgi->sock = sv[0];
    render();
    cgi->sock_writeflush();
    shutdown(sv[0], SHUT_WR);
    reader.join();
    close(sv[0]);
    close(sv[1]);
    cgi->sock = -1;
    return got;
  }

  std::unique_ptr<CGI> cgi;
  SECTION100 s100{};
  std::vector<SECTION200> s200;
  std::vector<SECTION300> s300;
  std::vector<SECTION500> s500;
  std::vector<SECTION600> s600;
  std::vector<SECTION700> s700;
  std::vector<SECTION800> s800;
  std::vector<SECTION900> s900;

 private:
  std::vector<char> query_;
  std::string id_;
};

}  // namespace template_fixture
