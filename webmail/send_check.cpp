// The walk over a sent mail's receiver lines, its rows and its summary (see send_check.h).
#include "send_check.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "text_utils.h"

namespace {

constexpr size_t kFlushAt = 16384;

// One line of the head: at most 1023 bytes, line end and trailing blanks and tabs cut. false at
// the end of the file.
bool ReadHeadLine(FILE *f, std::string *line, int64_t *offset, size_t *length) {
  char buf[1024];
  *offset = static_cast<int64_t>(std::ftell(f));
  if (std::fgets(buf, sizeof buf, f) == nullptr) {
    return false;
  }
  size_t n = std::strlen(buf);
  while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) {
    --n;
  }
  *length = n;
  while (n > 0 && (buf[n - 1] == ' ' || buf[n - 1] == '\t')) {
    --n;
  }
  line->assign(buf, n);
  return true;
}

std::string Escaped(const std::string &text) { return PageText(text); }

std::string Date(int64_t t) {
  const time_t when = static_cast<time_t>(t);
  struct tm lt {};
  if (localtime_r(&when, &lt) == nullptr) {
    return "";
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d.%02d.%02d %02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour,
                lt.tm_min);
  return buf;
}

struct CategoryLink {
  int32_t category;
  const char *icon;
  const char *size;  // width and height
  const char *ko;
  const char *en;
};
const CategoryLink kLinks[] = {
    {1, "newletteroff.gif", "width='15' height='11'", "\xbd\xc5\xb1\xd4\xb9\xdf\xbc\xdb\xb4\xeb\xb1\xe2", "New"},
    {2, "sendmail.gif", "width='14' height='14'", "\xb9\xdf\xbc\xdb\xbc\xba\xb0\xf8", "Success"},
    {4, "okmail.gif", "width='14' height='14'", "\xbc\xf6\xbd\xc5\xc8\xae\xc0\xce", "Check"},
    {6, "icon_ingmail.gif", "width='14' height='14'", "\xc0\xe7\xb9\xdf\xbc\xdb\xb4\xeb\xb1\xe2", "Retry"},
    {3, "warnmail.gif", "width='14' height='14'", "\xb9\xdf\xbc\xdb\xbd\xc7\xc6\xd0", "Fail"},
    {5, "cancelmail.gif", "width='14' height='14'", "\xb9\xdf\xbc\xdb\xc3\xeb\xbc\xd2", "Cancel"},
};

struct SelectorText {
  int32_t selector;
  const char *checked;  // " checked" or ""
  const char *ko;
  const char *en;
};
const SelectorText kSelectors[] = {
    {SEL_OLD, "", "\xb1\xe2\xb9\xdf\xbc\xdb", "Sent"},
    {SEL_NEW, " checked", "\xb9\xcc\xb9\xdf\xbc\xdb", "Not sent"},
    {SEL_DNS, " checked", "DNS\xb9\xae\xc1\xa6", "DNS"},
    {SEL_NET, " checked", "\xc1\xa2\xbc\xd3/\xc5\xeb\xbd\xc5", "Conn/Comm"},
    {SEL_SITE, " checked", "\xb9\xdf\xbc\xdb\xc1\xf6\xb0\xc5\xba\xce", "IP"},
    {SEL_SEND, " checked", "\xb9\xdf\xbc\xdb\xc0\xda\xb0\xc5\xba\xce", "Sender"},
    {SEL_SPAM, " checked", "\xbd\xba\xc6\xd4/\xc0\xcf\xbd\xc3\xbf\xc0\xb7\xf9", "Spam/Temp"},
    {SEL_RECV, "", "\xbc\xf6\xbd\xc5\xc0\xda\xc0\xcc\xbb\xf3", "Receiver"},
    {SEL_POL, "", "\xb9\xdf\xbc\xdb\xc1\xa4\xc3\xa5", "Policy"},
};

}  // namespace

bool SendCheckWalk::Shown(const ReceiverLine &r, const SendCheckMark &m) const {
  if (form_ == SENDCHECK_SINGLE) {
    return true;
  }
  if (req_.category > 0 &&
      (req_.category > 6 || std::strcmp(m.icon, SendCheckCategoryIcon(req_.category)) != 0)) {
    return false;
  }
  if (req_.category == 3 && req_.failclass > 0 && m.failclass != req_.failclass) {
    return false;
  }
  if (form_ == SENDCHECK_MAILING && !req_.search.empty()) {
    return r.address.find(req_.search) != std::string::npos;
  }
  return (counts_.pagingcount - 1) / (env_.perpage > 0 ? env_.perpage : 100) == req_.page;
}

