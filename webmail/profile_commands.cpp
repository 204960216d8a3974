// The user's own profile and mail settings: UserModify (profile, options, signature, password,
// photo), AutoReply, UserEditSpam and UserInitSpam (the personal spam patterns ./spam/<ID>.pat)
// and UserRemoveOld (the receiver history).
//
// UserModify reads every field first and changes the account only when all of them are within
// their limits. Outside remote command mode a new password needs the current one (OldPassword);
// no password is logged or printed back. The photo and the pattern file are written whole
// (temporary file, sync, rename).
//
// Error contract: a refusal prints its error page (remote mode: its answer line), sets no dirty
// flag and returns 0; file removals report nothing.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cgi.h"
#include "charset.h"
#include "config.h"
#include "durable_files.h"
#include "language_pack.h"
#include "log.h"
#include "store_paths.h"
#include "web_login.h"
#include "wrappers.h"

namespace {

long FieldRefused(CGI *cgi, const char *value, const char *name, long min, long max) {
  if (cgi->cmd_flag != 0) {
    return cgi->ReturnCMD(0, 1, "Valid parameter requested");
  }
  cgi->ReadVarErr(value, name, min, max);
  return 0;
}

std::string PhotoPath(const char *id) { return std::string("./mailskin/user/photo_") + id + ".jpg"; }

// The bytes of upload part i without the CR LF that closes it.
bool ReadUploadPart(const CGI &cgi, int32_t i, std::string *out) {
  char fn[sizeof cgi.mp.tempfn + 16];
  std::snprintf(fn, sizeof fn, "%s_%02d.file", cgi.mp.tempfn, i);
  FILE *f = std::fopen(fn, "rb");
  if (f == nullptr) {
    return false;
  }
  const uint32_t len = cgi.mp.filelength[i] >= 2 ? cgi.mp.filelength[i] - 2 : 0;
  out->resize(len);
  const size_t got = len > 0 ? std::fread(&(*out)[0], 1, len, f) : 0;
  std::fclose(f);
  out->resize(got);
  return got == len;
}

// The photo: the last uploaded part, when the first upload holds more than 8 bytes. The first
// upload file is removed in any case (the others go at the end of the request).
void TakePhoto(CGI *cgi) {
  if (cgi->mp.tempfn[0] == '\0' || cgi->mp.maxfile < 1) {
    return;
  }
  char first[sizeof cgi->mp.tempfn + 16];
  std::snprintf(first, sizeof first, "%s_00.file", cgi->mp.tempfn);
  struct stat st {};
  if (::stat(first, &st) == 0 && st.st_size > 8) {
    std::string bytes;
    if (ReadUploadPart(*cgi, cgi->mp.maxfile - 1, &bytes)) {
      (void)mkdir("./mailskin/user", 0777);
      if (!WriteDurableFile(PhotoPath(cgi->ID).c_str(), bytes.data(), bytes.size(), 0)) {
        WriteLog(LOGFNw, 0, "U(%s): User photo not saved. (ID:%s)\n", cgi->ipstr, cgi->ID);
      }
    }
  }
  (void)unlink(first);
}

struct TextField {
  const char *name;
  char *field;
  size_t size;
};

struct ByteField {
  const char *name;
  int8_t *field;
};

}  // namespace

