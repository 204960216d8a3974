// Whole files that must survive a crash once the server has acknowledged them: written under a
// temporary name beside the target (O_CREAT | O_EXCL), synced, closed, renamed; and the syncs of
// files and folders that other writers produced.
//
// Error contract: nothing is logged. Every function gives 1 on success and 0 on failure; a failed
// whole-file write leaves no temporary file behind and the target untouched. `DurableSyncEnabled`
// is a test-only switch (the benchmark measures its cost; the environment variable
// KELV_TEST_NOSYNC clears it at start): when it is 0 the sync calls do nothing and succeed.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

extern int DurableSyncEnabled;

// Writes len bytes to a temporary file beside path, syncs it and renames it over path; the
// folder is synced too when sync_folder is set. 1 or 0.
[[nodiscard]] int WriteDurableFile(const char *path, const char *data, size_t len, int sync_folder);
// Copies the file `from` to a temporary file beside path, syncs it and renames it over path (the
// folder is not synced). 1 or 0; 0 leaves no temporary file.
[[nodiscard]] int CopyDurableFile(const char *from, const char *path);
// A file that nothing refers to until the caller has synced it (a mailbox copy whose record is
// appended afterwards): created or truncated under its own name and written, not synced. 1 or 0.
[[nodiscard]] int WriteNewFileUnsynced(const char *path, const char *data, size_t len);
[[nodiscard]] int CopyNewFileUnsynced(const char *from, const char *path);
// The folder part of a path (up to its last '/'; "." without one).
std::string FolderOf(const char *path);
// fsync of an existing file opened read-only. 1 or 0 (a missing file gives 0).
[[nodiscard]] int SyncFilePath(const char *path);
// fsync of several existing files, the writeback of all of them started before the first fsync
// so that their writes go out together. The position of the first one that failed, or -1 when
// all were synced.
[[nodiscard]] int SyncFilePaths(const std::vector<std::string> &paths);
// Writes the bytes of existing files out to the disk and waits for them, without a journal
// commit: files renamed to their final names after this and synced there (SyncFilePaths, then
// SyncParentFolder) are never found with bytes missing, and all of it costs one commit. 1 or 0.
[[nodiscard]] int WriteOutFilePaths(const std::vector<std::string> &paths);
// fdatasync of an existing file: its bytes and what reading them needs, not its times. 1 or 0.
[[nodiscard]] int SyncFileDataPath(const char *path);
// fsync of the folder that holds path (the text up to its last '/'; "." without one). 1 or 0.
[[nodiscard]] int SyncParentFolder(const char *path);
// SyncParentFolder shared by concurrent writers of any process: a folder sync that began after
// the caller's renames covers them, so of the writers that come at the same moment one syncs
// while the others wait for its result (a group commit). The writers meet in the small file
// `meeting` (created when missing; any process that cannot use it syncs on its own). 1 when the
// folder was synced after the call began, else 0.
[[nodiscard]] int SyncParentFolderShared(const char *path, const char *meeting);
// The syncs of files just renamed into one folder and of that folder, all before the caller goes
// on: the files' fsyncs are handed to the kernel together (asynchronous fsync requests, so the
// disk's cache flushes of the three overlap rather than follow each other), the folder's is shared
// as SyncParentFolderShared does. Where the kernel takes no such request, the files are synced
// one after the other. 1 when every file and the folder were synced, else 0.
[[nodiscard]] int SyncFilesAndFolder(const std::vector<std::string> &paths, const char *meeting);
// The syncs of many existing files and folders (a batch of accounts), all of them at once. From 32
// paths on, the file systems that hold them are synced whole (syncfs: one journal commit and one
// cache flush each, where an fsync per file costs a cache flush per file). Fewer paths, or a file
// system whose sync failed: each path is opened read-only and its writeback started, then the
// fsyncs go to the kernel as asynchronous requests, up to 64 in flight, so that their writes and
// the disk's cache flushes overlap; what the kernel does not take is synced here one by one.
// *synced, when given, gets for each path whether it was synced (a missing path was not). 1 when
// every path was synced, else 0.
[[nodiscard]] int SyncPathsTogether(const std::vector<std::string> &paths, std::vector<char> *synced = nullptr);
// fsync of an open stream after flushing it. 1 or 0.
[[nodiscard]] int SyncStream(std::FILE *f);

// A new whole file written piece by piece: OpenDurableStream creates path + ".tmp" beside it
// (O_CREAT | O_EXCL) and gives a buffered stream, null when it cannot. CommitDurableStream
// flushes, syncs and closes the stream and renames it over path (1), or removes the temporary
// file (0); the folder is synced too when sync_folder is set. AbandonDurableStream closes the
// stream and removes the temporary file. Every stream is given to exactly one of the two.
std::FILE *OpenDurableStream(const char *path);
[[nodiscard]] int CommitDurableStream(std::FILE *f, const char *path, int sync_folder);
void AbandonDurableStream(std::FILE *f, const char *path);
