// The console's account import (Job RootUserImport): reads the last file uploaded with the request
// straight from the upload store (never under the client's file name) and, line by line, registers
// one account (ID, Password, Name, Domain) or, with DeleteAccs, deletes or re-states one
// (ID, State: -2 or less deletes, 0 or more sets the state).
//
// Every line is checked whole before anything of it is written (account_csv.h); a refused line
// writes nothing and is shown as "line N: ID: reason", on the page and in the fail list
// ./userlist_registerfail.txt or ./userlist_deletefail.txt, which ends with the count line.
// Registrations and deletions run one after the other; a failed line does not stop the import.
// Registrations go in batches (register_batch.h): their files are synced together, and the
// virtual-address table written once, before the closing count; an account whose files did not
// reach the disk is taken back and its line reported.
// Afterwards the account list page (IDs only) follows the report.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "account_csv.h"
#include "account_list.h"
#include "account_removal.h"
#include "cgi.h"
#include "charset.h"
#include "config.h"
#include "log.h"
#include "register_batch.h"
#include "template_engine.h"
#include "user_store.h"
#include "wrappers.h"

namespace {

const char *Text(const char *s) { return s != nullptr ? s : ""; }

// The upload store of the last file the request carried, with its length; false without one.
bool LastUpload(const MultiPart &mp, std::string *path, uint32_t *length) {
  if (mp.tempfn[0] == '\0') {
    return false;
  }
  for (int32_t i = mp.maxfile - 1; i >= 0; --i) {
    if (mp.filename[i] != nullptr && mp.filename[i][0] != '\0' && mp.filelength[i] > 2) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, "_%02d.file", static_cast<int>(i));
      *path = std::string(mp.tempfn) + suffix;
      *length = mp.filelength[i] - 2;  // the CR LF before the boundary is not the file's
      return true;
    }
  }
  return false;
}

// Reads lines of a file up to a byte limit; a line longer than IMPORT_LINE_MAX is reported as
// too long and only its start is kept.
class LineReader {
 public:
  LineReader(std::FILE *f, uint32_t limit) : f_(f), left_(limit) {}
  // The next line without its LF; false at the end.
  bool Next(std::string *line, bool *toolong) {
    line->clear();
    *toolong = false;
    bool any = false;
    for (;;) {
      if (pos_ >= got_) {
        if (left_ == 0 || f_ == nullptr) {
          return any;
        }
        const size_t want = left_ < sizeof buf_ ? left_ : sizeof buf_;
        got_ = safefread(buf_, 1, want, f_);
        pos_ = 0;
        if (got_ == 0) {
          left_ = 0;
          return any;
        }
        left_ -= static_cast<uint32_t>(got_);
      }
      any = true;
      const char c = buf_[pos_++];
      if (c == '\n') {
        return true;
      }
      if (line->size() <= IMPORT_LINE_MAX) {
        *line += c;
      } else {
        *toolong = true;
      }
    }
  }

 private:
  std::FILE *f_;
  uint32_t left_;
  char buf_[4096];
  size_t got_ = 0;
  size_t pos_ = 0;
};

// The ID to name in a report: the first field as read, or the start of the line.
std::string ShownId(const std::vector<std::string> &fields, const std::string &line) {
  std::string id = !fields.empty() ? fields[0] : line.substr(0, line.find_first_of(",\t"));
  if (id.size() > 64) {
    id.resize(64);
  }
  for (char &c : id) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      c = '?';
    }
  }
  return id;
}

// Registrations whose files are synced together.
constexpr size_t kBatchAccounts = 256;

// Points the registrations at the import's batch for the length of the import.
class BatchScope {
 public:
  explicit BatchScope(RegisterBatch *batch) { g_register_batch = batch; }
  ~BatchScope() { g_register_batch = nullptr; }
  BatchScope(const BatchScope &) = delete;
  BatchScope &operator=(const BatchScope &) = delete;
};

struct ImportRun {
  CGI *cgi;
  std::FILE *fail;
  bool english;
  int32_t processed = 0;
  int32_t succeeded = 0;
};

void Report(ImportRun *run, int32_t lineno, const std::string &id, ImportReason why) {
  const char *reason = ImportReasonText(why, run->english);
  char shown[TEMPLATE_ESCAPED_SIZE];
  run->cgi->sock_printf("line %d: %s: %s<br>\r\n", lineno, EscapeTemplateValue(id.c_str(), shown, sizeof shown),
                        reason);
  if (run->fail != nullptr) {
    const std::string text = "line " + std::to_string(lineno) + ": " + id + ": " + reason + "\r\n";
    (void)safefputs(text.c_str(), run->fail);
  }
}

ImportReason RegisterLine(CGI *cgi, const std::vector<std::string> &fields) {
  std::string id = fields[0];
  std::string pw = fields.size() > 1 ? fields[1] : "";
  std::string name = fields.size() > 2 ? fields[2] : "";
  std::string domain = fields.size() > 3 ? fields[3] : "";
  g_register_refusal = IMPORT_WRITE;
  const long ok = cgi->ProcessRootUserRegister(&id[0], &pw[0], &name[0], fields.size() > 3 ? &domain[0] : nullptr, 1);
  cgi->ID = nullptr;  // the registration pointed it at its own buffer
  return ok == 1 ? IMPORT_OK : static_cast<ImportReason>(g_register_refusal);
}

