// The B-tree index types: type 1, one small tree per segment of rows in the
// main component, and type 4, one global tree in the global component.
// Create, append-open and read-open of a component, and the build slots
// (add, sorted add, finish, abort, delete, update, flush, find) with the
// component's refresh callback and the read handle's close.
//
// Locking: the component lock (the DB handle's lock slot) brackets each
// open's second phase, each insert, the whole delete and the refresh.  A
// build handle is used by one thread.
#include <cstdlib>
#include <cstring>

#include "daopn.h"
#include "damdf.h"
#include "ixbtp.h"
#include "ixtype.h"
#include "op.h"

extern "C" {
static hs_int32_t ixbtresync(IX_INDEX_T* ix, int32_t flag);
}

namespace {

const int64_t kGlobalSegsize = INT64_MAX;
// WHERE thread numbers that keep a private handle between segment terms.
const uint32_t kKeptHandles = 64;

// An integer option, or dflt when the block or the option is absent or 0.
// *present becomes 0 when there is no option block at all.
uint32_t OptionOr(const char* name, uint32_t dflt, uint32_t* present) {
  int32_t v = 0;
  int32_t rc = opgetop(opgtgbl(), name, &v, nullptr);
  if (present && rc == -24) *present = 0;
  if (rc != 0 || v <= 0) return dflt;
  return (uint32_t)v;
}

void FillInfo(BTREEINFO* info, uint32_t openmode, const IX_HEADER_D* header) {
  memset(info, 0, sizeof *info);
  uint32_t present = 1;
  info->flags = 1;
  if (openmode == BT_OM_READ)
    info->cachesize = OptionOr("INDEX_MAXMEMORY", 0, nullptr);
  else
    info->cachesize = OptionOr("INDEX_READSIZE", 8388608, nullptr);
  info->psize = OptionOr("BTREE_PAGESIZE", 8192, &present);
  info->segsize = header->segment_size;
  info->segcount = 1;
  info->openmode = openmode;
  info->options_present = present;
}

hs_int32_t MapOpen(int rc) {
  if (rc == 0) return 0;
  if (rc == BT_OPEN_VERSION) return IXBT_RC_VERSION;
  if (rc == BT_OPEN_KEYSIZE) return IXBT_RC_KEYSIZE;
  return IXBT_RC_OPEN;
}

// Phase 0, then phase 1 under the lock of mode lk.  The handle is released
// on a failure of phase 1.
int OpenTwoPhase(DA_IDX* iid, uint32_t mode, BTREEINFO* info, IX_HEADER_D* header, int32_t lk,
                 DB** out) {
  DB* db = nullptr;
  *out = nullptr;
  int rc = __bt_open(iid, mode, info, header, &db, 0);
  if (rc != 0) return rc;
  rc = db->lock(db, lk);
  if (rc == 0) {
    rc = __bt_open(iid, mode, info, header, &db, 1);
    int urc = db->lock(db, DA_IDXUNLK);
    if (rc == 0 && urc != 0) rc = -1;
  }
  if (rc != 0) {
    __bt_close(db, -1, nullptr, 1);
    return rc;
  }
  *out = db;
  return 0;
}

hs_int32_t TrnTbl(void* priv, hs_trntbl_t* table, int32_t direction) {
  return __bt_trntbl((DB*)priv, table, direction);
}

void FillBuild(IX_SPECIFIC_T* sp, DB* db, int32_t type, bool append) {
  sp->ix_private = db;
  sp->add = ixbtadd;
  sp->srtadd = ixbtsrtadd;
  sp->bucketadd = ixbtadd;
  sp->finish = ixbtfin;
  sp->abort = ixbtabt;
  if (type == IX_GLOBAL_BTREE)
    sp->del = ixbtdel;
  else if (append)
    sp->del = ixbtnu2;
  if (append) {
    sp->update = ixbtupd;
    sp->flush = ixbtflu;
    sp->trunc = ixbttrunc;
  }
  sp->trntbl = TrnTbl;
  sp->find = ixbtprb;
}

// Opens the append session when the handle has none.
hs_int32_t EnsureSession(DB* db) {
  if (db->current_op == BT_OP_NEWFILE || db->current_op == BT_OP_APPEND) return 0;
  if (__bt_meta_prep(db) != 0) return IXBT_RC_META;
  if (__bt_meta_append(db) != 0) return IXBT_RC_APPEND;
  return 0;
}

hs_int32_t Flush(DB* db) {
  int rc = __bt_flush(db);
  return rc == BT_RC_SPLIT ? 0 : rc;
}

int KeyCmp(DB* db, const void* a, const void* b) {
  BTREE* t = db->internal;
  return BT_KCMP(t, a, b, t->keylen);
}

// Whether the key of the next row goes in by the sorted append (mode
// R_SETCURSOR) rather than by search.  A tree being created whose keys carry
// their rows and may repeat (no probe for a taken key comes between two
// adds) is often filled in key order: a table written sorted on its key.
// A key at or after the entry put last, while that entry ends the tree,
// belongs right after it: the append puts it there on the leaf held since,
// without the page lookup and the compare of the ordered-insert path.  With
// no leaf held the append searches as a put does (and holds the leaf it
// fills).  A key that sorts before the held entry releases the leaf and is
// put by search.  Either way every key lands where a put would place it and
// a full leaf splits by the same path: the pages are those of puts.
bool SortedNext(DB* db, const void* key) {
  BTREE* t = db->internal;
  t->bt_put_known = 0;
  if (!(t->bt_openmode & BT_OM_CREATE) || !ixbt_keyrow(db) || !(t->bt_bflags & 1u)) return false;
  PAGE* h = t->bt_fastpath_h;
  if (!h || t->bt_bcursor_put.pgno == 0) return true;
  const uint32_t last = t->bt_bcursor_put.index;
  if (h->nextpg == 0 && last + 1 == NEXTINDEX(h)) {
    DBT plain{const_cast<void*>(key), t->keylen};
    EPG e{h, (indx_t)last};
    const int c = __bt_cmp(t, &plain, &e);
    if (c >= 0) {
      // The append's own test against the same entry is answered here.
      t->bt_put_known = c == 0 ? 1 : 2;
      t->bt_put_known_at = t->bt_bcursor_put;
      return true;
    }
  }
  bt_drop_hyfast(t);
  return false;
}

// A key in order goes straight after the last entry of the held leaf
// when it has room (the put's own sorted append, without the general put):
// a tree loaded in key order fills its leaves at the cost of a copy a key.
bool HeldAppend(DB* db, const void* key, hs_obsno_t obsno) {
  BTREE* t = db->internal;
  if (!(t->bt_bflags & 1u)) return false;
  return __bt_append_held(db, key, obsno) == 1;
}

}  // namespace

