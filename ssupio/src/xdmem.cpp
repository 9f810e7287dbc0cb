// Library members: the existence test, delete, rename and member lists
// (see xd.h); the shared look-up and name helpers of the layer (xdsint.h).
#include <cctype>
#include <cstdio>
#include <cstring>

#include "hs.h"
#include "hsutil.h"
#include "sr.h"
#include "xd.h"
#include "xdsint.h"
#include "xhint.h"
#include "xm.h"
#include "yp.h"

namespace {

// Growth of a member list, and a bound on the members one list may hold.
constexpr int32_t kGrow = 20;
constexpr int32_t kMaxMembers = 1 << 22;

// n characters of s without trailing blanks and NULs.
int32_t Trimmed(const char* s, int32_t n) {
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) n--;
  return n;
}

// The member name and type of the list entry of a directory entry.
void Entry(const char* name, const char* type, MEMLIST* e) {
  memset(e, 0, sizeof *e);
  int32_t n = Trimmed(name, U_SNAMELEN);
  memset(e->mem.name, ' ', U_SNAMELEN);
  memcpy(e->mem.name, name, (size_t)n);
  // NULs inside the name become blanks, while trailing ones were already cut: "AB", NUL, "C" gives
  // "AB C" with length 4.
  for (int32_t i = 0; i < n; i++)
    if (e->mem.name[i] == '\0') e->mem.name[i] = ' ';
  e->mem.len = (int16_t)n;
  memcpy(e->ext, type, XH_NAMELEN);
}

// Drops the bits outside XD_ST_MASK, so that a status compares equal to an XD_ST_ constant
// whatever else it carries.
int32_t Low(int32_t rc) { return rc & XD_ST_MASK; }

}  // namespace

int32_t xsresolve(FNAME3* fn, XH_LIB** lib) {
  *lib = nullptr;
  // The length is checked before the look-up because later code uses it to read the fixed name
  // field. *lib is already null here, so it stays null on every failure.
  if (!fn || fn->mem.len < 0 || fn->mem.len > U_SNAMELEN) return XH_RC_BADARG;
  XHLINFO info;
  memset(&info, 0, sizeof info);
  memcpy(info.libname, fn->lib.libref, XH_NAMELEN);
  int32_t rc = xhlinfo(&info);
  if (rc != 0) return rc;
  memcpy(fn->lib.libref, info.libname, XH_NAMELEN);
  XH_LIB* l = (XH_LIB*)info.lib_handle;
  fn->lib.libhandle = l->libref.lib_handle;
  *lib = l;
  return 0;
}

int32_t xsname(const FNAME3* fn, const XH_LIB* lib, const char* type, char* out, int32_t cap) {
  if (cap <= 0) return 0;
  const char* lr = fn->lib.libref;
  // xsresolve leaves the libref blank for the default library; the message then takes the name
  // from the control block.
  if ((lr[0] == ' ' || lr[0] == '\0') && lib) lr = lib->libref.libname;
  int32_t ll = Trimmed(lr, XH_NAMELEN);
  // The length is clamped rather than refused, since a message may be built for a name no one has
  // checked: -1 counts as 0, and 40 as 32.
  int32_t ml = fn->mem.len < 0 ? 0 : fn->mem.len > U_SNAMELEN ? U_SNAMELEN : fn->mem.len;
  ml = Trimmed(fn->mem.name, ml);
  if (!type) type = fn->type;
  int32_t tl = Trimmed(type, XH_NAMELEN);
  // The fields are blank padded without a NUL, so each %.*s needs its trimmed length to stop the
  // read at the field's end.
  int n = snprintf(out, (size_t)cap, "%.*s.%.*s.%.*s", (int)ll, lr, (int)ml, fn->mem.name, (int)tl, type);
  if (n < 0) n = 0;
  // snprintf returns the length the full text would need, not what it stored: with cap 10 and a
  // text of 15 characters, the answer is 9.
  return n >= cap ? cap - 1 : n;
}

void xssubname(const FNAME3* fn, const XH_LIB* lib) {
  // The longest name is 8 + 1 + 32 + 1 + 8 = 50 characters, so 64 bytes hold it without a cut.
  char buf[64];
  int32_t n = xsname(fn, lib, nullptr, buf, sizeof buf);
  xrmksub(1, buf, n);
}

void xssubclash(const FNAME3* req, const char* reqtype, const FNAME3* other, const XH_LIB* lib,
                const char* othertype) {
  char a[64], b[64], text[256];
  xsname(req, lib, reqtype, a, sizeof a);
  xsname(other, lib, othertype, b, sizeof b);
  int n = xpmstr(text, 255, 4, 120, a, b);
  if (n < 0) n = 0;
  xrmksub(1, text, n);
}

