// Cluster index definitions: the chain of index records in the definition
// file, the index control blocks with the per-column key tables and the
// key summary, the definition slots of a cluster open, and the creation of
// global parts in the global member of a member-list cluster.
#include <cstdlib>
#include <cstring>

#include "dacix.h"
#include "daidxp.h"
#include "darc.h"
#include "dafcbp.h"
#include "damem.h"

extern "C" {
// Declared ahead because DropICB calls it before its definition, and inside extern "C" so that
// both declarations have the same linkage.
static void dacrepoint(CD_FCB* fcb);
}

namespace {

// The column numbers, counted from 1, follow the record's fixed head directly. The result points
// into the record itself.
int32_t* RecCols(DA_CDFIDX* r) { return (int32_t*)((char*)r + CD_IDXHEADLEN); }

bool ValidName(const U_SNAME* n) { return n && n->len >= 1 && n->len <= U_SNAMELEN; }

// Works only while list is the first member of CD_ICB.
CD_ICB* IcbOf(DA_LIST* l) { return reinterpret_cast<CD_ICB*>(l); }

// The control block with room for n column pointers behind it.
CD_ICB* NewIcb(CD_FCB* fcb, int32_t n) {
  // The block is linked into fcb->icbs at once, at the tail, so the list keeps the order of the
  // record chain in the file. A caller that fails later must therefore unlink it again or leave it
  // to dacfridx. headOff -1 means that no record has been written yet.
  CD_ICB* icb = (CD_ICB*)calloc(1, sizeof(CD_ICB) + sizeof(DA_NAMESTR*) * (size_t)n);
  if (!icb) return nullptr;
  icb->fcb = fcb;
  icb->headOff = -1;
  icb->kstr.nstrs = (DA_NAMESTR**)(icb + 1);
  hslinstail(&fcb->icbs, &icb->list);
  return icb;
}

// The key structure's view of the record, and its statistics buffer.
hs_int32_t PointKey(CD_ICB* icb) {
  // name and nvar0 point into the record, so head must live as long as the key structure. The
  // flags are copied, and code that changes them has to change both places.
  DA_CDFIDX* r = icb->head;
  DA_KEYSTR* k = &icb->kstr;
  k->name = &r->name;
  k->type = r->type;
  k->keyflags = r->keyflags;
  k->length = r->length;
  k->nvar = r->nvar;
  k->nvar0 = RecCols(r);
  // A key length of 0 still gets one byte per half, because calloc may return null for an empty
  // request.
  size_t len = r->length > 0 ? (size_t)r->length : 1;
  // One allocation serves both bounds: for a key of 12 bytes it has 24, and maxval starts at byte
  // 12. Only minval is ever freed.
  k->keystat.minval = calloc(2, len);
  if (!k->keystat.minval) return DA_RC_NOMEM;
  k->keystat.maxval = (char*)k->keystat.minval + len;
  return 0;
}

// Releases the block, its record and its statistics buffer, and takes it off the list. References
// to it in the column key tables are not removed here; DropICB does that first through FreeKeyRef.
void FreeIcb(CD_ICB* icb) {
  if (icb->kstr.skb) icb->kstr.skb->mt.destroy(icb->kstr.skb);
  icb->kstr.skb = nullptr;
  free(icb->kstr.keystat.minval);
  free(icb->head);
  hslunlink(&icb->list);
  free(icb);
}

// Enters the key in the table of each column it uses. If a column number is out of range or an
// entry cannot be added, the entries made so far are taken back, so a failed call leaves no
// reference behind. The key summary is raised only after the last column succeeded.
hs_int32_t AddKeyRef(CD_ICB* icb) {
  CD_FCB* fcb = icb->fcb;
  DA_KEYSTR* k = &icb->kstr;
  int32_t nvar = fcb->xoe.xoe.nvar;
  for (int32_t i = 0; i < k->nvar; i++) {
    int32_t c = k->nvar0[i];
    if (c < 1 || c > nvar || !daidxkeyadd(&fcb->keytab[c - 1], k, 1)) {
      for (int32_t j = 0; j < i; j++) daidxkeydel(&fcb->keytab[k->nvar0[j] - 1], k);
      return c < 1 || c > nvar ? DA_RC_ASSERT : DA_RC_NOMEM;
    }
  }
  if (k->length > fcb->keysum.maxkeylen) fcb->keysum.maxkeylen = k->length;
  if (k->nvar > fcb->keysum.maxkeycols) fcb->keysum.maxkeycols = k->nvar;
  return 0;
}

// Stops at the first column that does not list the key. DropICB ignores that answer, as a
// half-built index may never have been entered.
hs_int32_t FreeKeyRef(CD_FCB* fcb, CD_ICB* icb) {
  DA_KEYSTR* k = &icb->kstr;
  if (!fcb->keytab || !k->nvar0) return DA_RC_NOTFOUND;
  int32_t nvar = fcb->xoe.xoe.nvar;
  for (int32_t i = 0; i < k->nvar; i++) {
    int32_t c = k->nvar0[i];
    if (c < 1 || c > nvar || !daidxkeydel(&fcb->keytab[c - 1], k)) return DA_RC_NOTFOUND;
  }
  return 0;
}

// A maximum cannot be lowered from the dropped value alone, so the remaining blocks are gone
// through. With key lengths 8, 20 and 12, dropping the 20 leaves 12.
void RecomputeKeysum(CD_FCB* fcb) {
  fcb->keysum.maxkeylen = 0;
  fcb->keysum.maxkeycols = 0;
  for (DA_LIST* l = fcb->icbs.next; l != &fcb->icbs; l = l->next) {
    const CD_ICB* o = IcbOf(l);
    if (o->kstr.length > fcb->keysum.maxkeylen) fcb->keysum.maxkeylen = o->kstr.length;
    if (o->kstr.nvar > fcb->keysum.maxkeycols) fcb->keysum.maxkeycols = o->kstr.nvar;
  }
}

hs_int32_t MakeKeytab(CD_FCB* fcb) {
  if (fcb->keytab) return 0;
  // At least one entry is allocated, so that a table without columns is not mistaken for lack of
  // memory.
  int32_t n = fcb->xoe.xoe.nvar > 0 ? fcb->xoe.xoe.nvar : 1;
  fcb->keytab = (DA_KEYTAB**)calloc((size_t)n, sizeof(DA_KEYTAB*));
  return fcb->keytab ? 0 : DA_RC_NOMEM;
}

// Takes the name out of the names array (true when it was there).
bool RemoveName(CD_FCB* fcb, const U_SNAME* name) {
  int32_t n = fcb->xoe.xoe.nindexes;
  for (int32_t i = 0; fcb->indexes && i < n; i++) {
    U_SNAME* in = &fcb->indexes[i];
    if (in->len != name->len || memcmp(in->name, name->name, (size_t)name->len) != 0) continue;
    // Closes the gap and keeps the order of the names. With 4 names and a match at index 1, the
    // last two move down.
    memmove(in, in + 1, sizeof(U_SNAME) * (size_t)(n - i - 1));
    fcb->xoe.xoe.nindexes = n - 1;
    fcb->flags |= CD_XOE;
    if (n - 1 == 0) {
      free(fcb->indexes);
      fcb->indexes = nullptr;
    } else {
      // If shrinking fails, the old, larger array is still valid and is kept. If it succeeds the
      // array may have moved, which is why DropICB calls dacrepoint afterwards.
      U_SNAME* s = (U_SNAME*)realloc(fcb->indexes, sizeof(U_SNAME) * (size_t)(n - 1));
      if (s) fcb->indexes = s;
    }
    return true;
  }
  return false;
}

// Holding cntLock keeps dacdawritev from changing the counts and ranges while they are written
// out.
hs_int32_t Flush(CD_FCB* fcb) {
  pthread_mutex_lock(&fcb->cntLock);
  hs_int32_t rc = dacflush(fcb);
  pthread_mutex_unlock(&fcb->cntLock);
  return rc;
}

// Removes an index definition, or the components drflags name.
hs_int32_t DropICB(CD_FCB* fcb, CD_ICB* icb, uint32_t drflags) {
  uint32_t clear = 0;
  if (drflags & 0x20) clear |= DA_KF_DROPAUX;
  if (drflags & 0x40) clear |= DA_KF_DROPIDX;
  if (drflags & 0x200) clear |= DA_KF_DROPHYB;
  // The key structure and the record each have a copy of the flags; the test below uses the first,
  // the file gets the second.
  icb->kstr.keyflags &= ~clear;
  if (icb->head) icb->head->keyflags &= ~clear;
  if (icb->kstr.keyflags & CD_KF_COMPS) {
    // Components are left: the record is rewritten with the reduced flags.
    icb->flags |= CD_ICB_CHANGED;
    fcb->flags |= CD_IDX;
    return Flush(fcb);
  }
  FreeKeyRef(fcb, icb);
  if (icb->kstr.skb) icb->kstr.skb->mt.destroy(icb->kstr.skb);
  icb->kstr.skb = nullptr;
  int64_t next = icb->head ? icb->head->nextOff : -1;
  // Only a definition that already has a record in the file needs unlinking there. The first one
  // is reached from the header link, the others from nextOff of the record before. The chain is
  // redirected in memory before the record's space is given back.
  if (icb->headOff != -1) {
    if (icb->list.prev == &fcb->icbs) {
      fcb->dshdr.links[CD_LINK_IDX] = next;
      fcb->flags |= CD_DSF;
    } else {
      CD_ICB* prev = IcbOf(icb->list.prev);
      prev->head->nextOff = next;
      prev->flags |= CD_ICB_CHANGED;
      fcb->flags |= CD_IDX;
    }
    hs_int32_t rc = fcb->cdfd->mt.fdfree(fcb->cdfd, icb->headOff, icb->head->ods.length);
    if (rc != 0) return rc;
  }
  // Both this test and the name passed to RemoveName read from the block, so they have to come
  // before FreeIcb.
  bool big = icb->kstr.length >= fcb->keysum.maxkeylen || icb->kstr.nvar >= fcb->keysum.maxkeycols;
  if (icb->head) RemoveName(fcb, &icb->head->name);
  FreeIcb(icb);
  if (big) RecomputeKeysum(fcb);
  // RemoveName may have moved or freed the names array, to which open handles still point.
  dacrepoint(fcb);
  return Flush(fcb);
}

// Definitions change in utility mode (and, when `output`, in output mode)
// on a usable cluster: 0, or the refusal.
hs_int32_t Changeable(CD_FIDP* fp, bool output) {
  // Adding an index passes true for output, dropping one passes false: a definition can be added
  // while the cluster is being created, but dropped only in utility mode.
  if (fp->mode != DA_OMUTIL && !(output && fp->mode == DA_OMOUTPUT)) {
    DA_ASSERT();
    return DA_RC_NOTSUPP;
  }
  return dacunusable(fp->fcb) ? DA_RC_UNUSABLE : 0;
}

// A key over anything but exactly one column is composite. A single column decides by its own
// type, where 1 means numeric.
int32_t KeyType(const CD_FCB* fcb, int32_t nvar, const int32_t* cols) {
  if (nvar != 1) return DA_KEYCOMP;
  return fcb->vars[cols[0] - 1].type == 1 ? DA_KEYNUM : DA_KEYCHAR;
}

// Creates the index on the global member and hands back its build handle.
hs_int32_t CreateGlobalIndex(CD_FIDP* fp, U_SNAME* ixname, ix_intr_t* interrupt,
                             IX_FILE_T** ixp, int32_t* len) {
  *ixp = nullptr;
  CD_FCB* fcb = fp->fcb;
  CD_ICB* icb = dacfindindex(fcb, ixname);
  if (!icb) return DA_RC_NOTFOUND;
  // From here on the definition counts as having a global part and is no longer definition-only.
  // The change reaches the file through the Flush at the end of dacixgcreat.
  uint32_t kf = (icb->kstr.keyflags | CD_KF_GLOBAL) & ~(uint32_t)CD_KF_DEFONLY;
  icb->kstr.keyflags = kf;
  icb->head->keyflags = kf;
  icb->flags |= CD_ICB_CHANGED;
  fcb->flags |= CD_IDX;
  // The global member must already be open; dacixgcreat sees to that before the first call.
  DA_FID* g = fcb->glbmem->fid;
  // The member's own record keeps the component bits only.
  hs_int32_t rc = ixcreat(g, ixname, kf & ~(uint32_t)(CD_KF_GLOBAL | CD_KF_DEFONLY),
                          icb->kstr.nvar, icb->kstr.nvar0, nullptr, interrupt, 1, ixp);
  if (rc < 0) {
    *ixp = nullptr;
    return rc;
  }
  *len = icb->kstr.length;
  return 0;
}

}  // namespace

