// Receiver expansion of the composed-mail writer: the To, Cc and Bcc lists become one array of
// plain receivers. A list entry is an address, or (for a logged-in sender) a private [group] or
// common $group$ of the address books, a {group-tree} folder, a /mailing list/, a !section! of
// the common address list, or for a relay mailing the relay-mailing receiver list. Duplicates
// drop without regard to case (a hashed set, so large lists stay fast); the receiver history of
// the sender keeps the newest addresses written to.
//
// Error contract: see compose_run.h. Group-tree paths that climb or leave ./data/group/, list
// names that are no safe path names and files that cannot be opened end the mail with their
// page; a token without an address is skipped silently; the history is best effort.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cgi.h"
#include "charset.h"
#include "compose_run.h"
#include "config.h"
#include "language_pack.h"
#include "log.h"
#include "mailing_list_text.h"
#include "path_check.h"
#include "queue_heads.h"
#include "receiver_field.h"
#include "relay_mailing.h"
#include "rootsession.h"
#include "store_paths.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

std::string Fixed(const char *text, size_t size) { return std::string(text, strnlen(text, size)); }

std::string ServerDomain() { return Fixed(rootsession.DOMAINNAME, sizeof rootsession.DOMAINNAME); }

std::string Lower(std::string s) {
  for (char &c : s) {
    c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return s;
}

// The limit of the receiver array: MAXRECEIVER for a loaded account that is no mailing-list
// user, else KXRCVQTYLIMIT.
size_t ReceiverLimit(CGI *cgi) {
  int64_t limit = KXRCVQTYLIMIT;
  if (cgi->valideuserdata == 1 && cgi->session != nullptr && cgi->session->ListMailing == 0) {
    limit = rootsession.MAXRECEIVER;
  }
  return static_cast<size_t>(limit >= 1 ? limit : 1);
}

void Progress(CGI *cgi, long printoption, const char *format, const char *address) {
  if ((printoption & COMPOSE_PRINT_RECEIVERS) != 0 && PRINTMAKE != 0) {
    cgi->sock_printf(format, address);
    cgi->sock_putstring("<br>\n");
  }
}

}  // namespace

std::string ComposeUserId(CGI *cgi) {
  if (cgi->ID != nullptr && IsSafePathName(cgi->ID, PATHNAME_ID)) {
    return Lower(cgi->ID);
  }
  return std::string();
}

bool ComposeProgress(const ComposeRun &run, int32_t bit) { return (run.smd->printoption & bit) != 0 && PRINTMAKE != 0; }

void ComposeErrorPage(CGI *cgi, const ComposeRun &run, const char *text) {
  if (run.smd->printoption != 0) {
    cgi->ErrorPage(text);
  }
}

std::string ComposeNumberText(int32_t num, int64_t n) {
  char out[1024];
  std::snprintf(out, sizeof out, LPS(num), static_cast<int>(n));
  return out;
}

long CGI::CreateMail_AddEmail(const char *token, const char *recvname, long *MaxReceiver, long *MaxRcvPart,
                              long recvmailsize, RECVMAIL *rm, long printoption, long sameflag) {
  (void)recvmailsize;
  if (token == nullptr) {
    return -1;
  }
  std::string text = ComposeOneLine(token);
  if (text.find('@') == std::string::npos) {
    text += std::string("@") + rootsession.DOMAINNAME;
  }
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  // Read whole before any cut: a piece of a longer address would be another one.
  const char *address = GetEmail(buf.data());
  if (address == nullptr || std::strlen(address) >= sizeof rm->RecvMail) {
    return -1;
  }
  const size_t limit = composerun != nullptr ? composerun->limit : ReceiverLimit(this);
  if (static_cast<size_t>(*MaxReceiver) >= limit) {
    if ((printoption & COMPOSE_PRINT_RECEIVERS) != 0 && PRINTMAKE != 0) {
      sock_putstring("<br>\n");
    }
    if (printoption != 0 && (composerun == nullptr || !composerun->limitshown)) {
      ErrorPage(LPS(153));
    }
    if (composerun != nullptr) {
      composerun->limitshown = 1;
    }
    return 1;
  }
  const std::string key = Lower(address);
  if (!sameflag) {
    bool duplicate = false;
    if (composerun != nullptr) {
      duplicate = composerun->seen.count(key) != 0;
    } else {
      for (long i = 0; i < *MaxReceiver && !duplicate; ++i) {
        duplicate = strcasecmp(rm[i].RecvMail, address) == 0;
      }
    }
    if (duplicate) {
      Progress(this, printoption, LPS(28), address);
      return 0;
    }
  }
  if (composerun != nullptr) {
    composerun->seen.insert(key);
  }
  RECVMAIL &r = rm[*MaxReceiver];
  (void)safestrlcpy(r.RecvMail, address);
  const std::string name = ComposeOneLine(recvname);
  (void)safestrlcpy(r.RecvName, name.substr(0, CutStoredText(name, sizeof r.RecvName - 1)).c_str());  // whole characters
  ++*MaxReceiver;
  ++*MaxRcvPart;
  Progress(this, printoption, LPS(27), address);
  return 0;
}

