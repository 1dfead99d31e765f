#pragma once
// Replacing a whole file so that a kill, a full disk or a failed write never
// leaves it cut: the new bytes go to a temporary beside it (its name, ".save~"
// and six random characters, locked while the write runs), reach the disk,
// and only then are renamed over it. A symbolic link is followed (the link
// stays, its target gets the bytes) and the replaced file's permissions are
// kept. The scene save builds its backups on the same pieces.

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace replacefile {

constexpr const char* kTempMark = ".save~";
constexpr size_t kTempRandom = 6;

// The file a write replaces: path, or the target of the link at path.
std::string ResolveTarget(const char* path);
// Permissions of a new file: those of the file being replaced, else what
// the process's file-creation mask leaves of rw-rw-rw-.
mode_t NewFileMode(const std::string& target);
// Writes all n bytes (retrying short writes); 0 with errno set on failure.
int WriteAll(int fd, const unsigned char* p, size_t n);
// A new temporary beside path (temp receives its name), locked for as long
// as the descriptor stays open; -1 with errno set on failure.
int MakeTemp(const std::string& path, std::string& temp);
// Flushes the folder holding path, so that a rename in it reaches the disk.
void SyncFolderOf(const std::string& path);
// Removes the temporaries that killed writes of name left beside it; those
// of a write still under way (locked) stay.
void RemoveStaleTemporaries(const std::string& name);

}  // namespace replacefile

// Replaces the contents of the file at path by the n bytes at data, through a
// temporary and a rename. 1 on success; 0 with errno set on failure, the file
// at path as it was.
int ReplaceFileContents(const char* path, const void* data, size_t n);
