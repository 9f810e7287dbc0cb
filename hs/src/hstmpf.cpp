// Loading a whole temporary file, and the temporary directory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "hs.h"
#include "hsutil.h"

namespace {

// TMPDIR as the temporary directory: its length without trailing slashes
// when it is set to an absolute path without control characters, shorter
// than `bsiz` (room for the NUL) and than kMaxTmpDir, naming a directory
// the process may make files in; else -1.  The callers read the text as a
// path list, where an unquoted path starting with "/" runs to the end
// whatever it holds.
constexpr size_t kMaxTmpDir = 512;  // room in a full name for the files made there

int UsableTmpDir(const char* t, int bsiz) {
  if (!t || t[0] != '/') return -1;
  size_t n = strlen(t);
  if (n > kMaxTmpDir || (long)n >= (long)bsiz) return -1;
  for (size_t i = 0; i < n; i++)
    if ((unsigned char)t[i] < 0x20 || t[i] == 0x7f) return -1;
  struct stat sb;
  if (stat(t, &sb) != 0 || !S_ISDIR(sb.st_mode) || access(t, W_OK | X_OK) != 0) return -1;
  while (n > 1 && t[n - 1] == '/') n--;
  return (int)n;
}

}  // namespace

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
  const char* t = getenv("TMPDIR");
  int n = UsableTmpDir(t, bsiz);
  if (n > 0) {
    memcpy(bufp, t, (size_t)n);
    bufp[n] = '\0';
    return n;
  }
  int count = bsiz < 9 ? bsiz : 9;
  memcpy(bufp, kTmp, (size_t)count);
  if (bufp[count - 1] == '/') bufp[--count] = '\0';
  if (count < bsiz) bufp[count] = '\0';
  return count;
}

}  // extern "C"
