// The console's log viewer (RootSystemInfo with ViewLog 1 to 7): one day's category log, newest
// line first, inside an hh:mm window and two search texts, read from the file's end in small
// blocks so the first lines go out before the file is read; ViewLog 0 deletes every log file.
// Log lines carry what clients sent, so every line is shown escaped.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "cgi.h"
#include "config.h"
#include "log.h"
#include "log_files.h"
#include "process.h"
#include "root_system_info.h"
#include "system_view.h"
#include "tree_walk.h"
#include "wrappers.h"

namespace {

// Page output gathered into pieces of this size before it is sent.
constexpr size_t kOutputPiece = 16384;

// A field missing from the request becomes an empty text, since std::string and %s cannot take a
// null pointer.
const char *Text(const char *s) { return s != nullptr ? s : ""; }

// Codes 1 to 6 each have their own log. Any other code falls to LOGFNe, which for the callers here
// means code 7, because codes from 8 up go to the queue view.
const char *LogNameOf(int32_t code) {
  switch (code) {
    case 1:
      return LOGFNw;
    case 2:
      return LOGFNo;
    case 3:
      return LOGFNr;
    case 4:
      return LOGFNs;
    case 5:
      return LOGFNb;
    case 6:
      return LOGFNf;
    default:
      return LOGFNe;
  }
}

// The day of the request: LogYear, LogMon and LogMday when all three come, else today.
struct tm DayOf(CGI *cgi) {
  const time_t now = cgi->gtime;
  struct tm day;
  localtime_r(&now, &day);
  const char *y = cgi->search("LogYear");
  const char *m = cgi->search("LogMon");
  const char *d = cgi->search("LogMday");
  // A date with one or two parts missing is ignored as a whole, so the request never mixes with
  // today's date.
  if (y != nullptr && m != nullptr && d != nullptr) {
    // struct tm counts years from 1900 and months from 0: LogYear=2024 and LogMon=3 are stored as
    // 124 and 2.
    day.tm_year = std::atoi(y) - 1900;
    day.tm_mon = std::atoi(m) - 1;
    day.tm_mday = std::atoi(d);
  }
  return day;
}

std::string SearchText(CGI *cgi, const char *name) {
  std::string s = Text(cgi->search(name));
  // The form's maxlength binds only a browser, so the length is cut again here, counted in bytes.
  if (s.size() > LOG_VIEW_SEARCH_MAX) {
    s.resize(LOG_VIEW_SEARCH_MAX);
  }
  return s;
}

// Both ends are offered. The format shapes only the label: v = 5 with "%02d" gives value "5" shown
// as "05". When current lies outside from..to, no option is marked as selected.
void Select(CGI *cgi, const char *name, int32_t from, int32_t to, int32_t current, const char *format) {
  cgi->sock_printf("<select name=\"%s\">", name);
  for (int32_t v = from; v <= to; ++v) {
    char shown[16];
    std::snprintf(shown, sizeof shown, format, v);
    cgi->sock_printf("<option value=\"%d\"%s>%s</option>", v, v == current ? " selected" : "", shown);
  }
  cgi->sock_putstring("</select>");
}

// The field names printed here are the ones DayOf, SearchText and ShowRootSystemInfoView read from
// the next request, so a rename has to be made in both places.
void PrintSearchForm(CGI *cgi, int32_t code, const struct tm &day, const LogViewWindow &w, const std::string &s1,
                     const std::string &s2, int32_t method) {
  const time_t now = cgi->gtime;
  struct tm today;
  localtime_r(&now, &today);
  cgi->sock_printf("<form name=\"Form1\" method=\"post\" action=\"/%s\">\r\n<input type=\"hidden\" name=\"Job\" "
                   "value=\"RootSystemInfo\"><input type=\"hidden\" name=\"Trace\" value=\"0\">\r\n%s ",
                   PGNAME, ST(S_DAY));
  // The years run from last year to next year: in 2024 tm_year is 124, which gives 2023 to 2025.
  Select(cgi, "LogYear", today.tm_year + 1899, today.tm_year + 1901, day.tm_year + 1900, "%04d");
  Select(cgi, "LogMon", 1, 12, day.tm_mon + 1, "%02d");
  Select(cgi, "LogMday", 1, 31, day.tm_mday, "%02d");
  cgi->sock_printf(" %s ", ST(S_TIME));
  Select(cgi, "FromHour", 0, 23, w.fromhour, "%02d");
  Select(cgi, "FromMin", 0, 59, w.frommin, "%02d");
  cgi->sock_putstring(" - ");
  Select(cgi, "ToHour", 0, 23, w.tohour, "%02d");
  Select(cgi, "ToMin", 0, 59, w.tomin, "%02d");
  cgi->sock_printf("<br>\r\n%s <select name=\"ViewLog\" onchange=\"JumpLog()\">", ST(S_LOG));
  // Entries 1 to 7 are the logs and 8 is the queue view. The labels must stand in sequence in
  // SystemTextId, as entry 3 takes S_VIEW1 + 2.
  for (int32_t v = 1; v <= 8; ++v) {
    cgi->sock_printf("<option value=\"%d\"%s>%s</option>", v, v == code ? " selected" : "",
                     ST(static_cast<SystemTextId>(S_VIEW1 + v - 1)));
  }
  cgi->sock_printf("</select>\r\n%s <input type=\"text\" name=\"SearchStr1\" maxlength=\"64\" value=\"%s\"> "
                   "<input type=\"text\" name=\"SearchStr2\" maxlength=\"64\" value=\"%s\"> <select "
                   "name=\"SearchMethod\"><option value=\"0\"%s>AND</option><option value=\"1\"%s>OR</option></select>"
                   "\r\n<input type=\"submit\" value=\"%s\"> <a href=\"javascript:history.go(-1);\">%s</a>\r\n</form>"
                   "\r\n",
                   ST(S_SEARCHTEXT), SystemHtml(s1.c_str()).c_str(), SystemHtml(s2.c_str()).c_str(),
                   method == 0 ? " selected" : "", method != 0 ? " selected" : "", ST(S_SEARCH), ST(S_BACK));
}

// The lines of the day's log inside the window that pass the search; their count.
int32_t PrintLogLines(CGI *cgi, const std::string &path, int32_t code, const struct tm &day, const LogViewWindow &w,
                      const std::string &s1, const std::string &s2, int32_t method) {
  LogBackwardReader reader;
  // A log that cannot be opened counts as one without lines: nothing is printed and the caller's
  // end line shows 0.
  if (!reader.Open(path.c_str())) {
    return 0;
  }
  // The link spans the whole day, whatever window is shown now, and ends in an open SearchStr1=
  // for a value to follow. With an ordinary date it takes about 160 characters, and snprintf cuts
  // what does not fit, so a further parameter needs a larger buffer.
  char query[192];
  std::snprintf(query, sizeof query,
                "?Job=RootSystemInfo&amp;ViewLog=%d&amp;LogYear=%d&amp;LogMon=%d&amp;LogMday=%d&amp;FromHour=0&amp;"
                "FromMin=0&amp;ToHour=23&amp;ToMin=59&amp;Trace=1&amp;SearchStr1=",
                code, day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
  const std::string tracelink = std::string("/") + PGNAME + query;
  std::string out;
  int32_t printed = 0;
  int32_t lasthour = 0;
  std::string line;
  while (reader.Next(&line)) {
    const LogLineInfo info = LogLineInfoOf(line);
    // Taken from each line read, also from those the window or search leaves out, because the stop
    // test below needs to know how far back the reading has come.
    lasthour = info.hour;
    if (LogLineInWindow(info, w) && LogLineMatches(line, s1, s2, method)) {
      out += LogLineHtml(line, info, tracelink);
      ++printed;
      // Sending by pieces keeps memory small on a large log. A piece may exceed kOutputPiece by
      // part of its last line.
      if (out.size() >= kOutputPiece) {
        cgi->sock_putstr(out.data(), static_cast<int32_t>(out.size()));
        out.clear();
      }
    }
    // Reading stops early only at a block's end, with enough lines printed and the last line read
    // older than the window's final hour. With ToHour 15, no stop comes while lines of 15h are
    // being read; the first chance is after a line of 14h or earlier.
    if (reader.BlockDone() && printed >= LOG_VIEW_LINES_ENOUGH && lasthour < w.tohour) {
      break;
    }
  }
  cgi->sock_putstr(out.data(), static_cast<int32_t>(out.size()));
  return printed;
}

void DeleteAllLogs(CGI *cgi) {
  long removed = 0;
  // The callback returns 1 for a regular file and 0 for anything else, and counts the file in the
  // same step, so the two tests must stay alike.
  PruneTree("./logs/", SubFolders::kSkip, [&removed](const std::string &, const char *, const struct stat &st) {
    removed += S_ISREG(st.st_mode) ? 1 : 0;
    return S_ISREG(st.st_mode) ? 1 : 0;
  });
  // This process's kept log files are gone: the line below goes into a new one.
  LogFilesCloseAll();
  cgi->MessagePage(PackText(283, removed, "").c_str(), "RootSystemInfo");
  WriteLog(LOGFNw, 0, "R(%s): Delete all logs.\n", Text(cgi->ipstr));
}

}  // namespace

void CGI::ShowRootSystemInfoView(long code) {
  // Deletion comes before any page output, because DeleteAllLogs answers with a whole page of its
  // own.
  if (code == 0) {
    DeleteAllLogs(this);
    return;
  }
  const time_t now = gtime;
  struct tm local;
  localtime_r(&now, &local);
  const struct tm day = DayOf(this);
  const LogViewWindow w = LogWindowOf(search("FromHour"), search("FromMin"), search("ToHour"), search("ToMin"),
                                      local.tm_hour, local.tm_min);
  const std::string s1 = SearchText(this, "SearchStr1");
  const std::string s2 = SearchText(this, "SearchStr2");
  // 0 is AND and 1 is OR, as in the form's options; any other value counts as AND.
  const int32_t method = ATOI(search("SearchMethod")) == 1 ? 1 : 0;
  // Only the form's selection is clamped; the branches below test the code as it came. Code -1
  // shows the form with entry 1 selected and no list, and code 12 selects entry 8 while the queue
  // view receives 12.
  const int32_t shown = code < 1 ? 1 : (code > 8 ? 8 : static_cast<int32_t>(code));
  PrintCommonHTMLHead();
  PrintSearchForm(this, shown, day, w, s1, s2, method);
  if (code >= 8) {
    PrintRootQueueView(this, static_cast<int32_t>(code));
  } else if (code >= 1) {
    const std::string path = LogFilePath(LogNameOf(static_cast<int32_t>(code)), day);
    const int32_t printed = PrintLogLines(this, path, static_cast<int32_t>(code), day, w, s1, s2, method);
    // The text is itself a format string, so in each language it must take the path as %s and then
    // the count as %d.
    sock_printf(ST(S_LOGEND), SystemHtml(path.c_str()).c_str(), printed);
  }
  sock_printf("<script type=\"text/javascript\" src=\"%s/images/rootaccount.js\"></script>\r\n", IMGHOST);
  PrintCommonHTMLTail();
}
