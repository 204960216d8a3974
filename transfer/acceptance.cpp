// Per-recipient acceptance: the pure decision and its texts (see acceptance.h). The session
// object's members that run it live in acceptance_session.cpp.
#include "acceptance.h"

#include <strings.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "charset.h"
#include "config.h"
#include "defs.h"
#include "mailbox_list.h"
#include "text_utils.h"
#include "wrappers.h"
#include "registration_addresses.h"

namespace {

std::string Printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list ap2;
  va_copy(ap2, ap);
  const int n = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    (void)std::vsnprintf(&out[0], out.size(), format, ap2);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  return out;
}

bool SameText(const char *a, const std::string &b) { return strcasecmp(a, b.c_str()) == 0; }

// from into a record field, cut at a whole character or reference, so the record never ends in
// half of one; `marked` ends a cut text with the ellipsis.
void CopyCut(char *to, size_t size, const std::string &from, size_t limit, bool marked) {
  const size_t max = std::min(limit, size - 1);
  const std::string kept = marked ? CutStoredTextMarked(from, max) : from.substr(0, CutStoredText(from, max));
  std::memcpy(to, kept.data(), kept.size());
  std::memset(to + kept.size(), 0, size - kept.size());
}

// The text after the first '@' when that is not the first character, else "".
std::string DomainOf(const std::string &address) {
  const size_t at = address.find('@');
  return at == std::string::npos || at == 0 ? std::string() : address.substr(at + 1);
}

// The refusal of a junk class.
int32_t JunkRefusal(int32_t junkclass) {
  switch (junkclass) {
    case JUNK_BLOCKLIST: return REFUSE_BLOCKLIST;
    case JUNK_OUTLAW: return REFUSE_OUTLAW;
    case JUNK_SPAM: return REFUSE_SPAM;
    default: return REFUSE_VIRUS;
  }
}

bool FilterMatches(const SECTION300 &f, const char *from, const char *subject) {
  switch (f.clause) {
    case 1: return findstr(from, f.str) || findstr(subject, f.str);
    case 2: return findstr(from, f.str) != 0;
    case 3: return findstr(subject, f.str) != 0;
    default: return false;
  }
}

}  // namespace

int findstr(const char *str, const char *substr) {
  if (str == nullptr || substr == nullptr) {
    return 0;
  }
  const size_t n = std::strlen(substr);
  const size_t len = std::strlen(str);
  if (n > len) {
    return 0;
  }
  for (size_t i = 0; i + n <= len; ++i) {
    if (strncasecmp(str + i, substr, n) == 0) {
      return 1;
    }
  }
  return 0;
}

std::string RecipientOwnAddress(const std::string &account, const char *domainfield, const std::string &domain) {
  return AccountOwnAddress(account.c_str(), domainfield, domain.c_str());
}