extern "C" {

// Names match only with equal length and equal bytes, so case matters. The null test is needed
// because NewIcb links a block before PointKey gives it a name.
CD_ICB* dacfindindex(CD_FCB* fcb, const U_SNAME* ixname) {
  if (!fcb || !ixname) return nullptr;
  for (DA_LIST* l = fcb->icbs.next; l != &fcb->icbs; l = l->next) {
    CD_ICB* icb = IcbOf(l);
    const U_SNAME* n = icb->kstr.name;
    if (n && n->len == ixname->len && memcmp(n->name, ixname->name, (size_t)n->len) == 0)
      return icb;
  }
  return nullptr;
}

bool dacanyglobal(CD_FCB* fcb) {
  for (DA_LIST* l = fcb->icbs.next; l != &fcb->icbs; l = l->next)
    if (IcbOf(l)->kstr.keyflags & CD_KF_GLOBAL) return true;
  return false;
}

// Points the index fields of every open of the block (without a column
// view) at the block's current arrays.
static void dacrepoint(CD_FCB* fcb) {
  DA_LIST* fids = &fcb->lib->fids;
  for (DA_LIST* l = fids->next; l != fids; l = l->next) {
    DA_FID* f = reinterpret_cast<DA_FID*>(l);
    // The library's list also holds opens of other kinds. The close method tells which are
    // clusters, and must be tested before the handle is treated as one.
    if (f->head.mt.closefid != dacclose) continue;
    CD_FIDP* fp = cdfidp(f);
    if (fp->fcb != fcb || fp->cvb) continue;
    // Handles hold plain copies of these pointers. After the arrays are reallocated or freed, the
    // copies would dangle without this step.
    f->indexes = fcb->indexes;
    f->allindexes = fcb->indexes;
    f->keytab = fcb->keytab;
  }
}

hs_int32_t dacldidx(CD_FCB* fcb) {
  int32_t n = fcb->xoe.xoe.nindexes;
  if (n <= 0) return 0;
  if (fcb->indexes || fcb->keytab) DA_ASSERT();
  int32_t nvar = fcb->xoe.xoe.nvar;
  if (!fcb->indexes) fcb->indexes = (U_SNAME*)calloc((size_t)n, sizeof(U_SNAME));
  if (!fcb->indexes) return DA_RC_NOMEM;
  hs_int32_t rc = MakeKeytab(fcb);
  if (rc != 0) return rc;
  int64_t off = fcb->dshdr.links[CD_LINK_IDX];
  for (int32_t i = 0; i < n; i++) {
    // nindexes says how many records to follow. A chain that ends sooner means that the header and
    // the chain disagree.
    if (off < 0) return DA_RC_ASSERT;
    // The fixed head is read first to learn the record's length; then the whole record is read
    // into a block of that size.
    DA_ODSHEAD h;
    rc = dardfull(fcb->cdfd, &h, (int32_t)sizeof h, off);
    if (rc != 0) return rc;
    if (h.length < CD_IDXHEADLEN) return DA_RC_ASSERT;
    DA_CDFIDX* r = (DA_CDFIDX*)malloc((size_t)h.length);
    if (!r) return DA_RC_NOMEM;
    rc = dardods(fcb->cdfd, r, h.length, off);
    // The length must fit the column count exactly: 3 columns need the head plus 12 bytes. The sum
    // is done in 64 bits so that a huge nvar cannot wrap round and pass.
    if (rc == 0 && (r->nvar < 0 || (int64_t)r->ods.length != CD_IDXHEADLEN + 4 * (int64_t)r->nvar ||
                    r->ods.length != h.length || !ValidName(&r->name) || r->length < 0))
      rc = DA_RC_ASSERT;
    if (rc != 0) {
      free(r);
      return rc;
    }
    fcb->indexes[i] = r->name;
    CD_ICB* icb = NewIcb(fcb, r->nvar);
    if (!icb) {
      free(r);
      return DA_RC_NOMEM;
    }
    // From here the control block owns the record. Later errors return without freeing it, because
    // the block is on fcb->icbs, where dacfridx finds it.
    icb->head = r;
    icb->headOff = off;
    rc = PointKey(icb);
    if (rc != 0) return rc;
    for (int32_t k = 0; k < r->nvar; k++) {
      int32_t c = RecCols(r)[k];
      // Column numbers from the file are checked before they index vars.
      if (c < 1 || c > nvar || !fcb->vars) return DA_RC_ASSERT;
      icb->kstr.nstrs[k] = &fcb->vars[c - 1];
    }
    rc = AddKeyRef(icb);
    if (rc == 0) rc = daskbinit(&icb->skb, &fcb->xoe.xoe, fcb->nlsenv, &icb->kstr);
    if (rc != 0) return rc;
    off = r->nextOff;
  }
  return 0;
}

// Rewrites the records marked CD_ICB_CHANGED. An error is reported and the loop goes on with the
// other indexes; the last error is returned.
hs_int32_t dacflicb(CD_FCB* fcb) {
  hs_int32_t last = 0;
  for (DA_LIST* l = fcb->icbs.next; l != &fcb->icbs; l = l->next) {
    CD_ICB* icb = IcbOf(l);
    if (!(icb->flags & CD_ICB_CHANGED)) continue;
    hs_int32_t rc = dacwrrec(fcb, icb->head, icb->head->ods.length, &icb->headOff);
    if (rc != 0) {
      hsprint("dacflicb: Error flushing index metadata: Member=%.*s Index=%.*s Reason=%s\n",
              fcb->name.len, fcb->name.name, icb->head->name.len, icb->head->name.name,
              hsstrer(rc));
      last = rc;
    }
    icb->flags &= ~(uint32_t)CD_ICB_CHANGED;
  }
  return last;
}

// FreeIcb unlinks what it frees, so the loop keeps taking the first block until the list is empty.
hs_int32_t dacfridx(CD_FCB* fcb) {
  while (fcb->icbs.next != &fcb->icbs) FreeIcb(IcbOf(fcb->icbs.next));
  return 0;
}

hs_int32_t dacaddidx(DA_FID* fid, U_SNAME* ixname, da_flags_t keyflags, int32_t nvar,
                     int32_t* varnos) {
  CD_FIDP* fp = cdfidp(fid);
  if (!fp || !fp->fcb || !ValidName(ixname) || nvar < 0 || (nvar > 0 && !varnos))
    return DA_RC_INVALID;
  CD_FCB* fcb = fp->fcb;
  hs_int32_t rc = Changeable(fp, true);
  if (rc != 0) return rc;
  DA_LIBP* lib = fcb->lib;
  // The library lock is held until the end of the call, so that the name check, the list and the
  // handles updated by dacrepoint stay consistent. The result of daclklib is handed back to
  // dacullib.
  bool taken = daclklib(lib);
  CD_ICB* icb = nullptr;
  // The loop body runs once; break serves as the jump to the common clean-up below.
  do {
    if (dacfindindex(fcb, ixname)) {
      rc = DA_RC_EXISTS;
      break;
    }
    int32_t ncol = fcb->xoe.xoe.nvar;
    for (int32_t i = 0; i < nvar; i++)
      if (varnos[i] < 1 || varnos[i] > ncol) rc = DA_RC_INVALID;
    if (rc != 0) break;
    icb = NewIcb(fcb, nvar);
    if (!icb) {
      rc = DA_RC_NOMEM;
      break;
    }
    int32_t len = CD_IDXHEADLEN + 4 * nvar;
    DA_CDFIDX* r = (DA_CDFIDX*)calloc(1, (size_t)len);
    if (!r) {
      rc = DA_RC_NOMEM;
      break;
    }
    icb->head = r;
    r->ods.version = CD_IDX_VER;
    r->ods.length = len;
    r->name = *ixname;
    // -1 ends the chain, and the new record becomes the last.
    r->nextOff = -1;
    r->keyflags = keyflags;
    r->varOffset = CD_IDXHEADLEN;
    int32_t keylen = 0;
    for (int32_t i = 0; i < nvar && rc == 0; i++) {
      // The column's entry must carry the number it was looked up by; otherwise the stored numbers
      // would name other columns on the next load.
      DA_NAMESTR* v = &fcb->vars[varnos[i] - 1];
      if (v->nvar0 != varnos[i]) {
        rc = DA_RC_ASSERT;
        break;
      }
      RecCols(r)[i] = varnos[i];
      icb->kstr.nstrs[i] = v;
      // The key length is the sum of its columns' lengths: columns of 8 and 20 bytes give 28.
      keylen += v->nlng;
    }
    if (rc != 0) break;
    r->nvar = nvar;
    r->length = keylen;
    r->type = KeyType(fcb, nvar, varnos);
    if ((rc = PointKey(icb)) != 0 || (rc = MakeKeytab(fcb)) != 0 || (rc = AddKeyRef(icb)) != 0)
      break;
    // The record is written before anything refers to it, because its offset is known only
    // afterwards and goes into the previous record or the header.
    rc = dacwrrec(fcb, r, len, &icb->headOff);
    if (rc != 0) break;
    // NewIcb added the block at the tail, so prev is either the last older index or the list head
    // itself, which means that this is the first index.
    if (icb->list.prev != &fcb->icbs) {
      CD_ICB* prev = IcbOf(icb->list.prev);
      prev->head->nextOff = icb->headOff;
      prev->flags |= CD_ICB_CHANGED;
      fcb->flags |= CD_IDX;
    } else {
      fcb->dshdr.links[CD_LINK_IDX] = icb->headOff;
      fcb->flags |= CD_DSF;
    }
    int32_t n = fcb->xoe.xoe.nindexes;
    // The old array stays in place if this fails. The count goes up only after the name is stored.
    U_SNAME* names = (U_SNAME*)realloc(fcb->indexes, sizeof(U_SNAME) * (size_t)(n + 1));
    if (!names) {
      rc = DA_RC_NOMEM;
      break;
    }
    fcb->indexes = names;
    names[n] = *ixname;
    fcb->xoe.xoe.nindexes = n + 1;
    fcb->flags |= CD_XOE;
    rc = daskbinit(&icb->skb, &fcb->xoe.xoe, fcb->nlsenv, &icb->kstr);
  } while (false);
  if (rc == 0) {
    dacrepoint(fcb);
    rc = Flush(fcb);
  } else if (icb) {
    // 0x260 combines the three bits DropICB tests, 0x20, 0x40 and 0x200, so none of those
    // components is left. DropICB copes with a half-built block: without a record or an offset it
    // skips the steps that need them. Its result is dropped, so the caller sees the original
    // error.
    DropICB(fcb, icb, keyflags | 0x260);
  }
  dacullib(lib, taken);
  return rc;
}

hs_int32_t dacdropidx(DA_FID* fid, U_SNAME* ixname, da_flags_t drflags) {
  CD_FIDP* fp = cdfidp(fid);
  if (!fp || !fp->fcb || !ValidName(ixname)) return DA_RC_INVALID;
  CD_FCB* fcb = fp->fcb;
  hs_int32_t rc = Changeable(fp, false);
  if (rc != 0) return rc;
  DA_LIBP* lib = fcb->lib;
  bool taken = daclklib(lib);
  CD_ICB* icb = dacfindindex(fcb, ixname);
  if (!icb) {
    dacullib(lib, taken);
    return DA_RC_NOTFOUND;
  }
  // Members-only definitions: the members keep what they carried before.
  if (!(icb->kstr.keyflags & CD_KF_DEFONLY)) {
    // The members come first and the cluster's definition last. An error in one member does not
    // stop the others, but it keeps the definition, so the drop can be repeated; members already
    // done then answer DA_RC_NOTFOUND, which is accepted.
    for (int32_t i = 0; i < fcb->cdfhdr->genmax; i++) {
      CD_MEM* e = &fcb->memvec[i];
      if (!e->fid) continue;
      hs_int32_t mrc = e->fid->head.mt.dropidx(e->fid, ixname, drflags);
      // A member that does not carry the index has nothing to drop.
      if (mrc < 0 && mrc != DA_RC_NOTFOUND) {
        hsprint("dacdropidx: DADROPIDX failed. Member=%.*s Index=%.*s Reason=%s\n", e->name.len,
                e->name.name, ixname->len, ixname->name, hsstrer(mrc));
        rc = mrc;
      }
    }
  }
  // The component bits that remain after this drop; 0 means that the index goes away entirely.
  uint32_t left = icb->kstr.keyflags & CD_KF_COMPS & ~(drflags & CD_KF_COMPS);
  CD_MEM* g = fcb->glbmem;
  if (rc == 0 && (icb->kstr.keyflags & CD_KF_GLOBAL) && g && g->fid) {
    rc = g->fid->head.mt.dropidx(g->fid, ixname, drflags);
    // With its last index gone, the global member has no further use and is closed and deleted.
    // The count still includes this index, as DropICB runs later, hence the comparison with 1.
    if (rc == 0 && left == 0 && fcb->xoe.xoe.nindexes == 1) {
      rc = g->fid->head.mt.closefid(g->fid);
      g->fid = nullptr;
      if (rc == 0) rc = damdfdel(&lib->pub, &g->name);
    }
  }
  if (rc == 0) rc = DropICB(fcb, icb, drflags);
  dacullib(lib, taken);
  return rc;
}

// Removes the definition only: neither the members nor the global member are touched. Unlike
// dacdropidx, it does not check the open mode or whether the cluster is usable.
hs_int32_t dacundefidx(CD_FCB* fcb, const U_SNAME* ixname) {
  DA_LIBP* lib = fcb->lib;
  bool taken = daclklib(lib);
  CD_ICB* icb = dacfindindex(fcb, ixname);
  hs_int32_t rc = icb ? DropICB(fcb, icb, CD_KF_COMPS) : DA_RC_NOTFOUND;
  dacullib(lib, taken);
  return rc;
}

// Index component files of a cluster are never reached through these: the
// index trap routes every index create, open and append.
hs_int32_t dacreplaceidx(DA_FID* fid, U_SNAME*, U_SNAME*, da_flags_t) {
  CD_FIDP* fp = cdfidp(fid);
  if (!fp || !fp->fcb) return DA_RC_INVALID;
  hsprint("FATAL ABORT: DAOPENIDX called on file %.*s\n", fp->fcb->name.len, fp->fcb->name.name);
  return DA_RC_NOTSUPP;
}

hs_int32_t dacopenidx(DA_FID* fid, U_SNAME*, da_flags_t, DA_IDX** newfix) {
  if (newfix) *newfix = nullptr;
  return dacreplaceidx(fid, nullptr, nullptr, 0);
}

hs_int32_t dacqueryidx(DA_FID* fid, int32_t nvar0, int32_t* nkeys, DA_KEYSTR*** keyvec) {
  CD_FIDP* fp = cdfidp(fid);
  if (!fp || !fp->fcb || !nkeys || !keyvec) return DA_RC_INVALID;
  CD_FCB* fcb = fp->fcb;
  *nkeys = 0;
  *keyvec = nullptr;
  if (dacunusable(fcb)) return DA_RC_UNUSABLE;
  if (nvar0 < 1 || nvar0 > fcb->xoe.xoe.nvar) return DA_RC_INVALID;
  // keyvec receives the column's own table, not a copy, so it is good only until the index
  // definitions change. A column without keys gives 0 keys and success.
  if (fcb->xoe.xoe.nindexes > 0 && fcb->keytab && fcb->keytab[nvar0 - 1]) {
    *nkeys = fcb->keytab[nvar0 - 1]->numused;
    *keyvec = fcb->keytab[nvar0 - 1]->keys;
  }
  return 0;
}

// The key structure handed out belongs to the index's control block and is gone once that index is
// dropped.
hs_int32_t dacqueryicb(DA_FID* fid, U_SNAME* ixname, DA_KEYSTR** keystr) {
  CD_FIDP* fp = cdfidp(fid);
  if (!fp || !fp->fcb || !keystr) return DA_RC_INVALID;
  *keystr = nullptr;
  if (dacunusable(fp->fcb)) return DA_RC_UNUSABLE;
  CD_ICB* icb = dacfindindex(fp->fcb, ixname);
  if (!icb) return DA_RC_NOTFOUND;
  *keystr = &icb->kstr;
  return 0;
}

// Stores nothing: it only checks that the open may change the cluster. Statistics of a global part
// are set on the global member by dacixgcreat.
hs_int32_t dacsetkeystat(DA_FID* fid, U_SNAME*, DA_KEYSTAT*) {
  CD_FIDP* fp = cdfidp(fid);
  if (!fp || !fp->fcb) return DA_RC_INVALID;
  if (fp->mode == DA_OMINPUT) {
    DA_ASSERT();
    return DA_RC_NOTSUPP;
  }
  return dacunusable(fp->fcb) ? DA_RC_UNUSABLE : 0;
}

hs_int32_t dacixgcreat(DA_FID* fid, U_SNAME* ixname, int32_t count) {
  CD_FIDP* fp = cdfidp(fid);
  if (!fp || !fp->fcb || count < 0 || (count > 0 && !ixname)) return DA_RC_INVALID;
  CD_FCB* fcb = fp->fcb;
  if (CD_KIND(fcb->cdfhdr->flags) != CD_KLIST) return DA_RC_NOTSUPP;
  if (dacunusable(fcb)) return DA_RC_UNUSABLE;
  DA_LIBP* lib = fcb->lib;
  bool taken = daclklib(lib);
  hs_int32_t rc = 0;
  // CreateNewMem may set up glbmem, so the handle is fetched after the call.
  if (!fcb->glbmem || !fcb->glbmem->fid) rc = CreateNewMem(fcb, -1, 0);
  DA_FID* g = fcb->glbmem ? fcb->glbmem->fid : nullptr;
  if (rc == 0 && !g) rc = DA_ASSERT();
  if (rc == 0) {
    DA_FIDP* gp = reinterpret_cast<DA_FIDP*>(g);
    // The global member takes over the cluster's row counts before it is reopened and the indexes
    // are built.
    gp->fcb->xoe.xoe.numobs = fcb->xoe.xoe.numobs;
    gp->fcb->xoe.xoe.numdelete = fcb->xoe.xoe.numdelete;
    gp->fcb->flags |= DA_FCB_XOE;
    DA_OPNSTR r;
    memset(&r, 0, sizeof r);
    r.name = fcb->glbmem->name;
    r.mode = DA_OMUTIL;
    hs_int32_t orc = g->head.mt.reopenfid(g, &r);
    if (orc < 0) rc = orc;
  }
  if (rc == 0) {
    // The global member's metadata file goes to its next revision before
    // the global parts are built into it.
    DA_FCB* gf = reinterpret_cast<DA_FIDP*>(g)->fcb;
    if (!gf || !gf->mdfd) {
      rc = DA_ASSERT();
    } else {
      hs_int32_t vrc = gf->mdfd->mt.fdrevise(gf->mdfd, -1);
      if (vrc < 0) rc = vrc;
    }
  }
  // Slots run from 0 to genhigh: genhigh 4 gives 5 slots, and -1 gives none, in which case the
  // indexes are finished without rows.
  int32_t nslot = fcb->cdfhdr->genhigh + 1;
  DA_FID** fids = nullptr;
  hs_obsno_t* firsts = nullptr;
  if (rc == 0 && nslot > 0) {
    fids = (DA_FID**)calloc((size_t)nslot, sizeof(DA_FID*));
    firsts = (hs_obsno_t*)calloc((size_t)nslot, sizeof(hs_obsno_t));
    if (!fids || !firsts) rc = DA_RC_NOMEM;
    for (int32_t i = 0; rc == 0 && i < nslot; i++) {
      fids[i] = fcb->memvec[i].fid;
      // The first cluster row of each member goes along with its handle, so that member rows can
      // be placed in cluster numbering. An unopened slot stops the build, as its rows would be
      // absent from the global part.
      firsts[i] = fcb->memvec[i].minobs;
      if (!fids[i]) rc = CD_RC_MEMOPEN;
    }
  }
  ix_intr_t intr{0};
  for (int32_t i = 0; rc == 0 && i < count; i++) {
    IX_FILE_T* ixp = nullptr;
    int32_t len = 0;
    rc = CreateGlobalIndex(fp, &ixname[i], &intr, &ixp, &len);
    if (rc < 0) break;
    rc = 0;
    if (nslot > 0) rc = ixcdapnd(ixp, &ixname[i], fids, firsts, nslot);
    if (rc < 0) {
      // A build that has begun but cannot be finished has to be aborted, here and when the
      // statistics buffer cannot be allocated.
      ixp->fp.abort(ixp);
      break;
    }
    DA_KEYSTAT ks;
    memset(&ks, 0, sizeof ks);
    size_t blen = len > 0 ? (size_t)len : 1;
    // The same layout as in PointKey: two halves of one allocation, with the minimum first.
    char* buf = (char*)calloc(2, blen);
    if (!buf) {
      ixp->fp.abort(ixp);
      rc = DA_RC_NOMEM;
      break;
    }
    ks.minval = buf;
    ks.maxval = buf + blen;
    rc = ixp->fp.finish(ixp, fcb->xoe.xoe.numobs, &ks);
    if (rc >= 0) rc = g->head.mt.setkeystat(g, &ixname[i], &ks);
    free(buf);
    // Positive results are not failures, but the loop goes on only while rc is 0.
    if (rc > 0) rc = 0;
  }
  free(fids);
  free(firsts);
  if (rc == 0) rc = Flush(fcb);
  // The global member goes back to the cluster's mode and stays open, so
  // that the reads and appends of this open use its global parts.
  if (g) {
    DA_OPNSTR r;
    memset(&r, 0, sizeof r);
    r.name = fcb->glbmem->name;
    r.mode = fcb->mode == DA_OMINPUT ? DA_OMINPUT : DA_OMUPDATE;
    hs_int32_t orc = g->head.mt.reopenfid(g, &r);
    // The mode is restored even after a failed build, and an error from that does not replace an
    // earlier one.
    if (rc == 0 && orc < 0) rc = orc;
  }
  dacullib(lib, taken);
  return rc;
}

}  // extern "C"
