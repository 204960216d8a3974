// The board index file and its records in memory (board_list.h).
#include "board_list.h"

#include <strings.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "durable_files.h"
#include "le_bytes.h"
#include "path_check.h"
#include "wrappers.h"

namespace {

// The field is zeroed to its full width first, so no old bytes stay behind the text. At most width
// - 1 characters go in, which keeps the terminator: a field of 4 given "abcdef" holds "abc". A
// null source leaves it empty.
void CopyField(char *dst, size_t width, const char *src) {
  std::memset(dst, 0, width);
  if (src != nullptr) {
    std::strncpy(dst, src, width - 1);
  }
}

// A given, non-empty password that differs from the record's (with case: a guessable password
// must not be a third as long).
bool PasswordDiffers(const char *given, const BOARDINDEX &r) {
  return given != nullptr && given[0] != '\0' && strncmp(given, r.password, sizeof r.password) != 0;
}

// A category is kept only when it starts with an asterisk. The cleaning is done in memory;
// `loaded` keeps the bytes as read, so a category blanked here makes the next Save see a changed
// record and write the whole index.
void CleanRecord(BOARDINDEX *r) {
  if (r->category[0] != '*') {
    std::memset(r->category, 0, sizeof r->category);
  }
}

// The byte offset of the head's record count, the one head field an append changes.
constexpr size_t kLinesAt = offsetof(BOARDHEAD, lines);

// Appends len bytes of records to the open index whose counted records end at `end`: records
// past the count (an append a crash cut short) are dropped first, the new ones are synced before
// `head` goes in with their count, so a reader or a crash sees the old count or the new one, each
// with its records. On a failure the old head `was` is put back, so a count never names records
// the caller was told are not stored.
bool AppendRecordsAt(int fd, size_t end, const uint8_t *records, size_t len, const uint8_t *head, const uint8_t *was) {
  const size_t size = BOARD_FILE_HEAD_SIZE;
  if (ftruncate(fd, static_cast<off_t>(end)) != 0) {
    return false;
  }
  // With nothing to add the head stays as it is; cutting the uncounted tail was all there was to
  // do.
  if (len == 0) {
    return true;
  }
  // The head is still untouched here, so after a failure the old count holds, and the next append
  // cuts off whatever was written.
  if (pwrite(fd, records, len, static_cast<off_t>(end)) != static_cast<ssize_t>(len) || fdatasync(fd) != 0) {
    return false;
  }
  if (pwrite(fd, head, size, 0) == static_cast<ssize_t>(size) && fdatasync(fd) == 0) {
    return true;
  }
  (void)pwrite(fd, was, size, 0);
  return false;
}

}  // namespace

// The thread numbers, the count and the IP start at zero; Insert or AppendBoardThreads gives the
// record its place in a thread.
BOARDINDEX NewBoardRecord(const char *sendmail, const char *category, const char *subject, const char *password,
                          int32_t dbsector, int32_t addfilenum, int32_t fixtop, int32_t now) {
  BOARDINDEX r{};
  r.addfile = static_cast<int8_t>(addfilenum);
  // The sign is tested after the cast to a signed byte, so 200 becomes -56 and then 0. Modify
  // reads a negative value as "leave it", but a new record has nothing to leave.
  r.fixtop = static_cast<int8_t>(fixtop) < 0 ? 0 : static_cast<int8_t>(fixtop);
  r.dbsector = dbsector;
  r.date = now;
  CopyField(r.password, sizeof r.password, password);
  CopyField(r.sendmail, sizeof r.sendmail, sendmail);
  CopyField(r.category, sizeof r.category, category);
  CopyField(r.subject, sizeof r.subject, subject);
  return r;
}

