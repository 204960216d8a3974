// The session object's mailbox-mirror methods and the removal of stored mails:
//   MakeMailListFile / DelMailListFile / TakeMailListFile: one mirror file (user_store.h).
//   MakeMailList / TakeMailList: the mirror of the loaded index, created once or read back.
//   RealDeleteMail: one mailbox mail with its head, parse cache and mail index.
//   DeleteEML / DeleteArticle / DeleteUser: the unowned store's shared bodies (no callers).
// Nothing here logs or reports an error; a mail index is validated by the paths it builds.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cgi.h"
#include "config.h"
#include "control_client.h"
#include "defs.h"
#include "path_check.h"
#include "rootsession.h"
#include "store_paths.h"
#include "user_store.h"

namespace {

// Removes stored mails and moves the mailbox index to and from its mirror files. RealDeleteMail
// builds the body and head paths, asks KeepMailBody about the body, then drops the head, cache
// files and index entry. DeleteEML and DeleteArticle act only when the number on the head's first
// line equals the given createtime. MakeMailList and TakeMailList share the loaded index in
// userdata, the second replacing it whole.
bool IdOk(const char *id) { return id != nullptr && IsSafePathName(id, PATHNAME_ID) != 0; }

// The first line of an open head file as a decimal number; 0 when it has none.
int32_t FirstLineNumber(FILE *f) {
  // Reading leaves the stream after this line, and DeleteEML goes on reading from there.
  char line[64] = {};
  if (std::fgets(line, sizeof line, f) == nullptr) {
    return 0;
  }
  return static_cast<int32_t>(std::strtol(line, nullptr, 10));
}

// A head that cannot be opened gives false, and the callers then delete nothing.
bool HeadTimeIs(const char *head, int32_t createtime) {
  FILE *f = std::fopen(head, "rb");
  if (f == nullptr) {
    return false;
  }
  const bool same = FirstLineNumber(f) == createtime;
  std::fclose(f);
  return same;
}

void PrintMirrored(void *ctx, const SECTION800 &r) {
  static_cast<CGI *>(ctx)->sock_printf("%010d.eml - [%d]<br>\r\n", r.fnsector, r.Directory);
}

void PrintRecovered(void *ctx, const SECTION800 &r) {
  static_cast<CGI *>(ctx)->sock_printf("%010d.eml - [%d] recover<br>\r\n", r.fnsector, r.Directory);
}

}  // namespace

// A settings value of 1 keeps the body, 2 leaves it to the user's flag, others let it go:
// settings_keep 2 with user_keep 0 gives false for a web deletion. Categories other than these two
// never keep it.
bool KeepMailBody(int32_t category, int32_t settings_keep, int32_t settings_keep_pop3, int32_t user_keep,
                  int32_t user_keep_pop3) {
  if (category == DELETE_BY_WEB) {
    return settings_keep == 1 || (settings_keep == 2 && user_keep != 0);
  }
  if (category == DELETE_BY_POP3) {
    return settings_keep_pop3 == 1 || (settings_keep_pop3 == 2 && user_keep_pop3 != 0);
  }
  return false;
}

void CGI::MakeMailListFile(const char *ID, const SECTION800 *s8) {
  if (s8 != nullptr) {
    (void)WriteMailListFile(ID, *s8);
  }
}

void CGI::DelMailListFile(const char *ID, int32_t sector) { RemoveMailListFile(ID, sector); }

int32_t CGI::TakeMailListFile(const char *ID, int32_t sector, SECTION800 *temp800) {
  return temp800 != nullptr ? ReadMailListFile(ID, sector, temp800) : 0;
}

int32_t CGI::MakeMailList(const char *ID, int32_t print_flag) {
  if (ID == nullptr || userdata.section800 == nullptr) {
    return 0;
  }
  return CreateMirror(ID, userdata.section800, userdata.section800head.AtomNum, userdata.section800head.MaxAtomNum,
                      MAXINDEX, print_flag == 1 ? PrintMirrored : nullptr, this);
}

int32_t CGI::TakeMailList(const char *ID, int32_t print_flag) {
  if (ID == nullptr) {
    return 0;
  }
  std::vector<SECTION800> recs;
  int32_t maxatom = 0;
  const int32_t count = RebuildFromMirror(ID, MAXINDEX, &recs, &maxatom, print_flag == 1 ? PrintRecovered : nullptr,
                                          this);
  // A negative count leaves the loaded index untouched; past this point the old array is freed and
  // pointers into it are dead.
  if (count < 0) {
    return count;
  }
  std::free(userdata.section800);
  // The spare record keeps the size above zero, so an empty mailbox still has a non-null array.
  // The copy below takes its length from recs, so count must match it.
  userdata.section800 = static_cast<SECTION800 *>(std::calloc(static_cast<size_t>(count) + 1, sizeof(SECTION800)));
  if (userdata.section800 == nullptr) {
    std::abort();
  }
  if (count > 0) {
    std::memcpy(static_cast<void *>(userdata.section800), recs.data(), recs.size() * sizeof(SECTION800));
  }
  userdata.section800head.MaxAtomNum = maxatom;
  userdata.section800head.AtomNum = count;
  return count;
}

