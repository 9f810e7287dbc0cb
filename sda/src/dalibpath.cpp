// Path records of the library path file: writing and reading one path
// list, and reporting the paths of a list that cannot be used.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "dagcb.h"
#include "darc.h"
#include "dalibint.h"
#include "dauio.h"

namespace {

// The bit is only set here and not cleared, so one path whose perms lack it marks the whole list
// in libflags.
void NoteNotUfs(const DA_PATHINFO& p, uint32_t* libflags) {
  if (!(p.perms & DA_LIBF_NOTUFS)) *libflags |= DA_LIBF_NOTUFS;
}

// Loads the entries of a record whose head was read; vec has npaths zeroed
// entries.
hs_int32_t LoadEntries(int fd, const DA_LIBPATH& rec, int64_t fsize, DA_PATHINFO* vec,
                       uint32_t* libflags) {
  int64_t off = rec.pathoff;
  for (int32_t i = 0; i < rec.npaths; i++) {
    int32_t len = 0;
    if (DaReadAt(fd, &len, sizeof len, (off_t)off) != (ssize_t)sizeof len) return DA_RC_PATHREAD;
    off += (int64_t)sizeof len;
    // off is already past the length word, so the text must fit in what is left: in a 100-byte
    // file with the word at 90, off is 94 and len may be at most 6. The DA_MAXPATH limit keeps the
    // read within text.
    if (len < 1 || len > DA_MAXPATH || len > fsize - off) return DA_RC_BADLIBF;
    char text[DA_MAXPATH];
    if (DaReadAt(fd, text, (size_t)len, (off_t)off) != (ssize_t)len) return DA_RC_PATHREAD;
    // A directory name holds no zero byte: the path would name another
    // directory than its stored length says.
    if (memchr(text, '\0', (size_t)len)) return DA_RC_BADLIBF;
    off += len;
    hs_int32_t rc = dasavpi(&vec[i], text, len);
    if (rc != 0) return rc;
    NoteNotUfs(vec[i], libflags);
  }
  return 0;
}

}  // namespace

ssize_t DaReadAt(int fd, void* buf, size_t n, off_t off) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = _UIODT.xxpread(fd, (char*)buf + got, n - got, off + (off_t)got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += (size_t)r;
  }
  // A file that ends early gives a short count, which the loaders below treat as a read failure.
  return (ssize_t)got;
}

int DaWriteAt(int fd, const void* buf, size_t n, off_t off) {
  size_t put = 0;
  while (put < n) {
    ssize_t w = _UIODT.xxpwrite(fd, (const char*)buf + put, n - put, off + (off_t)put);
    if (w < 0 && errno == EINTR) continue;
    // A failure that left errno at 0 must not come back as 0, which means success.
    if (w < 0) return errno ? errno : EIO;
    // Retrying a write that puts nothing could loop for ever.
    if (w == 0) return ENOSPC;
    put += (size_t)w;
  }
  return 0;
}