// Adds n new threads straight to the file and returns the position of the first; the numbers given
// are left in `records`. With 40 records, the last of thread 17, three new ones become threads 18
// to 20 at positions 40 to 42. The count is read here and written back later with no lock taken,
// so the caller must keep other writers out.
int32_t AppendBoardThreads(const char *name, BOARDINDEX *records, size_t n) {
  char path[256];
  if (n == 0 || n > static_cast<size_t>(INT32_MAX) || !BoardFilePath(name, path, sizeof path)) {
    return BOARD_NOT_FOUND;
  }
  const int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    return BOARD_NOT_FOUND;
  }
  uint8_t was[BOARD_FILE_HEAD_SIZE];
  BOARDHEAD h{};
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && pread(fd, was, sizeof was, 0) == BOARD_FILE_HEAD_SIZE;
  if (ok) {
    RecordFromBytes(was, &h);
  }
  const int64_t end = static_cast<int64_t>(BOARD_FILE_HEAD_SIZE) + static_cast<int64_t>(h.lines) * BOARD_RECORD_SIZE;
  // The sum is taken in 64 bits so that it cannot wrap before the test. A file longer than its
  // count needs is accepted, as an append cut short leaves one; a shorter one is refused.
  ok = ok && h.lines >= 0 && static_cast<int64_t>(h.lines) + static_cast<int64_t>(n) <= INT32_MAX &&
       static_cast<int64_t>(st.st_size) >= end;
  int32_t thread = 0;
  if (ok && h.lines > 0) {
    uint8_t last[BOARD_RECORD_SIZE];
    ok = pread(fd, last, sizeof last, end - BOARD_RECORD_SIZE) == BOARD_RECORD_SIZE;
    BOARDINDEX before{};
    RecordFromBytes(last, &before);
    // Insert puts a reply in front of its parent and a new thread at the end, so the last record
    // carries the newest thread's number. An empty board starts from 0, which makes its first
    // thread 1.
    thread = before.index1;
  }
  std::vector<uint8_t> bytes(n * BOARD_RECORD_SIZE);
  for (size_t i = 0; i < n; i++) {
    records[i].index1 = ++thread;
    records[i].index2 = 0;
    records[i].index3 = 0;
    RecordToBytes(records[i], bytes.data() + i * BOARD_RECORD_SIZE);
  }
  uint8_t head[BOARD_FILE_HEAD_SIZE];
  // The new head is the old one byte for byte with only the count replaced, so everything else in
  // it survives the append.
  std::memcpy(head, was, sizeof head);
  PutLe32(head + kLinesAt, h.lines + static_cast<int32_t>(n));
  ok = ok && AppendRecordsAt(fd, static_cast<size_t>(end), bytes.data(), bytes.size(), head, was);
  if (close(fd) != 0) {
    ok = false;
  }
  return ok ? h.lines : BOARD_NOT_FOUND;
}

// The whole path is lower-cased, so "News" and "news" name the same file, ./data/news.board. On 0
// (a null or refused name, or a path that does not fit with its terminator) `out` is not written.
int BoardFilePath(const char *name, char *out, size_t size) {
  if (name == nullptr || !IsSafePathName(name, PATHNAME_BOARD)) {
    return 0;
  }
  std::string p = std::string("./data/") + name + ".board";
  for (char &c : p) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (p.size() >= size) {
    return 0;
  }
  std::memcpy(out, p.c_str(), p.size() + 1);
  return 1;
}

int ParseBoardFile(const uint8_t *data, size_t len, BOARDHEAD *head, std::vector<BOARDINDEX> *records) {
  records->clear();
  if (len < static_cast<size_t>(BOARD_FILE_HEAD_SIZE)) {
    return 0;
  }
  RecordFromBytes(data, head);
  // Dividing the bytes that follow the head gives the whole records present: room for two and a
  // half satisfies a count of 2 but not of 3. On 0 the record list is empty, but the head may
  // already be overwritten.
  if (head->lines < 0 ||
      (len - BOARD_FILE_HEAD_SIZE) / BOARD_RECORD_SIZE < static_cast<size_t>(head->lines)) {
    return 0;
  }
  head->etc1 = head->etc2 = head->etc3 = head->etc5 = head->etc6 = 0;
  records->resize(static_cast<size_t>(head->lines));
  for (int32_t i = 0; i < head->lines; i++) {
    RecordFromBytes(data + BOARD_FILE_HEAD_SIZE + static_cast<size_t>(i) * BOARD_RECORD_SIZE, &(*records)[i]);
    CleanRecord(&(*records)[i]);
  }
  return 1;
}