namespace {

// Appends one receiver to the run's array (grown to the limit as needed); the AddEmail result.
long AddReceiver(CGI *cgi, ComposeRun &run, long *part, const char *token, const char *name, long sameflag) {
  if (run.rm.size() < static_cast<size_t>(run.total) + 1 && static_cast<size_t>(run.total) < run.limit) {
    run.rm.resize(static_cast<size_t>(run.total) + 1);
  }
  return cgi->CreateMail_AddEmail(token, name, &run.total, part, static_cast<long>(run.limit), run.rm.data(),
                                  run.smd->printoption, sameflag);
}

// Private ([) or common ($) address group: LPS(51) names the whole book. 0 or -2.
int32_t AddAddressGroup(CGI *cgi, ComposeRun &run, long *part, const std::string &name, bool common) {
  USERDATA &u = cgi->userdata;
  SECTION600 *groups = common ? u.section600c : u.section600;
  SECTION700 *entries = common ? u.section700c : u.section700;
  const int32_t ngroups = groups != nullptr ? (common ? u.section600chead : u.section600head).AtomNum : 0;
  const int32_t nentries = entries != nullptr ? (common ? u.section700chead : u.section700head).AtomNum : 0;
  const bool all = name == LPS(51);
  int32_t number = -1;
  for (int32_t i = 0; i < ngroups && !all; ++i) {
    groups[i].GroupName[sizeof groups[i].GroupName - 1] = '\0';
    (void)replacespace(groups[i].GroupName, '_');
    if (name == groups[i].GroupName) {
      number = i + 1;
    }
  }
  for (int32_t i = 0; i < nentries; ++i) {
    if (!all && entries[i].Group != number) {
      continue;
    }
    const std::string email(entries[i].Email, strnlen(entries[i].Email, sizeof entries[i].Email));
    const std::string nm(entries[i].Name, strnlen(entries[i].Name, sizeof entries[i].Name));
    if (AddReceiver(cgi, run, part, email.c_str(), nm.c_str(), 0) == 1) {
      return -2;
    }
  }
  return 0;
}

// One member file of the group tree: the account's address and name.
long AddTreeMember(CGI *cgi, ComposeRun &run, long *part, const char *id) {
  char pw[16] = {};
  char name[40] = {};
  char domain[64] = {};
  std::string address = std::string(id) + "@" + rootsession.DOMAINNAME;
  std::string shown;
  if (cgi->ReadUserDataBrief(id, pw, name, domain) != 0) {
    std::memset(pw, 0, sizeof pw);
    name[sizeof name - 1] = '\0';
    domain[sizeof domain - 1] = '\0';
    shown = name;
    if (domain[0] != '\0') {
      address = std::strchr(domain, '@') != nullptr ? std::string(domain) : std::string(id) + "@" + domain;
    }
  }
  return AddReceiver(cgi, run, part, address.c_str(), ComposeNameTrimmed(shown).c_str(), 0);
}

}  // namespace

