// Mail store paths: where the body (.eml) and head (.pre) of every mail index live for mailboxes,
// boards, the unowned store and the four outbound queues; the storage folders a user's or a
// board's bodies may be moved to; and the folder-tree helpers (size, delete, delete by age).
//
// Layout: a non-negative index lies in bucket "%06d/" of index / MAIL_BUCKET_SPAN under the shared
// top folders ./data/head/, mail/, list/, return/ and send/; a negative index uses the same folders
// without the bucket; file names are always "%010d" of the absolute index. Mailbox and board body
// folders have no buckets; the tool queue keeps every non-negative index in ./data/tool/000000/.
//
// Error contract: nothing here logs. Path outputs are buffers of MAILPATH_SIZE bytes; a path that
// would not fit is refused (the output is "" and the function gives 0), never cut. Folder
// arguments of the tree helpers end with '/'. An ID or board name that the path validator refuses
// is treated like an empty one by the folder functions; MakeRealMailFolder then refuses.
#pragma once

#include <cstdint>

// Body path into fn and head path into fn_head for mail index `sector`. cat non-zero: a board
// mail (board `name`, else `ID`; neither: the unowned store); cat 0: queue kind `type` (QUEUE_*),
// or for QUEUE_NONE the mailbox of `ID` (none: the unowned store). `timestamp` is not used.
// mode 0: result 1. mode non-zero creates the folders the paths need (failures ignored).
// mode 1: 1 when the index is unused (no body, no head, no TEMPDIR recv/ or send/ .idx, .pre or
//         .eml of that number), else 0.
// mode 2: 1 when the body is absent, else 0.
// Gives 0 with empty paths when a path would not fit.
long MakeRealMailFolder(const char *ID, const char *name, long cat, long timestamp, long sector, long type,
                        char *fn, char *fn_head, long mode);

// Body folder of a user's mailbox ("./data/userd/<id>/eml/", or <base><id>/eml/ when
// ./data/userd/<id>/mailstorage.dat names a base). 1, or 0 with "" for a null or empty ID or a
// folder that would not fit. A non-zero mode creates the last two levels.
long GetRealMailFolder(const char *ID, long mode, char *folder);
// Body path of mail index `sector` in a mailbox body folder that GetRealMailFolder gave: the
// path MakeRealMailFolder gives for that mailbox, without reading the storage file again. 1, or 0
// with "" for an empty folder or a path that would not fit.
long MailBodyPathIn(const char *folder, long sector, char *fn);
// The same for a board's article bodies, with ./data/board/<name>/boardstorage.dat; the name is
// taken in lower case, and with mode != 0 a board without its folder ./data/board/<name>/ gets 0
// and no folder.
long GetRealBoardFolder(const char *name, long mode, char *folder);
// A user's stack folder ("./stack/userd/<id>/", or <base><id>/ from mailstack.dat); 0 with ""
// while EMLSTACK is 0 or for an empty ID.
long GetRealMailStackFolder(const char *ID, long mode, char *folder);

// Size of a folder tree in units of 1,000 bytes, truncated per file.
unsigned long calcdeepsize(const char *folder);
// Empties a folder tree (the folder itself stays); the size removed in units of 1,000 bytes.
long deldeeppath(const char *folder);
// Removes every file of a tree last modified strictly before `filetime`; folders stay.
void deldeeppathbyfiletime(const char *folder, long filetime);
// Copies ./data/<name>.board to ./backup/<name>.board; always 0.
long MakeTempBoard(const char *name);
