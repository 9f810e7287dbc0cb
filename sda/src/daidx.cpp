// Index records of a table: the control blocks, the per-column key tables,
// the table methods that add, drop, replace, open and query indexes and
// store key statistics, the loading and open-time check of the chain, and
// the walks the table control block makes over its indexes.
#include <cstdlib>
#include <cstring>

#include "dacol.h"
#include "dacvb.h"
#include "dahelp.h"
#include "daidxp.h"
#include "darc.h"
#include "hsutil.h"

static void daidxslots(DA_ICB* icb);

namespace {

// The smallest record: the fixed part and the key statistics of an empty
// key, without key columns.
constexpr int64_t kMinRecord = DA_IDXVALUEOFF + 32;
// Offset of the minimum key value in the record.
constexpr int64_t kMinValOff = DA_IDXVALUEOFF + DA_IDXKSTHEAD;

bool Writing(const DA_FIDP* fp) { return fp->mode != DA_OMINPUT; }
bool Changing(const DA_FIDP* fp) { return fp->mode == DA_OMOUTPUT || fp->mode == DA_OMUTIL; }
bool IsAcl(const DA_FCB* fcb) { return fcb->xoe.xoe.semtype == DA_SEMRYXOACL; }
bool Dynamic(const DA_FCB* fcb) { return (fcb->oflags & DA_OF_DYNAMIC) != 0; }

DA_FIDP* Priv(DA_FID* fid) { return reinterpret_cast<DA_FIDP*>(fid); }

int64_t Nvar0Off(int64_t keylen) { return (336 + 2 * keylen + 3) / 4 * 4; }

int32_t* RecCols(DA_IDXODS* r) { return (int32_t*)((char*)r + r->nvar0Off); }
DA_IDXKST* RecKst(DA_IDXODS* r) { return (DA_IDXKST*)((char*)r + DA_IDXVALUEOFF); }
const U_SNAME* IcbName(const DA_ICB* icb) { return &icb->head->head7.name; }

bool ValidName(const U_SNAME* n) { return n && n->len >= 1 && n->len <= U_SNAMELEN; }

bool SameName(const char* a, int32_t alen, const U_SNAME* b) {
  return alen == b->len && hscasecmp(a, b->name, alen) == 0;
}

void LogIdx(const char* fmt, const DA_ICB* icb, hs_int32_t rc) {
  const U_SNAME* n = IcbName(icb);
  hsprint(fmt, icb->fcb->iname, (int)n->len, n->name, hsstrer(rc));
}

// The structure of a record of `len` bytes: every offset and count it
// holds lies inside it.  The version is not looked at.
hs_int32_t CheckRecord(const DA_IDXODS* r, int64_t len) {
  if (len < kMinRecord || r->head.length != len) return DA_ASSERT();
  int64_t keylen = r->length;
  if (keylen < 0 || keylen > (len - kMinRecord) / 2) return DA_ASSERT();
  if (r->valueOff != DA_IDXVALUEOFF) return DA_ASSERT();
  int64_t off = r->nvar0Off;
  if (off % 4 != 0 || off < DA_IDXVALUEOFF + 32 + 2 * keylen || off > len) return DA_ASSERT();
  if (r->nvar < 1 || (int64_t)r->nvar > (len - off) / 4) return DA_ASSERT();
  const DA_IDXKST* k = (const DA_IDXKST*)((const char*)r + DA_IDXVALUEOFF);
  if (k->head.length < DA_IDXKSTHEAD || k->head.length > off - DA_IDXVALUEOFF) return DA_ASSERT();
  if (!ValidName(&r->head7.name)) return DA_ASSERT();
  return 0;
}

// Every key column number of the record lies in 1..nvar of the table.
hs_int32_t CheckColumns(DA_IDXODS* r, const DA_FCB* fcb) {
  int32_t nvar = fcb->xoe.xoe.nvar;
  if (!fcb->vars || !fcb->keytab) nvar = 0;
  const int32_t* cols = RecCols(r);
  for (int32_t i = 0; i < r->nvar; i++)
    if (cols[i] < 1 || cols[i] > nvar) return DA_ASSERT();
  return 0;
}

// ------------------------------------------------------------ key tables
// A key table with room for `room` keys, holding the entries of `old`.
DA_KEYTAB* GrowKeyTab(DA_KEYTAB* old, int32_t room) {
  DA_KEYTAB* kt = (DA_KEYTAB*)realloc(old, sizeof(DA_KEYTAB) + sizeof(DA_KEYSTR*) * (size_t)room);
  if (!kt) return nullptr;
  if (!old) {
    kt->numused = 0;
    kt->numcomp = 0;
  }
  kt->numalloc = room;
  kt->keys = (DA_KEYSTR**)(kt + 1);
  return kt;
}

}  // namespace

bool daidxkeyadd(DA_KEYTAB** slot, DA_KEYSTR* k, int32_t room) {
  DA_KEYTAB* kt = *slot;
  if (!kt || kt->numused >= kt->numalloc) {
    int32_t want = kt ? kt->numused + 1 : (room > 0 ? room : 1);
    kt = GrowKeyTab(kt, want);
    if (!kt) return false;
    *slot = kt;
  }
  kt->keys[kt->numused++] = k;
  if (k->nvar > 1) kt->numcomp++;
  return true;
}

bool daidxkeydel(DA_KEYTAB** slot, const DA_KEYSTR* k) {
  DA_KEYTAB* kt = *slot;
  if (!kt) return false;
  int32_t i = 0;
  while (i < kt->numused && kt->keys[i] != k) i++;
  if (i == kt->numused) return false;
  memmove(&kt->keys[i], &kt->keys[i + 1], sizeof(DA_KEYSTR*) * (size_t)(kt->numused - i - 1));
  kt->numused--;
  if (k->nvar > 1 && kt->numcomp > 0) kt->numcomp--;
  if (kt->numused == 0) {
    free(kt);
    *slot = nullptr;
  }
  return true;
}

