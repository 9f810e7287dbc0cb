// The base host access method's block, its filerefs and the physical files
// they stand for; see wx.h.
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

#include <cctype>
#include <cstring>

#include "dafio.h"
#include "vv.h"
#include "vvutil.h"
#include "wx.h"
#include "wxint.h"
#include "xx.h"
#include "yp.h"
#include "zstr.h"

namespace wxint {

// A null from slot 8 is passed on as null, so callers need one test of the result before they
// touch the lock or the pool.
VX_GCB* Gcb() {
  XX_GCB* x = (XX_GCB*)vvgvlcb(8);
  return x ? x->host_wx : nullptr;
}

// A negative len has the text measured up to its NUL; name fields are padded to 8 characters with
// no NUL, so callers pass 8 for them.
int32_t Sub(int32_t rc, const char* text, int32_t len) {
  if (!text) text = "";
  if (len < 0) len = (int32_t)strlen(text);
  xrmksub(1, text, (int)len);
  return rc;
}

int32_t NoSub(int32_t rc) { return rc; }

// Blocks from here are zeroed and carry a length header, which lets Free pass -1 for the size.
// Memory taken with plain flags 0, such as the path pieces, has no such header and must go back
// through xmfree with its exact size.
void* Alloc(VX_GCB* g, long len) { return xmalloc(g->wxpid, len, XM_ZERO | XM_LENHDR); }

void Free(VX_GCB* g, void* p) {
  if (p) xmfree(g->wxpid, p, -1);
}

char* Dup(VX_GCB* g, const char* s, long n) {
  char* c = (char*)Alloc(g, n + 1);
  if (c) {
    memcpy(c, s, (size_t)n);
    c[n] = 0;
  }
  return c;
}

// The tag sits just after the one pointer that begins a record and is compared as 8 blank-padded
// characters, so "VX_DCB" matches a stored "VX_DCB  ". The tag argument must not be longer than 8
// characters.
bool Tagged(const void* p, const char* tag) {
  if (!p) return false;
  char t[8];
  memset(t, ' ', 8);
  memcpy(t, tag, strlen(tag));
  return memcmp((const char*)p + sizeof(void*), t, 8) == 0;
}

bool Unlink(VX_GCB* g, void* p) {
  return vvrlnk(&g->fcbhead, p) == 0;
}

// The name is padded to the form AssignPaths stores, so "IN" with a NUL and "IN" with six blanks
// find the same fileref. Characters past the eighth are ignored, and a null name finds nothing.
VX_LTP* FindLtp(VX_GCB* g, const char* lname) {
  if (!lname) return nullptr;
  char n[8];
  memset(n, ' ', 8);
  memcpy(n, lname, strnlen(lname, 8));
  for (VX_LTP* l = g->ltphead; l; l = l->gnext)
    if (vzbcup(l->lname, n, 8) == 0) return l;
  return nullptr;
}

}  // namespace wxint

