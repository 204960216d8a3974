// The mid administrator's editor of one account of his board group (Job MidUserEdit): the form,
// its save within his capacity quota, the rename, and the operations Backup, Zip, Resum, List,
// Recover and Delete. Archives hold passwords: the archive and its work folder are the server's own.
//
// workid passes the account-ID rule before any lock, load or path. The account is locked (unless
// it is his own) and its group checked before anything else: an account of another group gets
// "Access Denied." and is unlocked at once, and nothing is charged. A save charges the account's
// new capacity share less its stored one to his CurCapa, refused beyond MaxCapa; the posted
// PrevDiskSize is not used. Every field is checked before anything is written; the virtual-address
// table is changed only when it could be read. A rename keeps the old ID's lock, checks every new
// path before the first move and puts back what moved when a step fails (as the console's does). The handler never leaves a changed mark set: the
// session holds the edited account when it returns.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "account_backup.h"
#include "account_removal.h"
#include "account_rename.h"
#include "cgi.h"
#include "config.h"
#include "control_client.h"
#include "file_copy.h"
#include "language_pack.h"
#include "log.h"
#include "mailbox_resum.h"
#include "mid_admin.h"
#include "mid_user_edit.h"
#include "page_values.h"
#include "registration_addresses.h"
#include "rootsession.h"
#include "store_paths.h"
#include "text_utils.h"
#include "user_store.h"
#include "wrappers.h"

namespace {

const char *Text(const char *s) { return s != nullptr ? s : ""; }

// The refusal of a field: code 1 in remote mode, else the field error page. Always 0.
long FieldRefused(CGI *cgi, const char *value, const char *name, long min, long max) {
  if (cgi->cmd_flag != 0) {
    return cgi->ReturnCMD(0, 1, "Valid parameter requested");
  }
  cgi->ReadVarErr(value, name, min, max);
  return 0;
}

// The capacity in MB of a posted TotalDiskSize: 0 or below, or above 2000000, gives 2000000.
int32_t PostedMegabytes(const char *v) {
  const int32_t mb = ClampedDecimal(v);
  return mb <= 0 || mb > 2000000 ? 2000000 : mb;
}

int32_t MegabytesToKb(int32_t mb) { return mb >= 2000000 ? 2048000000 : mb * 1024; }

}  // namespace

