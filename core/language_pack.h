// The numbered texts that users see: loaded once per process from "languagepack<LANGUAGE>.txt"
// in the working directory and asked for by number with LPS.
//
// File: one text per line, "NNN text" (three-digit number, a blank, the text to the line end,
// trailing blanks, tabs, CR and LF cut). Lines that are empty, begin with a tab, ';' or '#', have no
// blank as their fourth character, or have 4 characters or fewer (line end counted) are skipped; a
// line is read 255 characters at a time. The last line of a number wins. Texts are EUC-KR bytes.
// Error contract: a missing file leaves every text "Unknown"; a full store (65,536 bytes) ends the
// loading, keeping what was loaded. Nothing is logged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Loads the file fn, replacing every text loaded before.
void LoadLanguagePack(const char *fn);
// Loads from an open stream (which stays open), replacing every text loaded before.
void LoadLanguagePackStream(FILE *f);
// The text of number num; "Unknown" outside 0..999 and for a number the pack does not define.
// Valid until the next load.
const char *LPS(int32_t num);
// Loads "languagepack<LANGUAGE>.txt" from the working directory: the start-up step. A LANGUAGE
// that is not a safe name part is logged to LOGFNe and the default pack is loaded instead.
void LoadStartupLanguagePack();
// A text of the pack with its "%s" taken by name and its "%d" conversions by numbers in order (at
// most count of them); a "{one|many}" after a number takes the form that agrees with the number
// filled last ("%d {account|accounts}"). A text read from a file is never used as a printf format.
std::string FillLpsText(const char *text, const char *name, const long *numbers, int count);
