// kelvtest: prepares an installation folder for the end-to-end tests without the web console.
// Built with the tests, never installed.
//
//   kelvtest adduser DIR ID PASSWORD      a new account as registration makes it (defaults of the
//                                         settings record, folders, 800.max, account file, login copy)
//   kelvtest setroot DIR NAME=VALUE ...   fields of ./data/root.data by their record names
//   kelvtest setuser DIR ID NAME=VALUE ...  fields of the account's profile record (100.sec)
//   kelvtest addmail DIR ID INDEX FILE [NAME=VALUE ...]
//                                         FILE stored as mailbox mail INDEX, its index record
//                                         appended (folder 1, unread, received now, size of the
//                                         file; Directory, ReadMail, CheckTime, MobileCheckTime,
//                                         RecvTime, AddFile, Sender and Subject may be given)
//   kelvtest setreply DIR ID TEXT         the account's auto-reply record: in use, body TEXT
//   kelvtest addforward DIR ID ADDRESS    a forward address of the account (an empty file named
//                                         ADDRESS in ./data/userd/<id>/forward/)
//   kelvtest show DIR ID                  the mailbox index, one record a line:
//                                         index folder readmail doubtflag recvtime size sender subject
//                                         (tab-separated)
//   kelvtest compose DIR ID NAME=VALUE ...
//                                         runs the composed-mail writer as account ID (loaded) and
//                                         prints its result; NAME is a field of the mail (From,
//                                         FromName, SenderEmail, ReplyTo, To, Cc, Bcc, Subject,
//                                         Body, CS, MailType (3 by default), IsHTML, UsingID,
//                                         SepReceiver, ReadCheckSector, CheckSector, MaxMailSize,
//                                         Priority, UnitRandom, MailTime), "upload" (a file added as an
//                                         upload) or any request field (MailTemplate, ObjWF ...);
//                                         Handover=1 then hands the mail to the send queue as the
//                                         HTTP child does after the connection
//   kelvtest addboard DIR BOARD [NAME=VALUE ...]
//                                         a new board: its index, head copy and folders; head fields
//                                         title, admin, permissions, perline, group, maxmailsize,
//                                         notimail
//   kelvtest addnote DIR BOARD FILE [NAME=VALUE ...]
//                                         FILE stored as an article of BOARD under a free mail index
//                                         (printed), its record inserted and its list file written;
//                                         record fields sender, reply-to (the answered article's
//                                         index), notice=1, guide=1, category, subject (else the
//                                         mail's Subject line), password, date, count, index; and
//                                         comment=ID|NAME|TEXT, once per comment
//   kelvtest batch DIR FILE               many addmail and addnote commands, one a line of FILE
//                                         with the words after DIR separated by TABs; each
//                                         account's and board's index is written once, at the end
//   kelvtest control DIR ROLE CODE [ID [PROTOCOL]]
//                                         one control request to a role (its number, or "main",
//                                         "free", "log", "http", ... as its switch without '/'),
//                                         sent as the roles send it; prints the answer
//
// Exit status: 0 done, 1 refused or failed (a line on standard error says why), 2 usage.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "account_backup.h"
#include "cgi.h"
#include "compose_mail.h"
#include "random_source.h"
#include "board_list.h"
#include "board_list_files.h"
#include "config.h"
#include "control_client.h"
#include "control_sockets.h"
#include "defs.h"
#include "language_pack.h"
#include "mailserver.h"
#include "path_check.h"
#include "process.h"
#include "rootsession.h"
#include "settings_record.h"
#include "sockets.h"
#include "store_paths.h"
#include "user_store.h"
#include "wire.h"
#include "wrappers.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: kelvtest adduser DIR ID PASSWORD\n"
               "       kelvtest setroot DIR NAME=VALUE ...\n"
               "       kelvtest setuser DIR ID NAME=VALUE ...\n"
               "       kelvtest addmail DIR ID INDEX FILE [NAME=VALUE ...]\n"
               "       kelvtest setreply DIR ID TEXT\n"
               "       kelvtest compose DIR ID NAME=VALUE ...\n"
               "       kelvtest addforward DIR ID ADDRESS\n"
               "       kelvtest show DIR ID\n"
               "       kelvtest addboard DIR BOARD [NAME=VALUE ...]\n"
               "       kelvtest addnote DIR BOARD FILE [NAME=VALUE ...]\n"
               "       kelvtest batch DIR FILE\n"
               "       kelvtest control DIR ROLE CODE [ID [PROTOCOL]]\n");
  return 2;
}