bool SendCheckWalk::DigitIsTime(const ReceiverLine &r, const SendCheckMark &m) const {
  if (!r.hasnumber || r.number <= 0) {
    return false;
  }
  if (m.mark == '!' || (form_ != SENDCHECK_SINGLE && env_.relaytime)) {
    return true;
  }
  if (form_ == SENDCHECK_SINGLE || m.category == 0) {
    return false;
  }
  // Every mark is written with its time. A delivery marked before that held the receiver's mail
  // index instead, which is never as late as the copy itself.
  return m.mark != '*' || r.number >= copytime_;
}

// The time a row shows: its mark's, or for a receiver still waiting for its first try the time it
// has waited since, the copy's; "" when there is none.
std::string SendCheckWalk::RowTime(const ReceiverLine &r, const SendCheckMark &m) const {
  if (DigitIsTime(r, m)) {
    return Date(r.number);
  }
  if (form_ != SENDCHECK_SINGLE && m.mark == '?' && copytime_ > 0) {
    return Date(copytime_);
  }
  return "";
}

void SendCheckWalk::Row(const ReceiverLine &r, const SendCheckMark &m, std::string *out) const {
  const std::string date = RowTime(r, m);
  const char *label = env_.english ? m.label_en : m.label_ko;
  *out += "<tr height='22' align='center' bgcolor='#FFFFFF'>\r\n";
  if (form_ == SENDCHECK_SINGLE) {
    *out += "<td><img src='" + Escaped(env_.imghost) + "/images/" + m.icon + "' border=0 alt='" + label;
    if (std::strcmp(m.icon, "sendmail.gif") == 0) {
      *out += "(" + std::to_string(r.number) + ")";
    }
    *out += "'></td>\r\n<td align='left' style='padding-left:10px;'>" + Escaped(r.field) + " &nbsp;</td>\r\n<td>" +
            date + "</td></tr>\r\n";
    return;
  }
  std::string address = r.address;
  const int32_t suffix = CutCopySuffix(&address);
  *out += "<td><img src='" + Escaped(env_.imghost) + "/images/" + m.icon + "' border=0></td>\r\n";
  // A receiver without a name shows no empty "()".
  *out += "<td align='left' style='padding-left:10px;'>" + Escaped(address) + " " + (r.bare.empty() ? "" : Escaped(r.name));
  if (form_ == SENDCHECK_MAILING && suffix > 0) {
    *out += " [" + std::to_string(suffix) + "]";
  }
  // The remark: a failure's class, else the receiver's state in words.
  const char *comment = env_.english ? m.comment_en : m.comment_ko;
  *out += " &nbsp;</td>\r\n<td>" + date + "</td>\r\n<td>" + (comment[0] != '\0' ? comment : (env_.english ? m.label_en : m.label_ko)) +
          "</td>\r\n</tr>\r\n";
}

