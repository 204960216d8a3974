// The mid administrator's registration of a new account into his board group (Job
// MidUserRegister): the account is charged to his two quotas, then made as the console's
// registration makes one, with his board group, an address that follows his domain, his place in
// the group tree and its address pair.
//
// The new ID passes the account-ID rule and the registration's character rule before anything is
// looked at, and the rule every place an ID or address is given follows (no reserved name, not the
// administrator's mailbox name, no address of another account or of the virtual-address table).
// The new account's login token is empty (its first login makes one). Every check, the address's
// among them, comes before the charge is saved and anything is made; every refusal prints its page
// and gives 0.
#include <strings.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "account_backup.h"
#include "account_removal.h"
#include "cgi.h"
#include "config.h"
#include "group_tree.h"
#include "language_pack.h"
#include "log.h"
#include "account_list.h"
#include "mid_admin.h"
#include "page_values.h"
#include "path_check.h"
#include "process.h"
#include "registration_addresses.h"
#include "rootsession.h"
#include "text_utils.h"
#include "user_store.h"
#include "wrappers.h"

namespace {

const char *Text(const char *s) { return s != nullptr ? s : ""; }

// Letters, digits, '.', '-' and '_' only, and not dots alone.
bool RegistrationIdRule(const char *id) {
  bool other = false;
  for (const char *p = id; *p != '\0'; ++p) {
    const char c = *p;
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '.' && c != '-' && c != '_') {
      return false;
    }
    other = other || c != '.';
  }
  return other;
}

// The quota refusal: a small page of its own.
void QuotaRefusal(CGI *cgi, int32_t maxuser, int32_t maxcapa) {
  const std::string text = FillText(LPS(63), {std::to_string(maxuser), std::to_string(maxcapa),
                                              rootsession.EMAILID, rootsession.DOMAINNAME});
  cgi->PrintHeadCommentOnce();
  cgi->sock_putstring("<html><head><title>Ostrivan WebMail</title></head><body><table><tr><td>");
  cgi->sock_putstring(HtmlText(text.c_str()).c_str());
  cgi->sock_putstring("</td></tr></table></body></html>\r\n");
}

}  // namespace

namespace {

// A field of the wrong length (or absent when it must be present): code 1 in remote mode, else the
// field error page.
long FieldRefused(CGI *cgi, const char *value, const char *name, long min, long max) {
  if (cgi->cmd_flag != 0) {
    return cgi->ReturnCMD(0, 1, "Valid parameter requested");
  }
  cgi->ReadVarErr(value, name, min, max);
  return 0;
}

// A required field of min..size-1 characters copied into a profile field; 0 after the refusal.
int TakeRequired(CGI *cgi, const char *name, size_t min, char *field, size_t size) {
  const char *v = cgi->search(name);
  const size_t len = v != nullptr ? std::strlen(v) : 0;
  if (v == nullptr || len < min || len > size - 1) {
    (void)FieldRefused(cgi, v, name, static_cast<long>(min), static_cast<long>(size - 1));
    return 0;
  }
  safestrlcpy(field, size, v);
  return 1;
}

// The capacity a new account receives (KB).
int32_t DefaultCapacity() {
  const int32_t kb = rootsession.TotalDiskSize;
  return kb >= 1 && kb <= 2048000000 ? kb : 2048000000;
}

// His place in the group tree handed on to the new account.
void JoinHisGroup(const char *his, const char *id) {
  char mygroup[256] = {};
  char rootgroup[256] = {};
  if (GetGroupTreeInfo(his, mygroup, sizeof mygroup, rootgroup, sizeof rootgroup) != 1) {
    return;
  }
  std::string place;
  if (ResolveGroupPath((std::string(GROUP_TREE_ROOT) + mygroup).c_str(), &place) != GROUPPATH_OK ||
      !GroupTreeInsert(place, id) || rootgroup[0] == '\0') {
    return;
  }
  std::string root;
  if (ResolveGroupPath((std::string(GROUP_TREE_ROOT) + rootgroup).c_str(), &root) == GROUPPATH_OK) {
    (void)GroupTreePack(root, id);
  }
}

}  // namespace