AcceptanceDecision DecideAcceptance(const AcceptanceFacts &f, const USERDATA &ud, const AcceptanceSettings &s) {
  AcceptanceDecision d;
  const SECTION100 &p = *ud.section100;
  d.ownaddress = RecipientOwnAddress(f.account, p.Domain, s.domain);
  d.fromaddress = FromAddress(f.from);
  if (!d.fromaddress.empty()) {
    d.fromdomain = DomainOf(d.fromaddress);
  }
  const bool hasaddress = !d.fromaddress.empty();
  bool allowed = false;
  auto refuse = [&d](int32_t r) {
    d.refusal = r;
    return d;
  };

  if (f.selfcopy) {
    if (!(s.storeselfrelay == 1 || (s.storeselfrelay == 2 && p.StoreSelfRelay))) {
      return refuse(REFUSE_SELF_DROPPED);
    }
    allowed = true;
    d.allow |= 1 << ALLOW_SELF;
  }
  if (!allowed && hasaddress) {
    // Both books are searched: each hit has its own log line.
    for (int32_t i = 0; ud.section700 != nullptr && i < ud.section700head.AtomNum; ++i) {
      if (SameText(ud.section700[i].Email, d.fromaddress)) {
        allowed = true;
        d.allow |= 1 << ALLOW_PRIVATE_BOOK;
        break;
      }
    }
    for (int32_t i = 0; ud.section700c != nullptr && i < ud.section700chead.AtomNum; ++i) {
      if (SameText(ud.section700c[i].Email, d.fromaddress)) {
        allowed = true;
        d.allow |= 1 << ALLOW_COMMON_BOOK;
        break;
      }
    }
    for (int32_t i = 0; !allowed && ud.section900 != nullptr && i < ud.section900head.AtomNum; ++i) {
      const char *e = ud.section900[i].Email;
      if (e[0] == '*' && (SameText(e + 1, d.fromaddress) || (!d.fromdomain.empty() && SameText(e + 1, d.fromdomain)))) {
        allowed = true;
        d.allow |= 1 << ALLOW_SENDER_LIST;
      }
    }
    if (!allowed && f.localloop == 1) {
      std::string own = DomainOf(p.Domain);
      if (own.empty()) {
        own = p.Domain[0] != '\0' ? std::string(p.Domain) : s.domain;
      }
      if (!d.fromdomain.empty() && !own.empty() &&
          (SameText(d.fromdomain.c_str(), own) || SameText(d.fromdomain.c_str(), s.domain))) {
        allowed = true;
        d.allow |= 1 << ALLOW_LOCAL_LOOP;
      }
    }
  }
  if (hasaddress && !allowed && p.BlockMode) {
    return refuse(REFUSE_NOT_ALLOWED);
  }
  if (hasaddress && !allowed) {
    for (int32_t i = 0; ud.section900 != nullptr && i < ud.section900head.AtomNum; ++i) {
      const char *e = ud.section900[i].Email;
      if (SameText(e, d.fromaddress) || (!d.fromdomain.empty() && SameText(e, d.fromdomain))) {
        return refuse(REFUSE_USER_REFUSE);
      }
    }
  }

  // The record takes the slot behind the last one, unless a record of this spool is there already.
  // Without the records loaded, the mirror file of that number tells (acceptance_session.cpp).
  int32_t count = ud.section800head.AtomNum + (ud.section800 == nullptr && f.indexlisted ? 0 : 1);
  for (int32_t i = 0; ud.section800 != nullptr && i < ud.section800head.AtomNum; ++i) {
    if (ud.section800[i].fnsector == f.fnsector) {
      count = ud.section800head.AtomNum;
      break;
    }
  }
  SECTION800 &r = d.record;
  std::memset(&r, 0, sizeof r);
  r.Directory = FOLDER_RECEIVE;
  r.AddFile = static_cast<int8_t>(f.addfile);
  r.RecvTime = f.recvtime;
  r.FileSize = static_cast<int32_t>(f.filesize);
  r.grade = static_cast<uint8_t>(f.vn & 0xff);
  r.MessageIDTime = f.messageid_time;
  r.MessageIDRandom = f.messageid_random;
  // A From is cut before its address, which the pages must find whole.
  CopyCut(r.Sender, sizeof r.Sender, RecordSenderText(f.from, RECORD_SENDER_MAX), RECORD_SENDER_MAX, false);
  CopyCut(r.Subject, sizeof r.Subject, f.subject, RECORD_SUBJECT_MAX, true);  // the list shows the cut

  // An allowed mail skips the block-list, outlaw and spam classes, never the virus mark.
  const int32_t doubt = allowed ? (f.doubtflag & DOUBT_VIRUS) : f.doubtflag;
  if (doubt != 0) {
    int32_t junkclass = JUNK_VIRUS;
    int32_t governing = p.BlockJunk;
    if (doubt & DOUBT_BLOCKLIST) {
      junkclass = JUNK_BLOCKLIST;
      governing = p.BlockOutlaw;
    } else if (doubt & DOUBT_OUTLAW) {
      junkclass = JUNK_OUTLAW;
      governing = p.BlockOutlaw;
    } else if (doubt & DOUBT_SPAM) {
      junkclass = JUNK_SPAM;
    }
    r.doubtflag = static_cast<int8_t>(junkclass);
    if (governing == 0) {
      r.Directory = FOLDER_SPAM;
    } else if (governing != 2) {
      return refuse(JunkRefusal(junkclass));
    }
    d.classified = junkclass;
    d.keptvalue = governing;
  }

  for (int32_t i = 0; ud.section300 != nullptr && i < ud.section300head.AtomNum; ++i) {
    const SECTION300 &filter = ud.section300[i];
    if (!FilterMatches(filter, f.from.c_str(), f.subject.c_str())) {
      continue;
    }
    if (filter.MoveDirectory != 0) {
      r.Directory = static_cast<int8_t>(filter.MoveDirectory);
      if (filter.MoveDirectory == FOLDER_SPAM && r.doubtflag == 0) {
        r.doubtflag = JUNK_FILTERED;
      }
    } else if (!allowed) {
      return refuse(REFUSE_FILTER);
    } else {
      r.Directory = FOLDER_RECEIVE;
    }
    break;
  }

  if (p.State >= 1 && p.State <= 3 && !SameText(f.envsender.c_str(), s.emailid + "@" + s.domain)) {
    return refuse(REFUSE_INACTIVE);
  }
  if (p.SendOnly) {
    return refuse(REFUSE_SENDONLY);
  }
  if (ud.section800head.MaxAtomNum != 0 && count >= ud.section800head.MaxAtomNum) {
    return refuse(REFUSE_QTY);
  }
  if (p.TotalDiskSize != 0 && static_cast<int64_t>(p.TotalDiskSize) < p.UseDiskSize + f.filesize / 1024) {
    return refuse(REFUSE_CAPA);
  }
  if (s.limitsize != 0 && static_cast<int64_t>(s.limitsize) < f.filesize) {
    return refuse(REFUSE_WORK);
  }
  if (!s.notiid.empty() && f.account == s.notiid && f.folder == FOLDER_SEND) {
    r.Directory = FOLDER_SEND;
    r.ReadMail = 0;
  }
  if (f.selfcopy) {
    r.Directory = FOLDER_SEND;
    r.ReadMail = 5;
  }
  return d;
}

