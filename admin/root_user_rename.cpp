// The rename of an account from the console's account editor (NewID).
//
// The old ID's lock is held from the editor's entry to the end, so deliveries, POP3 and web
// sessions of the old ID wait and then meet an account that no longer exists. Every refusal is
// checked before the first move (new account file, a leftover path of the new ID, the new
// address being a virtual address, an unreadable virtual-address table); then the folders move,
// the virtual-address pair follows, and the account file moves last without replacing one. A
// failing step puts back what moved and restores the table, so the old account stays whole.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "account_edit.h"
#include "account_fields.h"
#include "account_rename.h"
#include "cgi.h"
#include "config.h"
#include "control_client.h"
#include "language_pack.h"
#include "log.h"
#include "registration_addresses.h"
#include "rootsession.h"
#include "user_store.h"
#include "wrappers.h"

namespace {

const char *Text(const char *s) { return s != nullptr ? s : ""; }

bool FileExists(const std::string &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Test hook: the move function of the rename (MoveNoReplace when null).
MoveFunction g_rename_move = nullptr;

long CGI::RenameRootUser(char *id, const char *newid) {
  const std::string o = id;
  const std::string n = newid;
  const std::string account_from = "./data/user/" + o;
  const std::string account_to = "./data/user/" + n;
  if (const int32_t refusal = AccountIdRefusal(newid, true)) {
    return EditRefuse(this, refusal, 3, "ID is exist");
  }
  if (FileExists(account_to)) {
    return EditRefuse(this, 215, 3, "ID is exist");
  }
  // The table: read whole, the new ID's address checked, the pair moved in memory.
  std::vector<uint8_t> hostsbefore;
  const bool hostsexisted = FileExists("./data/hosts.data");
  if (!ReadHostData() || (hostsexisted && !ReadFileBytes("./data/hosts.data", &hostsbefore))) {
    ReleaseHostData();
    return EditRefuse(this, 0, 7, "Cannot write user information", EditText(ET_HOSTS));
  }
  const std::string newaddress = n + "@" + rootsession.DOMAINNAME;
  if (VaddrGet(newaddress.c_str()) != nullptr) {
    ReleaseHostData();
    return EditRefuse(this, 132, 13, "Email is exist");
  }
  // Every pair whose real address is the account follows it to the new ID.
  const bool pair = CarryPairs(this, id, newid) > 0;
  // Every move planned, every new path free, before the first move.
  std::vector<PathMove> moves;
  std::string conflict;
  if (!PlanAccountRename(id, newid, ReadRenameBases(id, EMLSTACK, WEBDIR), &moves, &conflict)) {
    ReleaseHostData();
    WriteLog(LOGFNw, 0, "R(%s): Change user ID refused: %s exists. (old:%s new:%s)\n", Text(ipstr), conflict.c_str(),
             id, newid);
    return EditRefuse(this, 215, 3, "ID is exist");
  }
  std::string failed;
  bool ok = RunMoves(moves, &failed, g_rename_move) == 1;
  if (ok && pair && !WriteHostData()) {
    failed = "./data/hosts.data";
    UndoMoves(moves, moves.size(), g_rename_move);
    ok = false;
  }
  ReleaseHostData();
  if (ok) {
    const MoveFunction mv = g_rename_move != nullptr ? g_rename_move : MoveNoReplace;
    if (!mv(account_from, account_to)) {
      failed = account_from;
      if (pair && hostsexisted) {
        (void)ReplaceFileWhole("./data/hosts.data", hostsbefore.data(), hostsbefore.size());
      } else if (pair) {
        (void)::unlink("./data/hosts.data");
      }
      UndoMoves(moves, moves.size(), g_rename_move);
      ok = false;
    }
  }
  if (!ok) {
    WriteLog(LOGFNw, 0, "R(%s): Change user ID failed and was undone. (old:%s new:%s step:%s)\n", Text(ipstr), id,
             newid, failed.c_str());
    char text[512];
    std::snprintf(text, sizeof text, EditText(ET_RENAME_FAILED), HtmlEscape(failed).c_str());
    return EditRefuse(this, 0, 7, "Cannot write user information", text);
  }
  // The old ID leaves the lock table: whoever waits on it finds no account afterwards.
  (void)DelUser(id);
  userlock_flag = 0;
  WriteLog(LOGFNw, 0, "R(%s): Change user ID. (old:%s new:%s)\n", Text(ipstr), id, newid);
  if (cmd_flag != 0) {
    return ReturnCMD(1, 0, "Success");
  }
  const std::string job = "RootUserEdit&ID=" + n;
  MessagePage(LPS(214), job.c_str());
  return 1;
}
