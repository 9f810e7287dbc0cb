// Tables joining a cluster: held under their member lock in utility mode
// while they are checked, and compared with a reference member (row
// header, columns, indexes, compression) before they may join.
#include <cctype>
#include <cstring>
#include <strings.h>

#include "dacl.h"
#include "daidx.h"
#include "dalk.h"
#include "dacol.h"
#include "damem.h"
#include "darc.h"

namespace {

// Row-header flags that may differ between members: 0x4000 marks a table
// that already is a member.
constexpr uint32_t kFreeFlags = 0x2000 | DA_XOE_CLMEMBER | 0x10000;
// The row header of a cluster itself.
constexpr uint32_t kClusterHeader = 0x80;
// Column flags that must agree.
constexpr uint32_t kColFlags = 0x800 | 0x1000;

const char* Name(const DA_CLUMEM* m) { return m->ostr.name.name; }
// Messages print a name through %.*s with this length, so they don't rely on a closing null in the
// stored name.
int NameLen(const DA_CLUMEM* m) { return m->ostr.name.len; }

// Besides the message, the tag is left in the joining table's row header, in the spare bytes, so
// the reason can still be read from app after the return. A tag too long for those bytes is cut to
// leave room for the closing null, and an earlier tag there is overwritten.
hs_int32_t Reject(DA_CLUMEM* ref, DA_CLUMEM* app, const char* tag, int number) {
  hsprint("CLUREJECT:(%d) %s CHECK FAILED: Ref=%.*s App=%.*s\n", number, tag, NameLen(ref),
          Name(ref), NameLen(app), Name(app));
  char* spare = app->fid->xoehdr->spare;
  size_t n = strlen(tag);
  if (n >= sizeof app->fid->xoehdr->spare) n = sizeof app->fid->xoehdr->spare - 1;
  memcpy(spare, tag, n);
  spare[n] = '\0';
  return CD_RC_REJECT;
}

// For failures to carry out a check, as opposed to a difference between the tables: the code is
// passed through unchanged and, unlike in Reject, nothing is written into the row header.
hs_int32_t PrintError(DA_CLUMEM* m, const char* tag, hs_int32_t rc) {
  hsprint("CLUSERROR: %s Member=%.*s: Reason=%s\n", tag, NameLen(m), Name(m), hsstrer(rc));
  return rc;
}

// Texts compared in upper case; a length of 0 (or no text) compares equal.
bool SameUpper(const char* a, const char* b, int32_t len) {
  if (len <= 0) return true;
  // Here len is above 0, so two missing texts compare equal and a missing text differs from a
  // present one.
  if (!a || !b) return a == b;
  for (int32_t i = 0; i < len; i++)
    if (toupper((unsigned char)a[i]) != toupper((unsigned char)b[i])) return false;
  return true;
}

// One row of a comparison table: the result already worked out, with the tag and number to report
// if it is false.
struct Check {
  bool same;
  const char* tag;
  int number;
};

// The order of the rows decides what is reported: the first false one ends the scan, and later
// differences go unmentioned.
hs_int32_t FirstDifference(DA_CLUMEM* ref, DA_CLUMEM* app, const Check* checks, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (!checks[i].same) return Reject(ref, app, checks[i].tag, checks[i].number);
  return 0;
}

// Equal nvar and nindexes are established here, which is why CheckVars and CheckIndexes may treat
// unequal counts as an internal error. The flag words are compared with the bits of kFreeFlags
// cleared on both sides: a reference with 0x4020 and a new table with 0x0020 both come to 0x0020
// and agree.
hs_int32_t CheckXoe(DA_CLUMEM* ref, DA_CLUMEM* app) {
  const DA_XOEHEAD* r = ref->fid->xoehdr;
  const DA_XOEHEAD* a = app->fid->xoehdr;
  const Check checks[] = {
      {r->idxsegsize == a->idxsegsize, "TABLE:IDXSEGSIZE", 146},
      {r->odsreclen == a->odsreclen, "TABLE:ODSRECLEN", 149},
      {r->ioreclen == a->ioreclen, "TABLE:IORECLEN", 152},
      {r->obslen == a->obslen, "TABLE:OBSLEN", 155},
      {r->nvar == a->nvar, "TABLE:NVAR", 158},
      {r->nindexes == a->nindexes, "TABLE:NINDEXES", 161},
      {r->dsorg == a->dsorg, "TABLE:DSORG", 164},
      {r->semtype == a->semtype, "TABLE:SEMTYPE", 167},
      {memcmp(r->dstype, a->dstype, 8) == 0, "TABLE:DSTYPE", 170},
      {SameUpper(r->locale, a->locale, 32), "TABLE:LOCALE", 177},
      {r->encoding_cei == a->encoding_cei, "TABLE:ENCODING_CEI", 180},
      {memcmp(r->lang, a->lang, 4) == 0, "TABLE:LANG", 183},
      {r->ltype == a->ltype, "TABLE:LTYPE", 186},
      {(r->flags & ~kFreeFlags) == (a->flags & ~kFreeFlags), "TABLE:FLAGS", 191},
      {memcmp(r->zulpw, a->zulpw, 12) == 0, "TABLE:ZULPW", 194},
      {memcmp(r->ds_role, a->ds_role, 8) == 0, "TABLE:DS_ROLE", 197},
  };
  return FirstDifference(ref, app, checks, sizeof checks / sizeof checks[0]);
}

// Columns are paired by position, so the same columns in another order are rejected. Indexes, in
// contrast, are paired by name.
hs_int32_t CheckVars(DA_CLUMEM* ref, DA_CLUMEM* app) {
  int32_t n = ref->fid->xoehdr->nvar;
  // CheckXoe has already compared the counts, so a mismatch at this point is no reason to reject
  // the table but a sign that the call order was broken.
  if (n != app->fid->xoehdr->nvar) return DA_ASSERT();
  if (n > 0 && (!ref->fid->allvars || !app->fid->allvars)) return DA_ASSERT();
  for (int32_t i = 0; i < n; i++) {
    const DA_NAMESTR* r = &ref->fid->allvars[i];
    const DA_NAMESTR* a = &app->fid->allvars[i];
    const Check checks[] = {
        {r->name_l == a->name_l, "NAMESTR:NAME", 236},
        {SameUpper(r->name, a->name, r->name_l), "NAMESTR:NAME", 242},
        {r->label_l == a->label_l, "NAMESTR:LABEL", 245},
        {SameUpper(r->label, a->label, r->label_l), "NAMESTR:LABEL", 251},
        {r->nform_l == a->nform_l, "NAMESTR:NFORM", 254},
        {SameUpper(r->nform, a->nform, r->nform_l), "NAMESTR:NFORM", 260},
        {r->niform_l == a->niform_l, "NAMESTR:NIFORM", 263},
        {SameUpper(r->niform, a->niform, r->niform_l), "NAMESTR:NIFORM", 269},
        {r->npos == a->npos, "NAMESTR:NPOS", 272},
        {r->npos2 == a->npos2, "NAMESTR:NPOS2", 275},
        {r->nipos == a->nipos, "NAMESTR:NIPOS", 278},
        {r->nvar0 == a->nvar0, "NAMESTR:NVAR0", 281},
        {r->nlng == a->nlng, "NAMESTR:NLNG", 284},
        {r->nlng2 == a->nlng2, "NAMESTR:NLNG", 287},
        {r->nprec == a->nprec, "NAMESTR:NPREC", 290},
        {(r->flags & kColFlags) == (a->flags & kColFlags), "NAMESTR:FLAGS", 295},
        {r->nfl == a->nfl, "NAMESTR:NFL", 298},
        {r->nfd == a->nfd, "NAMESTR:NFD", 301},
        {r->nifl == a->nifl, "NAMESTR:NIFL", 304},
        {r->nifd == a->nifd, "NAMESTR:NIFD", 307},
        {r->nscale == a->nscale, "NAMESTR:NSCALE", 310},
        {r->ntattr == a->ntattr, "NAMESTR:NTATTR", 313},
        {r->type == a->type, "NAMESTR:TYPE", 316},
        {r->subtype == a->subtype, "NAMESTR:SUBTYPE", 319},
        {r->sort == a->sort, "NAMESTR:SORT", 322},
        {r->ntype2 == a->ntype2, "NAMESTR:NTYPE2", 325},
    };
    hs_int32_t rc = FirstDifference(ref, app, checks, sizeof checks / sizeof checks[0]);
    if (rc != 0) return rc;
  }
  return 0;
}

// The range test on the length also bounds the comparison; a length below 0 or above U_SNAMELEN
// matches nothing, not even the same length on the other side.
bool SameIndexName(const U_SNAME* a, const U_SNAME* b) {
  return a->len == b->len && a->len >= 0 && a->len <= U_SNAMELEN &&
         strncasecmp(a->name, b->name, (size_t)a->len) == 0;
}

hs_int32_t CheckIndexes(DA_CLUMEM* ref, DA_CLUMEM* app) {
  int32_t n = ref->fid->xoehdr->nindexes;
  if (n != app->fid->xoehdr->nindexes) return DA_ASSERT();
  if (n > 0 && (!ref->fid->allindexes || !app->fid->allindexes)) return DA_ASSERT();
  for (int32_t i = 0; i < n; i++) {
    U_SNAME* rname = &ref->fid->allindexes[i];
    U_SNAME* aname = nullptr;
    // The same position is tried first, since it usually needs no search; otherwise the whole list
    // is scanned. With reference indexes A, B and new ones B, A, the round for A fails at position
    // 0 and finds its partner at k = 1.
    if (SameIndexName(rname, &app->fid->allindexes[i])) {
      aname = &app->fid->allindexes[i];
    } else {
      for (int32_t k = 0; k < n && !aname; k++)
        if (SameIndexName(rname, &app->fid->allindexes[k])) aname = &app->fid->allindexes[k];
    }
    if (!aname) return Reject(ref, app, "INDEX:NAME", 389);
    DA_KEYSTR* rk = nullptr;
    DA_KEYSTR* ak = nullptr;
    hs_int32_t rc = ref->fid->head.mt.queryicb(ref->fid, rname, &rk);
    // A successful code with no key description would lead to a null read below, so it is turned
    // into DA_RC_ASSERT.
    if (rc < 0 || !rk) return PrintError(ref, "INDEX:QUERY", rc < 0 ? rc : DA_RC_ASSERT);
    rc = app->fid->head.mt.queryicb(app->fid, aname, &ak);
    if (rc < 0 || !ak) return PrintError(app, "INDEX:QUERY", rc < 0 ? rc : DA_RC_ASSERT);
    const Check checks[] = {
        {rk->type == ak->type, "INDEX:TYPE", 405},
        {rk->keyflags == ak->keyflags, "INDEX:KEYFLAGS", 408},
        {rk->length == ak->length, "INDEX:LENGTH", 411},
        {rk->nvar == ak->nvar, "INDEX:NVAR", 414},
    };
    rc = FirstDifference(ref, app, checks, sizeof checks / sizeof checks[0]);
    if (rc != 0) return rc;
    // The order of the columns within the key counts. The loop may run to rk->nvar for both sides
    // because the check above has just shown the two counts equal.
    for (int32_t k = 0; k < rk->nvar; k++)
      if (rk->nvar0[k] != ak->nvar0[k]) return Reject(ref, app, "INDEX:NVAR0", 418);
  }
  return 0;
}

hs_int32_t CheckCompression(DA_CLUMEM* ref, DA_CLUMEM* app) {
  const DA_XOEHEAD* r = ref->fid->xoehdr;
  const DA_XOEHEAD* a = app->fid->xoehdr;
  // Only the reference's flag is looked at; for an uncompressed reference the block layout is not
  // compared at all.
  if (!(r->flags & DA_XOE_COMPRESS)) return 0;
  const Check checks[] = {
      {memcmp(r->diskcomp, a->diskcomp, 8) == 0, "TABLE:DISKCOMP", 447},
      {r->blocksize == a->blocksize, "TABLE:IOBLOCKSIZE", 450},
      {r->blockfactor == a->blockfactor, "TABLE:IOBLOCKFACTOR", 453},
  };
  return FirstDifference(ref, app, checks, sizeof checks / sizeof checks[0]);
}

}  // namespace