std::string RefusalReply(int32_t refusal, const char *ip) {
  const char *addr = ip != nullptr ? ip : "";
  switch (refusal) {
    case REFUSE_LOCKED: return "450 Error. User account is locked. Try again.\r\n";
    case REFUSE_UNKNOWN: return "450 Error. Can not read user account. Try again.\r\n";
    case REFUSE_NOT_ALLOWED: return "421 Error. Mail is denied by user not allow.\r\n";
    case REFUSE_USER_REFUSE: return "421 Error. Mail is denied by user refuse.\r\n";
    case REFUSE_BLOCKLIST:
      return Printf("421 Error. This mail is denied with RBL problem. Sender IP %s is in KISA-RBL. Request to the "
                    "server administrator to remove IP from KISA-RBL (%s).\r\n",
                    addr, BLOCKLIST_OPERATOR_URL);
    case REFUSE_OUTLAW:
      return Printf("421 Error. This mail is denied with SPF problem. SPF not found for the sender domain or mismatch "
                    "with sender IP %s. Request to the server administrator to set SPF-TXT record in the DNS for the "
                    "sender domain.\r\n",
                    addr);
    case REFUSE_SPAM: return "421 Error. This mail looks like a spam.\r\n";
    case REFUSE_VIRUS: return "421 Error. This mail looks like a virus.\r\n";
    case REFUSE_FILTER: return "421 Error. Mail is denied by user filter.\r\n";
    case REFUSE_INACTIVE: return "450 Error. User account is inactive.\r\n";
    case REFUSE_SENDONLY: return "450 Error. User account is sendonly.\r\n";
    case REFUSE_QTY: return "552 Error. User account over max mail qty.\r\n";
    case REFUSE_CAPA: return "552 Error. User account over max mail capa.\r\n";
    case REFUSE_WORK: return "552 Error. Mail size over max system work size.\r\n";
    case REFUSE_INDEX: return "421 Index system error. Try again.\r\n";
    case REFUSE_STORAGE: return STORAGE_FULL_REPLY;
    default: return std::string();
  }
}

