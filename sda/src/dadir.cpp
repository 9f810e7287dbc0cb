// Directory routines: check and create a directory path, make a uniquely
// named temporary directory, remove a directory, list a directory.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "darc.h"
#include "dauio.h"

namespace {

// Checks or builds directory paths, makes temporary directories, removes directories and lists
// them entry by entry, turning errno into DA_RC codes. The two creating routines share this
// mapping, each with its own fallback code. A listing keeps its state in a heap handle that
// dauopdir allocates or reuses, daurddir reads through and daucldir frees, which is needed even
// after a failed open.
hs_int32_t MkdirStatus(int err, hs_int32_t other) {
  switch (err) {
    case EACCES: return DA_RC_ACCESS;
    case ENOSPC: return DA_RC_NOSPACE;
    default: return other;
  }
}

}  // namespace

extern "C" {

hs_int32_t dackdir(const char* path, int32_t pathlen, int32_t create, int32_t* perms) {
  if (!path || pathlen <= 0 || pathlen >= DA_MAXPATH) return DA_RC_INVALID;
  char buf[DA_MAXPATH];
  memcpy(buf, path, (size_t)pathlen);
  int32_t end;
  // One trailing separator is dropped, but "/" alone is kept.
  if (buf[pathlen - 1] == '/' && pathlen > 1) {
    end = pathlen - 1;
  } else {
    end = pathlen;
  }
  buf[end] = '\0';

  struct stat sb;
  hs_int32_t rc = dastatf(buf, &sb);
  if (rc == DA_RC_EXISTS) {
    if (perms) *perms = (int32_t)(sb.st_mode & 0777);
    return 0;
  }
  if (rc != DA_RC_NOTFOUND) return rc;
  if (!create) return DA_RC_NOTFOUND;

  // Walk back to the nearest existing ancestor, cutting the path at each
  // separator on the way.
  int32_t mode = 0600;
  // For "/a/b/c" with only "/a" present, the walk cuts at 4, then at 2, and stops with cut 2. It
  // stays -1 when a relative path has no existing ancestor, and creation then starts at the first
  // component.
  int32_t cut = -1;  // NUL position that ends the existing ancestor
  int32_t pos = end;
  for (;;) {
    int32_t p = pos - 1;
    while (p >= 0 && buf[p] != '/') p--;
    if (p < 0) break;
    buf[p] = '\0';
    // Cutting at position 0 leaves an empty string, so the root is checked by name.
    rc = dastatf(p == 0 ? "/" : buf, &sb);
    if (rc == DA_RC_EXISTS) {
      mode = (int32_t)(sb.st_mode & 0777);
      cut = p;
      break;
    }
    if (rc != DA_RC_NOTFOUND) return rc;
    pos = p;
  }

  // Walk forward, making each missing directory.
  int32_t q = cut;
  if (q >= 0) buf[q] = '/';
  for (;;) {
    q++;
    while (q < end && buf[q] != '\0') q++;
    // The NULs left by the walk back end each prefix in turn: "/a/b" is made first, then "/a/b/c".
    // A failure leaves the directories already made in place.
    if (mkdir(buf, (mode_t)mode) != 0) return MkdirStatus(errno, DA_RC_FILEFAIL);
    if (q >= end) break;
    buf[q] = '/';
  }
  if (perms) *perms = mode;
  return DA_RC_CREATED;
}

hs_int32_t damktmpdir(const char* path, int32_t pathlen, int32_t seqno, char* newpath,
                      int32_t* newlen) {
  // The name adds "/TEMP_xxxxxxxx_xxxxxxxx" (23 bytes) to the base.
  if (!path || pathlen <= 0 || pathlen + 24 >= DA_MAXPATH) return DA_RC_INVALID;
  char buf[DA_MAXPATH];
  memcpy(buf, path, (size_t)pathlen);
  int32_t len = pathlen;
  dastdir(buf, &len);
  if (len > 1) buf[--len] = '\0';

  struct stat sb;
  hs_int32_t rc = dastatf(buf, &sb);
  if (rc != DA_RC_EXISTS) return rc;
  mode_t mode = sb.st_mode & 0777;
  if (buf[len - 1] != '/') buf[len++] = '/';
  uint32_t seed = (uint32_t)seqno + (uint32_t)time(nullptr);
  unsigned pid = (unsigned)getpid();
  for (;;) {
    snprintf(buf + len, sizeof buf - (size_t)len, "TEMP_%8.8X_%8.8X", pid, seed);
    // mkdir is itself the uniqueness test, since it fails on a name that exists; the seed then
    // moves on by one and the next name is tried.
    if (mkdir(buf, mode) == 0) break;
    if (errno == EEXIST) {
      seed++;
      continue;
    }
    return MkdirStatus(errno, DA_RC_INVALID);
  }
  int32_t n = (int32_t)strlen(buf);
  // The caller's buffer must have room for the NUL as well, which newlen does not count.
  memcpy(newpath, buf, (size_t)n + 1);
  if (newlen) *newlen = n;
  return 0;
}

hs_int32_t darmdir(const char* dirpath) {
  if (rmdir(dirpath) == 0) return 0;
  switch (errno) {
    case EACCES: return DA_RC_ACCESS;
    case EBUSY: return DA_RC_DIRBUSY;
    // POSIX allows either code for a directory that still has entries.
    case EEXIST:
    case ENOTEMPTY: return DA_RC_DIRNOTEMPTY;
    default: return DA_RC_RMDIRFAIL;
  }
}

hs_int32_t dauopdir(const char* path, void** uiodp) {
  // The caller must pass null here on first use, or a handle from an earlier call, whose open
  // stream is closed before reuse.
  uiodir_t* h = (uiodir_t*)*uiodp;
  if (!h) {
    h = (uiodir_t*)calloc(1, sizeof(uiodir_t));
    if (!h) return DA_RC_NOMEM;
    *uiodp = h;
  } else if (h->dirp) {
    closedir(h->dirp);
    h->dirp = nullptr;
  }
  h->dirp = opendir(path);
  if (h->dirp) return 0;
  switch (errno) {
    case EACCES: return DA_RC_ACCESS;
    case EMFILE:
    case ENFILE: return DA_RC_MFILE;
    case ENOENT: return DA_RC_NOTFOUND;
    default: return DA_RC_FILEFAIL;
  }
}

hs_int32_t daurddir(void* uiodp, char** eptr, int32_t* elen) {
  uiodir_t* h = (uiodir_t*)uiodp;
  if (!h || !h->dirp) return DA_RC_EOF;
  struct dirent* d = readdir(h->dirp);
  if (!d) return DA_RC_EOF;
  // Longer names are cut to leave room for the NUL. The copy lives in the handle, so *eptr holds
  // only until the next read or daucldir.
  size_t n = strnlen(d->d_name, sizeof h->name - 1);
  memcpy(h->name, d->d_name, n);
  h->name[n] = '\0';
  *eptr = h->name;
  *elen = (int32_t)n;
  return 0;
}

hs_int32_t daucldir(void* uiodp) {
  uiodir_t* h = (uiodir_t*)uiodp;
  if (!h) return 0;
  if (h->dirp) closedir(h->dirp);
  free(h);
  return 0;
}

}  // extern "C"
