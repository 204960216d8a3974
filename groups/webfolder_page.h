// The web folder manager's page: capacity, the two folder trees with their fold markers, folder
// creation, the action bar, the current folder ten entries a page and the upload form; and the
// answer page of a refused request. Every name, path and owner is escaped where it is printed.
#pragma once

#include <cstdint>
#include <string>

#include "webfolder_verbs.h"

class CGI;

struct FolderView {
  int commonflag = 0;   // the tree the links ask for
  int sort = 2;         // 0 name, 1 size, 2 date
  int mode = 0;         // 0 managing, 1 selection
  int32_t page = 0;     // RootPage
  const char *refusal = nullptr;  // why the verb of this request changed nothing, shown above the list
};

// The page head shared by the web folder pages: head comment, <html>, the page script.
void PrintFolderPageHead(CGI *c);
// The capacity bar and its "used / limit" figures in MB (sizes in KB).
void PrintCapacityBar(CGI *c, long used, long limit);
void PrintFolderAnswer(CGI *c, const char *message);
void PrintFolderPage(CGI *c, const FolderWork &w, const FolderView &v);
