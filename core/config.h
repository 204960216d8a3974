// The configuration store `config` and the start-up globals generated from config_keys.def.
//
// Every process reads ./data/<PGNAME>.cfg once while it starts: LoadStartupConfig fills the store,
// copies each key into its global (a missing key keeps its default) and applies the start-up
// rules. Nothing reads the file again while the process runs. A file that cannot be opened leaves
// the store empty, so every key takes its default; nothing is logged here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "defs.h"

class CONFIGCLASS {
 public:
  CONFIGCLASS();
  // Reads the file into the store (empty store when it cannot be opened).
  void Load(const char *fn);
  // Reads an open stream to its end into the store; the stream stays open.
  void LoadStream(FILE *f);
  // The value of the first pair whose name equals name without regard to case, or defvalue.
  const char *GetStr(const char *name, const char *defvalue) const;
  // That value's optional sign and leading digits (0 without digits, saturated to 32 bits), or
  // defvalue when there is no such pair.
  int32_t GetInt(const char *name, int32_t defvalue) const;

  // The pairs one after another, each "name\0value\0"; an empty name ends the list.
  char ConfigString[kConfigStoreSize];
};

extern CONFIGCLASS config;

// One global per start-up key, named as the key.
#define KELV_KEY_TEXT(name, def) extern const char *name;
#define KELV_KEY_INT(name, def) extern int32_t name;
#define KELV_KEY_CLAMP(name, def, lo, hi) extern int32_t name;
#include "config_keys.def"

// Derived at load, not keys: 1 when LANGUAGE is not empty; the name of the RFC 822 text file.
extern int32_t SPECLANGUAGE;
extern const char *RFC822FN;

// The token at or after s[*i]: blanks and tabs skipped, ended at a blank or tab outside quoting or
// at CR, LF or the end. A double quote toggles quoting and stays in the token, except a leading one
// (quoting starts on) and a trailing one (dropped). Terminates the token in place, moves *i past it.
char *gettoken(char *s, int32_t *i);

// A number key's value after its clamp: outside lo..hi it becomes hi; lo > hi means no clamp.
int32_t ClampStartupKey(int32_t value, int32_t lo, int32_t hi);
// MAXINDEX after its clamp, rounded down to a multiple of 8.
int32_t StartupMaxIndex(int32_t value);

// Sets every start-up global from the store (defaults for missing keys), then applies the rules:
// SPECLANGUAGE, RFC822FN, the clamps (DNSPORT 53, STACKCLASS 0, MIDMAXUSER, MIDMAXCAPA,
// MAXINDEX, MAXACCMAIL). Text globals point into `store`, which must outlive them.
void ApplyStartupKeys(const CONFIGCLASS &store);
// The names in the store that are no start-up key, each once, in file order; *settings gets, per
// name, 1 when it names a field of the settings record (set in the console, not in this file).
std::vector<std::string> UnknownStartupKeys(const CONFIGCLASS &store, std::vector<int> *settings);
// Loads fn into `config` and applies the start-up keys: the configuration step of the start.
void LoadStartupConfig(const char *fn);
