// Members of a cluster: their names, their opens in slot order with the
// cluster row ranges, the creation of a new member with the cluster's
// columns and sort information, the registration of an existing table,
// and the definition and update of the columns on the cluster and its
// members.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dacix.h"
#include "dacl.h"
#include "dacodec.h"
#include "dacol.h"
#include "damem.h"
#include "darc.h"

namespace {

const char kMemNew[] = "CreateNewMem: Unable to create new member.";

// Gives access to the private part of an open table, above all its control block `fcb`. Callers
// that go on to use `fcb` test it for null first.
DA_FIDP* Plain(DA_FID* f) { return reinterpret_cast<DA_FIDP*>(f); }

// The member-table request common to creation and reading: the cluster's
// row header, owner and request vector.
void MemberRequest(CD_FCB* fcb, const U_SNAME* name, int32_t mode, DA_OPNSTR* r) {
  const DA_XOEHEAD* x = &fcb->xoe.xoe;
  // Whatever is not set below stays zero. OpenMemRead relies on this for `flags`, which only
  // CreateFlags fills in.
  memset(r, 0, sizeof *r);
  r->mode = mode;
  r->name = *name;
  r->label = x->label;
  // A label length outside the text buffer counts as no label, so nothing later reads past the
  // buffer.
  if (r->label.len < 0 || r->label.len > (int16_t)sizeof r->label.text) r->label.len = 0;
  r->sysid = x->sysid;
  r->dsorg = x->dsorg;
  r->idxsegsize = x->idxsegsize;
  memcpy(r->dstype, x->dstype, sizeof r->dstype);
  // The member's creator is the cluster's last modifier, not the cluster's creator.
  memcpy(r->who_created, x->who_modified, sizeof r->who_created);
  r->credate = x->credate;
  r->moddate = x->moddate;
  r->semtype = x->semtype;
  memcpy(r->lang, x->lang, sizeof r->lang);
  r->ltype = x->ltype;
  memcpy(r->ds_version, x->ds_version, sizeof r->ds_version);
  memcpy(r->ds_version_comp, x->ds_version_comp, sizeof r->ds_version_comp);
  memcpy(r->client_sysname, x->client_sysname, sizeof r->client_sysname);
  memcpy(r->server_sysname, x->server_sysname, sizeof r->server_sysname);
  r->partsize = x->partsize;
  r->encoding_cei = x->encoding_cei;
  memcpy(r->locale, x->locale, sizeof r->locale);
  if (x->blockgrow > 0) r->blockgrow = x->blockgrow;
  memcpy(r->owner_token, fcb->owner.token, sizeof r->owner_token);
  memcpy(r->rv_120.dsreqv, fcb->reqvec.dsreqv, sizeof r->rv_120.dsreqv);
}

// The open flags and codec fields of a new member.
hs_int32_t CreateFlags(CD_FCB* fcb, DA_OPNSTR* r) {
  const DA_XOEHEAD* x = &fcb->xoe.xoe;
  // Assigned, not or-ed: anything already in `flags` is lost, so this has to run before other
  // flags are added to the request.
  r->flags = DA_OF_F100000;
  if (x->flags & DA_XOE_COMPRESS) {
    r->flags |= DA_OF_COMPRESS;
    memcpy(r->diskcomp, x->diskcomp, sizeof r->diskcomp);
  }
  if (x->flags & DA_XOE_KEPTKEY) {
    char key[12];
    hs_int32_t rc = daxcunkeep(x->zulpw, x->credate, key);
    if (rc != 0) return rc;
    // The key comes back blank-padded to 12 bytes. "AB" followed by ten blanks gives a key length
    // of 2, and an all-blank key gives 0.
    int32_t n = 12;
    while (n > 0 && key[n - 1] == ' ') n--;
    r->flags |= DA_OF_KEEPKEY;
    r->keylen = n;
    memcpy(r->encrypt_key, key, (size_t)n);
    // Clears the local copy of the key. The copy in the request is still needed for the open, and
    // CreateNewMem clears it right after.
    memset(key, 0, sizeof key);
  }
  if (x->flags & DA_XOE_F10) r->flags |= DA_OF_F10000;
  if (x->flags & 0x2000) r->flags |= DA_OF_RANDPATH;
  if (x->flags & DA_XOE_F800) r->flags |= DA_OF_F20000000;
  return 0;
}

// Marks an open member table as a member of a cluster and writes its
// control block.
hs_int32_t MarkMember(DA_FID* mfid) {
  DA_FIDP* mp = Plain(mfid);
  if (!mp->fcb) return DA_RC_UNUSABLE;
  mp->fcb->xoe.xoe.flags |= DA_XOE_CLMEMBER;
  mp->fcb->flags |= DA_FCB_XOE;
  return daflfcb(mp->fcb);
}

// True when a table or cluster of that name exists in the library.
bool Taken(CD_FCB* fcb, U_SNAME* name) {
  int32_t kind = 0;
  // Only a return of 0 counts as found. The kind of object is not looked at, because either kind
  // would occupy the name.
  return dafindds(&fcb->lib->pub, name, &kind) == 0;
}

// Column names as lookups compare them: without case, trailing blanks
// left out.
bool SameColumnName(const DA_NAMESTR* a, const DA_NAMESTR* b) {
  // A null name compares as an empty one. "Age  " and "AGE" both come down to length 3 and match.
  int32_t al = a->name ? a->name_l : 0, bl = b->name ? b->name_l : 0;
  while (al > 0 && a->name[al - 1] == ' ') al--;
  while (bl > 0 && b->name[bl - 1] == ' ') bl--;
  if (al != bl) return false;
  for (int32_t i = 0; i < al; i++)
    if (tolower((unsigned char)a->name[i]) != tolower((unsigned char)b->name[i])) return false;
  return true;
}

// A member's rows are read through the cluster's column records: the
// member's own must agree with them in number, names, types, lengths and
// offsets, or its rows would be read at the wrong places.  Labels and
// formats may differ (they are not what places a value).
bool ColumnsAgree(CD_FCB* fcb, const DA_FID* mfid) {
  const DA_XOEHEAD* x = &fcb->xoe.xoe;
  const DA_XOEHEAD* m = mfid->xoehdr;
  // Equal column counts are established first, because the loop below indexes both arrays with the
  // cluster's count.
  if (m->nvar != x->nvar || m->ioreclen != x->ioreclen) return false;
  if (x->nvar > 0 && (!fcb->vars || !mfid->allvars)) return false;
  for (int32_t i = 0; i < x->nvar; i++) {
    const DA_NAMESTR* c = &fcb->vars[i];
    const DA_NAMESTR* v = &mfid->allvars[i];
    // Columns are compared position by position, so the same columns in another order do not
    // agree.
    if (!SameColumnName(c, v) || c->type != v->type || c->nlng != v->nlng || c->npos != v->npos)
      return false;
  }
  return true;
}

}  // namespace