int SendCheckWalk::Run(FILE *head, std::string *out, const std::function<void(std::string *)> &flush,
                       const SendCheckHooks &hooks) {
  counts_ = SendCheckCounts();
  if (head == nullptr) {
    return 0;
  }
  std::string line1;
  std::string line2;
  std::string line;
  int64_t offset = 0;
  size_t length = 0;
  if (!ReadHeadLine(head, &line1, &offset, &length)) {
    return 0;
  }
  if (line1.size() > 255) {
    line1.resize(255);
  }
  copytime_ = std::atoll(line1.c_str());
  if (ReadHeadLine(head, &line2, &offset, &length)) {
    if (line2.size() > 255) {
      line2.resize(255);
    }
    while (ReadHeadLine(head, &line, &offset, &length) && !line.empty()) {
    }
  }
  if (hooks.before) {
    hooks.before(line1, line2);
  }
  ReceiverLine parsed;
  while (ReadHeadLine(head, &line, &offset, &length) && !line.empty()) {
    if (line[0] == '[') {
      if (hooks.trailer) {
        hooks.trailer(line);
      }
      continue;
    }
    const SendCheckMark *m = &SendCheckMarkOf(line[0]);
    ParseReceiverLine(line.c_str(), &parsed);
    if (hooks.receiver) {
      SendCheckLine l;
      l.offset = offset;
      l.length = length;
      l.text = &line;
      l.parsed = &parsed;
      l.mark = m;
      int64_t rewritten = 0;
      l.rewritten = &rewritten;
      const SendCheckMark *was = m;
      m = hooks.receiver(l);
      // A line the hook rewrote (a copy taken back) counts and shows as it now stands on disk: its
      // new mark and the time written with it.
      if (m != was) {
        parsed.hasnumber = rewritten > 0;
        parsed.number = rewritten;
      }
    }
    counts_.category[m->category]++;
    if (hooks.waiting && hooks.waiting(parsed)) {
      counts_.waiting++;
    } else {
      counts_.again[m->selector]++;
    }
    if (m->failclass > 0) {
      counts_.failclass[m->failclass]++;
    }
    if (req_.category == m->category) {
      counts_.categoryrun++;
    }
    counts_.n++;
    if (req_.category <= 0) {
      counts_.pagingcount = counts_.n;
    } else if (req_.failclass >= 1 && req_.failclass <= 7) {
      counts_.pagingcount = counts_.failclass[req_.failclass];
    } else {
      counts_.pagingcount = counts_.categoryrun;
    }
    if (form_ != SENDCHECK_PREPARE && Shown(parsed, *m)) {
      Row(parsed, *m, out);
      if (out->size() > kFlushAt && flush) {
        flush(out);
      }
    }
  }
  return 1;
}

std::string SendCheckWalk::Summary() const {
  const char *imghost = env_.imghost;
  std::string s = "<tr bgcolor='#FFFFFF'>\r\n";
  s += form_ == SENDCHECK_PREPARE ? "<td height='50'>\r\n" : "<td height='35' colspan='4'>\r\n";
  s += "<table border='0' cellpadding='2' cellspacing='0'>\r\n<tr height='20'>\r\n<td>";
  const std::string host = Escaped(imghost);
  for (const CategoryLink &l : kLinks) {
    if (req_.category > 0 && req_.category != l.category) {
      continue;
    }
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "&nbsp;<a href='javascript:reloadcat(%d,-1)'><img src='%s/images/%s' %s border='0' "
                  "align='absmiddle' hspace='3'>%s</a>:%d&nbsp;\r\n",
                  l.category, host.c_str(), l.icon, l.size, env_.english ? l.en : l.ko, counts_.category[l.category]);
    s += buf;
  }
  char total[160];
  std::snprintf(total, sizeof total,
                env_.english ? "&nbsp;( <b>Success</b> %d / <b>Total</b> %d )"
                             : "&nbsp;( <b>\xbc\xba\xb0\xf8</b> %d / <b>\xc0\xfc\xc3\xbc</b> %d )",
                counts_.category[4] + counts_.category[2], counts_.n);
  s += total;
  s += "&nbsp;</td>\r\n</tr>\r\n";
  if (req_.category <= 0 || req_.category == 3) {
    s += "<tr height='20'>\r\n<td>&nbsp;<b>[</b>";
    for (const SelectorText &t : kSelectors) {
      const char *name = SendCheckSelectorName(t.selector);
      const char *word = env_.english ? t.en : t.ko;
      // Each box carries how many receivers Send again would take with it, for its question.
      const std::string again = " data-question-weight='" + std::to_string(counts_.again[t.selector]) + "'";
      if (t.selector <= SEL_NEW) {
        s += std::string("&nbsp;<input type='checkbox' name='") + name + "' value='1'" + t.checked + again + ">" +
             word + "</a>";
        continue;
      }
      const int32_t cls = t.selector - SEL_DNS + 1;
      char buf[384];
      std::snprintf(buf, sizeof buf,
                    "&nbsp;<input type='checkbox' name='%s' value='1'%s%s><a href='javascript:reloadpage(3,%d,0)'>%s</a>:%d",
                    name, t.checked, again.c_str(), cls, word, counts_.failclass[cls]);
      s += buf;
    }
    s += "&nbsp;<b>]</b>&nbsp;</td>\r\n</tr>\r\n";
  }
  s += "</table>\r\n</td>\r\n</tr>\r\n";
  return s;
}

int32_t SendCheckWalk::MaxPage() const {
  const int32_t per = env_.perpage > 0 ? env_.perpage : 100;
  return counts_.pagingcount < 1 ? 1 : (counts_.pagingcount - 1) / per + 1;
}
