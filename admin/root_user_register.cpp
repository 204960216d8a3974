// Account registration (Job RootUserRegister, and mode 1 for one line of the account CSV import):
// checks the ID and the fields, builds the new account from the server defaults, makes its folders,
// writes the account file and every section file and, for a Domain that is a whole address, enters
// that address as the account's virtual address.
//
// The ID must pass the path validator and hold at most 31 characters before any file is looked at.
// The password is never logged or printed back (a field error shows its length only). Every
// refusal returns 0: mode 0 prints the error page (or the remote answer line), mode 1 logs.
#include <strings.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "account_backup.h"
#include "account_csv.h"
#include "account_removal.h"
#include "cgi.h"
#include "config.h"
#include "language_pack.h"
#include "log.h"
#include "path_check.h"
#include "registration_addresses.h"
#include "process.h"
#include "register_batch.h"
#include "rootsession.h"
#include "text_utils.h"
#include "user_store.h"
#include "wrappers.h"

namespace {

const char *Text(const char *s) { return s != nullptr ? s : ""; }

// A refusal of mode 0: the page (or the remote answer) for the step.
long Refuse(CGI *cgi, int32_t text, long code, const char *msg) {
  if (cgi->cmd_flag != 0) {
    return cgi->ReturnCMD(0, code, msg);
  }
  cgi->ErrorPage(LPS(text));
  return 0;
}

// A field of the wrong length: code 1 in remote mode, else the field error page.
long FieldRefused(CGI *cgi, const char *value, const char *name, long min, long max) {
  if (cgi->cmd_flag != 0) {
    return cgi->ReturnCMD(0, 1, "Valid parameter requested");
  }
  cgi->ReadVarErr(value, name, min, max);
  return 0;
}

// Copies an optional request field into a profile field of `size` bytes; false (after the
// refusal) when it is longer than size - 1.
bool TakeField(CGI *cgi, const char *name, char *field, size_t size) {
  const char *v = cgi->search(name);
  if (v == nullptr) {
    return true;
  }
  if (std::strlen(v) > size - 1) {
    (void)FieldRefused(cgi, v, name, 0, static_cast<long>(size - 1));
    return false;
  }
  safestrlcpy(field, size, v);
  return true;
}

// A refusal of mode 1: the import reports why.
long ImportRefused(ImportReason why) {
  g_register_refusal = why;
  return 0;
}

// Creates the account file empty, only when no account holds the name: two registrations of one
// ID never both go on. 1 created, 0 taken (or not creatable).
int ClaimAccountFile(const char *id) {
  const std::string path = std::string("./data/user/") + id;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return 0;
  }
  ::close(fd);
  return 1;
}

// Every file of the new account; in an import's batch unsynced, for the batch syncs them itself.
int32_t WriteNewAccount(CGI *cgi) {
  if (g_register_batch == nullptr) {
    return cgi->WriteUserData(cgi->ID, 1);
  }
  UserStoreEnv env = ServerUserStoreEnv();
  env.trace = cgi->logtracetag;
  UserDirty dirty;
  dirty.any = 1;
  dirty.all = 1;
  dirty.nosync = 1;
  return WriteUserSections(cgi->ID, 1, 1, &cgi->userdata, &dirty, env);
}

// The virtual-address table: read for a registration, kept current by an import's batch.
int LoadHostTable(CGI *cgi, long mode) {
  return mode == 1 && g_register_batch != nullptr ? g_register_batch->CurrentHostTable(cgi) : cgi->ReadHostData();
}

}  // namespace