extern "C" {

// On success the caller holds both the lock and the open until dacluclose. On a failure after the
// argument check, both are given back here and fid and lid are null. The block is cleared first
// without looking at it, so a mem that still holds a table must be closed before it is used again.
hs_int32_t dacluopen(DA_LIB* lp, U_SNAME* name, DA_CLUMEM* mem) {
  if (!lp || !name || !mem) return DA_RC_INVALID;
  memset(mem, 0, sizeof *mem);
  mem->lib = lp;
  mem->ostr.name = *name;
  mem->ostr.lklev = DA_LKMEMBER;
  mem->ostr.mode = DA_OMUTIL;
  mem->ostr.flags = 4;
  mem->ostr.dsorg = 0;
  // The lock comes before the open and uses the same level and mode as the request built above;
  // both unlock calls must repeat these values.
  hs_int32_t rc = lp->mt.lockmem(lp, name, DA_MEMDATA, DA_LKMEMBER, DA_OMUTIL, -1, 0, &mem->lid,
                                 &mem->ownpid);
  if (rc < 0) {
    mem->lid = nullptr;
    return rc;
  }
  rc = lp->mt.openfid(lp, &mem->ostr, &mem->fid);
  // The two flag tests that follow read through fid, so a success code without an open is made a
  // failure first.
  if (rc >= 0 && !mem->fid) rc = DA_ASSERT();
  if (rc >= 0 && (mem->fid->xoehdr->flags & kClusterHeader)) rc = CD_RC_REJECT;
  // A table belongs to one cluster at most: deleting a member-list cluster
  // deletes its tables, which would take them from the other cluster too.
  if (rc >= 0 && (mem->fid->xoehdr->flags & DA_XOE_CLMEMBER)) rc = CD_RC_MEMBER;
  if (rc < 0) {
    // Undone in reverse order: the table is closed while its lock is still held.
    if (mem->fid) mem->fid->head.mt.closefid(mem->fid);
    mem->fid = nullptr;
    lp->mt.unlockmem(lp, mem->lid, DA_LKMEMBER, DA_OMUTIL, -1);
    mem->lid = nullptr;
    return rc;
  }
  return 0;
}

// Both steps are tried even if the first fails, and the code of the last failure is answered. Each
// field is cleared after its step, whether that worked or not, so a second call does nothing and
// answers 0.
hs_int32_t dacluclose(DA_CLUMEM* mem) {
  if (!mem) return DA_RC_INVALID;
  hs_int32_t last = 0;
  if (mem->fid) {
    hs_int32_t rc = mem->fid->head.mt.closefid(mem->fid);
    if (rc != 0) {
      hsprint("dacluclose: DACLOSE failed: Member=%.*s Reason=%s\n", NameLen(mem), Name(mem),
              hsstrer(rc));
      last = rc;
    }
    mem->fid = nullptr;
  }
  if (mem->lid) {
    hs_int32_t rc = mem->lib->mt.unlockmem(mem->lib, mem->lid, DA_LKMEMBER, DA_OMUTIL, -1);
    if (rc != 0) {
      hsprint("dacluclose: DAUNLOCKMEM failed: Member=%.*s Reason=%s\n", NameLen(mem), Name(mem),
              hsstrer(rc));
      last = rc;
    }
    mem->lid = nullptr;
  }
  return last;
}

// The row headers must come first, because the column and index checks count on equal numbers of
// columns and indexes. The first nonzero code stops the chain; CD_RC_REJECT means the tables
// differ, other codes mean that a check could not be made.
hs_int32_t dacluaddcheck(DA_CLUMEM* ref, DA_CLUMEM* app) {
  if (!ref || !app || !ref->fid || !app->fid) return DA_RC_INVALID;
  hs_int32_t rc = CheckXoe(ref, app);
  if (rc == 0) rc = CheckVars(ref, app);
  if (rc == 0) rc = CheckIndexes(ref, app);
  if (rc == 0) rc = CheckCompression(ref, app);
  return rc;
}

}  // extern "C"