BOARDLIST::~BOARDLIST() { Close(); }

// Opens the index for reading only: the head is read once, records are fetched from the descriptor
// when asked for, and the descriptor stays open until Close. Insert, Modify, Delete, AddCount and
// Save change nothing in this mode. activefn is set even when the load fails.
int32_t BOARDLIST::LoadView(const char *fn) {
  Close();
  CopyField(activefn, sizeof activefn, fn);
  char path[256];
  if (!BoardFilePath(fn, path, sizeof path)) {
    return 0;
  }
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  uint8_t headbytes[BOARD_FILE_HEAD_SIZE];
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || pread(fd, headbytes, sizeof headbytes, 0) != BOARD_FILE_HEAD_SIZE) {
    if (fd >= 0) {
      close(fd);
    }
    return 0;
  }
  RecordFromBytes(headbytes, &boardhead);
  const int64_t need =
      static_cast<int64_t>(BOARD_FILE_HEAD_SIZE) + static_cast<int64_t>(boardhead.lines) * BOARD_RECORD_SIZE;
  if (boardhead.lines < 0 || static_cast<int64_t>(st.st_size) < need) {
    close(fd);
    return 0;
  }
  boardhead.etc1 = boardhead.etc2 = boardhead.etc3 = boardhead.etc5 = boardhead.etc6 = 0;
  viewfd = fd;
  return 1;
}

int BOARDLIST::Record(int32_t i, BOARDINDEX *r) const {
  if (i < 0 || i >= Lines()) {
    return 0;
  }
  if (!View()) {
    *r = boardindex[static_cast<size_t>(i)];
    return 1;
  }
  uint8_t bytes[BOARD_RECORD_SIZE];
  const off_t off = BOARD_FILE_HEAD_SIZE + static_cast<off_t>(i) * BOARD_RECORD_SIZE;
  // Reading at an explicit offset leaves no file position to keep, so records can be fetched in
  // any order from a const object.
  if (pread(viewfd, bytes, sizeof bytes, off) != BOARD_RECORD_SIZE) {
    return 0;
  }
  RecordFromBytes(bytes, r);
  CleanRecord(r);
  return 1;
}

// Reads the whole index into memory for editing. Besides the parsed records it keeps the raw bytes
// and the file's device and inode, which AppendInPlace needs to tell whether a later Save can just
// append.
int32_t BOARDLIST::Load(const char *fn) {
  Close();
  CopyField(activefn, sizeof activefn, fn);
  char path[256];
  if (!BoardFilePath(fn, path, sizeof path)) {
    return 0;
  }
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) {
    return 0;
  }
  uint8_t headbytes[BOARD_FILE_HEAD_SIZE];
  struct stat st {};
  if (fstat(fileno(f), &st) != 0 || std::fread(headbytes, 1, sizeof headbytes, f) != sizeof headbytes) {
    std::fclose(f);
    return 0;
  }
  BOARDHEAD h{};
  RecordFromBytes(headbytes, &h);
  const int64_t need = static_cast<int64_t>(BOARD_FILE_HEAD_SIZE) + static_cast<int64_t>(h.lines) * BOARD_RECORD_SIZE;
  if (h.lines < 0 || static_cast<int64_t>(st.st_size) < need) {
    std::fclose(f);
    return 0;
  }
  // Sized by the count and not by the file, so an uncounted tail is not read, and loaded.size()
  // marks the end of the counted records, where AppendInPlace adds.
  std::vector<uint8_t> data(static_cast<size_t>(need));
  std::memcpy(data.data(), headbytes, sizeof headbytes);
  const size_t rest = data.size() - sizeof headbytes;
  const bool whole = std::fread(data.data() + sizeof headbytes, 1, rest, f) == rest;
  std::fclose(f);
  if (!whole || !ParseBoardFile(data.data(), data.size(), &boardhead, &boardindex)) {
    boardindex.clear();
    return 0;
  }
  loadedDev = st.st_dev;
  loadedIno = st.st_ino;
  loaded = std::move(data);
  return 1;
}

