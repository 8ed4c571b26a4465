// Temporary picture files: IMG-XXXXXXXX.tmp in the temporary folder, owner-only, created
// exclusively so that another user cannot race the name.
#pragma once

#include <cstdint>
#include <string>

// $TMPDIR, else /tmp; no trailing slash.
std::string IETempFolder();
// Creates a new IMG-<8 upper-case hex digits>.tmp with O_EXCL and mode 0600, drawing a new
// number on a clash. Returns the descriptor and sets name, or -1 when no file can be made.
int IECreateTempFile(std::string& name);
// Gives the file exactly size bytes, reserving the disk blocks where the file system can so that
// a full disk shows up now rather than at a later write. Returns 0 or an errno value.
int IEReserveFileSpace(int fd, int64_t size);
// Copies size bytes from the start of one file to the start of another, in the kernel where it
// can (copy_file_range), else in pieces of 1 MiB. Returns 0, or -1 with errno set.
int IECopyFileRange(int srcFd, int dstFd, int64_t size);
