// Fuzz target of the board files: any bytes as a board index file, as a search-result file, and as
// the .atc files of a rebuild must load whole or be refused, never read past what they hold.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "board_list.h"
#include "board_list_files.h"

namespace {

void Put(const char *path, const uint8_t *data, size_t size) {
  FILE *f = std::fopen(path, "wb");
  if (f != nullptr) {
    if (size > 0) {
      (void)std::fwrite(data, 1, size, f);
    }
    std::fclose(f);
  }
}

// Works in a folder of its own under /tmp, made once.
bool EnterScratch() {
  static bool ready = false;
  if (!ready) {
    static char tmpl[] = "/tmp/kelv_fuzz_board_XXXXXX";
    if (mkdtemp(tmpl) == nullptr || chdir(tmpl) != 0) {
      return false;
    }
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(tmpl, ec);
    });
    mkdir("data", 0777);
    mkdir("data/board", 0777);
    mkdir("data/board/f", 0777);
    mkdir("data/board/f/article", 0777);
    ready = true;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536 || !EnterScratch()) {
    return 0;
  }
  BOARDHEAD head{};
  std::vector<BOARDINDEX> recs;
  if (ParseBoardFile(data, size, &head, &recs) &&
      static_cast<size_t>(head.lines) * BOARD_RECORD_SIZE + BOARD_FILE_HEAD_SIZE > size) {
    std::abort();
  }
  Put("data/f.board", data, size);
  BOARDLIST bl;
  if (bl.Load("f") == 1) {
    (void)bl.IndexList(1, 0);
    (void)bl.IndexOne(data[0], 7);
  }
  int32_t count = 0;
  ParseSearchResultPage(data, size, 10, 1, &count, &recs);
  if (count > 0 && static_cast<size_t>(count) * BOARD_RECORD_SIZE + BOARD_SEARCH_HEAD_SIZE > size) {
    std::abort();
  }
  // The same bytes as board.head and as one .atc file named after the record's first number.
  Put("data/board/f/board.head", data, size < 64 ? size : 64);
  Put("data/board/f/article/0000000001.atc", data, size);
  (void)RebuildBoardRecords("f", 2000000000, &head, &recs);
  if (recs.size() > 1) {
    std::abort();
  }
  return 0;
}
