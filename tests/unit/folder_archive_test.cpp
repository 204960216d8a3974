/*
 * Checks packing a folder into a zip archive and unpacking one, each against a second
 * implementation: python's zipfile reads what ZipFolder wrote and builds the odd and damaged
 * archives that UnzipFile has to handle. Progress text is caught either by a Lines object passed
 * as the sink or, for the CGI methods, at the far end of a socket pair. All paths are relative, so
 * each test creates its ScratchDir before it touches a file. Both functions return a count, which
 * the tests compare separately from the lines printed, because the two can differ.
 */
#include "folder_archive.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "cgi.h"
#include "scratch_dir.h"

namespace {

// Collects the progress lines.
struct Lines {
  std::vector<std::string> all;
  // The sink carries this object's own address, so a Lines must not be copied or moved: the copy's
  // sink would still add to the first object's list.
  ArchiveOutput out{[](void *ctx, const char *text) { static_cast<Lines *>(ctx)->all.push_back(text); }, this};
  bool Has(const std::string &line) const { return std::find(all.begin(), all.end(), line) != all.end(); }
};

// Runs a python script (standard library only) in the working directory; its exit status.
int Python(const std::string &script) {
  ScratchDir::Write("check.py", script);
  const int rc = std::system("/usr/bin/python3 check.py");
  // A failed python assert gives exit status 1. A script that was killed or couldn't be started
  // gives -1, so neither passes for the expected 0.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The generator starts from a fixed seed, so a later call with the same length gives the same
// bytes to compare with. Bits 16 to 23 are used because the low bits of such a generator repeat
// after short cycles; the unsigned arithmetic wraps by definition.
std::string Binary(size_t n) {
  std::string s(n, '\0');
  unsigned v = 12345;
  for (char &c : s) {
    v = v * 1103515245u + 12345u;
    c = static_cast<char>(v >> 16);
  }
  return s;
}

}  // namespace

TEST(FolderArchive, NestedTreeRoundTripsThroughAnyZipReader) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ScratchDir::Write("./src/a.txt", "hello\r\n");
  ScratchDir::Write("./src/sub/b.bin", Binary(40000));  // more than two work buffers
  ScratchDir::Write("./src/sub/deeper/c.txt", "");
  ScratchDir::Folders("./src/empty/");
  // Zip entries keep times in steps of two seconds, so an even second is needed for the exact
  // comparison below.
  ScratchDir::SetMtime("./src/a.txt", 1614834368);
  Lines lines;
  // The count is of files, not folders: a.txt, b.bin and the zero-length c.txt give 3.
  EXPECT_EQ(ZipFolder("./src/", "./out.zip", &lines.out), 3);
  for (const char *line : {"[sub]<br>\r\n", "[deeper]<br>\r\n", "[empty]<br>\r\n", "a.txt zip<br>\r\n",
                           "b.bin zip<br>\r\n", "c.txt zip<br>\r\n"}) {
    EXPECT_TRUE(lines.Has(line)) << line;
  }
  // Three folder lines and three file lines. The empty folder is announced although it leaves no
  // entry in the archive.
  EXPECT_EQ(lines.all.size(), 6U);

  // The archive, read by python's zipfile: one deflated entry per file, named from the working
  // directory, no folder entries, the file's local modification time.
  EXPECT_EQ(Python("import zipfile, time, sys\n"
                   "z = zipfile.ZipFile('out.zip')\n"
                   "assert z.testzip() is None\n"
                   "assert sorted(z.namelist()) == ['src/a.txt', 'src/sub/b.bin', 'src/sub/deeper/c.txt'], z.namelist()\n"
                   "assert all(i.compress_type == zipfile.ZIP_DEFLATED for i in z.infolist())\n"
                   "for n in z.namelist():\n"
                   "    assert z.read(n) == open(n, 'rb').read(), n\n"
                   "assert z.getinfo('src/a.txt').date_time == time.localtime(1614834368)[:6]\n"),
            0);

