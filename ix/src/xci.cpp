// Temporary key trees: creation in a work file or a library, the
// substitute component I/O, positioning, reading, inserting, deleting,
// emptying, in-place updates, sync and close.
#include "xci.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "btint.h"
#include "dapath.h"
#include "darc.h"
#include "dauio.h"
#include "hsutil.h"
#include "ixbld.h"
#include "op.h"
#include "xh.h"
#include "yp.h"

// Keeps keyed entries in a B-tree stored in one file, either a work file dropped at close or a
// lasting library file. An open builds a handle, opens the file, then the engine, and hands the
// handle out as an opaque token. The engine does its page I/O through xcireadx and xciwritex,
// which cast the DA_IDX pointer back to the handle; that is why idx_h must stay at offset 0.
// xcipnt sets the position that xcigetn and xcigetnforupdt read from. Between xcigetnforupdt and
// xciendupdt a leaf page is held, and calls that could touch pages are refused.
static_assert(offsetof(XCI_HANDLE, idx_h) == 0);

namespace {

// Request flags and permission words of the three kinds of file.
constexpr uint32_t kTmpFlags = DA_FD_RDWR | DA_FD_CREATE | DA_FD_MODE80 | DA_FD_DELCLOSE;
// Lacks DA_FD_DELCLOSE, the bit xciclos tests to choose between dropping a tree and writing it
// out.
constexpr uint32_t kCreFlags = DA_FD_RDWR | DA_FD_CREATE | DA_FD_MODE80;
constexpr uint32_t kOpenFlags = DA_FD_RDONLY | DA_FD_MODE80;
constexpr int32_t kTmpPerms = 0x750;
constexpr int32_t kOpenPerms = 0x660;
constexpr uint32_t kKeyFlags = 0x15;
constexpr int32_t kHeaderTemp = 0;
constexpr int32_t kHeaderLib = 4;

inline XCI_HANDLE* H(void* token) { return (XCI_HANDLE*)token; }
// Rounds up to a multiple of 8, so that each key area in keybuf starts aligned: a length of 10
// gives 16.
inline size_t Stride(int32_t keylen) { return ((size_t)keylen + 7) & ~(size_t)7; }
// The last of the four areas in keybuf; the first three hold the minimum, the maximum and the
// cursor key.
inline char* AlignedKey(XCI_HANDLE* h) { return h->keybuf + 3 * Stride(h->keylen); }

// Stores the text of an engine failure as the substitution string of the
// status returned next.
hs_int32_t EngineFail(const char* fn, const char* call, const char* name, int err) {
  char text[256];
  int n = snprintf(text, sizeof text, "%s: %s failed on %s. error=%d\n", fn, call, name, err);
  if (n < 0) n = 0;
  // snprintf returns the length the full text would have had, so a text of 300 characters is cut
  // to the 255 that were stored.
  if (n >= (int)sizeof text) n = (int)sizeof text - 1;
  xrmksub(1, text, n);
  return XCI_RC_ENGINE;
}

// Gives 0 for an option that can't be read; the caller tells that from a real 0 by *rc.
int32_t IntOption(const char* name, int32_t* rc) {
  int32_t v = 0;
  *rc = opgetop(opgtgbl(), name, &v, nullptr);
  return *rc == 0 ? v : 0;
}

// The key given, or a copy of it at an aligned address padded with zero
// bytes to the key length.
const void* KeyOf(XCI_HANDLE* h, const void* key, int32_t keylen) {
  // Only a key that is both aligned and of full length is used in place. With a key length of 10,
  // a 3-byte key is copied and followed by seven zero bytes. The copy lives in the handle and
  // lasts until the next key that needs copying.
  if (((uintptr_t)key & 3) == 0 && keylen == h->keylen) return key;
  char* k = AlignedKey(h);
  memset(k, 0, (size_t)h->keylen);
  memcpy(k, key, (size_t)keylen);
  return k;
}

// Works on a half-built handle too, since calloc left the members not yet set at zero. It closes
// neither the engine nor the file; Undo and xciclos do that first.
void FreeHandle(XCI_HANDLE* h) {
  if (!h) return;
  if (h->skb.mt.destroy) h->skb.mt.destroy(&h->skb);
  dafrepv(h->fstr_idx.numpath, h->fstr_idx.paths);
  free(h->keybuf);
  free(h);
}

// The handle with everything but the file and the engine.
hs_int32_t NewHandle(int32_t keytype, int32_t keylen, int32_t kflags, int32_t datalen,
                     XCI_HANDLE** out) {
  *out = nullptr;
  if (keytype != DA_KEYCOMP || !(kflags & 0x2) || (kflags & 0x4)) return XCI_RC_INVALID;
  if (keylen < 1 || keylen > BT_MAXPSIZE || datalen < 0 || datalen > BT_MAXPSIZE)
    return XCI_RC_INVALID;
  XCI_HANDLE* h = (XCI_HANDLE*)calloc(1, sizeof(XCI_HANDLE));
  if (!h) return XCI_RC_NOMEM;
  size_t s = Stride(keylen);
  // Four areas of one stride each: for a key length of 10 they start at 0, 16, 32 and 48.
  h->keybuf = (char*)calloc(4, s);
  if (!h->keybuf || skbmeminit(&h->skb, keylen, keylen) != 0) {
    FreeHandle(h);
    return XCI_RC_NOMEM;
  }
  h->keylen = keylen;
  h->kflags = kflags;
  h->datalen = (uint32_t)datalen;
  h->nvar = 1;
  h->keystr.type = DA_KEYCHAR;
  h->keystr.keyflags = kKeyFlags;
  h->keystr.length = keylen;
  h->keystr.nvar = 1;
  h->keystr.skb = &h->skb;
  h->keystr.keystat.minval = h->keybuf;
  h->keystr.keystat.maxval = h->keybuf + s;
  h->cursor.key = h->keybuf + 2 * s;
  h->cursor.keylen = 0;
  DA_IDX* c = &h->idx_h;
  c->mt.readidx = xcireadx;
  c->mt.writeidx = xciwritex;
  c->filesize = &h->filesize;
  c->nvar = &h->nvar;
  c->keystr = &h->keystr;
  c->skb = &h->skb;
  c->thrno = -1;

  int32_t orc = 0;
  int32_t cache = IntOption("XCI_MAXMEMORY", &orc);
  // -24 means that no option block exists. This is taken before the next lookup, which overwrites
  // orc.
  h->bti.options_present = orc == -24 ? 0 : 1;
  h->bti.cachesize = cache > 0 ? (uint32_t)cache : 0;
  int32_t psize = IntOption("BTREE_PAGESIZE", &orc);
  h->bti.psize = psize > 0 ? (uint32_t)psize : 8192;
  h->bti.flags = 0;
  h->bti.noequals = 1;
  h->bti.dsize = (uint32_t)datalen;
  // One tree for the whole file: the engine never starts a second one.
  h->bti.segsize = INT64_MAX;
  h->bth.version = IX_VERSION;
  h->bth.segment_size = INT64_MAX;
  h->bth.value_len = keylen;
  h->bth.state = IX_CLEAN;
  *out = h;
  return 0;
}

// Opens the file of the request; the name is already in idxname.
hs_int32_t OpenFile(XCI_HANDLE* h) {
  DA_FDSTR* r = &h->fstr_idx;
  r->name = h->idxname;
  r->namelen = (int32_t)strlen(h->idxname);
  r->maxpar = -1;
  r->fiboff = -1;
  r->minfree = -1;
  DA_FD* fd = nullptr;
  hs_int32_t rc = dafdopn(r, &fd);
  if (rc < 0) {
    // A descriptor may come back even with a failure, and it must not leak.
    if (fd) fd->mt.fdclose(fd);
    return rc;
  }
  if (!fd) return DA_RC_ASSERT;
  h->idxfd = fd;
  // Where the tree starts in the file; the read and write routines add it to every engine offset.
  h->metaoff = fd->baseoff;
  return 0;
}

// The two engine open passes; a failure leaves no engine handle.  fn:
// the caller's name for the texts, null for none.
hs_int32_t OpenEngine(XCI_HANDLE* h, const char* fn) {
  DB* db = nullptr;
  // The first pass gets no header and yields the engine handle; the second takes that handle
  // together with the header.
  int rc = __bt_open(&h->idx_h, h->bti.openmode, &h->bti, nullptr, &db, 0);
  if (rc != 0) {
    return fn ? EngineFail(fn, "bt_open1", h->idxname, rc) : rc;
  }
  rc = __bt_open(&h->idx_h, h->bti.openmode, &h->bti, &h->bth, &db, 1);
  if (rc != 0) {
    __bt_abort(db);
    return fn ? EngineFail(fn, "bt_open2", h->idxname, rc) : rc;
  }
  // Set only after both passes succeed. A failed second pass has already aborted db, so Undo finds
  // no handle here and doesn't abort it twice.
  h->db_h = db;
  h->idx_h.blocksize = (int32_t)bt_page_size(db);
  return 0;
}

// A library tree's translation table (identity): also makes its root.
hs_int32_t WriteTable(XCI_HANDLE* h) {
  int n = hsttsiz();
  // Asks for at least one byte, so that a null result can only mean that memory ran out.
  unsigned char* tbl = (unsigned char*)malloc(n > 0 ? (size_t)n : 1);
  if (!tbl) return XCI_RC_NOMEM;
  for (int i = 0; i < n; i++) tbl[i] = (unsigned char)i;
  hs_int32_t rc = __bt_trntbl(h->db_h, tbl, IX_WRITE_TRNTBL);
  free(tbl);
  return rc;
}

// Releases what an open made so far, the handle included.
void Undo(XCI_HANDLE* h) {
  // The engine goes first, while the file it does its I/O through is still open.
  if (h->db_h) __bt_abort(h->db_h);
  h->db_h = nullptr;
  if (h->idxfd) h->idxfd->mt.fdclose(h->idxfd);
  h->idxfd = nullptr;
  FreeHandle(h);
}

hs_int32_t Finish(XCI_HANDLE* h, int32_t* pagesz, void** token) {
  *token = h;
  if (pagesz) *pagesz = (int32_t)bt_page_size(h->db_h);
  return 0;
}

// The directories of a libref: its physical name without a leading ':'
// followed by digits.
hs_int32_t LibPaths(const char* libref, XCI_HANDLE* h) {
  XHLINFO info;
  memset(&info, 0, sizeof info);
  // The name field is blank-padded and gets no NUL; a libref longer than 8 characters is cut to 8.
  memset(info.libname, ' ', sizeof info.libname);
  for (int i = 0; i < 8 && libref[i]; i++) info.libname[i] = libref[i];
  hs_int32_t rc = xhlinfo(&info);
  if (rc != 0) return rc;
  const char* text = info.phs_name;
  int32_t len = info.phs_len;
  if (!text || len < 1) return DA_RC_PATHSYN;
  if (text[0] == ':') {
    int32_t i = 1;
    while (i < len && text[i] >= '0' && text[i] <= '9') i++;
    // Skips the colon and its digits: ":12/data" becomes "/data", with len reduced from 8 to 5.
    text += i;
    len -= i;
  }
  int32_t count = 0;
  DA_PATHINFO* paths = nullptr;
  rc = daparsp(len, text, 0, &count, &paths);
  if (rc >= 0 && count < 1) rc = DA_RC_PATHSYN;
  if (rc < 0) {
    dafrepv(count, paths);
    return rc;
  }
  // The handle now owns the path list, and FreeHandle releases it.
  h->fstr_idx.numpath = count;
  h->fstr_idx.paths = paths;
  return 0;
}

// The work directories: WORKPATH, or the temporary directory.  Files made
// there are the owner's alone (0600).
hs_int32_t WorkPaths(XCI_HANDLE* h) {
  int32_t count = 0;
  DA_PATHINFO* paths = nullptr;
  hs_int32_t rc = daworkpv(&count, &paths);
  if (rc < 0) return rc;
  h->fstr_idx.numpath = count;
  h->fstr_idx.paths = paths;
  return 0;
}

// Opens or creates a library tree.
hs_int32_t LibTree(bool create, const char* libref, const char* fname, int32_t* pagesz,
                   int32_t keytype, int32_t keylen, int32_t kflags, int32_t datalen,
                   void** token) {
  if (!token) return XCI_RC_NOHANDLE;
  *token = nullptr;
  if (!libref || !fname) return XCI_RC_INVALID;
  // The caller's name becomes a file name in the library's directories.
  size_t n = strnlen(fname, XCI_NAMEMAX + 1);
  if (dackfnam(fname, (int32_t)n, XCI_NAMEMAX) != 0) return DA_RC_INVALID;
  XCI_HANDLE* h = nullptr;
  hs_int32_t rc = NewHandle(keytype, keylen, kflags, datalen, &h);
  if (rc != 0) return rc;
  // n is at most XCI_NAMEMAX once dackfnam has accepted the name, because the length check above
  // scans one byte further to catch longer ones.
  memcpy(h->idxname, fname, n);
  h->idxname[n] = '\0';
  h->library = 1;
  h->bth.type = kHeaderLib;
  h->bti.segcount = 1;
  h->bti.openmode = create ? BT_OM_CREATE : BT_OM_READ;
  h->fstr_idx.flags = create ? kCreFlags : kOpenFlags;
  h->fstr_idx.perms = create ? kTmpPerms : kOpenPerms;
  rc = LibPaths(libref, h);
  if (rc != 0) {
    FreeHandle(h);
    return rc;
  }
  rc = OpenFile(h);
  if (rc != 0) {
    FreeHandle(h);
    return rc;
  }
  if (!create) {
    // Must be set before the engine opens, since xcireadx refuses a read past filesize. The bytes
    // ahead of the tree don't count: a file of 9216 bytes with metaoff 1024 gives 8192.
    int64_t size = *h->idxfd->filesize - h->metaoff;
    h->filesize = size > 0 ? size : 0;
  }
  rc = OpenEngine(h, nullptr);
  // A failure from here on leaves db_h set, so Undo below aborts the engine as well as closing the
  // file.
  if (rc == 0 && create) rc = WriteTable(h);
  if (rc == 0 && !create) rc = __bt_load_desc(h->db_h);
  if (rc == 0 && !create) {
    // The tree must have the lengths the caller reads it with.
    BTREE* t = h->db_h->internal;
    if (t->bt_data_len != h->datalen || BT_META(t)->header.value_len != keylen ||
        BT_META(t)->header.type != kHeaderLib)
      rc = XCI_RC_INVALID;
  }
  if (rc != 0) {
    Undo(h);
    return rc;
  }
  return Finish(h, pagesz, token);
}

// Every call that may touch pages is refused while a leaf entry is out.
inline bool Held(XCI_HANDLE* h) { return h->updpage != nullptr; }

}  // namespace

