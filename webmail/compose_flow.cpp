// The compose flow: the Jobs MailWrite and MailPass and their one working routine,
// CGI::RealProcessMailWriteCore, which the WAP pages and the console call as well. It reads the
// compose form into smd, stores the sender's copy (sent mail, draft or reserved mail) in the
// mailbox, and has RealCreateMail stage the outgoing mail for the hand-over after the connection
// (or at once, for a relay mailing). The steps that read the request and keep the account in step
// are in compose_flow_steps.cpp.
//
// Error contract: the core returns 1 when the mail was stored or written (a draft too) and 0 after
// a failure whose page the writer or the flow has shown (nothing in remote command mode). A stored
// copy made before the outgoing mail failed stays in the mailbox.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "cgi.h"
#include "compose_flow.h"
#include "config.h"
#include "file_copy.h"
#include "forwarded_links.h"
#include "language_pack.h"
#include "log.h"
#include "random_source.h"
#include "rootsession.h"
#include "store_paths.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

bool On(CGI *cgi, const char *name) {
  const char *v = cgi->search(name);
  return v != nullptr && v[0] == '1';
}

std::string Field(CGI *cgi, const char *name) {
  const char *v = cgi->search(name);
  return v != nullptr ? std::string(v) : std::string();
}

// What the request asks of this run.
struct FlowPlan {
  bool relay = false;
  bool copy = true;  // the wish for a stored copy
  bool send = true;
  bool draft = false;
  bool reserve = false;
  int32_t folder = 2;
  int64_t mailtime = 0;
  long tag = 0;
  int32_t copyindex = -1;
  int32_t copyposition = -1;
};

// A relay mailing counts only as a remote command from this host: the LIST role's own call.
bool IsRelayRequest(CGI *cgi) {
  return On(cgi, "RelayMailing") && cgi->cmd_flag && cgi->ipstr != nullptr && std::strcmp(cgi->ipstr, "127.0.0.1") == 0;
}

int32_t FolderCount(CGI *cgi) { return cgi->userdata.section200 != nullptr ? cgi->userdata.section200head.AtomNum : 0; }

void DecideCopy(CGI *cgi, FlowPlan &p) {
  SECTION100 &s = *cgi->session;
  if (p.relay) {
    if (rootsession.StoreSelfRelay == 1 || (rootsession.StoreSelfRelay == 2 && s.StoreSelfRelay != 0)) {
      if (s.SaveOption != 1) {
        s.SaveOption = 1;
        cgi->cud1 = cgi->cud = 1;
      }
      p.folder = 2;
    } else {
      p.copy = false;
    }
  } else {
    const int8_t save = On(cgi, "Save") ? 1 : 0;
    if (save != s.SaveOption) {
      s.SaveOption = save;
      cgi->cud1 = cgi->cud = 1;
    }
    if (s.SaveOption == 1) {
      // A user folder that exists, else the sent folder.
      const int32_t f = ATOI(cgi->search("Folder"));
      p.folder = f > 5 && f <= FolderCount(cgi) ? f : 2;
    } else {
      p.copy = false;
    }
  }
  if (On(cgi, "NoDeliver")) {
    p.draft = true;
    p.send = false;
    p.folder = 4;
  }
  if (On(cgi, "Reserve")) {
    p.reserve = true;
    p.send = true;
  }
}

int64_t ReservedTime(CGI *cgi) {
  struct tm lt {};
  lt.tm_year = ClampedDecimal(cgi->search("Year")) - 1900;
  lt.tm_mon = ClampedDecimal(cgi->search("Mon")) - 1;
  lt.tm_mday = ClampedDecimal(cgi->search("Mday"));
  lt.tm_hour = ClampedDecimal(cgi->search("Hour"));
  lt.tm_min = ClampedDecimal(cgi->search("Min"));
  lt.tm_isdst = -1;
  const time_t t = mktime(&lt);
  return t == static_cast<time_t>(-1) ? cgi->gtime : static_cast<int64_t>(t);
}

// KB the mail may have: the room given, limited by LimitSize (whole KB); 0 no limit.
int32_t SizeLimit(int32_t room) {
  int32_t max = room > 0 ? room : 0;
  const int32_t limit = rootsession.LimitSize / 1024;
  if (rootsession.LimitSize > 0 && (max == 0 || limit < max)) {
    max = limit > 0 ? limit : 1;
  }
  return max;
}

