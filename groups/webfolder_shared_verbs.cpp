// The verbs both file managers offer, picked by the request's work name.
#include <strings.h>

#include "cgi.h"
#include "webfolder_verbs.h"

namespace {

bool Is(const char *work, const char *verb) { return strcasecmp(work, verb) == 0; }

// The answers of the verbs (language pack).
constexpr int32_t kLpsFolderMade = 376;
constexpr int32_t kLpsPasted = 464;
constexpr int32_t kLpsFilesDeleted = 456;

}  // namespace

// Cuts after the last slash or backslash, so both docs/a.txt and docs\a.txt give a.txt. A path
// that ends in a separator gives an empty name, and so does null.
std::string FileBaseName(const char *path) {
  const std::string p = path != nullptr ? path : "";
  const size_t cut = p.find_last_of("/\\");
  return cut == std::string::npos ? p : p.substr(cut + 1);
}

// Called after RunSharedFileVerb with its result as done. A result of 0 (nothing changed) or -1
// (not a shared verb) sets no answer here; for deletelist and pastelist the positive result is
// also the count shown.
void AnswerSharedFileVerb(CGI *cgi, const char *work, const char *fn, const char *dest, const char *new_folder,
                          int done) {
  if (work == nullptr || done <= 0) {
    return;
  }
  // An upload answers itself (VerbUpload): it names the file stored and any the quota kept out.
  if (Is(work, "delete")) {
    cgi->SetSaveAnswer(kLpsDeleted, FileBaseName(fn));
  } else if (Is(work, "deletelist")) {
    cgi->SetCountAnswer(kLpsFilesDeleted, done);
  } else if (Is(work, "folderdelete")) {
    cgi->SetSaveAnswer(kLpsDeleted, FileBaseName(dest));
  } else if (Is(work, "pastelist")) {
    cgi->SetSaveAnswer(kLpsPasted, std::to_string(done));
  } else if (Is(work, "foldercreate")) {
    cgi->SetSaveAnswer(kLpsFolderMade, NewEntryName(new_folder));
  }
}

// The result steers the caller: -1 means the work name is not one of these, and ProcessUserFV then
// tries its own verbs; 0 or more ends that search. A new shared verb must therefore not return a
// negative number for a plain failure.
int RunSharedFileVerb(FolderWork *w, CGI *cgi, const char *work, const char *fn, const char *dest,
                      const char *new_folder, const std::vector<std::string> &checked) {
  if (work == nullptr) {
    return -1;
  }
  if (Is(work, "delete")) {
    return VerbDelete(w, fn);
  }
  if (Is(work, "copylist") || Is(work, "cutlist")) {
    return VerbClipboard(w, Is(work, "cutlist"), checked);
  }
  if (Is(work, "deletelist")) {
    return VerbDeleteList(w, checked);
  }
  if (Is(work, "pastelist")) {
    return VerbPaste(w);
  }
  if (Is(work, "removeclip")) {
    return VerbRemoveClip(w);
  }
  if (Is(work, "upload")) {
    return VerbUpload(w, cgi);
  }
  // One function serves both fold verbs; the last argument is true for opening and false for
  // closing.
  if (Is(work, "folderopen") || Is(work, "folderclose")) {
    return VerbFolderMarker(w, dest, Is(work, "folderopen"));
  }
  if (Is(work, "folderflush")) {
    return VerbFolderFlush(w);
  }
  if (Is(work, "folderdelete")) {
    return VerbFolderDelete(w, dest);
  }
  if (Is(work, "foldercreate")) {
    return VerbFolderCreate(w, new_folder);
  }
  return -1;
}
