// Board head copy, board list files, notice lists and search results (board_list_files.h).
#include "board_list_files.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board_list.h"
#include "durable_files.h"
#include "le_bytes.h"
#include "path_check.h"
#include "sockets.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

// Works byte by byte. The cast to unsigned char is needed because tolower is undefined for a
// negative char, which a byte above 127 becomes where char is signed.
std::string Lower(std::string s) {
  for (char &c : s) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

// An empty path is what BoardFolder gives for a refused name, so it counts as not existing without
// asking the disk.
bool Exists(const std::string &path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

// Makes one level only, so callers go from the top folder down; a folder that is already there
// counts as made.
int MakeFolder(const std::string &path) {
  return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

// Mail index 42 gives 0000000042.atc, the number RebuildBoardRecords reads back from the name. A
// refused board name gives an empty path rather than a bare file name.
std::string ListFilePath(const char *name, int32_t dbsector) {
  char file[32];
  std::snprintf(file, sizeof file, "%010d.atc", dbsector);
  const std::string folder = BoardFolder(name, "article/");
  return folder.empty() ? folder : folder + file;
}

// Reads at most max bytes of a file; false when it cannot be opened.
bool ReadUpTo(const std::string &path, size_t max, std::vector<uint8_t> *out) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    return false;
  }
  // Sized to max for the read, then cut to the bytes that arrived. A short file still gives true,
  // so callers must check the size themselves.
  out->resize(max);
  const size_t n = std::fread(out->data(), 1, max, f);
  std::fclose(f);
  out->resize(n);
  return true;
}

bool NewerFirst(const BOARDINDEX &a, const BOARDINDEX &b) { return a.date > b.date; }

}  // namespace

std::string BoardFolder(const char *name, const char *sub) {
  // Callers must test for the empty result before adding to it: a bare "article" would otherwise
  // be made in the working directory.
  if (name == nullptr || !IsSafePathName(name, PATHNAME_BOARD)) {
    return std::string();
  }
  return Lower(std::string("./data/board/") + name + "/" + (sub != nullptr ? sub : ""));
}

int BoardExists(const char *name) {
  char path[256];
  if (!BoardFilePath(name, path, sizeof path)) {
    return 0;
  }
  return Exists(path) || Exists(BoardFolder(name, "board.head"));
}

int MakeBoardFolders(const char *name) {
  const std::string top = BoardFolder(name, "");
  // Parent before child, as MakeFolder can't make both at once. A failure later on leaves the
  // folders already made, and a repeated call carries on from them.
  if (top.empty() || !MakeFolder("./data/board") || !MakeFolder(top)) {
    return 0;
  }
  for (const char *sub : {"article", "eml", "tail", "temp"}) {
    if (!MakeFolder(top + sub)) {
      return 0;
    }
  }
  return 1;
}

int WriteBoardHeadFile(const char *name, const BOARDHEAD &head) {
  const std::string path = BoardFolder(name, "board.head");
  if (path.empty() || !MakeBoardFolders(name)) {
    return 0;
  }
  uint8_t bytes[BOARD_FILE_HEAD_SIZE];
  RecordToBytes(head, bytes);
  return WriteDurableFile(path.c_str(), reinterpret_cast<const char *>(bytes), sizeof bytes, 1);
}

int ReadBoardHeadFile(const char *name, BOARDHEAD *head) {
  std::vector<uint8_t> bytes;
  const std::string path = BoardFolder(name, "board.head");
  // At most the head's size is read, so a longer file passes with its tail ignored; only a shorter
  // one is refused.
  if (path.empty() || !ReadUpTo(path, BOARD_FILE_HEAD_SIZE, &bytes) || bytes.size() != BOARD_FILE_HEAD_SIZE) {
    return 0;
  }
  RecordFromBytes(bytes.data(), head);
  head->etc1 = head->etc2 = head->etc3 = head->etc5 = head->etc6 = 0;
  return 1;
}

int WriteBoardListFile(const char *name, const BOARDINDEX &r) {
  // A negative index would print as a name with a minus sign, which RebuildBoardRecords skips, so
  // the record could never be recovered from it.
  if (r.dbsector < 0) {
    return 0;
  }
  const std::string folder = BoardFolder(name, "article/");
  if (folder.empty() || !MakeFolder(BoardFolder(name, "")) || !MakeFolder(folder)) {
    return 0;
  }
  uint8_t bytes[BOARD_RECORD_SIZE];
  RecordToBytes(r, bytes);
  return WriteDurableFile(ListFilePath(name, r.dbsector).c_str(), reinterpret_cast<const char *>(bytes), sizeof bytes,
                          0);
}

std::string PlaceBoardListFile(const char *name, const BOARDINDEX &r) {
  const std::string folder = BoardFolder(name, "article/");
  if (r.dbsector < 0 || folder.empty() || !MakeFolder(BoardFolder(name, "")) || !MakeFolder(folder)) {
    return std::string();
  }
  uint8_t bytes[BOARD_RECORD_SIZE];
  RecordToBytes(r, bytes);
  std::string path = ListFilePath(name, r.dbsector);
  return WriteNewFileUnsynced(path.c_str(), reinterpret_cast<const char *>(bytes), sizeof bytes) ? path
                                                                                                 : std::string();
}