int MidEditFields(MidPosted get, void *ctx, int32_t maxaccmail, bool sms, const char *hisdomain,
                  const USERDATA &current, MidEditResult *out, MidFieldRefusal *why) {
  SECTION100 &p = out->profile;
  p = *current.section100;
  out->max[2] = current.section200head.MaxAtomNum;
  out->max[3] = current.section300head.MaxAtomNum;
  out->max[5] = current.section500head.MaxAtomNum;
  out->max[6] = current.section600head.MaxAtomNum;
  out->max[7] = current.section700head.MaxAtomNum;
  out->max[8] = current.section800head.MaxAtomNum;
  out->max[9] = current.section900head.MaxAtomNum;
  auto refuse = [why](const char *name, const char *v, long min, long max) {
    why->name = name;
    why->value = v;
    why->min = min;
    why->max = max;
    return 0;
  };
  struct TextField {
    const char *name;
    char *field;
    size_t size;
  };
  const TextField texts[] = {
      {"Password", p.Password, sizeof p.Password},       {"Name", p.Name, sizeof p.Name},
      {"NickName", p.NickName, sizeof p.NickName},       {"Address", p.Address, sizeof p.Address},
      {"Tel1", p.Tel1, sizeof p.Tel1},                   {"Tel2", p.Tel2, sizeof p.Tel2},
      {"Jumin", p.Jumin, sizeof p.Jumin},                {"AddonField0", p.AddonField0, sizeof p.AddonField0},
      {"AddonField1", p.AddonField1, sizeof p.AddonField1}, {"AddonField2", p.AddonField2, sizeof p.AddonField2},
      {"AddonField3", p.AddonField3, sizeof p.AddonField3}, {"AddonField4", p.AddonField4, sizeof p.AddonField4},
  };
  for (const TextField &t : texts) {
    const char *v = get(ctx, t.name);
    if (v == nullptr) {
      continue;
    }
    if (std::strlen(v) > t.size - 1) {
      return refuse(t.name, v, 0, static_cast<long>(t.size - 1));
    }
    if (t.field == p.Password && v[0] == '\0') {
      continue;  // an empty password field keeps the password
    }
    std::memset(t.field, 0, t.size);
    safestrlcpy(t.field, t.size, v);
  }
  out->old_domain.assign(current.section100->Domain, strnlen(current.section100->Domain, sizeof p.Domain));
  out->domain_changed = false;
  if (const char *v = get(ctx, "Domain")) {
    if (std::strlen(v) > 63) {
      return refuse("Domain", v, 0, 63);
    }
    AddressFault fault = ADDRESS_OK;
    std::string d = FollowMailName(hisdomain, v, &fault);
    if (fault != ADDRESS_OK) {
      why->text = AddressFaultText(fault);
      return refuse("Domain", v, 0, 63);
    }
    const std::string &cur = out->old_domain;
    const size_t at = cur.find('@');
    if (v[0] == '\0' && at == std::string::npos) {
      d = cur;  // the account's own address stays what it is
    } else if (at != std::string::npos && at > 0 && DomainIsWholeAddress(cur.c_str()) &&
               strcasecmp(cur.substr(0, at).c_str(), v) == 0) {
      d = cur;  // the name the form showed, unchanged: the address stays
    }
    out->domain_changed = (DomainIsWholeAddress(out->old_domain.c_str()) || DomainIsWholeAddress(d.c_str())) &&
                          strcasecmp(out->old_domain.c_str(), d.c_str()) != 0;
    std::memset(p.Domain, 0, sizeof p.Domain);
    safestrlcpy(p.Domain, d.c_str());
  }
  struct Maximum {
    const char *name;
    int section;
    int32_t top;
  };
  const Maximum maxima[] = {{"MaxMail", 8, maxaccmail}, {"MaxDirectory", 2, 100}, {"MaxAddress", 7, 10000},
                            {"MaxGroup", 6, 1000},        {"MaxPop", 5, 1000},      {"MaxFilter", 3, 1000},
                            {"MaxReject", 9, 1000}};
  for (const Maximum &m : maxima) {
    const char *v = get(ctx, m.name);
    if (v == nullptr) {
      continue;
    }
    const size_t len = std::strlen(v);
    if (len < 1 || len > 15) {
      return refuse(m.name, v, 1, 15);
    }
    const int32_t n = ClampedDecimal(v);
    out->max[m.section] = n < 1 || n > m.top ? m.top : n;
  }
  struct Number {
    const char *name;
    int8_t *field;
  };
  const Number numbers[] = {{"State", &p.State},
                            {"AutoDeletePOP3", &p.AutoDeletePOP3},
                            {"AutoDeleteTrash", &p.AutoDeleteTrash},
                            {"AutoDeleteSpam", &p.AutoDeleteSpam},
                            {"BlockOutlaw", &p.BlockOutlaw},
                            {"BlockJunk", &p.BlockJunk}};
  for (const Number &n : numbers) {
    const char *v = get(ctx, n.name);
    if (v == nullptr) {
      continue;
    }
    if (std::strlen(v) > 15) {
      return refuse(n.name, v, 0, 15);
    }
    // A one-byte field: a number that would not fit is kept within the byte, never wrapped.
    const int32_t x = ClampedDecimal(v);
    *n.field = static_cast<int8_t>(x < 0 ? 0 : x > 127 ? 127 : x);
  }
  const auto on = [&](const char *name) { return static_cast<int8_t>(get(ctx, name) != nullptr ? 1 : 0); };
  p.MultiIP = static_cast<int8_t>(1 - on("MultiIP"));
  p.MultiCookie = static_cast<int8_t>(1 - on("MultiCookie"));
  p.MultiAuth = static_cast<int8_t>(1 - on("MultiAuth"));
  p.StoreSelfRelay = on("StoreSelfRelay");
  p.UseRelay = on("UseRelay");
  p.SharePOP3 = on("SharePOP3");
  p.MobileSharePOP3 = on("MobileSharePOP3");
  p.KeepPOP3 = on("KeepPOP3");
  p.POP3TopMode = on("POP3TopMode");
  p.ViewImage = on("ViewImage");
  p.UseTrash = on("UseTrash");
  p.BlockMode = on("BlockMode");
  p.SendOnly = on("SendOnly");
  p.NotiSMS = sms ? on("NotiSMS") : 0;
  p.FilterOnlySMS = sms ? on("FilterOnlySMS") : 0;
  return 1;
}

