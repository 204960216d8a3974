// Sign-up without a login: UserCheck (is an ID free), EmailCheck (is an address free) and
// UserRegister (a new account from the public form or a remote command), with the welcome mail
// (the console's ./data/greeting.mail; none without it) and the registration notice, both written
// into the RETURN queue.
//
// Every name that becomes a path (the ID, the checked field, an address's local part) passes the
// path validator with at most 31 characters before a file is looked at. Registrations hold one
// file lock from the first check to the last write, so two of one ID make one account and two of one
// whole address one virtual address. A whole address given as Domain that is already an account or
// a virtual address is refused before anything is written. The notice goes to the administrator
// address only; a request field merely asks for it. No password is logged or printed back.
//
// Error contract: a refusal prints its error page (remote mode: its answer line) and returns 0;
// the greeting and the notice are dropped silently when they cannot be written.
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "access_lists.h"
#include "address_rate.h"
#include "cgi.h"
#include "charset.h"
#include "config.h"
#include "generated_mails.h"
#include "language_pack.h"
#include "log.h"
#include "path_check.h"
#include "process.h"
#include "registration_addresses.h"
#include "random_source.h"
#include "rootsession.h"
#include "text_utils.h"
#include "user_store.h"
#include "wrappers.h"

namespace {

// A person fills the form in a minute or more: more accounts than this from one client address in
// the window is a program, and the public form makes it no more.
constexpr int32_t SIGNUP_RATE_MAX = 5;
constexpr int64_t SIGNUP_RATE_WINDOW = 600;
constexpr int32_t kLpsSignupRate = 929;

const char *Text(const char *s) { return s != nullptr ? s : ""; }

// Held from the first check of a registration to its last write.
class RegistrationLock {
 public:
  RegistrationLock() : fd_(::open("./data/register.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) {
      (void)flock(fd_, LOCK_EX);
    }
  }
  ~RegistrationLock() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  RegistrationLock(const RegistrationLock &) = delete;
  RegistrationLock &operator=(const RegistrationLock &) = delete;

 private:
  int fd_;
};

long Refuse(CGI *cgi, int32_t text, long code, const char *msg) {
  if (cgi->cmd_flag != 0) {
    return cgi->ReturnCMD(0, code, msg);
  }
  cgi->ErrorPage(LPS(text));
  return 0;
}

long FieldRefused(CGI *cgi, const char *value, const char *name, long min, long max) {
  if (cgi->cmd_flag != 0) {
    return cgi->ReturnCMD(0, 1, "Valid parameter requested");
  }
  cgi->ReadVarErr(value, name, min, max);
  return 0;
}

bool IdChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_'; }

// Why a text cannot be an account ID: 0 it can, 1 a character outside the rule, 2 empty, too long
// or beginning with '.'.
int IdFault(const char *id) {
  const size_t n = std::strlen(Text(id));
  for (size_t i = 0; i < n; ++i) {
    if (!IdChar(id[i])) {
      return 1;
    }
  }
  if (n == 0 || n > REGISTRATION_ID_MAX || id[0] == '.' || !IsSafePathName(id, n, PATHNAME_ID)) {
    return 2;
  }
  return 0;
}

bool HasControlByte(const char *text) {
  for (const char *p = Text(text); *p != '\0'; ++p) {
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) {
      return true;
    }
  }
  return false;
}

std::string Lower(std::string s) {
  for (char &c : s) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

// An account of that (valid, lower-case) ID exists: its account file or readable user data.
bool AccountTaken(CGI *cgi, const std::string &id) {
  if (AccountFileExists(id.c_str())) {
    return true;
  }
  char buf[sizeof cgi->myid];
  safestrlcpy(buf, id.c_str());
  const bool found = cgi->ReadUserData(buf, 0, 0) == 0;
  cgi->FreeUserData();
  return found;
}

// The answer of UserCheck and EmailCheck: the remote line, and the template request field
// `success` or `fail` for the page.
long CheckAnswer(CGI *cgi, long code, const char *msg) {
  if (cgi->cmd_flag != 0) {
    return cgi->ReturnCMD(0, code, msg);
  }
  cgi->checkpage = cgi->search(code == 0 ? "success" : "fail");
  return 1;
}

// Copies an optional profile field of the form as typed (a line end aside), refusing one longer
// than size - 1.
bool TakeProfileField(CGI *cgi, const char *name, char *field, size_t size) {
  const char *v = cgi->search(name);
  if (v == nullptr) {
    return true;
  }
  if (std::strlen(v) > size - 1) {
    (void)FieldRefused(cgi, v, name, 0, static_cast<long>(size - 1));
    return false;
  }
  safestrlcpy(field, size, CleanStoredText(v, size - 1, "", ' ').c_str());
  return true;
}

}  // namespace

