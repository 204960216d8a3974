// The calendar files (see calendar_files.h).
#include "calendar_files.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "durable_files.h"
#include "sockets.h"
#include "store_paths.h"
#include "wrappers.h"

namespace {

// A memo bigger than this is read only in part: the pages show a few lines of it.
constexpr size_t kMemoReadMax = 256 * 1024;

// Gives the eight-digit key that names the file of a day: the zero padding turns 5 March 2024 into
// 20240305, the shape IsDateFileName looks for when a folder is cleared.
std::string DateName(const CalendarDate &d) {
  char name[16];
  std::snprintf(name, sizeof name, "%04d%02d%02d", static_cast<int>(d.year), static_cast<int>(d.mon),
                static_cast<int>(d.mday));
  return name;
}

std::string PersonalFolder(const char *id) { return std::string("./data/userd/") + id + "/cal/"; }

// The start of a file, at most kMemoReadMax bytes; empty when it cannot be opened.
std::string ReadStart(const std::string &path) {
  std::string text;
  FILE *f = OpenLowerCased(path.c_str(), "rb");
  if (f == nullptr) {
    return text;
  }
  char buf[4096];
  size_t n;
  // The size is tested before each read, not after it. The limit is 64 whole buffers, so full
  // reads stop exactly on it; a longer memo loses its tail without any sign to the caller.
  while (text.size() < kMemoReadMax && (n = safefread(buf, 1, sizeof buf, f)) > 0) {
    text.append(buf, n);
  }
  safefclose(f);
  return text;
}

// The order matters: carriage returns go first, so that in "memo \r" the blank before the CR
// becomes the last character and is trimmed too. The cut to linemax comes last and counts bytes.
// Leading blanks stay, because the first byte of a special day carries meaning.
std::string CleanLine(std::string line, size_t linemax) {
  std::string out;
  for (char c : line) {
    if (c != '\r') {
      out += c;
    }
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) {
    out.pop_back();
  }
  if (out.size() > linemax) {
    out.resize(linemax);
  }
  return out;
}

}  // namespace

std::string PersonalMemoPath(const char *id, const CalendarDate &d) {
  return PersonalFolder(id) + DateName(d) + ".txt";
}

std::string GroupMemoPath(int32_t gid, const CalendarDate &d) {
  return "./data/cal/" + std::to_string(gid) + "_" + DateName(d) + ".txt";
}

std::string SiteMemoPath(const CalendarDate &d) { return "./data/cal/" + DateName(d) + ".txt"; }

std::string SpecialDayPath(const CalendarDate &d) { return "./data/cal/special/" + DateName(d) + ".txt"; }

std::vector<std::string> ReadCalendarLines(const std::string &path, size_t maxlines, size_t linemax) {
  std::vector<std::string> lines;
  const std::string text = ReadStart(path);
  size_t at = 0;
  // A last line without a line feed still counts, and a final line feed adds no empty line: "a\n"
  // gives one line, "a\n\nb" gives three with an empty one in the middle.
  while (at < text.size() && lines.size() < maxlines) {
    const size_t lf = text.find('\n', at);
    const size_t end = lf == std::string::npos ? text.size() : lf;
    lines.push_back(CleanLine(text.substr(at, end - at), linemax));
    // Steps over the line feed. When none was found this lands one past the end of the text, which
    // ends the loop.
    at = end + 1;
  }
  return lines;
}

// The file is opened once just to learn whether it exists, since ReadCalendarLines returns no
// lines both for a missing file and for an empty one. An empty file therefore still gives present
// = 1, with no holiday and no name.
SpecialDay ReadSpecialDay(const CalendarDate &d) {
  SpecialDay day{0, 0, ""};
  FILE *f = OpenLowerCased(SpecialDayPath(d).c_str(), "rb");
  if (f == nullptr) {
    return day;
  }
  safefclose(f);
  day.present = 1;
  const std::vector<std::string> lines = ReadCalendarLines(SpecialDayPath(d), 1, 255);
  if (!lines.empty() && !lines[0].empty()) {
    day.holiday = lines[0][0] == 'v';
    // The first byte is the flag and is dropped whatever it is: "vEaster" gives a holiday named
    // Easter, " Easter" an ordinary day of that name. A lone "v" leaves an empty name.
    day.name = lines[0].substr(1);
  }
  return day;
}