// A delete line that passed its checks: deletes or sets the state; the ID is printed.
ImportReason DeleteLine(CGI *cgi, const std::string &given, long state) {
  std::string id = given;
  makelo(&id[0]);
  if (!AccountFileExists(id.c_str())) {
    return IMPORT_NO_ACCOUNT;
  }
  if (state >= 0) {
    return cgi->WorkRootUserState(&id[0], state) == 1 ? IMPORT_OK : IMPORT_LOCKED;
  }
  switch (cgi->RemoveAccount(&id[0], 0)) {
    case ACCOUNT_REMOVED:
      return IMPORT_OK;
    case ACCOUNT_LOCKED:
      return IMPORT_LOCKED;
    default:
      return IMPORT_UNREADABLE;
  }
}

// The registrations of a batch are synced before their lines count; those taken back are reported.
void FinishBatch(ImportRun *run, RegisterBatch *batch) {
  for (const BatchAccount &a : batch->Finish(run->cgi)) {
    run->succeeded -= 1;
    Report(run, a.line, a.id, IMPORT_WRITE);
  }
}

void ImportLines(ImportRun *run, std::FILE *in, uint32_t length, bool deletemode) {
  LineReader reader(in, length);
  const size_t namemax = LONGNAME != 0 ? sizeof(SECTION100::NickName) - 1 : sizeof(SECTION100::Name) - 1;
  std::string line;
  bool toolong = false;
  std::vector<std::string> fields;
  RegisterBatch batch;
  BatchScope scope(deletemode ? nullptr : &batch);
  bool first = true;
  for (int32_t lineno = 1; reader.Next(&line, &toolong); ++lineno) {
    if (!ImportLineUsed(&line)) {
      continue;
    }
    fields.clear();
    if (first && !toolong && SplitImportLine(line, &fields) && ImportHeaderRow(fields)) {
      // A spreadsheet's titles: said, and passed over.
      Report(run, lineno, line.substr(0, CutStoredText(line, 64)), IMPORT_HEADER);
      first = false;
      continue;
    }
    first = false;
    run->processed += 1;
    fields.clear();
    ImportReason why = IMPORT_OK;
    long state = -1;
    if (toolong) {
      why = IMPORT_LINE_LONG;
    } else if (!SplitImportLine(line, &fields)) {
      why = IMPORT_QUOTE;
    } else {
      why = deletemode ? CheckDeleteLine(fields, &state) : CheckRegisterLine(fields, namemax);
    }
    if (why == IMPORT_OK && deletemode) {
      run->cgi->sock_printf("line %d: ", lineno);
      why = DeleteLine(run->cgi, fields[0], state);
      run->cgi->sock_putstring(why == IMPORT_OK ? (state >= 0 ? " state<br>\r\n" : " deleted<br>\r\n") : "<br>\r\n");
    } else if (why == IMPORT_OK) {
      batch.line = lineno;
      why = RegisterLine(run->cgi, fields);
    }
    if (why == IMPORT_OK) {
      run->succeeded += 1;
    } else {
      Report(run, lineno, ShownId(fields, line), why);
    }
    if (batch.Size() >= kBatchAccounts) {
      FinishBatch(run, &batch);
    }
  }
  FinishBatch(run, &batch);
}

}  // namespace

long CGI::ProcessRootUserImport() {
  const bool deletemode = search("DeleteAccs") != nullptr;
  PrintCommonHTMLHead();
  ImportRun run{this, nullptr, SPECLANGUAGE != 0};
  run.fail = OpenLowerCased(deletemode ? "./userlist_deletefail.txt" : "./userlist_registerfail.txt", "wb");
  std::string path;
  uint32_t length = 0;
  sock_putstring("<div class=\"import\">\r\n");
  if (LastUpload(mp, &path, &length)) {
    std::FILE *in = OpenLowerCased(path.c_str(), "rb");
    if (in != nullptr) {
      std::string data(length, '\0');
      data.resize(safefread(&data[0], 1, length, in));
      safefclose(in);
      // UTF-8 (with or without its mark) or EUC-KR, told per file; the lines are checked in the
      // record's EUC-KR, so a name is measured as it will be stored.
      bool utf8 = false;
      data = UploadedTextStored(data, &utf8);
      std::FILE *text = data.empty() ? nullptr : fmemopen(&data[0], data.size(), "rb");
      if (text != nullptr) {
        ImportLines(&run, text, static_cast<uint32_t>(data.size()), deletemode);
        std::fclose(text);
      }
      sock_printf(run.english ? "%d of %d lines taken (%s).<br>\r\n" : "%d\xc1\xd9 \xc1\xdf %d\xc1\xd9\xc0\xbb "
                                                                   "\xb0\xa1\xc1\xae\xbf\xd4\xbd\xc0\xb4\xcf\xb4\xd9 (%s).<br>\r\n",
                  run.english ? run.succeeded : run.processed, run.english ? run.processed : run.succeeded,
                  utf8 ? "UTF-8" : "EUC-KR");
    }
  }
  ReleaseHostData();
  sock_putstring("</div>\r\n");
  if (run.fail != nullptr) {
    char closing[96];
    std::snprintf(closing, sizeof closing, "user %s list %d/%d users\r\n", deletemode ? "delete" : "register",
                  run.succeeded, run.processed);
    (void)safefputs(closing, run.fail);
    safefclose(run.fail);
  }
  WriteLog(LOGFNw, 0,
           deletemode ? "R(%s): Delete sleeping users list. (%d/%d)\n" : "R(%s): Register new users list. (%d/%d)\n",
           Text(ipstr), run.succeeded, run.processed);
  PrintRootUserListBody(1, 1);
  return 1;
}