namespace {

const char *PostedValue(void *ctx, const char *name) { return static_cast<CGI *>(ctx)->search(name); }

struct EditState {
  char mid[32] = {};      // his ID
  char hisdomain[65] = {};
  int32_t group = 0;
  char workid[32] = {};
  bool own = false;       // workid is his own ID: no second lock
  bool locked = false;
  int64_t charge = 0;     // megabytes the group's count changes by once a save is written
};

void Unlock(EditState *st) {
  if (st->locked) {
    (void)UnlockUser(st->workid);
    st->locked = false;
  }
}

std::string BackToList(const EditState &st) {
  return std::string("MidUserList&ID=") + UrlValue(st.mid) + "&listtype=2";
}

// The capacity refusal of the save: a small page of its own.
void CapacityRefusal(CGI *cgi, int32_t maxcapa) {
  const std::string text = FillText(LPS(62), {std::to_string(maxcapa), rootsession.EMAILID, rootsession.DOMAINNAME});
  cgi->PrintHeadCommentOnce();
  cgi->sock_putstring("<html><head><title>Ostrivan WebMail</title></head><body><table><tr><td>");
  cgi->sock_putstring(HtmlText(text.c_str()).c_str());
  cgi->sock_putstring("</td></tr></table></body></html>\r\n");
}

// Reads the account's stored capacity and group without loading it; 0 when they cannot be read.
int StoredShareAndGroup(CGI *cgi, const char *id, int32_t *kb, int32_t *group) {
  char name[40] = {};
  char domain[64] = {};
  long v[17] = {};
  if (!cgi->ReadUserDataBasic(id, name, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], domain, &v[6], &v[7], &v[8], &v[9],
                              &v[10], &v[11], &v[12], &v[13], &v[14])) {
    return 0;
  }
  *kb = static_cast<int32_t>(v[3]);
  *group = static_cast<int32_t>(v[6]);
  return 1;
}


// The virtual-address table follows a changed Domain; 0 after the refusal page.
int MovePair(CGI *cgi, const EditState &st, const std::string &old, const char *now) {
  if (cgi->ReadHostData() != 1) {
    cgi->ReleaseHostData();
    cgi->ErrorPage(LPS(103));
    return 0;
  }
  DropPair(cgi, old.c_str(), st.workid);
  if (DomainIsWholeAddress(now)) {
    int32_t text = LPS_ADDRESS_VIRTUAL;
    if (cgi->VaddrGet(now) != nullptr || cgi->hostsession == nullptr ||
        RegistrationDomainTaken(cgi, st.workid, now, false, &text) != nullptr) {
      cgi->ReleaseHostData();
      cgi->ErrorPage(LPS(text));
      return 0;
    }
    AppendPair(cgi, now, st.workid);
  }
  const int written = cgi->WriteHostData();
  cgi->ReleaseHostData();
  if (!written) {
    cgi->ErrorPage(LPS(103));
    return 0;
  }
  return 1;
}