  // Unpacked flat into one folder, whatever folders the entries lay in.
  ScratchDir::Folders("./dst/");
  // A second Lines keeps the unpacking messages apart from those of packing.
  Lines unpacked;
  EXPECT_EQ(UnzipFile("./out.zip", "./dst/", &unpacked.out), 3);
  EXPECT_EQ(ScratchDir::Read("./dst/a.txt"), "hello\r\n");
  EXPECT_EQ(ScratchDir::Read("./dst/b.bin"), Binary(40000));
  EXPECT_TRUE(ScratchDir::Exists("./dst/c.txt"));
  EXPECT_TRUE(unpacked.Has("b.bin unzip<br>\r\n"));
  EXPECT_EQ(unpacked.all.size(), 3U);

  // Without a sink nothing is printed and the result is the same.
  EXPECT_EQ(ZipFolder("./src/", "./out.zip", nullptr), 3);
}

TEST(FolderArchive, EmptyFolderGivesAValidArchiveWithoutEntries) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ScratchDir::Folders("./none/");
  ScratchDir::Write("./empty.zip", "an older file of that name is replaced");
  EXPECT_EQ(ZipFolder("./none/", "./empty.zip", nullptr), 0);
  EXPECT_EQ(Python("import zipfile\nassert zipfile.ZipFile('empty.zip').namelist() == []\n"), 0);
  // An archive that can't be created also gives 0, so the result alone doesn't tell an empty
  // folder from a failure.
  EXPECT_EQ(ZipFolder("./none/", "./missing/out.zip", nullptr), 0);
}

TEST(FolderArchive, EntryNamesCannotLeaveTheTargetFolder) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // The target lies two levels down, so an entry that climbed out with ".." would land inside the
  // scratch folder, where the checks below look for it.
  ScratchDir::Folders("./in/inner/");
  ASSERT_EQ(Python("import zipfile\n"
                   "with zipfile.ZipFile('evil.zip', 'w') as z:\n"
                   "    z.writestr('../evil', 'E')\n"
                   "    z.writestr('a/../../b', 'B')\n"
                   "    z.writestr('..\\\\..\\\\win', 'W')\n"
                   "    z.writestr('dir/', '')\n"
                   "    z.writestr('x/..', 'D')\n"
                   "    z.writestr('x/<b>.txt', 'T')\n"),
            0);
  Lines lines;
  // All six entries count, but "dir/" and "x/.." have no usable file name: they create nothing and
  // print nothing, which leaves four lines. The others keep only the part after their last slash
  // or backslash.
  EXPECT_EQ(UnzipFile("./evil.zip", "./in/inner/", &lines.out), 6);
  EXPECT_EQ(ScratchDir::Read("./in/inner/evil"), "E");
  EXPECT_EQ(ScratchDir::Read("./in/inner/b"), "B");
  EXPECT_EQ(ScratchDir::Read("./in/inner/win"), "W");
  EXPECT_EQ(ScratchDir::Read("./in/inner/<b>.txt"), "T");
  EXPECT_FALSE(ScratchDir::Exists("./in/evil"));
  EXPECT_FALSE(ScratchDir::Exists("./b"));
  EXPECT_FALSE(ScratchDir::Exists("./in/b"));
  EXPECT_FALSE(ScratchDir::Exists("./in/inner/dir"));
  // Names go to the page escaped.
  EXPECT_TRUE(lines.Has("&lt;b&gt;.txt unzip<br>\r\n"));
  EXPECT_EQ(lines.all.size(), 4U);
}

