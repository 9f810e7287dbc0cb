// Path lists: parsing a path-list text into DA_PATHINFO records, filling,
// copying and freeing records, and the small name and word helpers.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "darc.h"
#include "dapath.h"
#include "dauio.h"
#include "hsutil.h"
#include "op.h"

namespace {

// Directories of one text collected before they are appended, each under
// its normalised name.
struct PathBatch {
  // Number of filled slots. It stays below DA_PATHBATCH between items, because daparsp builds the
  // next key in slot n before knowing whether to keep it.
  int32_t n;
  int32_t len[DA_PATHBATCH];
  char key[DA_PATHBATCH][DA_MAXPATH];
};

// Enlarges the vector by n zeroed records and fills them in order; stops at
// the first record that fails or whose directory is not usable.  The count
// grows by n even then.
hs_int32_t AddToInfo(PathBatch* b, int32_t* count, DA_PATHINFO** vec) {
  if (b->n == 0) return 0;
  int32_t old = *count;
  DA_PATHINFO* nv = (DA_PATHINFO*)realloc(*vec, sizeof(DA_PATHINFO) * (size_t)(old + b->n));
  if (!nv) return DA_RC_NOMEM;
  // Zeroed records have a null path, so dafrepv can free the vector even if the loop below stops
  // early.
  memset(nv + old, 0, sizeof(DA_PATHINFO) * (size_t)b->n);
  *vec = nv;
  *count = old + b->n;
  int32_t n = b->n;
  b->n = 0;
  for (int32_t k = 0; k < n; k++) {
    hs_int32_t rc = dasavpi(&nv[old + k], b->key[k], b->len[k]);
    if (rc != 0) return rc;
    // dasavpi answers 0 for a directory it could not look up and leaves the reason in status,
    // which becomes the failure here.
    if (nv[old + k].status != 0) return nv[old + k].status;
  }
  return 0;
}

// A record whose path is null matches nothing.
bool SameKey(const char* a, int32_t alen, const char* b, int32_t blen) {
  return a && b && alen == blen && memcmp(a, b, (size_t)alen) == 0;
}

}  // namespace