bool CommonBookMatters(const USERDATA &ud, int32_t doubtflag, const std::string &fromaddress) {
  if (fromaddress.empty() || ud.section100 == nullptr) {
    return false;
  }
  if (doubtflag != 0 || ud.section100->BlockMode || ud.section900head.AtomNum > 0) {
    return true;
  }
  for (int32_t i = 0; ud.section300 != nullptr && i < ud.section300head.AtomNum; ++i) {
    if (ud.section300[i].MoveDirectory == 0) {
      return true;
    }
  }
  return false;
}

void RemoveSpoolIndexAndCaches(int32_t fnsector) {
  (void)RemoveIfPresent(SpoolPath(fnsector, "idx").c_str());
  for (const char *ext : {"xed", "rcv"}) {
    char cache[512];
    if (std::snprintf(cache, sizeof cache, "%s%d.%s", TEMPDIR, fnsector, ext) > 0) {
      (void)RemoveIfPresent(cache);
    }
  }
}

bool RefusalIsTransient(int32_t refusal) {
  return refusal == REFUSE_LOCKED || refusal == REFUSE_UNKNOWN || refusal == REFUSE_INDEX || refusal == REFUSE_STORAGE;
}

int32_t RefusalResult(int32_t refusal, int32_t innum) {
  int32_t code = -1;
  switch (refusal) {
    case REFUSE_NONE: return 0;
    case REFUSE_SELF_DROPPED: return -1;
    case REFUSE_LOCKED:
    case REFUSE_UNKNOWN: return 450;
    case REFUSE_STORAGE: return 452;
    case REFUSE_INACTIVE:
    case REFUSE_SENDONLY: code = 450; break;
    case REFUSE_QTY:
    case REFUSE_CAPA:
    case REFUSE_WORK: code = 552; break;
    default: code = 421; break;
  }
  return innum != 1 ? code : -1;
}

namespace {

// "from:%s" with the address (the whole From text without one).
std::string FromField(const AcceptanceLogFields &l) { return l.fromaddress.empty() ? l.from : l.fromaddress; }
// "from:%s %s" of the From text and the address, or the From text alone without an address.
std::string FromPair(const AcceptanceLogFields &l) {
  return l.fromaddress.empty() ? l.from : l.from + " " + l.fromaddress;
}

std::string Line(const char *what, const AcceptanceLogFields &l, const std::string &from, const std::string &extra) {
  return Printf("R(%s): %s (snd:%s rcv:%s %s from:%s subj:%s%s fn:%d)\n", l.ip.c_str(), what, l.envsender.c_str(),
                l.receiver.c_str(), l.account.c_str(), from.c_str(), l.subject.c_str(), extra.c_str(), l.fn);
}

}  // namespace