// Writes the records in memory to the file named by activefn. Insert, Modify, Delete and AddCount
// change memory only, so their work is lost without this call.
int32_t BOARDLIST::Save() {
  char path[256];
  if (View() || !BoardFilePath(activefn, path, sizeof path)) {
    return 0;
  }
  boardhead.lines = Lines();
  std::vector<uint8_t> data(BOARD_FILE_HEAD_SIZE + boardindex.size() * BOARD_RECORD_SIZE);
  RecordToBytes(boardhead, data.data());
  for (size_t i = 0; i < boardindex.size(); i++) {
    RecordToBytes(boardindex[i], data.data() + BOARD_FILE_HEAD_SIZE + i * BOARD_RECORD_SIZE);
  }
  // Records added at the end are appended in place; any other change, or an append that failed,
  // falls through to writing the whole file.
  if (AppendInPlace(path, data)) {
    loaded = std::move(data);
    return 1;
  }
  if (!WriteDurableFile(path, reinterpret_cast<const char *>(data.data()), data.size(), 1)) {
    // With `loaded` empty AppendInPlace declines, so the next Save writes the whole file instead
    // of trusting a state that is no longer known.
    loaded.clear();
    return 0;
  }
  struct stat st {};
  // The rewrite may have left a different inode under the path, so the identity is taken again;
  // otherwise the next append would be turned down as meant for another file.
  if (stat(path, &st) == 0) {
    loadedDev = st.st_dev;
    loadedIno = st.st_ino;
    loaded = std::move(data);
  } else {
    loaded.clear();
  }
  return 1;
}

// True only when `data` equals the loaded bytes apart from the head's count and extra records at
// the end, and the append succeeded. A new thread qualifies. A reply does not: it goes in before
// its parent and shifts the records after it. An edited or deleted record, or a changed board
// setting, does not either.
bool BOARDLIST::AppendInPlace(const char *path, const std::vector<uint8_t> &data) {
  const size_t head = BOARD_FILE_HEAD_SIZE;
  if (loaded.size() < head || data.size() < loaded.size() ||
      std::memcmp(data.data(), loaded.data(), kLinesAt) != 0 ||
      std::memcmp(data.data() + kLinesAt + 4, loaded.data() + kLinesAt + 4, head - kLinesAt - 4) != 0 ||
      std::memcmp(data.data() + head, loaded.data() + head, loaded.size() - head) != 0) {
    return false;
  }
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  struct stat st {};
  // The path is opened anew, so the file must prove to be the one that was loaded, and no shorter;
  // one put in its place since then is not appended to.
  bool ok = fstat(fd, &st) == 0 && st.st_dev == loadedDev && st.st_ino == loadedIno &&
            static_cast<size_t>(st.st_size) >= loaded.size() &&
            AppendRecordsAt(fd, loaded.size(), data.data() + loaded.size(), data.size() - loaded.size(), data.data(),
                            loaded.data());
  if (close(fd) != 0) {
    ok = false;
  }
  return ok;
}

// Makes an empty board and loads it back, so the object ends in the same state as after opening
// any board. An existing file under the path is refused, not overwritten. activefn must be set
// before Save, which builds its path from it.
int32_t BOARDLIST::Create(const char *fn, const char *name, const char *admin, int32_t perline, int32_t permision,
                          int32_t notimail, int32_t thumbnail, int32_t MaxMailSize, int32_t group) {
  char path[256];
  CopyField(activefn, sizeof activefn, fn);
  struct stat st {};
  if (!BoardFilePath(fn, path, sizeof path) || stat(path, &st) == 0) {
    return 0;
  }
  Close();
  boardhead = BOARDHEAD{};
  CopyField(boardhead.name, sizeof boardhead.name, name);
  CopyField(boardhead.admin, sizeof boardhead.admin, admin);
  boardhead.perline = perline;
  boardhead.permision = static_cast<int8_t>(permision);
  boardhead.notimail = static_cast<int8_t>(notimail);
  boardhead.thumbnail = static_cast<int8_t>(thumbnail);
  boardhead.MaxMailSize = MaxMailSize;
  boardhead.group = group;
  if (!Save()) {
    return 0;
  }
  return Load(fn);
}

