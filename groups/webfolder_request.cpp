// Job UserFV: the web folder manager. The requested folder passes the path jail (the personal root
// and the own group's common root; a climb shows the root of the tree asked for) and must exist;
// the quota rule follows the tree the folder lies in. Views and the fold verbs work on a GET; every
// other verb needs a POST with the session's form key. After the verb the manager page follows,
// except for "downloadlist", whose archive is the answer.
//
// Error contract: a refused folder gets the answer page ("Access Denied." or "Do not find path."),
// a changing verb without POST and form key the error page and a line in the web log; the result
// is 1 after the page, 0 after a refusal.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "cgi.h"
#include "config.h"
#include "httpserver.h"
#include "language_pack.h"
#include "log.h"
#include "share_code.h"
#include "web_login.h"
#include "webfolder_page.h"
#include "webfolder_text.h"
#include "webfolder_verbs.h"
#include "wrappers.h"

namespace {

// The verbs that change nothing on the disk beyond the fold markers.
bool IsViewVerb(const char *work) {
  return work == nullptr || work[0] == '\0' || strcasecmp(work, "folderopen") == 0 ||
         strcasecmp(work, "folderclose") == 0;
}

int Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

bool Is(const char *work, const char *verb) { return strcasecmp(work, verb) == 0; }

// The answers of the web folder's publishing (language pack).
constexpr int32_t kLpsPublished = 381;
constexpr int32_t kLpsPublishedWithCode = 152;
constexpr int32_t kLpsUnpublished = 393;
// The answers of a folder's archive.
constexpr int32_t kLpsFolderZipped = 87;
constexpr int32_t kLpsFolderNotZipped = 88;
constexpr int32_t kLpsFilesZipped = 201;
constexpr int32_t kLpsNoFileZipped = 202;

// The published file's address as the person reached this server: the request's own host, when
// it is a plain host name or address (and port), before the address anyone may open.
std::string PublishedFileLink(const CGI *cgi, const char *fn, const char *owner) {
  const std::string path = PublishedFileAddress(FileBaseName(fn), owner);
  const char *host = cgi->http.HTTP_HOST;
  if (host == nullptr || host[0] == '\0' ||
      std::strspn(host, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]") != std::strlen(host)) {
    return path;
  }
  return "http://" + std::string(host) + path;
}

}  // namespace

long CGI::ProcessUserFV() {
  if (ID == nullptr || session == nullptr) {
    return 0;
  }
  const int32_t cf = ATOI(search("commonflag"));
  FolderView v;
  v.commonflag = cf > 0 ? 1 : 0;
  const int32_t sort = ATOI(search("sort"));
  v.sort = search("sort") == nullptr ? 2 : Clamp(sort, 0, 2);
  v.mode = ATOI(search("mode")) == 1 ? 1 : 0;
  v.page = std::max<int32_t>(0, ATOI(search("RootPage")));

  FolderWork w;
  w.count = 2;
  w.roots[0] = PersonalRoot(ID);
  w.roots[1] = CommonRoot(session->BoardGroup);
  w.rules[0] = PersonalRule(&session->UseDiskSize, session->TotalDiskSize);
  w.rules[1] = CommonRule(session->BoardGroup, &session->UseDiskSize, session->TotalDiskSize);
  w.owner = ID;
  w.now = gtime;
  const char *path = search("path");
  // A climb falls back to the root of the tree asked for.
  w.tree = static_cast<size_t>(v.commonflag);
  size_t tree = 0;
  if (!WorkPath(w, path != nullptr ? path : w.roots[v.commonflag].c_str(), 1, &w.folder, &tree)) {
    PrintFolderAnswer(this, "Access Denied.<br>\n");
    return 0;
  }
  w.tree = tree;
  struct stat st {};
  if (stat(w.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    PrintFolderAnswer(this, "Do not find path.<br>\n");
    return 0;
  }
  const char *work = search("work");
  if (!IsViewVerb(work)) {
    const char *method = http.REQUEST_METHOD != nullptr ? http.REQUEST_METHOD : "";
    if (strcasecmp(method, "POST") != 0 || !SecretEquals(search(WEB_FORMKEY_FIELD), formkey)) {
      WriteLog(LOGFNw, 0, "U(%s): Change refused without its form key. (ID:%s Job:UserFV work:%.20s method:%s)\n", ipstr,
               ID, work, method);
      ErrorPage(LPS(178));
      return 0;
    }
  }
  const char *fn = search("fn");
  const char *dest = search("dest");
  const int shared = RunSharedFileVerb(&w, this, work, fn, dest, search("NewFoldName"), CheckedValues(this));
  if (shared >= 0 || work == nullptr) {
    AnswerSharedFileVerb(this, work, fn, dest, search("NewFoldName"), shared);
  } else if (Is(work, "ziplist")) {
    const long zipped = VerbZipList(&w, CheckedValues(this));
    if (zipped > 0) {
      SetCountAnswer(kLpsFilesZipped, zipped, FileBaseName(ZipListArchive(w).c_str()));
    } else {
      SetSaveAnswer(kLpsNoFileZipped);
    }
  } else if (Is(work, "downloadlist")) {
    (void)VerbDownloadList(&w, this, CheckedValues(this));
    return 0;
  } else if (Is(work, "folderzip")) {
    if (VerbFolderZip(&w, dest) > 0) {
      SetSaveAnswerNames(kLpsFolderZipped, {dest, std::string(dest) + "_" + TimeStamp(w.now) + ".zip"});
    } else {
      SetSaveAnswer(kLpsFolderNotZipped, FileBaseName(dest));
    }
  } else if (Is(work, "rootflush")) {
    (void)VerbRootFlush(&w);
  } else if (Is(work, "rename") && EntryNameTooLong(search("ReFileName"))) {
    v.refusal = WT(W_RENAMELONG);
  } else if (Is(work, "rename")) {
    SetSaveAnswer(VerbRename(&w, fn, search("ReFileName")) > 0 ? kLpsSaved : kLpsNotSaved,
                  NewEntryName(search("ReFileName")));
  } else if (Is(work, "folderrename")) {
    SetSaveAnswer(VerbFolderRename(&w, dest, search("ReFoldName")) > 0 ? kLpsSaved : kLpsNotSaved,
                  NewEntryName(search("ReFoldName")));
  } else if (Is(work, "fileopen") || Is(work, "filesecurity")) {
    const char *code = search("password");
    if (code != nullptr && code[0] != '\0' && !ShareCodeLongEnough(code)) {
      WriteLog(LOGFNw, 0, "U(%s): Access code refused: shorter than %d characters. (ID:%s)\n", ipstr, SHARE_CODE_MIN, ID);
      v.refusal = WT(W_CODESHORT);
    } else if (fn != nullptr && w.folder.size() + std::strlen(fn) > OPEN_RECORD_PATH_MAX) {
      v.refusal = WT(W_PATHLONG);
    } else if (VerbPublish(&w, fn, code) > 0) {
      const std::string link = PublishedFileLink(this, fn, ID);
      if (code != nullptr && code[0] != '\0') {
        SetSaveAnswerNames(kLpsPublishedWithCode, {FileBaseName(fn), code, link});
      } else {
        SetSaveAnswerNames(kLpsPublished, {FileBaseName(fn), link});
      }
    }
  } else if (Is(work, "fileclose")) {
    if (VerbUnpublish(&w, fn) > 0) {
      SetSaveAnswer(kLpsUnpublished, FileBaseName(fn));
    }
  }
  if (w.rules[0].dirty || w.rules[1].dirty) {
    cud = cud1 = 1;
  }
  PrintFolderPage(this, w, v);
  return 1;
}