// The stored mail whose parts are attached again (attach category 1), opened as smd.realrfp. 1, or
// 0 when there is none or it cannot be opened.
int OpenSource(CGI *cgi, long source) {
  const int32_t at = FindMailRecord(cgi, static_cast<int32_t>(source));
  if (at < 0) {
    return 0;
  }
  const SECTION800 &r = cgi->userdata.section800[at];
  char body[MAILPATH_SIZE];
  char head[MAILPATH_SIZE];
  if (MakeRealMailFolder(cgi->ID, nullptr, 0, r.RecvTime, r.fnsector, QUEUE_NONE, body, head, 0) != 1) {
    return 0;
  }
  cgi->smd.realrfp = safefopen(body, "rb");
  if (cgi->smd.realrfp == nullptr) {
    return 0;
  }
  cgi->smd.rindex = at;
  cgi->smd.rtime = r.RecvTime;
  return 1;
}

void CloseSource(CGI *cgi) {
  if (cgi->smd.realrfp != nullptr) {
    safefclose(cgi->smd.realrfp);
    cgi->smd.realrfp = nullptr;
  }
  cgi->smd.rindex = cgi->smd.rtime = -1;
}

// Ends a failed run: the source closed, the clipboards removed; result 0.
long Fail(CGI *cgi, const char *page) {
  CloseSource(cgi);
  cgi->forwardedlinks.clear();
  RemoveWebFolderLists(cgi);
  if (page != nullptr) {
    cgi->ErrorPage(page);
  }
  return 0;
}

// The relay receiver's staged body of the mailing, copied over the stored copy's body.
void CopyOriginal(CGI *cgi, FlowPlan &p, SECTION800 &rec) {
  const int32_t org = ATOI(cgi->search("OrgFile"));
  if (!p.relay || org < 0) {
    return;
  }
  char from[64];
  std::snprintf(from, sizeof from, "%ssend/%010d.eml", TEMPDIR, org);
  char body[MAILPATH_SIZE];
  char head[MAILPATH_SIZE];
  if (MakeRealMailFolder(cgi->ID, nullptr, 0, 0, p.copyindex, QUEUE_NONE, body, head, 0) != 1 ||
      !CopyFileInPlace(from, body)) {
    WriteLog(LOGFNw, 0, "U: Relay mailing's original not copied to the stored copy. (ID:%s fn:%d org:%d)\n", cgi->ID,
             p.copyindex, org);
    return;
  }
  struct stat st {};
  rec.FileSize = stat(body, &st) == 0 ? static_cast<int32_t>(st.st_size) : rec.FileSize;
}

// The stored copy (step of a sent mail, a draft or a reserved mail). 1, or 0 after the failure.
long StoreCopy(CGI *cgi, FlowPlan &p, long category, long source) {
  SMTPMAILDATA &m = cgi->smd;
  SECTION100 &s = *cgi->session;
  m.MailType = MAILTYPE_COPY;
  m.ReadCheckSector = -1;
  m.printoption = cgi->cmd_flag ? 0 : (p.send ? 3 : 7);
  if (s.TotalDiskSize > 0 && s.UseDiskSize >= s.TotalDiskSize) {
    // No room left at all: no copy (a room of 0 would mean no limit).
    char text[160];
    std::snprintf(text, sizeof text, LPS(158), s.UseDiskSize);
    return Fail(cgi, text);
  }
  m.MaxMailSize = SizeLimit(s.TotalDiskSize > 0 ? s.TotalDiskSize - s.UseDiskSize : 0);
  if (p.reserve) {
    p.mailtime = ReservedTime(cgi);
  }
  if (category == 1 && !OpenSource(cgi, source)) {
    return Fail(cgi, LPS(133));
  }
  m.FnSector = 0;
  m.AddFileNum = 0;
  char recvname[64] = {};
  m.DraftBcc = p.draft ? 1 : 0;
  const long index = cgi->RealCreateMail(&m, 0, static_cast<long>(p.mailtime), p.tag, recvname);
  m.DraftBcc = 0;
  if (index < 0) {
    return Fail(cgi, nullptr);
  }
  p.copyindex = static_cast<int32_t>(index);
  SECTION800 rec{};
  rec.Directory = static_cast<int8_t>(p.folder);
  rec.AddFile = static_cast<int8_t>(m.AddFileNum > 127 ? 127 : m.AddFileNum);
  rec.ReadMail = p.relay ? 5 : 2;
  rec.exttype = static_cast<int8_t>(255);
  rec.grade = m.Priority ? 1 : 0;
  rec.fnsector = p.copyindex;
  rec.RecvTime = rec.MessageIDTime = static_cast<int32_t>(p.mailtime);
  rec.MessageIDRandom = static_cast<int32_t>(p.tag);
  rec.FileSize = static_cast<int32_t>(m.FileSize);
  rec.sendsector = -1;
  CopyOriginal(cgi, p, rec);
  (void)safestrlcpy(rec.Sender, CopySenderText(m).c_str());
  char subject[sizeof rec.Subject * 6 + 8];
  convsafe(m.Subject != nullptr ? m.Subject : "", 2, subject, sizeof subject);
  (void)safestrlcpy(rec.Subject, ComposeCutWhole(subject, sizeof rec.Subject - 1).c_str());
  p.copyposition = AppendCopyRecord(cgi, rec);
  s.UseDiskSize += rec.FileSize / 1024;
  cgi->eps = nullptr;
  cgi->RealReadEmail(cgi->ID, p.copyposition, rec.RecvTime);
  CloseSource(cgi);
  return 1;
}