extern "C" {

// Goes on through the list after a failure, so that each unusable path is reported; the result is
// the status of the last one found, or 0.
hs_int32_t CheckPath(const char* label, int32_t mode, int32_t count, DA_PATHINFO* vec) {
  hs_int32_t result = 0;
  for (int32_t i = 0; i < count; i++) {
    DA_PATHINFO* p = &vec[i];
    const char* path = p->path ? p->path : "";
    if (p->status != 0) {
      hsprint("%s: Path %s is invalid: Reason=%s\n", label, path, hsstrer(p->status));
      result = p->status;
      continue;
    }
    // With other modes only the statuses already stored count, and the paths are not tested.
    if (mode != DA_CKP_READ && mode != DA_CKP_RDWR) continue;
    int how = mode == DA_CKP_READ ? R_OK : R_OK | W_OK;
    if (access(path, how) != 0) {
      p->status = DA_RC_ACCESS;
      result = DA_RC_ACCESS;
      hsprint("%s: %s does not grant %s access to proxy.\n", label, path,
              mode == DA_CKP_READ ? "read" : "read+write");
    }
  }
  return result;
}

hs_int32_t StorePath(int fd, int32_t pmod, uint32_t opnflags, int32_t count,
                     const DA_PATHINFO* vec, int64_t* offset, uint32_t* libflags) {
  if (count < 0 || (count > 0 && !vec) || *offset < 0 || *offset > (int64_t)UINT32_MAX - 16)
    return DA_RC_INVALID;
  // Checked before the first write, so a bad entry leaves the file untouched.
  for (int32_t i = 0; i < count; i++)
    if (!vec[i].path || vec[i].pathlen < 1) return DA_RC_INVALID;
  const int64_t start = *offset;
  DA_LIBPATH rec;
  rec.pmod = pmod;
  rec.nstripes = ((opnflags & DA_LFO_CREATED) && pmod == DA_PMODSTRIPED) ? count : 0;
  rec.npaths = count;
  rec.pathoff = (uint32_t)(start + (int64_t)sizeof rec);
  int err = DaWriteAt(fd, &rec, sizeof rec, (off_t)start);
  int64_t off = start + (int64_t)sizeof rec;
  for (int32_t i = 0; i < count && err == 0; i++) {
    int32_t len = vec[i].pathlen;
    err = DaWriteAt(fd, &len, sizeof len, (off_t)off);
    if (err == 0) err = DaWriteAt(fd, vec[i].path, (size_t)len, (off_t)(off + 4));
    NoteNotUfs(vec[i], libflags);
    // An entry is a 4-byte length and its text without a terminator: a path of 5 bytes moves off
    // by 9.
    off += (int64_t)len + 4;
  }
  if (err != 0) {
    // Cuts the file back to where the record began, so that no half-written list remains. Whatever
    // lay beyond start goes too, so the record has to be the last thing in the file; *offset keeps
    // its old value.
    datrncf(fd, (off_t)start);
    return err == ENOSPC ? DA_RC_NOSPACE : DA_RC_WRITEFAIL;
  }
  *offset = off;
  return 0;
}

// On success the caller owns *vec and releases it with dafrepv; a failure or an empty list leaves
// a count of 0 and a null vector.
hs_int32_t LoadPath(int fd, int32_t pmod, int64_t offset, int32_t* count, DA_PATHINFO** vec,
                    uint32_t* libflags) {
  *count = 0;
  *vec = nullptr;
  DA_LIBPATH rec;
  if (offset < 0 || DaReadAt(fd, &rec, sizeof rec, (off_t)offset) != (ssize_t)sizeof rec)
    return DA_RC_PATHREAD;
  if (pmod != DA_PMODANY && pmod != rec.pmod) return DA_RC_INVALID;
  if (rec.npaths < 1) return 0;
  // Every entry takes its length word and at least one byte of text.
  struct stat sb;
  if (_UIODT.xxfstat(fd, &sb) != 0) return DA_RC_FILEFAIL;
  const int64_t fsize = (int64_t)sb.st_size;
  const int64_t room = fsize - (int64_t)rec.pathoff;
  // Bounds the count before memory is taken: an entry needs at least 4 + 1 bytes, so 12 bytes of
  // room allow at most 2 entries.
  if (room < 0 || rec.npaths > DA_MAXPATH || rec.npaths > room / 5) return DA_RC_BADLIBF;
  DA_PATHINFO* v = (DA_PATHINFO*)calloc((size_t)rec.npaths, sizeof(DA_PATHINFO));
  if (!v) return DA_RC_NOMEM;
  hs_int32_t rc = LoadEntries(fd, rec, fsize, v, libflags);
  if (rc != 0) {
    dafrepv(rec.npaths, v);
    return rc;
  }
  *count = rec.npaths;
  *vec = v;
  return 0;
}

}  // extern "C"