extern "C" {

hs_int32_t dasavpi(DA_PATHINFO* pi, const char* path, int32_t pathlen) {
  // The margin below DA_MAXPATH leaves room for dastdir, which normalises work in place and may
  // change its length.
  if (!pi || !path || pathlen <= 0 || pathlen > DA_MAXPATH - 3) return DA_RC_INVALID;
  char work[DA_MAXPATH];
  memcpy(work, path, (size_t)pathlen);
  int32_t len = pathlen;
  dastdir(work, &len);
  if (len <= 0 || len >= DA_MAXPATH) return DA_RC_INVALID;
  pi->path = (char*)malloc((size_t)len + 1);
  if (!pi->path) return DA_RC_NOMEM;
  memcpy(pi->path, work, (size_t)len + 1);
  pi->pathlen = len;
  pi->properties = 0;
  pi->fsid = 0;
  // Look the directory up without its final "/" (the root keeps it).
  if (len > 1) work[len - 1] = '\0';
  struct stat sb;
  hs_int32_t rc = dastatf(work, &sb);
  // DA_RC_EXISTS is the good answer here: only then is sb read.
  if (rc == DA_RC_EXISTS) {
    if (!S_ISDIR(sb.st_mode)) {
      free(pi->path);
      pi->path = nullptr;
      pi->pathlen = 0;
      return DA_RC_NOTDIR;
    }
    pi->perms = (int32_t)(sb.st_mode & 0777);
    struct statvfs vfs;
    if (dastvfs(work, &vfs) != 0) {
      pi->status = DA_RC_PATHSYN;
      pi->freespace = -1;
    } else {
      pi->status = 0;
      // Free bytes are blocks times fragment size: 1000 blocks of 4096 give 4096000. The casts
      // keep the product in 64 bits.
      pi->freespace = (int64_t)vfs.f_bavail * (int64_t)vfs.f_frsize;
      pi->fsid = (uint64_t)vfs.f_fsid;
    }
  } else {
    // A failed lookup still keeps the path and returns 0; callers must read status to learn of it.
    pi->perms = 0;
    pi->status = rc;
    pi->freespace = -1;
  }
  return 0;
}

hs_int32_t daduppi(const DA_PATHINFO* src, DA_PATHINFO* dst) {
  *dst = *src;
  if (!src->path) return 0;
  dst->path = (char*)malloc((size_t)src->pathlen + 1);
  // The struct copy made dst share the source's path; the null left here keeps a later free of dst
  // from releasing the source's text.
  if (!dst->path) {
    dst->pathlen = 0;
    return DA_RC_NOMEM;
  }
  memcpy(dst->path, src->path, (size_t)src->pathlen);
  dst->path[src->pathlen] = '\0';
  return 0;
}

void dafrepv(int32_t count, DA_PATHINFO* vec) {
  if (!vec) return;
  for (int32_t i = 0; i < count; i++) free(vec[i].path);
  free(vec);
}

// The new record counts even when dasavpi fails, so the caller still owns the vector and frees it
// with dafrepv.
hs_int32_t daaddpv(const char* path, int32_t pathlen, int32_t* count, DA_PATHINFO** vec) {
  int32_t old = *count;
  DA_PATHINFO* nv = (DA_PATHINFO*)realloc(*vec, sizeof(DA_PATHINFO) * (size_t)(old + 1));
  if (!nv) return DA_RC_NOMEM;
  memset(nv + old, 0, sizeof(DA_PATHINFO));
  *vec = nv;
  *count = old + 1;
  return dasavpi(&nv[old], path, pathlen);
}

// Appends to the caller's vector, which must be valid for *count records on entry. Directories are
// gathered in a batch and flushed when it is full and at the end. After a failure, batches already
// flushed stay in the vector for the caller to free, while pending ones are dropped.
hs_int32_t daparsp(int32_t len, const char* text, int32_t refuse, int32_t* count,
                   DA_PATHINFO** vec) {
  if (!text || len < 0 || !count || !vec) return DA_RC_INVALID;
  PathBatch* b = (PathBatch*)malloc(sizeof(PathBatch));
  if (!b) return DA_RC_NOMEM;
  b->n = 0;
  hs_int32_t rc = 0;
  int32_t i = 0;
  if (i < len && text[i] == '(') i++;
  for (;;) {
    while (i < len && isspace((unsigned char)text[i])) i++;
    if (i >= len) break;
    const char* item;
    int32_t ilen;
    char c = text[i];
    if (c == '\'' || c == '"') {
      int32_t close = i + 1;
      while (close < len && text[close] != c) close++;
      if (close >= len) {
        rc = DA_RC_PATHSYN;
        break;
      }
      item = text + i + 1;
      ilen = close - i - 1;
      i = close + 1;
      // Empty quotes name no directory and are skipped.
      if (ilen == 0) continue;
    } else if (c == ')') {
      break;
    } else {
      item = text + i;
      // An unquoted item takes the whole rest of the text, so "/a /b" is one item of five
      // characters.
      ilen = len - i;
      i = len;
    }
    if (ilen > DA_MAXPATH - 3) {
      rc = DA_RC_INVALID;
      break;
    }
    // The compare key is the normalised directory name, as it is stored.
    char* key = b->key[b->n];
    memcpy(key, item, (size_t)ilen);
    int32_t klen = ilen;
    dastdir(key, &klen);
    bool dup = false;
    for (int32_t k = 0; k < *count && !dup; k++)
      dup = SameKey((*vec)[k].path, (*vec)[k].pathlen, key, klen);
    // Pending keys are not in the vector yet, so a repeat within one batch shows up only here.
    for (int32_t k = 0; k < b->n && !dup; k++) dup = SameKey(b->key[k], b->len[k], key, klen);
    if (dup) continue;
    // Repeats were passed over above, so refuse stops only at a directory that is not yet listed.
    if (refuse) {
      rc = DA_RC_REFUSED;
      break;
    }
    b->len[b->n++] = klen;
    if (b->n == DA_PATHBATCH) {
      rc = AddToInfo(b, count, vec);
      if (rc != 0) break;
    }
  }
  if (rc == 0) rc = AddToInfo(b, count, vec);
  free(b);
  return rc;
}

// The length answered includes the last slash: "/a/b" gives 3, and a name without a slash gives 0.
int32_t dagtdir(const char* name, int32_t len, const char** start) {
  if (start) *start = name;
  for (int32_t k = len - 1; k >= 0; k--)
    if (name[k] == '/') return k + 1;
  return 0;
}

int32_t dagtnam(const char* name, int32_t len, const char** start) {
  int32_t d = dagtdir(name, len, nullptr);
  if (start) *start = name + d;
  return len - d;
}

// Least common multiple of n and 32, with g as their greatest common divisor: 12 has g = 4, and 12
// / 4 * 32 = 96.
int32_t dalcm32(int32_t n) {
  int32_t g;
  if (n % 32 == 0) {
    g = 32;
  } else if (n % 16 == 0) {
    g = 16;
  } else if (n % 8 == 0) {
    g = 8;
  } else if (n % 4 == 0) {
    g = 4;
  } else if (n % 2 == 0) {
    g = 2;
  } else {
    g = 1;
  }
  return (int32_t)((int64_t)(n / g) * 32);
}

// XORs each 4-byte word with a value made from key and word index, so a second call with the same
// key and size restores the buffer. Up to three bytes left over at the end stay unchanged.
void dancode(uint32_t key, void* buf, int32_t size) {
  const uint32_t kMult = 0x9E3779B9u;
  char* p = (char*)buf;
  for (int32_t i = 0; i < size / 4; i++) {
    uint32_t w;
    // Copying through w lets buf have any alignment.
    memcpy(&w, p + 4 * i, 4);
    w ^= key - (uint32_t)i * kMult;
    memcpy(p + 4 * i, &w, 4);
  }
}

hs_int32_t daworkpv(int32_t* count, DA_PATHINFO** vec) {
  *count = 0;
  *vec = nullptr;
  char text[1025];
  int32_t len = 0;
  char* blk = opgtgbl();
  // Without a usable WORKPATH option the temporary directory serves as the list.
  if (!blk || opgetop(blk, "WORKPATH", text, &len, 1024) != 0 || len <= 0)
    len = hstmpdir((int)sizeof text, text);
  int32_t n = 0;
  DA_PATHINFO* paths = nullptr;
  hs_int32_t rc = daparsp(len, text, 0, &n, &paths);
  if (rc >= 0 && n < 1) rc = DA_RC_PATHSYN;
  if (rc < 0) {
    // Records gathered before the failure are freed here, and the caller keeps the zero count and
    // null vector set at the start.
    dafrepv(n, paths);
    return rc;
  }
  // Partition files take the read and write rights of their path record.
  for (int32_t i = 0; i < n; i++) paths[i].perms = 0;
  *count = n;
  *vec = paths;
  return 0;
}

}  // extern "C"
