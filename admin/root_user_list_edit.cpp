// The console's bulk account editor (Job RootUserListEdit). Without OK it shows every setting of
// bulk_edit.h with a selector box in front of it, carrying the chosen accounts on (AllAcc or
// Check<id>). With OK it checks the selected values once, before the first account: a refused
// value gives one field error (code 1 remotely) and changes nothing. Then each chosen account is
// changed under its lock, one progress line each, and ./data/boardgroup.dat is raised once when a
// board group was set. An ID that is not a plain name is reported and never looked at.
//
// The accounts go in batches (store/section_batch.h): of the sections the selected settings live
// in, only a file whose bytes change is written, the batch's files and folders are synced
// together, and its progress lines are printed once they are on the disk.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "account_edit.h"
#include "account_list.h"
#include "account_removal.h"
#include "bulk_edit.h"
#include "cgi.h"
#include "config.h"
#include "control_client.h"
#include "durable_files.h"
#include "language_pack.h"
#include "log.h"
#include "process.h"
#include "section_batch.h"
#include "template_engine.h"
#include "user_store.h"
#include "wrappers.h"

namespace {

const char *Text(const char *s) { return s != nullptr ? s : ""; }

const char *Posted(void *ctx, const char *name) { return static_cast<CGI *>(ctx)->search(name); }

bool SmsOffered() { return COOLSMSID[0] != '\0' && COOLSMSPW[0] != '\0'; }

// The hint after a text input.
std::string Hint(const BulkSetting &s, bool english) {
  char out[96] = {};
  const std::string f = s.field;
  if (f == "MaxMail") {
    std::snprintf(out, sizeof out, "(Normal:1000, Max:%d)", MAXACCMAIL);
  } else if (f == "MaxDirectory") {
    return "(Normal:10, Max:100)";
  } else if (f == "MaxAddress") {
    return "(Normal:100, Max:10000)";
  } else if (f == "MaxGroup") {
    return "(Normal:10, Max:1000)";
  } else if (f == "MaxPop") {
    return "(Normal:5, Max:1000)";
  } else if (f == "MaxFilter" || f == "MaxReject") {
    return "(Normal:100, Max:1000)";
  } else if (f == "TotalDiskSize") {
    return "MB (Normal:10, Max:2000000)";
  } else if (f == "SingleSendQty" || f == "MaxDaySendQty") {
    return "(Max:10000)";
  } else if (f == "SingleSendSize") {
    return "KB (Max:2000000)";
  } else if (f == "MaxDaySendCapa") {
    return "KB (Mac:2000000)";
  } else if (f == "MaxUser") {
    std::snprintf(out, sizeof out, english ? "(Max:%d)" : "(\xc3\xd6\xb4\xeb:%d)", MIDMAXUSER);
  } else if (f == "MaxCapa") {
    std::snprintf(out, sizeof out, english ? "MB (Max:%d)" : "MB (\xc3\xd6\xb4\xeb:%d)", MIDMAXCAPA);
  }
  return out;
}

BulkTextId NoteOf(BulkKind k) {
  switch (k) {
    case BULK_SECTION_MAX:
      return BT_NOTE_MAXIMUM;
    case BULK_DISK:
      return BT_NOTE_DISK;
    case BULK_CLAMP_ZERO:
      return BT_NOTE_ZERO;
    case BULK_MID_USER:
    case BULK_MID_CAPA:
      return BT_NOTE_MID;
    case BULK_CHECK:
    case BULK_CHECK_INVERTED:
      return BT_NOTE_CHECK;
    case BULK_DAYS:
      return BT_NOTE_DAYS;
    default:
      return BT_NOTE_WHOLE;
  }
}

void PrintInput(CGI *cgi, const BulkSetting &s, bool english) {
  char label[TEMPLATE_ESCAPED_SIZE];
  switch (s.kind) {
    case BULK_CHECK:
    case BULK_CHECK_INVERTED:
      cgi->sock_printf("<input type=\"checkbox\" name=\"%s\" value=\"1\">", s.field);
      return;
    case BULK_DAYS:
      cgi->sock_printf("<select name=\"%s\">", s.field);
      for (int d = 0; d <= 28; ++d) {
        if (d <= 7 || d % 7 == 0) {
          cgi->sock_printf("<option value=\"%d\">%d</option>", d, d);
        }
      }
      cgi->sock_putstring("</select>");
      return;
    case BULK_LEVEL:
      cgi->sock_printf("<select name=\"%s\">", s.field);
      for (int v = 0; v <= 2; ++v) {
        cgi->sock_printf("<option value=\"%d\">%s</option>", v, EscapeTemplateValue(LPS(492 + v), label, sizeof label));
      }
      cgi->sock_putstring("</select>");
      return;
    case BULK_BYTE:  // the state
      cgi->sock_putstring("<select name=\"state\">");
      for (int v = 0; v <= 3; ++v) {
        cgi->sock_printf("<option value=\"%d\">%s</option>", v, EscapeTemplateValue(LPS(411 + v), label, sizeof label));
      }
      cgi->sock_putstring("</select>");
      return;
    default:
      cgi->sock_printf("<input type=\"text\" name=\"%s\" maxlength=\"15\" size=\"10\"> %s", s.field,
                       Hint(s, english).c_str());
      return;
  }
}

void ShowEditor(CGI *cgi) {
  const bool english = SPECLANGUAGE != 0;
  cgi->PrintCommonHTMLHead();
  cgi->sock_printf("<script type=\"text/javascript\" src=\"%s/images/rootaccount.js\"></script>\r\n"
                   "%s<form name=\"form_acc\" method=\"post\" action=\"/%s\">\r\n"
                   "<input type=\"hidden\" name=\"Job\" value=\"RootUserListEdit\">\r\n"
                   "<input type=\"hidden\" name=\"OK\" value=\"Save\">\r\n",
                   IMGHOST, ConsoleHeading(cgi).c_str(), PGNAME);
  cgi->PrintConsoleTokenField();
  if (cgi->search("AllAcc") != nullptr) {
    cgi->sock_putstring("<input type=\"hidden\" name=\"AllAcc\" value=\"1\">\r\n");
  } else {
    for (const std::string &id : ChosenAccounts(cgi, false)) {
      if (AccountIdAcceptable(id.c_str())) {
        cgi->sock_printf("<input type=\"hidden\" name=\"Check%s\" value=\"1\">\r\n", id.c_str());
      }
    }
  }
  cgi->sock_putstring("<table class=\"console\">\r\n");
  for (int32_t g = 0; g < BULK_GROUPS; ++g) {
    if (g == BULK_GROUPS - 1 && !SmsOffered()) {
      continue;  // the extra group holds the SMS rows only
    }
    cgi->sock_printf("<tr><th colspan=\"3\">%s</th></tr>\r\n", BulkGroupTitle(g, english));
    for (size_t i = 0; i < kBulkSettingCount; ++i) {
      const BulkSetting &s = kBulkSettings[i];
      if (s.group != g) {
        continue;
      }
      cgi->sock_printf("<tr><td><input type=\"checkbox\" name=\"%s\"></td><td>%s</td><td>", s.selector,
                       english ? s.en : s.ko);
      PrintInput(cgi, s, english);
      cgi->sock_putstring("</td></tr>\r\n");
    }
  }
  cgi->sock_printf("</table>\r\n</form>\r\n"
                   "<p><a href=\"javascript:document.form_acc.submit()\"><img src=\"%s/images/rootbutsave.gif\" "
                   "alt=\"%s\"></a> <a href=\"javascript:helpview()\">?</a></p>\r\n"
                   "<div id=\"help_print\" style=\"display:none\">\r\n<p>%s</p>\r\n",
                   IMGHOST, BulkText(BT_SAVE, english), BulkText(BT_ONLY_SELECTED, english));
  for (size_t i = 0; i < kBulkSettingCount; ++i) {
    const BulkSetting &s = kBulkSettings[i];
    if (s.group == BULK_GROUPS - 1 && !SmsOffered()) {
      continue;
    }
    cgi->sock_printf("<p>%s: %s</p>\r\n", english ? s.en : s.ko, BulkText(NoteOf(s.kind), english));
  }
  cgi->sock_putstring("<a href=\"javascript:helpclose()\">x</a></div>\r\n");
  cgi->PrintCommonHTMLTail();
}

long Refuse(CGI *cgi, const FieldRefusal &why) {
  if (cgi->cmd_flag != 0) {
    return cgi->ReturnCMD(0, 1, "Valid parameter requested");
  }
  if (why.kind == FIELD_LENGTH) {
    cgi->ReadVarErr(why.value.c_str(), why.name.c_str(), why.min, why.max);
    return 0;
  }
  char text[256];
  std::snprintf(text, sizeof text, EditText(ET_WRAP), why.name.c_str());
  return EditRefuse(cgi, 0, 1, "Valid parameter requested", text);
}

void ReadMaxima(const USERDATA &ud, SectionMaxima *m) {
  m->max[2] = ud.section200head.MaxAtomNum;
  m->max[3] = ud.section300head.MaxAtomNum;
  m->max[5] = ud.section500head.MaxAtomNum;
  m->max[6] = ud.section600head.MaxAtomNum;
  m->max[7] = ud.section700head.MaxAtomNum;
  m->max[8] = ud.section800head.MaxAtomNum;
  m->max[9] = ud.section900head.MaxAtomNum;
}

void WriteMaxima(const SectionMaxima &m, USERDATA *ud) {
  ud->section200head.MaxAtomNum = m.max[2];
  ud->section300head.MaxAtomNum = m.max[3];
  ud->section500head.MaxAtomNum = m.max[5];
  ud->section600head.MaxAtomNum = m.max[6];
  ud->section700head.MaxAtomNum = m.max[7];
  ud->section800head.MaxAtomNum = m.max[8];
  ud->section900head.MaxAtomNum = m.max[9];
}

// Writes the board group's common capacity file, unless it holds that value already.
void WriteCommonCapa(int32_t boardgroup, int64_t kb) {
  const std::string path = std::string(WEBDIR) + "common[" + std::to_string(boardgroup) + "]_capa.max";
  const std::string text = std::to_string(kb);
  std::vector<uint8_t> now;
  if (ReadFileBytes(path.c_str(), &now) && std::string(now.begin(), now.end()) == text) {
    return;
  }
  (void)WriteDurableFile(path.c_str(), text.data(), text.size(), 0);  // passed over when it fails
}

// A batch of the editor: its accounts' locks are held from their load to its commit, so it stays
// well within the time after which another web process may take a held lock over.
constexpr size_t kBatchAccounts = 128;
constexpr int64_t kBatchMs = 500;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One chosen account of a batch: the name shown, and whether it holds its lock until the commit.
struct BulkRow {
  std::string shown;
  std::string id;
  int32_t account = -1;  // its number in the batch; -1 when never staged
  bool locked = false;
  bool ok = false;
};

void Release(BulkRow *row) {
  (void)UnlockUser(row->id.c_str());
  row->locked = false;
}

// Applies the plan to one account under its lock and stages what changed; the lock is kept when
// something was staged (released at the commit), else given back at once.
void EditOne(BulkRow *row, const std::vector<BulkChoice> &plan, SectionBatch *batch, const UserStoreEnv &env) {
  const char *id = row->id.c_str();
  if (LockUser(id, g_account_lock_tries) < 1) {
    return;
  }
  row->locked = true;
  USERDATA ud{};
  UserDirty dirty;
  UserLoadOptions options;
  options.common = 0;        // the common address book is not the editor's
  options.write_back = 0;    // repairs go out only in the sections the settings change
  options.mail_records = 0;  // the index's head is all it changes
  if (LoadUserSections(id, &ud, &dirty, options, env) != 0 || ud.section100 == nullptr) {
    FreeUserSections(&ud);
    Release(row);
    return;
  }
  SectionMaxima maxima;
  ReadMaxima(ud, &maxima);
  BulkSideEffects side;
  ApplyBulkEdit(plan, ud.section100, &maxima, &side);
  WriteMaxima(maxima, &ud);
  if (side.capa_write) {
    WriteCommonCapa(side.boardgroup, side.capa_kb);
  }
  row->account = batch->Begin(id);
  const std::string max = std::string("./data/userd/") + id + "/800/800.max";
  // Only the sections the settings live in, so that one setting changes one section file of the
  // account, which a kill at any moment leaves old or new; the mirror of the mailbox limit follows
  // its section. The loader's repairs of other sections wait for the account's next save.
  UserDirty touched;
  for (const BulkChoice &c : plan) {
    touched.Mark(c.setting->kind == BULK_SECTION_MAX ? c.setting->arg : 1);
  }
  row->ok = batch->StageSections(id, &ud, touched) &&
            (::access(max.c_str(), F_OK) != 0 || batch->StageFile(max, std::to_string(maxima.max[8])));
  FreeUserSections(&ud);
  if (!batch->Staged(row->account)) {
    Release(row);  // nothing of it waits for the commit
  }
}

// Commits the batch, gives back its locks and prints its rows; the count of accounts changed.
int32_t FinishBatch(CGI *cgi, SectionBatch *batch, std::vector<BulkRow> *rows) {
  const std::vector<char> done = batch->Commit();
  int32_t changed = 0;
  for (BulkRow &row : *rows) {
    if (row.locked) {
      Release(&row);
    }
    row.ok = row.ok && row.account >= 0 && done[static_cast<size_t>(row.account)] != 0;
    changed += row.ok ? 1 : 0;
    cgi->sock_putstring(row.shown.c_str());
    cgi->sock_putstring(row.ok ? " modify<br>\r\n" : " <b>ERROR</b><br>\r\n");
  }
  rows->clear();
  return changed;
}

// Raises ./data/boardgroup.dat to the board group set, when it is higher.
void RaiseBoardGroupMax(const std::vector<BulkChoice> &plan) {
  for (const BulkChoice &c : plan) {
    if (std::strcmp(c.setting->field, "BoardGroup") == 0 && c.value > ReadBoardGroupMax()) {
      (void)WriteBoardGroupMax(c.value);
    }
  }
}

}  // namespace