namespace {

using wxint::Alloc;
using wxint::Dup;
using wxint::Free;
using wxint::NoSub;
using wxint::Sub;

// The 8 characters of a name field (fewer when a NUL comes first), padded.
void Name8(const char* in, char* out) {
  memset(out, ' ', 8);
  if (in) memcpy(out, in, strnlen(in, 8));
}

// The paths of a physical name in the host layer's shapes (a vector, one
// block of paths, the name kept), so that every physical file frees alike.
int32_t OnePath(VX_GCB* g, const char* name, size_t n, int32_t* argc, char*** argv, char** str) {
  // The three pieces have no length header, so FreePaths recomputes their sizes with strlen. The n
  // bytes of name must therefore hold no NUL, or the sizes given back would be smaller than those
  // taken.
  char** vec = (char**)xmalloc(g->wxpid, (long)sizeof(char*), 0);
  char* block = (char*)xmalloc(g->wxpid, (long)n + 1, 0);
  char* s = (char*)xmalloc(g->wxpid, (long)n + 1, 0);
  // A shortage of any piece gives back the others and leaves the caller's three outputs untouched.
  if (!vec || !block || !s) {
    if (vec) xmfree(g->wxpid, vec, (long)sizeof(char*));
    if (block) xmfree(g->wxpid, block, (long)n + 1);
    if (s) xmfree(g->wxpid, s, (long)n + 1);
    return -1;
  }
  memcpy(block, name, n);
  block[n] = 0;
  memcpy(s, name, n);
  s[n] = 0;
  vec[0] = block;
  *argc = 1;
  *argv = vec;
  *str = s;
  return 0;
}

// argv[0] must be the start of the one block that holds the paths, because that pointer alone is
// freed for all of them.
void FreePaths(VX_GCB* g, int32_t argc, char** argv, char* str) {
  if (argv) {
    long total = 0;
    // The lengths are read from the block itself, so the sum has to be finished before the block
    // is freed. Paths "/a" and "/bc" give 3 + 4 = 7 bytes, the same total CopyPaths takes.
    for (int32_t i = 0; i < argc; i++) total += (long)strlen(argv[i]) + 1;
    if (argc > 0) xmfree(g->wxpid, argv[0], total);
    xmfree(g->wxpid, argv, (long)argc * (long)sizeof(char*));
  }
  if (str) xmfree(g->wxpid, str, (long)strlen(str) + 1);
}

// A copy of a physical file's paths in the same shapes (the lock held).
int32_t CopyPaths(VX_GCB* g, const VX_PFI* p, int32_t* argc, char*** argv, char** str) {
  // Everything is copied, with vector entries pointing into the new block, so the result stays
  // good after the lock is released and the original physical file is freed.
  long total = 0;
  for (int32_t i = 0; i < p->argc; i++) total += (long)strlen(p->argv[i]) + 1;
  long vl = (long)p->argc * (long)sizeof(char*);
  long sl = (long)strlen(p->pname) + 1;
  char** vec = (char**)xmalloc(g->wxpid, vl > 0 ? vl : 1, 0);
  char* block = (char*)xmalloc(g->wxpid, total > 0 ? total : 1, 0);
  char* s = (char*)xmalloc(g->wxpid, sl, 0);
  // An empty path list counts as a failure too. The sizes given back repeat the minimum of 1 used
  // when the pieces were taken.
  if (!vec || !block || !s || p->argc <= 0) {
    if (vec) xmfree(g->wxpid, vec, vl > 0 ? vl : 1);
    if (block) xmfree(g->wxpid, block, total > 0 ? total : 1);
    if (s) xmfree(g->wxpid, s, sl);
    return -1;
  }
  long used = 0;
  // With paths "/a" and "/bc", vec[0] is block and vec[1] is block + 3, since each copy includes
  // its NUL.
  for (int32_t i = 0; i < p->argc; i++) {
    size_t n = strlen(p->argv[i]) + 1;
    memcpy(block + used, p->argv[i], n);
    vec[i] = block + used;
    used += (long)n;
  }
  memcpy(s, p->pname, (size_t)sl);
  *argc = p->argc;
  *argv = vec;
  *str = s;
  return 0;
}

// The record must be off the pfihead list, or never put on it. FreePaths takes pname as its
// string, so it is not freed again here, while pname_uc came from Dup and goes back through Free.
void FreePfi(VX_GCB* g, VX_PFI* p) {
  FreePaths(g, p->argc, p->argv, p->pname);
  Free(g, p->pname_uc);
  Free(g, p);
}

// Whether a statement kind's option block is freed with the fileref.
bool OwnedBlock(const WXBAG_STR* b) {
  // A block marked WX_ENV_CALLER stays with the caller. Otherwise the low three bits of env give
  // the kind, and just 1, 2 and 4 are owned by the fileref.
  if (!b || (b->env & WX_ENV_CALLER)) return false;
  int32_t k = b->env & 7;
  return k == 1 || k == 2 || k == 4;
}

int32_t Clear(VX_GCB* g, const char* lname) {
  pthread_mutex_lock(&g->lock);
  VX_LTP* l = wxint::FindLtp(g, lname);
  if (!l) {
    pthread_mutex_unlock(&g->lock);
    // A name that is not assigned is no error, which lets Prepare call this for a name whether or
    // not it is in use.
    return 0;
  }
  // A fileref with open links is kept as it was. The message text is stored before the lock goes,
  // because pname belongs to the physical file record.
  if (l->nlinks > 0) {
    int32_t rc = Sub(WX_RC_OPENFILES, l->pfi->pname, l->pfi->pnlen);
    pthread_mutex_unlock(&g->lock);
    return rc;
  }
  vvrlnk(&g->ltphead, l);
  VX_PFI* p = l->pfi;
  // multi counts the filerefs that share this physical file. With two on one path, the first clear
  // takes it from 2 to 1 and keeps the record, and the second reaches 0 and frees it, unless
  // nlinks still shows use.
  if (--p->multi == 0 && p->nlinks == 0) {
    vvrlnk(&g->pfihead, p);
    FreePfi(g, p);
  }
  pthread_mutex_unlock(&g->lock);
  // The fileref is already off the list, so no lookup can reach it and its parts can be freed
  // without the lock.
  if (OwnedBlock(l->hinfo)) Free(g, l->hinfo);
  Free(g, l->mname);
  Free(g, l);
  return 0;
}

// The physical file of a name with its paths; kept when one of the same
// name and device exists (the lock held).
VX_PFI* FindPfi(VX_GCB* g, const char* pname, int32_t pnlen, int32_t devid) {
  // The name is compared byte for byte, so "/tmp/A" and "/tmp/a" are two physical files although
  // fileref names ignore case. Comparing the lengths first keeps memcmp inside both names.
  for (VX_PFI* p = g->pfihead; p; p = p->gnext)
    if (p->pnlen == pnlen && p->devid == devid && memcmp(p->pname, pname, (size_t)pnlen) == 0)
      return p;
  return nullptr;
}

// An information list of n pairs in one block.
W_INFSTR* NewInfo(VX_GCB* g, int32_t n, const char* const* names, const char* const* values,
                  const int32_t* vlens, const char* lvl) {
  // The struct is counted as holding one pair already, hence n - 1 more, and n must be at least 1.
  // The 9 is the level text and its NUL; a pair FILENAME with a 4-character value adds 8 + 1 + 4 +
  // 1 = 14.
  long size = (long)sizeof(W_INFSTR) + (long)(n - 1) * (long)sizeof(W_PAIRS) + 9;
  for (int32_t i = 0; i < n; i++) size += (long)strlen(names[i]) + 1 + vlens[i] + 1;
  W_INFSTR* s = (W_INFSTR*)Alloc(g, size);
  if (!s) return nullptr;
  // The text starts right after the last pair, so one Free of the list releases the names and
  // values with it.
  char* text = (char*)&s->pairs[n];
  s->nextinfo = nullptr;
  s->lvldesc = text;
  // lvl must have 8 readable characters, as "HOSTSUPV" does.
  memcpy(text, lvl, 8);
  text[8] = 0;
  s->lvldlen = 8;
  text += 9;
  s->pairnum = n;
  s->pairlen = 0;
  for (int32_t i = 0; i < n; i++) {
    W_PAIRS& p = s->pairs[i];
    int32_t nl = (int32_t)strlen(names[i]);
    p.nameptr = text;
    p.namelen = nl;
    memcpy(text, names[i], (size_t)nl + 1);
    text += nl + 1;
    p.valueptr = text;
    p.valuelen = vlens[i];
    // Values are copied by their given length and need no NUL of their own; one is added here.
    memcpy(text, values[i], (size_t)vlens[i]);
    text[vlens[i]] = 0;
    text += vlens[i] + 1;
  }
  return s;
}

}  // namespace

