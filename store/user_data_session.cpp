// The session object's side of the account store: CGI::ReadUserData, CGI::WriteUserData,
// CGI::FreeUserData, and the two shortcut readers of account lists, ReadUserDataBasic and
// ReadUserDataBrief, which read fields straight from 100.sec (and 000.sec, 800.sec) and repair
// nothing. Results: ReadUserData 0, -2 or -3; WriteUserData 1 or 0; the shortcut readers 1 or 0.
#include <cstring>

#include "cgi.h"
#include "config.h"
#include "defs.h"
#include "process.h"
#include "password.h"
#include "path_check.h"
#include "user_store.h"
#include "wrappers.h"

namespace {

// cud becomes any and cud_ becomes all. WriteUserSections decides by all, sec, com6 and com7 and
// does not look at any.
UserDirty DirtyOf(const CGI &c) {
  UserDirty d;
  d.any = c.cud;
  d.all = c.cud_;
  const int32_t flags[10] = {c.cud0, c.cud1, c.cud2, c.cud3, c.cud4, c.cud5, c.cud6, c.cud7, c.cud8, c.cud9};
  for (int i = 0; i < 10; i++) {
    d.sec[i] = flags[i];
  }
  d.com6 = c.cud6c;
  d.com7 = c.cud7c;
  return d;
}

void ClearDirty(CGI *c) {
  c->cud = c->cud_ = 0;
  c->cud0 = c->cud1 = c->cud2 = c->cud3 = c->cud4 = c->cud5 = c->cud6 = c->cud7 = c->cud8 = c->cud9 = 0;
  c->cud6c = c->cud7c = 0;
}

// The bytes [off, off + n) of a file image, zero beyond its end.
void Field(const std::vector<uint8_t> &f, size_t off, void *out, size_t n) {
  auto *o = static_cast<uint8_t *>(out);
  for (size_t i = 0; i < n; i++) {
    // With a 10-byte image, off 8 and n 4 give two bytes and two zeros, so a field that a short,
    // older record lacks reads as zero.
    o[i] = off + i < f.size() ? f[off + i] : 0;
  }
}

int32_t I32At(const std::vector<uint8_t> &f, size_t off) {
  uint8_t b[4];
  Field(f, off, b, 4);
  // Lowest byte first: 2C 01 00 00 gives 300 and four FF bytes give -1. The top byte is made
  // unsigned before the shift, since 0x80 or more would not fit an int there.
  return static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
}

// A one-byte field goes into the lowest byte of the caller's number; the others stay.
void LowByte(const std::vector<uint8_t> &f, size_t off, long *out) {
  if (out != nullptr) {
    long v = *out;
    uint8_t b = 0;
    Field(f, off, &b, 1);
    // 0x1234 with a file byte of 05 becomes 0x1205, so the caller must have set the number
    // beforehand.
    v = (v & ~0xFFL) | b;
    *out = v;
  }
}

void SetLong(long *out, int32_t v) {
  if (out != nullptr) {
    *out = v;
  }
}

// Name at 24 (16 bytes), or with LONGNAME a non-empty NickName at 1,016 (40 bytes).
void NameOf(const std::vector<uint8_t> &s100, char *name) {
  if (name == nullptr) {
    return;
  }
  constexpr size_t kName = USERDATAHEAD_SIZE + offsetof(SECTION100, Name);
  constexpr size_t kNick = USERDATAHEAD_SIZE + offsetof(SECTION100, NickName);
  Field(s100, kName, name, sizeof(SECTION100::Name));
  name[sizeof(SECTION100::Name) - 1] = '\0';
  // The whole NickName field is copied, so with LONGNAME on the caller's buffer needs sizeof
  // NickName bytes even for a short nickname.
  if (LONGNAME != 0) {
    char nick[sizeof(SECTION100::NickName)];
    Field(s100, kNick, nick, sizeof nick);
    nick[sizeof nick - 1] = '\0';
    if (nick[0] != '\0') {
      std::memcpy(name, nick, sizeof nick);
    }
  }
}

// The mail roles (SMTP, POP3, IMAP and the queue children) never read the board group's common
// address book, so their loads do not take its lock; acceptance reads it itself when it matters.
bool LoadsCommonBook(int32_t role) {
  switch (role) {
    case ROLE_POP3:
    case ROLE_SMTP:
    case ROLE_SEND:
    case ROLE_IMAP:
    case ROLE_RETURN:
    case ROLE_LIST:
    case ROLE_RELAY:
    case ROLE_TOOL:
      return false;
    default:
      return true;
  }
}

// Takes no lock and checks no size. The id goes into the path as it is, so both callers run
// CheckPathName first.
bool ReadSectionDirect(const char *id, int n, std::vector<uint8_t> *f) {
  char path[256];
  std::snprintf(path, sizeof path, "./data/userd/%s/%d00.sec", id, n);
  return ReadFileBytes(path, f) != 0;
}

}  // namespace