int Fail(const char *what, const char *detail) {
  std::fprintf(stderr, "kelvtest: %s%s%s\n", what, detail != nullptr ? ": " : "", detail != nullptr ? detail : "");
  return 1;
}

// Splits "NAME=VALUE" in place; null when there is no '='.
char *SplitAssignment(char *arg) {
  char *eq = std::strchr(arg, '=');
  if (eq == nullptr || eq == arg) {
    return nullptr;
  }
  *eq = '\0';
  return eq + 1;
}

int SetRootField(ROOTSESSION *r, const char *name, const char *value) {
  const long long number = std::strtoll(value, nullptr, 10);
#define KT_SET_TEXT(field, size)                                 \
  if (std::strcmp(name, #field) == 0) {                          \
    std::snprintf(r->field, sizeof r->field, "%s", value);       \
    return 1;                                                    \
  }
#define KT_SET_RES(field, size)
#define KT_SET_I32(field, size)                                  \
  if (std::strcmp(name, #field) == 0) {                          \
    r->field = static_cast<int32_t>(number);                     \
    return 1;                                                    \
  }
#define KT_SET_I8(field, size)                                   \
  if (std::strcmp(name, #field) == 0) {                          \
    r->field = static_cast<int8_t>(number);                      \
    return 1;                                                    \
  }
#define KT_SET(kind, field, size) KT_SET_##kind(field, size)
  KELV_ROOTSESSION_FIELDS(KT_SET)
#undef KT_SET
#undef KT_SET_TEXT
#undef KT_SET_RES
#undef KT_SET_I32
#undef KT_SET_I8
  return 0;
}

// The environment of the tool: the server's, without the board-group lock (no server needs to
// run, and the tool never touches the common address book).
UserStoreEnv ToolEnv() {
  UserStoreEnv env = ServerUserStoreEnv();
  env.lock_group = nullptr;
  env.unlock_group = nullptr;
  return env;
}

int LoadAccount(char *id, USERDATA *ud) {
  makelo(id);
  if (IsSafePathName(id, PATHNAME_ID) == 0) {
    return Fail("unusable account name", id);
  }
  UserDirty dirty;
  UserLoadOptions options;
  options.common = 0;
  options.write_back = 0;
  const int r = LoadUserSections(id, ud, &dirty, options, ToolEnv());
  if (r != 0) {
    return Fail("account cannot be loaded", id);
  }
  return 0;
}

int AddUser(char *id, const char *password) {
  makelo(id);
  if (IsSafePathName(id, PATHNAME_ID) == 0) {
    return Fail("unusable account name", id);
  }
  const size_t pwlen = std::strlen(password);
  if (pwlen == 0 || pwlen >= sizeof(SECTION100::Password)) {
    return Fail("the password must be 1 to 15 characters", nullptr);
  }
  for (const char *d : {"./data", "./data/user", "./data/userd", "./data/backup", "./data/backup/user",
                        "./data/backup/userd"}) {
    (void)mkdir(d, 0700);
  }
  char path[256];
  std::snprintf(path, sizeof path, "./data/user/%s", id);
  struct stat st;
  if (stat(path, &st) == 0) {
    return Fail("account exists", id);
  }
  USERDATA ud{};
  if (!InitNewUserData(&ud, rootsession, static_cast<int32_t>(std::time(nullptr)))) {
    return Fail("cannot build the account", id);
  }
  std::snprintf(ud.section100->Password, sizeof ud.section100->Password, "%s", password);
  MakeNewAccountFolders(id, rootsession.MAXMAIL, KELVVERSIONSTR);
  UserDirty dirty;
  dirty.any = 1;
  dirty.all = 1;
  const int written = WriteUserSections(id, 1, 1, &ud, &dirty, ToolEnv());
  FreeUserSections(&ud);
  if (!written) {
    return Fail("cannot write the account", id);
  }
  MakeTempAcc(id, ACC_LOGIN_COPY);
  return 0;
}

int SetRoot(int argc, char **argv) {
  for (int i = 0; i < argc; i++) {
    char *value = SplitAssignment(argv[i]);
    if (value == nullptr || !SetRootField(&rootsession, argv[i], value)) {
      return Fail("not a settings field", argv[i]);
    }
  }
  if (!WriteRootFile("./data/root.data", rootsession)) {
    return Fail("cannot write", "./data/root.data");
  }
  return 0;
}

int SetUser(char *id, int argc, char **argv) {
  USERDATA ud{};
  if (LoadAccount(id, &ud) != 0) {
    return 1;
  }
  for (int i = 0; i < argc; i++) {
    char *value = SplitAssignment(argv[i]);
    if (value == nullptr || !SetSection100Field(ud.section100, argv[i], value)) {
      FreeUserSections(&ud);
      return Fail("not a profile field", argv[i]);
    }
  }
  UserDirty dirty;
  dirty.Mark(1);
  const int written = WriteUserSections(id, 0, 0, &ud, &dirty, ToolEnv());
  FreeUserSections(&ud);
  if (!written) {
    return Fail("cannot write the account", id);
  }
  MakeTempAcc(id, 1);
  return 0;
}

int SetMailField(SECTION800 *r, const char *name, const char *value) {
  const int32_t number = static_cast<int32_t>(std::strtol(value, nullptr, 10));
  struct Field {
    const char *name;
    int32_t *i32;
    int8_t *i8;
  };
  const Field fields[] = {{"Directory", nullptr, &r->Directory}, {"ReadMail", nullptr, &r->ReadMail},
                          {"AddFile", nullptr, &r->AddFile},     {"CheckTime", &r->CheckTime, nullptr},
                          {"RecvTime", &r->RecvTime, nullptr},   {"MobileCheckTime", &r->MobileCheckTime, nullptr}};
  for (const Field &f : fields) {
    if (std::strcmp(name, f.name) == 0) {
      if (f.i32 != nullptr) {
        *f.i32 = number;
      } else {
        *f.i8 = static_cast<int8_t>(number);
      }
      return 1;
    }
  }
  if (std::strcmp(name, "Sender") == 0) {
    return safestrlcpy(r->Sender, value) ? 1 : 0;
  }
  if (std::strcmp(name, "Subject") == 0) {
    return safestrlcpy(r->Subject, value) ? 1 : 0;
  }
  return 0;
}

// An account loaded once, its new mails appended in memory and its index written back once.
struct MailBatch {
  std::string id;
  USERDATA ud{};
  size_t room = 0;  // records the section800 array holds
  std::vector<SECTION800> added;
  MailBatch() = default;
  MailBatch(const MailBatch &) = delete;
  MailBatch &operator=(const MailBatch &) = delete;
  ~MailBatch() { FreeUserSections(&ud); }
};

int OpenMailBatch(char *id, MailBatch *batch) {
  if (LoadAccount(id, &batch->ud) != 0) {
    return 1;
  }
  batch->id = id;
  // The store always leaves room for one record more than it read.
  batch->room = static_cast<size_t>(batch->ud.section800head.AtomNum) + 1;
  return 0;
}

// Stores FILE as mail INDEX of the batch's account and appends its record in memory.
int StoreMail(MailBatch *batch, const char *index, const char *file, int argc, char **argv) {
  SECTION800 r{};
  r.fnsector = static_cast<int32_t>(std::strtol(index, nullptr, 10));
  r.Directory = FOLDER_RECEIVE;
  r.RecvTime = static_cast<int32_t>(std::time(nullptr));
  std::vector<uint8_t> body;
  if (r.fnsector < 0 || !ReadFileBytes(file, &body)) {
    return Fail("no mail index or no mail file", file);
  }
  r.FileSize = static_cast<int32_t>(body.size());
  for (int i = 0; i < argc; i++) {
    char *value = SplitAssignment(argv[i]);
    if (value == nullptr || !SetMailField(&r, argv[i], value)) {
      return Fail("not a mail field", argv[i]);
    }
  }
  char fn[MAILPATH_SIZE];
  char fnHead[MAILPATH_SIZE];
  if (!MakeRealMailFolder(batch->id.c_str(), nullptr, 0, r.RecvTime, r.fnsector, QUEUE_NONE, fn, fnHead, 1) ||
      !WriteFileInPlace(fn, body.data(), body.size())) {
    return Fail("cannot store the mail", fn);
  }
  USERDATA &ud = batch->ud;
  const int32_t n = ud.section800head.AtomNum;
  ud.section800[n] = r;
  ud.section800head.AtomNum = n + 1;
  // Keep room for one record more; grown by doubling so a big batch copies little.
  if (static_cast<size_t>(n) + 2 > batch->room) {
    const size_t room = batch->room * 2 + 2;
    void *grown = std::realloc(ud.section800, sizeof(SECTION800) * room);
    if (grown == nullptr) {
      return Fail("no memory", nullptr);
    }
    ud.section800 = static_cast<SECTION800 *>(grown);
    batch->room = room;
  }
  ud.section100->UseDiskSize += r.FileSize / 1024;
  batch->added.push_back(r);
  return 0;
}

// The index and profile written once, then the mirror file of every added mail.
int FlushMailBatch(MailBatch *batch) {
  UserDirty dirty;
  dirty.Mark(1);
  dirty.Mark(8);
  if (!WriteUserSections(batch->id.c_str(), 0, 0, &batch->ud, &dirty, ToolEnv())) {
    return Fail("cannot write the account", batch->id.c_str());
  }
  for (const SECTION800 &r : batch->added) {
    if (!WriteMailListFile(batch->id.c_str(), r)) {
      return Fail("cannot write the account", batch->id.c_str());
    }
  }
  batch->added.clear();
  return 0;
}

int AddMail(char *id, const char *index, const char *file, int argc, char **argv) {
  MailBatch batch;
  if (OpenMailBatch(id, &batch) != 0 || StoreMail(&batch, index, file, argc, argv) != 0) {
    return 1;
  }
  return FlushMailBatch(&batch);
}

// ---- auto-reply and forward addresses ----

int SetReply(char *id, const char *text) {
  USERDATA ud{};
  if (LoadAccount(id, &ud) != 0) {
    return 1;
  }
  if (ud.section400 == nullptr) {
    ud.section400 = static_cast<SECTION400 *>(std::calloc(2, sizeof(SECTION400)));
    if (ud.section400 == nullptr) {
      FreeUserSections(&ud);
      return Fail("no memory", nullptr);
    }
  }
  ud.section400head.AtomNum = 1;
  ud.section400[0].use = 1;
  if (!safestrlcpy(ud.section400[0].body, text)) {
    FreeUserSections(&ud);
    return Fail("reply text too long", nullptr);
  }
  UserDirty dirty;
  dirty.Mark(4);
  const int written = WriteUserSections(id, 0, 0, &ud, &dirty, ToolEnv());
  FreeUserSections(&ud);
  return written ? 0 : Fail("cannot write the account", id);
}

int AddForward(const char *id, const char *address) {
  if (!IsSafePathName(id, PATHNAME_ID) || !IsSafePathName(address, PATHNAME_ADDRESS)) {
    return Fail("not a usable name", address);
  }
  const std::string folder = std::string("./data/userd/") + id + "/forward/";
  (void)mkdir(folder.c_str(), 0777);
  FILE *f = std::fopen((folder + address).c_str(), "wb");
  if (f == nullptr) {
    return Fail("cannot create", address);
  }
  std::fclose(f);
  return 0;
}

int Show(char *id) {
  USERDATA ud{};
  if (LoadAccount(id, &ud) != 0) {
    return 1;
  }
  for (int32_t i = 0; i < ud.section800head.AtomNum; i++) {
    const SECTION800 &m = ud.section800[i];
    std::printf("%d\t%d\t%d\t%d\t%d\t%d\t%s\t%s\n", m.fnsector, m.Directory, m.ReadMail, m.doubtflag, m.RecvTime,
                m.FileSize, m.Sender, m.Subject);
  }
  FreeUserSections(&ud);
  return 0;
}

// The role a name or number selects, or -1.
// One upload of the compose command: the file's bytes and CR LF in TEMPDIR, as the request reader
// leaves them.
int AddUpload(CGI *cgi, const char *path) {
  std::string bytes;
  MultiPart &mp = cgi->mp;
  if (mp.maxfile >= REQ_MAX_UPLOADS || !ReadWholeFile(path, &bytes)) {
    return Fail("upload cannot be read", path);
  }
  if (mp.tempfn[0] == '\0') {
    std::snprintf(mp.tempfn, sizeof mp.tempfn, "%skelvtest%d", TEMPDIR, static_cast<int>(getpid()));
  }
  char name[160];
  std::snprintf(name, sizeof name, "%s_%02d.file", mp.tempfn, static_cast<int>(mp.maxfile));
  bytes += "\r\n";
  FILE *f = std::fopen(name, "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    if (f != nullptr) {
      std::fclose(f);
    }
    return Fail("upload cannot be written", name);
  }
  std::fclose(f);
  const char *slash = std::strrchr(path, '/');
  static std::vector<std::string> names(REQ_MAX_UPLOADS);
  names[static_cast<size_t>(mp.maxfile)] = slash != nullptr ? slash + 1 : path;
  mp.filename[mp.maxfile] = &names[static_cast<size_t>(mp.maxfile)][0];
  mp.filelength[mp.maxfile] = static_cast<uint32_t>(bytes.size());
  ++mp.maxfile;
  return 0;
}

int Compose(char *id, int argc, char **argv) {
  std::unique_ptr<CGI> owner = std::make_unique<CGI>();
  CGI *cgi = owner.get();
  makelo(id);
  static char ip[] = "127.0.0.1";
  cgi->ipstr = ip;
  LoadStartupLanguagePack();
  cgi->gtime = static_cast<int32_t>(std::time(nullptr));
  if (IsSafePathName(id, PATHNAME_ID) == 0 || cgi->ReadUserData(id, 0, 0) < 0) {
    cgi->FreeUserData();
    return Fail("account cannot be loaded", id);
  }
  cgi->ID = id;
  SMTPMAILDATA &m = cgi->smd;
  m = SMTPMAILDATA{};
  m.MailType = MAILTYPE_OUTGOING;
  m.ReadCheckSector = -1;
  m.OrgMailIndex = -1;
  int32_t mailtime = cgi->gtime;
  int32_t handover = 0;
  const struct {
    const char *name;
    const char **text;
  } texts[] = {{"From", &m.From}, {"FromName", &m.FromName}, {"SenderEmail", &m.SenderEmail},
               {"ReplyTo", &m.ReplyTo}, {"To", &m.To}, {"Cc", &m.Cc}, {"Bcc", &m.Bcc}, {"Subject", &m.Subject},
               {"Body", &m.Body}, {"CS", &m.CS}};
  const struct {
    const char *name;
    int32_t *value;
  } numbers[] = {{"MailType", &m.MailType}, {"IsHTML", &m.IsHTML}, {"UsingID", &m.UsingID},
                 {"SepReceiver", &m.SepReceiver}, {"ReadCheckSector", &m.ReadCheckSector},
                 {"CheckSector", &m.CheckSector}, {"MaxMailSize", &m.MaxMailSize}, {"Priority", &m.Priority},
                 {"UnitRandom", &m.unitrandom[0]}, {"MailTime", &mailtime},
                 {"Handover", &handover}};
  for (int i = 0; i < argc; ++i) {
    char *value = SplitAssignment(argv[i]);
    if (value == nullptr) {
      return Usage();
    }
    bool done = false;
    for (const auto &t : texts) {
      if (std::strcmp(argv[i], t.name) == 0) {
        *t.text = value;
        done = true;
      }
    }
    for (const auto &n : numbers) {
      if (std::strcmp(argv[i], n.name) == 0) {
        *n.value = static_cast<int32_t>(std::strtol(value, nullptr, 10));
        done = true;
      }
    }
    if (!done && std::strcmp(argv[i], "upload") == 0) {
      if (AddUpload(cgi, value) != 0) {
        return 1;
      }
      done = true;
    }
    if (!done) {
      value[-1] = '=';
      cgi->insert(argv[i]);
    }
  }
  char recvname[16];
  const long r = cgi->RealCreateMail(&m, 0, mailtime, RandomNumber(), recvname);
  if (r >= 0 && handover != 0) {
    cgi->MakeRealSendFile(&m);  // as the HTTP child does once the connection has closed
  }
  if (cgi->cud) {
    (void)cgi->WriteUserData(id, 0);
  }
  std::printf("%ld\n", r);
  cgi->FreeUserData();
  cgi->ID = nullptr;
  cgi->ipstr = nullptr;
  return r >= 0 ? 0 : 1;
}

int32_t ControlRole(const char *arg) {
  char *end = nullptr;
  const long n = std::strtol(arg, &end, 10);
  if (end != arg && *end == '\0') {
    return n >= 0 && n <= ROLE_TOOL ? static_cast<int32_t>(n) : -1;
  }
  if (strcasecmp(arg, "main") == 0) {
    return ROLE_MAIN;
  }
  char sw[32];
  std::snprintf(sw, sizeof sw, "/%s", arg);
  const int32_t role = RoleFromSwitch(sw);
  return role == ROLE_MAIN ? -1 : role;
}

int Control(const char *roleArg, const char *codeArg, const char *id, const char *protocolArg) {
  const int32_t role = ControlRole(roleArg);
  char *end = nullptr;
  const long code = std::strtol(codeArg, &end, 10);
  if (role < 0 || end == codeArg || *end != '\0') {
    return Usage();
  }
  SCP r;
  std::memset(&r, 0, sizeof r);
  r.index = static_cast<int32_t>(code);
  std::snprintf(r.id, sizeof r.id, "%s", id != nullptr ? id : "");
  r.protocol = protocolArg != nullptr ? static_cast<int32_t>(std::strtol(protocolArg, nullptr, 10)) : ROLE_MAIN;
  uint8_t buf[SCP_SIZE];
  ScpWrite(r, buf);
  int32_t s = -1;
  if (!CTLSOCK_Connect(&s, AUTHPORT + role, 1)) {
    return Fail("cannot reach the control endpoint", roleArg);
  }
  SOCK_Disconnect(&s);
  int32_t answer = 0;
  if (!ControlExchange(AUTHPORT + role, buf, sizeof buf, CONTROL_ANSWER_WAIT * 1000, &answer)) {
    return Fail("no answer", roleArg);
  }
  std::printf("%d\n", answer);
  return 0;
}

// ---- boards ----

int AddBoard(const char *board, int argc, char **argv) {
  std::string title = board;
  std::string admin;
  long permissions = 11, perline = 10, group = 0, maxsize = 0, notimail = 0;
  for (int i = 0; i < argc; i++) {
    char *value = SplitAssignment(argv[i]);
    const std::string name = argv[i];
    if (value == nullptr) {
      return Fail("not a board field", argv[i]);
    }
    if (name == "title") {
      title = value;
    } else if (name == "admin") {
      admin = value;
    } else if (name == "permissions" || name == "permision") {
      permissions = std::strtol(value, nullptr, 10);
    } else if (name == "perline") {
      perline = std::strtol(value, nullptr, 10);
    } else if (name == "group") {
      group = std::strtol(value, nullptr, 10);
    } else if (name == "maxmailsize") {
      maxsize = std::strtol(value, nullptr, 10);
    } else if (name == "notimail") {
      notimail = std::strtol(value, nullptr, 10);
    } else {
      return Fail("not a board field", argv[i]);
    }
  }
  BOARDLIST bl;
  if (bl.Create(board, title.c_str(), admin.c_str(), static_cast<int32_t>(perline), static_cast<int32_t>(permissions),
                static_cast<int32_t>(notimail), 0, static_cast<int32_t>(maxsize), static_cast<int32_t>(group)) != 1 ||
      !WriteBoardHeadFile(board, bl.boardhead)) {
    return Fail("cannot make the board", board);
  }
  return 0;
}

// The mail's Subject line, or the file name.
std::string SubjectOf(const std::vector<uint8_t> &body, const char *file) {
  const std::string text(body.begin(), body.end());
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.empty()) {
      break;
    }
    if (strncasecmp(line.c_str(), "Subject:", 8) == 0) {
      return line.substr(line.find_first_not_of(' ', 8) == std::string::npos ? 8 : line.find_first_not_of(' ', 8));
    }
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return file;
}

// A board loaded once, its new articles inserted in memory and its index written back once.
struct NoteBatch {
  std::string board;
  BOARDLIST bl;
  std::unordered_set<int32_t> used;      // mail indexes of the board's records
  int32_t nextFree = MAXINDEX / 2;       // from the middle, away from the allocator's low numbers
  std::vector<int32_t> added;
};

int OpenNoteBatch(const char *board, NoteBatch *batch) {
  if (batch->bl.Load(board) != 1) {
    return Fail("no such board", board);
  }
  batch->board = board;
  for (const BOARDINDEX &r : batch->bl.boardindex) {
    batch->used.insert(r.dbsector);
  }
  return 0;
}

// A mail index that no board record and no stored file uses.
int32_t FreeArticleIndex(NoteBatch *batch) {
  char fn[MAILPATH_SIZE];
  char fnHead[MAILPATH_SIZE];
  for (int32_t &n = batch->nextFree; n < MAXINDEX; n++) {
    if (batch->used.count(n) == 0 &&
        MakeRealMailFolder(nullptr, batch->board.c_str(), 1, 0, n, QUEUE_NONE, fn, fnHead, 1) == 1) {
      return n;
    }
  }
  return -1;
}

int AddComment(const char *board, int32_t index, int32_t number, const std::string &fields) {
  const size_t a = fields.find('|');
  const size_t b = a == std::string::npos ? a : fields.find('|', a + 1);
  if (b == std::string::npos) {
    return 0;
  }
  char sub[48];
  std::snprintf(sub, sizeof sub, "tail/%010d/", index);
  const std::string folder = BoardFolder(board, sub);
  char name[16];
  std::snprintf(name, sizeof name, "%010d", number);
  const std::string text = fields.substr(0, a) + "\n" + fields.substr(a + 1, b - a - 1) + "\n\n\n\n\n\n\n" + fields.substr(b + 1);
  return !folder.empty() && (mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) &&
         WriteFileInPlace((folder + name).c_str(), reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

// Stores FILE as a new article of the batch's board and inserts its record in memory.
int StoreNote(NoteBatch *batch, const char *file, int argc, char **argv) {
  std::vector<uint8_t> body;
  if (!ReadFileBytes(file, &body)) {
    return Fail("no mail file", file);
  }
  std::string sender = "Kelvtest <kelvtest@localhost.localdomain>", category, subject = SubjectOf(body, file), password;
  long reply = -1, fixtop = 0, index = -1, date = std::time(nullptr), count = 0;
  std::vector<std::string> comments;
  for (int i = 0; i < argc; i++) {
    char *value = SplitAssignment(argv[i]);
    const std::string name = argv[i];
    if (value == nullptr) {
      return Fail("not an article field", argv[i]);
    }
    if (name == "sender") {
      sender = value;
    } else if (name == "category") {
      category = value;
    } else if (name == "subject") {
      subject = value;
    } else if (name == "password") {
      password = value;
    } else if (name == "reply-to") {
      reply = std::strtol(value, nullptr, 10);
    } else if (name == "notice" || name == "guide") {
      fixtop = std::strtol(value, nullptr, 10) != 0 ? (name == "notice" ? 1 : 2) : 0;
    } else if (name == "index") {
      index = std::strtol(value, nullptr, 10);
    } else if (name == "date") {
      date = std::strtol(value, nullptr, 10);
    } else if (name == "count") {
      count = std::strtol(value, nullptr, 10);
    } else if (name == "comment") {
      comments.push_back(value);
    } else {
      return Fail("not an article field", argv[i]);
    }
  }
  if (index < 0) {
    index = FreeArticleIndex(batch);
  }
  const char *board = batch->board.c_str();
  char fn[MAILPATH_SIZE];
  char fnHead[MAILPATH_SIZE];
  if (index < 0 || batch->used.count(static_cast<int32_t>(index)) != 0 ||
      !MakeRealMailFolder(nullptr, board, 1, 0, index, QUEUE_NONE, fn, fnHead, 1) ||
      !WriteFileInPlace(fn, body.data(), body.size())) {
    return Fail("cannot store the article", board);
  }
  const int32_t pos = batch->bl.Insert(sender.c_str(), category.c_str(), subject.c_str(), password.c_str(),
                                       static_cast<int32_t>(index), static_cast<int32_t>(reply), 0,
                                       static_cast<int32_t>(fixtop), static_cast<int32_t>(date));
  batch->bl.boardindex[pos].count = static_cast<int32_t>(count);
  batch->used.insert(static_cast<int32_t>(index));
  batch->added.push_back(static_cast<int32_t>(index));
  for (size_t i = 0; i < comments.size(); i++) {
    if (!AddComment(board, static_cast<int32_t>(index), static_cast<int32_t>(date + i), comments[i])) {
      return Fail("not a comment (ID|NAME|TEXT)", comments[i].c_str());
    }
  }
  std::printf("%ld\n", index);
  return 0;
}

// The board index written once, then the list file of every added article.
int FlushNoteBatch(NoteBatch *batch) {
  if (batch->bl.Save() != 1) {
    return Fail("cannot write the board", batch->board.c_str());
  }
  const std::unordered_set<int32_t> added(batch->added.begin(), batch->added.end());
  std::vector<BOARDINDEX> records;
  for (const BOARDINDEX &r : batch->bl.boardindex) {
    if (added.count(r.dbsector) != 0) {
      records.push_back(r);
    }
  }
  std::vector<int32_t> written;
  WriteBoardListFiles(batch->board.c_str(), records, INT32_MAX, &written);
  if (written.size() != records.size()) {
    return Fail("cannot write the board", batch->board.c_str());
  }
  batch->added.clear();
  return 0;
}

int AddNote(const char *board, const char *file, int argc, char **argv) {
  NoteBatch batch;
  if (OpenNoteBatch(board, &batch) != 0 || StoreNote(&batch, file, argc, argv) != 0) {
    return 1;
  }
  return FlushNoteBatch(&batch);
}

// ---- batches ----

// One line a command, its words separated by TABs: "addmail ID INDEX FILE [NAME=VALUE ...]" or
// "addnote BOARD FILE [NAME=VALUE ...]". Each account and board is loaded once and its index
// written once at the end, so a big mailbox or board fills in seconds.
int Batch(const char *listFile) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(listFile, &bytes)) {
    return Fail("no batch file", listFile);
  }
  std::map<std::string, std::unique_ptr<MailBatch>> accounts;
  std::map<std::string, std::unique_ptr<NoteBatch>> boards;
  std::string text(bytes.begin(), bytes.end());
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.empty()) {
      continue;
    }
    std::vector<char *> words;
    for (char *w = &line[0];;) {
      words.push_back(w);
      char *tab = std::strchr(w, '\t');
      if (tab == nullptr) {
        break;
      }
      *tab = '\0';
      w = tab + 1;
    }
    const std::string cmd = words[0];
    const int rest = static_cast<int>(words.size());
    if (cmd == "addmail" && rest >= 4) {
      makelo(words[1]);
      std::unique_ptr<MailBatch> &b = accounts[words[1]];
      if (!b) {
        b = std::make_unique<MailBatch>();
        if (OpenMailBatch(words[1], b.get()) != 0) {
          return 1;
        }
      }
      if (StoreMail(b.get(), words[2], words[3], rest - 4, words.data() + 4) != 0) {
        return 1;
      }
    } else if (cmd == "addnote" && rest >= 3) {
      std::unique_ptr<NoteBatch> &b = boards[words[1]];
      if (!b) {
        b = std::make_unique<NoteBatch>();
        if (OpenNoteBatch(words[1], b.get()) != 0) {
          return 1;
        }
      }
      if (StoreNote(b.get(), words[2], rest - 3, words.data() + 3) != 0) {
        return 1;
      }
    } else {
      return Fail("not a batch line", line.c_str());
    }
  }
  for (auto &a : accounts) {
    if (FlushMailBatch(a.second.get()) != 0) {
      return 1;
    }
  }
  for (auto &b : boards) {
    if (FlushNoteBatch(b.second.get()) != 0) {
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    return Usage();
  }
  const char *cmd = argv[1];
  if (chdir(argv[2]) != 0) {
    return Fail("no installation folder", argv[2]);
  }
  LoadStartupConfig("./data/kelv.cfg");
  (void)ms.ReadRootData();
  if (std::strcmp(cmd, "adduser") == 0 && argc == 5) {
    return AddUser(argv[3], argv[4]);
  }
  if (std::strcmp(cmd, "setroot") == 0 && argc >= 4) {
    return SetRoot(argc - 3, argv + 3);
  }
  if (std::strcmp(cmd, "setuser") == 0 && argc >= 5) {
    return SetUser(argv[3], argc - 4, argv + 4);
  }
  if (std::strcmp(cmd, "addmail") == 0 && argc >= 6) {
    return AddMail(argv[3], argv[4], argv[5], argc - 6, argv + 6);
  }
  if (std::strcmp(cmd, "control") == 0 && argc >= 5 && argc <= 7) {
    return Control(argv[3], argv[4], argc > 5 ? argv[5] : nullptr, argc > 6 ? argv[6] : nullptr);
  }
  if (std::strcmp(cmd, "setreply") == 0 && argc == 5) {
    return SetReply(argv[3], argv[4]);
  }
  if (std::strcmp(cmd, "addforward") == 0 && argc == 5) {
    return AddForward(argv[3], argv[4]);
  }
  if (std::strcmp(cmd, "compose") == 0 && argc >= 4) {
    return Compose(argv[3], argc - 4, argv + 4);
  }
  if (std::strcmp(cmd, "addboard") == 0 && argc >= 4) {
    return AddBoard(argv[3], argc - 4, argv + 4);
  }
  if (std::strcmp(cmd, "addnote") == 0 && argc >= 5) {
    return AddNote(argv[3], argv[4], argc - 5, argv + 5);
  }
  if (std::strcmp(cmd, "batch") == 0 && argc == 4) {
    return Batch(argv[3]);
  }
  if (std::strcmp(cmd, "show") == 0 && argc == 4) {
    return Show(argv[3]);
  }
  return Usage();
}
