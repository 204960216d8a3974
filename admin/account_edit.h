// What the units of the console's account editor share (admin/root_user_edit*.cpp,
// account_maintenance.cpp, account_archive.cpp): the operation parameters, the editor's own page
// texts in both languages, the refusal answer and the folder names of archives.
//
// Error contract: nothing here logs; EditRefuse prints the error page (or the remote answer line)
// and gives 0.
#pragma once

#include <cstdint>
#include <string>

#include "userdata.h"

class CGI;

// The operation parameters in the order they are tried; the first one present runs.
enum EditOperation : int32_t {
  EDIT_OP_NONE = 0,
  EDIT_OP_BACKUP,
  EDIT_OP_ZIP,
  EDIT_OP_UNZIP,
  EDIT_OP_RESTOREBASE,
  EDIT_OP_RESUM,
  EDIT_OP_INITIALIZE,
  EDIT_OP_FLUSH,
  EDIT_OP_LIST,
  EDIT_OP_RECOVER,
  EDIT_OP_IMPORT,
  EDIT_OP_MOVE,
  EDIT_OP_DELETE,
  EDIT_OP_POP,
};

// The first operation parameter the request carries (EDIT_OP_NONE without one).
EditOperation FindEditOperation(CGI *cgi);
// The parameter name of an operation ("Backup" ...).
const char *EditOperationName(EditOperation op);

// The editor's own texts.
enum EditTextId : int32_t {
  ET_NOT_BUILT = 0,   // an operation of a later version
  ET_WRAP,            // a one-byte number out of range (%s the field)
  ET_PATH,            // a storage path refused (%s the field)
  ET_HOSTS,           // the virtual-address table cannot be read
  ET_RENAME_FAILED,   // a rename step failed (%s the path)
  ET_STORAGE_FAILED,  // the mail storage move failed (%s the file)
  ET_STORAGE_DEST,    // the new mail storage folder cannot be made
  ET_ID_INVALID,      // a new ID or forwarding address that cannot be a file name
  ET_NEW_PASSWORD,    // Initialize's line with the new password
  ET_COUNT
};
const char *EditText(EditTextId id);

// A refusal: the error page with language-pack text `text` (or the editor's own message when
// own is not null), or in remote command mode the line "code|msg". Always 0.
long EditRefuse(CGI *cgi, int32_t text, long code, const char *msg, const char *own = nullptr);

// The name of folder number n of an account (1..5 language-pack texts 41..45, 6 and above the
// folder record's name), lower-cased for archive paths when lower is set; "" when n is out of
// range (below 1 or above the number of folders).
std::string FolderName(const USERDATA &ud, int32_t n, bool lower);
// A folder name that may be one path part of an archive: one plain name (no '/', '\', control
// byte, not "." or ".."); else the mail goes under the folder number.
bool FolderNameUsable(const std::string &name);
// " [%d]" for a folder out of range, else " [%s]" with its name (HTML-escaped).
std::string FolderLabel(const USERDATA &ud, int32_t n);
// HTML-escaped text for page output (text and quoted attributes; line ends kept).
std::string HtmlEscape(const std::string &s);
// Copies the body from into to through to.part: synced and renamed only when whole. 1 copied, 0
// the source cannot be read (nothing made), -1 the destination cannot be written (nothing left).
int CopyBodyDurably(const char *from, const char *to);