TEST(FolderArchive, DamagedArchivesReportWhatWasUnpackedBeforeTheDamage) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ScratchDir::Folders("./t/");
  ScratchDir::Write("./t/keep.txt", "old");
  // Entries are stored uncompressed so that single bytes can be damaged precisely. header.zip
  // loses the signature of its second local header. crc.zip has one data byte flipped, found
  // behind the 30 fixed header bytes and the name. truncated.zip is the first half of crc.zip,
  // without the directory at the end.
  ASSERT_EQ(Python("import zipfile\n"
                   "def make(name):\n"
                   "    with zipfile.ZipFile(name, 'w', zipfile.ZIP_STORED) as z:\n"
                   "        z.writestr('first', '1' * 100)\n"
                   "        z.writestr('keep.txt', 'new' * 50)\n"
                   "        z.writestr('third', '3' * 100)\n"
                   "    return zipfile.ZipFile(name).infolist()\n"
                   "infos = make('header.zip')\n"
                   "data = bytearray(open('header.zip', 'rb').read())\n"
                   "data[infos[1].header_offset:infos[1].header_offset + 4] = b'\\0\\0\\0\\0'\n"
                   "open('header.zip', 'wb').write(data)\n"
                   "infos = make('crc.zip')\n"
                   "data = bytearray(open('crc.zip', 'rb').read())\n"
                   "data[infos[1].header_offset + 30 + len('keep.txt') + 5] ^= 0xFF\n"
                   "open('crc.zip', 'wb').write(data)\n"
                   "whole = open('crc.zip', 'rb').read()\n"
                   "open('truncated.zip', 'wb').write(whole[:len(whole) // 2])\n"),
            0);

  // A broken local header of the second entry ends the walk after the first.
  Lines header;
  // The broken header is met before keep.txt is unpacked, so there is no failure line for that
  // name, only the general one.
  EXPECT_EQ(UnzipFile("./header.zip", "./t/", &header.out), 1);
  EXPECT_EQ(header.all, (std::vector<std::string>{"first unzip<br>\r\n", "Zip file data error<br>\r\n"}));
  EXPECT_EQ(ScratchDir::Read("./t/keep.txt"), "old");

  // Data that fails its checksum never replaces the file that was there.
  Lines crc;
  // Here the entry's name is known, so it gets its own failure line before the general one. The
  // count stays at 1, and the walk stops before the third entry.
  EXPECT_EQ(UnzipFile("./crc.zip", "./t/", &crc.out), 1);
  EXPECT_EQ(crc.all, (std::vector<std::string>{"first unzip<br>\r\n", "keep.txt unzip failure<br>\r\n",
                                               "Zip file data error<br>\r\n"}));
  EXPECT_EQ(ScratchDir::Read("./t/keep.txt"), "old");
  EXPECT_FALSE(ScratchDir::Exists("./t/third"));

  // A truncated archive has lost its directory and does not open.
  Lines truncated;
  EXPECT_EQ(UnzipFile("./truncated.zip", "./t/", &truncated.out), 0);
  EXPECT_EQ(truncated.all, (std::vector<std::string>{"Cannot open ./truncated.zip<br>\r\n"}));
}

TEST(FolderArchive, SessionPrintsProgressToThePageOnlyWhenAsked) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ScratchDir::Write("./src/a.txt", "a");
  ScratchDir::Folders("./dst/");
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  auto cgi = std::make_unique<CGI>();
  cgi->sock = sv[0];
  // Output is buffered in the CGI, so it is flushed before reading. The peer stays open and a
  // plain recv would wait for more; MSG_DONTWAIT ends the loop once the socket is empty.
  auto drain = [&] {
    cgi->sock_writeflush();
    std::string got;
    char buf[512];
    ssize_t n;
    while ((n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) {
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  };
  EXPECT_EQ(cgi->ZipFolder("./src/", "./a.zip", 0), 1);
  EXPECT_EQ(cgi->UnzipFile("./a.zip", "./dst/", 0), 1);
  EXPECT_EQ(drain(), "");
  // Repeating the calls overwrites both the archive and the unpacked file, and the results stay 1.
  EXPECT_EQ(cgi->ZipFolder("./src/", "./a.zip", 1), 1);
  EXPECT_EQ(cgi->UnzipFile("./a.zip", "./dst/", 1), 1);
  EXPECT_EQ(drain(), "a.txt zip<br>\r\na.txt unzip<br>\r\n");
  close(sv[0]);
  close(sv[1]);
}