int WriteCalendarFile(const std::string &path, const char *text, size_t len) {
  // A null text counts as an empty one and its len is ignored, so the file is written with no
  // bytes.
  return WriteDurableFile(path.c_str(), text != nullptr ? text : "", text != nullptr ? len : 0, 0);
}

// RemoveIfPresent reports success as 0; this turns it into the 1 that ClearSiteCalendar adds up.
int RemoveCalendarFile(const std::string &path) { return RemoveIfPresent(path.c_str()) == 0 ? 1 : 0; }

CalendarClear CalendarClearAction(const char *work) {
  static const struct {
    const char *name;
    CalendarClear action;
  } kActions[] = {{"clearall", CALCLEAR_ALL},
                  {"clearlastyear", CALCLEAR_LASTYEAR},
                  {"clearyear", CALCLEAR_YEAR},
                  {"clearmon", CALCLEAR_MON},
                  {"clearmday", CALCLEAR_MDAY}};
  for (const auto &a : kActions) {
    // The whole word must match, in either case. A null or unknown word falls through to
    // CALCLEAR_NONE, for which the clear and count functions do nothing.
    if (work != nullptr && strcasecmp(work, a.name) == 0) {
      return a.action;
    }
  }
  return CALCLEAR_NONE;
}

namespace {

// The dates of the range an action names around d (not CALCLEAR_ALL).
std::vector<CalendarDate> DaysOf(CalendarClear action, const CalendarDate &d) {
  if (action == CALCLEAR_MDAY) {
    return {d};
  }
  std::vector<CalendarDate> days;
  // Only last year, month and day are told apart; any other action yields the whole of d's year.
  // Callers must therefore turn away CALCLEAR_NONE and CALCLEAR_ALL before they come here.
  const int32_t year = action == CALCLEAR_LASTYEAR ? d.year - 1 : d.year;
  const int32_t first = action == CALCLEAR_MON ? d.mon : 1;
  const int32_t last = action == CALCLEAR_MON ? d.mon : 12;
  for (int32_t m = first; m <= last; ++m) {
    // Each month gets 31 days, so a year gives 372 dates. Dates such as 20240231 are harmless as
    // long as callers test that the file exists.
    for (int32_t day = 1; day <= 31; ++day) {
      days.push_back(CalendarDate{year, m, day});
    }
  }
  return days;
}

bool IsPlainFile(const std::string &path) {
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link is not a plain file even when it points to
  // one, and neither is a folder.
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A site memo's or special day's name: YYYYMMDD.txt. A board group's memo (<gid>_YYYYMMDD.txt)
// shares the site memos' folder but belongs to the group's calendar.
bool IsDateFileName(const char *name) {
  // The length is tested first so that name + 8 lies inside the string. "20240517.txt" has 12
  // characters; "7_20240517.txt" has 14 and is refused here.
  if (std::strlen(name) != 12 || std::strcmp(name + 8, ".txt") != 0) {
    return false;
  }
  for (int i = 0; i < 8; ++i) {
    if (name[i] < '0' || name[i] > '9') {
      return false;
    }
  }
  return true;
}

// The plain files directly in folder that keep (name) takes.
template <typename Keep>
std::vector<std::string> FolderFiles(const std::string &folder, Keep keep) {
  std::vector<std::string> paths;
  FILESEARCH fs;
  if (!fs.FindFirst(folder.c_str())) {
    return paths;
  }
  do {
    const char *n = fs.FindFileName();
    // Paths are made by plain joining, so folder must end in a slash. The list is complete before
    // a caller removes anything, so the folder does not change during the walk.
    if (n != nullptr && std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0 && keep(n) &&
        IsPlainFile(folder + n)) {
      paths.push_back(folder + n);
    }
  } while (fs.FindNext());
  fs.FindClose();
  return paths;
}

// The files a site calendar action removes.
std::vector<std::string> SiteFiles(CalendarClear action, const CalendarDate &d, int special) {
  if (action == CALCLEAR_NONE) {
    return {};
  }
  if (action == CALCLEAR_ALL) {
    return FolderFiles(special ? "./data/cal/special/" : "./data/cal/", IsDateFileName);
  }
  std::vector<std::string> paths;
  for (const CalendarDate &day : DaysOf(action, d)) {
    const std::string path = special ? SpecialDayPath(day) : SiteMemoPath(day);
    if (IsPlainFile(path)) {
      paths.push_back(path);
    }
  }
  return paths;
}

}  // namespace

int32_t ClearSiteCalendar(CalendarClear action, const CalendarDate &d, int special) {
  int32_t removed = 0;
  // Clearing and counting share SiteFiles, which keeps the number announced by CountSiteCalendar
  // in step with what is removed here.
  for (const std::string &path : SiteFiles(action, d, special)) {
    removed += RemoveCalendarFile(path);
  }
  return removed;
}

int32_t CountSiteCalendar(CalendarClear action, const CalendarDate &d, int special) {
  return static_cast<int32_t>(SiteFiles(action, d, special).size());
}

int32_t CopySpecialDaysFromLastYear(int32_t year) {
  int32_t copied = 0;
  for (int32_t m = 1; m <= 12; ++m) {
    for (int32_t day = 1; day <= 31; ++day) {
      const CalendarDate from{year - 1, m, day};
      FILE *f = OpenLowerCased(SpecialDayPath(from).c_str(), "rb");
      if (f == nullptr) {
        continue;
      }
      safefclose(f);
      const std::vector<std::string> lines = ReadCalendarLines(SpecialDayPath(from), 1, 255);
      const std::string line = lines.empty() ? std::string() : lines[0];
      // The flag byte travels with the line, so a holiday stays one. An empty source file is
      // written as an empty file and the day stays present. Days without a source file keep what
      // the target year has.
      if (WriteCalendarFile(SpecialDayPath(CalendarDate{year, m, day}), line.data(), line.size())) {
        ++copied;
      }
    }
  }
  return copied;
}

int WriteSpecialDay(const CalendarDate &d, int holiday, const char *name) {
  // The flag byte is written in both cases, so an ordinary day named "visit" is stored as " visit"
  // and ReadSpecialDay does not take its v for the holiday mark.
  const std::string text = std::string(holiday ? "v" : " ") + (name != nullptr ? name : "");
  return WriteCalendarFile(SpecialDayPath(d), text.data(), text.size());
}

int32_t ClearPersonalMemos(const char *id, CalendarClear action, const CalendarDate &d) {
  if (id == nullptr || id[0] == '\0' || action == CALCLEAR_NONE) {
    return 0;
  }
  if (action == CALCLEAR_ALL) {
    const int32_t before = CountPersonalMemos(id, action, d);
    (void)deldeeppath(PersonalFolder(id).c_str());
    // The result of deldeeppath is not used; the difference of two counts tells how many files
    // really went.
    return before - CountPersonalMemos(id, action, d);
  }
  int32_t removed = 0;
  for (const CalendarDate &day : DaysOf(action, d)) {
    const std::string path = PersonalMemoPath(id, day);
    // The file test comes first because RemoveCalendarFile also returns 1 for a missing file;
    // without it a year would report all 372 dates as removed.
    removed += IsPlainFile(path) && RemoveCalendarFile(path) ? 1 : 0;
  }
  return removed;
}

int32_t CountPersonalMemos(const char *id, CalendarClear action, const CalendarDate &d) {
  if (id == nullptr || id[0] == '\0' || action == CALCLEAR_NONE) {
    return 0;
  }
  if (action == CALCLEAR_ALL) {
    // Takes plain files of any name, unlike the site calendar, where IsDateFileName picks them.
    return static_cast<int32_t>(FolderFiles(PersonalFolder(id), [](const char *) { return true; }).size());
  }
  int32_t n = 0;
  for (const CalendarDate &day : DaysOf(action, d)) {
    n += IsPlainFile(PersonalMemoPath(id, day)) ? 1 : 0;
  }
  return n;
}
