// The web folder store: where the personal and common trees lie, the capacity of a common tree,
// the quota rule that a change in a tree follows, the placing of a new file under that rule, the
// clipboard file, the folder-open markers and the published-file records.
//
// The roots: WEBDIR<ID>/ (personal) and WEBDIR common[<G>]/ (the common tree of board group G).
// Quota units are 1000 bytes, cut per file. The rule is chosen by the tree a folder lies in (a
// folder of the personal tree follows the account's counter and limit, one of the common tree the
// group's capacity file) and is handed to the verbs as a parameter, so the console's file manager
// passes a rule that counts nothing.
//
// A new file (upload, paste, archive) is written under a temporary name in its target folder and
// only placed over the destination once it fits: a refused file leaves the earlier one untouched.
//
// Error contract: nothing is logged here; 1 done, 0 refused or failed, with nothing changed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Lines of the clipboard read back, each at most this long.
constexpr size_t CLIPBOARD_LINE_MAX = 1023;
// Entries that start with this text are temporary files of the store; pages do not list them.
constexpr const char *WEBFOLDER_TEMP_PREFIX = ".kelvpart_";

std::string PersonalRoot(const char *id);
std::string CommonRoot(long group);
std::string CommonCapacityFile(long group);

// The capacity of the common tree of group G: the first list line of its capacity file read as a
// number (negative 0; no such line 0; no file the start-up key COMMONWFCAPA).
long GetCommonFVMaxCapa(long group);
// Its used size in quota units.
long GetCommonFVCurCapa(long group);

inline long QuotaUnits(uint64_t bytes) { return static_cast<long>(bytes / 1000); }

struct QuotaRule {
  enum Kind { kFree, kPersonal, kCommon } kind = kFree;
  long group = 0;           // kCommon: the board group
  int32_t *use = nullptr;   // the account's counter (KB); kCommon: the account adding, may be null
  int32_t total = 0;        // its limit (KB), 0 none
  int dirty = 0;            // set once the counter was charged or released
};

// The rule of a tree: free with FREEWFCAPA set, else personal or common. What an account adds to
// the common tree is its share: charged to its own counter and limit as well as to the group's
// capacity (and released from the counter of the account that removes it).
QuotaRule PersonalRule(int32_t *use, int32_t total);
QuotaRule CommonRule(long group, int32_t *use = nullptr, int32_t total = 0);
QuotaRule FreeRule();

// 1 when no file may be added now.
[[nodiscard]] int QuotaRefuses(const QuotaRule &r);
// 1 when a file growing from old_bytes to new_bytes fits the room left.
[[nodiscard]] int QuotaFits(const QuotaRule &r, uint64_t old_bytes, uint64_t new_bytes);
// The room left in units (never below 0): the smaller of the account's and the group's; -1 with no limit.
long QuotaLeft(const QuotaRule &r);
// Charges growth units (negative releases); the counter never drops below 0. Marks dirty.
void QuotaAdd(QuotaRule *r, long growth);

// Size of a regular file (0 with *exists 0 when there is none).
uint64_t FileBytes(const std::string &path, int *exists);
// A fresh temporary name in folder (which ends in '/'); "" when no random bytes could be had.
std::string TempNameIn(const std::string &folder);
// Places the written temporary file tmp over dest when it fits the rule: renamed over (an earlier
// dest replaced) and charged. Refused or failed: tmp removed, dest untouched, 0; *over_quota (when
// given) tells a refusal of the quota from a failure.
[[nodiscard]] int PlaceNewFile(const std::string &tmp, const std::string &dest, QuotaRule *rule,
                               int *over_quota = nullptr);
// Copies from into a temporary file beside dest and places it (PlaceNewFile). 0 when from cannot
// be read, the copy fails or the rule refuses.
[[nodiscard]] int CopyIntoPlace(const std::string &from, const std::string &dest, QuotaRule *rule);
// Removes a file and releases its size; 1 when removed.
int RemoveCounted(const std::string &path, QuotaRule *rule);

// The clipboard ./data/userd/<ID>/temp/paste.
struct Clipboard {
  int cut = 0;
  std::string source;               // line 2, "" when missing
  std::vector<std::string> names;   // lines 3.., up to the end or the first empty line
};
std::string ClipboardFile(const char *id);
// Reads clipboard bytes: line 1 "cut" (case ignored) or copy, line 2 the source, then names.
void ParseClipboard(const std::string &bytes, Clipboard *out);
[[nodiscard]] int ReadClipboard(const char *id, Clipboard *out);
[[nodiscard]] int WriteClipboard(const char *id, const Clipboard &c);
// The same for a clipboard file named by its path (written readable by its owner only).
[[nodiscard]] int ReadClipboardFile(const std::string &file, Clipboard *out);
[[nodiscard]] int WriteClipboardFile(const std::string &file, const Clipboard &c);

// The folder-open marker of folder (root + relative path ending in '/'): the relative path with
// '/' as '+' and the last '+' dropped; "" for the root itself or a folder outside the root.
std::string MarkerName(const std::string &folder, const std::string &root);
std::string MarkerFile(const char *id, const std::string &marker);

// Published-file records ./wf/open/<owner>/<name>.
std::string OpenRecordFile(const char *owner, const char *name);
// Writes the record anew: owner, path, and the stored form of code (core/share_code.h); 0, writing
// nothing, for a non-empty code shorter than SHARE_CODE_MIN characters.
[[nodiscard]] int WriteOpenRecord(const char *owner, const char *name, const std::string &path, const char *code);