int32_t CGI::ReadUserData(char *id, int32_t mode, int32_t repeat) {
  (void)repeat;
  return LoadUserDataWith(id, mode, 1);
}

// Mode 0 writes repairs back. Without mail records section800 stays null when the head matches the
// file, and WriteUserSections then leaves 800.sec alone.
int32_t CGI::ReadUserDataHeadOfIndex(char *id) { return LoadUserDataWith(id, 0, 0); }

// Mode 1 keeps repairs in memory. Without the lock the index may hold more records than its head
// counts, since a delivery can append meanwhile.
int32_t CGI::ReadUserDataUnlocked(char *id) { return LoadUserDataWith(id, 1, 0, 1); }

// Loads the mail records too, through a private mapping where one can be made: changes to mapped
// records do not reach the file by themselves.
int32_t CGI::ReadUserDataForView(char *id) { return LoadUserDataWith(id, 1, 1, 1, 1); }

int32_t CGI::LoadUserDataWith(char *id, int32_t mode, int32_t mailrecords, int32_t unlocked, int32_t mapped) {
  if (id == nullptr) {
    return -2;
  }
  makelo(id);
  // The earlier account goes first, so a failed load leaves none loaded, while the null id above
  // leaves it in place. id must not point at loadedid, which this call empties.
  FreeUserData();
  UserStoreEnv env = ServerUserStoreEnv();
  env.trace = logtracetag;
  UserDirty dirty;
  UserLoadOptions options;
  options.write_back = mode == 0 ? 1 : 0;
  options.common = LoadsCommonBook(PROTOCOL) ? 1 : 0;
  options.mail_records = mailrecords;
  options.unlocked = unlocked;
  options.mapped = mapped;
  const int32_t r = LoadUserSections(id, &userdata, &dirty, options, env);
  // The loader has tried to write its repairs or, in other modes, left them in memory unmarked, so
  // the session starts with no section marked.
  ClearDirty(this);
  if (r == 0) {
    // Borrowed from userdata, not owned: it is valid until FreeUserData frees the record and sets
    // session to null.
    session = userdata.section100;
    valideuserdata = 1;
    (void)safestrlcpy(loadedid, id);
  }
  return r;
}

int32_t CGI::WriteUserData(char *id, int32_t mode) {
  if (id != nullptr) {
    makelo(id);
  }
  UserStoreEnv env = ServerUserStoreEnv();
  env.trace = logtracetag;
  UserDirty dirty = DirtyOf(*this);
  const int32_t r = WriteUserSections(id, mode, newacc_flag, &userdata, &dirty, env);
  // The writer sets all when 000.sec is missing or has the wrong size. The other flags are not
  // cleared here, so a second write does the marked sections again.
  cud_ = dirty.all;
  return r;
}

void CGI::FreeUserData() {
  FreeUserSections(&userdata);
  session = nullptr;
  valideuserdata = 0;
  loadedid[0] = '\0';
}