long CGI::ScanUserDeepGroupTree(const char *folder, long *MaxReceiver, long *MaxRcvPart, long recvmailsize,
                                RECVMAIL *rm, long printoption) {
  (void)MaxReceiver;
  (void)recvmailsize;
  (void)rm;
  (void)printoption;
  if (composerun == nullptr || folder == nullptr) {
    return 0;
  }
  DIR *d = opendir(folder);
  if (d == nullptr) {
    return 0;
  }
  std::vector<std::string> folders;
  std::vector<std::string> members;
  while (struct dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    struct stat st {};
    // Links are not followed: the walk stays below ./data/group/.
    if (name == "." || name == ".." || lstat((std::string(folder) + name).c_str(), &st) != 0) {
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      folders.push_back(name);
    } else if (S_ISREG(st.st_mode) && IsSafePathName(name.c_str(), PATHNAME_ID)) {
      members.push_back(name);
    }
  }
  closedir(d);
  std::sort(folders.begin(), folders.end());
  std::sort(members.begin(), members.end());
  for (const std::string &m : members) {
    if (AddTreeMember(this, *composerun, MaxRcvPart, m.c_str()) == 1) {
      return 1;
    }
  }
  for (const std::string &f : folders) {
    const std::string sub = std::string(folder) + f + "/";
    if (ScanUserDeepGroupTree(sub.c_str(), nullptr, MaxRcvPart, 0, nullptr, 0) == 1) {
      return 1;
    }
  }
  return 0;
}

long CGI::RetriveGroup(long gid, long *MaxReceiver, long *MaxRcvPart, long recvmailsize, RECVMAIL *rm,
                       long printoption) {
  // Group store groups are no receiver form; kept for the group store's own pages.
  (void)gid;
  (void)MaxReceiver;
  (void)MaxRcvPart;
  (void)recvmailsize;
  (void)rm;
  (void)printoption;
  return 0;
}

