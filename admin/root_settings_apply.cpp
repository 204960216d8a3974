// Saving the server settings form: the parameters are checked in table order on a copy of the
// settings record; the first failure answers and nothing is stored (the administrator's mailbox
// name, EmailID, also passes the address rule). After all passed, the posted
// list files are rewritten, the copy becomes the record and cud asks the dispatcher to save it,
// which makes every role reload. Remote commands never change the remote-control switch, its key
// or its host list; an empty key field keeps the stored key.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "administrator_account.h"
#include "cgi.h"
#include "config.h"
#include "durable_files.h"
#include "language_pack.h"
#include "log.h"
#include "registration_addresses.h"
#include "root_settings.h"
#include "rootsession.h"

namespace {

bool IsSmsRow(const char *param) {
  return strcasecmp(param, "MonthNotiSMSLimitQty") == 0 || strcasecmp(param, "NotiSMSLimitQty") == 0;
}

bool IsRemoteControl(const char *param) {
  return strcasecmp(param, "AllowRemote") == 0 || strcasecmp(param, "RemoteKey") == 0 ||
         strcasecmp(param, "SelectiveRemote") == 0;
}

void StoreNumber(ROOTSESSION *r, const SettingRow &row, int64_t value) {
  char *field = reinterpret_cast<char *>(r) + row.offset;
  if (row.size == 1) {
    field[0] = static_cast<char>(static_cast<int8_t>(value));
  } else {
    const int32_t v = static_cast<int32_t>(value);
    std::memcpy(field, &v, sizeof v);
  }
}

void StoreText(ROOTSESSION *r, const SettingRow &row, const char *value) {
  char *field = reinterpret_cast<char *>(r) + row.offset;
  std::memset(field, 0, row.size);
  std::strncpy(field, value, row.size - 1);
}

}  // namespace

long CGI::ProcessRootModifyEnv() {
  if (search("OK") == nullptr) {
    if (cmd_flag != 0) {
      // A program has no form to be shown: it must post the settings.
      return ReturnCMD(0, 1, "Valid parameter requested");
    }
    ShowRootModifyEnv();
    return 1;
  }
  ROOTSESSION r = rootsession;
  const bool sms = COOLSMSID[0] != '\0' && COOLSMSPW[0] != '\0';
  size_t n = 0;
  const SettingRow *rows = SettingRows(&n);
  for (size_t i = 0; i < n; ++i) {
    const SettingRow &row = rows[i];
    const char *v = search(row.param);
    const long len = v != nullptr ? static_cast<long>(std::strlen(v)) : 0;
    if (cmd_flag != 0 && IsRemoteControl(row.param)) {
      continue;
    }
    if (IsSmsRow(row.param) && !sms) {
      StoreNumber(&r, row, 0);
      continue;
    }
    long min = 0, max = 15;
    switch (row.kind) {
      case SET_CHECK:
        StoreNumber(&r, row, v != nullptr ? 1 : 0);
        continue;
      case SET_ADDTEXT:
        if (v != nullptr) {
          StoreText(&r, row, v);
        }
        continue;
      case SET_TEXT:
        min = row.minlen;
        max = static_cast<long>(row.size) - 1;
        break;
      case SET_NUMBER1:
        min = 1;
        break;
      case SET_NUMBER0:
      case SET_CODE:
        break;
    }
    if (v == nullptr || len < min || len > max) {
      if (cmd_flag != 0) {
        return ReturnCMD(0, 1, "Valid parameter requested");
      }
      ReadVarErr(v, row.param, min, max);
      return 0;
    }
    if (row.kind == SET_TEXT) {
      // The key is never shown, so an empty field means "keep it".
      if (!(strcasecmp(row.param, "RemoteKey") == 0 && len == 0)) {
        StoreText(&r, row, v);
      }
      continue;
    }
    const int64_t posted = std::atol(v);
    StoreNumber(&r, row, row.kind == SET_CODE ? posted : row.fix(posted) * row.unit);
  }
  // The administrator's mailbox takes postmaster and abuse mail: it follows the one address rule.
  if (const int32_t refusal = AdministratorIdRefusal(r.EMAILID)) {
    if (cmd_flag != 0) {
      return ReturnCMD(0, 1, "Valid parameter requested");
    }
    ErrorPage(LPS(refusal));
    return 0;
  }
  size_t nf = 0;
  const SettingFile *files = SettingFiles(&nf);
  for (size_t i = 0; i < nf; ++i) {
    const char *v = search(files[i].param);
    if (v == nullptr || (cmd_flag != 0 && IsRemoteControl(files[i].param))) {
      continue;
    }
    // A file that cannot be written is skipped; the record is still stored.
    (void)WriteDurableFile(files[i].path, v, std::strlen(v), 0);
  }
  r.UseCard = 0;
  std::memset(r.etc11, 0, sizeof r.etc11);
  std::memset(r.etc12, 0, sizeof r.etc12);
  std::memset(r.etc13, 0, sizeof r.etc13);
  rootsession = r;
  cud = 1;
  WriteLog(LOGFNw, 0, "R(%s): Change system environment variable.\n", ipstr != nullptr ? ipstr : "");
  // The administrator's mailbox exists as soon as the settings name it: its mail (postmaster and
  // abuse included) is taken from the next connection on, not from the next start.
  if (MakeAdministratorAccount(rootsession, static_cast<int32_t>(gtime), ServerUserStoreEnv())) {
    WriteLog(LOGFNw, 0, "R(%s): Made the administrator's account %.*s.\n", ipstr != nullptr ? ipstr : "",
             static_cast<int>(sizeof rootsession.EMAILID), rootsession.EMAILID);
  }
  if (cmd_flag != 0) {
    return ReturnCMD(1, 0, "Success");
  }
  // Stored before the page says so; a refused write answers the dispatcher's error page instead.
  if (!WriteRootData()) {
    ErrorPage(LPS(162));
    return 0;
  }
  cud = 0;
  ShowRootModifyEnv(LPS(272));
  return 1;
}