extern "C" {

hs_int32_t ixbtrcr(IX_HEADER_D* header, DA_FID* fid, DA_IDX* iid, uint32_t options,
                   int32_t datalen, IX_SPECIFIC_T* specific) {
  if (!header || !fid || !fid->xoehdr || !iid || !specific) return IX_RC_FAIL;
  bool global = header->type == IX_GLOBAL_BTREE;
  // The component header keeps the table's segment size (an append open
  // checks it); only the tree itself takes one segment for the whole table.
  IX_HEADER_D h = *header;
  BTREEINFO info;
  FillInfo(&info, BT_OM_CREATE, &h);
  if (global) info.segsize = kGlobalSegsize;
  if (global && (options & IX_OPT_UNIQUE)) info.flags = 0;
  info.noequals = global ? ((options & 0x10) ? 1u : (fid->fidflags & 0x1u)) : 1u;
  info.dsize = (uint32_t)datalen;
  info.sorted = (options & 0x40) ? 1 : 0;
  DB* db = nullptr;
  hs_int32_t rc = MapOpen(OpenTwoPhase(iid, BT_OM_CREATE, &info, &h, DA_IDXLKWR, &db));
  if (rc != 0) return rc;
  db->ds_numobs = fid->xoehdr->numobs;
  db->create = 1;
  FillBuild(specific, db, header->type, false);
  return 0;
}

hs_int32_t ixbtrap(IX_HEADER_D* header, DA_IDX* iid, IX_SPECIFIC_T* specific, DA_FID* fid,
                   U_SNAME*, uint32_t options) {
  if (!header || !fid || !fid->xoehdr || !iid || !specific) return IX_RC_FAIL;
  bool global = header->type == IX_GLOBAL_BTREE;
  IX_HEADER_D h = *header;
  BTREEINFO info;
  FillInfo(&info, BT_OM_APPEND, &h);
  if (global) info.segsize = kGlobalSegsize;
  if (global && (options & IX_OPT_UNIQUE)) info.flags = 0;
  info.sorted = (options & 0x40) ? 1 : 0;
  DB* db = nullptr;
  int orc = OpenTwoPhase(iid, BT_OM_APPEND, &info, &h, DA_IDXLKWR, &db);
  if (orc != 0) return orc == BT_OPEN_VERSION ? IXBT_RC_VERSION : IXBT_RC_OPEN;
  db->next_append = fid->xoehdr->numobs + 1;
  __bt_set_commit(db);
  FillBuild(specific, db, header->type, true);
  iid->anchor = db;
  iid->refreshcb = ixbtrfr;
  return 0;
}

hs_int32_t ixbtrof(IX_INDEX_T* ix, IX_HEADER_D* header, DA_IDX* iid) {
  if (!ix || !header || !iid) return IX_RC_FAIL;
  BTREEINFO info;
  FillInfo(&info, BT_OM_READ, header);
  DB* db = nullptr;
  hs_int32_t rc = MapOpen(OpenTwoPhase(iid, BT_OM_READ, &info, header, DA_IDXLKRD, &db));
  if (rc == IXBT_RC_KEYSIZE) rc = IXBT_RC_OPEN;
  if (rc != 0) return rc;
  if (__bt_load_desc(db) != 0) {
    __bt_close(db, -1, nullptr, 1);
    return IXBT_RC_CATALOG;
  }
  // Private handles kept between the terms of one segment, one per WHERE
  // thread (threads numbered beyond the slots make one per term).
  if (header->type != IX_GLOBAL_BTREE && ixbt_segkeep_init(db, kKeptHandles) != 0) {
    __bt_close(db, -1, nullptr, 1);
    return IX_RC_NOMEM;
  }
  ix->ix_private = db;
  IX_INDEXFP_T* f = &ix->fp;
  f->close = ixbtclo;
  f->count = ixbtcnt;
  f->initseg = header->type == IX_GLOBAL_BTREE ? ixbtgseg : ixbtseg;
  f->gsetpnt = ixbtstp;
  f->ggetpnt = ixbtgtp;
  f->resynch = ixbtresync;
  iid->anchor = db;
  iid->refreshcb = ixbtrfr;
  return 0;
}

hs_int32_t ixbtadd(void* priv, const void* key, hs_obsno_t obsno, int32_t) {
  DB* db = (DB*)priv;
  if (!db) return IX_RC_FAIL;
  hs_int32_t rc = EnsureSession(db);
  if (rc != 0) return rc;
  if (obsno < db->next_append) return IXBT_RC_ORDER;
  BTREE* t = db->internal;
  // The lock calls do nothing for a component without a lock operation
  // (the common case): they are left out, two calls less per row.
  const bool locked = db->file_handle && db->file_handle->mt.lockidx;
  // Rows skipped since the last add count toward their segment trees.
  if (obsno > db->next_append) {
    if (locked && db->lock(db, DA_IDXLKWR) != 0) return IXBT_RC_INSERT;
    int prc = 0;
    while (db->next_append < obsno) {
      if ((prc = db->put(db, nullptr, nullptr, R_NOKEY)) != 0) break;
      db->next_append++;
    }
    int urc = locked ? db->lock(db, DA_IDXUNLK) : 0;
    if (prc != 0 || (urc != 0 && urc != BT_RC_SPLIT)) return IXBT_RC_INSERT;
  }
  int64_t row = obsno;
  DBT k{const_cast<void*>(key), t->keylen};
  DBT d{&row, 8};
  db->next_append = obsno + 1;
  if (locked && db->lock(db, DA_IDXLKWR) != 0) {
    db->next_append--;
    return IXBT_RC_INSERT;
  }
  int prc;
  if (!key) {
    prc = db->put(db, nullptr, nullptr, R_NOKEY);
  } else if (HeldAppend(db, key, obsno)) {
    prc = 0;
  } else if (SortedNext(db, key)) {
    // The append takes the key followed by its row as the tree stores them.
    char* x = t->bt_extended_key;
    memcpy(x, key, t->keylen);
    ixbt_data(db, obsno, (unsigned char*)x + t->keylen);
    DBT xk{x, t->keylen};
    DBT xd{x + t->keylen, 8};
    prc = db->put(db, &xk, &xd, R_SETCURSOR);
  } else {
    prc = db->put(db, &k, &d, R_PUT);
  }
  int urc = locked ? db->lock(db, DA_IDXUNLK) : 0;
  if (prc == 0 && urc != 0 && urc != BT_RC_SPLIT) prc = -1;
  if (prc != 0) {
    db->next_append--;
    return prc == 1 ? IXBT_RC_TAKEN : IXBT_RC_INSERT;
  }
  return 0;
}

// The key record's row is taken as given (obsno); a tree whose keys carry
// the row number reads it from the 8 bytes after the key, so the record is
// copied when those bytes say otherwise.
hs_int32_t ixbtsrtadd(void* priv, const void* key, hs_obsno_t obsno, int32_t) {
  DB* db = (DB*)priv;
  if (!db) return IX_RC_FAIL;
  hs_int32_t rc = EnsureSession(db);
  if (rc != 0) return rc;
  BTREE* t = db->internal;
  unsigned char data[8];
  ixbt_data(db, obsno, data);
  char* copy = nullptr;
  const void* k = key;
  if (key && ixbt_keyrow(db) && memcmp((const char*)key + t->keylen, data, 8) != 0) {
    copy = (char*)malloc((size_t)t->keylen + 8);
    if (!copy) return IX_RC_NOMEM;
    memcpy(copy, key, t->keylen);
    memcpy(copy + t->keylen, data, 8);
    k = copy;
  }
  DBT kd{const_cast<void*>(k), t->keylen};
  DBT dd{data, 8};
  db->next_append++;
  bool locked = db->file_handle && db->file_handle->mt.lockidx;
  int prc = 0;
  if (locked && db->lock(db, DA_IDXLKWR) != 0) prc = -1;
  if (prc == 0) prc = key ? db->put(db, &kd, &dd, R_SETCURSOR) : db->put(db, nullptr, nullptr, R_NOKEY);
  if (locked) {
    int urc = db->lock(db, DA_IDXUNLK);
    if (prc == 0 && urc != 0 && urc != BT_RC_SPLIT) prc = -1;
  }
  free(copy);
  if (prc != 0) {
    db->next_append--;
    return prc == 1 ? IXBT_RC_TAKEN : IXBT_RC_INSERT;
  }
  return 0;
}

hs_int32_t ixbtfin(void* priv, DA_KEYSTAT* stats) {
  DB* db = (DB*)priv;
  if (!db) return IX_RC_FAIL;
  hs_int32_t rc1 = 0;
  if (db->create == 1 && db->next_append <= db->ds_numobs)
    rc1 = ixbtadd(db, nullptr, db->ds_numobs, 0);
  hs_int32_t rc2 = db->close(db, -1, stats, 1) != 0 ? IXBT_RC_CLOSE : 0;
  return rc1 ? rc1 : rc2;
}

hs_int32_t ixbtabt(void* priv) {
  DB* db = (DB*)priv;
  if (!db) return IX_RC_FAIL;
  return db->abort(db) != 0 ? IXBT_RC_ABORT : 0;
}

hs_int32_t ixbtdel(void* priv, const void* key, hs_obsno_t obsno) {
  DB* db = (DB*)priv;
  if (!db || !key) return IX_RC_FAIL;
  int frc = Flush(db);
  if (frc != 0) return frc;
  if (db->lock(db, DA_IDXLKWR) != 0) return IX_RC_FAIL;
  BTREE* t = db->internal;
  uint32_t L = t->keylen;
  DBT sk;
  if (db->extended_key) {
    memcpy(db->extended_key, key, L);
    ixbt_put_be(obsno, (unsigned char*)db->extended_key + L);
    sk = DBT{db->extended_key, (size_t)L + 8};
    db->extended_compare = 1;
  } else {
    sk = DBT{const_cast<void*>(key), L};
  }
  DBT k = sk, d;
  int32_t exact = 0;
  bool others = false, found = false;
  int rc = db->seq(db, &k, &d, R_CURSOR, &exact);
  while (rc == 0 && KeyCmp(db, k.data, key) == 0) {
    if (ixbt_row(db, d.data) == obsno) {
      found = true;
      break;
    }
    others = true;
    rc = db->seq(db, &k, &d, R_NEXT, &exact);
  }
  if (!found) {
    db->extended_compare = 0;
    db->lock(db, DA_IDXUNLK);
    if (rc < 0) return IX_RC_FAIL;
    DA_KEYSTR* ks = db->file_handle ? db->file_handle->keystr : nullptr;
    return ks && (ks->keyflags & IX_KF_NOMISS) ? 0 : IX_RC_FAIL;
  }
  if (db->del(db, nullptr, R_CURSOR) != 0) {
    db->lock(db, DA_IDXUNLK);
    db->extended_compare = 0;
    return IX_RC_FAIL;
  }
  db->extended_compare = 0;
  if (db->sync(db, 0) != 0) {
    db->lock(db, DA_IDXUNLK);
    return IX_RC_FAIL;
  }
  if (!others) {
    // The last row of the key lowers the distinct-key count.
    k = DBT{const_cast<void*>(key), L};
    rc = db->seq(db, &k, &d, R_CURSOR, &exact);
    if (rc < 0) {
      db->lock(db, DA_IDXUNLK);
      return IX_RC_FAIL;
    }
    if (rc == 1 || KeyCmp(db, k.data, key) != 0) __bt_decrement_unique_count(db);
  }
  db->lock(db, DA_IDXUNLK);
  return 0;
}

hs_int32_t ixbtnu2(void*, const void*, hs_obsno_t) { return 0; }

hs_int32_t ixbtupd(void* priv, const void* oldkey, const void* newkey, hs_obsno_t obsno) {
  DB* db = (DB*)priv;
  if (!db) return IX_RC_FAIL;
  int rc = __bt_update(db, oldkey, newkey, obsno);
  return rc == 0 || rc == BT_RC_SPLIT ? 0 : IXBT_RC_UPDATE;
}

hs_int32_t ixbtflu(IX_HEADER_D*, DA_IDX*, IX_SPECIFIC_T* specific, DA_FID*, U_SNAME*) {
  if (!specific || !specific->ix_private) return IX_RC_FAIL;
  int rc = __bt_flush((DB*)specific->ix_private);
  return rc == 0 || rc == BT_RC_SPLIT ? rc : IXBT_RC_FLUSH;
}

// Whether the key is free for row obsno: 0, or 0x80000523 with the row that
// holds it.  Rows are compared as numbers, whatever the tree's data form.
hs_int32_t ixbtprb(void* priv, const void* key, hs_obsno_t obsno, hs_obsno_t* found) {
  DB* db = (DB*)priv;
  if (!db || !key) return IX_RC_FAIL;
  int frc = Flush(db);
  if (frc != 0) return frc;
  BTREE* t = db->internal;
  DBT k{const_cast<void*>(key), t->keylen}, d;
  int32_t exact = 0;
  int rc = db->seq(db, &k, &d, R_CURSOR, &exact);
  while (rc == 0 && KeyCmp(db, k.data, key) == 0) {
    hs_obsno_t row = ixbt_row(db, d.data);
    if (obsno == 0 || row != obsno) {
      if (found) *found = row;
      return IXBT_RC_TAKEN;
    }
    rc = db->seq(db, &k, &d, R_NEXT, &exact);
  }
  return 0;
}

// Cuts a global tree back to row obsno: the keys of later rows go and the
// next add resumes at obsno + 1.  A segmented tree is not cut back.
hs_int32_t ixbttrunc(void* priv, hs_obsno_t obsno) {
  DB* db = (DB*)priv;
  if (!db || obsno < 0 || !F_ISSET(db->internal, B_GLOBAL)) return IX_RC_FAIL;
  if (Flush(db) != 0) return IXBT_RC_FLUSH;
  if (db->lock(db, DA_IDXLKWR) != 0) return IX_RC_FAIL;
  int rc = __bt_truncate(db, obsno);
  int urc = db->lock(db, DA_IDXUNLK);
  return rc == 0 && (urc == 0 || urc == BT_RC_SPLIT) ? 0 : IX_RC_FAIL;
}

hs_int32_t ixbtrfr(DA_IDX* iid, void*) {
  DB* db = iid ? (DB*)iid->anchor : nullptr;
  if (!db) return IX_RC_FAIL;
  db->lock(db, DA_IDXLKRD);
  int rc = __bt_reread(db);
  db->lock(db, DA_IDXUNLK);
  if (rc == 0) F_SET(db->internal, B_REREAD);
  return rc == 0 ? 0 : rc == BT_OPEN_VERSION ? IXBT_RC_VERSION : IXBT_RC_OPEN;
}

static hs_int32_t ixbtresync(IX_INDEX_T* ix, int32_t flag) { return __bt_resync(ix, flag); }

hs_int32_t ixbtclo(IX_INDEX_T* ix) {
  if (!ix || !ix->ix_private) return IX_RC_FAIL;
  DB* db = (DB*)ix->ix_private;
  ixbt_range_free(db);
  ixbt_segkeep_free(db);
  if (db->close(db, -1, nullptr, 1) != 0) return IXBT_RC_CLOSE;
  ix->ix_private = nullptr;
  DA_IDX* iid = ix->iid;
  hs_int32_t rc = 0;
  if (iid) {
    iid->anchor = nullptr;
    iid->refreshcb = nullptr;
    if (iid->mt.closeidx) rc = iid->mt.closeidx(iid, DA_IDXIGNORE);
  }
  ixfreeindex(ix);
  return rc;
}

int ix_damage_status(hs_int32_t rc) {
  return rc == IXBT_RC_READ || rc == IXBT_RC_VERSION || rc == IXBT_RC_META || rc == IXBT_RC_OPEN ||
         rc == IXBT_RC_CATALOG || rc == IXBT_RC_SEGREAD || rc == IX_RC_DAMAGED ||
         rc == IX_RC_SHORT;
}

}  // extern "C"
