// The work verbs of a file tree: files (delete, rename, upload, clipboard, paste), folders (create,
// rename, delete, empty, fold markers), archives and publishing. They work on one current folder of
// one tree and take the trees a path may name and the quota rule of each as parameters, so the
// user's web folder manager and the console's file manager share them.
//
// Every full path handed in (fn, folder dest of the markers, the clipboard's source) passes the
// path jail against `roots`; every single name passes the name rule. A new file is placed only
// once the rule of its tree takes it; a cut removes its source only after a kept copy.
//
// Error contract: a refused or failed item is passed over (nothing printed, nothing logged); the
// verbs give the number of items done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "path_jail.h"
#include "webfolder_store.h"

class CGI;

constexpr size_t FOLDER_TREES_MAX = 2;

struct FolderWork {
  std::string roots[FOLDER_TREES_MAX];   // the trees a path may name
  QuotaRule rules[FOLDER_TREES_MAX];     // the rule of each tree
  size_t count = 0;
  size_t tree = 0;                       // the tree of the current folder
  std::string folder;                    // the current folder, ending in '/'
  std::string owner;                     // clipboard, markers, staging folder and records
  int64_t now = 0;                       // the request's time (archive names)
  // The console's file manager: its own clipboard and marker folder (else the owner's), no
  // symbolic link anywhere on a path, files that no verb may change, and "folderdelete" only of
  // an empty folder.
  std::string clipboard;
  std::string markers;
  int nolinks = 0;
  std::vector<std::string> protect;      // real paths; an entry ending in '/' protects a folder tree
  int empty_folders_only = 0;
};

// 1 when no verb may change path (it is one of w.protect or below a protected folder).
[[nodiscard]] int IsProtected(const FolderWork &w, const std::string &path);

// The tree a full path lies in; 0 when the jail refuses it. *clean gets the path.
[[nodiscard]] int WorkPath(const FolderWork &w, const char *path, int folder, std::string *clean, size_t *tree);
// fn as the current folder followed by one name: that name, else "".
std::string NameInFolder(const FolderWork &w, const char *fn);
// The user's new name: replaceplus(name, '_') and A-Z lower-cased; "" when it is not one name.
std::string NewEntryName(const char *name);
// 1 when name is longer than a folder entry's name may be (JAIL_NAME_MAX bytes).
bool EntryNameTooLong(const char *name);
// The value of every request field whose name begins with "Check" (case ignored), in order.
std::vector<std::string> CheckedValues(CGI *cgi);

// The last step of a path as the person named it (a browser may send a whole client path).
std::string FileBaseName(const char *path);
// The one answer line of a shared verb that did something (done > 0): an upload, a deletion, a
// paste or a new folder, named.
void AnswerSharedFileVerb(CGI *cgi, const char *work, const char *fn, const char *dest, const char *new_folder,
                          int done);

int VerbDelete(FolderWork *w, const char *fn);
int VerbDeleteList(FolderWork *w, const std::vector<std::string> &names);
int VerbRename(FolderWork *w, const char *fn, const char *newname);
int VerbUpload(FolderWork *w, CGI *cgi);
int VerbClipboard(FolderWork *w, int cut, const std::vector<std::string> &names);
int VerbPaste(FolderWork *w);
// What a paste into w's folder would do now: the clipboard's files it would move out of their
// folder (a cut) and the files of the current folder it would replace.
struct PasteOutlook {
  int32_t moved = 0;
  int32_t replaced = 0;
};
PasteOutlook PasteWouldDo(const FolderWork &w);
// The attributes of the paste control's question (it names how many it moves and replaces), or ""
// when a paste would neither move nor replace a file.
std::string PasteQuestion(const FolderWork &w);
int VerbRemoveClip(FolderWork *w);
// The clipboard file of w: its own, else the owner's.
std::string ClipPath(const FolderWork &w);

int VerbFolderCreate(FolderWork *w, const char *name);
int VerbFolderRename(FolderWork *w, const char *dest, const char *newname);
int VerbFolderDelete(FolderWork *w, const char *dest);
int VerbFolderFlush(FolderWork *w);
int VerbRootFlush(FolderWork *w);
int VerbFolderMarker(FolderWork *w, const char *dest, int open);

// "%04d%02d%02d_%02d%02d%02d" of the local time of now.
std::string TimeStamp(int64_t now);
int VerbFolderZip(FolderWork *w, const char *dest);
// The number of ticked files packed into ZipListArchive (0: none, or nothing was made).
long VerbZipList(FolderWork *w, const std::vector<std::string> &names);
std::string ZipListArchive(const FolderWork &w);
// Packs the names into ZIPDIR user/wf_<owner>.zip and sends it as the answer; the archive is
// removed afterwards. 1 sent, 0 nothing sent.
int VerbDownloadList(FolderWork *w, CGI *cgi, const std::vector<std::string> &names);

// The verbs both file managers offer (delete, clipboard, paste, upload, folder create, delete,
// empty and fold markers): the count of the verb run, -1 when work names none of them.
int RunSharedFileVerb(FolderWork *w, CGI *cgi, const char *work, const char *fn, const char *dest,
                      const char *new_folder, const std::vector<std::string> &checked);

// The longest path a published-file record holds.
constexpr size_t OPEN_RECORD_PATH_MAX = 255;
int VerbPublish(FolderWork *w, const char *fn, const char *password);
int VerbUnpublish(FolderWork *w, const char *fn);