namespace wxint {

W_INFSTR* Info(VX_GCB* g, int32_t n, const char* const* names, const char* const* values,
               const int32_t* vlens, const char* lvl) {
  return NewInfo(g, n, names, values, vlens, lvl);
}

// Assigns a fileref to the paths given (owned from here on, freed on
// failure).  dt is the settled device name (8 characters).
static int32_t AssignPaths(VX_GCB* g, char* lname, const char* dt, int32_t argc, char** argv, char* str,
                           WXBAG_STR* hinfo) {
  // The 8-character device field has no NUL, so a terminated copy is made for hxdevid.
  char dts[9];
  memcpy(dts, dt, 8);
  dts[8] = 0;
  int32_t devid = hxdevid(dts);
  if (devid < 0) {
    FreePaths(g, argc, argv, str);
    return NoSub(WX_RC_BADDEV);
  }
  // One path outside the roots refuses the whole list. Other devices carry their device name as
  // the path, so there is nothing to confine.
  if (devid == HX_DEV_DISK) {
    for (int32_t i = 0; i < argc; i++) {
      if (Confine(g, argv[i]) != 0) {
        FreePaths(g, argc, argv, str);
        return NoSub(WX_RC_PERM);
      }
    }
  }
  int32_t slen = (int32_t)strlen(str);
  pthread_mutex_lock(&g->lock);
  // The search and the later linking happen under one hold of the lock; otherwise two threads
  // could each make a record for the same physical name.
  VX_PFI* p = FindPfi(g, str, slen, devid);
  bool made = false;
  if (p) {
    // The record found has its own paths, so the given set is surplus. Neither str nor argv may be
    // used after this branch.
    FreePaths(g, argc, argv, str);
  } else {
    p = (VX_PFI*)Alloc(g, sizeof(VX_PFI));
    char* uc = p ? Dup(g, str, slen) : nullptr;
    // This one test covers a shortage of either block, since uc is null when p is, and Free
    // accepts a null p.
    if (!uc) {
      Free(g, p);
      pthread_mutex_unlock(&g->lock);
      FreePaths(g, argc, argv, str);
      return NoSub(WX_RC_NOMEM);
    }
    zstrup(uc, slen);
    memcpy(p->tag, "VX_PFI  ", 8);
    p->pname = str;
    p->pname_uc = uc;
    p->pnlen = slen;
    p->argc = argc;
    p->argv = argv;
    p->devid = devid;
    made = true;
  }
  VX_LTP* l = (VX_LTP*)Alloc(g, sizeof(VX_LTP));
  if (!l) {
    // A new record already owns the given paths, so FreePfi releases them; with a shared record
    // they were freed above. hinfo is not freed on failure and stays with the caller.
    if (made) FreePfi(g, p);
    pthread_mutex_unlock(&g->lock);
    return NoSub(WX_RC_NOMEM);
  }
  // A blank name is filled in through the caller's own buffer, so lname must be writable and hold
  // 8 characters; the caller learns the name from it.
  if (lname[0] == ' ' || lname[0] == 0) hxlname(lname);
  memcpy(l->tag, "VX_LTP  ", 8);
  Name8(lname, l->lname);
  l->hinfo = hinfo;
  l->pfi = p;
  // Adding at the head is what makes FindLtp and wxnext meet the newest fileref first.
  l->gnext = g->ltphead;
  g->ltphead = l;
  // A new physical file is linked only once the fileref exists, so the shortage above has nothing
  // to take off the list.
  if (made) {
    p->gnext = g->pfihead;
    g->pfihead = p;
  }
  // Balanced by the decrement in Clear; a missed count would free the record while filerefs still
  // point at it.
  p->multi++;
  pthread_mutex_unlock(&g->lock);
  return 0;
}

// The name check and the clearing of an earlier fileref of the name.
int32_t Prepare(VX_GCB* g, const char* lname) {
  // A blank name passes without a check because there is nothing to clear and AssignPaths will
  // supply one. A nonzero result from Clear, such as an open file, must stop the assignment.
  bool blank = lname[0] == ' ' || lname[0] == 0;
  if (!blank && !vvvalid(lname, (int32_t)strnlen(lname, 8), "_")) return NoSub(WX_RC_BADNAME);
  return blank ? 0 : Clear(g, lname);
}

int32_t Assign(char* lname, const char* dtype, const char* physname, int32_t pnlen,
               WXBAG_STR* hinfo, bool trusted) {
  VX_GCB* g = Gcb();
  if (!g || !lname) return NoSub(WX_RC_BADNAME);
  // The earlier fileref of the name is cleared before the device and path are looked at, so a
  // later refusal leaves the name unassigned.
  int32_t rc = Prepare(g, lname);
  if (rc) return rc;
  // The device.
  char dt[8];
  if (dtype && dtype[0] != ' ' && dtype[0] != 0)
    Name8(dtype, dt);
  else
    memcpy(dt, "DISK    ", 8);
  // A positive length with a NUL as the first character is not caught here; the test of n below
  // handles it for disk.
  bool nophys = !physname || pnlen == 0 || (pnlen < 0 && !physname[0]);
  if (memcmp(dt, "GTERM   ", 8) == 0 && nophys) memcpy(dt, "TERMINAL", 8);
  char dts[9];
  memcpy(dts, dt, 8);
  dts[8] = 0;
  int32_t devid = hxdevid(dts);
  if (devid < 0) return NoSub(WX_RC_BADDEV);
  int32_t argc = 0;
  char** argv = nullptr;
  char* str = nullptr;
  if (devid == HX_DEV_DISK) {
    if (nophys) return NoSub(WX_RC_NOPNAME);
    // A given length is an upper bound and a NUL ends the name sooner: pnlen 10 with "/a" gives n
    // = 2.
    size_t n = pnlen < 0 ? strlen(physname) : strnlen(physname, (size_t)pnlen);
    if (n == 0) return NoSub(WX_RC_NOPNAME);
    if (trusted) {
      rc = hxparse(physname, (int32_t)n, &argc, &argv, &str);
    } else {
      // The block's envrefs setting lifts HXP_NOREFS alone; HXP_NOENVWORD applies to a client's
      // name in either case.
      int32_t flags = HXP_NOENVWORD | (g->envrefs ? 0 : HXP_NOREFS);
      rc = hxparse2(physname, (int32_t)n, flags, &argc, &argv, &str);
    }
    if (rc != 0) return NoSub(WX_RC_NOPNAME);
  } else {
    // For other devices the physical name is ignored and the device name stands in as the path, so
    // two TERMINAL filerefs share one physical file record.
    if (OnePath(g, dt, 8, &argc, &argv, &str) != 0) return NoSub(WX_RC_NOMEM);
  }
  return AssignPaths(g, lname, dt, argc, argv, str, hinfo);
}

}  // namespace wxint