extern "C" {

// Builds the name of a numbered member and advances the counter. Cluster SALES with number 7 gives
// SALES#007 and leaves 8 in `nextnum`; the highest number is followed by 1. Neither output is
// touched when the input is refused.
hs_int32_t dacdfmem(const U_SNAME* tabname, int32_t* nextnum, U_SNAME* cdfmem) {
  if (!tabname || !nextnum || !cdfmem) return DA_RC_INVALID;
  int32_t len = tabname->len;
  int32_t num = *nextnum;
  if (len < 1 || len > CD_MAXNAME || num < 1 || num > CD_MAXMEMNUM) return DA_RC_ASSERT;
  char buf[U_SNAMELEN + 1];
  int n = snprintf(buf, sizeof buf, "%.*s#%3.3d", (int)len, tabname->name, (int)num);
  // snprintf returns the length it would have needed, so this test also catches a name that was
  // cut off.
  if (n < 1 || n > U_SNAMELEN) return DA_RC_ASSERT;
  memset(cdfmem->name, ' ', sizeof cdfmem->name);
  memcpy(cdfmem->name, buf, (size_t)n);
  cdfmem->len = (int16_t)n;
  *nextnum = num >= CD_MAXMEMNUM ? 1 : num + 1;
  return 0;
}

// Member-list clusters and added tables keep the names they came with, so these are read from the
// slot. Other names are rebuilt from the cluster name and the slot's `realnum`.
hs_int32_t dacmemname(CD_FCB* fcb, int32_t i, U_SNAME* out) {
  DA_CDFHEAD* h = fcb->cdfhdr;
  DA_CDFMEM* m = cdmem(h, i);
  if (CD_KIND(h->flags) == CD_KLIST || (m->flags & CD_MF_ADDED)) {
    *out = m->memname;
    return 0;
  }
  // A copy, because dacdfmem advances the number it is given and the slot's own must not change.
  int32_t num = m->realnum;
  return dacdfmem(&fcb->name, &num, out);
}

hs_int32_t OpenMemRead(CD_FCB* fcb, U_SNAME* name, DA_FID** mfid) {
  DA_OPNSTR r;
  MemberRequest(fcb, name, DA_OMINPUT, &r);
  return daropen(&fcb->lib->pub, &r, mfid);
}

// Fills the run-time entry of each slot, but opens only the members in slots `gmin` to `gmax`, and
// recounts the cluster's rows from those. On an error it returns at once; members opened before it
// stay open and counted in `nmemopen`, which is what CloseMembers works from.
hs_int32_t OpenMembers(CD_FCB* fcb, DA_OPNSTR* ostr, int32_t gmin, int32_t gmax) {
  DA_CDFHEAD* h = fcb->cdfhdr;
  int32_t kind = CD_KIND(h->flags);
  // The request is copied so that the caller's stays as it was. The cluster flag comes off because
  // each member is opened as a table.
  DA_OPNSTR r = *ostr;
  r.flags &= ~(uint32_t)DA_OF_CLUSTER;
  r.gennum_max = 0;
  fcb->nmemopen = 0;
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  // The stored totals are saved in `spare`, rows in bytes 0 to 7 and deleted rows in bytes 8 to
  // 15, before the recount starts from zero.
  memcpy(x->spare, &x->numobs, 8);
  memcpy(x->spare + 8, &x->numdelete, 8);
  x->numobs = 0;
  x->numdelete = 0;
  h->flags &= ~(uint32_t)CD_CF_SAVED;
  char* text = nullptr;
  if (kind == CD_KPART && fcb->rngval) text = (char*)fcb->rngval + fcb->rngval->whOffset;
  for (int32_t i = 0; i < h->genmax; i++) {
    CD_MEM* e = &fcb->memvec[i];
    memset(e, 0, sizeof *e);
    DA_CDFMEM* m = cdmem(h, i);
    e->cmem = m;
    // Numbered from 1; an empty slot, with `gennum` -1, gets 0.
    e->mnum = m->gennum + 1;
    if (kind == CD_KPART && fcb->pbvhdr) {
      e->rngtbl = cdrange(fcb->pbvhdr, i);
      // The texts lie one after another, each ended by a null byte, and the last slot has none:
      // with `genmax` 4, slots 0 to 2 get one. The pointer moves on before the skip below, so that
      // texts and slots stay in step when a slot is not opened.
      if (text && i + 1 < h->genmax) {
        e->whtext = text;
        text += strlen(text) + 1;
      }
    }
    if (m->gennum == -1 || i < gmin || i > gmax) continue;
    hs_int32_t rc = dacmemname(fcb, i, &e->name);
    if (rc == 0) {
      r.name = e->name;
      r.mode = ostr->mode;
      rc = daropen(&fcb->lib->pub, &r, &e->fid);
    }
    if (rc < 0) {
      hsprint("%s Member=%.*s Reason=%s\n", "Open Members: Cluster member open failed:",
              e->name.len, e->name.name, hsstrer(rc));
      e->fid = nullptr;
      return rc == DA_RC_NOTFOUND ? CD_RC_MEMGONE : CD_RC_MEMOPEN;
    }
    if (!ColumnsAgree(fcb, e->fid)) {
      // This member is not yet counted in `nmemopen`, so it is closed here and not left to
      // CloseMembers.
      e->fid->head.mt.closefid(e->fid);
      e->fid = nullptr;
      char what[96];
      snprintf(what, sizeof what, "the columns of its member %.*s disagree with its own", (int)e->name.len,
               e->name.name);
      return dadamaged(fcb->name.name, fcb->name.len, what);
    }
    if (!fcb->refmem) fcb->refmem = e;
    hs_obsno_t n = e->fid->xoehdr->numobs;
    // Ranges follow each other without gaps. Members of 100, 0 and 50 rows get 1 to 100, 101 to
    // 100 and 101 to 150; an empty member has `maxobs` one below `minobs`.
    e->minobs = x->numobs + 1;
    e->maxobs = e->minobs + n - 1;
    x->numobs += n;
    x->numdelete += e->fid->xoehdr->numdelete;
    fcb->nmemopen++;
  }
  return 0;
}

// Closes every open slot member even when one close fails, and returns the last failure. The entry
// is cleared either way, so a failed close is not tried again.
hs_int32_t CloseMembers(CD_FCB* fcb) {
  if (fcb->refCount != 0) DA_ASSERT();
  hs_int32_t last = 0;
  if (!fcb->memvec || !fcb->cdfhdr) return 0;
  for (int32_t i = 0; i < fcb->cdfhdr->genmax && fcb->nmemopen > 0; i++) {
    CD_MEM* e = &fcb->memvec[i];
    if (!e->fid) continue;
    hs_int32_t rc = e->fid->head.mt.closefid(e->fid);
    if (rc != 0) {
      hsprint("CloseFile: DACLOSE failed. Member=%.*s Reason=%s\n", e->name.len, e->name.name,
              hsstrer(rc));
      last = rc;
    }
    e->fid = nullptr;
    fcb->nmemopen--;
  }
  if (fcb->refmem && !fcb->refmem->fid) fcb->refmem = nullptr;
  return last;
}

// With `gennum` -1 this makes the table kept in `glbmem`, otherwise the member for an empty slot.
// Columns, sort information, indexes and the member mark come first, and only a complete table is
// entered in the slot and written to the definition record.
hs_int32_t CreateNewMem(CD_FCB* fcb, int32_t gennum, int32_t memnum) {
  DA_CDFHEAD* h = fcb->cdfhdr;
  DA_LIB* lp = &fcb->lib->pub;
  int32_t kind = CD_KIND(h->flags);
  CD_MEM* e;
  DA_CDFMEM* slot = nullptr;
  if (gennum == -1) {
    if (fcb->name.len < 1 || fcb->name.len > CD_MAXNAMELIST) return DA_ASSERT();
    if (!fcb->glbmem) {
      fcb->glbmem = (CD_MEM*)calloc(1, sizeof(CD_MEM));
      if (!fcb->glbmem) return DA_RC_NOMEM;
    }
    e = fcb->glbmem;
    memset(&e->name, ' ', sizeof e->name);
    // Cluster SALES gives #SALES, length 6.
    e->name.name[0] = '#';
    memcpy(e->name.name + 1, fcb->name.name, (size_t)fcb->name.len);
    e->name.len = (int16_t)(fcb->name.len + 1);
  } else {
    if (gennum < 0 || gennum >= h->genmax || kind == CD_KLIST) return DA_ASSERT();
    e = &fcb->memvec[gennum];
    slot = cdmem(h, gennum);
    if (slot->gennum != -1) return DA_RC_INVALID;
    e->cmem = slot;
    // Member numbers wrap after 999: a number whose table still exists
    // (a member of another slot, or one rolled out and not yet deleted)
    // is passed over.
    int32_t tries = 0;
    for (;;) {
      // Remembered before the call, which advances `nextnum`. If the counter is 12 and #012
      // exists, the next pass takes 13 for `realnum` and leaves the counter at 14.
      int32_t num = h->nextnum;
      hs_int32_t rc = dacdfmem(&fcb->name, &h->nextnum, &e->name);
      if (rc != 0) return rc;
      if (!Taken(fcb, &e->name)) {
        slot->realnum = num;
        break;
      }
      // After this many tries every number has been tested once, so none is free.
      if (++tries >= CD_MAXMEMNUM) {
        hsprint("%s Member %.*s Reason=%s\n", kMemNew, e->name.len, e->name.name,
                hsstrer(DA_RC_EXISTS));
        return DA_RC_EXISTS;
      }
    }
  }
  DA_OPNSTR r;
  MemberRequest(fcb, &e->name, DA_OMOUTPUT, &r);
  hs_int32_t rc = CreateFlags(fcb, &r);
  DA_FID* mfid = nullptr;
  if (rc == 0) rc = daropen(lp, &r, &mfid);
  memset(r.encrypt_key, 0, sizeof r.encrypt_key);
  if (rc < 0 || !mfid) {
    if (rc >= 0) rc = DA_ASSERT();
    hsprint("%s Member %.*s Reason=%s\n", kMemNew, e->name.len, e->name.name, hsstrer(rc));
    return rc;
  }
  e->fid = mfid;
  rc = 0;
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  // A cluster may not have its columns yet; DefineVars then passes them to the open members later.
  if (x->nvar > 0) {
    rc = mfid->head.mt.defvars(mfid, x->nvar, fcb->vars);
    if (rc < 0)
      hsprint("CreateNewMem: DADEFVARS failed. Member=%.*s Reason=%s\n", e->name.len,
              e->name.name, hsstrer(rc));
  }
  if (rc >= 0 && fcb->sort.sort.nvars > 0) {
    rc = mfid->head.mt.setsortinfo(mfid, &fcb->sort.sort);
    if (rc < 0)
      hsprint("%s Member=%.*s Reason=%s\n", "CreateNewMem: DASETSORTINFO failed.", e->name.len,
              e->name.name, hsstrer(rc));
  }
  // The cluster's indexes, before the member takes rows.
  if (rc >= 0 && gennum != -1 && fcb->icbs.next != &fcb->icbs) rc = dacixmember(fcb, mfid, &e->name);
  if (rc >= 0) {
    rc = MarkMember(mfid);
    if (rc < 0)
      hsprint("CreateNewMem: DAFLUSH failed. Member=%.*s Reason=%s\n", e->name.len, e->name.name,
              hsstrer(rc));
  }
  if (rc >= 0) {
    // The table was opened for output to define it; from here on the same handle works in update
    // mode.
    r.mode = DA_OMUPDATE;
    r.flags = 0;
    rc = mfid->head.mt.reopenfid(mfid, &r);
    if (rc < 0)
      hsprint("CreateNewMem: DAREOPEN failed. Member=%.*s Reason=%s\n", e->name.len, e->name.name,
              hsstrer(rc));
  }
  // Kept so that the undo below can restore it.
  int32_t oldhigh = h->genhigh;
  if (rc >= 0 && slot) {
    slot->gennum = gennum;
    if (gennum > h->genhigh) h->genhigh = gennum;
    rc = dacwrcdf(fcb);
    if (rc < 0) {
      hsprint("CreateNewMem: CDFHEAD write failed. Member=%.*s Reason=%s\n", e->name.len,
              e->name.name, hsstrer(rc));
    } else if (kind == CD_KPART && fcb->pbvhdr) {
      DA_RANGEVALS* rv = cdrange(fcb->pbvhdr, gennum);
      rv->partnum = gennum;
      rv->range[0].op = 1;
      rv->range[1].op = 1;
      rc = dacwrpbv(fcb);
      if (rc < 0)
        hsprint("CreateNewMem: CDFPBVHEAD write failed. Member=%.*s Reason=%s\n", e->name.len,
                e->name.name, hsstrer(rc));
    }
  }
  if (rc < 0) {
    // Undo: the table made here goes again and the slot stays empty.
    if (slot) {
      slot->gennum = -1;
      h->genhigh = oldhigh;
      if (kind == CD_KPART && fcb->pbvhdr) {
        DA_RANGEVALS* rv = cdrange(fcb->pbvhdr, gennum);
        rv->partnum = 0;
        rv->range[0].op = 0;
        rv->range[1].op = 0;
      }
    }
    // Closed before it is deleted. `nextnum` is not set back, so the next attempt starts from a
    // later number.
    hs_int32_t crc = mfid->head.mt.closefid(mfid);
    if (crc != 0)
      hsprint("%s %.*s Reason=%s\n", "CreateNewMem: Unable to close member table", e->name.len,
              e->name.name, hsstrer(crc));
    e->fid = nullptr;
    hs_int32_t drc = damdfdel(lp, &e->name);
    if (drc != 0)
      hsprint("%s %.*s Reason=%s\n", "CreateNewMem: Unable to delete member table", e->name.len,
              e->name.name, hsstrer(drc));
    return rc;
  }
  // The new member has no rows, so its range is empty: with 150 rows in the cluster it is 151 to
  // 150.
  e->minobs = x->numobs + 1;
  e->maxobs = x->numobs;
  e->mnum = memnum;
  e->rngtbl = (slot && kind == CD_KPART && fcb->pbvhdr) ? cdrange(fcb->pbvhdr, gennum) : nullptr;
  e->whtext = nullptr;
  e->made = 1;
  // The `glbmem` table is not counted, since CloseMembers counts down over slots only.
  if (slot) fcb->nmemopen++;
  return 0;
}

// Registers the table in memory and marks the table itself; adding its rows to the totals and
// writing the cluster's records is left to the caller. If marking fails the slot is already
// filled, which is why dacappend looks at the slot to decide whether to undo.
hs_int32_t AppendMember(CD_FCB* fcb, DA_FID* mfid, int32_t slot) {
  DA_CDFHEAD* h = fcb->cdfhdr;
  if (!mfid || slot < 0 || slot >= h->genmax) return DA_RC_INVALID;
  DA_CDFMEM* m = cdmem(h, slot);
  if (m->gennum != -1) return DA_RC_INVALID;
  DA_FIDP* mp = Plain(mfid);
  if (!mp->fcb) return DA_RC_UNUSABLE;
  CD_MEM* e = &fcb->memvec[slot];
  e->fid = mfid;
  e->cmem = m;
  e->name = mp->fcb->name;
  // The name is stored together with CD_MF_ADDED, which makes dacmemname use it instead of
  // building a numbered one.
  m->memname = e->name;
  m->gennum = slot;
  m->flags |= CD_MF_ADDED;
  if (slot > h->genhigh) h->genhigh = slot;
  fcb->nmemopen++;
  if (!fcb->refmem) fcb->refmem = e;
  return MarkMember(mfid);
}

// Sets the columns once, on a cluster that has none and at least one reference member. The
// cluster's header is changed only after the members have accepted the columns.
hs_int32_t DefineVars(DA_FID* fid, int32_t nvars, DA_NAMESTR* vars) {
  CD_FCB* fcb = cdfidp(fid)->fcb;
  DA_CDFHEAD* h = fcb->cdfhdr;
  int32_t kind = CD_KIND(h->flags);
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  if (!fcb->refmem) return DA_RC_ASSERT;
  if (x->nvar != 0) return DA_RC_INVALID;
  int64_t* links = fcb->dshdr.links;
  hs_int32_t rc = 0;
  if (!fcb->phdl) {
    rc = dastrpini(fcb->cdfd, UpdatePool, fcb, &fcb->phdl);
    if (rc != 0) return rc;
    links[CD_LINK_STRP] = fcb->phdl->offset;
    fcb->flags |= CD_DSF;
  }
  DA_NAMESTR* stored = nullptr;
  int64_t obslen = 0, nameOff = -1;
  uint32_t oflags = 0;
  rc = dastv7nam(fcb->phdl, vars, nvars, &stored, &obslen, &nameOff, &oflags);
  if (rc != 0) return rc;
  if (obslen == 0) {
    free(stored);
    return DA_RC_INVALID;
  }
  // The members first: the cluster takes the columns only when its
  // reference member agrees.
  CD_MEM* ref = nullptr;
  if (kind == CD_KLIST) {
    // Listed tables already have their columns, so nothing is defined on them and slot 0 serves as
    // the reference.
    ref = &fcb->memvec[0];
  } else {
    // A CD_KPART cluster passes the columns to all its open members, any other kind only to slot
    // 0. The last member reached becomes the reference.
    int32_t last = kind == CD_KPART ? h->genmax - 1 : 0;
    for (int32_t i = 0; i <= last; i++) {
      CD_MEM* e = &fcb->memvec[i];
      if (!e->fid) continue;
      rc = e->fid->head.mt.defvars(e->fid, nvars, vars);
      if (rc < 0) {
        free(stored);
        return rc;
      }
      ref = e;
    }
  }
  // The observation length computed for the cluster must equal the member's, or rows would not fit
  // the cluster's column records.
  if (!ref || !ref->fid || obslen != ref->fid->xoehdr->obslen) {
    free(stored);
    return DA_RC_ASSERT;
  }
  const DA_XOEHEAD* mx = ref->fid->xoehdr;
  // From here the block holds the column array, so the early-exit frees above no longer apply.
  fcb->vars = stored;
  links[CD_LINK_VARS] = nameOff;
  fcb->flags |= CD_DSF;
  x->flags |= oflags;
  // Sizes are copied from the reference member, not computed again, so the cluster describes its
  // rows as the member does.
  x->nvar = mx->nvar;
  x->odsreclen = mx->odsreclen;
  x->ioreclen = mx->ioreclen;
  x->obslen = mx->obslen;
  x->blocksize = mx->blocksize;
  x->blockfactor = mx->blockfactor;
  x->partsize = mx->partsize;
  x->partfactor = mx->partfactor;
  x->idxsegsize = mx->idxsegsize;
  fcb->flags |= CD_XOE;
  rc = dacflush(fcb);
  fid->blocksize = x->blocksize;
  fid->blockfactor = x->blockfactor;
  fid->vars = fcb->vars;
  fid->allvars = fcb->vars;
  return rc;
}

hs_int32_t UpdateVars(DA_FID* fid, int32_t nvars, DA_NAMESTR* vars) {
  CD_FCB* fcb = cdfidp(fid)->fcb;
  DA_CDFHEAD* h = fcb->cdfhdr;
  if (CD_KIND(h->flags) == CD_KLIST) return DA_RC_NOTSUPP;
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  if (nvars < 0 || (nvars > 0 && !vars)) return DA_RC_INVALID;
  // All column numbers, counted from 1, are checked before anything changes, so a bad one leaves
  // members and cluster untouched.
  for (int32_t i = 0; i < nvars; i++)
    if (vars[i].nvar0 < 1 || vars[i].nvar0 > x->nvar) return DA_RC_INVALID;
  hs_int32_t result = 0;
  for (int32_t i = 0; i < h->genmax && fcb->nmemopen > 0; i++) {
    CD_MEM* e = &fcb->memvec[i];
    if (!e->fid) continue;
    hs_int32_t rc = e->fid->head.mt.defvars(e->fid, nvars, vars);
    if (rc < 0) {
      // A failing member is flagged and the others are still updated; the last failure is
      // returned.
      cdmem(h, i)->flags |= CD_MF_VARFAIL;
      fcb->flags |= CD_CDF;
      result = rc;
    }
  }
  // The cluster's own records are updated even if a member failed, with CD_CF_VARFAIL noting a
  // failure here.
  for (int32_t i = 0; i < nvars; i++) {
    hs_int32_t rc = fcb->phdl ? daupv7nam(fcb->phdl, fcb->dshdr.links[CD_LINK_VARS], fcb->vars,
                                          &vars[i])
                              : DA_RC_ASSERT;
    if (rc != 0) {
      h->flags |= CD_CF_VARFAIL;
      fcb->flags |= CD_CDF;
      result = rc;
    }
  }
  // Writes the changes and the failure flags. If this fails the cluster is marked unusable, and
  // that result replaces any earlier one.
  if (dacflush(fcb) != 0) {
    fcb->flags |= CD_UNUSABLE;
    result = DA_RC_UNUSABLE;
  }
  return result;
}

// Copies the cluster's type and label into the member's header in memory; nothing is written here.
hs_int32_t SyncXOE(DA_FID* fid, DA_FID* mfid) {
  CD_FCB* fcb = cdfidp(fid)->fcb;
  DA_FIDP* mp = Plain(mfid);
  if (!mp->fcb) return DA_RC_UNUSABLE;
  DA_XOEHEAD* mx = &mp->fcb->xoe.xoe;
  memcpy(mx->dstype, fcb->xoe.xoe.dstype, sizeof mx->dstype);
  mx->label = fcb->xoe.xoe.label;
  return 0;
}

// Does the same for the owner token, again in memory only.
hs_int32_t SyncOwner(DA_FID* fid, DA_FID* mfid) {
  CD_FCB* fcb = cdfidp(fid)->fcb;
  DA_FIDP* mp = Plain(mfid);
  if (!mp->fcb) return DA_RC_UNUSABLE;
  memcpy(mp->fcb->owner.token, fcb->owner.token, DA_TOKENLEN);
  return 0;
}

}  // extern "C"