// The outgoing mail, staged for the hand-over. 1, or 0 after the failure.
long WriteOutgoing(CGI *cgi, FlowPlan &p, long category, long source) {
  SMTPMAILDATA &m = cgi->smd;
  SECTION100 &s = *cgi->session;
  m.MailType = MAILTYPE_OUTGOING;
  if (m.OrgMailTime >= 0) {
    p.mailtime = m.OrgMailTime;
  }
  m.ReadCheckSector = m.OrgMailIndex >= 0 ? m.OrgMailIndex : p.copyindex;
  m.printoption = cgi->cmd_flag ? 0 : ((s.SaveOption || p.reserve) ? 6 : 7);
  m.MaxMailSize = SizeLimit(s.TotalDiskSize);
  if (category == 1 && !OpenSource(cgi, source)) {
    return Fail(cgi, LPS(133));
  }
  m.CheckSector = m.OrgMailIndex >= 0 ? m.OrgMailIndex : (p.copyindex >= 0 ? p.copyindex : 0);
  m.FnSector = 0;
  m.AddFileNum = 0;
  char recvname[64] = {};
  if (cgi->RealCreateMail(&m, 0, static_cast<long>(p.mailtime), p.tag, recvname) < 0) {
    return Fail(cgi, nullptr);
  }
  CloseSource(cgi);
  return 1;
}

// The stored copy learns that its mail went out (or waits for its minute).
void MarkCopySent(CGI *cgi, const FlowPlan &p) {
  const SMTPMAILDATA &m = cgi->smd;
  if (p.copyposition < 0 || m.OrgMailTime >= 0 || m.OrgMailIndex >= 0 || !(cgi->session->SaveOption || p.reserve)) {
    return;
  }
  SECTION800 &r = cgi->userdata.section800[p.copyposition];
  r.exttype = static_cast<int8_t>(p.reserve ? 3 : 1);
  r.sendsector = m.ReceiverQty > rootsession.LISTSEND ? -1 : m.FnSector;
  cgi->MailRecordChanged(p.copyposition);
}

// A draft sent or saved anew leaves the drafts folder: the copy it was opened from goes, named by
// DraftIndex, and only when that is still an unsent draft of this mailbox.
void RemoveOpenedDraft(CGI *cgi, const FlowPlan &p) {
  const char *v = cgi->search("DraftIndex");
  const int32_t index = v != nullptr ? ClampedDecimal(v) : -1;
  const int32_t at = index > 0 && index != p.copyindex ? FindMailRecord(cgi, index) : -1;
  if (at < 0) {
    return;
  }
  USERDATA &u = cgi->userdata;
  const SECTION800 r = u.section800[at];
  if (r.Directory != FOLDER_TEMP || r.ReadMail != 2 || r.exttype != static_cast<int8_t>(255)) {
    return;
  }
  cgi->RealDeleteMail(DELETE_BY_WEB, r.fnsector, cgi->ID, r.ReadMail, r.RecvTime);
  const int32_t kb = r.FileSize > 0 ? r.FileSize / 1024 : 0;
  cgi->session->UseDiskSize = cgi->session->UseDiskSize > kb ? cgi->session->UseDiskSize - kb : 0;
  cgi->DelMailListFile(cgi->ID, r.fnsector);
  for (int32_t i = at; i + 1 < u.section800head.AtomNum; ++i) {
    u.section800[i] = u.section800[i + 1];
  }
  --u.section800head.AtomNum;
  cgi->eps = nullptr;
  cgi->cud8 = cgi->cud1 = cgi->cud = 1;
}

// The texts smd pointed into end with this run.
void ForgetTexts(SMTPMAILDATA &m) {
  m.From = m.FromName = m.SenderEmail = m.ReplyTo = m.To = m.Cc = m.Bcc = nullptr;
  m.Subject = m.BodyHead = m.Body = m.BodyTail = m.CS = nullptr;
}

void PrintFrameHead(CGI *cgi) {
  cgi->PrintHeadCommentOnce();
  // The page names its language and character set, so that the progress texts read right.
  cgi->sock_printf("<html lang=\"%s\">\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=%s\">\n"
                   "</head>\n<body>\n<font size=2 color='#808080'>\n",
                   LPS(531), LPS(1));
}

}  // namespace

