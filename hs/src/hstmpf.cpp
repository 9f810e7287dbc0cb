// Loading a whole temporary file, and the default temporary directory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

#include "hs.h"
#include "hsutil.h"

extern "C" {

int32_t LoadTempFile(FILE* FileHandle, char** Buffer, long* BytesLoaded) {
  *BytesLoaded = 0;
  *Buffer = nullptr;
  if (fseeko(FileHandle, 0, SEEK_END) != 0) return HS_RC_SYSCALL;
  off_t length = ftello(FileHandle);
  if (length < 0) return HS_RC_SYSCALL;
  if (length < 1) return 0;
  if ((uint64_t)length >= (uint64_t)SIZE_MAX) return HS_RC_NOMEM;
  char* buf = static_cast<char*>(malloc((size_t)length + 1));
  if (!buf) return HS_RC_NOMEM;
  *Buffer = buf;
  if (fseeko(FileHandle, 0, SEEK_SET) != 0) return HS_RC_SYSCALL;
  // A stream may hand the data over in pieces: read until all is there.
  size_t done = 0;
  while (done < (size_t)length) {
    size_t n = fread(buf + done, 1, (size_t)length - done, FileHandle);
    if (n == 0) return HS_RC_SYSCALL;
    done += n;
  }
  buf[length] = '\0';
  *BytesLoaded = (long)length + 1;
  return 0;
}

int hstmpdir(int bsiz, char* bufp) {
  static const char kTmp[] = "/var/tmp/";
  if (bsiz <= 0) return 0;
  int count = bsiz < 9 ? bsiz : 9;
  memcpy(bufp, kTmp, (size_t)count);
  if (bufp[count - 1] == '/') bufp[--count] = '\0';
  if (count < bsiz) bufp[count] = '\0';
  return count;
}

}  // extern "C"
