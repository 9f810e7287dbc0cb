// Helpers shared by the library source files only: whole reads and writes
// of the library path file through the Unix I/O table.
#pragma once

#include <cstddef>
#include <sys/types.h>

// Reads up to n bytes at off, going on after short reads: the count read
// (less than n only at the end of the file), or -1 on a failure.
ssize_t DaReadAt(int fd, void* buf, size_t n, off_t off);
// Writes n bytes at off: 0, or the error number of the failed write (ENOSPC
// also for a write the device cut short).
int DaWriteAt(int fd, const void* buf, size_t n, off_t off);