std::string RefusalLogLine(int32_t refusal, const AcceptanceLogFields &l) {
  switch (refusal) {
    case REFUSE_LOCKED: return Line("Mail receive but locked user.", l, FromField(l), "");
    case REFUSE_UNKNOWN: return Line("Mail receive but unknown user.", l, FromField(l), "");
    case REFUSE_NOT_ALLOWED: return Line("Mail receive but not in user allow.", l, FromField(l), "");
    case REFUSE_USER_REFUSE: return Line("Mail receive but user refuse.", l, l.fromaddress + " " + l.fromdomain, "");
    case REFUSE_BLOCKLIST: return Line("Mail receive but in KISA-RBL", l, FromField(l), "");
    case REFUSE_OUTLAW: return Line("Mail receive but outlaw", l, FromField(l), "");
    case REFUSE_SPAM: return Line("Mail receive but spam", l, FromPair(l), " pattern:" + l.pattern);
    case REFUSE_VIRUS: return Line("Mail receive but virus", l, FromField(l), Printf(" virus:%d", l.grade));
    case REFUSE_FILTER: return Line("Mail receive but user filter", l, FromPair(l), "");
    case REFUSE_INACTIVE: return Line("Mail receive but invalid user", l, FromField(l), "");
    case REFUSE_SENDONLY: return Line("Mail receive but sendonly user", l, FromField(l), "");
    case REFUSE_QTY: return Line("Mail receive but qty limit", l, FromField(l), "");
    case REFUSE_CAPA: return Line("Mail receive but capa limit", l, FromField(l), Printf(" size:%" PRId64, l.size));
    case REFUSE_WORK: return Line("Mail receive but work limit", l, FromField(l), Printf(" size:%" PRId64, l.size));
    case REFUSE_INDEX:
    case REFUSE_STORAGE: return Line("Mail receive but filesystem error.", l, FromField(l), "");
    default: return std::string();
  }
}

std::string ClassifiedLogLine(int32_t junkclass, int32_t keptvalue, const AcceptanceLogFields &l) {
  const bool validate = keptvalue == 2;
  switch (junkclass) {
    case JUNK_BLOCKLIST:
      return Line(validate ? "Mail classified in KISA-RBL and validate" : "Mail classified in KISA-RBL", l, FromField(l),
                  "");
    case JUNK_OUTLAW:
      return Line(validate ? "Mail classified as outlaw and validate" : "Mail classified as outlaw", l, FromField(l), "");
    case JUNK_SPAM:
      return Line(validate ? "Mail classified as spam and validate" : "Mail classified as spam", l, FromPair(l),
                  " pattern:" + l.pattern);
    case JUNK_VIRUS:
      return Line(validate ? "Mail classified as virus and validate" : "Mail classified as virus", l, FromField(l),
                  Printf(" virus:%d", l.grade));
    default: return std::string();
  }
}

std::string AllowLogLine(int32_t allow, const AcceptanceLogFields &l) {
  switch (allow) {
    case ALLOW_SELF: return Line("Mail classified as junk and allowed by self relay", l, FromField(l), "");
    case ALLOW_PRIVATE_BOOK: return Line("Mail classified as junk and allowed by private addressbook", l, FromField(l), "");
    case ALLOW_COMMON_BOOK: return Line("Mail classified as junk and allowed by common addressbook", l, FromField(l), "");
    case ALLOW_SENDER_LIST: return Line("Mail classified as junk and allowed by sender management", l, FromField(l), "");
    default: return std::string();
  }
}

std::string NextSpoolReceiver(int32_t *j, const std::vector<std::string> &recvmail,
                              const std::vector<int32_t> &recvcategory) {
  ++*j;
  const int32_t slots = static_cast<int32_t>(std::min(recvmail.size(), recvcategory.size()));
  for (int32_t k = std::max(*j, 0); k < slots; ++k) {
    if (!recvmail[k].empty() && recvcategory[k] == 0) {
      *j = k;
      return recvmail[k];
    }
  }
  return recvmail.empty() ? std::string() : recvmail[0];
}

std::string SpoolIndexLine(int32_t index, int32_t recvtime, const std::string &account, const std::string &receiver,
                           const std::string &sender) {
  return Printf("%010d %010d %s %s %s\r\n", index, recvtime, account.c_str(), receiver.c_str(), sender.c_str());
}

std::string SpoolPath(int32_t sector, const char *ext) { return Printf("%srecv/%010d.%s", TEMPDIR, sector, ext); }