extern "C" {

VX_GCB* wxinit(void) {
  // The block comes from the supervisor pool because its own pool does not exist yet and is ended
  // before the block is freed in wxterm. A failure in the steps below undoes the earlier ones in
  // reverse order.
  VX_GCB* g = (VX_GCB*)xmalloc(XM_SUPV_POOL, sizeof(VX_GCB), XM_ZERO | XM_LENHDR);
  if (!g) return nullptr;
  if (pthread_mutex_init(&g->lock, nullptr) != 0) {
    xmfree(XM_SUPV_POOL, g, -1);
    return nullptr;
  }
  memcpy(g->tag, "VX_GCB  ", 8);
  g->wxpid = xmpoolc(0, 1024, 0);
  if (!g->wxpid) {
    pthread_mutex_destroy(&g->lock);
    xmfree(XM_SUPV_POOL, g, -1);
    return nullptr;
  }
  g->bufsiz = 4096;
  g->termid = hxdevid("TERMINAL");
  // The host layer is handed the block and draws on its pool, so the pool has to be made first.
  g->hxgcb = hxinit(g);
  if (!g->hxgcb) {
    xmpoold(g->wxpid);
    pthread_mutex_destroy(&g->lock);
    xmfree(XM_SUPV_POOL, g, -1);
    return nullptr;
  }
  wxint::Settings(g);
  return g;
}

void wxterm(VX_GCB* g) {
  if (!g) return;
  // Each close takes its record (and a directory's members) off the list.
  while (g->fcbhead) {
    void* head = g->fcbhead;
    // The list mixes files, members and directories, and the tag picks the matching close.
    if (wxint::Tagged(head, "VX_DCB"))
      wxint::CloseDir(g, (VX_DCB*)head);
    else if (wxint::Tagged(head, "VX_MCB"))
      wxint::MemberClose(g, (VX_FCB*)head);
    else if (wxint::Tagged(head, "VX_FCB"))
      wxint::CloseFile(g, (VX_FCB*)head);
    // The pointer is only compared, as a close may have freed it. A record still at the head, for
    // example one with another tag, is taken off so that the loop moves on.
    if (g->fcbhead == head) wxint::Unlink(g, head);
  }
  // The host layer's records come from the pool: it ends first.
  hxterm(g->hxgcb);
  // Filerefs and physical files are not freed one by one; their memory was taken from this pool.
  xmpoold(g->wxpid);
  pthread_mutex_destroy(&g->lock);
  xmfree(XM_SUPV_POOL, g, -1);
}

int32_t wxasgn(char* lname, const char* dtype, const char* physname, int32_t pnlen,
               WXBAG_STR* hinfo) {
  return wxint::Assign(lname, dtype, physname, pnlen, hinfo, false);
}

int32_t wxasgnl(char* lname, const char* devtype, const char* name1, int32_t name1len,
                const char* name2, int32_t name2len, int32_t, void* hostptr, const char* ftype) {
  VX_GCB* g = wxint::Gcb();
  if (!g || !name1 || !lname) return NoSub(WX_RC_BADNAME);
  char n1[8];
  memset(n1, ' ', 8);
  // At most 8 characters of name1 are read, and the rest of n1 stays blank.
  size_t l1 = name1len < 0 ? strnlen(name1, 8) : (size_t)(name1len > 8 ? 8 : name1len);
  memcpy(n1, name1, strnlen(name1, l1));
  size_t l2 = !name2 ? 0 : name2len < 0 ? strlen(name2) : strnlen(name2, (size_t)name2len);
  while (l2 > 0 && name2[l2 - 1] == ' ') l2--;
  // A member name becomes a file name in the directory: never a path.
  if (l2 > 0 && dackfnam(name2, (int32_t)l2, WX_MEMSIZE - 5) != 0) return NoSub(WX_RC_BADNAME);
  pthread_mutex_lock(&g->lock);
  VX_LTP* d = wxint::FindLtp(g, n1);
  if (!d) {
    pthread_mutex_unlock(&g->lock);
    return Sub(WX_RC_NOTASGN, n1, 8);
  }
  char dt[8];
  if (!devtype || devtype[0] == ' ' || devtype[0] == 0)
    Name8(hxdtype(d->pfi->devid), dt);
  else
    Name8(devtype, dt);
  if (hostptr) {
    pthread_mutex_unlock(&g->lock);
    return NoSub(WX_RC_BADHANDLE);
  }
  // The paths to assign, made before the lock goes: one member path, or a
  // copy of the directory's list.
  VX_PFI* dp = d->pfi;
  int32_t argc = 0;
  char** argv = nullptr;
  char* str = nullptr;
  int32_t rc = 0;
  // With several directories no single member path can be built, so the whole list is copied and
  // the member name is kept in the fileref. Without a member name the copy simply assigns the
  // directory's paths to the new name.
  bool list = l2 > 0 && dp->argc != 1;
  if (l2 > 0 && dp->argc == 1) {
    char ext[4] = "";
    // A blank or unknown file type gives a member path without an extension.
    if (ftype && memcmp(ftype, "        ", 8) != 0 && vxftype_to_ext(ftype, ext) != 0) ext[0] = 0;
    char mem[WX_MEMSIZE];
    memcpy(mem, name2, l2);
    mem[l2] = 0;
    char path[HX_PATHMAX + 1];
    if (hxbuild(path, dp->pname, mem, ext, (int32_t)l2) != 0)
      rc = NoSub(WX_RC_NOPNAME);
    else if (OnePath(g, path, strlen(path), &argc, &argv, &str) != 0)
      rc = NoSub(WX_RC_NOMEM);
  } else if (CopyPaths(g, dp, &argc, &argv, &str) != 0) {
    rc = NoSub(WX_RC_NOMEM);
  }
  pthread_mutex_unlock(&g->lock);
  if (rc) return rc;
  // Clear takes the lock itself, so this must come after the unlock. When lname is the same name
  // as name1 it frees the directory's fileref, so d and dp may not be used from here on.
  rc = wxint::Prepare(g, lname);
  if (rc) {
    FreePaths(g, argc, argv, str);
    return rc;
  }
  rc = wxint::AssignPaths(g, lname, dt, argc, argv, str, nullptr);
  if (rc || !list) return rc;
  // AssignPaths returns no pointer, so the fileref is found again by name; lname now also holds a
  // generated name if it came in blank.
  pthread_mutex_lock(&g->lock);
  VX_LTP* l = wxint::FindLtp(g, lname);
  if (l) {
    l->mname = Dup(g, name2, (long)l2);
    // mlen counts the NUL, so a member "ABC" gives 4.
    l->mlen = l->mname ? (int32_t)l2 + 1 : 0;
  }
  bool ok = l && l->mname;
  pthread_mutex_unlock(&g->lock);
  return ok ? 0 : NoSub(WX_RC_NOMEM);
}

// A null or unassigned name returns 0, as Clear finds nothing to do.
int32_t wxdasgn(const char* lname) {
  VX_GCB* g = wxint::Gcb();
  if (!g) return NoSub(WX_RC_BADNAME);
  return Clear(g, lname);
}

// A name with no fileref may be satisfied by an environment variable of that name, in which case
// this query assigns a DISK fileref as a side effect. The lock is released first because Assign
// takes it again.
int32_t wxexstl(const char* lname) {
  VX_GCB* g = wxint::Gcb();
  if (!g || !lname) return NoSub(WX_RC_BADNAME);
  pthread_mutex_lock(&g->lock);
  bool found = wxint::FindLtp(g, lname) != nullptr;
  pthread_mutex_unlock(&g->lock);
  if (found) return 0;
  char n8[8];
  Name8(lname, n8);
  // The variable's name: the name up to its first blank or NUL.
  char var[9];
  size_t n = 0;
  while (n < 8 && lname[n] && lname[n] != ' ') {
    var[n] = lname[n];
    n++;
  }
  var[n] = 0;
  if (n > 0 && zstropt(var, "/\\~", 0) == 0) {
    // The variable is looked up in the caller's spelling, although the fileref search ignores
    // case.
    const char* v = getenv(var);
    char fp[HX_PATHMAX + 1];
    // Only the result of hxfpath matters here; fp is dropped and Assign parses the value itself.
    if (v && *v && hxfpath(v, fp) == 0) {
      char name[8];
      // Assign wants a writable 8-character name, which the const lname is not.
      memcpy(name, n8, 8);
      return wxint::Assign(name, "DISK    ", v, (int32_t)strlen(v), nullptr, true);
    }
  }
  return Sub(WX_RC_NOTASGNW, n8, 8);
}

int32_t wxexstp(const char* lname) {
  VX_GCB* g = wxint::Gcb();
  if (!g || !lname) return NoSub(WX_RC_BADNAME);
  char n8[8];
  Name8(lname, n8);
  pthread_mutex_lock(&g->lock);
  VX_LTP* l = wxint::FindLtp(g, lname);
  if (!l) {
    pthread_mutex_unlock(&g->lock);
    return Sub(WX_RC_NOTASGN, n8, 8);
  }
  // The lock is held through the host check and the messages, because pname could otherwise be
  // freed by a clear in another thread.
  int32_t rc = 0;
  if (l->pfi->devid != HX_DEV_DISK)
    rc = Sub(WX_RC_NOTDISK, l->pfi->pname, l->pfi->pnlen);
  else if (hxexist(l->pfi->pname, 0) != 0)
    rc = Sub(WX_RC_NOFILEW, l->pfi->pname, l->pfi->pnlen);
  pthread_mutex_unlock(&g->lock);
  return rc;
}

// Unlike wxexstl this does not consult the environment, so asking changes no assignment.
int32_t wxexst2(const char* lname) {
  VX_GCB* g = wxint::Gcb();
  if (!g || !lname) return NoSub(WX_RC_BADNAME);
  pthread_mutex_lock(&g->lock);
  bool found = wxint::FindLtp(g, lname) != nullptr;
  pthread_mutex_unlock(&g->lock);
  if (found) return 0;
  char n8[8];
  Name8(lname, n8);
  return Sub(WX_RC_NOTASGNW, n8, 8);
}

// Deletes the physical file and leaves the fileref assigned. Confine runs again just before the
// deletion because links are resolved at the time of the check, and they may have changed since
// the assignment.
int32_t wxdelet(const char* lname) {
  VX_GCB* g = wxint::Gcb();
  if (!g || !lname) return NoSub(WX_RC_BADNAME);
  char n8[8];
  Name8(lname, n8);
  pthread_mutex_lock(&g->lock);
  VX_LTP* l = wxint::FindLtp(g, lname);
  int32_t rc = 0;
  if (!l) {
    rc = Sub(WX_RC_NOTASGN, n8, 8);
  } else if (l->pfi->devid != HX_DEV_DISK) {
    rc = NoSub(WX_RC_DELFAIL);
  } else if (wxint::Confine(g, l->pfi->pname) != 0) {
    rc = NoSub(WX_RC_PERM);
  } else {
    int32_t e = hxdel(l->pfi->pname);
    if (e == 0)
      rc = 0;
    else if (e == EACCES)
      rc = NoSub(WX_RC_PERM);
    else if (e == ENOENT)
      rc = Sub(WX_RC_NOFILE, l->pfi->pname, l->pfi->pnlen);
    else
      rc = NoSub(WX_RC_DELFAIL);
  }
  pthread_mutex_unlock(&g->lock);
  return rc;
}

int32_t wxpname(const char* lname, char* pname, int32_t pnsize) {
  VX_GCB* g = wxint::Gcb();
  if (!g || !lname || !pname || pnsize <= 0) return NoSub(WX_RC_NOLEN);
  pthread_mutex_lock(&g->lock);
  VX_LTP* l = wxint::FindLtp(g, lname);
  int32_t rc = 0;
  if (!l) {
    char n8[8];
    Name8(lname, n8);
    pname[0] = 0;
    rc = Sub(WX_RC_NOTASGNW, n8, 8);
  } else if (l->pfi->pnlen + 1 > pnsize) {
    // No shortened name is returned: a 10-character name needs pnsize 11 for its NUL, and a
    // smaller buffer gets an empty string.
    pname[0] = 0;
    rc = NoSub(WX_RC_NOLEN);
  } else {
    memcpy(pname, l->pfi->pname, (size_t)l->pfi->pnlen + 1);
  }
  pthread_mutex_unlock(&g->lock);
  return rc;
}

// A null cursor starts the walk and each call moves it on. At the end it is null again, so a
// further call starts over; callers stop on WX_RC_EOL.
int32_t wxnext(void** listptr, char* lname, const char** pname, int32_t* pnlen) {
  VX_GCB* g = wxint::Gcb();
  if (!g || !listptr) return NoSub(WX_RC_BADHANDLE);
  pthread_mutex_lock(&g->lock);
  VX_LTP* l;
  // The cursor is looked up in the list before its gnext is read, since the fileref may have been
  // cleared between calls. The walk then ends with WX_RC_EOL.
  if (!*listptr) {
    l = g->ltphead;
  } else {
    // The cursor must still be a fileref of the list.
    l = vvislnk(g->ltphead, *listptr) ? ((VX_LTP*)*listptr)->gnext : nullptr;
  }
  *listptr = l;
  int32_t rc = WX_RC_EOL;
  if (l) {
    // lname receives 8 blank-padded characters with no NUL.
    if (lname) memcpy(lname, l->lname, 8);
    // This points into the physical file record and is good only while that record exists.
    if (pname) *pname = l->pfi->pname;
    if (pnlen) *pnlen = l->pfi->pnlen;
    // WX_RC_GENNAME is nonzero news, not an end: the outputs are filled and the walk can go on.
    rc = l->lname[0] == '#' ? WX_RC_GENNAME : 0;
  }
  pthread_mutex_unlock(&g->lock);
  return rc;
}

int32_t wxvalid(const char* lname) {
  if (!lname || !vvvalid(lname, (int32_t)strnlen(lname, 8), "_")) return NoSub(WX_RC_BADNAME);
  return 0;
}

// With both mname and ftype the names are built for a member of the directory; otherwise the
// fileref's own path is split. Any output may be null, and full_name and dir_name need HX_PATHMAX
// + 1 bytes.
int32_t wxflnm(const char* lname, const char* mname, const char* ftype, char* file_name,
               char* dir_name, char* full_name) {
  VX_GCB* g = wxint::Gcb();
  if (!g || !lname) return NoSub(WX_RC_BADNAME);
  pthread_mutex_lock(&g->lock);
  VX_LTP* l = wxint::FindLtp(g, lname);
  if (!l) {
    pthread_mutex_unlock(&g->lock);
    return WX_RC_NOTASGNW;
  }
  const char* pn = l->pfi->pname;
  int32_t rc = 0;
  if (mname && ftype) {
    char ext[4] = "";
    if (memcmp(ftype, "        ", 8) != 0 && vxftype_to_ext(ftype, ext) != 0) ext[0] = 0;
    size_t ml = strnlen(mname, WX_MEMSIZE - 1);
    while (ml > 0 && mname[ml - 1] == ' ') ml--;
    if (ml == 0 || dackfnam(mname, (int32_t)ml, WX_MEMSIZE - 5) != 0) {
      rc = NoSub(WX_RC_BADNAME);
    } else {
      // The path is built in a local buffer, so a failure leaves the outputs unchanged.
      char full[HX_PATHMAX + 1];
      if (hxbuild(full, pn, mname, ext, (int32_t)ml) != 0) {
        rc = NoSub(WX_RC_NOPNAME);
      } else {
        if (full_name) strcpy(full_name, full);
        if (file_name) {
          memcpy(file_name, mname, ml);
          file_name[ml] = 0;
          // A member "ABC" with extension "dat" becomes "ABC.dat"; the 5 bytes held back in the
          // length check cover this tail.
          if (ext[0]) {
            file_name[ml] = '.';
            strcpy(file_name + ml + 1, ext);
          }
        }
        if (dir_name) strcpy(dir_name, pn);
      }
    }
  } else if (strlen(pn) > HX_PATHMAX) {
    // The copies below have no bound of their own, so a path that is too long must stop here.
    rc = NoSub(WX_RC_NOPNAME);
  } else {
    if (full_name) strcpy(full_name, pn);
    // "/data/in.dat" splits into "in.dat" and "/data"; a path without a slash gives an empty
    // directory.
    const char* slash = strrchr(pn, '/');
    if (file_name) strcpy(file_name, slash ? slash + 1 : pn);
    if (dir_name) {
      size_t dl = slash ? (size_t)(slash - pn) : 0;
      memcpy(dir_name, pn, dl);
      dir_name[dl] = 0;
    }
  }
  pthread_mutex_unlock(&g->lock);
  return rc;
}

int32_t wxinfo(void* fileptr, const char** pname, int32_t* pnlen, int32_t* rcfmt, int64_t* rclen,
               char* dtype, int64_t* fsize, int64_t* poslen, int64_t* flag) {
  VX_GCB* g = wxint::Gcb();
  if (!g || !fileptr) return NoSub(WX_RC_BADHANDLE);
  VX_FCB* f = (VX_FCB*)fileptr;
  pthread_mutex_lock(&g->lock);
  const char* name;
  int32_t len;
  const char* dev;
  // The tag decides which fields hold the name: a file reports its physical path, a member its
  // member name.
  if (wxint::Tagged(f, "VX_FCB")) {
    name = f->ltp->pfi->pname;
    len = f->ltp->pfi->pnlen;
    dev = hxdtype(f->ltp->pfi->devid);
  } else if (wxint::Tagged(f, "VX_MCB")) {
    name = f->memname_ext ? f->memname_ext : f->memname;
    len = (int32_t)strlen(name);
    VX_DCB* d = (VX_DCB*)f->dcb;
    // A member opened through a directory takes the device from there, otherwise from its own
    // fileref.
    dev = hxdtype(d ? d->ltp->pfi->devid : f->ltp->pfi->devid);
  } else {
    pthread_mutex_unlock(&g->lock);
    return NoSub(WX_RC_BADHANDLE);
  }
  // The name is not copied, so it must not be used after the record is closed.
  if (pname) *pname = name;
  if (pnlen) *pnlen = len;
  if (dtype) {
    memset(dtype, ' ', 8);
    memcpy(dtype, dev, strnlen(dev, 8));
  }
  pthread_mutex_unlock(&g->lock);
  // The mask drops bits 0x80, 0x04 and 0x01 from what the caller sees.
  if (rcfmt) *rcfmt = f->rcfmt & 0x7a;
  if (rclen) *rclen = f->rclen;
  if (fsize) *fsize = f->device == HX_DEV_DISK ? hxfsize(f->fh) : 0;
  if (poslen) *poslen = (int64_t)sizeof(VX_POS);
  if (flag) *flag = 0;
  return 0;
}

// The list is a pool block of its own with copied texts, so it outlives the open record; the
// caller returns it with wxinfsr.
int32_t wxinfsy(void* fileptr, W_INFSTR** ps) {
  VX_GCB* g = wxint::Gcb();
  if (!g || !fileptr || !ps) return NoSub(WX_RC_BADHANDLE);
  VX_FCB* f = (VX_FCB*)fileptr;
  pthread_mutex_lock(&g->lock);
  W_INFSTR* s = nullptr;
  int32_t rc = 0;
  if (wxint::Tagged(f, "VX_FCB")) {
    const char* names[] = {"FILENAME"};
    const char* values[] = {f->ltp->pfi->pname};
    int32_t lens[] = {f->ltp->pfi->pnlen};
    s = NewInfo(g, 1, names, values, lens, "HOSTSUPV");
    if (!s) rc = NoSub(WX_RC_NOMEM);
  } else if (wxint::Tagged(f, "VX_MCB")) {
    VX_DCB* d = (VX_DCB*)f->dcb;
    const char* dir = d ? d->ltp->pfi->pname : f->ltp->pfi->pname;
    const char* names[] = {"DIRECTORY", "MEMBERNAME"};
    const char* values[] = {dir, f->memname};
    int32_t lens[] = {(int32_t)strlen(dir), (int32_t)strlen(f->memname)};
    s = NewInfo(g, 2, names, values, lens, "HOSTSUPV");
    if (!s) rc = NoSub(WX_RC_NOMEM);
  } else {
    rc = NoSub(WX_RC_BADHANDLE);
  }
  pthread_mutex_unlock(&g->lock);
  *ps = s;
  return rc;
}

int32_t wxinfsr(void*, W_INFSTR* ps) {
  VX_GCB* g = wxint::Gcb();
  if (!g || !ps) return NoSub(WX_RC_BADHANDLE);
  // One and two pairs are the counts wxinfsy makes. A list with another count is left alone, and
  // the result is still 0.
  if (ps->pairnum == 1 || ps->pairnum == 2) Free(g, ps);
  return 0;
}

int32_t wxhb2pb(const char*, void* hostptr, void** portptr, int32_t* portlen) {
  VX_GCB* g = wxint::Gcb();
  if (!g || !portptr || !portlen) return NoSub(WX_RC_BADHANDLE);
  *portptr = nullptr;
  *portlen = 0;
  void* p = Alloc(g, sizeof(WXBAG_STR));
  if (!p) return NoSub(WX_RC_NOMEM);
  // The portable block is a plain byte copy, so hostptr must cover a whole WXBAG_STR; without one
  // the block stays zeroed.
  if (hostptr) memcpy(p, hostptr, sizeof(WXBAG_STR));
  *portptr = p;
  *portlen = (int32_t)sizeof(WXBAG_STR);
  return 0;
}

int32_t wxpb2hb(const char*, const void* portptr, int32_t portlen, void** hostptr) {
  VX_GCB* g = wxint::Gcb();
  if (!g || !hostptr) return NoSub(WX_RC_BADHANDLE);
  *hostptr = nullptr;
  // The host block is always a whole WXBAG_STR: a shorter portable block
  // fills its start, a longer one is cut to it.
  if (portlen < 0 || (portlen > 0 && !portptr)) return NoSub(WX_RC_NOLEN);
  void* h = Alloc(g, sizeof(WXBAG_STR));
  if (!h) return NoSub(WX_RC_NOMEM);
  // A portlen of 8 sets the first 8 bytes and leaves the rest zero from Alloc; a portlen of 0
  // gives a zeroed block.
  size_t n = (size_t)portlen < sizeof(WXBAG_STR) ? (size_t)portlen : sizeof(WXBAG_STR);
  if (n) memcpy(h, portptr, n);
  *hostptr = h;
  return 0;
}

// The block must come from Alloc, as those of wxpb2hb do, because Free relies on the length
// header.
int32_t wxhbfr(const char*, void* hostptr) {
  VX_GCB* g = wxint::Gcb();
  if (g && hostptr) Free(g, hostptr);
  return 0;
}

int32_t wxamvec(void*, void**) { return NoSub(WX_RC_NOTSUP); }

}  // extern "C"
