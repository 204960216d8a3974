// Mail store paths, storage folders and folder-tree helpers; see store_paths.h.
#include "store_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config.h"
#include "defs.h"
#include "file_copy.h"
#include "path_check.h"
#include "tree_walk.h"
#include "wrappers.h"

namespace {

// A storage file names its base in at most this many bytes.
constexpr size_t kStorageBaseMax = 128;
// Board names are taken at most this long.
constexpr size_t kBoardNameMax = 127;

std::string Format(const char *fmt, long long value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, value);
  return buf;
}

// Copies text into a MAILPATH_SIZE buffer; refuses (out "" and 0) what would not fit.
long PutPath(char *out, const std::string &text) {
  if (out == nullptr) {
    return 0;
  }
  if (text.size() >= static_cast<size_t>(MAILPATH_SIZE)) {
    out[0] = '\0';
    return 0;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 1;
}

long Refuse(char *out) {
  if (out != nullptr) {
    out[0] = '\0';
  }
  return 0;
}

void MakeFolder(const std::string &path) {
  // An existing folder, or one that cannot be made, is no error here: the open that follows tells.
  MakeFolderIfMissing(path.c_str(), 0777);
}

// The base named by a storage file: its first bytes up to kStorageBaseMax (or a NUL), verbatim.
// Empty when the file is missing or empty.
std::string ReadStorageBase(const std::string &storage_file) {
  FILE *f = OpenLowerCased(storage_file.c_str(), "rb");
  if (f == nullptr) {
    return std::string();
  }
  char buf[kStorageBaseMax + 1];
  const size_t n = std::fread(buf, 1, kStorageBaseMax, f);
  safefclose(f);
  buf[n] = '\0';
  return std::string(buf);
}

// The common steps of the mailbox and board folders: <base><owner>/eml/ or the default folder.
long StorageFolder(const char *owner, int32_t kind, const char *storage_fmt, const char *default_fmt, long mode,
                   char *folder) {
  if (owner == nullptr || owner[0] == '\0' || !IsSafePathName(owner, kind)) {
    return Refuse(folder);
  }
  const std::string own = owner;
  char storage_file[MAILPATH_SIZE * 2];
  std::snprintf(storage_file, sizeof storage_file, storage_fmt, own.c_str());
  const std::string base = ReadStorageBase(storage_file);
  std::string top;
  if (!base.empty()) {
    top = base + own + "/";
  } else {
    char buf[MAILPATH_SIZE * 2];
    std::snprintf(buf, sizeof buf, default_fmt, own.c_str());
    top = buf;
  }
  const std::string result = top + "eml/";
  if (result.size() >= static_cast<size_t>(MAILPATH_SIZE)) {
    return Refuse(folder);
  }
  if (mode != 0) {
    MakeFolder(top);
    MakeFolder(result);
  }
  return PutPath(folder, result);
}

// The test that a body or head exists: the file status, or else an open through safefopen
// (which lower-cases the path).
bool FileExists(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    return true;
  }
  if (std::none_of(path.begin(), path.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    return false;  // the lower-cased name is this one, which the status did not find
  }
  FILE *f = OpenLowerCased(path.c_str(), "rb");
  if (f == nullptr) {
    return false;
  }
  safefclose(f);
  return true;
}

bool IndexUsedInTemp(const char *tempdir, long long number) {
  static const char *const kNames[] = {"recv/%010lld.idx", "recv/%010lld.pre", "recv/%010lld.eml",
                                       "send/%010lld.idx", "send/%010lld.pre", "send/%010lld.eml"};
  const std::string dir = tempdir != nullptr ? tempdir : "";
  for (const char *fmt : kNames) {
    if (FileExists(dir + Format(fmt, number))) {
      return true;
    }
  }
  return false;
}

unsigned long DeepSize(const std::string &folder, bool remove_files) {
  unsigned long total = 0;
  PruneTree(folder, remove_files ? SubFolders::kWalkAndRemove : SubFolders::kWalk,
            [&](const std::string &, const char *, const struct stat &st) {
              total += static_cast<unsigned long>(st.st_size) / 1000;
              return remove_files ? 1 : 0;
            });
  return total;
}

}  // namespace

long GetRealMailFolder(const char *ID, long mode, char *folder) {
  return StorageFolder(ID, PATHNAME_ID, "./data/userd/%s/mailstorage.dat", "./data/userd/%s/", mode, folder);
}

