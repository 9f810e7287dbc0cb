// Join-index files: the file name, open, create and drop, the writer, the
// reader with its checks, and the parser of a partition file name.
#include "ixjdx.h"

#include <cstdlib>
#include <cstring>

#include "damdf.h"
#include "darc.h"
#include "ixlist.h"

namespace {

constexpr int32_t kPerms = 0660;
constexpr uint32_t kCrtFlags = DA_FD_RDWR | DA_FD_CREATE | DA_FD_MODE80;
constexpr uint32_t kOpnFlags = DA_FD_RDWR | DA_FD_MODE80;
constexpr uint32_t kDrpFlags = DA_FD_RDWR | DA_FD_MODE80 | DA_FD_DELCLOSE;
// Largest key length accepted from a file.
constexpr int32_t kMaxKeyLen = 65536;

// Only ASCII A to Z is folded, so the result does not depend on the locale.
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// A name's length without trailing blanks, or -1 when its length is out of
// range.
int32_t NameLen(const U_SNAME* n) {
  // Example: a len of 8 holding "ABC" and five blanks gives 3. An all-blank name gives 0 rather
  // than -1, so callers that need a real name test for less than 1.
  if (n->len < 1 || n->len > U_SNAMELEN) return -1;
  int32_t l = n->len;
  while (l > 0 && n->name[l - 1] == ' ') l--;
  return l;
}

// Compares two names without regard to case, byte by byte over the shorter
// length; on a tie the shorter first.
int CompareFolded(const char* a, int32_t la, const char* b, int32_t lb) {
  // Example: "ab" against "ABC" ties over two bytes and gives -1 because it is shorter. Bytes are
  // compared unsigned, so those above 127 sort after ASCII.
  int32_t n = la < lb ? la : lb;
  for (int32_t i = 0; i < n; i++) {
    unsigned char x = (unsigned char)Lower(a[i]), y = (unsigned char)Lower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return la == lb ? 0 : (la < lb ? -1 : 1);
}

bool SameName(const U_SNAME* a, const U_SNAME* stored) {
  int32_t la = NameLen(a), lb = NameLen(stored);
  return la >= 0 && lb >= 0 && CompareFolded(a->name, la, stored->name, lb) == 0 && la == lb;
}

// A table without an open file or header gets 0.0, which ix_write_jidx stores as its date.
double ModDate(const DA_FID* fid) {
  return fid && fid->xoehdr ? fid->xoehdr->moddate : 0.0;
}

// Compares bit patterns, not values: the date must come back exactly as it was stored.
bool SameDate(double a, double b) { return memcmp(&a, &b, sizeof a) == 0; }

// A read that returns fewer bytes than asked counts as a failure, so callers never work on a
// partly filled buffer.
hs_int32_t ReadAt(IX_JIDXHDL* h, void* buf, int32_t size, int64_t off) {
  int32_t n = 0;
  hs_int32_t rc = h->jfd->mt.fdread(h->jfd, buf, size, off, &n);
  if (rc < 0 || n != size) return IX_RC_SHORT;
  return 0;
}

hs_int32_t WriteAt(IX_JIDXHDL* h, const void* buf, int32_t size, int64_t off) {
  // fdwrite takes the offset by pointer, so it gets a copy and the caller keeps its own count of
  // the position.
  int64_t o = off;
  hs_int32_t rc = h->jfd->mt.fdwrite(h->jfd, buf, size, &o);
  return rc < 0 ? IX_RC_JWRITE : 0;
}

// The file name lies in the same block as the handle and goes with it. The file descriptor is not
// closed here; ix_close_jidx does that first.
void FreeHandle(IX_JIDXHDL* h) {
  dafrepv(h->fstr.numpath, h->fstr.paths);
  free(h);
}

}  // namespace

extern "C" {

// Builds the name as table, ".jdx" and column for each side, joined by a dot and in lower case.
// Tables A and B joined on X and Y give "a.jdxx.b.jdxy", whichever is passed first. The buffer
// needs room for DA_NAMEMAX characters and the terminator.
hs_int32_t ix_jidx_name(const IX_JRNGDEF_T* def, char* out, int32_t* len) {
  if (!def || !out || !len) return DA_RC_INVALID;
  int32_t tl[2], cl[2];
  for (int i = 0; i < 2; i++) {
    tl[i] = NameLen(&def->tbl[i].ds);
    cl[i] = NameLen(&def->tbl[i].col);
    // Table names are member names; both become parts of a file name.
    if (tl[i] < 1 || cl[i] < 1 || dackmnam(def->tbl[i].ds.name, tl[i], U_SNAMELEN, 0) != 0 ||
        dackfnam(def->tbl[i].col.name, cl[i], U_SNAMELEN) != 0)
      return DA_RC_INVALID;
    // A dot would make the name split into other parts again.
    for (int32_t j = 0; j < tl[i]; j++)
      if (def->tbl[i].ds.name[j] == '.') return DA_RC_INVALID;
    for (int32_t j = 0; j < cl[i]; j++)
      if (def->tbl[i].col.name[j] == '.') return DA_RC_INVALID;
  }
  // The order of the two tables does not depend on how the caller spells
  // their names; a table joined with itself is ordered by its columns.
  int c = CompareFolded(def->tbl[0].ds.name, tl[0], def->tbl[1].ds.name, tl[1]);
  if (c == 0) c = CompareFolded(def->tbl[0].col.name, cl[0], def->tbl[1].col.name, cl[1]);
  int first = c <= 0 ? 0 : 1;
  // Two ".jdx" pieces and the joining dot add 9 to the four name lengths: one-letter names give 4
  // + 9 = 13.
  int64_t total = (int64_t)tl[0] + tl[1] + cl[0] + cl[1] + 2 * 4 + 1;
  if (total > DA_NAMEMAX) return DA_RC_INVALID;
  int32_t n = 0;
  for (int k = 0; k < 2; k++) {
    int i = k == 0 ? first : 1 - first;
    const IX_JRNTBL_T* t = &def->tbl[i];
    if (k > 0) out[n++] = '.';
    for (int32_t j = 0; j < tl[i]; j++) out[n++] = Lower(t->ds.name[j]);
    memcpy(out + n, ".jdx", 4);
    n += 4;
    for (int32_t j = 0; j < cl[i]; j++) out[n++] = Lower(t->col.name[j]);
  }
  out[n] = '\0';
  *len = n;
  return 0;
}

// Shared body of open, create and drop, told apart by mode. On success the caller owns the handle
// and must pass it to ix_close_jidx; a drop hands none out, so its handle pointer may be null.
hs_int32_t ix_internal_jidx(IX_JRNGDEF_T* def, const char* libpath, int32_t liblen,
                            IX_JIDXHDL** handle, int32_t mode) {
  if (handle) *handle = nullptr;
  if (!def || !libpath || liblen < 1 || (mode != IX_JIDX_DRP && !handle)) return DA_RC_INVALID;
  char name[DA_NAMEMAX + 1];
  int32_t len = 0;
  hs_int32_t rc = ix_jidx_name(def, name, &len);
  if (rc != 0) return rc;
  // One block holds the handle, the name after it and the terminator, so the name pointer given to
  // dafdopn lives as long as the handle.
  IX_JIDXHDL* h = (IX_JIDXHDL*)calloc(1, sizeof(IX_JIDXHDL) + (size_t)len + 1);
  if (!h) return IX_RC_NOMEM;
  char* hname = (char*)(h + 1);
  memcpy(hname, name, (size_t)len + 1);
  int32_t count = 0;
  DA_PATHINFO* paths = nullptr;
  rc = daparsp(liblen, libpath, 0, &count, &paths);
  // A path list that parses but names no directory is turned into an error here.
  if (rc >= 0 && count < 1) rc = DA_RC_PATHSYN;
  if (rc < 0) {
    dafrepv(count, paths);
    free(h);
    return rc;
  }
  DA_FDSTR* r = &h->fstr;
  r->name = hname;
  r->namelen = len;
  r->numpath = count;
  r->paths = paths;
  r->perms = kPerms;
  r->maxpar = -1;
  r->fiboff = -1;
  r->minfree = -1;
  r->flags = mode == IX_JIDX_CRT ? kCrtFlags : mode == IX_JIDX_OPN ? kOpnFlags : kDrpFlags;
  DA_FD* fd = nullptr;
  rc = dafdopn(r, &fd);
  // A success code without a descriptor is still treated as a failure and reported as
  // DA_RC_ASSERT.
  if (rc < 0 || !fd) {
    if (fd) fd->mt.fdclose(fd);
    FreeHandle(h);
    return rc < 0 ? rc : DA_RC_ASSERT;
  }
  h->jfd = fd;
  // The drop flags include DA_FD_DELCLOSE, so closing the file just opened is what removes it.
  if (mode == IX_JIDX_DRP) return ix_close_jidx(h);
  *handle = h;
  return 0;
}

hs_int32_t ix_open_jidx(IX_JRNGDEF_T* def, const char* libpath, int32_t liblen,
                        IX_JIDXHDL** handle) {
  return ix_internal_jidx(def, libpath, liblen, handle, IX_JIDX_OPN);
}

hs_int32_t ix_creat_jidx(IX_JRNGDEF_T* def, const char* libpath, int32_t liblen,
                         IX_JIDXHDL** handle) {
  if (handle) *handle = nullptr;
  // An existing file of this name is dropped first. Finding none is the normal case; any other
  // error stops the create.
  hs_int32_t rc = ix_drop_jidx(def, libpath, liblen);
  if (rc < 0 && rc != DA_RC_NOTFOUND) return rc;
  return ix_internal_jidx(def, libpath, liblen, handle, IX_JIDX_CRT);
}

hs_int32_t ix_drop_jidx(IX_JRNGDEF_T* def, const char* libpath, int32_t liblen) {
  return ix_internal_jidx(def, libpath, liblen, nullptr, IX_JIDX_DRP);
}

hs_int32_t ix_close_jidx(IX_JIDXHDL* h) {
  if (!h) return 0;
  if (h->jfd) h->jfd->mt.fdclose(h->jfd);
  h->jfd = nullptr;
  FreeHandle(h);
  return 0;
}

// Writes a header, then for each range a record and its four keys. All checks on the definition
// come before the first write, so a refused definition leaves the file untouched.
hs_int32_t ix_write_jidx(IX_JIDXHDL* h, IX_JRNGDEF_T* def) {
  if (!h || !h->jfd || !def || def->nranges < 0 || (def->nranges > 0 && !def->rngtbl))
    return IX_RC_FAIL;
  int32_t keylen = def->nranges > 0 ? def->rngtbl[0].nlng : 0;
  if (keylen < 0 || keylen > kMaxKeyLen) return IX_RC_FAIL;
  // Every range's keys are written with the first range's length.
  for (int32_t i = 0; i < def->nranges; i++) {
    const IX_JRNGINF* r = &def->rngtbl[i];
    if (r->nlng != keylen) return IX_RC_FAIL;
    for (int t = 0; t < 2; t++)
      if (keylen > 0 && (!r->tinf[t].min || !r->tinf[t].max)) return IX_RC_FAIL;
  }
  IX_JIDXHDR_D hdr;
  memset(&hdr, 0, sizeof hdr);
  hdr.version = IX_JIDX_VERSION;
  // The header goes out first as unfinished and is rewritten as complete after the last range. If
  // a write fails in between, the status stays IX_JIDX_WRITING and ix_read_jidx refuses the file.
  hdr.status = IX_JIDX_WRITING;
  hdr.keylen = keylen;
  hdr.ktype = def->nranges > 0 ? def->rngtbl[0].ntype : 0;
  hdr.nranges = def->nranges;
  for (int t = 0; t < 2; t++) {
    int32_t l = NameLen(&def->tbl[t].ds);
    if (l < 1) return IX_RC_FAIL;
    hdr.ds[t].name.len = (int16_t)l;
    // Tables are stored in the caller's order, unlike in the file name, which is why the reader
    // has to work out a swap.
    for (int32_t j = 0; j < l; j++) hdr.ds[t].name.name[j] = Lower(def->tbl[t].ds.name[j]);
    hdr.ds[t].moddate = ModDate(def->tbl[t].fidp);
  }
  int64_t off = h->jfd->baseoff;
  if (WriteAt(h, &hdr, (int32_t)sizeof hdr, off) != 0) return IX_RC_JWRITE;
  off += (int64_t)sizeof hdr;
  for (int32_t i = 0; i < def->nranges; i++) {
    const IX_JRNGINF* r = &def->rngtbl[i];
    IX_JIDXRNG_D rec;
    memset(&rec, 0, sizeof rec);
    rec.d[0] = r->tinf[0].d;
    rec.d[1] = r->tinf[1].d;
    if (WriteAt(h, &rec, (int32_t)sizeof rec, off) != 0) return IX_RC_JWRITE;
    off += (int64_t)sizeof rec;
    // ix_read_jidx relies on this order: minimum and maximum of the first table, then of the
    // second.
    const void* keys[4] = {r->tinf[0].min, r->tinf[0].max, r->tinf[1].min, r->tinf[1].max};
    for (const void* k : keys) {
      if (keylen > 0 && WriteAt(h, k, keylen, off) != 0) return IX_RC_JWRITE;
      off += keylen;
    }
  }
  hdr.status = IX_JIDX_COMPLETE;
  if (WriteAt(h, &hdr, (int32_t)sizeof hdr, h->jfd->baseoff) != 0) return IX_RC_JWRITE;
  return 0;
}

// Fills the definition only after every range has been read, so a failure leaves it as it was. The
// ranges and keys come from the pool and are not freed here on an error; they last as long as the
// pool.
hs_int32_t ix_read_jidx(IX_JIDXHDL* h, XMPOOL* pool, IX_JRNGDEF_T* def) {
  if (!h || !h->jfd || !pool || !def) return IX_RC_FAIL;
  int64_t base = h->jfd->baseoff;
  IX_JIDXHDR_D hdr;
  hs_int32_t rc = ReadAt(h, &hdr, (int32_t)sizeof hdr, base);
  if (rc != 0) return rc;
  if (hdr.status != IX_JIDX_COMPLETE || hdr.version != IX_JIDX_VERSION) return IX_RC_FAIL;
  // Counts from the file are checked against the bytes present before
  // anything is allocated.
  if (hdr.nranges < 0 || hdr.keylen < 0 || hdr.keylen > kMaxKeyLen ||
      (hdr.nranges > 0 && hdr.keylen < 1))
    return IX_RC_FAIL;
  for (int t = 0; t < 2; t++)
    if (hdr.ds[t].name.len < 1 || hdr.ds[t].name.len > U_SNAMELEN) return IX_RC_FAIL;
  int64_t present = *h->jfd->filesize - base - (int64_t)sizeof hdr;
  // Bytes per range: the record and four keys, so a key length of 8 adds 32. The division below
  // rounds down, so a range cut off at the end of the file does not count.
  int64_t per = (int64_t)sizeof(IX_JIDXRNG_D) + 4 * (int64_t)hdr.keylen;
  if (present < 0 || (int64_t)hdr.nranges > present / per) return IX_RC_FAIL;
  // Which of the caller's tables the file stores first.
  int swap;
  // The caller may list the tables in the other order than the writer did. With swap 1, stored
  // table 0 is the caller's table 1 and stored table 1 is the caller's table 0.
  if (SameName(&def->tbl[0].ds, &hdr.ds[0].name))
    swap = 0;
  else if (SameName(&def->tbl[1].ds, &hdr.ds[0].name))
    swap = 1;
  else
    return IX_RC_FAIL;
  if (!SameName(&def->tbl[1 - swap].ds, &hdr.ds[1].name)) return IX_RC_FAIL;
  // A table changed since the file was written makes the file stale.
  if (def->tbl[0].fidp && def->tbl[1].fidp) {
    for (int t = 0; t < 2; t++)
      if (!SameDate(ModDate(def->tbl[t].fidp), hdr.ds[t == 0 ? swap : 1 - swap].moddate))
        return IX_RC_FAIL;
  }
  IX_JRNGINF* tbl = nullptr;
  if (hdr.nranges > 0) {
    tbl = (IX_JRNGINF*)xmalloc(pool, (long)hdr.nranges * (long)sizeof(IX_JRNGINF), XM_ZERO);
    if (!tbl) return IX_RC_NOMEM;
  }
  int64_t off = base + (int64_t)sizeof hdr;
  for (int32_t i = 0; i < hdr.nranges; i++) {
    IX_JIDXRNG_D rec;
    rc = ReadAt(h, &rec, (int32_t)sizeof rec, off);
    if (rc != 0) return rc;
    off += (int64_t)sizeof rec;
    // One block per range takes all four keys in a single read, and the min and max pointers below
    // point into it. With a key length of 8 they start at 0, 8, 16 and 24.
    char* keys = (char*)xmalloc(pool, 4L * hdr.keylen, 0);
    if (!keys) return IX_RC_NOMEM;
    rc = ReadAt(h, keys, 4 * hdr.keylen, off);
    if (rc != 0) return rc;
    off += 4 * (int64_t)hdr.keylen;
    IX_JRNGINF* r = &tbl[i];
    r->nlng = hdr.keylen;
    r->ntype = hdr.ktype;
    for (int s = 0; s < 2; s++) {
      // Stored table s is the caller's table s ^ swap.
      IX_JTBLINF* ti = &r->tinf[s ^ swap];
      ti->d = rec.d[s];
      ti->min = keys + (size_t)(2 * s) * (size_t)hdr.keylen;
      ti->max = keys + (size_t)(2 * s + 1) * (size_t)hdr.keylen;
    }
  }
  def->nranges = hdr.nranges;
  // Records whether the file's table order is the reverse of the caller's: 1 if so, otherwise 0.
  def->fullrng = swap;
  def->rngtbl = tbl;
  return 0;
}

// Splits the name in place, overwriting dots with terminators, so the buffer must be writable and
// is changed even when the result is -1. An accepted name looks like "a.jdxx.b.jdxy.0.0.0.ryxo9":
// the two table and column pairs, then four fixed parts.
int32_t ix_parse_jidx(char* name, IX_JRNGDEF_T* def) {
  if (!name || !def) return -1;
  char* part[8];
  int n = 0;
  part[n++] = name;
  for (char* p = name; *p; p++) {
    if (*p != '.') continue;
    // Stops at a ninth part before it could be stored past the end of the array.
    if (n == 8) return -1;
    *p = '\0';
    part[n++] = p + 1;
  }
  if (n != 8) return -1;
  size_t len[4];
  for (int i = 0; i < 4; i++) {
    len[i] = strlen(part[i]);
    if (len[i] < 1 || len[i] > U_SNAMELEN) return -1;
  }
  for (int i = 4; i < 7; i++)
    if (strcmp(part[i], "0") != 0) return -1;
  if (strcmp(part[7], "ryxo9") != 0) return -1;
  // Parts 1 and 3 need "jdx" and at least one more character, since the column name is what
  // follows the prefix.
  for (int i = 1; i < 4; i += 2)
    if (len[i] < 4 || strncmp(part[i], "jdx", 3) != 0) return -1;
  U_SNAME* out[4] = {&def->tbl[0].ds, &def->tbl[0].col, &def->tbl[1].ds, &def->tbl[1].col};
  for (int i = 0; i < 4; i++) {
    const char* s = part[i] + (i % 2 ? 3 : 0);
    size_t l = len[i] - (i % 2 ? 3 : 0);
    // Names are padded with blanks to full width and carry no terminator; len counts only the
    // characters copied.
    memset(out[i]->name, ' ', U_SNAMELEN);
    memcpy(out[i]->name, s, l);
    out[i]->len = (int16_t)l;
  }
  return 0;
}

}  // extern "C"
