// Folder archives: pack a folder tree into a ZIP archive (one deflated entry per regular file,
// named by its path without the leading "./"; folders get no entry) and unpack an archive flat
// into one folder (every entry under the part of its name after the last '/' or '\', so no entry
// can leave the target folder).
//
// Progress lines go to an optional sink (the session's page output): "[%s]<br>\r\n" per folder,
// "%s zip<br>\r\n" per file packed, "%s unzip<br>\r\n" or "%s unzip failure<br>\r\n" per entry,
// "Cannot open %s<br>\r\n" and "Zip file data error<br>\r\n"; names in them are HTML-escaped.
//
// Error contract: nothing is logged. Packing goes on past a file that fails; the count says how
// many made it. Unpacking stops at the first entry whose information, data or position cannot be
// read; the entries before it count. An unpacked file replaces its target only when written whole.
#pragma once

#include <minizip/zip.h>

// Where progress lines go; `line` receives each finished line.
struct ArchiveOutput {
  void (*line)(void *ctx, const char *text);
  void *ctx;
};

// Creates (or replaces) archive zipfn from the tree below folder (which begins with "./" and ends
// with '/'). The number of files archived; 0 when no work buffer or no archive can be had.
long ZipFolder(const char *folder, const char *zipfn, const ArchiveOutput *out);
// The same with entries in UTF-8 and the archive's UTF-8 flag (the stored names' references become
// the characters they stand for): an archive the user's own tools read. No progress lines.
long ZipFolderInUtf8(const char *folder, const char *zipfn);
// The same for an archive a user downloads: entries named by their paths below folder (nothing of
// the folder itself), in UTF-8 with the archive's UTF-8 flag; no progress lines.
long ZipFolderForDownload(const char *folder, const char *zipfn);
// Unpacks every entry of zipfn into folder (ending with '/'). The number of entries counted:
// files written, folder entries and entries whose target could not be created.
long UnzipFile(const char *zipfn, const char *folder, const ArchiveOutput *out);
// The entry time of a file: its modification time as local calendar time (a trailing '/' is
// ignored; "-" or a file that cannot be examined gives the time value 0). 1 when examined, else 0.
// dt is not written.
int filetime(const char *f, tm_zip *tmzip, uLong *dt);
