// Thin wrappers of socket calls and the descriptor bit set.
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "hsutil.h"

namespace {

// Keeps the word index, handle / 64, inside the set: a negative or too large handle would touch
// memory beyond it.
bool InSet(int handle) { return handle >= 0 && handle < HS_SOCKSET_MAX; }

// Must directly follow the system call, since it reads errno; a null ErrorID is skipped, and
// success stores 0.
int Done(long n, int* ErrorID) {
  if (ErrorID) *ErrorID = n < 0 ? errno : 0;
  return (int)n;
}

}  // namespace

extern "C" {

int SocketClose(int SHandle) { return close(SHandle); }

int SocketShutdown(int SHandle, int ShutdownType) { return shutdown(SHandle, ShutdownType); }

int SocketRead(int SHandle, void* Buffer, int FullBufferLength, int* ErrorID) {
  // Cast to size_t, a negative length would become a huge count.
  if (FullBufferLength < 0) {
    errno = EINVAL;
    return Done(-1, ErrorID);
  }
  return Done(read(SHandle, Buffer, (size_t)FullBufferLength), ErrorID);
}

int SocketWrite(int SHandle, const void* Buffer, int FullBufferLength, int* ErrorID) {
  if (FullBufferLength < 0) {
    errno = EINVAL;
    return Done(-1, ErrorID);
  }
  // May write fewer bytes than asked; nothing here sends the rest.
  return Done(write(SHandle, Buffer, (size_t)FullBufferLength), ErrorID);
}

int SocketFDSet(int SocketHandle, HS_SOCKSET* Set) {
  if (!InSet(SocketHandle)) return -1;
  // Handle 70 is bit 6 of word 1; the 64-bit one keeps shifts past 31 valid.
  Set->bits[SocketHandle / 64] |= (uint64_t)1 << (SocketHandle % 64);
  return 0;
}

int SocketFDClear(int SocketHandle, HS_SOCKSET* Set) {
  if (!InSet(SocketHandle)) return -1;
  Set->bits[SocketHandle / 64] &= ~((uint64_t)1 << (SocketHandle % 64));
  return 0;
}

int SocketFDZero(HS_SOCKSET* Set) {
  memset(Set->bits, 0, sizeof Set->bits);
  return 0;
}

// Answers an index, so 0 is a hit; among duplicates the last wins.
int SocketFDIsSet(int SocketHandle, const int* SocketArray, int ArraySize) {
  for (int i = ArraySize - 1; i >= 0; --i)
    if (SocketArray[i] == SocketHandle) return i;
  return -1;
}

}  // extern "C"