extern "C" {

hs_int32_t xcireadx(DA_IDX* idx, void* buf, int32_t size, int64_t offset, int32_t* nread) {
  XCI_HANDLE* h = (XCI_HANDLE*)idx;
  *nread = 0;
  // The size is subtracted from filesize rather than added to the offset, which could overflow.
  // With a filesize of 8192, a read of 4096 bytes is accepted at offset 4096 and refused at 4097.
  if (offset < 0 || size < 0 || offset > h->filesize - size) return DA_RC_BADOFF;
  return h->idxfd->mt.fdread(h->idxfd, buf, size, offset + h->metaoff, nread);
}

hs_int32_t xciwritex(DA_IDX* idx, const void* buf, int32_t size, int64_t offset,
                     int32_t* nwritten) {
  XCI_HANDLE* h = (XCI_HANDLE*)idx;
  *nwritten = 0;
  if (offset < 0 || size < 0 || offset > INT64_MAX - h->metaoff - size) return DA_RC_BADOFF;
  // A copy, because fdwrite takes the offset by address; the caller's offset is still needed for
  // the new file size.
  int64_t off = offset + h->metaoff;
  hs_int32_t rc = h->idxfd->mt.fdwrite(h->idxfd, buf, size, &off);
  if (rc < 0) return rc;
  // Rewriting a page inside the tree leaves the size alone. With a filesize of 8192, 4096 bytes
  // written at 8192 raise it to 12288.
  if (offset + size > h->filesize) h->filesize = offset + size;
  *nwritten = size;
  return 0;
}

// Stands in for xcireadx while xcitrnc drops the engine, so that a read tried then fails instead
// of reaching the file.
hs_int32_t xcireadstub(DA_IDX*, void*, int32_t, int64_t, int32_t* nread) {
  *nread = 0;
  return DA_RC_ASSERT;
}

hs_int32_t xciwritestub(DA_IDX*, const void*, int32_t, int64_t, int32_t* nwritten) {
  *nwritten = 0;
  return DA_RC_ASSERT;
}

hs_int32_t xciopen(int32_t* pagesz, int32_t keytype, int32_t keylen, int32_t kflags,
                   int32_t datalen, void** token) {
  if (!token) return XCI_RC_NOHANDLE;
  *token = nullptr;
  XCI_HANDLE* h = nullptr;
  hs_int32_t rc = NewHandle(keytype, keylen, kflags, datalen, &h);
  if (rc != 0) return rc;
  rc = WorkPaths(h);
  if (rc != 0) {
    FreeHandle(h);
    return rc;
  }
  h->bth.type = kHeaderTemp;
  h->bti.openmode = BT_OM_CREATE;
  h->fstr_idx.flags = kTmpFlags;
  h->fstr_idx.perms = kTmpPerms;
  // Names are tried from 1 up; one that exists is skipped, never opened.
  rc = DA_RC_EXISTS;
  // The process id keeps names of live processes apart, and n those within one process. Any result
  // but DA_RC_EXISTS ends the loop; when every try finds an existing file, that code is returned.
  for (int32_t n = 1; n <= XCI_MAXTRIES && rc == DA_RC_EXISTS; n++) {
    snprintf(h->idxname, sizeof h->idxname, "%s_%d.%d", XCI_TMPPREFIX, (int)getpid(), (int)n);
    rc = OpenFile(h);
  }
  if (rc != 0) {
    FreeHandle(h);
    return rc;
  }
  rc = OpenEngine(h, "xciopen");
  if (rc != 0) {
    Undo(h);
    return rc;
  }
  return Finish(h, pagesz, token);
}

hs_int32_t xcicre(const char* libref, const char* fname, int32_t* pagesz, int32_t keytype,
                  int32_t keylen, int32_t kflags, int32_t datalen, void** token) {
  return LibTree(true, libref, fname, pagesz, keytype, keylen, kflags, datalen, token);
}

hs_int32_t xciopen2(const char* libref, const char* fname, int32_t* pagesz, int32_t keytype,
                    int32_t keylen, int32_t kflags, int32_t datalen, void** token) {
  return LibTree(false, libref, fname, pagesz, keytype, keylen, kflags, datalen, token);
}

// Frees the handle even when a step fails, so the token is dead afterwards whatever the result. An
// engine failure takes precedence over one from closing the file.
hs_int32_t xciclos(void* token) {
  XCI_HANDLE* h = H(token);
  if (!h) return XCI_RC_NOHANDLE;
  hs_int32_t erc = 0;
  // The held leaf page has to go back to the pool before the engine is closed.
  if (h->db_h && Held(h)) xciendupdt(h);
  if (h->db_h) {
    DB* db = h->db_h;
    h->db_h = nullptr;
    if (h->fstr_idx.flags & DA_FD_DELCLOSE) {
      // The file is deleted on close, so writing its pages out would be wasted work.
      __bt_abort(db);
    } else {
      // A split reported by the flush is no failure: the tree is still
      // synced and closed.
      int rc = __bt_flush(db);
      if (rc == BT_RC_SPLIT) rc = 0;
      const char* what = "bt_flush";
      if (rc == 0) {
        rc = __bt_sync(db, 0);
        what = "bt_sync";
      }
      if (rc == 0) {
        rc = __bt_close(db, -1, nullptr, 1);
        what = "bt_close";
      } else {
        // __bt_close runs only after a good flush and sync; otherwise the engine is still open and
        // is dropped here.
        __bt_abort(db);
      }
      if (rc != 0) erc = EngineFail("xciclos", what, h->idxname, rc);
    }
  }
  hs_int32_t rc = 0;
  if (h->idxfd) rc = h->idxfd->mt.fdclose(h->idxfd);
  h->idxfd = nullptr;
  FreeHandle(h);
  return erc != 0 ? erc : rc;
}

// Empties the tree but keeps the handle, its file and its name: the engine is dropped and a new
// one opened on the same file. The position is lost, so xcipnt must come before the next
// sequential read.
hs_int32_t xcitrnc(void* token) {
  XCI_HANDLE* h = H(token);
  if (!h) return XCI_RC_NOHANDLE;
  if (Held(h)) return XCI_RC_INVALID;
  h->is_seq = h->is_partial_seq = h->did_first_seq = false;
  if (h->db_h) {
    // The engine is dropped without touching the file.
    h->idx_h.mt.readidx = xcireadstub;
    h->idx_h.mt.writeidx = xciwritestub;
    int rc = __bt_abort(h->db_h);
    h->db_h = nullptr;
    // Put back before the result is looked at, so that the stubs don't stay in place after a
    // failed abort.
    h->idx_h.mt.readidx = xcireadx;
    h->idx_h.mt.writeidx = xciwritex;
    if (rc != 0) return EngineFail("xcitrnc", "bt_abort", h->idxname, rc);
  }
  // With size 0, xcireadx refuses old pages until new ones have been written.
  h->filesize = 0;
  hs_int32_t rc = OpenEngine(h, "xcitrnc");
  if (rc == 0 && h->library) {
    // The new library tree needs its translation table and root again, as at creation.
    rc = WriteTable(h);
    if (rc != 0) {
      __bt_abort(h->db_h);
      h->db_h = nullptr;
    }
  }
  return rc;
}

// Chooses one of three ways to read. No keys means the whole tree in order; a low key alone means
// from that key onwards; two equal keys with XCI_CMP_EQ mean that one entry. Ranges with different
// ends are refused. Nothing is searched here: the first xcigetn does that.
hs_int32_t xcipnt(void* token, const void* lokey, int32_t lolen, int32_t locomp,
                  const void* hikey, int32_t hilen, int32_t hicomp, int32_t) {
  XCI_HANDLE* h = H(token);
  if (!h) return XCI_RC_NOHANDLE;
  if (Held(h)) return XCI_RC_INVALID;
  // Cleared before the arguments are checked, so a refused call also ends the earlier scan.
  h->is_seq = h->is_partial_seq = h->did_first_seq = false;
  if (lolen != hilen || lolen < 0 || lolen > h->keylen) return XCI_RC_INVALID;
  if (lokey && hikey) {
    if (memcmp(lokey, hikey, (size_t)lolen) != 0 || locomp != XCI_CMP_EQ ||
        hicomp != XCI_CMP_EQ)
      return XCI_RC_INVALID;
  } else if (!lokey && hikey) {
    return XCI_RC_INVALID;
  }
  if (lokey) {
    // A short key is filled up with zero bytes, just as KeyOf does on insert, so both forms match
    // in the tree.
    memset(h->cursor.key, 0, (size_t)h->keylen);
    memcpy(h->cursor.key, lokey, (size_t)lolen);
    h->cursor.keylen = lolen;
    if (!hikey) h->is_partial_seq = true;
  } else {
    h->is_seq = true;
  }
  return 0;
}

hs_int32_t xcirpnt(void* token) { return token ? XCI_RC_INVALID : XCI_RC_NOHANDLE; }

// In the two sequential modes each call moves on by one entry; after an exact position each call
// looks up the same key again. A null data is accepted only when entries carry no data.
hs_int32_t xcigetn(void* token, void* key, int32_t* keylen, void* data) {
  XCI_HANDLE* h = H(token);
  if (!h) return XCI_RC_NOHANDLE;
  if (Held(h) || (!data && h->datalen > 0)) return XCI_RC_INVALID;
  DB* db = h->db_h;
  if (!db) return XCI_RC_ENGINE;
  DBT k{h->cursor.key, (size_t)h->keylen};
  DBT d{nullptr, 0};
  int32_t exact = 0;
  int rc;
  if (h->is_seq) {
    rc = db->seq(db, &k, &d, h->did_first_seq ? R_NEXT : R_FIRST, &exact);
    h->did_first_seq = true;
  } else if (h->is_partial_seq) {
    // The first read starts at the cursor key through R_CURSOR, and later ones step with R_NEXT.
    // The key in the handle is only the starting point.
    rc = db->seq(db, &k, &d, h->did_first_seq ? R_NEXT : R_CURSOR, &exact);
    h->did_first_seq = true;
  } else {
    rc = db->get(db, &k, &d, 0);
  }
  if (rc > 0) return XCI_RC_NOTFOUND;
  // An entry shorter than the lengths of this handle is reported as an engine failure with error
  // -1, since copying it would read past its end.
  if (rc < 0 || d.size < h->datalen || !k.data || k.size < (size_t)h->keylen)
    return EngineFail("xcigetn", "bt_get", h->idxname, rc < 0 ? rc : -1);
  if (h->datalen > 0) memcpy(data, d.data, h->datalen);
  if (key) memmove(key, k.data, (size_t)h->keylen);
  if (keylen) *keylen = h->cursor.keylen;
  return 0;
}

// Finds the entry at the cursor key and hands out a pointer into its leaf page, so the caller can
// change it in place. Returns 0 when found, 1 when no equal key exists and -1 on failure. After 0
// the page stays pinned, and xciendupdt must be called before other work on the tree.
hs_int32_t xcigetnforupdt(void* token, void** entry) {
  XCI_HANDLE* h = H(token);
  if (!h || !entry || !h->db_h || Held(h) || h->is_seq) return -1;
  BTREE* t = h->db_h->internal;
  if (!t->bt_mp) return -1;
  // Gives back the page the engine kept pinned from an earlier call before searching again.
  if (t->bt_pinned) {
    mpool_put(t->bt_mp, t->bt_pinned, 0);
    t->bt_pinned = nullptr;
  }
  DBT k{h->cursor.key, (size_t)h->keylen};
  int exact = 0;
  EPG* e = __bt_search(t, &k, &exact);
  if (!e) return -1;
  if (exact && F_ISSET(t, B_DELCRSR) && t->bt_bcursor.pgno == e->page->pgno &&
      t->bt_bcursor.index == e->index) {
    // The entry under a deleted cursor is gone: look for another equal one.
    mpool_put(t->bt_mp, e->page, 0);
    e = __bt_first(t, &k, &exact);
    if (!e) return -1;
  }
  if (!exact) {
    // Nothing is handed out, so the page goes back unchanged.
    mpool_put(t->bt_mp, e->page, 0);
    return 1;
  }
  *entry = ENTRY(e->page, e->index);
  h->updpage = e->page;
  return 0;
}

hs_int32_t xciendupdt(void* token) {
  XCI_HANDLE* h = H(token);
  if (!h || !h->updpage || !h->db_h) return -1;
  BTREE* t = h->db_h->internal;
  // The page always goes back as dirty, since the engine can't see what the caller wrote through
  // the pointer.
  mpool_put(t->bt_mp, h->updpage, MPOOL_DIRTY);
  F_SET(t, B_MODIFIED);
  h->updpage = nullptr;
  return 0;
}

// Looks the key up first, so an existing one gives XCI_RC_DUPKEY and its data stays as it was.
hs_int32_t xciinsv(void* token, const void* key, int32_t keylen, const void* data) {
  XCI_HANDLE* h = H(token);
  if (!h) return XCI_RC_NOHANDLE;
  if (Held(h) || !key || keylen < 1 || keylen > h->keylen || (!data && h->datalen > 0))
    return XCI_RC_INVALID;
  DB* db = h->db_h;
  if (!db) return XCI_RC_ENGINE;
  DBT k{(void*)KeyOf(h, key, keylen), (size_t)h->keylen};
  DBT d{nullptr, 0};
  int rc = db->get(db, &k, &d, 0);
  if (rc == 0) return XCI_RC_DUPKEY;
  if (rc < 0) return EngineFail("xciinsv", "bt_get", h->idxname, rc);
  // Gives the engine a non-null address when entries have no data; with datalen 0 the byte isn't
  // part of the value.
  static const char kNone[1] = {0};
  DBT v{(void*)(data ? data : kNone), h->datalen};
  rc = db->put(db, &k, &v, R_PUT);
  if (rc != 0) return EngineFail("xciinsv", "bt_put", h->idxname, rc);
  return 0;
}

// Unlike xciinsv, makes no lookup of its own: flags go straight to the engine's put, and its raw
// result comes back without a substitution text.
hs_int32_t xciinsv2(void* token, uint32_t flags, const void* key, int32_t keylen,
                    const void* data) {
  XCI_HANDLE* h = H(token);
  if (!h) return XCI_RC_NOHANDLE;
  if (Held(h) || !key || keylen < 1 || keylen > h->keylen || (!data && h->datalen > 0))
    return XCI_RC_INVALID;
  DB* db = h->db_h;
  if (!db) return XCI_RC_ENGINE;
  DBT k{(void*)KeyOf(h, key, keylen), (size_t)h->keylen};
  static const char kNone[1] = {0};
  DBT v{(void*)(data ? data : kNone), h->datalen};
  return db->put(db, &k, &v, flags);
}

// Deletes by key alone; the data argument is ignored. Any nonzero engine result becomes
// XCI_RC_ENGINE.
hs_int32_t xcidltv(void* token, const void* key, int32_t keylen, const void*) {
  XCI_HANDLE* h = H(token);
  if (!h) return XCI_RC_NOHANDLE;
  if (Held(h) || !key || keylen < 1 || keylen > h->keylen) return XCI_RC_INVALID;
  DB* db = h->db_h;
  if (!db) return XCI_RC_ENGINE;
  DBT k{(void*)KeyOf(h, key, keylen), (size_t)h->keylen};
  int rc = db->del(db, &k, 0);
  if (rc != 0) return EngineFail("xcidltv", "bt_delete", h->idxname, rc);
  return 0;
}

hs_int32_t xcisync(void* token) {
  XCI_HANDLE* h = H(token);
  if (!h) return XCI_RC_NOHANDLE;
  // A held page may be half changed by the caller, so it must be given back before a sync.
  if (Held(h)) return XCI_RC_INVALID;
  DB* db = h->db_h;
  if (!db) return XCI_RC_ENGINE;
  int rc = db->sync(db, 0);
  if (rc != 0) return EngineFail("xcisync", "bt_sync", h->idxname, rc);
  return 0;
}

}  // extern "C"