namespace {

// One batch of list files: written under temporary names, synced together, renamed over their
// targets. The mail indexes of the files put in place are appended to *written.
void WriteListBatch(const char *name, const std::vector<BOARDINDEX> &batch, std::vector<int32_t> *written) {
  std::vector<std::string> temps;
  // Runs parallel to temps: entry i of both belongs to the same file. The pointers lead into
  // batch, which must stay unchanged until the renames are done.
  std::vector<const BOARDINDEX *> records;
  // The process id keeps the temporary names of two processes apart.
  const std::string suffix = "." + std::to_string(getpid()) + ".new";
  for (const BOARDINDEX &r : batch) {
    uint8_t bytes[BOARD_RECORD_SIZE];
    RecordToBytes(r, bytes);
    const std::string temp = ListFilePath(name, r.dbsector) + suffix;
    if (WriteNewFileUnsynced(temp.c_str(), reinterpret_cast<const char *>(bytes), sizeof bytes)) {
      temps.push_back(temp);
      records.push_back(&r);
    } else {
      (void)std::remove(temp.c_str());
    }
  }
  // Gives the position of the first file that failed to sync, negative when there was none.
  // Syncing comes before any rename, so a crash can't leave a target name on contents that never
  // reached the disk.
  const int failed = SyncFilePaths(temps);
  for (size_t i = 0; i < temps.size(); ++i) {
    const int32_t sector = records[i]->dbsector;
    bool placed = false;
    // With five files and failed = 3, files 0 to 2 are renamed, while 3 and 4 lose their temporary
    // file and go through WriteBoardListFile.
    if (failed >= 0 && static_cast<size_t>(failed) <= i) {
      // From the first file whose sync failed on, each is written again on its own.
      (void)std::remove(temps[i].c_str());
      placed = WriteBoardListFile(name, *records[i]) == 1;
    } else if (std::rename(temps[i].c_str(), ListFilePath(name, sector).c_str()) == 0) {
      placed = true;
    } else {
      (void)std::remove(temps[i].c_str());
    }
    // A record that could not be placed is left out without any other sign; the caller finds it by
    // its absence from the list.
    if (placed) {
      written->push_back(sector);
    }
  }
}

}  // namespace

void WriteBoardListFiles(const char *name, const std::vector<BOARDINDEX> &records, int32_t maxindex,
                         std::vector<int32_t> *written) {
  constexpr size_t kBatch = 256;  // files open at once while they are synced
  const std::string folder = BoardFolder(name, "article/");
  if (folder.empty() || !MakeFolder("./data/board") || !MakeFolder(BoardFolder(name, "")) || !MakeFolder(folder)) {
    return;
  }
  std::vector<BOARDINDEX> batch;
  for (const BOARDINDEX &r : records) {
    if (r.dbsector < 0 || r.dbsector >= maxindex) {
      continue;
    }
    batch.push_back(r);
    // 600 usable records go out as batches of 256, 256 and 88, the last one after the loop.
    if (batch.size() == kBatch) {
      WriteListBatch(name, batch, written);
      batch.clear();
    }
  }
  if (!batch.empty()) {
    WriteListBatch(name, batch, written);
  }
  (void)SyncParentFolder((folder + "x").c_str());
}

// The result of the removal is dropped, so a file that is already gone is no error.
void RemoveBoardListFile(const char *name, int32_t dbsector) {
  if (dbsector >= 0) {
    const std::string path = ListFilePath(name, dbsector);
    if (!path.empty()) {
      (void)std::remove(path.c_str());
    }
  }
}

int32_t RebuildBoardRecords(const char *name, int32_t maxindex, BOARDHEAD *head, std::vector<BOARDINDEX> *records) {
  records->clear();
  // Also turns away a refused board name, so the folder below can't be empty.
  if (!ReadBoardHeadFile(name, head)) {
    return -1;
  }
  const std::string folder = BoardFolder(name, "article/");
  FILESEARCH fs;
  if (fs.FindFirst(folder.c_str())) {
    do {
      const char *entry = fs.FindFileName();
      // In this do-while, continue jumps to the FindNext test, so a skipped entry still moves the
      // search on.
      if (entry == nullptr || fs.FindFileType() == 1 || !extcheck(entry, ".atc")) {
        continue;
      }
      const long n = std::strtol(entry, nullptr, 10);
      std::vector<uint8_t> bytes;
      // One byte more than a record is asked for, so that an oversized file shows up as the wrong
      // size instead of passing as its first part.
      if (n < 0 || n >= maxindex || !ReadUpTo(folder + entry, BOARD_RECORD_SIZE + 1, &bytes) ||
          bytes.size() != BOARD_RECORD_SIZE) {
        continue;
      }
      BOARDINDEX r{};
      RecordFromBytes(bytes.data(), &r);
      // A file copied or renamed to another number is ignored, as its record still carries the old
      // index.
      if (r.dbsector == n) {
        if (r.category[0] != '*') {
          std::memset(r.category, 0, sizeof r.category);
        }
        records->push_back(r);
      }
    } while (fs.FindNext());
  }
  std::stable_sort(records->begin(), records->end(),
                   [](const BOARDINDEX &a, const BOARDINDEX &b) { return a.date < b.date; });
  // The count in board.head dates from its writing, so it is replaced by the number of records
  // found.
  head->lines = static_cast<int32_t>(records->size());
  return head->lines;
}