void ReadIncludeFields(CGI *cgi) {
  for (int32_t i = 0; i < COMPOSE_MAX_ATTACHLIST; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "Include%02d", i);
    ATTACHLIST &slot = cgi->attachlist[i];
    slot = ATTACHLIST{};
    const std::string v = Field(cgi, name);
    const size_t a = v.find('_');
    const size_t b = a == std::string::npos ? std::string::npos : v.find('_', a + 1);
    if (b != std::string::npos) {
      slot.afh = ClampedDecimal(v.substr(0, a).c_str());
      slot.aft = ClampedDecimal(v.substr(a + 1, b - a - 1).c_str());
      (void)safestrlcpy(slot.afn, v.substr(b + 1, 255).c_str());
    }
  }
}

long CGI::RealProcessMailWriteCore(long category, long source) {
  if (valideuserdata != 1 || session == nullptr || ID == nullptr || userdata.section800 == nullptr) {
    return 0;
  }
  FlowPlan p;
  ComposeFlowTexts t;
  smd = SMTPMAILDATA{};
  p.mailtime = gtime;
  p.tag = RandomNumber();
  for (int32_t &r : smd.unitrandom) {
    r = RandomNumber();
  }
  PrepareWebFolderLists(this);
  p.relay = IsRelayRequest(this);
  smd.RelayMailing = p.relay ? 1 : 0;
  smd.SepReceiver = (On(this, "Separate") || p.relay) ? 1 : 0;
  smd.Priority = On(this, "Priority") ? 1 : 0;
  smd.IsForeign = On(this, "Foreign") ? 1 : 0;
  smd.ImageInsert = On(this, "ImageInsert") ? 1 : 0;
  DecideCopy(this, p);
  smd.OrgMailTime = smd.OrgMailIndex = -1;
  smd.IsHTML = SetIsHTML();
  t.to = Field(this, "To");
  t.cc = Field(this, "Cc");
  t.bcc = Field(this, "Bcc");
  if (p.relay) {
    if (!ReadRelayList(this, t, smd)) {
      return Fail(this, nullptr);
    }
  } else if (!ReadComposeSender(this, t, smd)) {
    return Fail(this, LPS(LPS_NAME_SHOWS_ADDRESS));
  }
  smd.To = t.to.c_str();
  smd.Cc = t.cc.c_str();
  smd.Bcc = t.bcc.c_str();
  t.body = Field(this, "Body");
  t.cs = Field(this, "CS");
  smd.Body = t.body.c_str();
  smd.CS = t.cs.empty() ? LPS(1) : t.cs.c_str();
  smd.UsingID = 1;
  smd.rindex = smd.rtime = -1;
  ReadIncludeFields(this);
  // A forward with parts carries the original's download links, or nothing goes.
  if (category == 1 && !TakeForwardedLinks(this, static_cast<int32_t>(source))) {
    return Fail(this, nullptr);
  }
  long result = 1;
  if ((smd.OrgMailIndex < 0 && p.copy) || p.draft || p.reserve) {
    result = StoreCopy(this, p, category, source);
  }
  if (result == 1 && p.send) {
    result = WriteOutgoing(this, p, category, source);
    if (result == 1) {
      MarkAnswered(this);
      MarkCopySent(this, p);
      RollSendCounters(this, std::time(nullptr));
      if (p.relay && RELAYPOST == 0 && mailwriting == 1) {
        MakeRealSendFile(&smd);
        mailwriting = 0;
      }
    }
  }
  if (result == 1) {
    RemoveWebFolderLists(this);
    RemoveOpenedDraft(this, p);
  }
  ForgetTexts(smd);
  forwardedlinks.clear();
  return result;
}

long CGI::ProcessMailWrite() {
  if (!cmd_flag) {
    PrintFrameHead(this);
  }
  const long result = RealProcessMailWriteCore(ATOI(search("AttachCategory")), -1);
  if (cmd_flag) {
    return ReturnCMD(result, result == 1 ? 0 : 8, result == 1 ? "Success" : "Check and retry by webmail");
  }
  sock_putstring("</font>\n</body>\n</html>\n");
  return result;
}

long CGI::ProcessMailPass() {
  const std::string index = Field(this, "Index");
  if (index.empty()) {
    ErrorPage(LPS(133));
    return 0;
  }
  PrintFrameHead(this);
  const std::string fwd = Field(this, "FwdIdx");
  const long result = fwd.empty() ? RealProcessMailWriteCore(ATOI(search("AttachCategory")), ClampedDecimal(index.c_str()))
                                  : RealProcessMailWriteCore(0, -1);
  sock_putstring("</font>\n</body>\n</html>\n");
  return result;
}