namespace {

// {path}: every account below the group-tree folder, when the path lies inside the sender's
// root group. 0, -1, -2 or -3.
int32_t AddGroupTree(CGI *cgi, ComposeRun &run, long *part, const std::string &path) {
  const std::string id = ComposeUserId(cgi);
  char code[256] = {};
  char tree[256] = {};
  if (id.empty() || GetGroupTreeInfo(id.c_str(), code, sizeof code, tree, sizeof tree) == 0) {
    ComposeErrorPage(cgi, run, LPS(155));
    return -1;
  }
  const size_t rootlen = std::strlen(tree);
  if (!IsSafeGroupTreePath(path.c_str()) || (rootlen > 0 && strncasecmp(path.c_str(), tree, rootlen) != 0)) {
    WriteLog(LOGFNw, 0, "U(%s): Group-tree receiver refused. (ID:%s)\n", cgi->ipstr != nullptr ? cgi->ipstr : "",
             id.c_str());
    ComposeErrorPage(cgi, run, LPS(155));
    return -3;
  }
  std::string folder = "./data/group/" + path;
  if (folder.back() != '/') {
    folder += '/';
  }
  return cgi->ScanUserDeepGroupTree(folder.c_str(), &run.total, part, 0, nullptr, 0) == 1 ? -2 : 0;
}

// /name/: the sender's personal mailing list, read by the one list reader (mailing_list_text.h).
// 0, -1, -2, or -3 after the page naming a line that holds no usable address (nothing is sent: no
// receiver is dropped unsaid).
int32_t AddMailingList(CGI *cgi, ComposeRun &run, long *part, const std::string &name) {
  const std::string id = ComposeUserId(cgi);
  std::string bytes;
  if (id.empty() || !IsSafePathName(name.c_str(), PATHNAME_ADDRESS) ||
      !ReadWholeFile(Lower("./data/userd/" + id + "/ml/" + name).c_str(), &bytes)) {
    ComposeErrorPage(cgi, run, LPS(155));
    return -1;
  }
  int32_t result = 0;
  (void)ReadMailingList(bytes, ServerDomain(), [&](const MailingListLine &l) {
    if (!l.usable) {
      char page[1024];
      std::snprintf(page, sizeof page, LPS(159), PageText(l.text.substr(0, CutStoredText(l.text, 255))).c_str());
      ComposeErrorPage(cgi, run, page);
      result = -3;
    } else if (AddReceiver(cgi, run, part, l.address.c_str(), l.name.c_str(), 0) == 1) {
      result = -2;
    }
    return result == 0;
  });
  return result;
}

// text trimmed, its blanks and tabs as '_': the form in which pages name groups and sections.
std::string ComposeUnderscored(const std::string &text) {
  std::string out = ComposeNameTrimmed(text);
  std::replace(out.begin(), out.end(), ' ', '_');
  return out;
}

// !section!: one section of the common address list. 0, -1 or -2.
int32_t AddCommonSection(CGI *cgi, ComposeRun &run, long *part, const std::string &name) {
  FILE *f = nullptr;
  if (cgi->valideuserdata == 1 && cgi->session != nullptr) {
    char domain[sizeof cgi->session->Domain + 1] = {};
    std::memcpy(domain, cgi->session->Domain, sizeof cgi->session->Domain);
    const char *at = std::strchr(domain, '@');
    const std::string which = at != nullptr ? std::string(at) : std::string("@") + domain;
    if (domain[0] != '\0' && IsSafePathName(which.c_str(), PATHNAME_ADDRESS)) {
      f = OpenLowerCased(("./data/comaddr" + which + ".dat").c_str(), "r");
    }
  }
  if (f == nullptr) {
    f = OpenLowerCased("./data/comaddr.dat", "r");
  }
  if (f == nullptr) {
    ComposeErrorPage(cgi, run, LPS(155));
    return -1;
  }
  char line[2048];
  int32_t section = -1;
  int32_t chosen = -2;
  while (GetLineFromCFG(f, line, sizeof line) != nullptr) {
    if (line[0] == '[') {
      ++section;
      std::string head = line + 1;
      head = head.substr(0, head.find(']'));
      // The pages offer a section's name with its blanks as '_'; either form chooses it.
      if (strcasecmp(ComposeUnderscored(head).c_str(), ComposeUnderscored(name).c_str()) == 0 &&
          (chosen < 0 || chosen == section - 1)) {
        chosen = section;
      } else if (chosen >= 0) {
        break;
      }
      continue;
    }
    if (section < 0 || section != chosen) {
      continue;
    }
    std::string entry = line;
    const size_t tab = entry.find('\t');
    entry = entry.substr(0, tab != std::string::npos ? tab : entry.find(' '));
    if (AddReceiver(cgi, run, part, entry.c_str(), nullptr, 0) == 1) {
      safefclose(f);
      return -2;
    }
  }
  safefclose(f);
  return 0;
}

// Any token of a relay mailing: the receiver list of RM (RelayListToSend), its lines appended to
// the stored copy's head as status lines. 0, -1 or -2.
int32_t AddRelayList(CGI *cgi, ComposeRun &run, long *part) {
  SMTPMAILDATA &m = *run.smd;
  m.RM[sizeof m.RM - 1] = '\0';
  const std::string listpath = RelayListToSend(m.RM);
  FILE *f = IsSafePathName(m.RM, PATHNAME_ADDRESS) ? simplefopen(listpath.c_str(), "r") : nullptr;
  if (f == nullptr) {
    ComposeErrorPage(cgi, run, LPS(155));
    return -1;
  }
  std::string copyhead;
  if (m.ReSend == 0 && m.OrgMailIndex >= 0) {
    char body[MAILPATH_SIZE];
    char head[MAILPATH_SIZE];
    const std::string id = ComposeUserId(cgi);
    if (!id.empty() && MakeRealMailFolder(id.c_str(), nullptr, 0, 0, m.OrgMailIndex, QUEUE_NONE, body, head, 0)) {
      copyhead = head;
    }
  }
  char line[2048];
  int32_t skipped = 0;
  int32_t result = 0;
  std::string lines;
  while (result == 0 && GetLineFromCFG(f, line, sizeof line) != nullptr) {
    if (skipped < 4) {
      ++skipped;
      continue;
    }
    std::string address;
    std::string nm;
    if (!SplitListLine(line, ServerDomain(), &address, &nm)) {
      continue;
    }
    if (AddReceiver(cgi, run, part, address.c_str(), nm.c_str(), 1) == 1) {
      result = -2;
      break;
    }
    lines += "?" + ComposeOneLine(address.c_str()) + "(" + ComposeOneLine(nm.c_str()) + ") 0000000000\r\n";
  }
  safefclose(f);
  if (!copyhead.empty() && !lines.empty() && !AppendHeadLines(copyhead.c_str(), lines)) {
    WriteLog(LOGFNe, 0, "System: Receiver lines could not be added to a stored copy. (fn:%d)\n", m.OrgMailIndex);
  }
  if (result == 0 && m.MailType == MAILTYPE_OUTGOING) {
    (void)unlink(listpath.c_str());
  }
  return result;
}

// The empty history file of an address the sender wrote to (best effort).
void TouchHistory(CGI *cgi, const std::string &typed, const char *address) {
  const std::string id = ComposeUserId(cgi);
  if (id.empty()) {
    return;
  }
  const std::string folder = "./history/receiver/" + id + "/";
  MakeFolderIfMissing("./history", 0777);
  MakeFolderIfMissing("./history/receiver", 0777);
  MakeFolderIfMissing(folder.c_str(), 0777);
  const bool typedok = !typed.empty() && typed[0] != '.' && typed.find_first_of("/\\") == std::string::npos;
  const std::string name = Lower(typedok ? typed : std::string(address));
  if (!IsSafePathName(name.c_str(), PATHNAME_ADDRESS)) {
    return;
  }
  FILE *f = std::fopen((folder + name).c_str(), "wb");
  if (f != nullptr) {
    std::fclose(f);
    (void)utimensat(AT_FDCWD, (folder + name).c_str(), nullptr, 0);
  }
}

// A plain item: its address and display name. 0, -2, or -3 after the page naming an item that
// holds no usable address (the whole mail is refused: nothing is made of words joined).
int32_t AddPlain(CGI *cgi, ComposeRun &run, long *part, const char *token) {
  std::string address;
  std::string name;
  if (!ReadReceiverItem(token, ServerDomain(), &address, &name)) {
    const std::string line = ComposeOneLine(token);
    const std::string shown = PageText(line.substr(0, CutStoredText(line, 255)));
    char text[1024];
    std::snprintf(text, sizeof text, LPS(159), shown.c_str());
    ComposeErrorPage(cgi, run, text);
    return -3;
  }
  const long r = AddReceiver(cgi, run, part, address.c_str(), ComposeNameTrimmed(name).c_str(), 0);
  if (r == 1) {
    return -2;
  }
  if (r == 0 && run.smd->MailType == MAILTYPE_OUTGOING) {
    TouchHistory(cgi, address, address.c_str());
  }
  return 0;
}

// One token by its form. 0 or the result that ends the mail.
int32_t AddToken(CGI *cgi, ComposeRun &run, long *part, char *token) {
  const SMTPMAILDATA &m = *run.smd;
  if (m.RelayMailing) {
    return AddRelayList(cgi, run, part);
  }
  const char first = token[0];
  const char *closers = "]$}/!";
  const char *forms = "[${/!";
  const char *form = m.UsingID && first != '\0' ? std::strchr(forms, first) : nullptr;
  if (form == nullptr) {
    return AddPlain(cgi, run, part, token);
  }
  std::string name = token + 1;
  name = name.substr(0, name.find(closers[form - forms]));
  switch (first) {
    case '[':
      return AddAddressGroup(cgi, run, part, name, false);
    case '$':
      return AddAddressGroup(cgi, run, part, name, true);
    case '{':
      return AddGroupTree(cgi, run, part, name);
    case '/':
      return AddMailingList(cgi, run, part, name);
    default:
      return AddCommonSection(cgi, run, part, name);
  }
}

// Which token forms make the mail one of separate delivery.
bool SetsSeparate(const SMTPMAILDATA &m, char first) {
  return !m.RelayMailing && m.UsingID && first != '\0' && std::strchr("[$/!", first) != nullptr;
}

int32_t ExpandList(CGI *cgi, ComposeRun &run, const char *list, long *part) {
  if (list == nullptr) {
    return 0;
  }
  for (const std::string &item : SplitReceiverField(list)) {
    std::vector<char> buf(item.begin(), item.end());
    buf.push_back('\0');
    if (SetsSeparate(*run.smd, buf[0])) {
      run.smd->SepReceiver = 1;
    }
    const int32_t r = AddToken(cgi, run, part, buf.data());
    if (r != 0) {
      return r;
    }
    if (run.smd->RelayMailing) {
      return 0;
    }
  }
  return 0;
}

// Keeps the COMPOSE_HISTORY_KEEP newest files of the sender's history folder.
void PruneHistory(CGI *cgi) {
  const std::string id = ComposeUserId(cgi);
  if (id.empty()) {
    return;
  }
  const std::string folder = "./history/receiver/" + id + "/";
  DIR *d = opendir(folder.c_str());
  if (d == nullptr) {
    return;
  }
  struct Entry {
    int64_t sec, nsec;
    std::string name;
  };
  std::vector<Entry> entries;
  while (struct dirent *e = readdir(d)) {
    struct stat st {};
    if (entries.size() < COMPOSE_HISTORY_SCAN && lstat((folder + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      entries.push_back({st.st_mtim.tv_sec, st.st_mtim.tv_nsec, e->d_name});
    }
  }
  closedir(d);
  std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
    return a.sec != b.sec ? a.sec > b.sec : (a.nsec != b.nsec ? a.nsec > b.nsec : a.name < b.name);
  });
  for (size_t i = COMPOSE_HISTORY_KEEP; i < entries.size(); ++i) {
    (void)unlink((folder + entries[i].name).c_str());
  }
}

}  // namespace