long CGI::ProcessMidUserRegister() {
  if (MidAdminRefused()) {
    return 0;
  }
  const char *ip = Text(ipstr);
  char mid[sizeof myid];
  safestrlcpy(mid, ID);
  char hisdomain[sizeof(SECTION100::Domain) + 1] = {};
  std::memcpy(hisdomain, session->Domain, sizeof session->Domain);
  const int32_t group = session->BoardGroup;
  // Steps 1 and 2: refused beyond either quota. The charge is saved only once every check below
  // has passed, so a refused registration costs nothing.
  const int32_t capacity = DefaultCapacity();
  // Counted now: accounts deleted since the last listing no longer hold a place.
  int32_t curuser = 0;
  int32_t curcapa = 0;
  MidGroupUsage(this, group, &curuser, &curcapa);
  const int64_t users = static_cast<int64_t>(curuser) + 1;
  const int64_t capa = static_cast<int64_t>(curcapa) + CapacityShare(capacity);
  if (users > session->MaxUser || capa > session->MaxCapa) {
    WriteLog(LOGFNw, 0, "M(%s): Too many user registered. (user:%lld/%d capacity:%lld/%d midadmin:%s)\n", ip,
             static_cast<long long>(users), session->MaxUser, static_cast<long long>(capa), session->MaxCapa, mid);
    QuotaRefusal(this, session->MaxUser, session->MaxCapa);
    return 0;
  }
  // Step 5: the ID rule before any file is looked at.
  const char *posted = search("workid");
  if (posted == nullptr || !RegistrationIdRule(posted) || !AccountIdAcceptable(posted)) {
    ErrorPage(LPS(IdFormatText(posted, 183)));
    return 0;
  }
  char id[sizeof myid];
  safestrlcpy(id, posted);
  makelo(id);
  // Step 6: an account file, readable sections or a name kept for the system (the administrator's
  // mailbox name among them: only the console gives it) count as taken.
  if (const int32_t refusal = AccountIdRefusal(id, false)) {
    ErrorPage(LPS(refusal));
    return 0;
  }
  const bool taken = ReadUserData(id, 0, 0) == 0 || AccountFileExists(id);
  FreeUserData();
  if (taken) {
    ErrorPage(LPS(101));
    return 0;
  }
  // Step 7: the table is needed to know the addresses are free, and to add the account's pair.
  const std::string own = std::string(id) + "@" + rootsession.DOMAINNAME;
  struct HostRelease {
    CGI *cgi;
    ~HostRelease() { cgi->ReleaseHostData(); }
  } release{this};
  if (ReadHostData() != 1) {
    ErrorPage(LPS(103));
    return 0;
  }
  if (VaddrGet(own.c_str()) != nullptr) {
    ErrorPage(LPS(132));
    return 0;
  }
  // Pairs left pointing at the ID would hand their mail to the new account.
  if (PairsOf(this, id) > 0) {
    ErrorPage(LPS(LPS_ID_PAIRED));
    return 0;
  }
  // Steps 8 to 10: the fields, all checked before anything is made.
  char password1[16] = {};
  char password2[16] = {};
  char domainfield[sizeof(SECTION100::Domain)] = {};
  if (!TakeRequired(this, "Password1", 1, password1, sizeof password1) ||
      !TakeRequired(this, "Password2", 1, password2, sizeof password2)) {
    return 0;
  }
  if (std::strcmp(password1, password2) != 0) {
    ErrorPage(LPS(102));
    return 0;
  }
  if (!TakeRequired(this, "Domain", 0, domainfield, sizeof domainfield)) {
    return 0;
  }
  AddressFault fault = ADDRESS_OK;
  const std::string domain = FollowMailName(hisdomain, domainfield, &fault);
  if (fault != ADDRESS_OK) {
    ErrorPage(LPS(AddressFaultText(fault)));
    return 0;
  }
  if (DomainIsWholeAddress(domain.c_str())) {
    int32_t text = LPS_ADDRESS_VIRTUAL;
    if (const char *why = RegistrationDomainTaken(this, id, domain.c_str(), false, &text)) {
      WriteLog(LOGFNw, 0, "M(%s): Register new user but email is exist. (ID:%s Email:%s is %s midadmin:%s)\n", ip, id,
               domain.c_str(), why, mid);
      ErrorPage(LPS(text));
      return 0;
    }
  }
  SECTION100 fresh{};
  struct Field {
    const char *name;
    size_t min;
    size_t offset;
    size_t size;
  };
  const Field fields[] = {
      {"Name", 1, offsetof(SECTION100, Name), sizeof fresh.Name},
      {"Address", 0, offsetof(SECTION100, Address), sizeof fresh.Address},
      {"Tel1", 0, offsetof(SECTION100, Tel1), sizeof fresh.Tel1},
      {"Tel2", 0, offsetof(SECTION100, Tel2), sizeof fresh.Tel2},
      {"Jumin", 0, offsetof(SECTION100, Jumin), sizeof fresh.Jumin},
      {"AddonField0", 0, offsetof(SECTION100, AddonField0), sizeof fresh.AddonField0},
      {"AddonField1", 0, offsetof(SECTION100, AddonField1), sizeof fresh.AddonField1},
      {"AddonField2", 0, offsetof(SECTION100, AddonField2), sizeof fresh.AddonField2},
      {"AddonField3", 0, offsetof(SECTION100, AddonField3), sizeof fresh.AddonField3},
      {"AddonField4", 0, offsetof(SECTION100, AddonField4), sizeof fresh.AddonField4},
  };
  for (const Field &f : fields) {
    if (!TakeRequired(this, f.name, f.min, reinterpret_cast<char *>(&fresh) + f.offset, f.size)) {
      return 0;
    }
  }
  // Step 3: the charge, saved on his own record before anything is made.
  if (ReadUserData(mid, 0, 0) != 0 || session == nullptr) {
    ErrorPage(LPS(103));
    return 0;
  }
  session->CurUser = static_cast<int32_t>(users);
  session->CurCapa = static_cast<int32_t>(capa);
  cud1 = 1;
  const int32_t charged = WriteUserData(mid, 1);
  cud1 = 0;
  FreeUserData();
  if (!charged) {
    ErrorPage(LPS(103));
    return 0;
  }
  if (!InitNewUserData(&userdata, rootsession, gtime)) {
    ErrorPage(LPS(103));
    return 0;
  }
  session = userdata.section100;
  SECTION100 *s = session;
  for (const Field &f : fields) {
    std::memcpy(reinterpret_cast<char *>(s) + f.offset, reinterpret_cast<const char *>(&fresh) + f.offset, f.size);
  }
  // Step 11: the record of a mid administrator's account.
  safestrlcpy(s->Password, password1);
  safestrlcpy(s->Domain, domain.c_str());
  s->BoardGroup = group;
  std::memset(s->Auth, 0, sizeof s->Auth);
  s->MidAdmin = 0;
  s->MaxUser = s->MaxCapa = s->CurUser = s->CurCapa = 0;
  std::memset(s->NickName, 0, sizeof s->NickName);
  s->MailPerPage = s->FilterPerPage = s->PrvAddressPerPage = s->ComAddressPerPage = 10;
  s->PassPerPage = s->RejectPerPage = 0;
  s->TotalDiskSize = capacity;
  // Steps 12 and 13: the folders, then every file of the account.
  MakeNewAccountFolders(id, rootsession.MAXMAIL, KELVVERSIONSTR);
  for (const char *sub : {"/allow", "/deny"}) {
    (void)::mkdir((std::string("./data/userd/") + id + sub).c_str(), 0777);
  }
  valideuserdata = 1;
  newacc_flag = 1;
  cud_ = 1;
  const int32_t written = WriteUserData(id, 1);
  newacc_flag = 0;
  cud_ = 0;
  if (!written) {
    ErrorPage(LPS(103));
    return 0;
  }
  MakeTempAcc(id, ACC_LOGIN_COPY);
  // Step 14.
  JoinHisGroup(mid, id);
  // Step 15: the address pair of a Domain that is a whole address (checked free above; a pair
  // left by an earlier account of this ID is replaced).
  if (DomainIsWholeAddress(domain.c_str()) && hostsession != nullptr) {
    DropPair(this, domain.c_str(), id);
    AppendPair(this, domain.c_str(), id);
    if (!WriteHostData()) {
      WriteLog(LOGFNw, 0, "M(%s): Register new user but the virtual address was not saved. (ID:%s midadmin:%s)\n", ip,
               id, mid);
    }
  }
  WriteLog(LOGFNw, 0, "M(%s): Register new user. (ID:%s midadmin:%s)\n", ip, id, mid);
  return 1;
}
