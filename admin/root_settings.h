// The server settings of the console: the posted parameters in the order they are checked and
// stored, each with its field of the settings record, its kind and its range rule, and the list
// files a save rewrites. Shared by the save (admin/root_settings_apply.cpp) and the form
// (admin/root_settings_form.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

enum SettingKind : uint8_t {
  SET_TEXT,     // a text of minlen..maxlen characters, copied
  SET_NUMBER1,  // 1..15 characters, the leading decimal number, fixed by its rule
  SET_NUMBER0,  // 0..15 characters (empty is 0), fixed by its rule
  SET_CODE,     // a SET_NUMBER0 stored without a bound; the form offers 0..codes
  SET_CHECK,    // 1 when posted with any value
  SET_ADDTEXT,  // copied when posted, else unchanged
};

struct SettingRow {
  const char *param;
  SettingKind kind;
  size_t offset;   // in ROOTSESSION
  size_t size;     // 1, 4 or the text width
  int32_t minlen;  // texts only
  int32_t codes;   // codes: the highest offered
  int64_t unit;    // stored value = posted value * unit (the form divides back)
  int64_t (*fix)(int64_t posted);  // numbers: the range rule on the posted value
};

// The 87 parameters in order.
const SettingRow *SettingRows(size_t *count);

struct SettingFile {
  const char *param;
  const char *path;
};
// The 11 list and text files in the order a save writes them.
const SettingFile *SettingFiles(size_t *count);
