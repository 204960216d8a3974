// The verbs both file managers offer, picked by the request's work name.
#include <strings.h>

#include "webfolder_verbs.h"

namespace {

bool Is(const char *work, const char *verb) { return strcasecmp(work, verb) == 0; }

}  // namespace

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