// The settings are part of the head, so a real change makes Save write the whole file; in a view
// Save refuses and 0 comes back.
int32_t BOARDLIST::Change(const char *name, const char *admin, int32_t perline, int32_t permision, int32_t notimail,
                          int32_t thumbnail, int32_t MaxMailSize, int32_t group) {
  CopyField(boardhead.name, sizeof boardhead.name, name);
  CopyField(boardhead.admin, sizeof boardhead.admin, admin);
  boardhead.perline = perline;
  boardhead.permision = static_cast<int8_t>(permision);
  boardhead.notimail = static_cast<int8_t>(notimail);
  boardhead.thumbnail = static_cast<int8_t>(thumbnail);
  boardhead.MaxMailSize = MaxMailSize;
  boardhead.group = group;
  return Save();
}

// boardhead and activefn are left alone; Create relies on that, setting activefn before it calls
// this.
void BOARDLIST::Close() {
  if (viewfd >= 0) {
    close(viewfd);
    viewfd = -1;
  }
  boardindex.clear();
  boardindex.shrink_to_fit();
  loaded.clear();
  loaded.shrink_to_fit();
}

// Searches from the end, so of several records with the same dbsector the last wins. A negative
// dbsector is never found, which is how Insert is asked for a new thread.
int32_t BOARDLIST::FindIndex(int32_t dbsector) const {
  if (dbsector < 0) {
    return BOARD_NOT_FOUND;
  }
  if (View()) {
    // From the end, where most requests land, a block of records at a time.
    constexpr int32_t kBlock = 256;
    std::vector<uint8_t> block(static_cast<size_t>(kBlock) * BOARD_RECORD_SIZE);
    // With 600 records the blocks are 344 to 599, 88 to 343 and 0 to 87. Only the dbsector is
    // picked out of each record's bytes; the rest is not decoded.
    for (int32_t end = Lines(); end > 0; end -= kBlock) {
      const int32_t first = end > kBlock ? end - kBlock : 0;
      const size_t len = static_cast<size_t>(end - first) * BOARD_RECORD_SIZE;
      const off_t off = BOARD_FILE_HEAD_SIZE + static_cast<off_t>(first) * BOARD_RECORD_SIZE;
      if (pread(viewfd, block.data(), len, off) != static_cast<ssize_t>(len)) {
        return BOARD_NOT_FOUND;
      }
      for (int32_t i = end - 1; i >= first; i--) {
        const size_t at = static_cast<size_t>(i - first) * BOARD_RECORD_SIZE + BOARD_RECORD_INDEX_OFFSET;
        if (GetLe32(block.data() + at) == dbsector) {
          return i;
        }
      }
    }
    return BOARD_NOT_FOUND;
  }
  for (int32_t i = Lines() - 1; i >= 0; i--) {
    if (boardindex[i].dbsector == dbsector) {
      return i;
    }
  }
  return BOARD_NOT_FOUND;
}