long CGI::ProcessUserCheck() {
  const char *field = search("Field");
  if (IdFault(field) != 0) {
    return CheckAnswer(this, 2, "Field is invalid format");
  }
  const std::string id = Lower(field);
  if (AccountIdRefused(id.c_str(), false) || AccountTaken(this, id)) {
    return CheckAnswer(this, 3, "Field is exist");
  }
  (void)ReadHostData();
  const bool virt = VaddrGet((id + "@" + rootsession.DOMAINNAME).c_str()) != nullptr || PairsOf(this, id.c_str()) > 0;
  ReleaseHostData();
  return virt ? CheckAnswer(this, 3, "Field is exist") : CheckAnswer(this, 0, "Field not existed");
}

long CGI::ProcessEmailCheck() {
  const char *field = search("Field");
  const std::string given = Text(field);
  if (AddressRuleFault(given.c_str(), nullptr) != ADDRESS_OK) {
    return CheckAnswer(this, 2, "Field is invalid format");
  }
  const std::string local = given.substr(0, given.find('@'));
  if (IdFault(local.c_str()) != 0) {
    return CheckAnswer(this, 2, "Field is invalid format");
  }
  if (AccountTaken(this, Lower(local))) {
    return CheckAnswer(this, 3, "Field is exist");
  }
  (void)ReadHostData();
  const bool virt = VaddrGet(given.c_str()) != nullptr;
  ReleaseHostData();
  return virt ? CheckAnswer(this, 3, "Field is exist") : CheckAnswer(this, 0, "Field not existed");
}