namespace {

hs_int32_t RemoveKeyRefs(DA_FCB* fcb, DA_KEYSTR* k) {
  if (!fcb->keytab || !k->nvar0) return 0;
  hs_int32_t rc = 0;
  int32_t nvar = fcb->xoe.xoe.nvar;
  for (int32_t i = 0; i < k->nvar; i++) {
    int32_t c = k->nvar0[i];
    // The same column twice in one key has two entries.
    if (c < 1 || c > nvar || !daidxkeydel(&fcb->keytab[c - 1], k)) rc = DA_RC_NOTFOUND;
  }
  return rc;
}

// Adds the key to the tables of its columns and to the key summary; on
// failure the entries made are taken out again.
hs_int32_t AddKeyRefs(DA_FCB* fcb, DA_KEYSTR* k) {
  for (int32_t i = 0; i < k->nvar; i++) {
    if (!daidxkeyadd(&fcb->keytab[k->nvar0[i] - 1], k, 1)) {
      for (int32_t j = 0; j < i; j++) daidxkeydel(&fcb->keytab[k->nvar0[j] - 1], k);
      return DA_RC_NOMEM;
    }
  }
  if (k->length > fcb->keysum.maxkeylen) fcb->keysum.maxkeylen = k->length;
  if (k->nvar > fcb->keysum.maxkeycols) fcb->keysum.maxkeycols = k->nvar;
  return 0;
}

void RecomputeKeysum(DA_FCB* fcb) {
  fcb->keysum.maxkeylen = 0;
  fcb->keysum.maxkeycols = 0;
  for (DA_LIST* l = fcb->icbs.next; l != &fcb->icbs; l = l->next) {
    const DA_ICB* o = (const DA_ICB*)l;
    if (o->kstr.length > fcb->keysum.maxkeylen) fcb->keysum.maxkeylen = o->kstr.length;
    if (o->kstr.nvar > fcb->keysum.maxkeycols) fcb->keysum.maxkeycols = o->kstr.nvar;
  }
}

// The per-column key tables array, one null pointer per column.
hs_int32_t MakeKeytab(DA_FCB* fcb) {
  if (fcb->keytab) return 0;
  int32_t nvar = fcb->xoe.xoe.nvar;
  if (nvar < 1) return DA_ASSERT();
  fcb->keytab = (DA_KEYTAB**)calloc((size_t)nvar, sizeof(DA_KEYTAB*));
  return fcb->keytab ? 0 : DA_RC_NOMEM;
}

// ------------------------------------------------------------ control blocks
DA_ICB* NewIcb(DA_FCB* fcb, int32_t n) {
  DA_ICB* icb = (DA_ICB*)calloc(1, sizeof(DA_ICB) + sizeof(DA_NAMESTR*) * (size_t)n);
  if (!icb) return nullptr;
  icb->fcb = fcb;
  icb->headOff = -1;
  icb->kstr.nstrs = (DA_NAMESTR**)(icb + 1);
  if (IsAcl(fcb)) {
    pthread_mutex_init(&icb->lock, nullptr);
    pthread_rwlock_init(&icb->rwlock, nullptr);
  }
  hslinstail(&fcb->icbs, &icb->list);
  return icb;
}

// Takes the block off its list and frees it with its record and locks.
void FreeIcb(DA_ICB* icb) {
  if (IsAcl(icb->fcb)) {
    pthread_mutex_destroy(&icb->lock);
    pthread_rwlock_destroy(&icb->rwlock);
  }
  hslunlink(&icb->list);
  free(icb->head);
  free(icb);
}

void DestroySkb(DA_ICB* icb) {
  if (icb->kstr.skb && icb->skb.mt.destroy) icb->skb.mt.destroy(&icb->skb);
  icb->kstr.skb = nullptr;
}

// Points the key structure into the record and at the key columns.
void PointKey(DA_ICB* icb) {
  DA_IDXODS* r = icb->head;
  DA_KEYSTR* k = &icb->kstr;
  DA_FCB* fcb = icb->fcb;
  icb->idxkst = RecKst(r);
  k->name = &r->head7.name;
  k->type = r->type;
  k->keyflags = r->keyFlags;
  k->length = r->length;
  k->nvar = r->nvar;
  k->nvar0 = RecCols(r);
  k->keystat.minval = (char*)r + kMinValOff;
  k->keystat.maxval = (char*)r + kMinValOff + r->length;
  k->keystat.highobs = r->highobs;
  k->keystat.numvals = icb->idxkst->numvals;
  k->keystat.nummiss = icb->idxkst->nummiss;
  k->keystat.finstat = r->finstat;
  for (int32_t i = 0; i < r->nvar; i++) k->nstrs[i] = &fcb->vars[k->nvar0[i] - 1];
}

hs_int32_t WriteRecord(DA_ICB* icb) {
  DA_FD* md = icb->fcb->mdfd;
  if (icb->headOff < 0) return DA_ASSERT();
  int64_t off = icb->headOff;
  return md->mt.fdwrite(md, icb->head, icb->head->head.length, &off);
}

// Opens a component of a control block (or creates it) into its slot:
// 0, or 0x20d when its revision differs from the metadata file's.
hs_int32_t OpenComp(DA_ICB* icb, int32_t comp, bool create, bool writing) {
  DA_FCB* fcb = icb->fcb;
  DA_LIBP* lib = fcb->lib;
  DA_ICBFD* s = &icb->files[comp];
  DA_FDSTR r;
  memset(&r, 0, sizeof r);
  if (IsAcl(fcb)) {
    r.numpath = 1;
    r.paths = &lib->pub.lib;
  } else {
    r.numpath = lib->pub.numidx;
    r.paths = lib->pub.idx;
  }
  r.perms = 0666;
  r.maxpar = -1;
  r.mdfd = fcb->mdfd;
  r.minfree = -1;
  uint32_t flags = DA_FD_STRICTLEN | DA_FD_STRICTEOF;
  char name[DA_NAMEMAX + 1];
  if (create) {
    const U_SNAME* in = IcbName(icb);
    int32_t len = dadsnam(daidxkind(comp), fcb->iname, fcb->inameLen, in->name, in->len, name);
    if (len < 0) return DA_ASSERT();
    r.name = name;
    r.namelen = len;
    flags |= DA_FD_CREATE | DA_FD_FIRSTPLACE;
    r.firstplace = dagetranpath(&lib->pub, r.numpath);
    r.fiboff = -1;
  } else {
    if (!daidxhas(icb, comp)) return DA_RC_NOTFOUND;
    flags |= writing ? DA_FD_RDWR : DA_FD_RDONLY;
    r.fiboff = *s->fiboffset;
  }
  r.flags = flags;
  DA_FD* fd = nullptr;
  hs_int32_t rc = dafdopn(&r, &fd);
  if (rc < 0) return rc;
  DA_FDSTAT st;
  rc = fd->mt.fdstat(fd, &st);
  if (rc == 0 && st.blocksize < 1) rc = DA_ASSERT();
  if (rc != 0) {
    fd->mt.fdclose(fd);
    if (create) fcb->mdfd->mt.fddelete(fcb->mdfd, r.fiboff);
    return rc;
  }
  s->fd = fd;
  s->blksize = st.blocksize;
  if (*s->fiboffset == -1) *s->fiboffset = r.fiboff;
  return fd->revision != fcb->mdfd->revision ? DA_RC_REVDIFF : 0;
}

// Closes a component file that no handle uses (a create leaves it open in
// its slot), before its files are deleted or renamed under it.
void CloseSlot(DA_ICBFD* s) {
  if (!s->fd || s->refcount != 0) return;
  if (s->mapaddr) s->fd->mt.fdunmap(s->fd, 0, s->mapsize, s->mapaddr);
  s->mapaddr = nullptr;
  s->mapsize = 0;
  s->fd->mt.fdclose(s->fd);
  s->fd = nullptr;
}

struct DropInfo {
  int32_t comp;
  uint32_t flag;       // drop flag
  uint32_t gone;       // key statistics flag: files missing
  uint32_t clear;      // key flags cleared
  const char* text;
};
// The order of the drop: AUX, IDX, HYB.
const DropInfo kDrops[3] = {
    {DA_ICB_AUX, DA_KF_AUX, DA_KS_AUXGONE, DA_KF_DROPAUX,
     "Unexpected error deleting AUX file: Member=%s Index=%.*s Reason=%s\n"},
    {DA_ICB_IDX, DA_KF_IDX, DA_KS_IDXGONE, DA_KF_DROPIDX,
     "Unexpected error deleting SEG file: Member=%s Index=%.*s Reason=%s\n"},
    {DA_ICB_HYB, DA_KF_HYB, DA_KS_HYBGONE, DA_KF_DROPHYB,
     "Unexpected error deleting HYB file: Member=%s Index=%.*s Reason=%s\n"},
};

void RemoveName(DA_FCB* fcb, const U_SNAME* name) {
  int32_t n = fcb->xoe.xoe.nindexes;
  if (!fcb->indexes || n < 1) return;
  int32_t i = 0;
  while (i < n && !SameName(name->name, name->len, &fcb->indexes[i])) i++;
  if (i == n) return;
  memmove(&fcb->indexes[i], &fcb->indexes[i + 1], sizeof(U_SNAME) * (size_t)(n - i - 1));
  if (n == 1) {
    free(fcb->indexes);
    fcb->indexes = nullptr;
  }
}

// Removes an index that has no component left: key references, builder,
// chain link, record space, name; then flushes the table control block.
hs_int32_t RemoveIndex(DA_ICB* icb) {
  DA_FCB* fcb = icb->fcb;
  RemoveKeyRefs(fcb, &icb->kstr);
  DestroySkb(icb);
  if (icb->list.prev != &fcb->icbs) {
    DA_ICB* prev = (DA_ICB*)icb->list.prev;
    prev->head->nextOff = icb->head->nextOff;
    prev->flags |= DA_ICB_WRITE;
    fcb->flags |= DA_FCB_IDX;
  } else {
    fcb->dshdr.links[DA_LINK_IDX] = icb->head->nextOff;
    fcb->flags |= DA_FCB_DSF;
  }
  // The space is given back; a failure of that is reported once the block
  // is gone, so that nothing refers to a half-removed index.
  hs_int32_t frc = 0;
  if (icb->headOff != -1) frc = fcb->mdfd->mt.fdfree(fcb->mdfd, icb->headOff, icb->head->head.length);
  RemoveName(fcb, IcbName(icb));
  if (fcb->xoe.xoe.nindexes > 0) fcb->xoe.xoe.nindexes--;
  fcb->flags |= DA_FCB_XOE;
  bool widest = icb->kstr.length >= fcb->keysum.maxkeylen || icb->kstr.nvar >= fcb->keysum.maxkeycols;
  FreeIcb(icb);
  if (widest) RecomputeKeysum(fcb);
  hs_int32_t rc = daflfcb(fcb);
  return frc != 0 ? frc : rc;
}

// Drops the components named by the flags (indexLock held); removes the
// index when none is left.
hs_int32_t Drop(DA_ICB* icb, uint32_t dropflags) {
  DA_FCB* fcb = icb->fcb;
  for (const DropInfo& d : kDrops) {
    if (!(dropflags & d.flag) || !daidxhas(icb, d.comp)) continue;
    DA_ICBFD* s = &icb->files[d.comp];
    CloseSlot(s);
    if (!(icb->kstr.keystat.flags & d.gone)) {
      hs_int32_t rc = fcb->mdfd->mt.fddelete(fcb->mdfd, *s->fiboffset);
      if (rc < 0) LogIdx(d.text, icb, rc);
    }
    *s->fiboffset = -1;
    *s->filesize = 0;
    icb->head->keyFlags &= ~d.clear;
    icb->kstr.keyflags = icb->head->keyFlags;
    icb->flags |= DA_ICB_WRITE;
    fcb->flags |= DA_FCB_IDX;
  }
  if (daidxhas(icb, DA_ICB_IDX) || daidxhas(icb, DA_ICB_AUX) || daidxhas(icb, DA_ICB_HYB))
    return daflfcb(fcb);
  return RemoveIndex(icb);
}

// True when a component named by the flags has open handles.
bool Busy(const DA_ICB* icb, uint32_t flags) {
  for (const DropInfo& d : kDrops)
    if ((flags & d.flag) && icb->files[d.comp].refcount != 0) return true;
  return false;
}

// Builds the record of a new index into the control block.
hs_int32_t BuildRecord(DA_ICB* icb, const U_SNAME* name, uint32_t keyflags, int32_t n,
                       const int32_t* cols, int64_t keylen) {
  DA_FCB* fcb = icb->fcb;
  int64_t off = Nvar0Off(keylen);
  int64_t len = off + 4 * (int64_t)n;
  DA_IDXODS* r = (DA_IDXODS*)calloc(1, (size_t)len);
  if (!r) return DA_RC_NOMEM;
  r->head.version = DA_IDXODS_VER;
  r->head.length = (int32_t)len;
  r->nextOff = -1;
  r->idxFibOff = -1;
  r->auxFibOff = -1;
  r->hybFibOff = -1;
  r->valueOff = DA_IDXVALUEOFF;
  r->nvar0Off = off;
  r->length = (int32_t)keylen;
  if (n > 1)
    r->type = DA_KEYCOMP;
  else
    r->type = fcb->vars[cols[0] - 1].type == 1 ? DA_KEYNUM : DA_KEYCHAR;
  r->keyFlags = keyflags;
  r->nvar = n;
  r->head7.name.len = name->len;
  memcpy(r->head7.name.name, name->name, sizeof r->head7.name.name);
  DA_IDXKST* k = RecKst(r);
  k->head.version = DA_IDXKST_VER;
  k->head.length = (int32_t)(2 * keylen + 32);
  memcpy(RecCols(r), cols, sizeof(int32_t) * (size_t)n);
  icb->head = r;
  PointKey(icb);
  return 0;
}

// The key columns of an add: each in 1..nvar and carrying its number; the
// key length and the record must fit their 32-bit fields.
hs_int32_t CheckKeyColumns(const DA_FCB* fcb, int32_t n, const int32_t* cols, int64_t* keylen) {
  int32_t nvar = fcb->xoe.xoe.nvar;
  if (n < 1 || !cols || n > (INT32_MAX - kMinRecord) / 4) return DA_RC_INVALID;
  int64_t sum = 0;
  for (int32_t i = 0; i < n; i++) {
    if (cols[i] < 1 || cols[i] > nvar || !fcb->vars) return DA_RC_INVALID;
    const DA_NAMESTR* v = &fcb->vars[cols[i] - 1];
    if (v->nvar0 != cols[i] || v->nlng < 1) return DA_ASSERT();
    sum += v->nlng;
    if (sum > INT32_MAX) return DA_RC_INVALID;
  }
  if (Nvar0Off(sum) + 4 * (int64_t)n > INT32_MAX) return DA_RC_INVALID;
  *keylen = sum;
  return 0;
}

// Registers a new index in memory: the key tables, the name, the count.
hs_int32_t Register(DA_ICB* icb) {
  DA_FCB* fcb = icb->fcb;
  hs_int32_t rc = MakeKeytab(fcb);
  if (rc != 0) return rc;
  int32_t n = fcb->xoe.xoe.nindexes < 0 ? 0 : fcb->xoe.xoe.nindexes;
  U_SNAME* names = (U_SNAME*)realloc(fcb->indexes, sizeof(U_SNAME) * (size_t)(n + 1));
  if (!names) return DA_RC_NOMEM;
  fcb->indexes = names;
  rc = AddKeyRefs(fcb, &icb->kstr);
  if (rc != 0) return rc;
  names[n] = icb->head->head7.name;
  fcb->xoe.xoe.nindexes = n + 1;
  fcb->flags |= DA_FCB_XOE;
  return 0;
}

// Appends the record of a new index and links it into the chain.
hs_int32_t Append(DA_ICB* icb) {
  DA_FCB* fcb = icb->fcb;
  int64_t off = -1;
  hs_int32_t rc = fcb->mdfd->mt.fdwrite(fcb->mdfd, icb->head, icb->head->head.length, &off);
  if (rc != 0) return rc;
  icb->headOff = off;
  if (icb->list.prev != &fcb->icbs) {
    DA_ICB* prev = (DA_ICB*)icb->list.prev;
    prev->head->nextOff = off;
    prev->flags |= DA_ICB_WRITE;
    fcb->flags |= DA_FCB_IDX;
  } else {
    fcb->dshdr.links[DA_LINK_IDX] = off;
    fcb->flags |= DA_FCB_DSF;
  }
  return 0;
}

hs_int32_t AddLocked(DA_FIDP* fp, const U_SNAME* name, uint32_t keyflags, int32_t n,
                     const int32_t* cols) {
  DA_FCB* fcb = fp->fcb;
  DA_ICB* icb = daluicb(fcb, name->name, name->len);
  if (icb) {
    if (((keyflags & DA_KF_IDX) && icb->head->idxFibOff != -1) ||
        ((keyflags & DA_KF_AUX) && icb->head->auxFibOff != -1) ||
        ((keyflags & DA_KF_HYB) && icb->head->hybFibOff > 0))
      return DA_RC_EXISTS;
  } else {
    // The name becomes part of the component file names.
    if (dackfnam(name->name, name->len, U_SNAMELEN) != 0) return DA_RC_ASSERT;
    int64_t keylen = 0;
    hs_int32_t rc = CheckKeyColumns(fcb, n, cols, &keylen);
    if (rc != 0) return rc;
    icb = NewIcb(fcb, n);
    if (!icb) return DA_RC_NOMEM;
    icb->flags |= DA_ICB_ADDED;
    rc = BuildRecord(icb, name, keyflags, n, cols, keylen);
    if (rc == 0) rc = Register(icb);
    if (rc != 0) {
      FreeIcb(icb);
      return rc;
    }
    // From here on a failure drops what was made.
    rc = Append(icb);
    if (rc != 0) {
      daclicb(icb);
      Drop(icb, keyflags);
      return rc;
    }
  }
  daidxslots(icb);
  hs_int32_t rc = 0;
  if (!icb->kstr.skb) rc = daskbinit(&icb->skb, &fcb->xoe.xoe, fcb->nlsenv, &icb->kstr);
  static const struct {
    int32_t comp;
    uint32_t flag;
  } kMake[3] = {{DA_ICB_IDX, DA_KF_IDX}, {DA_ICB_AUX, DA_KF_AUX}, {DA_ICB_HYB, DA_KF_HYB}};
  for (int i = 0; i < 3 && rc == 0; i++) {
    if (!(keyflags & kMake[i].flag)) continue;
    hs_int32_t orc = OpenComp(icb, kMake[i].comp, true, true);
    if (orc < 0) {
      rc = orc;
      break;
    }
    icb->flags |= DA_ICB_WRITE;
    fcb->flags |= DA_FCB_IDX;
  }
  if (rc != 0) {
    daclicb(icb);
    Drop(icb, keyflags);
    return rc;
  }
  if ((keyflags & DA_KF_HYB) && fcb->dshdr.version < 0x2000000) {
    fcb->dshdr.version = DA_DSFHEAD_VER;
    fcb->flags |= DA_FCB_DSF;
  }
  return daflfcb(fcb);
}

// ------------------------------------------------------------ handles
struct Methods {
  da_readidx_t readidx;
  da_writeidx_t writeidx;
  da_truncidx_t truncidx;
  da_refidx_t refidx;
};

hs_int32_t NoWrite(DA_IDX*, const void*, int32_t, int64_t, int32_t*) { return danoval(); }
hs_int32_t NoTrunc(DA_IDX*, int64_t) { return danoval(); }
hs_int32_t NoRef(DA_IDX*, void*) { return danoval(); }

Methods ChooseMethods(const DA_FIDP* fp, uint32_t oflags) {
  bool direct = (oflags & DA_IO_DIRECT) != 0;
  if (IsAcl(fp->fcb)) {
    if (Writing(fp)) return {daridxd, dawidxd, datridx, darfidx};
    return {daridxd, NoWrite, NoTrunc, NoRef};
  }
  switch (fp->mode) {
    case DA_OMINPUT:
      return {daridxd, NoWrite, NoTrunc, NoRef};
    case DA_OMUPDATE:
      if (oflags & DA_IO_NODIRTY) return {daridxd, NoWrite, datridx, darfidx};
      if (direct) return {daridxd, dawidxd, datridx, darfidx};
      return {daridxb, dawidxb, datridx, darfidx};
    default:
      if (direct) return {daridxd, dawidxd, datridx, NoRef};
      return {daridxb, dawidxb, datridx, NoRef};
  }
}

int32_t CompOf(uint32_t oflags) {
  if (oflags & DA_IO_AUX) return DA_ICB_AUX;
  if (oflags & DA_IO_HYB) return DA_ICB_HYB;
  return DA_ICB_IDX;
}

// Steps of the open under the table control block's indexLock; a failure
// leaves the handle for the caller to close.
hs_int32_t OpenLocked(DA_FIDP* fp, DA_IDXP* h, uint32_t oflags) {
  DA_FCB* fcb = fp->fcb;
  DA_ICB* icb = h->icb;
  int32_t comp = CompOf(oflags);
  DA_ICBFD* s = &icb->files[comp];
  bool writing = Writing(fp);
  if (!s->fd) {
    hs_int32_t rc = OpenComp(icb, comp, false, writing);
    if (rc < 0) return rc;
  }
  s->refcount++;
  h->icbfd = s;
  h->ixfd = s->fd;
  h->pub.blocksize = s->blksize;
  h->pub.filesize = s->filesize;
  h->filesizeOff = s->filesizeoff;
  // An input open reads only: it leaves the state as it is, as open flag
  // 0x4 does for the others.
  bool nodirty = (oflags & DA_IO_NODIRTY) || !writing;
  if (!nodirty && *s->state != DA_IDXDIRTY && !Dynamic(fcb)) {
    *s->state = DA_IDXDIRTY;
    icb->flags |= DA_ICB_WRITE;
  }
  if (IsAcl(fcb) || Dynamic(fcb)) {
    hs_int32_t rc = dardfull(fcb->mdfd, s->filesize, (int32_t)sizeof(int64_t), s->filesizeoff);
    if (rc != 0) return rc;
  }
  if (!writing && comp == DA_ICB_IDX && (fcb->oflags & DA_OF_MMAP)) {
    int64_t size = *s->fd->filesize;
    if (!s->mapaddr && size > 0 && damapok(size)) {
      void* addr = nullptr;
      int64_t mapped = 0;
      hs_int32_t rc = s->fd->mt.fdmmap(s->fd, 0, 0, &addr, &mapped);
      if (rc != 0) return rc;
      s->mapaddr = addr;
      s->mapsize = mapped;
    }
    h->pub.mapaddr = s->mapaddr;
  }
  h->pub.mt.closeidx = daclidx;
  Methods m = ChooseMethods(fp, oflags);
  h->pub.mt.readidx = m.readidx;
  h->pub.mt.writeidx = m.writeidx;
  h->pub.mt.truncidx = m.truncidx;
  h->pub.mt.refidx = m.refidx;
  if (IsAcl(fcb))
    h->pub.mt.lockidx = dalkidx;
  else if (!Dynamic(fcb))
    h->flags |= DA_IDXP_DEFERSIZE;
  h->bufOffset = -1;
  if (writing) {
    h->bufpool = (char*)malloc((size_t)s->blksize);
    if (!h->bufpool) return DA_RC_NOMEM;
    if (icb->flags & DA_ICB_WRITE) {
      hs_int32_t rc = daflicb(icb);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

// Rereads a control block's record after another process changed it, into
// the same memory, so that every pointer into it stays good.
hs_int32_t RereadRecord(DA_ICB* icb) {
  DA_FCB* fcb = icb->fcb;
  DA_IDXODS* r = nullptr;
  hs_int32_t rc = dardidx(fcb->mdfd, icb->headOff, &r);
  if (rc != 0) return rc;
  DA_IDXODS* old = icb->head;
  if (r->head.length != old->head.length || r->length != old->length || r->nvar != old->nvar ||
      r->nvar0Off != old->nvar0Off ||
      memcmp(RecCols(r), RecCols(old), sizeof(int32_t) * (size_t)r->nvar) != 0) {
    free(r);
    return DA_ASSERT();
  }
  memcpy(old, r, (size_t)r->head.length);
  free(r);
  da_flags_t ksflags = icb->kstr.keystat.flags;
  PointKey(icb);
  icb->kstr.keystat.flags = ksflags;
  return 0;
}

struct RevInfo {
  int32_t comp;
  const char* text;
};
const RevInfo kRevs[3] = {
    {DA_ICB_IDX, "dauprev: DAFDREVISE on IDX component failed: Member=%s Index=%.*s: Reason=%s\n"},
    {DA_ICB_AUX, "dauprev: DAFDREVISE on AUX component failed: Member=%s Index=%.*s: Reason=%s\n"},
    {DA_ICB_HYB, "dauprev: DAFDREVISE on HYB component failed: Member=%s Index=%.*s: Reason=%s\n"},
};

// The open-time check of one component: its key statistics flags and
// findings.
struct CheckInfo {
  int32_t comp;
  uint32_t rev, gone, bad;
  bool sizeInDynamic;
};
const CheckInfo kChecks[3] = {
    {DA_ICB_IDX, DA_KS_IDXREV, DA_KS_IDXGONE, DA_KS_IDXBAD, false},
    {DA_ICB_AUX, DA_KS_AUXREV, DA_KS_AUXGONE, DA_KS_AUXBAD, true},
    {DA_ICB_HYB, DA_KS_HYBREV, DA_KS_HYBGONE, DA_KS_HYBBAD, false},
};

}  // namespace

// ------------------------------------------------------------ shared helpers
int32_t daidxkind(int32_t comp) {
  return comp == DA_ICB_AUX ? DA_NTAUXIDX : comp == DA_ICB_HYB ? DA_NTHYBIDX : DA_NTINDXF;
}

bool daidxhas(const DA_ICB* icb, int32_t comp) {
  const DA_IDXODS* r = icb->head;
  if (comp == DA_ICB_IDX) return r->idxFibOff != -1;
  if (comp == DA_ICB_AUX) return r->auxFibOff != -1;
  return r->hybFibOff > 0;
}

// Points the three component slots into the record.
static void daidxslots(DA_ICB* icb) {
  DA_IDXODS* r = icb->head;
  DA_ICBFD* f = icb->files;
  f[DA_ICB_IDX].fiboffset = &r->idxFibOff;
  f[DA_ICB_IDX].filesize = &r->idxFilesize;
  f[DA_ICB_IDX].state = &r->idxState;
  f[DA_ICB_IDX].filesizeoff = icb->headOff + (int64_t)offsetof(DA_IDXODS, idxFilesize);
  f[DA_ICB_AUX].fiboffset = &r->auxFibOff;
  f[DA_ICB_AUX].filesize = &r->auxFilesize;
  f[DA_ICB_AUX].state = &r->auxState;
  f[DA_ICB_AUX].filesizeoff = icb->headOff + (int64_t)offsetof(DA_IDXODS, auxFilesize);
  f[DA_ICB_HYB].fiboffset = &r->hybFibOff;
  f[DA_ICB_HYB].filesize = &r->hybFilesize;
  f[DA_ICB_HYB].state = &r->hybState;
  f[DA_ICB_HYB].filesizeoff = icb->headOff + (int64_t)offsetof(DA_IDXODS, hybFilesize);
}

extern "C" {

// ------------------------------------------------------------ records
hs_int32_t dardidx(DA_FD* mdfd, int64_t offset, DA_IDXODS** out) {
  if (!mdfd || !out || offset < 0) return DA_RC_INVALID;
  *out = nullptr;
  DA_ODSHEAD h;
  hs_int32_t rc = dardfull(mdfd, &h, (int32_t)sizeof h, offset);
  if (rc != 0) return rc;
  if (h.length < kMinRecord) return DA_ASSERT();
  if ((int64_t)h.length > *mdfd->filesize - offset) return DA_RC_SHORTREAD;
  DA_IDXODS* r = (DA_IDXODS*)malloc((size_t)h.length);
  if (!r) return DA_RC_NOMEM;
  rc = dardfull(mdfd, r, h.length, offset);
  if (rc == 0) rc = CheckRecord(r, h.length);
  if (rc != 0) {
    free(r);
    return rc;
  }
  *out = r;
  return 0;
}

hs_int32_t dawridx(DA_FD* mdfd, DA_IDXODS* rec, int64_t offset) {
  if (!mdfd || !rec || offset < 0 || rec->head.length < kMinRecord) return DA_RC_INVALID;
  return mdfd->mt.fdwrite(mdfd, rec, rec->head.length, &offset);
}

DA_ICB* daluicb(DA_FCB* fcb, const char* name, int32_t namelen) {
  if (!fcb || !name) return nullptr;
  for (DA_LIST* l = fcb->icbs.next; l != &fcb->icbs; l = l->next) {
    DA_ICB* icb = (DA_ICB*)l;
    if (SameName(name, namelen, IcbName(icb))) return icb;
  }
  return nullptr;
}

hs_int32_t daskbinit(SKB_KEY* skb, DA_XOEHEAD* xoe, hs_nlsenv_t* nlsenv, DA_KEYSTR* kstr) {
  if (!skb || !xoe || !kstr || !kstr->nstrs) return DA_RC_INVALID;
  int32_t flags = (kstr->keyflags & DA_KF_NOMISSING) ? 21 : 5;
  hs_int32_t rc = skbinit(skb, nlsenv, nlsenv, nullptr, flags, xoe->obslen, kstr->nvar);
  if (rc != 0) return rc;
  for (int32_t i = 0; i < kstr->nvar && rc == 0; i++) {
    const DA_NAMESTR* v = kstr->nstrs[i];
    rc = skb->mt.addcol(skb, v->npos, v->nlng, v->type, 0);
  }
  if (rc == 0) rc = skb->mt.addend(skb, 0);
  if (rc != 0) {
    skb->mt.destroy(skb);
    return rc;
  }
  kstr->skb = skb;
  return 0;
}

hs_int32_t daflicb(DA_ICB* icb) {
  if (!icb) return DA_RC_INVALID;
  DA_FD* md = icb->fcb->mdfd;
  if (!md) return 0;
  hs_int32_t result = 0;
  if (icb->flags & DA_ICB_WRITE) {
    if (WriteRecord(icb) == 0)
      icb->flags &= ~(uint32_t)(DA_ICB_WRITE | DA_ICB_F40);
    else
      result = DA_RC_WRITEFAIL;
  }
  if (icb->kstr.keystat.flags & DA_KS_WRITE) {
    int64_t off = icb->headOff + icb->head->valueOff;
    if (icb->headOff >= 0 && md->mt.fdwrite(md, icb->idxkst, icb->idxkst->head.length, &off) == 0)
      icb->kstr.keystat.flags &= ~(da_flags_t)DA_KS_WRITE;
    else
      result = DA_RC_WRITEFAIL;
  }
  return result;
}

hs_int32_t daclicb(DA_ICB* icb) {
  if (!icb) return 0;
  const U_SNAME* n = IcbName(icb);
  for (DA_ICBFD& s : icb->files) {
    if (s.refcount != 0)
      hsprint("daclicb: Non-zero ICB reference count: Member=%s Index=%.*s\n", icb->fcb->iname,
              (int)n->len, n->name);
    if (s.mapaddr && s.fd) {
      if (s.fd->mt.fdunmap(s.fd, 0, s.mapsize, s.mapaddr) != 0)
        hsprint("daclicb: DAFDUNMAP failed: Member=%s Index=%.*s\n", icb->fcb->iname, (int)n->len,
                n->name);
    }
    s.mapaddr = nullptr;
    s.mapsize = 0;
    if (s.fd) s.fd->mt.fdclose(s.fd);
    s.fd = nullptr;
  }
  return 0;
}

hs_int32_t dafricb(DA_ICB* icb) {
  if (!icb) return 0;
  daclicb(icb);
  RemoveKeyRefs(icb->fcb, &icb->kstr);
  DestroySkb(icb);
  FreeIcb(icb);
  return 0;
}

namespace {

hs_int32_t LoadIndexRecords(DA_FCB* fcb);

}  // namespace

// An index record that does not hold together, or names a column the table
// does not have, is the table's damage: the open answers it as such, with
// the table's name in the log.
hs_int32_t daldidx(DA_FCB* fcb) {
  hs_int32_t rc = LoadIndexRecords(fcb);
  if (rc == DA_RC_ASSERT && fcb)
    rc = dadamaged(fcb->iname, fcb->inameLen,
                   "an index record does not hold together or names a missing column");
  return rc;
}

namespace {

// Two index names are one when their bytes are.
bool SameName(const U_SNAME& a, const U_SNAME& b) {
  return a.len == b.len && a.len >= 0 && a.len <= (int16_t)sizeof a.name &&
         memcmp(a.name, b.name, (size_t)a.len) == 0;
}

hs_int32_t LoadIndexRecords(DA_FCB* fcb) {
  if (!fcb || !fcb->mdfd) return DA_RC_INVALID;
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  int32_t n = x->nindexes;
  if (n < 1) return 0;
  // Every record takes room in the file: a count the file cannot hold is
  // damage, not a reason to read on.
  if ((int64_t)n > *fcb->mdfd->filesize / kMinRecord) return DA_ASSERT();
  free(fcb->indexes);
  fcb->indexes = (U_SNAME*)calloc((size_t)n, sizeof(U_SNAME));
  if (!fcb->indexes) return DA_RC_NOMEM;
  if (x->nvar >= 1 && fcb->vars) {
    hs_int32_t rc = MakeKeytab(fcb);
    if (rc != 0) return rc;
  }
  int64_t off = fcb->dshdr.links[DA_LINK_IDX];
  for (int32_t i = 0; i < n; i++) {
    if (off < 0) return DA_ASSERT();
    DA_IDXODS* r = nullptr;
    hs_int32_t rc = dardidx(fcb->mdfd, off, &r);
    if (rc == 0) rc = CheckColumns(r, fcb);
    if (rc != 0) {
      free(r);
      return rc;
    }
    // An index listed twice (a chain led back to a record, or two records
    // of one name) would be kept up twice for one file.
    for (int32_t j = 0; j < i; j++) {
      if (SameName(fcb->indexes[j], r->head7.name)) {
        free(r);
        return dadamaged(fcb->iname, fcb->inameLen, "two of its index records name one index");
      }
    }
    fcb->indexes[i] = r->head7.name;
    DA_ICB* icb = NewIcb(fcb, r->nvar);
    if (!icb) {
      free(r);
      return DA_RC_NOMEM;
    }
    icb->head = r;
    icb->headOff = off;
    PointKey(icb);
    rc = AddKeyRefs(fcb, &icb->kstr);
    if (rc != 0) {
      FreeIcb(icb);
      return rc;
    }
    daidxslots(icb);
    rc = daskbinit(&icb->skb, x, fcb->nlsenv, &icb->kstr);
    if (rc != 0) return rc;
    off = r->nextOff;
  }
  return 0;
}

}  // namespace

hs_int32_t dackidx(DA_FCB* fcb) {
  if (!fcb || !fcb->mdfd) return DA_RC_INVALID;
  bool dynamic = Dynamic(fcb);
  int32_t findings = 0;
  for (DA_LIST* l = fcb->icbs.next; l != &fcb->icbs; l = l->next) {
    DA_ICB* icb = (DA_ICB*)l;
    DA_KEYSTAT* ks = &icb->kstr.keystat;
    for (const CheckInfo& c : kChecks) {
      if (!daidxhas(icb, c.comp)) continue;
      DA_ICBFD* s = &icb->files[c.comp];
      int64_t size = 0;
      hs_int32_t rc = fcb->mdfd->mt.fdcheckrev(fcb->mdfd, 1, *s->fiboffset, &size);
      if (rc < 0) return rc;
      if (rc == DA_RC_REVDIFF) ks->flags |= c.rev;
      if (rc == DA_RC_PARTGONE) ks->flags |= c.gone;
      if (rc > 0) findings++;
      if (*s->state != DA_IDXCLEAN) ks->flags |= c.bad;
      int64_t logical = *s->filesize < 0 ? 0 : *s->filesize;
      if (size / 8192 != logical / 8192 + (logical % 8192 != 0 ? 1 : 0) &&
          (!dynamic || c.sizeInDynamic)) {
        ks->flags |= c.bad;
        findings++;
      }
    }
    const DA_IDXODS* r = icb->head;
    int64_t numobs = fcb->xoe.xoe.numobs;
    uint32_t found = DA_KS_IDXREV | DA_KS_IDXGONE | DA_KS_AUXREV | DA_KS_AUXGONE | DA_KS_IDXBAD |
                     DA_KS_AUXBAD | DA_KS_HYBREV | DA_KS_HYBGONE | DA_KS_HYBBAD;
    if (r->finstat != 0 || r->highobs != numobs || (ks->flags & found)) {
      if (!dynamic || r->highobs == numobs) ks->flags |= DA_KS_UNTRUSTED;
    }
  }
  return findings > 0 ? DA_RC_IDXCHECK : 0;
}

// ------------------------------------------------------------ table methods
hs_int32_t daadidx(DA_FID* fid, U_SNAME* name, da_flags_t keyflags, int32_t nkeys,
                   int32_t* varnums) {
  DA_FIDP* fp = Priv(fid);
  if (!fp || !fp->fcb || !fp->fcb->mdfd) return DA_RC_INVALID;
  if (!Changing(fp)) return DA_RC_NOTOUTPUT;
  if (!ValidName(name)) return DA_RC_INVALID;
  DA_FCB* fcb = fp->fcb;
  pthread_mutex_lock(&fcb->indexLock);
  hs_int32_t rc = AddLocked(fp, name, keyflags, nkeys, varnums);
  pthread_mutex_unlock(&fcb->indexLock);
  dafcbpoint(fcb);  // the name list and key tables may have moved, under every open
  return rc;
}

hs_int32_t dadridx(DA_FID* fid, U_SNAME* name, da_flags_t dropflags) {
  DA_FIDP* fp = Priv(fid);
  if (!fp || !fp->fcb || !fp->fcb->mdfd) return DA_RC_INVALID;
  if (!Changing(fp)) return DA_RC_NOTOUTPUT;
  if (!ValidName(name)) return DA_RC_NOTFOUND;
  DA_FCB* fcb = fp->fcb;
  pthread_mutex_lock(&fcb->indexLock);
  DA_ICB* icb = daluicb(fcb, name->name, name->len);
  hs_int32_t rc;
  if (!icb)
    rc = DA_RC_NOTFOUND;
  else if (Busy(icb, dropflags))
    rc = DA_RC_IDXBUSY;
  else
    rc = Drop(icb, dropflags);
  pthread_mutex_unlock(&fcb->indexLock);
  dafcbpoint(fcb);
  return rc;
}

hs_int32_t darpidx(DA_FID* fid, U_SNAME* target, U_SNAME* source, da_flags_t dropflags) {
  DA_FIDP* fp = Priv(fid);
  if (!fp || !fp->fcb || !fp->fcb->mdfd) return DA_RC_INVALID;
  if (!Changing(fp)) return DA_RC_NOTOUTPUT;
  if (!ValidName(source)) return DA_RC_NOTFOUND;
  if (!ValidName(target)) return DA_RC_INVALID;
  DA_FCB* fcb = fp->fcb;
  pthread_mutex_lock(&fcb->indexLock);
  DA_ICB* src = daluicb(fcb, source->name, source->len);
  DA_ICB* tgt = daluicb(fcb, target->name, target->len);
  hs_int32_t rc = 0;
  if (!src) {
    rc = DA_RC_NOTFOUND;
  } else if (tgt == src) {
    // Dropping the target would drop (and might free) the source itself.
    rc = DA_RC_INVALID;
  } else if (Busy(src, DA_KF_IDX | DA_KF_AUX | DA_KF_HYB)) {
    // Open files of the source would keep their old names in memory.
    rc = DA_RC_IDXBUSY;
  } else {
    if (!tgt)
      rc = DA_RC_NOTFOUND;
    else if (Busy(tgt, dropflags))
      rc = DA_RC_IDXBUSY;
    else
      rc = Drop(tgt, dropflags);
    if (rc >= 0 && rc != DA_RC_IDXBUSY) {
      U_SNAME* old = &src->head->head7.name;
      int32_t n = fcb->xoe.xoe.nindexes;
      for (int32_t i = 0; fcb->indexes && i < n; i++) {
        if (SameName(old->name, old->len, &fcb->indexes[i])) {
          fcb->indexes[i] = *target;
          break;
        }
      }
      old->len = target->len;
      memcpy(old->name, target->name, sizeof old->name);
      src->flags |= DA_ICB_WRITE;
      rc = 0;
      for (int32_t comp = DA_ICB_IDX; comp <= DA_ICB_HYB && rc == 0; comp++) {
        if (!daidxhas(src, comp)) continue;
        CloseSlot(&src->files[comp]);
        rc = darnidx(fcb, *src->files[comp].fiboffset, daidxkind(comp), target);
      }
    }
  }
  if (src && tgt != src) {
    fcb->flags |= DA_FCB_IDX;
    hs_int32_t frc = daflfcb(fcb);
    if (rc == 0) rc = frc;
  }
  pthread_mutex_unlock(&fcb->indexLock);
  dafcbpoint(fcb);
  return rc;
}

hs_int32_t daopidx(DA_FID* fid, U_SNAME* name, da_flags_t flags, DA_IDX** idx) {
  DA_FIDP* fp = Priv(fid);
  if (!fp || !fp->fcb || !fp->fcb->mdfd || !idx) return DA_RC_INVALID;
  *idx = nullptr;
  if (!ValidName(name)) return DA_RC_NOTFOUND;
  DA_FCB* fcb = fp->fcb;
  pthread_mutex_lock(&fcb->indexLock);
  DA_ICB* icb = daluicb(fcb, name->name, name->len);
  if (!icb) {
    pthread_mutex_unlock(&fcb->indexLock);
    return DA_RC_NOTFOUND;
  }
  DA_IDXP* h = (DA_IDXP*)calloc(1, sizeof(DA_IDXP));
  if (!h) {
    pthread_mutex_unlock(&fcb->indexLock);
    return DA_RC_NOMEM;
  }
  hslinit(&h->pub.list);
  h->fid = fp;
  h->icb = icb;
  h->pub.nvar = &icb->head->nvar;
  h->pub.nstrs = icb->kstr.nstrs;
  h->pub.keystr = &icb->kstr;
  h->pub.skb = &icb->skb;
  h->pub.thrno = -1;
  h->pub.mt.closeidx = daclidx;
  h->opnflags = flags;
  h->lmode = DA_IDXUNLK;
  h->bufOffset = -1;
  hs_int32_t rc = OpenLocked(fp, h, flags);
  if (rc >= 0) {
    // Linked once made: the refresh walks of other threads see it whole.
    pthread_mutex_lock(&fp->indexLock);
    hslinstail(&fp->indexList, &h->pub.list);
    pthread_mutex_unlock(&fp->indexLock);
  }
  pthread_mutex_unlock(&fcb->indexLock);
  if (rc < 0) {
    daclidx(&h->pub, DA_IDXIGNORE);
    return rc;
  }
  *idx = &h->pub;
  return 0;
}

hs_int32_t daqyidx(DA_FID* fid, int32_t varnum, int32_t* count, DA_KEYSTR*** keys) {
  DA_FIDP* fp = Priv(fid);
  if (!fp || !fp->fcb || !count || !keys) return DA_RC_INVALID;
  DA_FCB* fcb = fp->fcb;
  int32_t nvar = fp->cvb ? fp->cvb->numvar : fcb->xoe.xoe.nvar;
  if (varnum < 1 || varnum > nvar) return DA_RC_INVALID;
  pthread_mutex_lock(&fcb->indexLock);
  DA_KEYTAB** kt = fp->cvb ? fp->cvb->keytab : fcb->keytab;
  DA_KEYTAB* t = kt ? kt[varnum - 1] : nullptr;
  *count = t ? t->numused : 0;
  *keys = t ? t->keys : nullptr;
  pthread_mutex_unlock(&fcb->indexLock);
  return 0;
}

hs_int32_t daqyicb(DA_FID* fid, U_SNAME* name, DA_KEYSTR** key) {
  DA_FIDP* fp = Priv(fid);
  if (!fp || !fp->fcb || !key) return DA_RC_INVALID;
  *key = nullptr;
  if (!ValidName(name)) return DA_RC_NOTFOUND;
  DA_FCB* fcb = fp->fcb;
  DA_CVB* v = fp->cvb;
  pthread_mutex_lock(&fcb->indexLock);
  if (v && v->keystrs) {
    for (int32_t i = 0; i < v->numindex; i++) {
      if (SameName(name->name, name->len, &v->indexes[i])) {
        *key = v->keystrs[i];
        break;
      }
    }
  } else {
    DA_ICB* icb = daluicb(fcb, name->name, name->len);
    if (icb) *key = &icb->kstr;
  }
  pthread_mutex_unlock(&fcb->indexLock);
  return *key ? 0 : DA_RC_NOTFOUND;
}

hs_int32_t dastkst(DA_FID* fid, U_SNAME* name, DA_KEYSTAT* stat) {
  DA_FIDP* fp = Priv(fid);
  if (!fp || !fp->fcb || !fp->fcb->mdfd || !stat) return DA_RC_INVALID;
  if (!ValidName(name)) return DA_RC_NOTFOUND;
  DA_FCB* fcb = fp->fcb;
  pthread_mutex_lock(&fcb->indexLock);
  DA_ICB* icb = daluicb(fcb, name->name, name->len);
  hs_int32_t rc = DA_RC_NOTFOUND;
  if (icb) {
    DA_KEYSTR* k = &icb->kstr;
    size_t len = (size_t)k->length;
    if (stat->minval) memmove(k->keystat.minval, stat->minval, len);
    if (stat->maxval) memmove(k->keystat.maxval, stat->maxval, len);
    k->keystat.numvals = icb->idxkst->numvals = stat->numvals;
    k->keystat.nummiss = icb->idxkst->nummiss = stat->nummiss;
    k->keystat.highobs = icb->head->highobs = stat->highobs;
    k->keystat.finstat = icb->head->finstat = stat->finstat;
    rc = WriteRecord(icb);
    if (rc == 0) icb->flags &= ~(uint32_t)DA_ICB_WRITE;
  }
  pthread_mutex_unlock(&fcb->indexLock);
  return rc;
}

void daidxfidinit(DA_FIDP* fp) {
  if (!fp) return;
  // Recursive: a refresh callback may lock its component, which
  // refreshes the open's other handles (daidxrefothers).
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&fp->indexLock, &a);
  pthread_mutexattr_destroy(&a);
  hslinit(&fp->indexList);
}

void daidxfidterm(DA_FIDP* fp) {
  if (fp) pthread_mutex_destroy(&fp->indexLock);
}

// ------------------------------------------------------------ block walks
hs_int32_t daidxflush(DA_FCB* fcb) {
  hs_int32_t last = 0;
  for (DA_LIST* l = fcb->icbs.next; l != &fcb->icbs; l = l->next) {
    hs_int32_t rc = daflicb((DA_ICB*)l);
    if (rc != 0) last = rc;
  }
  return last;
}

hs_int32_t daidxclose(DA_FCB* fcb) {
  for (DA_LIST* l = fcb->icbs.next; l != &fcb->icbs; l = l->next) daclicb((DA_ICB*)l);
  return 0;
}

hs_int32_t daidxfree(DA_FCB* fcb) {
  while (!hslempty(&fcb->icbs)) dafricb((DA_ICB*)fcb->icbs.next);
  // Key tables left over (none when every key was taken out) go with the
  // array; its length is the column count it was made for, unknown here,
  // so only the array itself is released.
  free(fcb->keytab);
  fcb->keytab = nullptr;
  fcb->keysum.maxkeylen = 0;
  fcb->keysum.maxkeycols = 0;
  return 0;
}

hs_int32_t daidxrev(DA_FCB* fcb) {
  hs_int32_t first = 0;
  for (DA_LIST* l = fcb->icbs.next; l != &fcb->icbs; l = l->next) {
    DA_ICB* icb = (DA_ICB*)l;
    for (const RevInfo& r : kRevs) {
      if (!daidxhas(icb, r.comp)) continue;
      hs_int32_t rc = fcb->mdfd->mt.fdrevise(fcb->mdfd, *icb->files[r.comp].fiboffset);
      if (rc != 0) {
        LogIdx(r.text, icb, rc);
        if (first == 0) first = rc;
      }
    }
  }
  return first;
}

hs_int32_t daidxreopen(DA_FCB* fcb, DA_FDROB* rob) {
  for (DA_LIST* l = fcb->icbs.next; l != &fcb->icbs; l = l->next) {
    DA_ICB* icb = (DA_ICB*)l;
    for (DA_ICBFD& s : icb->files) {
      if (!s.fd) continue;
      if (s.mapaddr) DA_ASSERT();
      rob->ownpid = 0;
      hs_int32_t rc = s.fd->mt.fdcntl(s.fd, DA_FDREOPEN, rob);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

hs_int32_t daidxrefresh(DA_FIDP* fp) {
  if (!fp || !fp->fcb || !fp->indexList.next) return 0;
  DA_FCB* fcb = fp->fcb;
  // The records of the open's indexes first, under the block's indexLock
  // (other threads' opens read them there), then the handles; the open's
  // indexLock keeps the list still for both walks while other threads
  // link and unlink their handles.
  hs_int32_t rc = 0;
  pthread_mutex_lock(&fcb->indexLock);
  pthread_mutex_lock(&fp->indexLock);
  int64_t lastOff = -1;
  for (DA_LIST* l = fp->indexList.next; rc == 0 && l != &fp->indexList; l = l->next) {
    DA_ICB* icb = ((DA_IDXP*)l)->icb;
    if (icb->head && icb->headOff >= 0 && icb->headOff != lastOff) {
      rc = RereadRecord(icb);
      lastOff = icb->headOff;
    }
  }
  pthread_mutex_unlock(&fcb->indexLock);
  for (DA_LIST* l = fp->indexList.next; rc == 0 && l != &fp->indexList; l = l->next) {
    DA_IDXP* h = (DA_IDXP*)l;
    if (h->ixfd) {
      DA_FDSCB scb = {fp->timeout, 0};
      rc = h->ixfd->mt.fdcntl(h->ixfd, DA_FDSYNCFIB, &scb);
      if (rc != 0) break;
    }
    da_idxcb_t cb = h->pub.refreshcb ? h->pub.refreshcb : h->pub.updatecb;
    if (!cb) continue;
    h->pub.thrno = (fp->pub.fidflags & DA_FIDF_THRNO) ? fp->pub.thrno : -1;
    rc = cb(&h->pub, nullptr);
    h->pub.thrno = -1;
  }
  pthread_mutex_unlock(&fp->indexLock);
  return rc;
}

}  // extern "C"