// Puts the record in memory: a new thread at the end when redbsector names no record, else a reply
// at its parent's position, which moves the parent up by one. A reply to the record at 5 lands at
// 5 and the parent at 6; lists run from the end, so the reply shows right below its parent.
int32_t BOARDLIST::Insert(const char *sendmail, const char *category, const char *subject, const char *password,
                          int32_t dbsector, int32_t redbsector, int32_t addfilenum, int32_t fixtop, int32_t now) {
  if (View()) {
    return BOARD_NOT_FOUND;
  }
  BOARDINDEX r = NewBoardRecord(sendmail, category, subject, password, dbsector, addfilenum, fixtop, now);
  const int32_t parent = FindIndex(redbsector);
  int32_t pos = Lines();
  if (parent < 0) {
    r.index1 = pos == 0 ? 1 : boardindex[pos - 1].index1 + 1;
  } else {
    const BOARDINDEX &p = boardindex[parent];
    // index2 numbers the replies through the whole thread, not per parent: where 0, 1 and 2 are
    // present the next is 3. index3 is the depth, one more than the parent's.
    int8_t largest = -1;
    for (const BOARDINDEX &x : boardindex) {
      if (x.index1 == p.index1 && x.index2 > largest) {
        largest = x.index2;
      }
    }
    r.index1 = p.index1;
    // A signed byte: the 128th reply of a thread wraps to -128, and so do all after it.
    r.index2 = static_cast<int8_t>(static_cast<uint8_t>(largest) + 1);
    r.index3 = static_cast<int8_t>(p.index3 + 1);
    pos = parent;
  }
  boardindex.insert(boardindex.begin() + pos, r);
  boardhead.lines = Lines();
  return pos;
}

int32_t BOARDLIST::Modify(const char *category, const char *subject, int32_t oldsector, int32_t, const char *password,
                          int32_t addfilenum, int32_t fixtop) {
  const int32_t pos = View() ? BOARD_NOT_FOUND : FindIndex(oldsector);
  if (pos < 0) {
    return BOARD_NOT_FOUND;
  }
  BOARDINDEX &r = boardindex[pos];
  if (PasswordDiffers(password, r)) {
    return BOARD_WRONG_PASSWORD;
  }
  CopyField(r.category, sizeof r.category, category);
  CopyField(r.subject, sizeof r.subject, subject);
  r.addfile = static_cast<int8_t>(addfilenum);
  // A negative fixtop leaves the record's value as it was.
  if (static_cast<int8_t>(fixtop) >= 0) {
    r.fixtop = static_cast<int8_t>(fixtop);
  }
  return pos;
}

// A negative key names a position (-1 is 0, -8 is 7) and gives the removed record's dbsector, or
// BOARD_NOT_FOUND past the end. Any other key is a dbsector and gives 1 when removed, 0 when not
// found or the password differs.
int32_t BOARDLIST::Delete(int32_t key, const char *password) {
  int32_t pos;
  int32_t result;
  if (View()) {
    return key < 0 ? BOARD_NOT_FOUND : 0;
  }
  if (key < 0) {
    pos = -key - 1;
    if (pos >= Lines()) {
      return BOARD_NOT_FOUND;
    }
    result = boardindex[pos].dbsector;
  } else {
    pos = FindIndex(key);
    if (pos < 0 || PasswordDiffers(password, boardindex[pos])) {
      return 0;
    }
    result = 1;
  }
  const BOARDINDEX gone = boardindex[pos];
  boardindex.erase(boardindex.begin() + pos);
  // The replies below the removed record stand directly before it with a greater depth; each moves
  // up one level to close the gap. With depths 2, 1, 2, 1, 0 and the second 1 removed, only the 2
  // beside it becomes 1: the walk stops at the next record that is no deeper, as what lies before
  // that belongs to another branch.
  for (int32_t i = pos - 1; i >= 0; i--) {
    BOARDINDEX &r = boardindex[i];
    if (r.index1 != gone.index1 || r.index3 <= gone.index3) {
      break;
    }
    r.index3 = static_cast<int8_t>(r.index3 - 1);
  }
  boardhead.lines = Lines();
  return result;
}

int32_t BOARDLIST::AddCount(int32_t dbsector, uint32_t ip) {
  const int32_t pos = View() ? BOARD_NOT_FOUND : FindIndex(dbsector);
  if (pos < 0) {
    return BOARD_NOT_FOUND;
  }
  BOARDINDEX &r = boardindex[pos];
  // Only the address counted last is remembered: a reader who reloads counts once, but visits from
  // A, B and A again count three times.
  if (r.IP != ip) {
    r.count++;
    r.IP = ip;
  }
  return pos;
}

