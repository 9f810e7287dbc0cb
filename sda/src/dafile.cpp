// Path and file routines over the Unix I/O table: normalising and joining
// names, stat, search along a path list, open with the store's flags,
// truncate, delete, rename, forcing to disk and file-system status.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "darc.h"
#include "dauio.h"

namespace {

// Turns file names and Unix file calls into the store's terms, handing back mostly DA_RC codes in
// place of errno. Names are built first: dastdir leaves a directory ending in a single slash,
// dafulln joins a directory and a file name, and dafindf passes each join to dastatf until one is
// found. An existing file is reported as DA_RC_EXISTS, not 0, by dastatf and dafindf, while the
// routines that change or open files return 0 for success. The only state kept between calls is
// gDirectNoted.
inline bool IsSep(char c) { return c == '/' || c == '\\'; }

// Retries of open after EAGAIN and of unlink after EBUSY before giving up.
constexpr int kBusyRetries = 1000;

std::atomic<int> gDirectNoted{0};

}  // namespace

extern "C" {

// Rewrites the directory in place, which works because j never passes i. The closing slash may be
// an added character, so the buffer needs room for the length plus 2 bytes. A length of -1 means
// measure the string.
int32_t dastdir(char* dirPath, int32_t* plenp) {
  int32_t len = *plenp == -1 ? (int32_t)strlen(dirPath) : *plenp;
  if (len <= 0) {
    dirPath[0] = '\0';
    *plenp = 0;
    return 0;
  }
  int32_t j = 0;
  for (int32_t i = 0; i < len; i++) {
    char c = dirPath[i];
    if (IsSep(c)) {
      // Only the last separator of a run is written and one at the very end is dropped, as the
      // slash is added after the loop: a\\b// becomes a/b/ with length 4.
      if (i + 1 < len && IsSep(dirPath[i + 1])) continue;
      if (i == len - 1) continue;
      dirPath[j++] = '/';
    } else {
      dirPath[j++] = c;
    }
  }
  if (j == 0 || dirPath[j - 1] != '/') dirPath[j++] = '/';
  dirPath[j] = '\0';
  *plenp = j;
  return 0;
}

// Puts fileName into the directory of refFile, found by its last forward slash; a backslash does
// not count here. Returns the new length, or -1 without touching fullFile.
int damakfn(const char* refFile, const char* fileName, int32_t fileLen, char* fullFile) {
  const char* slash = strrchr(refFile, '/');
  if (!slash || fileLen < 0) return -1;
  int32_t dirlen = (int32_t)(slash - refFile) + 1;
  if ((int64_t)dirlen + fileLen >= DA_MAXPATH) return -1;
  // When fullFile is refFile itself the directory part is already in place.
  if (fullFile != refFile) memmove(fullFile, refFile, (size_t)dirlen);
  memmove(fullFile + dirlen, fileName, (size_t)fileLen);
  fullFile[dirlen + fileLen] = '\0';
  return dirlen + fileLen;
}

// Adds a slash only if a non-empty path lacks one: /a and b give /a/b, length 4, while an empty
// path leaves the file name alone. The path is moved first, so it may be fullName itself, but file
// must not lie in the bytes that move overwrites.
int dafulln(const char* path, int32_t pathLen, const char* file, int32_t fileLen, char* fullName) {
  if (pathLen < 0 || fileLen < 0) return -1;
  int32_t sep = (pathLen > 0 && path[pathLen - 1] != '/') ? 1 : 0;
  // The limit counts the closing NUL, so the longest result is DA_MAXPATH - 1 characters.
  if ((int64_t)pathLen + sep + fileLen >= DA_MAXPATH) return -1;
  memmove(fullName, path, (size_t)pathLen);
  if (sep) fullName[pathLen] = '/';
  memmove(fullName + pathLen + sep, file, (size_t)fileLen);
  fullName[pathLen + sep + fileLen] = '\0';
  return pathLen + sep + fileLen;
}

hs_int32_t dastatf(const char* fileName, struct stat* sb) {
  int r;
  do {
    r = _UIODT.xxstat(fileName, sb);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return DA_RC_EXISTS;
  switch (errno) {
    case ENOENT:
    case ENOLINK: return DA_RC_NOTFOUND;
    case EACCES: return DA_RC_ACCESS;
    default: return DA_RC_FILEFAIL;
  }
}

// The first directory holding the file wins. fullName is overwritten on each try, so it means
// something only on DA_RC_EXISTS, the one case in which the other outputs are set.
hs_int32_t dafindf(int32_t numPaths, DA_PATHINFO* paths, const char* fileName, char* fullName,
                   int32_t* fullLen, int32_t* pno, int32_t* mode) {
  if (numPaths < 1 || !paths) return DA_RC_NOTFOUND;
  int32_t flen = (int32_t)strlen(fileName);
  for (int32_t i = 0; i < numPaths; i++) {
    if (!paths[i].path) continue;
    int n = dafulln(paths[i].path, paths[i].pathlen, fileName, flen, fullName);
    if (n < 0) return DA_RC_INVALID;
    struct stat sb;
    hs_int32_t rc = dastatf(fullName, &sb);
    if (rc == DA_RC_EXISTS) {
      if (mode) *mode = (int32_t)sb.st_mode;
      if (fullLen) *fullLen = n;
      if (pno) *pno = i;
      return rc;
    }
    // Any other failure ends the search, so that a later directory's copy is not taken in place of
    // one that could not be examined.
    if (rc != DA_RC_NOTFOUND) return rc;
  }
  return DA_RC_NOTFOUND;
}

hs_int32_t daopenf(const char* fileName, da_flags_t flags, int32_t perms, int* newfd) {
  int oflag;
  if (flags & DA_UIO_RDONLY) {
    oflag = O_RDONLY;
  } else if (flags & DA_UIO_CREATE) {
    // A new file never follows a link at its own name.
    oflag = O_RDWR | O_CREAT | O_NOFOLLOW | ((flags & DA_UIO_TRUNC) ? O_TRUNC : O_EXCL);
  } else if (flags & DA_UIO_RDWR) {
    oflag = O_RDWR | ((flags & DA_UIO_TRUNC) ? O_CREAT : 0);
  } else if (flags & DA_UIO_APPEND) {
    oflag = O_WRONLY | O_APPEND;
  } else {
    oflag = O_RDONLY;
  }
  oflag |= O_CLOEXEC;
  int fd;
  int tries = 0;
  for (;;) {
    // Cleared so that a failed open that sets no errno reaches case 0 below rather than being
    // judged by a stale value.
    errno = 0;
    fd = _UIODT.xxopen(fileName, oflag, perms);
    if (fd >= 0) break;
    if (errno == EINTR) continue;
    // EAGAIN is retried at once, without a pause, and the 1000th one is final; EINTR is not
    // counted.
    if (errno == EAGAIN && ++tries < kBusyRetries) continue;
    break;
  }
  if (fd < 0) {
    switch (errno) {
      case EACCES:
      case EROFS: return DA_RC_ACCESS;
      case EMFILE:
      case ENFILE: return DA_RC_MFILE;
      case EEXIST: return DA_RC_EXISTS;
      case 0: return (flags & DA_UIO_CREATE) ? DA_RC_EXISTS : DA_RC_NOTFOUND;
      case ENOENT: return DA_RC_NOTFOUND;
      case ENOSPC: return DA_RC_NOSPACE;
      default: return DA_RC_FILEFAIL;
    }
  }
  if (flags & DA_UIO_DIRECT) {
    // Direct I/O is advisory here: the descriptor asks the kernel not to
    // keep the file's pages for reuse.
    int e = posix_fadvise(fd, 0, 0, POSIX_FADV_NOREUSE);
    // posix_fadvise returns the error number itself and does not set errno, hence the test on e.
    if (e != 0) {
      hsprint("directio error: file=%s error=%d\n", fileName, e);
      _UIODT.xxclose(fd);
      return DA_RC_FILEFAIL;
    }
    // The exchange lets just one thread see 0, so the note is printed once per process.
    if (gDirectNoted.exchange(1) == 0)
      hsprint("NOTE: direct I/O is advisory on this system: file access advice is used.\n");
  }
  // The lock comes last; if it fails the descriptor is closed and *newfd stays unset.
  if (flags & (DA_UIO_RDLOCK | DA_UIO_WRLOCK)) {
    hs_int32_t rc = dalockf(fd, flags);
    if (rc != 0) {
      _UIODT.xxclose(fd);
      return rc;
    }
  }
  *newfd = fd;
  return 0;
}

// An end beyond the current size extends the file with zeros. Failure gives -1, not a DA_RC code,
// with errno left from ftruncate.
int datrncf(int fd, off_t end) {
  int r;
  do {
    r = ftruncate(fd, end);
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : -1;
}

hs_int32_t dadelef(const char* fullName) {
  int r;
  int tries = 0;
  for (;;) {
    r = _UIODT.xxunlink(fullName);
    if (r == 0) return 0;
    if (errno == EINTR) continue;
    if (errno == EBUSY && ++tries < kBusyRetries) continue;
    break;
  }
  switch (errno) {
    case ENOENT:
    case ENOLINK: return DA_RC_NOTFOUND;
    case EACCES: return DA_RC_ACCESS;
    default: return DA_RC_FILEFAIL;
  }
}

hs_int32_t darenmf(const char* oldFile, const char* newFile) {
  if (_UIODT.xxrename(oldFile, newFile) == 0) return 0;
  switch (errno) {
    case EACCES: return DA_RC_ACCESS;
    case ENOENT: return DA_RC_NOTFOUND;
    default: return DA_RC_FILEFAIL;
  }
}

hs_int32_t dasyncf(int fd) {
  int r;
  do {
    r = _UIODT.xxfsync(fd);
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : DA_RC_FILEFAIL;
}

// Forces the directory that holds the file, since syncing a file does not by itself make its new,
// changed or removed name durable.
hs_int32_t dasyncd(const char* fileName) {
  const char* base = nullptr;
  int32_t len = (int32_t)strlen(fileName);
  int32_t dlen = dagtdir(fileName, len, &base);
  char dir[DA_MAXPATH];
  if (dlen == 0) {
    // A name without a directory part lives in the current directory.
    memcpy(dir, ".", 2);
  } else {
    if (dlen >= DA_MAXPATH) return DA_RC_FILEFAIL;
    memcpy(dir, fileName, (size_t)dlen);
    dir[dlen] = '\0';
  }
  int fd = _UIODT.xxopen(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return DA_RC_FILEFAIL;
  hs_int32_t rc = dasyncf(fd);
  _UIODT.xxclose(fd);
  return rc;
}

hs_int32_t dastvfs(const char* path, struct statvfs* sb) {
  int r;
  do {
    r = _UIODT.xxstatvfs(path, sb);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return 0;
  return errno == EACCES ? DA_RC_ACCESS : DA_RC_PATHSYN;
}

}  // extern "C"