long CGI::ProcessUserModify() {
  const char *work = search("work");
  if (work != nullptr && strcasecmp(work, "delete") == 0) {
    (void)unlink(PhotoPath(ID).c_str());
    savedline = LPS(276);
    return 1;
  }
  const char *pw = search("Password");
  const char *pw1 = search("Password1");
  const char *pw2 = search("Password2");
  const bool change = pw != nullptr || (pw1 != nullptr && pw2 != nullptr);
  if (change && cmd_flag == 0) {
    char stored[sizeof session->Password + 1] = {};
    std::memcpy(stored, session->Password, sizeof session->Password);
    const char *old = search("OldPassword");
    if (old == nullptr || !SecretEquals(old, stored)) {
      WriteLog(LOGFNw, 0, "U(%s): User password change refused: the current password differs. (ID:%s)\n", ipstr, ID);
      ErrorPage(LPS(104));
      return 0;
    }
  }
  TakePhoto(this);
  if (pw != nullptr) {
    if (pw[0] == '\0' || std::strlen(pw) > 15) {
      return FieldRefused(this, pw, "Password", 1, 15);
    }
    safestrlcpy(session->Password, pw);
    cud1 = cud = 1;
    WriteLog(LOGFNw, 0, "U(%s): User password changed. (ID:%s)\n", ipstr, ID);
    savedline = LPS(275);
    return cmd_flag != 0 ? ReturnCMD(1, 0, "Success") : 1;
  }
  if (pw1 != nullptr && pw2 != nullptr) {
    for (const char *name : {"Password1", "Password2"}) {
      const char *v = search(name);
      if (v[0] == '\0' || std::strlen(v) > 15) {
        return FieldRefused(this, v, name, 1, 15);
      }
    }
    if (std::strcmp(pw1, pw2) != 0) {
      if (cmd_flag != 0) {
        return ReturnCMD(0, 6, "Password and retyped password are not same");
      }
      ErrorPage(LPS(105));
      return 0;
    }
  }
  const TextField texts[] = {
      {"Name", session->Name, sizeof session->Name},
      {"NickName", session->NickName, sizeof session->NickName},
      {"Address", session->Address, sizeof session->Address},
      {"Tel1", session->Tel1, sizeof session->Tel1},
      {"Tel2", session->Tel2, sizeof session->Tel2},
      {"Jumin", session->Jumin, sizeof session->Jumin},
      {"AddonField0", session->AddonField0, sizeof session->AddonField0},
      {"AddonField1", session->AddonField1, sizeof session->AddonField1},
      {"AddonField2", session->AddonField2, sizeof session->AddonField2},
      {"AddonField3", session->AddonField3, sizeof session->AddonField3},
      {"AddonField4", session->AddonField4, sizeof session->AddonField4},
  };
  const ByteField numbers[] = {{"AutoDeleteTrash", &session->AutoDeleteTrash},
                               {"AutoDeleteSpam", &session->AutoDeleteSpam},
                               {"BlockOutlaw", &session->BlockOutlaw},
                               {"BlockJunk", &session->BlockJunk},
                               {"AutoDeletePOP3", &session->AutoDeletePOP3}};
  const ByteField boxes[] = {{"ViewImage", &session->ViewImage},       {"UseTrash", &session->UseTrash},
                             {"BlockMode", &session->BlockMode},       {"NotiSMS", &session->NotiSMS},
                             {"FilterOnlySMS", &session->FilterOnlySMS}, {"StoreSelfRelay", &session->StoreSelfRelay},
                             {"SharePOP3", &session->SharePOP3},       {"MobileSharePOP3", &session->MobileSharePOP3},
                             {"KeepPOP3", &session->KeepPOP3},         {"POP3TopMode", &session->POP3TopMode},
                             {"UseSign", &session->UseSign}};
  // Every limit first: a refused request changes nothing.
  for (const TextField &t : texts) {
    const char *v = search(t.name);
    if (v != nullptr && std::strlen(v) > t.size - 1) {
      return FieldRefused(this, v, t.name, 0, static_cast<long>(t.size - 1));
    }
  }
  for (const ByteField &n : numbers) {
    const char *v = search(n.name);
    if (v != nullptr && std::strlen(v) > 15) {
      return FieldRefused(this, v, n.name, 0, 15);
    }
  }
  const char *sign = search("AddText");
  if (sign != nullptr && std::strlen(sign) > sizeof session->AddText - 1) {
    return FieldRefused(this, sign, "AddText", 0, static_cast<long>(sizeof session->AddText - 1));
  }
  if (pw1 != nullptr && pw2 != nullptr) {
    safestrlcpy(session->Password, pw1);
    WriteLog(LOGFNw, 0, "U(%s): User password changed. (ID:%s)\n", ipstr, ID);
  }
  for (const TextField &t : texts) {
    if (const char *v = search(t.name)) {
      // Kept as typed (a line end aside): every page prints it through the page escape, and a
      // character EUC-KR lacks stays the reference the browser sent.
      std::memset(t.field, 0, t.size);
      safestrlcpy(t.field, t.size, CleanStoredText(v, t.size - 1, "", ' ').c_str());
    }
  }
  for (const ByteField &n : numbers) {
    if (const char *v = search(n.name)) {
      *n.field = static_cast<int8_t>(static_cast<uint8_t>(std::atoi(v)));
    }
  }
  for (const ByteField &b : boxes) {
    *b.field = search(b.name) != nullptr ? 1 : 0;
  }
  if (sign != nullptr) {
    std::memset(session->AddText, 0, sizeof session->AddText);
    safestrlcpy(session->AddText, sign);
  }
  cud1 = cud = 1;
  savedline = LPS(pw1 != nullptr && pw2 != nullptr ? 275 : 274);
  return cmd_flag != 0 ? ReturnCMD(1, 0, "Success") : 1;
}

long CGI::ProcessAutoReply() {
  SECTION400 *r = userdata.section400;
  if (r == nullptr) {
    ErrorPage(LPS(186));
    return 0;
  }
  const char *body = search("body");
  if (body != nullptr && std::strlen(body) > sizeof r->body - 1) {
    ErrorPage(LPS(106));
    return 0;
  }
  if (userdata.section400head.AtomNum < 1) {
    std::memset(r, 0, sizeof *r);
  }
  if (body != nullptr) {
    std::memset(r->body, 0, sizeof r->body);
    safestrlcpy(r->body, body);
  }
  const char *use = search("Use");
  r->use = use != nullptr && use[0] != '\0' ? 1 : 0;
  userdata.section400head.AtomNum = 1;
  cud4 = cud = 1;
  savedline = LPS(277);
  return 1;
}

long CGI::ProcessUserEditSpam() {
  const char *body = search("body");
  if (body == nullptr) {
    return 1;
  }
  const std::string path = std::string("./spam/") + ID + ".pat";
  if (!WriteDurableFile(path.c_str(), body, std::strlen(body), 0)) {
    WriteLog(LOGFNw, 0, "U(%s): Spam patterns not saved. (ID:%s)\n", ipstr, ID);
    ErrorPage(LPS(170));
    return 0;
  }
  savedline = LPS(278);
  return 1;
}

long CGI::ProcessUserInitSpam() {
  (void)unlink((std::string("./spam/") + ID + ".pat").c_str());
  savedline = LPS(279);
  return 1;
}

long CGI::ProcessUserRemoveOld() {
  const std::string folder = std::string("./history/receiver/") + ID + "/";
  (void)deldeeppath(folder.c_str());
  return 1;
}