int32_t CGI::ReadUserDataBasic(const char *id, char *name, long *mailnum, long *maxmailnum, long *usedisksize,
                               long *totaldisksize, long *registertime, long *state, char *domain, long *boardgroup,
                               long *userelay, long *midadmin, long *maxuser, long *maxcapa, long *curuser,
                               long *curcapa, long *listmailing, long *stackeml) {
  std::vector<uint8_t> s100;
  std::vector<uint8_t> s800;
  // Both files are read before an output is set, so a result of 0 leaves the caller's values as
  // they were.
  if (id == nullptr || CheckPathName(id, PATHNAME_ID) == 0 || !ReadSectionDirect(id, 1, &s100) ||
      !ReadSectionDirect(id, 8, &s800)) {
    return 0;
  }
  constexpr size_t H = USERDATAHEAD_SIZE;
  NameOf(s100, name);
  SetLong(registertime, I32At(s100, H + offsetof(SECTION100, RegisterTime)));
  SetLong(totaldisksize, I32At(s100, H + offsetof(SECTION100, TotalDiskSize)));
  SetLong(usedisksize, I32At(s100, H + offsetof(SECTION100, UseDiskSize)));
  LowByte(s100, H + offsetof(SECTION100, State), state);
  if (domain != nullptr) {
    Field(s100, H + offsetof(SECTION100, Domain), domain, sizeof(SECTION100::Domain));
    domain[sizeof(SECTION100::Domain) - 1] = '\0';
  }
  SetLong(boardgroup, I32At(s100, H + offsetof(SECTION100, BoardGroup)));
  LowByte(s100, H + offsetof(SECTION100, UseRelay), userelay);
  LowByte(s100, H + offsetof(SECTION100, MidAdmin), midadmin);
  SetLong(maxuser, I32At(s100, H + offsetof(SECTION100, MaxUser)));
  SetLong(maxcapa, I32At(s100, H + offsetof(SECTION100, MaxCapa)));
  SetLong(curuser, I32At(s100, H + offsetof(SECTION100, CurUser)));
  SetLong(curcapa, I32At(s100, H + offsetof(SECTION100, CurCapa)));
  LowByte(s100, H + offsetof(SECTION100, ListMailing), listmailing);
  LowByte(s100, H + offsetof(SECTION100, StackEML), stackeml);
  // The first two numbers of 800.sec are its head's AtomNum and MaxAtomNum, taken as stored,
  // without the loader's repair or limits.
  SetLong(mailnum, I32At(s800, 0));
  SetLong(maxmailnum, I32At(s800, 4));
  return 1;
}

int32_t CGI::ReadUserDataBrief(const char *id, char *pw, char *name, char *domain) {
  std::vector<uint8_t> s000;
  std::vector<uint8_t> s100;
  if (id == nullptr || CheckPathName(id, PATHNAME_ID) == 0 || !ReadSectionDirect(id, 0, &s000) ||
      !ReadSectionDirect(id, 1, &s100)) {
    return 0;
  }
  const int32_t version = I32At(s000, 0);
  constexpr size_t H = USERDATAHEAD_SIZE;
  if (pw != nullptr) {
    uint8_t raw[sizeof(SECTION100::Password)];
    Field(s100, H + offsetof(SECTION100, Password), raw, sizeof raw);
    // Files up to this version hold the password in clear. The whole field is unscrambled before
    // the terminator goes in, since the scramble covers its last byte too.
    if (version > USERDATA_PLAIN_PASSWORD_VERSION) {
      UnscrambleField(raw, sizeof raw);
    }
    std::memcpy(pw, raw, sizeof raw);
    pw[sizeof raw - 1] = '\0';
  }
  NameOf(s100, name);
  if (domain != nullptr) {
    Field(s100, H + offsetof(SECTION100, Domain), domain, sizeof(SECTION100::Domain));
    domain[sizeof(SECTION100::Domain) - 1] = '\0';
  }
  return 1;
}