void ReadFixtopRecords(const char *name, int32_t lines, int32_t fixtop, int32_t keep, std::vector<BOARDINDEX> *out) {
  out->clear();
  char path[256];
  if (keep <= 0 || !BoardFilePath(name, path, sizeof path)) {
    return;
  }
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) {
      close(fd);
    }
    return;
  }
  // Read backwards in blocks and only the fixtop byte looked at, so that a page of a big board
  // costs little more than reading its index once, and less when the notices are recent.
  constexpr int64_t kBlock = 256;
  // The division drops a partly written last record, and a file shorter than its head counts as
  // holding none.
  const int64_t held = std::max<int64_t>(0, (static_cast<int64_t>(st.st_size) - BOARD_FILE_HEAD_SIZE) / BOARD_RECORD_SIZE);
  // Records past the caller's count are left out even when the file holds them, since an append
  // writes records before the head counts them.
  int64_t end = std::min<int64_t>(std::max<int32_t>(lines, 0), held);
  std::vector<uint8_t> block(static_cast<size_t>(kBlock) * BOARD_RECORD_SIZE);
  while (end > 0 && static_cast<int32_t>(out->size()) < keep) {
    // With 600 records the blocks cover 344..599, 88..343 and 0..87.
    const int64_t first = std::max<int64_t>(0, end - kBlock);
    const size_t len = static_cast<size_t>(end - first) * BOARD_RECORD_SIZE;
    // A failed or short read ends the search, and the records found so far are still returned.
    if (pread(fd, block.data(), len, BOARD_FILE_HEAD_SIZE + first * BOARD_RECORD_SIZE) != static_cast<ssize_t>(len)) {
      break;
    }
    for (int64_t i = end - first - 1; i >= 0 && static_cast<int32_t>(out->size()) < keep; i--) {
      const uint8_t *bytes = block.data() + static_cast<size_t>(i) * BOARD_RECORD_SIZE;
      // Compared as a signed byte taken straight from the file, so the field's offset in
      // BOARDINDEX must match its offset in the stored record.
      if (static_cast<int8_t>(bytes[offsetof(BOARDINDEX, fixtop)]) == fixtop) {
        out->emplace_back();
        RecordFromBytes(bytes, &out->back());
      }
    }
    end = first;
  }
  close(fd);
  // Records were gathered from the end of the file, so among equal dates the later one in the file
  // stays first.
  std::stable_sort(out->begin(), out->end(), NewerFirst);
}

void ParseSearchResultPage(const uint8_t *data, size_t len, int32_t rows, int32_t page, int32_t *count,
                           std::vector<BOARDINDEX> *out) {
  out->clear();
  *count = -1;
  // Too short for a head leaves the count at -1, which tells an unreadable result from a search
  // with 0 hits.
  if (len < static_cast<size_t>(BOARD_SEARCH_HEAD_SIZE)) {
    return;
  }
  const size_t held = (len - BOARD_SEARCH_HEAD_SIZE) / BOARD_RECORD_SIZE;
  int64_t n = GetLe32(data + 4);
  // A count is never believed beyond the records the file holds.
  n = std::max<int64_t>(0, std::min<int64_t>(n, static_cast<int64_t>(held)));
  *count = static_cast<int32_t>(n);
  // The count is already set here, so a bad page or row number still reports the total.
  if (rows < 1 || page < 0) {
    return;
  }
  // Computed in 64 bits so a huge page can't overflow. With 25 records and 10 rows, page 2 gives
  // records 20 to 24 and page 3 gives none.
  for (int64_t i = static_cast<int64_t>(page) * rows; i < n && static_cast<int32_t>(out->size()) < rows; i++) {
    BOARDINDEX r{};
    RecordFromBytes(data + BOARD_SEARCH_HEAD_SIZE + static_cast<size_t>(i) * BOARD_RECORD_SIZE, &r);
    out->push_back(r);
  }
}

void ReadSearchResultPage(const char *path, int32_t rows, int32_t page, int32_t *count, std::vector<BOARDINDEX> *out) {
  out->clear();
  *count = -1;
  FILE *f = OpenLowerCased(path, "rb");
  if (f == nullptr) {
    return;
  }
  struct stat st {};
  std::vector<uint8_t> data;
  if (fstat(fileno(f), &st) == 0 && st.st_size >= 0) {
    data.resize(static_cast<size_t>(st.st_size));
    // Cut to what was really read, in case the file shrank after fstat. If fstat failed, data
    // stays empty and the parser reports -1.
    data.resize(std::fread(data.data(), 1, data.size(), f));
  }
  std::fclose(f);
  ParseSearchResultPage(data.data(), data.size(), rows, page, count, out);
}