long CGI::ProcessRootUserRegister(char *id, char *pw, char *name, char *domain, long mode) {
  const char *ip = Text(ipstr);
  char idbuf[sizeof myid] = {};
  std::string password1, password2, domainvalue;
  if (mode == 1) {
    ID = nullptr;
    if (id != nullptr && std::strlen(id) > ACCOUNT_ID_MAX) {
      WriteLog(LOGFNw, 0, "R(%s): Register user but ID is invalid format. (ID:%.64s)\n", ip, id);
      return ImportRefused(IMPORT_BAD_ID);
    }
    if (id != nullptr) {
      safestrlcpy(idbuf, id);
      ID = idbuf;
    }
    password1 = password2 = Text(pw);
  }
  // Steps 2 and the ID rule: nothing is looked at on disk for an ID that could leave ./data/user/.
  if (ID == nullptr || ID[0] == '\0') {
    if (mode == 1) {
      WriteLog(LOGFNw, 0, "R(%s): Register user but ID is null.\n", ip);
      return ImportRefused(IMPORT_BAD_ID);
    }
    // The dispatcher leaves out an ID outside the rule; the raw field tells which character.
    return Refuse(this, IdFormatText(search("ID"), 183), 2, "ID is invalid format");
  }
  if (!AccountIdAcceptable(ID)) {
    if (mode == 1) {
      WriteLog(LOGFNw, 0, "R(%s): Register user but ID is invalid format. (ID:%s)\n", ip, ID);
      return ImportRefused(IMPORT_BAD_ID);
    }
    return Refuse(this, IdFormatText(ID, 183), 2, "ID is invalid format");
  }
  // Step 3 (lower-cases ID in place). An account file without readable sections is an account too;
  // a reserved name counts as taken (the administrator's own ID excepted).
  makelo(ID);
  const int32_t refusal = AccountIdRefusal(ID, true);
  if (refusal != 0 || ReadUserData(ID, 0, 0) == 0 || AccountFileExists(ID)) {
    FreeUserData();
    if (mode == 1) {
      WriteLog(LOGFNw, 0, "R(%s): Register user but ID is exist. (ID:%s)\n", ip, ID);
      return ImportRefused(refusal != 0 ? IMPORT_RESERVED : IMPORT_EXISTS);
    }
    return Refuse(this, refusal != 0 ? refusal : 101, 3, "ID is exist");
  }
  FreeUserData();
  // Step 4.
  const std::string own = std::string(ID) + "@" + rootsession.DOMAINNAME;
  // A table that exists but cannot be read would be written back empty: nothing is registered.
  if (!LoadHostTable(this, mode)) {
    ReleaseHostData();
    WriteLog(LOGFNw, 0, "R(%s): Register user but the virtual address table cannot be read. (ID:%s)\n", ip, ID);
    return mode == 1 ? ImportRefused(IMPORT_WRITE) : Refuse(this, 103, 7, "user information cannot write");
  }
  if (VaddrGet(own.c_str()) != nullptr) {
    ReleaseHostData();
    if (mode == 1) {
      WriteLog(LOGFNw, 0, "R(%s): Register user but email is exist. (ID:%s Email:%s)\n", ip, ID, own.c_str());
      return ImportRefused(IMPORT_ADDRESS);
    }
    return Refuse(this, 132, 13, "Email is exist");
  }
  // Steps 5 and 6.
  if (mode == 0) {
    const char *fields[2] = {"Password1", "Password2"};
    std::string *values[2] = {&password1, &password2};
    for (int i = 0; i < 2; ++i) {
      const char *v = search(fields[i]);
      const size_t len = v != nullptr ? std::strlen(v) : 0;
      if (len < 1 || len > 15) {
        ReleaseHostData();
        return FieldRefused(this, v, fields[i], 1, 15);
      }
      *values[i] = v;
    }
  }
  if (password1 != password2) {
    ReleaseHostData();
    return mode == 1 ? 0 : Refuse(this, 102, 6, "Password and retyped password are not same");
  }
  // Step 7.
  const char *posted = mode == 0 ? Text(search("Domain")) : Text(domain);
  const AddressFault fault = DomainFieldRule(ID, posted, rootsession.DOMAINNAME, &domainvalue);
  if (fault != ADDRESS_OK) {
    ReleaseHostData();
    WriteLog(LOGFNw, 0, "R(%s): Register user but email is no address. (ID:%s)\n", ip, ID);
    return mode == 1 ? ImportRefused(IMPORT_ADDRESS) : Refuse(this, AddressFaultText(fault), 1, "Valid parameter requested");
  }
  // A Domain that is an address in use here is refused before anything is written.
  int32_t why = 132;
  if (const char *taken = RegistrationDomainTaken(this, ID, domainvalue.c_str(), true, &why)) {
    ReleaseHostData();
    WriteLog(LOGFNw, 0, "R(%s): Register user but email is exist. (ID:%s Email:%s is %s)\n", ip, ID,
             domainvalue.c_str(), taken);
    return mode == 1 ? ImportRefused(IMPORT_ADDRESS) : Refuse(this, why, 13, "Email is exist");
  }
  // Step 8.
  int32_t boardgroup = 0;
  if (const char *bg = search("BoardGroup")) {
    if (std::strlen(bg) > 15) {
      ReleaseHostData();
      return FieldRefused(this, bg, "BoardGroup", 0, 15);
    }
    boardgroup = ClampedDecimal(bg);
    if (boardgroup < 0) {
      boardgroup = 0;
    }
  }
  // Steps 9 to 14: the account in memory.
  if (!InitNewUserData(&userdata, rootsession, gtime)) {
    ReleaseHostData();
    return mode == 1 ? ImportRefused(IMPORT_WRITE) : Refuse(this, 103, 7, "user information cannot write");
  }
  session = userdata.section100;
  safestrlcpy(session->Password, password1.c_str());
  safestrlcpy(session->Domain, domainvalue.c_str());
  bool ok = true;
  if (mode == 0) {
    ok = TakeField(this, "Name", session->Name, sizeof session->Name) &&
         TakeField(this, "NickName", session->NickName, sizeof session->NickName);
  } else if (LONGNAME != 0) {
    safestrlcpy(session->NickName, Text(name));
  } else {
    safestrlcpy(session->Name, Text(name));
  }
  struct Optional {
    const char *name;
    char *field;
    size_t size;
  };
  const Optional optional[] = {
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
  for (const Optional &o : optional) {
    ok = ok && TakeField(this, o.name, o.field, o.size);
  }
  if (!ok) {
    FreeUserData();
    ReleaseHostData();
    return 0;
  }
  session->PassPerPage = USERDATA_DEFAULT_PER_PAGE;
  session->RejectPerPage = USERDATA_DEFAULT_PER_PAGE;
  session->BoardGroup = boardgroup;
  const char *mid = search("midadmin");
  // The console's box is the administrator's own choice, as in the account editor: MIDADMIN
  // gives its level, and a mid administrator is made even while MIDADMIN is 0.
  if (mid != nullptr && mid[0] == '1') {
    session->MidAdmin = static_cast<int8_t>(MIDADMIN != 0 ? MIDADMIN : 1);
    session->MaxUser = MIDMAXUSER;
    session->MaxCapa = MIDMAXCAPA;
  }
  // Steps 15 to 17: folders, then every file of the account.
  if (!ClaimAccountFile(ID)) {
    FreeUserData();
    ReleaseHostData();
    WriteLog(LOGFNw, 0, "R(%s): Register user but ID is exist. (ID:%s)\n", ip, ID);
    return mode == 1 ? ImportRefused(IMPORT_EXISTS) : Refuse(this, 101, 3, "ID is exist");
  }
  valideuserdata = 1;
  newacc_flag = 1;
  cud_ = 1;
  cud = 1;
  MakeNewAccountFolders(ID, rootsession.MAXMAIL, KELVVERSIONSTR);
  const int32_t written = WriteNewAccount(this);
  newacc_flag = 0;
  cud_ = 0;
  cud = 0;  // the console's settings record did not change
  if (!written) {
    ReleaseHostData();
    UndoRegistration(ID);
    if (mode == 1) {
      WriteLog(LOGFNw, 0, "R(%s): Register user but cannot write. (ID:%s)\n", ip, ID);
      return ImportRefused(IMPORT_WRITE);
    }
    return Refuse(this, 103, 7, "user information cannot write");
  }
  // Step 18: the virtual address of a Domain that is a whole address.
  RegisterBatch *batched = mode == 1 ? g_register_batch : nullptr;
  HOSTSESSION entered;
  std::memset(&entered, 0, sizeof entered);
  if (DomainIsWholeAddress(session->Domain)) {
    DropPair(this, session->Domain, ID);
    if (VaddrGet(session->Domain) != nullptr || hostsession == nullptr) {
      ReleaseHostData();
      UndoRegistration(ID);
      if (mode == 1) {
        WriteLog(LOGFNw, 0, "R(%s): Register user but email is exist. (ID:%s Email:%s)\n", ip, ID, session->Domain);
        return ImportRefused(IMPORT_ADDRESS);
      }
      return Refuse(this, 194, 13, "Email is exist");
    }
    HOSTSESSION h;
    std::memset(&h, 0, sizeof h);
    safestrlcpy(h.virtualemail, session->Domain);
    safestrlcpy(h.realemail, own.c_str());
    const bool added = AppendHostEntry(this, h) != 0;
    if (added) {
      entered = h;
    }
    // An import's batch writes the table once for its accounts.
    if (!added || (batched == nullptr && !WriteHostData())) {
      WriteLog(LOGFNw, 0, "R(%s): Register user but the virtual address was not saved. (ID:%s)\n", ip, ID);
    }
  }
  // The login copy only of an account that stays: one left behind would bring it back.
  MakeTempAcc(ID, ACC_LOGIN_COPY);
  if (batched != nullptr) {
    batched->Registered(ID, entered.virtualemail, entered.realemail);
  }
  // Step 19: the import releases the table once at its end.
  if (mode == 0) {
    ReleaseHostData();
  }
  WriteLog(LOGFNw, 0, "R(%s): Register new user. (ID:%s)\n", ip, ID);
  if (cmd_flag != 0) {
    return ReturnCMD(1, 0, "Success");
  }
  if (mode == 0) {
    savedline = LPS(273);
    const size_t at = savedline.find("%s");
    if (at != std::string::npos) {
      savedline.replace(at, 2, ID);
    }
  }
  return 1;
}

long CGI::ProcessRootUserRegisterJob() { return ProcessRootUserRegister(nullptr, nullptr, nullptr, nullptr, 0); }
