// The reader of a personal mailing list's file (mailing_list_text.h).
#include "mailing_list_text.h"

#include <cstdio>
#include <vector>

#include "charset.h"
#include "compose_mail.h"
#include "csv_cells.h"
#include "receiver_field.h"
#include "text_utils.h"

namespace {

// 1 when every non-empty cell of a list line is a column title: a spreadsheet's header row.
bool TitleRow(const std::string &line) {
  // Stays false for a line of blank cells only, so such a line is not taken for a title row.
  bool titled = false;
  for (const std::string &cell : CsvLineCells(line)) {
    if (cell.find_first_not_of(" \t") != std::string::npos) {
      if (!CsvTitleCell(cell)) {
        return false;
      }
      titled = true;
    }
  }
  return titled;
}

}  // namespace

bool SplitListLine(const char *line, const std::string &domain, std::string *address, std::string *name) {
  const std::vector<std::string> cells = CsvLineCells(ComposeOneLine(line));
  std::string shown;
  // On failure *name is not written; ReadMailingList then hands on the line's default empty name.
  if (!ReadReceiverItem(cells[0], domain, address, &shown)) {
    return false;
  }
  *name = ComposeNameTrimmed(cells.size() > 1 ? cells[1] : shown);
  return true;
}

MailingListRead ReadMailingList(const std::string &bytes, const std::string &domain,
                                const std::function<bool(const MailingListLine &)> &each) {
  MailingListRead read;
  std::string text = UploadedTextStored(bytes, &read.utf8);
  // The utf8 flag is already set here, and fmemopen is not asked to open a buffer of length 0.
  if (text.empty()) {
    return read;
  }
  // The stream reads straight from text, so text must stay alive and unchanged until fclose.
  FILE *f = fmemopen(&text[0], text.size(), "r");
  if (f == nullptr) {
    return read;
  }
  char line[2048];
  bool first = true;
  while (GetLineFromCFG(f, line, sizeof line) != nullptr) {
    // Only the first line that GetLineFromCFG returns can be the title row; a later row of titles
    // is handed on like any other line.
    if (first && TitleRow(line)) {
      first = false;
      read.title = ComposeOneLine(line);
      continue;
    }
    first = false;
    MailingListLine l;
    l.text = ComposeOneLine(line);
    l.usable = SplitListLine(line, domain, &l.address, &l.name);
    // Lines without a usable address are handed over too, with usable false and their text, so the
    // receiver can report them. A false answer leaves the loop but still reaches fclose.
    if (!each(l)) {
      break;
    }
  }
  std::fclose(f);
  return read;
}