long GetRealBoardFolder(const char *name, long mode, char *folder) {
  if (name == nullptr || !IsSafePathName(name, PATHNAME_BOARD)) {
    return Refuse(folder);
  }
  // A board is one board in every case of its name: its folders are named in lower case, as every
  // file of it is opened. A name whose board has no folder of its own (no board made it) gets no
  // folder made, whatever a request names.
  std::string lower = name;
  (void)makelo(&lower[0]);
  struct stat st {};
  if (mode != 0 && (stat(("./data/board/" + lower + "/").c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    return Refuse(folder);
  }
  return StorageFolder(lower.c_str(), PATHNAME_BOARD, "./data/board/%s/boardstorage.dat", "./data/board/%s/", mode,
                       folder);
}

long GetRealMailStackFolder(const char *ID, long mode, char *folder) {
  if (EMLSTACK == 0 || ID == nullptr || ID[0] == '\0' || !IsSafePathName(ID, PATHNAME_ID)) {
    return Refuse(folder);
  }
  const std::string id = ID;
  const std::string base = ReadStorageBase("./data/userd/" + id + "/mailstack.dat");
  const std::string result = base.empty() ? "./stack/userd/" + id + "/" : base + id + "/";
  if (result.size() >= static_cast<size_t>(MAILPATH_SIZE)) {
    return Refuse(folder);
  }
  if (mode != 0) {
    MakeFolder(result);
  }
  return PutPath(folder, result);
}

long MailBodyPathIn(const char *folder, long sector, char *fn) {
  if (folder == nullptr || folder[0] == '\0') {
    return Refuse(fn);
  }
  const long long number = std::llabs(static_cast<long long>(sector));
  return PutPath(fn, folder + Format("%010lld", number) + ".eml");
}

long MakeRealMailFolder(const char *ID, const char *name, long cat, long timestamp, long sector, long type,
                        char *fn, char *fn_head, long mode) {
  (void)timestamp;
  const long long number = std::llabs(static_cast<long long>(sector));
  const std::string file = Format("%010lld", number);
  const std::string bucket = sector < 0 ? std::string() : Format("%06lld/", number / MAIL_BUCKET_SPAN);
  const bool has_id = ID != nullptr && ID[0] != '\0';
  const bool has_name = name != nullptr && name[0] != '\0';

  // A bucket under a shared top folder; created on request (the top folders exist from start).
  auto shared = [&](const char *top) {
    const std::string folder = std::string(top) + bucket;
    if (mode != 0 && !bucket.empty()) {
      MakeFolder(folder);
    }
    return folder;
  };

  std::string body;
  std::string head;
  if (cat != 0 || type == QUEUE_NONE) {
    // A board's or a user's own folder when one is named, else the shared mail folder.
    std::string owner;
    long (*real_folder)(const char *, long, char *) = GetRealMailFolder;
    if (cat != 0) {
      real_folder = GetRealBoardFolder;
      if (has_name) {
        owner.assign(name, strnlen(name, kBoardNameMax));
      } else if (has_id) {
        owner = ID;
      }
    } else if (has_id) {
      owner = ID;
    }
    if (!owner.empty()) {
      char folder[MAILPATH_SIZE];
      if (real_folder(owner.c_str(), mode, folder) == 0) {
        Refuse(fn);
        return Refuse(fn_head);
      }
      body = folder;
    } else {
      body = shared("./data/mail/");
    }
    head = shared("./data/head/");
  } else {
    std::string folder;
    if (type == QUEUE_LIST) {
      folder = shared("./data/list/");
    } else if (type == QUEUE_RETURN) {
      folder = shared("./data/return/");
    } else if (type == QUEUE_TOOL) {
      folder = sector < 0 ? "./data/tool/" : "./data/tool/000000/";
    } else {
      folder = shared("./data/send/");
    }
    body = folder;
    head = folder;
  }
  body += file + ".eml";
  head += file + ".pre";
  if (PutPath(fn, body) == 0 || PutPath(fn_head, head) == 0) {
    Refuse(fn);
    return Refuse(fn_head);
  }

  if (mode == 1) {
    if (FileExists(body) || FileExists(head) || IndexUsedInTemp(TEMPDIR, number)) {
      return 0;
    }
    return 1;
  }
  if (mode == 2) {
    return FileExists(body) ? 0 : 1;
  }
  return 1;
}

unsigned long calcdeepsize(const char *folder) {
  if (folder == nullptr || folder[0] == '\0') {
    return 0;
  }
  return DeepSize(folder, false);
}

long deldeeppath(const char *folder) {
  if (folder == nullptr || folder[0] == '\0') {
    return 0;
  }
  return static_cast<long>(DeepSize(folder, true));
}

void deldeeppathbyfiletime(const char *folder, long filetime) {
  if (folder == nullptr || folder[0] == '\0') {
    return;
  }
  PruneTree(folder, SubFolders::kWalk, [filetime](const std::string &, const char *, const struct stat &st) {
    return st.st_mtime < filetime ? 1 : 0;
  });
}

long MakeTempBoard(const char *name) {
  if (!IsSafePathName(name, PATHNAME_BOARD)) {
    return 0;
  }
  const std::string board = name;
  (void)CopyFileReplace(("./data/" + board + ".board").c_str(), ("./backup/" + board + ".board").c_str());
  return 0;
}