void CGI::RealDeleteMail(int32_t Category, int32_t fnsector, const char *ID, int32_t ReadMail, int32_t createtime) {
  char body[MAILPATH_SIZE];
  char head[MAILPATH_SIZE];
  const int8_t state = static_cast<int8_t>(ReadMail);
  // The negated state is the queue number: ReadMail -3 looks in queue 3.
  if (state < 0) {
    // A copy waiting in a queue: only its head goes, and only while it is that copy; the queue's
    // own run deals with the body and the index.
    if (MakeRealMailFolder(nullptr, nullptr, 0, 0, fnsector, -state, body, head, 0) == 1 &&
        HeadTimeIs(head, createtime)) {
      (void)std::remove(head);
    }
    return;
  }
  // The ID must pass before it reaches the cache paths below, which are built from it directly.
  if (!IdOk(ID) || MakeRealMailFolder(ID, nullptr, 0, 0, fnsector, QUEUE_NONE, body, head, 0) != 1) {
    return;
  }
  // Without a session the user flags count as 0, so a settings value of 2 removes the body.
  const int32_t user_keep = session != nullptr ? session->KEEPEML : 0;
  const int32_t user_keep_pop3 = session != nullptr ? session->KEEPEMLPOP3 : 0;
  if (!KeepMailBody(Category, rootsession.KEEPEML, rootsession.KEEPEMLPOP3, user_keep, user_keep_pop3)) {
    (void)std::remove(body);
  }
  (void)std::remove(head);
  char cache[256];
  std::snprintf(cache, sizeof cache, "./data/userd/%s/temp/%d.xed", ID, fnsector);
  (void)std::remove(cache);
  std::snprintf(cache, sizeof cache, "./data/userd/%s/temp/%d.rcv", ID, fnsector);
  (void)std::remove(cache);
  (void)realremoveidx(fnsector);
}

// Marks a line as deleted by overwriting its first byte with '*', so no other offset in the file
// moves. Gives 0 at end of file or when the mark is already there, and restores the stream
// position so that the caller's loop can read on.
int32_t CGI::DeleteUser(FILE *fp, int32_t idx) {
  if (fp == nullptr || idx < 0) {
    return 0;
  }
  const long keep = std::ftell(fp);
  int32_t wrote = 0;
  if (std::fseek(fp, idx, SEEK_SET) == 0) {
    const int c = std::fgetc(fp);
    // The second seek steps back over the byte just read; C also requires a seek between reading
    // and writing one stream.
    if (c != EOF && c != '*' && std::fseek(fp, idx, SEEK_SET) == 0 && std::fputc('*', fp) != EOF) {
      wrote = 1;
    }
  }
  std::fflush(fp);
  (void)std::fseek(fp, keep, SEEK_SET);
  return wrote;
}

void CGI::DeleteEML(const char *ID, int32_t fnsector, int32_t createtime) {
  char body[MAILPATH_SIZE];
  char head[MAILPATH_SIZE];
  if (!IdOk(ID) || MakeRealMailFolder(nullptr, nullptr, 0, 0, fnsector, QUEUE_NONE, body, head, 0) != 1) {
    return;
  }
  FILE *f = std::fopen(head, "r+b");
  if (f == nullptr) {
    return;
  }
  int32_t left = 0;
  char line[1024];
  // The fgets here skips the second line, so the address list starts on the third.
  if (FirstLineNumber(f) == createtime && std::fgets(line, sizeof line, f) != nullptr) {
    const size_t idlen = std::strlen(ID);
    for (;;) {
      const long start = std::ftell(f);
      if (std::fgets(line, sizeof line, f) == nullptr || line[0] == '\r' || line[0] == '\n') {
        break;
      }
      if (line[0] == '*') {
        continue;
      }
      // Requiring '@' right after the ID keeps joe from matching joey@host.
      if (strncasecmp(line, ID, idlen) == 0 && line[idlen] == '@') {
        (void)DeleteUser(f, static_cast<int32_t>(start));
      } else {
        left++;
      }
    }
    std::fclose(f);
    // The body serves all listed addresses: with ann and joe unmarked, deleting joe counts ann and
    // keeps it, and deleting ann later counts 0 and removes it.
    if (left == 0) {
      (void)std::remove(body);
    }
    return;
  }
  std::fclose(f);
}

// The name is only checked and does not enter the paths; the body goes while the head file stays.
void CGI::DeleteArticle(const char *name, int32_t fnsector, int32_t createtime) {
  char body[MAILPATH_SIZE];
  char head[MAILPATH_SIZE];
  if (name == nullptr || IsSafePathName(name, PATHNAME_BOARD) == 0 ||
      MakeRealMailFolder(nullptr, nullptr, 0, 0, fnsector, QUEUE_NONE, body, head, 0) != 1) {
    return;
  }
  if (HeadTimeIs(head, createtime)) {
    (void)std::remove(body);
  }
}