long CGI::ProcessRootUserListEdit() {
  if (search("OK") == nullptr) {
    if (cmd_flag == 0) {
      ShowEditor(this);
    }
    return 1;
  }
  std::vector<BulkChoice> plan;
  FieldRefusal why;
  if (!CheckBulkEdit(Posted, this, ServerAccountFieldLimits(), &plan, &why)) {
    return Refuse(this, why);
  }
  PrintBriefHTMLHead();
  UserStoreEnv env = ServerUserStoreEnv();
  env.trace = logtracetag;
  SectionBatch batch(env);
  std::vector<BulkRow> rows;
  int32_t tried = 0;
  int32_t changed = 0;
  int64_t opened = 0;  // when the batch's first lock was taken
  for (const std::string &given : ChosenAccounts(this, true)) {
    tried += 1;
    BulkRow row;
    char id[ACCOUNT_ID_MAX + 2] = {};
    if (given.size() > ACCOUNT_ID_MAX || !safestrlcpy(id, given.c_str()) || !AccountIdAcceptable(id)) {
      char shown[TEMPLATE_ESCAPED_SIZE];
      row.shown = EscapeTemplateValue(given.substr(0, 64).c_str(), shown, sizeof shown);
    } else {
      makelo(id);
      row.shown = row.id = id;
      if (rows.empty()) {
        opened = NowMs();
      }
      EditOne(&row, plan, &batch, env);
    }
    rows.push_back(row);
    // Locks are held from the load to the commit: a batch stays short.
    if (rows.size() >= kBatchAccounts || NowMs() - opened >= kBatchMs) {
      changed += FinishBatch(this, &batch, &rows);
    }
  }
  changed += FinishBatch(this, &batch, &rows);
  RaiseBoardGroupMax(plan);
  sock_printf("List modify %d/%d IDs END<br>\r\n", changed, tried);
  WriteLog(LOGFNw, 0, "R(%s): Change users environment variable.\n", Text(ipstr));
  return 1;
}
