// The console's account editor (Job RootUserEdit): the entry (the ID checked, the account locked
// and loaded), the choice between an operation, the editor page, the deletion of a forwarding
// address, the rename and the save of the fields; and the save itself.
//
// Names that become paths (the ID, the new ID, the forwarding address) pass the path validator
// before the lock is asked for. A save is whole or nothing: every posted value is checked, the
// virtual-address table and the new mail storage folder are prepared, and only then is anything
// written; the account's own write comes before the side files, and the table is put back when
// that write fails. Every refusal returns 0 with its page or its remote answer line.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "account_edit.h"
#include "account_fields.h"
#include "account_list.h"
#include "account_removal.h"
#include "account_rename.h"
#include "cgi.h"
#include "config.h"
#include "control_client.h"
#include "durable_files.h"
#include "language_pack.h"
#include "process.h"
#include "log.h"
#include "path_check.h"
#include "registration_addresses.h"
#include "rootsession.h"
#include "store_paths.h"
#include "user_store.h"
#include "wrappers.h"

namespace {

const char *Text(const char *s) { return s != nullptr ? s : ""; }

const char *Posted(void *ctx, const char *name) { return static_cast<CGI *>(ctx)->search(name); }

const char *const kOperationNames[] = {"",     "Backup", "Zip",    "Unzip", "RestoreBase", "Resum", "Initialize",
                                       "Flush", "List",  "Recover", "Import", "Move",       "Delete", "POP"};

bool FileExists(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void ReleaseLock(CGI *cgi, const char *id) {
  if (cgi->userlock_flag != 0 && UnlockUser(id) == 0) {
    cgi->userlock_flag = 0;
  }
}

// A lower-cased copy of a name that becomes a file name; false when the validator refuses it.
bool PathNameOf(const char *value, int32_t kind, size_t max, std::string *out) {
  std::string s = value;
  for (char &c : s) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  if (s.size() > max || !IsSafePathName(s.c_str(), kind)) {
    return false;
  }
  *out = s;
  return true;
}

long FieldError(CGI *cgi, const char *value, const char *name, long min, long max) {
  if (cgi->cmd_flag != 0) {
    return cgi->ReturnCMD(0, 1, "Valid parameter requested");
  }
  cgi->ReadVarErr(value, name, min, max);
  return 0;
}

// The checks of DelFW and NewID that come before the lock: lengths, then the path validator.
long CheckNamesFirst(CGI *cgi, std::string *fwemail, std::string *newid) {
  if (cgi->search("DelFW") != nullptr) {
    const char *fw = cgi->search("FWEmail");
    if (fw == nullptr || std::strlen(fw) > 63) {
      return FieldError(cgi, fw, "FWEmail", 0, 63);
    }
    if (fw[0] != '\0' && !PathNameOf(fw, PATHNAME_ADDRESS, 63, fwemail)) {
      return EditRefuse(cgi, 0, 1, "Valid parameter requested", EditText(ET_ID_INVALID));
    }
  }
  if (const char *n = cgi->search("NewID")) {
    if (std::strlen(n) > ACCOUNT_ID_MAX) {
      return FieldError(cgi, n, "NewID", 0, static_cast<long>(ACCOUNT_ID_MAX));
    }
    if (n[0] != '\0' && !PathNameOf(n, PATHNAME_ID, ACCOUNT_ID_MAX, newid)) {
      return EditRefuse(cgi, IdFormatText(n, 185), 2, "ID is invalid format");
    }
  }
  return 1;
}

long RefuseFields(CGI *cgi, const FieldRefusal &why) {
  if (why.kind == FIELD_LENGTH) {
    return FieldError(cgi, why.value.c_str(), why.name.c_str(), why.min, why.max);
  }
  if (why.kind == FIELD_ADDRESS) {
    return EditRefuse(cgi, static_cast<int32_t>(why.min), 1, "Valid parameter requested");
  }
  char text[256];
  std::snprintf(text, sizeof text, EditText(why.kind == FIELD_WRAP ? ET_WRAP : ET_PATH), why.name.c_str());
  return EditRefuse(cgi, 0, 1, "Valid parameter requested", text);
}

bool MakeFolder(const std::string &path) { return ::mkdir(path.c_str(), 0700) == 0 || FileExists(path + "/."); }

// Writes a small text file whole (no line end).
bool WriteText(const std::string &path, const std::string &text) {
  return WriteDurableFile(path.c_str(), text.data(), text.size(), 0) == 1;
}

// The mail storage of row 55, prepared before any write: the current folder, the new one (made
// now, so that a blocked destination refuses the save), and whether files move.
struct StorageStep {
  std::string f0;
  std::string f1;
  bool move = false;
};

bool PrepareStorage(const char *id, const AccountSidePlan &plan, StorageStep *s) {
  char folder[MAILPATH_SIZE] = {};
  if (GetRealMailFolder(id, 0, folder) != 1) {
    return false;
  }
  s->f0 = folder;
  const std::string data = std::string("./data/userd/") + id + "/";
  if (plan.storage_base.empty()) {
    s->f1 = data + "eml/";
    if (!MakeFolder(data + "eml")) {
      return false;
    }
  } else {
    const std::string &b = plan.storage_base;
    s->f1 = b + id + "/eml/";
    if (!MakeFolder(b.substr(0, b.size() - 1)) || !MakeFolder(b + id) || !MakeFolder(b + id + "/eml")) {
      return false;
    }
  }
  s->move = strcasecmp(s->f0.c_str(), s->f1.c_str()) != 0 && FileExists(s->f0 + "kelv2_eml_ver.txt");
  return true;
}

// The setting file of row 55: removed for the default storage, else the base.
bool WriteStorageSetting(const char *id, const AccountSidePlan &plan) {
  const std::string path = std::string("./data/userd/") + id + "/mailstorage.dat";
  if (plan.storage_base.empty()) {
    return ::unlink(path.c_str()) == 0 || !FileExists(path);
  }
  return WriteText(path, plan.storage_base);
}

}  // namespace

EditOperation FindEditOperation(CGI *cgi) {
  for (int32_t op = EDIT_OP_BACKUP; op <= EDIT_OP_POP; ++op) {
    if (cgi->search(kOperationNames[op]) != nullptr) {
      return static_cast<EditOperation>(op);
    }
  }
  return EDIT_OP_NONE;
}

const char *EditOperationName(EditOperation op) { return kOperationNames[op]; }

long EditRefuse(CGI *cgi, int32_t text, long code, const char *msg, const char *own) {
  if (cgi->cmd_flag != 0) {
    return cgi->ReturnCMD(0, code, msg);
  }
  cgi->ErrorPage(own != nullptr ? own : LPS(text));
  return 0;
}

long CGI::ProcessRootUserEdit() {
  // Entry: the ID, and the names that become paths, before the lock.
  if (ID == nullptr || ID[0] == '\0' || !AccountIdAcceptable(ID)) {
    return EditRefuse(this, 185, 2, "ID is invalid format");
  }
  makelo(ID);
  char id[ACCOUNT_ID_MAX + 1] = {};
  safestrlcpy(id, ID);
  const EditOperation op = FindEditOperation(this);
  const bool saving = op == EDIT_OP_NONE && (cmd_flag != 0 || search("OK") != nullptr);
  std::string fwemail, newid;
  if (saving && CheckNamesFirst(this, &fwemail, &newid) == 0) {
    return 0;
  }
  const int32_t locked = LockUser(id, g_account_lock_tries);
  if (locked < 1) {
    return EditRefuse(this, locked == 0 ? 164 : 180, 10, "User is locked");
  }
  userlock_flag = 1;
  const int32_t loaded = ReadUserData(id, 0, 0);
  if (loaded < 0 || session == nullptr) {
    FreeUserData();
    ReleaseLock(this, id);
    return EditRefuse(this, loaded == -2 ? 135 : 186, 11, "Cannot read user information");
  }
  if (op != EDIT_OP_NONE) {
    const long rv = RunRootUserOperation(op, id);
    FreeUserData();
    ReleaseLock(this, id);
    return rv;
  }
  if (!saving) {
    ShowRootUserEdit(id);
    FreeUserData();
    ReleaseLock(this, id);
    return 1;
  }
  long rv = 0;
  if (!fwemail.empty()) {
    (void)::unlink((std::string("./data/userd/") + id + "/forward/" + fwemail).c_str());
    WriteLog(LOGFNw, 0, "R(%s): Delete user forward email. (ID:%s email:%s)\n", Text(ipstr), id, fwemail.c_str());
    const std::string job = std::string("RootUserEdit&ID=") + id;
    MessagePage(LPS(229), job.c_str());
    rv = cmd_flag != 0 ? ReturnCMD(1, 0, "Success") : 1;
  } else if (!newid.empty() && strcasecmp(newid.c_str(), id) != 0) {
    rv = RenameRootUser(id, newid.c_str());
  } else {
    rv = SaveRootUserEdit(id);
  }
  FreeUserData();
  ReleaseLock(this, id);
  cud = cud_ = 0;  // the console's settings record did not change
  return rv;
}

long CGI::SaveRootUserEdit(char *id) {
  SectionMaxima before;
  before.max[2] = userdata.section200head.MaxAtomNum;
  before.max[3] = userdata.section300head.MaxAtomNum;
  before.max[5] = userdata.section500head.MaxAtomNum;
  before.max[6] = userdata.section600head.MaxAtomNum;
  before.max[7] = userdata.section700head.MaxAtomNum;
  before.max[8] = userdata.section800head.MaxAtomNum;
  before.max[9] = userdata.section900head.MaxAtomNum;
  SECTION100 profile{};
  SectionMaxima maxima;
  AccountSidePlan plan;
  FieldRefusal why;
  AccountFieldLimits limits = ServerAccountFieldLimits();
  limits.id = id;
  if (!CheckAccountFields(Posted, this, limits, *session, before, &profile, &maxima, &plan, &why)) {
    return RefuseFields(this, why);
  }
  // Row 9, prepared: the table read whole (never rewritten from a failed read) and changed in memory.
  std::vector<uint8_t> hostsbefore;
  const bool hostsexisted = FileExists("./data/hosts.data");
  if (plan.domain_changed) {
    if (!ReadHostData() || (hostsexisted && !ReadFileBytes("./data/hosts.data", &hostsbefore))) {
      ReleaseHostData();
      return EditRefuse(this, 0, 7, "Cannot write user information", EditText(ET_HOSTS));
    }
    if (DomainIsAddress(plan.old_domain.c_str())) {
      DropPair(this, plan.old_domain.c_str(), id);
    }
    if (DomainIsAddress(profile.Domain)) {
      int32_t text = LPS_ADDRESS_VIRTUAL;
      if (const char *taken = VaddrGet(profile.Domain) != nullptr ? "a virtual address"
                                                                  : RegistrationDomainTaken(this, id, profile.Domain, true, &text)) {
        ReleaseHostData();
        WriteLog(LOGFNw, 0, "R(%s): Edit user but email is exist. (ID:%s Email:%s is %s)\n", Text(ipstr), id,
                 profile.Domain, taken);
        return EditRefuse(this, text, 13, "Email is exist");
      }
      AppendPair(this, profile.Domain, id);
    }
  }
  // Row 55, prepared: the new folder must exist before anything is written.
  StorageStep storage;
  if (plan.storage_posted && !PrepareStorage(id, plan, &storage)) {
    ReleaseHostData();
    return EditRefuse(this, 0, 7, "Cannot write user information", EditText(ET_STORAGE_DEST));
  }
  // The writes: the table, the account (the table put back when the account is not written).
  if (plan.domain_changed && !WriteHostData()) {
    ReleaseHostData();
    return EditRefuse(this, 187, 7, "Cannot write user information");
  }
  ReleaseHostData();
  const SECTION100 old = *session;
  *session = profile;
  userdata.section200head.MaxAtomNum = maxima.max[2];
  userdata.section300head.MaxAtomNum = maxima.max[3];
  userdata.section500head.MaxAtomNum = maxima.max[5];
  userdata.section600head.MaxAtomNum = maxima.max[6];
  userdata.section700head.MaxAtomNum = maxima.max[7];
  userdata.section800head.MaxAtomNum = maxima.max[8];
  userdata.section900head.MaxAtomNum = maxima.max[9];
  cud1 = cud2 = cud3 = cud5 = cud6 = cud7 = cud8 = cud9 = 1;
  const std::string data = std::string("./data/userd/") + id + "/";
  (void)MakeFolder(data.substr(0, data.size() - 1));
  (void)MakeFolder(data + "800");
  (void)MakeFolder(data + "allow");
  (void)MakeFolder(data + "deny");
  const int32_t written = WriteUserData(id, 0);
  cud1 = cud2 = cud3 = cud5 = cud6 = cud7 = cud8 = cud9 = 0;
  if (!written) {
    *session = old;
    if (plan.domain_changed) {
      if (hostsexisted) {
        (void)ReplaceFileWhole("./data/hosts.data", hostsbefore.data(), hostsbefore.size());
      } else {
        (void)::unlink("./data/hosts.data");
      }
    }
    return EditRefuse(this, 187, 7, "Cannot write user information");
  }
  if (FileExists(data + "800/800.max")) {
    (void)WriteMailMax(id, maxima.max[8]);
  }
  WriteAccountSideFiles(id, profile, plan, WEBDIR);
  if (plan.storage_posted) {
    MoveRootUserStorage(id, storage.f0, storage.f1, storage.move, plan);
  }
  WriteLog(LOGFNw, 0, "R(%s): Change user environment variable. (ID:%s)\n", Text(ipstr), id);
  if (cmd_flag != 0) {
    return ReturnCMD(1, 0, "Success");
  }
  const std::string job = std::string("RootUserEdit&ID=") + id;
  MessagePage(LPS(204), job.c_str());
  return 1;
}

void CGI::MoveRootUserStorage(const char *id, const std::string &f0, const std::string &f1, bool move,
                              const AccountSidePlan &plan) {
  if (!move) {
    (void)WriteStorageSetting(id, plan);
    return;
  }
  MailMoveResult r;
  if (!CopyMailFolder(f0, f1, &r)) {
    WriteLog(LOGFNw, 0, "R(%s): Mail storage not changed: a copy failed. (ID:%s file:%s)\n", Text(ipstr), id,
             r.failed.c_str());
    if (cmd_flag == 0) {
      char line[512];
      std::snprintf(line, sizeof line, EditText(ET_STORAGE_FAILED), HtmlEscape(r.failed).c_str());
      sock_printf("%s<br>\r\n", line);
    }
    return;
  }
  if (!WriteStorageSetting(id, plan)) {
    // The old setting stays: the copies go, the originals were never touched.
    for (const std::string &name : r.copied) {
      (void)::unlink((f1 + name).c_str());
    }
    WriteLog(LOGFNw, 0, "R(%s): Mail storage not changed: the setting was not written. (ID:%s)\n", Text(ipstr), id);
    return;
  }
  RemoveMovedOriginals(f0, r);
  // A delivery writes its body before it waits for the account's lock: a body that reached the
  // old folder while the files were copied follows them, so that its record finds it.
  for (int pass = 0; pass < 3 && FileExists(f0); ++pass) {
    MailMoveResult late;
    if (!CopyMailFolder(f0, f1, &late) || late.copied.empty()) {
      break;
    }
    RemoveMovedOriginals(f0, late);
    r.copied.insert(r.copied.end(), late.copied.begin(), late.copied.end());
    r.found += late.found;
  }
  if (cmd_flag == 0) {
    for (const std::string &name : r.copied) {
      sock_printf("%s move<br>\r\n", HtmlEscape(name).c_str());
    }
    sock_printf("%s mail storage change %d/%d files END<br>\r\n", id, static_cast<int>(r.copied.size()), r.found);
  }
  WriteLog(LOGFNw, 0, "R(%s): Change mail storage. (ID:%s old:%s new:%s)\n", Text(ipstr), id, f0.c_str(), f1.c_str());
}