bool FileExists(const std::string &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The rename to newid (checked and lower-cased); the old ID's lock is held throughout and its
// entry leaves the lock table at the end.
long Rename(CGI *cgi, EditState *st, const char *newid) {
  const char *ip = Text(cgi->ipstr);
  const std::string o = st->workid;
  const std::string n = newid;
  if (FileExists("./data/user/" + n)) {
    Unlock(st);
    if (cgi->cmd_flag != 0) {
      return cgi->ReturnCMD(1, 3, "ID is exist");
    }
    cgi->ErrorPage(LPS(215));
    return 1;
  }
  std::vector<uint8_t> hostsbefore;
  const bool hostsexisted = FileExists("./data/hosts.data");
  if (cgi->ReadHostData() != 1 || (hostsexisted && !ReadFileBytes("./data/hosts.data", &hostsbefore))) {
    cgi->ReleaseHostData();
    Unlock(st);
    cgi->ErrorPage(LPS(103));
    return 0;
  }
  const std::string newaddress = n + "@" + rootsession.DOMAINNAME;
  if (cgi->VaddrGet(newaddress.c_str()) != nullptr) {
    cgi->ReleaseHostData();
    Unlock(st);
    if (cgi->cmd_flag != 0) {
      return cgi->ReturnCMD(0, 13, "Email is exist");
    }
    cgi->ErrorPage(LPS(132));
    return 0;
  }
  if (PairsOf(cgi, newid) > 0) {
    cgi->ReleaseHostData();
    Unlock(st);
    if (cgi->cmd_flag != 0) {
      return cgi->ReturnCMD(0, 3, "ID is exist");
    }
    cgi->ErrorPage(LPS(LPS_ID_PAIRED));
    return 0;
  }
  // Every pair whose real address is the account follows it to the new ID.
  const bool pair = CarryPairs(cgi, o.c_str(), newid) > 0;
  std::vector<PathMove> moves;
  std::string conflict;
  if (!PlanAccountRename(o.c_str(), newid, ReadRenameBases(o.c_str(), EMLSTACK, WEBDIR), &moves, &conflict)) {
    cgi->ReleaseHostData();
    Unlock(st);
    cgi->ErrorPage(LPS(215));
    return 1;
  }
  std::string failed;
  bool ok = RunMoves(moves, &failed) == 1;
  if (ok && pair && !cgi->WriteHostData()) {
    failed = "./data/hosts.data";
    UndoMoves(moves, moves.size());
    ok = false;
  }
  cgi->ReleaseHostData();
  if (ok && !MoveNoReplace("./data/user/" + o, "./data/user/" + n)) {
    failed = "./data/user/" + o;
    if (pair && hostsexisted) {
      (void)ReplaceFileWhole("./data/hosts.data", hostsbefore.data(), hostsbefore.size());
    } else if (pair) {
      (void)::unlink("./data/hosts.data");
    }
    UndoMoves(moves, moves.size());
    ok = false;
  }
  if (!ok) {
    Unlock(st);
    WriteLog(LOGFNw, 0, "M(%s): Change user ID failed and was undone. (old:%s new:%s step:%s midadmin:%s)\n", ip,
             o.c_str(), newid, failed.c_str(), st->mid);
    cgi->ErrorPage(LPS(187));
    return 0;
  }
  // The old ID leaves the lock table: whoever waits on it finds no account afterwards.
  (void)DelUser(o.c_str());
  st->locked = false;
  if (st->own) {
    cgi->userlock_flag = 0;
  }
  WriteLog(LOGFNw, 0, "M(%s): Change user ID. (old:%s new:%s midadmin:%s)\n", ip, o.c_str(), newid, st->mid);
  cgi->MessagePage(LPS(214), nullptr);
  return 1;
}

// Resum: the sizes of the mail bodies into the index and its mirror, the web folder added unless
// it is free, UseDiskSize set; the account is written under its lock.
long Resum(CGI *cgi, EditState *st) {
  cgi->PrintBriefHTMLHead();
  const int32_t mails = ResumMailbox(cgi, st->workid, false).before;
  cgi->cud1 = cgi->cud8 = 1;
  (void)cgi->WriteUserData(st->workid, 0);
  cgi->cud1 = cgi->cud8 = 0;
  Unlock(st);
  cgi->sock_printf("%s resum %d mails %d KB END<br>\r\n", HtmlText(st->workid).c_str(), mails,
                   cgi->session->UseDiskSize);
  WriteLog(LOGFNw, 0, "M(%s): Resum user. (ID:%s midadmin:%s)\n", Text(cgi->ipstr), st->workid, st->mid);
  return 1;
}

const char *ReadStateName(int32_t state) {
  static const char *const kEn[] = {"New", "Read", "Send", "Reply", "Check", "Relay", "Transfer"};
  static const char *const kKo[] = {"\xbb\xf5 \xb8\xde\xc0\xcf", "\xc0\xd0\xc0\xbd", "\xba\xb8\xb3\xbf",
                                    "\xb4\xe4\xc0\xe5", "\xc8\xae\xc0\xce", "\xb8\xae\xb7\xb9\xc0\xcc",
                                    "\xc0\xfc\xb4\xde"};
  return SPECLANGUAGE ? kEn[state] : kKo[state];
}

// List: the mirror made when it is missing, else one line per record of the index.
long ListMails(CGI *cgi, EditState *st) {
  Unlock(st);
  cgi->PrintBriefHTMLHead();
  int32_t count = cgi->MakeMailList(st->workid, 1);
  if (count < 0) {
    const USERDATA &ud = cgi->userdata;
    const int32_t mails = ud.section800 != nullptr ? ud.section800head.AtomNum : 0;
    const int32_t folders = ud.section200 != nullptr ? ud.section200head.AtomNum : 0;
    count = 0;
    for (int32_t i = 0; i < mails; ++i) {
      const SECTION800 &m = ud.section800[i];
      if (m.fnsector < 0) {
        continue;
      }
      const int32_t d = static_cast<uint8_t>(m.Directory);
      std::string folder;
      if (d < 1 || d > folders) {
        folder = " [" + std::to_string(d) + "]";
      } else if (d <= 5) {
        folder = std::string(" [") + LPS(40 + d) + "]";
      } else {
        folder = " [" + HtmlText(std::string(ud.section200[d - 1].DirectoryName,
                                             strnlen(ud.section200[d - 1].DirectoryName, 32)).c_str()) + "]";
      }
      const int32_t r = m.ReadMail;
      const std::string state = r < 0 || r > 6 ? " (" + std::to_string(r) + ")" : std::string(" (") + ReadStateName(r) + ")";
      cgi->sock_printf("%010d.eml -%s%s<br>\r\n", m.fnsector, folder.c_str(), state.c_str());
      ++count;
    }
  }
  cgi->sock_printf("%s list %d mails END<br>\r\n", HtmlText(st->workid).c_str(), count);
  return 1;
}

// Recover: the index rebuilt from the mirror and section 800 written.
long Recover(CGI *cgi, EditState *st) {
  Unlock(st);
  cgi->PrintBriefHTMLHead();
  int32_t count = cgi->TakeMailList(st->workid, 1);
  if (count >= 0) {
    cgi->userdata.section800head.AtomNum = count;
    cgi->cud8 = 1;
    (void)cgi->WriteUserData(st->workid, 0);
    cgi->cud8 = 0;
  } else {
    count = 0;
  }
  cgi->sock_printf("%s recover %d mails END<br>\r\n", HtmlText(st->workid).c_str(), count);
  WriteLog(LOGFNw, 0, "M(%s): Recover user. (ID:%s midadmin:%s)\n", Text(cgi->ipstr), st->workid, st->mid);
  return 1;
}

// The archive path part of folder n: its lower-cased record name when that is one plain name,
// else the folder number; "" for a folder out of range (the mail then lies in eml/ itself).
std::string ArchiveFolder(const USERDATA &ud, int32_t n) {
  if (n < 1 || n > ud.section200head.AtomNum || ud.section200 == nullptr) {
    return "";
  }
  std::string name(ud.section200[n - 1].DirectoryName, strnlen(ud.section200[n - 1].DirectoryName, 32));
  bool plain = !name.empty() && name[0] != '.';
  for (char &c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    plain = plain && ok;
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return plain ? name : std::to_string(n);
}

// Zip: the account's backup copy, then its mails by folder and the archive ZIPDIR mid/eml_<id>.zip,
// written under a temporary name readable by the server alone and renamed when whole.
long Zip(CGI *cgi, EditState *st) {
  const char *ip = Text(cgi->ipstr);
  const char *id = st->workid;
  MakeTempAcc(id, ACC_USER_BACKUP);
  Unlock(st);
  cgi->PrintBriefHTMLHead();
  const std::string base = std::string("./backup/userd/") + id + "/";
  const std::string eml = base + "eml/";
  (void)::mkdir(base.substr(0, base.size() - 1).c_str(), 0700);
  (void)::chmod(base.c_str(), 0700);
  RemoveWholeTree(eml);  // a work folder left by an earlier run holds nothing of this one
  (void)::mkdir(eml.c_str(), 0700);
  const USERDATA &ud = cgi->userdata;
  for (int32_t n = 1; n <= ud.section200head.AtomNum; ++n) {
    (void)::mkdir((eml + ArchiveFolder(ud, n)).c_str(), 0700);
  }
  const int32_t mails = ud.section800 != nullptr ? ud.section800head.AtomNum : 0;
  int32_t count = 0;
  for (int32_t i = 0; i < mails; ++i) {
    const SECTION800 &m = ud.section800[i];
    char body[MAILPATH_SIZE] = {};
    char head[MAILPATH_SIZE] = {};
    if (MakeRealMailFolder(id, nullptr, 0, m.RecvTime, m.fnsector, 0, body, head, 0) != 1) {
      continue;
    }
    const std::string folder = ArchiveFolder(ud, static_cast<uint8_t>(m.Directory));
    char name[32];
    std::snprintf(name, sizeof name, "%010d.eml", m.fnsector);
    const std::string to = eml + (folder.empty() ? "" : folder + "/") + name;
    if (CopyFileInPlace(body, to.c_str())) {
      cgi->sock_printf("%s - [%d] backup<br>\r\n", name, static_cast<uint8_t>(m.Directory));
      ++count;
    }
  }
  cgi->sock_printf("%s backup %d emls END<br>\r\n", HtmlText(id).c_str(), count);
  WriteLog(LOGFNw, 0, "M(%s): Backup user files. (ID:%s midadmin:%s)\n", ip, id, st->mid);
  const std::string zipfn = std::string(ZIPDIR) + "mid/eml_" + id + ".zip";
  const std::string temp = zipfn + ".part";
  (void)::chmod((std::string(ZIPDIR) + "mid").c_str(), 0700);
  long stored = cgi->ZipFolder(base.c_str(), temp.c_str(), 1);
  if (stored > 0 && (::chmod(temp.c_str(), 0600) != 0 || ::rename(temp.c_str(), zipfn.c_str()) != 0)) {
    stored = 0;
  }
  (void)::unlink(temp.c_str());
  cgi->sock_printf("%s zip %ld files END<br>\r\n", HtmlText(id).c_str(), stored);
  WriteLog(LOGFNw, 0, "M(%s): Zip user files. (ID:%s midadmin:%s)\n", ip, id, st->mid);
  RemoveWholeTree(eml);
  return 1;
}

// The group's counted megabytes follow the share the account was saved with, and nothing else:
// a Backup, a refused field or a rename changes no count. His own data is loaded for it.
bool ChargeGroup(CGI *cgi, EditState *st) {
  cgi->cud = cgi->cud_ = cgi->cud0 = cgi->cud1 = cgi->cud2 = cgi->cud3 = cgi->cud4 = cgi->cud5 = cgi->cud6 =
      cgi->cud7 = cgi->cud8 = cgi->cud9 = 0;
  if (st->charge == 0) {
    return true;
  }
  if (cgi->ReadUserData(st->mid, 0, 0) != 0 || cgi->session == nullptr) {
    return false;
  }
  const int64_t capa = static_cast<int64_t>(cgi->session->CurCapa) + st->charge;
  cgi->session->CurCapa = static_cast<int32_t>(capa);
  cgi->cud1 = 1;
  const int32_t saved = cgi->WriteUserData(st->mid, 1);
  cgi->cud1 = 0;
  return saved != 0;
}

long SaveFields(CGI *cgi, EditState *st, int32_t newmb) {
  const char *nid = cgi->search("NewID");
  if (nid != nullptr && std::strlen(nid) > 15) {
    Unlock(st);
    return FieldRefused(cgi, nid, "NewID", 0, 15);
  }
  if (nid != nullptr && nid[0] != '\0' && strcasecmp(nid, st->workid) != 0) {
    char newid[32];
    safestrlcpy(newid, nid);  // the path rule was checked before the lock
    makelo(newid);
    // A reserved name or the administrator's is taken, as an existing account is.
    if (const int32_t refusal = AccountIdRefusal(newid, false)) {
      Unlock(st);
      if (cgi->cmd_flag != 0) {
        return cgi->ReturnCMD(1, 3, "ID is exist");
      }
      cgi->ErrorPage(LPS(refusal));
      return 1;
    }
    return Rename(cgi, st, newid);
  }
  MidEditResult r;
  MidFieldRefusal why;
  const bool sms = COOLSMSID[0] != '\0' && COOLSMSPW[0] != '\0';
  if (!MidEditFields(PostedValue, cgi, MAXACCMAIL, sms, st->hisdomain, cgi->userdata, &r, &why)) {
    Unlock(st);
    if (why.text != 0) {
      cgi->ErrorPage(LPS(why.text));
      return 0;
    }
    return FieldRefused(cgi, why.value.c_str(), why.name.c_str(), why.min, why.max);
  }
  r.profile.TotalDiskSize = MegabytesToKb(newmb);
  if (r.domain_changed && !MovePair(cgi, *st, r.old_domain, r.profile.Domain)) {
    Unlock(st);
    return 0;
  }
  USERDATA &ud = cgi->userdata;
  *ud.section100 = r.profile;
  ud.section200head.MaxAtomNum = r.max[2];
  ud.section300head.MaxAtomNum = r.max[3];
  ud.section500head.MaxAtomNum = r.max[5];
  ud.section600head.MaxAtomNum = r.max[6];
  ud.section700head.MaxAtomNum = r.max[7];
  ud.section800head.MaxAtomNum = r.max[8];
  ud.section900head.MaxAtomNum = r.max[9];
  const std::string base = std::string("./data/userd/") + st->workid;
  for (const std::string &d : {base, base + "/800", base + "/allow", base + "/deny"}) {
    (void)::mkdir(d.c_str(), 0777);
  }
  if (::access((base + "/800/800.max").c_str(), F_OK) == 0) {
    (void)WriteMailMax(st->workid, r.max[8]);
  }
  cgi->cud1 = cgi->cud2 = cgi->cud3 = cgi->cud5 = cgi->cud6 = cgi->cud7 = cgi->cud8 = cgi->cud9 = 1;
  const int32_t written = cgi->WriteUserData(st->workid, 0);
  Unlock(st);
  if (!written) {
    cgi->ErrorPage(LPS(187));
    return 0;
  }
  if (!ChargeGroup(cgi, st)) {
    cgi->ErrorPage(LPS(103));
    return 0;
  }
  cgi->MessagePage(LPS(204), BackToList(*st).c_str());
  WriteLog(LOGFNw, 0, "M(%s): Change user environment variable. (ID:%s midadmin:%s)\n", Text(cgi->ipstr), st->workid,
           st->mid);
  return 1;
}

long RunOperation(CGI *cgi, EditState *st, bool ok, int32_t newmb) {
  const char *ip = Text(cgi->ipstr);
  if (cgi->search("Backup") != nullptr) {
    MakeTempAcc(st->workid, ACC_USER_BACKUP);
    // Backups hold passwords: their folders are the server's own.
    (void)::chmod((std::string("./backup/userd/") + st->workid).c_str(), 0700);
    Unlock(st);
    cgi->MessagePage(LPS(218), BackToList(*st).c_str());
    WriteLog(LOGFNw, 0, "M(%s): Backup user. (ID:%s midadmin:%s)\n", ip, st->workid, st->mid);
    return 1;
  }
  if (cgi->search("Zip") != nullptr) {
    return Zip(cgi, st);
  }
  if (cgi->search("Resum") != nullptr) {
    return Resum(cgi, st);
  }
  if (cgi->search("List") != nullptr) {
    return ListMails(cgi, st);
  }
  if (cgi->search("Recover") != nullptr) {
    return Recover(cgi, st);
  }
  if (cgi->search("Delete") != nullptr) {
    if (st->own) {
      // His own account stays: the list offers no Remove link for a mid administrator either.
      cgi->ErrorPage(MT(M_NOT_OWN));
      return 0;
    }
    char domain[sizeof(SECTION100::Domain) + 1] = {};
    std::memcpy(domain, cgi->session->Domain, sizeof cgi->session->Domain);
    if (DomainIsWholeAddress(domain) && cgi->ReadHostData() != 1) {
      // The pair could not be removed from an unreadable table: nothing is deleted.
      cgi->ReleaseHostData();
      Unlock(st);
      cgi->ErrorPage(LPS(103));
      return 0;
    }
    cgi->ReleaseHostData();
    const long held = cgi->userlock_flag;  // his own lock, which the dispatcher releases
    cgi->RemoveLoadedAccount(st->workid, 0);
    cgi->userlock_flag = held;
    st->locked = false;  // the deletion removed the account's lock entry and released it
    cgi->MessagePage(LPS(203), BackToList(*st).c_str());
    WriteLog(LOGFNw, 0, "M(%s): Delete user. (ID:%s midadmin:%s)\n", ip, st->workid, st->mid);
    return 1;
  }
  if (!ok) {
    cgi->ShowMidUserEdit(st->workid, st->hisdomain);
    Unlock(st);
    return 1;
  }
  return SaveFields(cgi, st, newmb);
}

}  // namespace

long CGI::ProcessMidUserEdit() {
  if (MidAdminRefused()) {
    return 0;
  }
  EditState st;
  safestrlcpy(st.mid, ID);
  std::memcpy(st.hisdomain, session->Domain, sizeof session->Domain);
  st.group = session->BoardGroup;
  const char *ip = Text(ipstr);
  const char *posted = search("workid");
  if (posted == nullptr || posted[0] == '\0' || !AccountIdAcceptable(posted)) {
    ErrorPage(LPS(185));
    return 0;
  }
  safestrlcpy(st.workid, posted);
  makelo(st.workid);
  if (const char *nid = search("NewID")) {
    if (std::strlen(nid) > 15) {
      return FieldRefused(this, nid, "NewID", 0, 15);
    }
    if (nid[0] != '\0' && !AccountIdAcceptable(nid)) {
      if (cmd_flag != 0) {
        return ReturnCMD(0, 2, "ID is invalid format");
      }
      ErrorPage(LPS(IdFormatText(nid, 185)));
      return 0;
    }
  }
  st.own = strcasecmp(st.workid, st.mid) == 0;
  if (!st.own) {
    const int32_t locked = LockUser(st.workid, g_account_lock_tries);
    if (locked < 1) {
      ErrorPage(LPS(locked == 0 ? 164 : 180));
      return 0;
    }
    st.locked = true;
  }
  // The group test on the stored record, before anything is charged or loaded.
  int32_t storedkb = 0;
  int32_t group = 0;
  if (!StoredShareAndGroup(this, st.workid, &storedkb, &group)) {
    Unlock(&st);
    ErrorPage(LPS(135));
    return 0;
  }
  if (group != st.group) {
    Unlock(&st);
    WriteLog(LOGFNw, 0, "M(%s): Edit user refused: another board group. (ID:%s midadmin:%s)\n", ip, st.workid, st.mid);
    return MidAccessDenied();
  }
  // The quota step of a save: the new share less the stored one.
  const bool ok = search("OK") != nullptr;
  int32_t newmb = 0;
  if (ok) {
    const char *t = search("TotalDiskSize");
    const size_t len = t != nullptr ? std::strlen(t) : 0;
    if (len < 1 || len > 15) {
      Unlock(&st);
      return FieldRefused(this, t, "TotalDiskSize", 1, 15);
    }
    newmb = PostedMegabytes(t);
    const int64_t capa = static_cast<int64_t>(session->CurCapa) + newmb - CapacityShare(storedkb);
    if (capa > session->MaxCapa) {
      WriteLog(LOGFNw, 0, "M(%s): Too much capacity registered. (user:%d/%d capacity:%lld/%d midadmin:%s)\n", ip,
               session->CurUser, session->MaxUser, static_cast<long long>(capa), session->MaxCapa, st.mid);
      Unlock(&st);
      CapacityRefusal(this, session->MaxCapa);
      return 0;
    }
    st.charge = static_cast<int64_t>(newmb) - CapacityShare(storedkb);
  }
  if (!st.own) {
    const int32_t rd = ReadUserData(st.workid, 0, 0);
    if (rd < 0 || session == nullptr) {
      Unlock(&st);
      ErrorPage(LPS(rd == -2 ? 135 : 186));
      return 0;
    }
    if (!MidMayManage(st.workid, session->BoardGroup, st.group)) {
      Unlock(&st);
      return MidAccessDenied();
    }
  }
  const long result = RunOperation(this, &st, ok, newmb);
  Unlock(&st);
  cud = cud_ = cud0 = cud1 = cud2 = cud3 = cud4 = cud5 = cud6 = cud7 = cud8 = cud9 = 0;
  return result;
}
