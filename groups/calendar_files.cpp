// The calendar files (see calendar_files.h).
#include "calendar_files.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "durable_files.h"
#include "sockets.h"
#include "store_paths.h"
#include "wrappers.h"

namespace {

// A memo bigger than this is read only in part: the pages show a few lines of it.
constexpr size_t kMemoReadMax = 256 * 1024;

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
  while (text.size() < kMemoReadMax && (n = safefread(buf, 1, sizeof buf, f)) > 0) {
    text.append(buf, n);
  }
  safefclose(f);
  return text;
}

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
  while (at < text.size() && lines.size() < maxlines) {
    const size_t lf = text.find('\n', at);
    const size_t end = lf == std::string::npos ? text.size() : lf;
    lines.push_back(CleanLine(text.substr(at, end - at), linemax));
    at = end + 1;
  }
  return lines;
}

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
    day.name = lines[0].substr(1);
  }
  return day;
}

int WriteCalendarFile(const std::string &path, const char *text, size_t len) {
  return WriteDurableFile(path.c_str(), text != nullptr ? text : "", text != nullptr ? len : 0, 0);
}

void RemoveCalendarFile(const std::string &path) { (void)RemoveIfPresent(path.c_str()); }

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
    if (work != nullptr && strcasecmp(work, a.name) == 0) {
      return a.action;
    }
  }
  return CALCLEAR_NONE;
}

namespace {

// The files of a day range the action names, by path maker.
template <typename PathOf>
void RemoveDays(CalendarClear action, const CalendarDate &d, PathOf path) {
  if (action == CALCLEAR_MDAY) {
    RemoveCalendarFile(path(d));
    return;
  }
  const int32_t year = action == CALCLEAR_LASTYEAR ? d.year - 1 : d.year;
  const int32_t first = action == CALCLEAR_MON ? d.mon : 1;
  const int32_t last = action == CALCLEAR_MON ? d.mon : 12;
  for (int32_t m = first; m <= last; ++m) {
    for (int32_t day = 1; day <= 31; ++day) {
      RemoveCalendarFile(path(CalendarDate{year, m, day}));
    }
  }
}

// Every plain file directly in folder; folders stay.
void RemoveFolderFiles(const std::string &folder) {
  FILESEARCH fs;
  if (!fs.FindFirst(folder.c_str())) {
    return;
  }
  std::vector<std::string> names;
  do {
    const char *n = fs.FindFileName();
    if (n != nullptr && std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0 && !fs.FindFileType()) {
      names.emplace_back(n);
    }
  } while (fs.FindNext());
  fs.FindClose();
  for (const std::string &n : names) {
    (void)RemoveIfPresent((folder + n).c_str());
  }
}

}  // namespace

void ClearSiteCalendar(CalendarClear action, const CalendarDate &d, int special) {
  if (action == CALCLEAR_NONE) {
    return;
  }
  if (action == CALCLEAR_ALL) {
    RemoveFolderFiles(special ? "./data/cal/special/" : "./data/cal/");
    return;
  }
  if (special) {
    RemoveDays(action, d, SpecialDayPath);
  } else {
    RemoveDays(action, d, SiteMemoPath);
  }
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
      if (WriteCalendarFile(SpecialDayPath(CalendarDate{year, m, day}), line.data(), line.size())) {
        ++copied;
      }
    }
  }
  return copied;
}

int WriteSpecialDay(const CalendarDate &d, int holiday, const char *name) {
  const std::string text = std::string(holiday ? "v" : " ") + (name != nullptr ? name : "");
  return WriteCalendarFile(SpecialDayPath(d), text.data(), text.size());
}

void ClearPersonalMemos(const char *id, CalendarClear action, const CalendarDate &d) {
  if (id == nullptr || id[0] == '\0' || action == CALCLEAR_NONE) {
    return;
  }
  if (action == CALCLEAR_ALL) {
    (void)deldeeppath(PersonalFolder(id).c_str());
    return;
  }
  RemoveDays(action, d, [id](const CalendarDate &day) { return PersonalMemoPath(id, day); });
}