int32_t ExpandReceivers(CGI *cgi, ComposeRun &run) {
  SMTPMAILDATA &m = *run.smd;
  run.limit = ReceiverLimit(cgi);
  run.rm.assign(1, RECVMAIL{});
  int32_t r = ExpandList(cgi, run, m.To, &run.to);
  if (r == 0 && !m.RelayMailing) {
    r = ExpandList(cgi, run, m.Cc, &run.cc);
  }
  if (r == 0 && !m.RelayMailing) {
    r = ExpandList(cgi, run, m.Bcc, &run.bcc);
  }
  PruneHistory(cgi);
  if (r != 0) {
    return r;
  }
  if (m.MailType == MAILTYPE_OUTGOING && run.total == 0) {
    ComposeErrorPage(cgi, run, LPS(155));
    return -3;
  }
  // The account's receivers per mail count the whole mail: a mass mail's parts would each pass.
  if (m.MailType == MAILTYPE_OUTGOING && m.UsingID && rootsession.SENDLIMIT && cgi->session != nullptr &&
      cgi->session->SingleSendQty > 0 && run.total > cgi->session->SingleSendQty) {
    WriteLog(LOGFNw, cgi->logtracetag, "U(%s): Mail refused: receivers over the single sending limit. (ID:%s rcv:%d)\n",
             cgi->ipstr != nullptr ? cgi->ipstr : "", cgi->ID != nullptr ? cgi->ID : "", static_cast<int>(run.total));
    const std::string text = std::string(LPS(801)) + " Allowed single sender qty is over";
    ComposeErrorPage(cgi, run, text.c_str());
    return -3;
  }
  run.rm.resize(static_cast<size_t>(run.total) > 0 ? static_cast<size_t>(run.total) : 1);
  m.ReceiverQty = static_cast<int32_t>(run.total);
  m.ListCheck = run.total > rootsession.LISTSEND ? 1 : 0;
  m.MultiCheck = (m.RelayMailing || run.total >= 2 || REFUSECHECK == 2) ? 1 : 0;
  return 0;
}