extern "C" {

int32_t xdfxst(FNAME3* fn) {
  XH_LIB* lib = nullptr;
  int32_t rc = xsresolve(fn, &lib);
  if (rc != 0) return rc;
  ydexist_t exist = xsslot<ydexist_t>(lib->tbl->ydexist);
  if (!exist) return XH_RC_NOTSUP;
  rc = exist(lib->enggcb, fn, nullptr);
  if (Low(rc) == XD_ST_NOTFOUND) xssubname(fn, lib);
  return rc;
}

int32_t xddel(FNAME3* fn, WC_AUTH* auth) {
  XH_LIB* lib = nullptr;
  int32_t rc = xsresolve(fn, &lib);
  if (rc != 0) return rc;
  ydexist_t exist = xsslot<ydexist_t>(lib->tbl->ydexist);
  ydedel_t del = xsslot<ydedel_t>(lib->tbl->ydedel);
  if (!exist || !del) return XH_RC_NOTSUP;
  rc = exist(lib->enggcb, fn, auth);
  // Only XD_ST_ABSENT ends the call here. Any other status of the test goes on to the engine's
  // delete, whose own status is then the answer.
  if (Low(rc) == XD_ST_ABSENT) {
    xssubname(fn, lib);
    return rc;
  }
  rc = del(lib->enggcb, fn, auth);
  if (Low(rc) == XD_ST_NOTFOUND) xssubname(fn, lib);
  return rc;
}

int32_t xdren(FNAME3* oldfn, FNAME3* newfn, WC_AUTH* auth) {
  XH_LIB* lib = nullptr;
  int32_t rc = xsresolve(oldfn, &lib);
  if (rc != 0) return rc;
  // xsresolve checked only the old name, so the new one gets its length check here, before the
  // engine sees it.
  if (!newfn || newfn->mem.len < 0 || newfn->mem.len > U_SNAMELEN) return XH_RC_BADARG;
  // The new name takes over the old one's library, whatever libref the caller put there: a rename
  // stays within one library.
  memcpy(newfn->lib.libref, oldfn->lib.libref, XH_NAMELEN);
  newfn->lib.libhandle = oldfn->lib.libhandle;
  ydexist_t exist = xsslot<ydexist_t>(lib->tbl->ydexist);
  ydernm_t ren = xsslot<ydernm_t>(lib->tbl->ydernm);
  if (!exist || !ren) return XH_RC_NOTSUP;
  rc = exist(lib->enggcb, oldfn, auth);
  if (Low(rc) == XD_ST_ABSENT) {
    xssubname(oldfn, lib);
    return rc;
  }
  rc = ren(lib->enggcb, oldfn, newfn, auth);
  if (Low(rc) == XD_ST_NOTFOUND) xssubname(oldfn, lib);
  return rc;
}

int32_t xdname(const char* libname, const char* memtype, MEMLIST** list, int32_t* count) {
  if (!list || !count) return XH_RC_BADARG;
  *list = nullptr;
  *count = 0;
  char lname[XH_NAMELEN], type[XH_NAMELEN];
  memset(lname, ' ', XH_NAMELEN);
  memset(type, ' ', XH_NAMELEN);
  // The C string becomes an upper-case, blank-padded field, cut at 8 characters: "work" gives
  // "WORK    ". The cast matters because toupper is undefined for negative char values.
  for (int i = 0; libname && i < XH_NAMELEN && libname[i]; i++) lname[i] = (char)toupper((unsigned char)libname[i]);
  for (int i = 0; memtype && i < XH_NAMELEN && memtype[i]; i++) type[i] = (char)toupper((unsigned char)memtype[i]);
  XHLINFO info;
  memset(&info, 0, sizeof info);
  memcpy(info.libname, lname, XH_NAMELEN);
  int32_t rc = xhlinfo(&info);
  if (rc != 0) return rc;
  XH_LIB* lib = (XH_LIB*)info.lib_handle;
  XHENTRY* tbl = lib->tbl;
  ydedopn_t dopen = xsslot<ydedopn_t>(tbl->ydedopn);
  ydedrd_t dread = xsslot<ydedrd_t>(tbl->ydedrd);
  ydedcls_t dclose = xsslot<ydedcls_t>(tbl->ydedcls);
  // All three slots are required before the directory is opened, so an opened one can always be
  // read and closed again.
  if (!dopen || !dread || !dclose) return XH_RC_NOTSUP;
  void* dptr = nullptr;
  rc = dopen(lib->enggcb, &lib->libref, &dptr);
  if (rc < 0) return rc;
  const bool all = memcmp(type, "ALL     ", XH_NAMELEN) == 0;
  const bool data = memcmp(type, "DATA    ", XH_NAMELEN) == 0;
  // The block: the header, then the entries.
  const int64_t head = (int64_t)sizeof(YDCNTL);
  char* blk = nullptr;
  int64_t blklen = 0;
  int32_t n = 0, cap = 0;
  bool anyindex = false;
  for (;;) {
    char name[U_SNAMELEN], etype[XH_NAMELEN];
    // Both fields are blanked for each read, so a shorter name or type cannot keep the tail of the
    // previous entry.
    memset(name, ' ', sizeof name);
    memset(etype, ' ', sizeof etype);
    rc = dread(dptr, name, etype);
    if (rc < 0 || Low(rc) == XD_ST_END) break;
    // A positive status other than the end skips this entry only, and the reading goes on.
    if (rc != 0) continue;
    const bool isindex = memcmp(etype, "INDEX   ", XH_NAMELEN) == 0;
    // A request for DATA also collects INDEX entries for the moment; they are needed below to set
    // the flags of their data set and are then dropped.
    if (!(all || memcmp(etype, type, XH_NAMELEN) == 0 || (data && isindex))) continue;
    if (n == cap) {
      // The test looks at the capacity before it grows. In steps of 20 the last growth starts at
      // 4,194,300 and ends at 4,194,320 entries.
      if (cap >= kMaxMembers) {
        rc = XH_RC_NOMEM;
        break;
      }
      // The sum is done in 64 bits, as the byte length of a large list would not fit an int32_t.
      // The header's room is part of every length, the first being head plus 20 entries.
      int64_t nlen = head + (int64_t)(cap + kGrow) * (int64_t)sizeof(MEMLIST);
      // The block may move, so entries are reached through blk and n, and no pointer to one is
      // kept across a growth. On failure blk and blklen still describe the old block, which the
      // error path frees.
      char* nb = (char*)xmrealc(XM_THREAD_POOL, blk, blk ? blklen : 0, nlen, 0);
      if (!nb) {
        rc = XH_RC_NOMEM;
        break;
      }
      blk = nb;
      blklen = nlen;
      cap += kGrow;
    }
    MEMLIST* e = (MEMLIST*)(blk + head) + n;
    Entry(name, etype, e);
    anyindex = anyindex || isindex;
    n++;
  }
  if (rc < 0) {
    if (blk) xmfree(XM_THREAD_POOL, blk, blklen);
    dclose(dptr, 0);
    return rc;
  }
  // A positive end status is returned along with the list, so a non-zero answer does not by itself
  // mean there is no list.
  int32_t endrc = rc > 0 ? rc : 0;
  MEMLIST* first = blk ? (MEMLIST*)(blk + head) : nullptr;
  // The pass below needs this order: entries of one name side by side, the DATA entry ahead of its
  // INDEX entries.
  if (n > 1) zarsort(first, (int32_t)sizeof(MEMLIST), n, (int32_t)sizeof(MEMLIST), 0, nullptr);
  if (anyindex) {
    // Index members go; a data set followed by index members of its name
    // gets flags 1.
    int32_t out = 0;
    for (int32_t i = 0; i < n;) {
      MEMLIST* e = &first[i];
      if (memcmp(e->ext, "INDEX   ", XH_NAMELEN) == 0) {
        i++;
        continue;
      }
      // The entry is copied before the write because the list is compacted in place; out never
      // passes i, so no unread entry is overwritten. A DATA, A INDEX, B DATA become A with flags 1
      // and B, and n drops from 3 to 2.
      MEMLIST keep = *e;
      i++;
      if (memcmp(keep.ext, "DATA    ", XH_NAMELEN) == 0) {
        while (i < n && first[i].mem.len == keep.mem.len &&
               hscasecmp(first[i].mem.name, keep.mem.name, keep.mem.len) == 0) {
          if (memcmp(first[i].ext, "INDEX   ", XH_NAMELEN) == 0) {
            keep.flags = 1;
            i++;
            continue;
          }
          break;
        }
      }
      first[out++] = keep;
    }
    n = out;
  }
  if (n == 0) {
    // Nothing to hand out: the directory is not kept open for an empty list.
    if (blk) xmfree(XM_THREAD_POOL, blk, blklen);
    dclose(dptr, 0);
    return blk ? endrc : 0;
  }
  // The header is filled only now, when the block no longer moves. The caller receives the address
  // just behind it, and the directory stays open until xdnamcl closes it.
  YDCNTL* h = (YDCNTL*)blk;
  memset(h, 0, sizeof *h);
  memcpy(h->ydid, "YDST", 4);
  memcpy(h->libname, lib->libref.libname, XH_NAMELEN);
  h->lib = lib;
  h->dptr = dptr;
  h->tbl = tbl;
  // Kept because xmfree needs the allocated length, which is usually more than the count of
  // entries suggests.
  h->blklen = blklen;
  *list = first;
  *count = n;
  return endrc;
}

int32_t xdnamcl(MEMLIST* list) {
  if (!list) return 0;
  // Steps back from the entries to the header, so list must be the very pointer xdname returned,
  // not one to a later entry. The tag test then decides whether the header is believed.
  YDCNTL* h = (YDCNTL*)((char*)list - sizeof(YDCNTL));
  if (memcmp(h->ydid, "YDST", 4) != 0) return XH_RC_BADARG;
  ydedcls_t dclose = h->tbl ? xsslot<ydedcls_t>(h->tbl->ydedcls) : nullptr;
  if (dclose) dclose(h->dptr, 0);
  memset(h->ydid, 0, 4);
  xmfree(XM_THREAD_POOL, h, h->blklen);
  return 0;
}

int32_t yddel(void) { return XH_RC_NOTSUP; }
int32_t xdinit(void) { return XH_RC_NOTSUP; }
int32_t xdcomp(void) { return XH_RC_NOTSUP; }

}  // extern "C"