long CGI::ProcessUserRegister() {
  RegistrationLock lock;
  const char *ip = Text(ipstr);
  const char *next = search("next");
  const bool admin_page = cmd_flag != 0 && next != nullptr && std::strcmp(next, "khtmls/rootregisterok.html") == 0;
  if (rootsession.DENYNEWACC != 0 && !admin_page) {
    return Refuse(this, 137, 4, "Only admin can register new user");
  }
  // The dispatcher maps a valid ID (a local address to its local part); what it refused is told
  // apart here from the raw field.
  if (ID == nullptr) {
    const int fault = IdFault(search("ID"));
    // A line break is told as such; any other character outside the rule by the rule itself.
    return fault == 1 ? Refuse(this, HasControlByte(search("ID")) ? 175 : 172, 1, "Valid parameter requested")
                      : Refuse(this, IdFormatText(search("ID"), 183), 2, "ID is invalid format");
  }
  makelo(ID);
  if (IdFault(ID) != 0) {
    return Refuse(this, IdFormatText(ID, 183), 2, "ID is invalid format");
  }
  if (const int32_t refusal = AccountIdRefusal(ID, admin_page)) {
    return Refuse(this, refusal, 3, "ID is exist");
  }
  if (AccountTaken(this, ID)) {
    return Refuse(this, 101, 3, "ID is exist");
  }
  const std::string own = std::string(ID) + "@" + rootsession.DOMAINNAME;
  (void)ReadHostData();
  struct HostRelease {
    CGI *cgi;
    ~HostRelease() { cgi->ReleaseHostData(); }
  } release{this};
  if (VaddrGet(own.c_str()) != nullptr) {
    return Refuse(this, 132, 13, "Email is exist");
  }
  // Pairs left pointing at the ID would hand their mail to whoever takes it.
  if (!admin_page && PairsOf(this, ID) > 0) {
    return Refuse(this, LPS_ID_PAIRED, 3, "ID is exist");
  }
  std::string password;
  for (const char *name : {"Password1", "Password2"}) {
    const char *v = search(name);
    const size_t len = std::strlen(Text(v));
    if (len < 1 || len > 15) {
      return FieldRefused(this, v, name, 1, 15);
    }
  }
  if (std::strcmp(search("Password1"), search("Password2")) != 0) {
    return Refuse(this, 102, 6, "Password and retyped password are not same");
  }
  password = search("Password1");
  std::string domain;
  if (HasControlByte(search("Domain"))) {
    return Refuse(this, 175, 1, "Valid parameter requested");
  }
  const AddressFault fault = DomainFieldRule(ID, search("Domain"), rootsession.DOMAINNAME, &domain);
  if (fault != ADDRESS_OK) {
    WriteLog(LOGFNw, 0, "U(%s): Register user but email is no address. (ID:%s)\n", ip, ID);
    return Refuse(this, AddressFaultText(fault), 1, "Valid parameter requested");
  }
  // From the public form the second address must lie in one of the server's own domains.
  const std::string host = domain.substr(domain.find('@') == std::string::npos ? 0 : domain.find('@') + 1);
  if (cmd_flag == 0 && !domain.empty() && strcasecmp(host.c_str(), rootsession.DOMAINNAME) != 0 &&
      !IsMyDomain(host.c_str())) {
    return Refuse(this, LPS_ADDRESS_NOT_OURS, 1, "Valid parameter requested");
  }
  int32_t why = LPS_ADDRESS_VIRTUAL;
  if (const char *taken = RegistrationDomainTaken(this, ID, domain.c_str(), admin_page, &why)) {
    WriteLog(LOGFNw, 0, "U(%s): Register user but email is exist. (ID:%s Email:%s is %s)\n", ip, ID, domain.c_str(),
             taken);
    return Refuse(this, why, 13, "Email is exist");
  }
  // The board group (its common address book) and the mid-administrator rights are given by the
  // administrator: only a remote command sets them.
  int32_t boardgroup = 0;
  if (const char *bg = cmd_flag != 0 ? search("BoardGroup") : nullptr) {
    if (std::strlen(bg) > 15) {
      return FieldRefused(this, bg, "BoardGroup", 0, 15);
    }
    boardgroup = ClampedDecimal(bg) < 0 ? 0 : ClampedDecimal(bg);
  }
  if (!InitNewUserData(&userdata, rootsession, gtime)) {
    return Refuse(this, 103, 7, "Cannot write user information");
  }
  session = userdata.section100;
  safestrlcpy(session->Password, password.c_str());
  safestrlcpy(session->Domain, domain.c_str());
  struct Field {
    const char *name;
    char *field;
    size_t size;
  };
  const Field fields[] = {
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
  for (const Field &f : fields) {
    if (!TakeProfileField(this, f.name, f.field, f.size)) {
      FreeUserData();
      return 0;
    }
  }
  session->BoardGroup = boardgroup;
  const char *mid = search("midadmin");
  if (cmd_flag != 0 && MIDADMIN != 0 && mid != nullptr && mid[0] == '1') {
    session->MidAdmin = static_cast<int8_t>(MIDADMIN);
    session->MaxUser = MIDMAXUSER;
    session->MaxCapa = MIDMAXCAPA;
  }
  // Counted only for an account about to be made: a refused form costs the visitor nothing.
  if (cmd_flag == 0 && !TakeAddressRate(ip, "signup", SIGNUP_RATE_MAX, SIGNUP_RATE_WINDOW, gtime)) {
    FreeUserData();
    WriteLog(LOGFNw, 0, "U(%s): Register user refused: too many accounts from the address. (ID:%s)\n", ip, ID);
    return Refuse(this, kLpsSignupRate, 1, "Valid parameter requested");
  }
  valideuserdata = 1;
  newacc_flag = 1;
  cud_ = cud = 1;
  MakeNewAccountFolders(ID, rootsession.MAXMAIL, KELVVERSIONSTR);
  const int32_t written = WriteUserData(ID, 1);
  newacc_flag = 0;
  cud_ = cud = 0;
  if (!written) {
    FreeUserData();
    return Refuse(this, 103, 7, "Cannot write user information");
  }
  if (DomainIsWholeAddress(session->Domain)) {
    // Checked free above under the registration lock: an entry left for this very ID is replaced.
    DropPair(this, session->Domain, ID);
    AppendPair(this, session->Domain, ID);
    if (!WriteHostData()) {
      WriteLog(LOGFNw, 0, "U(%s): Register user but the virtual address was not saved. (ID:%s)\n", ip, ID);
    }
  }
  WriteLog(LOGFNw, 0, "U(%s): Register new user. (ID:%s)\n", ip, ID);
  const std::string secondaddress = session->Domain;
  MakeGreetingMail(ID, secondaddress.c_str());
  if (search("recvmail") != nullptr) {
    SystemNotice("[SystemNoti] Register new user", "Register new user");
  }
  FreeUserData();
  if (cmd_flag != 0) {
    return ReturnCMD(1, 0, "Success");
  }
  return 1;
}

void CGI::MakeGreetingMail(const char *id, const char *domain) {
  std::string subject;
  std::string html;
  if (id == nullptr || !ReadSubjectAndHtml("./data/greeting.mail", &subject, &html)) {
    return;
  }
  const GeneratedSettings s = GeneratedSettingsNow();
  const std::string admin = std::string(rootsession.EMAILID) + "@" + s.domain;
  const int64_t now = gtime;
  const std::string head = GeneratedHead(now, admin, s.sendtrycount, std::string(id) + "@" + s.domain, 'A', subject);
  const std::string body = GreetingBody(this, Text(domain), rootsession.NAME, admin, rootsession.EMAILID, subject, html,
                                        now, RandomNumber(), s);
  (void)WriteReturnMail(returnops != nullptr ? *returnops : return_env, head, body, nullptr);
}

void CGI::SystemNotice(const char *subject, const char *what) {
  const GeneratedSettings s = GeneratedSettingsNow();
  const std::string admin = std::string(rootsession.EMAILID) + "@" + s.domain;
  const std::string from = std::string(Text(ID)) + "@" + s.domain;
  const std::string text = std::string(what) + "\r\n\r\nIP : " + Text(ipstr) + "\r\nID : " + Text(ID) + "\r\n";
  const int64_t now = gtime;
  const std::string head = GeneratedHead(now, from, s.sendtrycount, admin, 'A', subject);
  const std::string body = SystemNoticeBody(this, from, admin, subject, text, now, RandomNumber(), s);
  (void)WriteReturnMail(returnops != nullptr ? *returnops : return_env, head, body, nullptr);
}