// The caller's wish comes first, then the board's own setting, then the default; a value outside 1
// to RVLIST_ROWS is passed over, not clamped.
int32_t BOARDLIST::PageRows(int32_t perline) const {
  if (perline >= 1 && perline <= RVLIST_ROWS) {
    return perline;
  }
  if (boardhead.perline >= 1 && boardhead.perline <= RVLIST_ROWS) {
    return boardhead.perline;
  }
  return BOARD_DEFAULT_PERLINE;
}

// Page 0 holds the newest records, each page running backwards through the index. With 45 records
// and 20 rows there are 3 pages; page 2 starts at position 4 and holds 5 records, firstnumber 5.
// The result is the object's own bo_list, which the next IndexList or IndexOne overwrites.
RVLIST *BOARDLIST::IndexList(int32_t page, int32_t perline) {
  const int32_t rows = PageRows(perline);
  const int32_t lines = Lines();
  bo_list.maxpage = lines > 0 ? (lines - 1) / rows + 1 : 1;
  bo_list.thispage = page;
  bo_list.datanum = 0;
  bo_list.firstnumber = lines - page * rows;
  if (page < 0) {
    return &bo_list;
  }
  const int64_t first = static_cast<int64_t>(lines) - static_cast<int64_t>(page) * rows - 1;
  // A page past the last one starts below position 0 and stays empty; a record that cannot be read
  // ends the page with the rows so far.
  for (int64_t p = first; p >= 0 && p < lines && bo_list.datanum < rows; p--) {
    if (!Record(static_cast<int32_t>(p), &bo_list.data[bo_list.datanum])) {
      break;
    }
    bo_list.datanum++;
  }
  return &bo_list;
}

RVLIST *BOARDLIST::IndexOne(int32_t dbsector, int32_t perline) {
  const int32_t rows = PageRows(perline);
  const int32_t lines = Lines();
  bo_list.maxpage = lines > 0 ? (lines - 1) / rows + 1 : 1;
  bo_list.thispage = 0;
  bo_list.datanum = 0;
  bo_list.firstnumber = 0;
  const int32_t p = FindIndex(dbsector);
  if (p < 0) {
    return &bo_list;
  }
  // The order is the newer neighbour, the record itself, the older neighbour: position 4 gives 5,
  // 4, 3. At either end the record stands in for the missing neighbour, so of 10 records position
  // 9 gives 9, 9, 8. datanum is 3 or 0, never between.
  if (Record(p + 1 < lines ? p + 1 : p, &bo_list.data[0]) && Record(p, &bo_list.data[1]) &&
      Record(p > 0 ? p - 1 : p, &bo_list.data[2])) {
    bo_list.datanum = 3;
  }
  return &bo_list;
}

// Reads just the head and the last record, without loading the index. An empty board, or a last
// record that cannot be read, gives date 0 and still returns 1. A later reply does not change the
// date, since it goes in before its parent.
int ReadBoardFileSummary(const char *name, BOARDHEAD *head, int32_t *lastdate) {
  char path[256];
  if (!BoardFilePath(name, path, sizeof path)) {
    return 0;
  }
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) {
    return 0;
  }
  // The head is read into this buffer too, so BOARD_FILE_HEAD_SIZE must not exceed
  // BOARD_RECORD_SIZE.
  uint8_t bytes[BOARD_RECORD_SIZE];
  bool ok = std::fread(bytes, 1, BOARD_FILE_HEAD_SIZE, f) == static_cast<size_t>(BOARD_FILE_HEAD_SIZE);
  if (ok) {
    RecordFromBytes(bytes, head);
    *lastdate = 0;
    const int64_t off = BOARD_FILE_HEAD_SIZE + static_cast<int64_t>(head->lines - 1) * BOARD_RECORD_SIZE;
    if (head->lines > 0 && std::fseek(f, static_cast<long>(off), SEEK_SET) == 0 &&
        std::fread(bytes, 1, sizeof bytes, f) == sizeof bytes) {
      BOARDINDEX last{};
      RecordFromBytes(bytes, &last);
      *lastdate = last.date;
    }
  }
  std::fclose(f);
  return ok ? 1 : 0;
}
