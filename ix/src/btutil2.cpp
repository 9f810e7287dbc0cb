// Segment trees and sessions: the append session that builds one tree per
// segment at the end of the file and records it in the catalog, the update
// session that moves a tree to the end of the file and back, the commit of
// both, the rollback at close, the running smallest and largest keys and
// the translation-table page.
//
// Commit order of an append: every dirty tree page first (ascending), then
// a new catalog page, then the page that points at the new entry (the meta
// page or the previous catalog page).  A crash before the last write leaves
// the catalog without the tree.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "btint.h"
#include "ixbld.h"

namespace {

// Splits an index into trees that each cover a fixed run of rows, so a row number divided by the
// segment size gives its tree. An append runs __bt_meta_prep, which walks the catalog to its last
// page, then __bt_meta_append, which opens a new tree or the unfinished last one, then
// __bt_stop_append, which records it through __bt_meta_addtree. An update keeps its tree open
// between calls until the next update or a flush commits it. Both work on the tree at bt_root and
// share the buffer segoverflow1, so one session must end before the other starts. With B_GLOBAL a
// single tree is changed in place.
const char kMod[] = "btutil2";

// Entries that fit a catalog page of its own (CN) and the catalog part of the meta page (C0); the
// segment arithmetic in __bt_update rests on both.
inline uint32_t CN(BTREE* t) { return BT_CN(t->bt_psize); }
inline uint32_t C0(BTREE* t) { return BT_C0(t->bt_psize); }

// The component's own lock, without the session flush of the unlock.
hs_int32_t CompUnlock(DB* db) {
  // A component without a lock function counts as unlocked, and DA_RC_IDXCHANGED is turned into
  // success.
  DA_IDX* c = db->file_handle;
  if (!c || !c->mt.lockidx) return 0;
  hs_int32_t rc = c->mt.lockidx(c, DA_IDXUNLK);
  return rc == DA_RC_IDXCHANGED ? 0 : rc;
}

// Reads catalog page pg into buf and checks its capacity.
int ReadCatalog(BTREE* t, char* buf, pgno_t pg) {
  // Page 0 is the meta page, so a catalog number of 0 can only mean that there is no page.
  if (pg == 0) return hs_trace_error(kMod, 1, -1);
  int rc = mpool_read(t->bt_mp, buf, pg);
  if (rc != 0) return rc;
  BTSEGPAGE* s = (BTSEGPAGE*)buf;
  // The entries are indexed by m_curindex later, so a count beyond the capacity must stop here; a
  // count equal to it is a full page.
  if (s->m_maxindex != CN(t) || s->m_curindex > s->m_maxindex)
    return hs_trace_error(kMod, 2, -1);
  return 0;
}

// Releases the pinned read page and forgets the cursor.
void DropCursor(BTREE* t) {
  if (t->bt_pinned) {
    mpool_put(t->bt_mp, t->bt_pinned, 0);
    t->bt_pinned = nullptr;
  }
  F_CLR(t, B_SEQINIT);
  t->crsr_after = 0;
}

// First (mode 3) or last (mode 6) key of the tree at bt_root into out:
// 0 copied, 1 empty, -1 failure.
int EdgeKey(BTREE* t, uint32_t mode, char* out) {
  // Walks whatever tree bt_root names, so the caller sets bt_root first. The key is copied before
  // DropCursor gives up the page, and out stays as it was when the tree is empty.
  DBT k, d;
  int32_t ex;
  int rc = __bt_seq(t->bt_dbp, &k, &d, mode, &ex);
  if (rc == 0) memcpy(out, k.data, t->keylen);
  DropCursor(t);
  return rc;
}

// Shifts every page number of a tree page by d.
void ShiftPage(PAGE* h, int64_t d) {
  // The distance is signed so that one routine serves both directions: a tree moved from page 20
  // to 40 uses 20, and its way back uses -20. A link of 0 means no neighbour and must stay 0.
  h->pgno = (pgno_t)(h->pgno + d);
  if (h->prevpg) h->prevpg = (pgno_t)(h->prevpg + d);
  if (h->nextpg) h->nextpg = (pgno_t)(h->nextpg + d);
  // Internal pages also hold the page numbers of their children, which move with the tree because
  // it is copied as a whole.
  if ((h->flags & P_TYPE) == P_BINTERNAL) {
    uint32_t n = NEXTINDEX(h);
    for (uint32_t i = 0; i < n; i++) {
      BINTERNAL* bi = (BINTERNAL*)ENTRY(h, i);
      bi->pgno = (pgno_t)(bi->pgno + d);
    }
  }
}

// Writes the page being filled (the meta page or a catalog page at its own
// number, 0 in its link while written).
int WriteFilling(BTREE* t) {
  if (t->segpage == BT_METASEG(t)) return bt_meta(t);
  // In memory m_next of the filling catalog page holds the page's own number, which is where to
  // write it. On disk the field is the link to the next page, so it is 0 for the last one, and the
  // own number is put back afterwards even when the write fails.
  pgno_t own = t->segpage->m_next;
  t->segpage->m_next = 0;
  int rc = mpool_writeagain(t->bt_mp, t->segpage, own);
  t->segpage->m_next = own;
  return rc == 0 ? 0 : hs_trace_error(kMod, 3, -1);
}

// The catalog says the rows above the rollback point cannot all be
// removed: the component is left dirty, so that it is not trusted.
void LeaveDirty(BTREE* t) {
  // The state is set in the meta page in memory as well as in the file, so that a later write of
  // the meta page does not bring back the old state.
  int32_t state = IX_DIRTY;
  BT_META(t)->header.state = IX_DIRTY;
  DAPWRITE(t->bt_fd, &state, (int32_t)sizeof state, IX_STATEOFF);
  t->bt_untrusted = 1;
}

// The row of an entry's 8 data bytes in their stored form: machine order
// under B_NOEQUALS, else most significant byte first.
int64_t StoredRow(BTREE* t, const void* data) {
  if (F_ISSET(t, B_NOEQUALS)) {
    int64_t row;
    memcpy(&row, data, 8);
    return row;
  }
  // For example, the bytes 0 0 0 0 0 0 1 2 give row 258.
  const unsigned char* p = (const unsigned char*)data;
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v = (v << 8) | p[i];
  return (int64_t)v;
}

}  // namespace

extern "C" {

void __bt_meta_swap(BTREE* t) {
  // The page just left stays in the other buffer as oldsegp, where __bt_meta_addtree can still set
  // its link to the page that follows.
  t->oldsegp = t->segpage;
  t->segpage = (BTSEGPAGE*)(t->segpage == (BTSEGPAGE*)t->segoverflow1 ? t->segoverflow2
                                                                       : t->segoverflow1);
}

int __bt_minmax(BTREE* t, int flags) {
  BTSEGPAGE* s = t->segpage;
  // Widens the running key ranges by the trees of segpage: bit 1 of flags means the range of the
  // whole file, bit 2 the range of the page being filled. The catalog page records which tree has
  // its smallest and which its largest key, so two trees at most are searched. bt_root and
  // bt_extended_key are overwritten on the way.
  __bt_lastpage(t, s);
  if (s->m_curindex == 0) return 0;
  char* k = t->bt_extended_key;
  if (s->m_index_small < s->m_curindex) {
    t->bt_root = BT_SEGENT(s, s->m_index_small)->m_rootpageno;
    if (t->bt_root != 0 && EdgeKey(t, R_FIRST, k) == 0) {
      if ((flags & 1) && BT_KCMP(t, k, t->bt_filemin, t->keylen) < 0)
        memcpy(t->bt_filemin, k, t->keylen);
      if ((flags & 2) && BT_KCMP(t, k, t->bt_metamin, t->keylen) < 0)
        memcpy(t->bt_metamin, k, t->keylen);
    }
  }
  if (s->m_index_large < s->m_curindex) {
    t->bt_root = BT_SEGENT(s, s->m_index_large)->m_rootpageno;
    if (t->bt_root != 0 && EdgeKey(t, R_LAST, k) == 0) {
      if ((flags & 1) && BT_KCMP(t, k, t->bt_filemax, t->keylen) > 0)
        memcpy(t->bt_filemax, k, t->keylen);
      if ((flags & 2) && BT_KCMP(t, k, t->bt_metamax, t->keylen) > 0)
        memcpy(t->bt_metamax, k, t->keylen);
    }
  }
  return 0;
}

int __bt_meta_prep(DB* db) {
  BTREE* t = db->internal;
  if (!t->metapage || !t->bt_extended_key) return hs_trace_error(kMod, 10, -1);
  // The open update may have its catalog page in segoverflow1, which the walk below overwrites, so
  // it is committed first.
  if (db->current_op == BT_OP_UPDATE) {
    int rc = __bt_update_commit(db);
    if (rc != 0) return rc;
  }
  db->current_op = BT_OP_APPEND;
  t->bt_appflag = 1;
  BTMETA* m = BT_META(t);
  // bt_segcount becomes the number of trees in the file: the entries of the meta page here, then
  // those of the catalog pages met below.
  t->bt_segcount = BT_METASEG(t)->m_curindex;
  t->oldsegp = nullptr;
  pgno_t lastpg = 0;
  int rc;
  // m_segp_dircount is the index of the last directory slot in use, so -1 means that the meta page
  // holds the whole catalog.
  if (m->m_segp_dircount < -1 || m->m_segp_dircount >= BT_DIRSLOTS)
    return hs_trace_error(kMod, 11, -1);
  if (m->m_segp_dircount == -1) {
    t->segpage = BT_METASEG(t);
  } else {
    t->segpage = BT_METASEG(t);
    // Pages before the last one count towards the file's range alone; the last page is done at the
    // end with both bits, as it is the page that goes on filling.
    __bt_minmax(t, 1);
    int32_t last = m->m_segp_dircount;
    for (int32_t i = 0; i < last; i++) {
      if ((rc = ReadCatalog(t, t->segoverflow1, m->m_segp_directory[i])) != 0) return rc;
      t->segpage = (BTSEGPAGE*)t->segoverflow1;
      __bt_minmax(t, 1);
    }
    // Only the last directory slot can head a chain of further catalog pages. With any lower slot
    // in use last, its page is the end of the catalog.
    if (last + 1 < BT_DIRSLOTS) {
      t->bt_segcount += CN(t) * (uint32_t)last;
      lastpg = m->m_segp_directory[last];
      if ((rc = ReadCatalog(t, t->segoverflow1, lastpg)) != 0) return rc;
      t->segpage = (BTSEGPAGE*)t->segoverflow1;
      t->bt_segcount += t->segpage->m_curindex;
      // From here on m_next carries the page's own number, as WriteFilling expects.
      t->segpage->m_next = lastpg;
    } else {
      t->bt_segcount += (BT_DIRSLOTS - 1) * CN(t);
      lastpg = m->m_segp_directory[BT_DIRSLOTS - 1];
      if ((rc = ReadCatalog(t, t->segoverflow1, lastpg)) != 0) return rc;
      t->segpage = (BTSEGPAGE*)t->segoverflow1;
      pgno_t link = t->segpage->m_next;
      t->segpage->m_next = lastpg;
      // A page with a successor is taken as full; without one its own count holds.
      t->bt_segcount += link == 0 ? t->segpage->m_curindex : CN(t);
      uint64_t steps = 0;
      uint64_t maxsteps = (uint64_t)mpool_lastpage(t->bt_mp) + 2;
      while (link != 0) {
        // The step limit ends the walk when the links form a loop.
        if (++steps > maxsteps + 0xFFFFF) return hs_trace_error(kMod, 12, -1);
        __bt_minmax(t, 1);
        // The swap comes before the read, so that the page just left is kept in oldsegp and the
        // next one goes into the other buffer.
        __bt_meta_swap(t);
        lastpg = link;
        if ((rc = ReadCatalog(t, (char*)t->segpage, link)) != 0) return rc;
        link = t->segpage->m_next;
        t->segpage->m_next = lastpg;
        if (link != 0 && link == lastpg) return hs_trace_error(kMod, 13, -1);
        t->bt_segcount += t->segpage->m_curindex;
      }
    }
  }
  __bt_minmax(t, 3);
  // The catalog page may lie behind the last tree page. The pool then has to end at that page, or
  // new tree pages would be laid over it; __bt_meta_addtree needs the number to leave the page out
  // of a tree's length.
  if (lastpg > t->bt_lastpage) {
    t->bt_last_is_meta = 1;
    t->bt_last_meta_pgno = lastpg;
    mpool_setsize(t->bt_mp, lastpg);
  } else {
    t->bt_last_is_meta = 0;
    mpool_setsize(t->bt_mp, t->bt_lastpage);
  }
  t->bt_lastcount = t->segpage->m_lastcount;
  // The range starts reversed, largest at the low fill and smallest at the high fill, so that the
  // first key replaces both.
  BT_FILLLOW(t, t->bt_segmax);
  BT_FILLHIGH(t, t->bt_segmin);
  t->bt_gone_out = 0;
  t->bt_oldroot = t->bt_oldlen = 0;
  return 0;
}

int __bt_meta_append(DB* db) {
  BTREE* t = db->internal;
  if (!t->bt_mp || !t->segpage) return hs_trace_error(kMod, 19, -1);
  int rc;
  // A full last tree, or a catalog page without entries, calls for a new root; otherwise the last
  // tree is opened again and filled up.
  if (t->bt_lastcount == t->bt_segsize || t->segpage->m_curindex == 0) {
    t->bt_lastcount = 0;
    t->bt_appflag = 0;
    if ((rc = nroot(t)) != 0) return rc;
  } else {
    BTSEGPAGE* s = t->segpage;
    // The entry is taken off the counts while its tree is open. __bt_meta_addtree then stores the
    // tree at the same index, and the file keeps the old entry until that write.
    s->m_curindex--;
    t->bt_segcount--;
    BTSEGTREE* e = BT_SEGENT(s, s->m_curindex);
    t->bt_root = e->m_rootpageno;
    if (!F_ISSET(t, B_GLOBAL)) {
      // A tree with root 20 and length 5 ends at page 24. If the file goes on behind it, new pages
      // would not adjoin the tree, and its length is measured from the root to the end of the
      // file; so it is copied to the end first.
      uint64_t last = (uint64_t)e->m_rootpageno + e->m_treelen - 1;
      if (e->m_treelen == 0 || last > mpool_lastpage(t->bt_mp)) return hs_trace_error(kMod, 20, -1);
      if (last < mpool_lastpage(t->bt_mp)) {
        t->bt_inner_update = 1;
        if ((rc = __bt_go_out(t, e->m_rootpageno, e->m_treelen)) != 0) return rc;
      } else {
        t->bt_inner_update = 0;
      }
    }
    if (t->bt_lastcount != 0) {
      // The rows already in the tree must count in its range, since the catalog compares the whole
      // tree's smallest and largest key.
      int r1 = EdgeKey(t, R_FIRST, t->bt_segmin);
      if (r1 < 0) return r1;
      if (r1 == 1) BT_FILLHIGH(t, t->bt_segmin);
      int r2 = EdgeKey(t, R_LAST, t->bt_segmax);
      if (r2 < 0) return r2;
      if (r2 == 1) BT_FILLLOW(t, t->bt_segmax);
    }
  }
  // With 3 trees of 1000 rows before the open one and 200 rows in it, the next row is 3 * 1000 +
  // 200 + 1 = 3201, and 3200 is the last one committed.
  db->next_append = (int64_t)t->bt_segcount * t->bt_segsize + t->bt_lastcount + 1;
  t->bt_last_committed_obs = db->next_append - 1;
  return 0;
}

int __bt_meta_addtree(DB* db) {
  BTREE* t = db->internal;
  if (!F_ISSET(t, B_MODIFIED)) return 0;
  if (!t->bt_mp || !t->segpage) return hs_trace_error(kMod, 29, -1);
  // The tree pages go out before anything in the catalog is touched. After that no page pointer or
  // cursor position kept in the handle may be used again, so they are cleared.
  if (__bt_sync(db, 0) != 0) return hs_trace_error(kMod, 30, -1);
  mpool_unpin(t->bt_mp);
  t->bt_pinned = nullptr;
  t->bt_fastpath_h = nullptr;
  t->bt_bcursor_put.pgno = 0;
  bool newpage = false;
  if (t->segpage->m_curindex >= t->segpage->m_maxindex) {
    // Behind a full meta page there is no catalog page to link from, so oldsegp is empty; behind a
    // full catalog page the swap keeps it for the link.
    if (t->segpage == BT_METASEG(t)) {
      t->segpage = (BTSEGPAGE*)t->segoverflow1;
      t->oldsegp = nullptr;
    } else {
      __bt_meta_swap(t);
    }
    BTSEGPAGE* s = t->segpage;
    memset(s, 0, sizeof(BTDESC));
    s->m_maxindex = CN(t);
    // metamin and metamax belong to the page being filled, so a new page starts with a reversed
    // range and its first tree sets them.
    BT_FILLLOW(t, t->bt_metamax);
    BT_FILLHIGH(t, t->bt_metamin);
    newpage = true;
  }
  BTSEGPAGE* s = t->segpage;
  uint32_t i = s->m_curindex;
  BTSEGTREE* e = BT_SEGENT(s, i);
  pgno_t lastpage = mpool_lastpage(t->bt_mp);
  // The tree is taken to reach from its root to the end of the pool. With root 20 and last page 25
  // that is 6 pages; if page 25 is the catalog page found by __bt_meta_prep, the length is 5.
  uint32_t len = lastpage - t->bt_root + 1;
  if (t->bt_last_is_meta && lastpage == t->bt_last_meta_pgno) len--;
  t->bt_last_is_meta = 0;
  e->m_rootpageno = t->bt_root;
  e->m_treelen = len;
  e->m_minval = e->m_maxval = 0;
  s->m_index_filemax = i;
  if (len > s->m_treemax) s->m_treemax = len;
  // The index is kept beside the key, so that __bt_minmax can find the edge key later from the
  // catalog page alone.
  if (BT_KCMP(t, t->bt_segmin, t->bt_metamin, t->keylen) < 0) {
    memcpy(t->bt_metamin, t->bt_segmin, t->keylen);
    s->m_index_small = i;
  }
  if (BT_KCMP(t, t->bt_segmax, t->bt_metamax, t->keylen) > 0) {
    memcpy(t->bt_metamax, t->bt_segmax, t->keylen);
    s->m_index_large = i;
  }
  s->m_curindex = i + 1;
  s->m_lastcount = t->bt_lastcount;
  if (t->bt_root + len - 1 > t->bt_lastpage) t->bt_lastpage = t->bt_root + len - 1;
  int rc = 0;
  if (newpage) {
    // The page is written as the end of the chain, with link 0, and gets its own number in memory
    // once the write has told where it lies.
    s->m_next = 0;
    int64_t pg = mpool_writenext(t->bt_mp, s);
    if (pg < 0) return hs_trace_error(kMod, 31, -1);
    s->m_next = (pgno_t)pg;
    BTMETA* m = BT_META(t);
    // A free directory slot takes the page number; the first catalog page moves m_segp_dircount
    // from -1 to 0. When all slots are used, the previous catalog page is rewritten with its link
    // set.
    if (m->m_segp_dircount + 1 < BT_DIRSLOTS) {
      m->m_segp_dircount++;
      m->m_segp_directory[m->m_segp_dircount] = (pgno_t)pg;
      rc = bt_meta(t);
    } else if (t->oldsegp) {
      pgno_t own = t->oldsegp->m_next;
      // oldsegp holds its own number in m_next, so that number is saved as the write position
      // before the link takes its place.
      t->oldsegp->m_next = (pgno_t)pg;
      rc = mpool_writeagain(t->bt_mp, t->oldsegp, own) == 0 ? 0 : hs_trace_error(kMod, 32, -1);
      t->oldsegp->m_next = own;
    } else {
      rc = hs_trace_error(kMod, 33, -1);
    }
  } else {
    rc = WriteFilling(t);
  }
  if (BT_KCMP(t, t->bt_metamin, t->bt_filemin, t->keylen) < 0)
    memcpy(t->bt_filemin, t->bt_metamin, t->keylen);
  if (BT_KCMP(t, t->bt_metamax, t->bt_filemax, t->keylen) > 0)
    memcpy(t->bt_filemax, t->bt_metamax, t->keylen);
  t->bt_appflag = 0;
  // The next tree's running keys start afresh.
  BT_FILLLOW(t, t->bt_segmax);
  BT_FILLHIGH(t, t->bt_segmin);
  return rc;
}

int __bt_stop_append(DB* db, int64_t) {
  BTREE* t = db->internal;
  if (!t->bt_mp) return hs_trace_error(kMod, 39, -1);
  if (t->bt_pinned) {
    mpool_put(t->bt_mp, t->bt_pinned, 0);
    t->bt_pinned = nullptr;
  }
  // A deletion still waiting at the cursor is carried out now, before the tree is measured, moved
  // or written.
  if (F_ISSET(t, B_DELCRSR) && __bt_crsrdel(t, &t->bt_bcursor) != 0)
    return hs_trace_error(kMod, 40, -1);
  pgno_t n = mpool_lastpage(t->bt_mp) - t->bt_root + 1;
  // A moved tree fits its old place if its page count is unchanged, or if nothing lay behind it.
  // This comes before __bt_meta_addtree, which records bt_root and the length as it finds them.
  if (t->bt_gone_out && (n == t->bt_oldlen || !t->bt_inner_update)) {
    int rc = __bt_come_back(t, t->bt_root, t->bt_oldroot, n);
    if (rc != 0) return rc;
  } else if (t->bt_gone_out) {
    // The moved tree grew: it stays at the end of the file and its old
    // pages are left unused.  The move is over; the trees that follow are
    // made at the end and have no old place.
    t->bt_gone_out = 0;
    t->bt_oldroot = t->bt_oldlen = 0;
  }
  int rc = __bt_meta_addtree(db);
  if (rc == 0) t->bt_last_committed_obs = db->next_append - 1;
  return rc;
}

int __bt_set_commit(DB* db) {
  // Makes every row appended so far a committed one; __bt_hard_rollback checks the catalog against
  // this number.
  db->internal->bt_last_committed_obs = db->next_append - 1;
  return 0;
}

int __bt_go_out(BTREE* t, pgno_t root, pgno_t len) {
  // Copies the tree to the end of the pool and makes the copy the tree in hand. The source pages
  // are given back unchanged, so the catalog entry in the file still leads to a whole tree until
  // the copy is recorded or comes back.
  t->bt_gone_out = 1;
  int64_t d = 0;
  for (pgno_t i = 0; i < len; i++) {
    pgno_t npg;
    PAGE* np = (PAGE*)mpool_new(t->bt_mp, &npg);
    if (!np) return hs_trace_error(kMod, 50, -1);
    PAGE* src = (PAGE*)mpool_get(t->bt_mp, root + i, 0);
    if (!src) {
      mpool_put(t->bt_mp, np, 0);
      return hs_trace_error(kMod, 51, -1);
    }
    // The first new page fixes the distance for all: root 20 copied to page 40 gives 20, and a
    // link to page 22 becomes 42. This needs the new pages to be numbered in a row.
    if (i == 0) {
      t->bt_oldroot = t->bt_root;
      t->bt_oldlen = len;
      t->bt_root = npg;
      d = (int64_t)npg - root;
    }
    memcpy(np, src, t->bt_psize);
    ShiftPage(np, d);
    mpool_put(t->bt_mp, np, MPOOL_DIRTY);
    mpool_put(t->bt_mp, src, 0);
  }
  return 0;
}

int __bt_come_back(BTREE* t, pgno_t newroot, pgno_t oldroot, pgno_t len) {
  t->bt_gone_out = 0;
  int64_t d = (int64_t)newroot - oldroot;
  // The old root is taken over before the fields are cleared; the callers passed their values as
  // arguments, so the loop does not need the fields.
  t->bt_root = t->bt_oldroot;
  t->bt_oldroot = t->bt_oldlen = 0;
  for (pgno_t i = 0; i < len; i++) {
    // Ascending order matters when the ranges overlap: a copy page moves down and is released
    // before its own number comes up as a target.
    PAGE* c = (PAGE*)mpool_get(t->bt_mp, newroot + i, 0);
    if (!c) return hs_trace_error(kMod, 60, -1);
    pgno_t tpg = oldroot + i;
    // A tree that grew comes back over the first pages of its own copy,
    // already moved down: what the file holds there (the zeros that
    // extended it, or a copy page as first written) is not a page to
    // keep, and is not read; the page is written whole.
    bool unread = tpg > mpool_filesize(t->bt_mp) || tpg >= newroot;
    PAGE* tg = (PAGE*)mpool_get(t->bt_mp, tpg, unread ? MPOOL_IGNOREPIN : 0);
    if (!tg) {
      mpool_put(t->bt_mp, c, 0);
      return hs_trace_error(kMod, 61, -1);
    }
    ShiftPage(c, -d);
    // A page that comes back unchanged is not marked dirty, which saves its write.
    if (!unread && memcmp(c, tg, t->bt_psize) == 0) {
      mpool_put(t->bt_mp, tg, 0);
    } else {
      memcpy(tg, c, t->bt_psize);
      mpool_put(t->bt_mp, tg, MPOOL_DIRTY);
    }
    mpool_releasepage(t->bt_mp, c);
  }
  // The copy lay at the end of the pool; the tree now ends at oldroot + len
  // (in its own old tail when it grew there).
  pgno_t npages = t->bt_mp->npages;
  // In the same example the pool has 27 pages and 20 + 5 = 25 are kept, pages 0 to 24, so 2 are
  // trimmed. A tree that did not reach newroot keeps everything before newroot.
  pgno_t keep = oldroot + len > newroot ? oldroot + len : newroot;
  if (npages > keep) mpool_trim_back(t->bt_mp, npages - keep);
  return 0;
}

int __bt_update(DB* db, const void* oldkey, const void* newkey, int64_t row) {
  BTREE* t = db->internal;
  if (!t->bt_mp || !t->metapage || !oldkey || !newkey) return hs_trace_error(kMod, 69, -1);
  // Changes the key of one row by deleting its entry under oldkey and putting it back under
  // newkey. The lock is held for the whole call, which is why the flushes below are the ones that
  // do not lock.
  int rc = db->lock(db, DA_IDXLKWR);
  if (rc != 0) return rc;
  rc = 0;
  bool same = BT_KCMP(t, oldkey, newkey, t->keylen) == 0;
  bool wasopen = db->current_op == BT_OP_UPDATE;
  if (!wasopen) {
    if (db->current_op == BT_OP_APPEND && (rc = __bt_stop_append(db, -1)) != 0) goto out;
    // Equal keys change nothing in a tree; the call then just ends the open session.
    if (same) {
      rc = __bt_flush_internal(db);
      goto out;
    }
    if ((rc = __bt_meta_prep(db)) != 0) goto out;
    // __bt_meta_prep has reused segoverflow1, so the range of segments is made empty to force a
    // fresh read of the catalog page. It also set the append state, which is why the update state
    // is set after it.
    t->upd.minseg = 0;
    t->upd.maxseg = -1;
    db->current_op = BT_OP_UPDATE;
  }
  if (same) {
    rc = __bt_flush_internal(db);
    goto out;
  }
  {
    if (row < 1 || t->bt_segsize <= 0) {
      rc = hs_trace_error(kMod, 70, -1);
      goto out;
    }
    // Rows count from 1: with 1000 rows a segment, row 1000 is in segment 0 and row 1001 in
    // segment 1.
    int64_t s = (row - 1) / t->bt_segsize;
    if (s > INT32_MAX) {
      rc = hs_trace_error(kMod, 71, -1);
      goto out;
    }
    // The previous tree is committed while upd.segp and upd.curindex still describe it; the code
    // below may load another catalog page over them.
    if (wasopen && (rc = __bt_update_commit(db)) != 0) goto out;
    t->upd.prevsegno = (int32_t)s;
    if (s < t->upd.minseg || s > t->upd.maxseg) {
      int64_t c0 = C0(t), c = CN(t);
      BTMETA* m = BT_META(t);
      if (s < c0) {
        t->upd.segp = BT_METASEG(t);
        t->upd.meta_pgno = 0;
        t->upd.minseg = 0;
        t->upd.maxseg = (int32_t)(c0 - 1);
      } else {
        // With c0 = 100, c = 200 and segment 350, k is 250 / 200 = 1. That page covers segments
        // 300 to 499, and the entry has index 50.
        int64_t k = (s - c0) / c;
        pgno_t pg;
        if (k < BT_DIRSLOTS) {
          if (k > m->m_segp_dircount) {
            rc = hs_trace_error(kMod, 72, -1);
            goto out;
          }
          pg = m->m_segp_directory[k];
          if ((rc = ReadCatalog(t, t->segoverflow1, pg)) != 0) goto out;
        } else {
          if (m->m_segp_dircount != BT_DIRSLOTS - 1) {
            rc = hs_trace_error(kMod, 73, -1);
            goto out;
          }
          pg = m->m_segp_directory[BT_DIRSLOTS - 1];
          if ((rc = ReadCatalog(t, t->segoverflow1, pg)) != 0) goto out;
          // Catalog pages beyond the directory are reached link by link from the page of the last
          // slot.
          for (int64_t j = BT_DIRSLOTS - 1; j < k; j++) {
            pgno_t link = ((BTSEGPAGE*)t->segoverflow1)->m_next;
            if (link == 0 || link == pg) {
              rc = hs_trace_error(kMod, 74, -1);
              goto out;
            }
            pg = link;
            if ((rc = ReadCatalog(t, t->segoverflow1, pg)) != 0) goto out;
          }
        }
        t->upd.segp = (BTSEGPAGE*)t->segoverflow1;
        t->upd.meta_pgno = pg;
        t->upd.minseg = (int32_t)(c0 + k * c);
        t->upd.maxseg = (int32_t)(c0 + k * c + c - 1);
      }
    }
    t->bt_oldroot = t->bt_oldlen = 0;
    t->upd.curindex = (uint32_t)(s - t->upd.minseg);
    BTSEGPAGE* sp = t->upd.segp;
    if (t->upd.curindex >= sp->m_curindex) {
      rc = hs_trace_error(kMod, 75, -1);
      goto out;
    }
    BTSEGTREE* e = BT_SEGENT(sp, t->upd.curindex);
    t->bt_root = e->m_rootpageno;
    if (!F_ISSET(t, B_GLOBAL)) {
      uint64_t last = (uint64_t)e->m_rootpageno + e->m_treelen - 1;
      if (e->m_treelen == 0 || last > mpool_lastpage(t->bt_mp)) {
        rc = hs_trace_error(kMod, 76, -1);
        goto out;
      }
      // Unlike an append, an update moves the tree out even when it is the last in the file.
      // bt_inner_update tells the commit whether pages lay behind it, and so whether a grown tree
      // may return.
      t->bt_inner_update = last < mpool_lastpage(t->bt_mp);
      if ((rc = __bt_go_out(t, e->m_rootpageno, e->m_treelen)) != 0) goto out;
    }
    // Find the row's entry under the old key.
    unsigned char stored[8];
    uint64_t urow = (uint64_t)row;
    // The stored row can be made part of the search key here, which leads straight to the entry.
    // In the other cases the search finds the key, and the loop goes through its duplicates until
    // the row matches.
    bool ext = F_ISSET(t, B_GLOBAL) && !F_ISSET(t, B_NOEQUALS);
    if (F_ISSET(t, B_NOEQUALS)) {
      memcpy(stored, &urow, 8);
    } else {
      for (int i = 0; i < 8; i++) stored[i] = (unsigned char)(urow >> (56 - 8 * i));
    }
    DBT k, d;
    int32_t exact = 0;
    if (ext) {
      memcpy(t->bt_extended_key, oldkey, t->keylen);
      memcpy(t->bt_extended_key + t->keylen, stored, 8);
      k.data = t->bt_extended_key;
      k.size = t->keylen + 8;
      db->extended_compare = 1;
    } else {
      k.data = (void*)oldkey;
      k.size = t->keylen;
    }
    DropCursor(t);
    int r = __bt_seq(db, &k, &d, R_CURSOR, &exact);
    // The extended comparison is for this one search; the searches that follow use the plain key.
    db->extended_compare = 0;
    bool found = false, first = true;
    while (r == 0 && BT_KCMP(t, k.data, oldkey, t->keylen) == 0) {
      if (d.size == 8 && memcmp(d.data, stored, 8) == 0) {
        if (__bt_delete(db, nullptr, R_CURSOR) != 0) {
          rc = hs_trace_error(kMod, 77, -1);
          goto out;
        }
        found = true;
        break;
      }
      // A passed entry has the same key and stays, so the number of distinct keys cannot fall.
      first = false;
      r = __bt_seq(db, &k, &d, R_NEXT, &exact);
    }
    if (r < 0) {
      rc = r;
      goto out;
    }
    if (!found) {
      DropCursor(t);
      rc = hs_trace_error(kMod, 78, -1);
      goto out;
    }
    // The row was the first entry met, so whether others share the key is open. A second search
    // for the plain key decides, and the distinct count drops when none is left.
    if (first) {
      DBT k2{(void*)oldkey, t->keylen}, d2;
      int r2 = __bt_seq(db, &k2, &d2, R_CURSOR, &exact);
      if (r2 < 0) {
        rc = r2;
        goto out;
      }
      if (r2 == 1 || BT_KCMP(t, k2.data, oldkey, t->keylen) != 0) __bt_decrement_unique_count(db);
    }
    DropCursor(t);
    DBT nk{(void*)newkey, t->keylen};
    DBT nd{&urow, 8};
    if ((rc = __bt_put(db, &nk, &nd, R_NOCOUNT)) != 0) goto out;
    DA_KEYSTR* ks = t->bt_fd->keystr;
    if (ks && ks->keystat.minval && ks->keystat.maxval) {
      if (EdgeKey(t, R_FIRST, (char*)ks->keystat.minval) < 0 ||
          EdgeKey(t, R_LAST, (char*)ks->keystat.maxval) < 0) {
        rc = -1;
        goto out;
      }
      ks->keystat.flags |= DA_KS_WRITE;
    }
    rc = 0;
  }
out:
  // CompUnlock leaves the session open for the next update. An error from the work above takes
  // precedence over one from the unlock.
  hs_int32_t urc = CompUnlock(db);
  return rc != 0 ? rc : urc;
}

int __bt_update_commit(DB* db) {
  BTREE* t = db->internal;
  if (!t->bt_mp) return hs_trace_error(kMod, 79, -1);
  if (t->bt_pinned) {
    mpool_put(t->bt_mp, t->bt_pinned, 0);
    t->bt_pinned = nullptr;
  }
  if (F_ISSET(t, B_DELCRSR) && __bt_crsrdel(t, &t->bt_bcursor) != 0)
    return hs_trace_error(kMod, 80, -1);
  F_CLR(t, B_SEQINIT);
  // Without a catalog page no tree was opened for an update, so there is nothing to record.
  if (!t->upd.segp) return 0;
  pgno_t n = mpool_lastpage(t->bt_mp) - t->bt_root + 1;
  bool grew = false;
  if (t->bt_gone_out && (n == t->bt_oldlen || !t->bt_inner_update)) {
    // Compared before __bt_come_back clears bt_oldlen. A last tree that went from 5 to 6 pages
    // comes back to its old root but still needs a new length in the catalog.
    grew = n > t->bt_oldlen;
    int rc = __bt_come_back(t, t->bt_root, t->bt_oldroot, n);
    if (rc != 0) return rc;
  }
  // The tree pages reach the file before the catalog entry that counts on them.
  if (__bt_sync(db, 0) != 0) return hs_trace_error(kMod, 81, -1);
  BTSEGPAGE* sp = t->upd.segp;
  BTSEGTREE* e = BT_SEGENT(sp, t->upd.curindex);
  e->m_rootpageno = t->bt_root;
  int rc = 0;
  // A tree back in its place with its old length matches the entry in the file, so no catalog page
  // is written for it.
  if (t->bt_gone_out || grew) {
    uint32_t len = mpool_lastpage(t->bt_mp) - t->bt_root + 1;
    e->m_treelen = len;
    sp->m_index_filemax = t->upd.curindex;
    if (len > sp->m_treemax) sp->m_treemax = len;
    if (t->bt_root + len - 1 > t->bt_lastpage) t->bt_lastpage = t->bt_root + len - 1;
    // Position 0 means that the entry lies inside the meta page, which is written as a whole. A
    // page of its own was read by ReadCatalog and still has its real link in m_next, so it goes
    // out as it is.
    void* page = t->upd.meta_pgno == 0 ? (void*)t->metapage : (void*)sp;
    if (mpool_writeagain(t->bt_mp, page, t->upd.meta_pgno) != 0) rc = hs_trace_error(kMod, 82, -1);
  }
  t->bt_gone_out = 0;
  t->bt_oldroot = t->bt_oldlen = 0;
  return rc;
}

static int Flush(DB* db, bool locking) {
  BTREE* t = db->internal;
  int rc = 0;
  if (!t->bt_mp) return 0;
  if (db->current_op == BT_OP_UPDATE) {
    if (locking && (rc = db->lock(db, DA_IDXLKWR)) != 0) return rc;
    rc = __bt_update_commit(db);
    if (locking) CompUnlock(db);
    // Cleared after the commit, so that a later one does not work on the closed tree again.
    t->upd.segp = nullptr;
  } else if (db->current_op == BT_OP_APPEND) {
    rc = __bt_stop_append(db, -1);
  } else {
    return 0;
  }
  if (rc == 0 && F_ISSET(t, B_GLOBAL)) {
    BTSEGPAGE* s = BT_METASEG(t);
    if (s->m_curindex > 0) {
      BTSEGTREE* e = BT_SEGENT(s, 0);
      // The global tree grows in place, so its entry 0 is brought up to date here when the tree
      // now reaches further than recorded.
      pgno_t n = mpool_lastpage(t->bt_mp) - t->bt_root + 1;
      if (n > e->m_treelen) {
        e->m_treelen = n;
        if ((rc = bt_meta(t)) != 0) return rc;
      }
    }
  }
  db->current_op = BT_OP_IDLE;
  // A split is reported once, after a flush without error, and then forgotten.
  if (rc == 0 && db->page_split) {
    db->page_split = 0;
    return BT_RC_SPLIT;
  }
  return rc;
}

int __bt_flush(DB* db) { return Flush(db, true); }
int __bt_flush_internal(DB* db) { return Flush(db, false); }

int __bt_hard_rollback(DB* db, int64_t r) {
  BTREE* t = db->internal;
  if (!t->bt_mp || !t->metapage) return hs_trace_error(kMod, 89, -1);
  // Nothing appended after the last commit survives: the pool's pages are
  // dropped and the catalog is read again.
  MPOOL* old = t->bt_mp;
  // The new pool is opened before the old one is closed, so a failure leaves the handle with a
  // working pool.
  t->bt_mp = mpool_open(nullptr, t->bt_fd, t->bt_psize, t->bt_ncache, t->bt_openmode & ~1u, 0,
                        nullptr);
  if (!t->bt_mp) {
    t->bt_mp = old;
    return hs_trace_error(kMod, 90, -1);
  }
  mpool_setcheck(t->bt_mp, old->check, old->checkarg);
  // The pool ends at the last recorded page, so new pages take the place of whatever was written
  // behind it.
  mpool_setsize(t->bt_mp, t->bt_lastpage);
  mpool_close(old);
  // The meta page as last written (the session changed it in memory).
  if (DAPREAD(t->bt_fd, t->metapage, (int32_t)t->bt_psize, 0) != (int32_t)t->bt_psize)
    return hs_trace_error(kMod, 95, -1);
  // The fresh read has overwritten this field, so it is set again from the handle.
  BT_META(t)->m_data_len = t->bt_data_len;
  t->bt_pinned = nullptr;
  t->bt_fastpath_h = nullptr;
  t->bt_bcursor_put.pgno = 0;
  t->bt_gone_out = 0;
  t->bt_oldroot = t->bt_oldlen = 0;
  F_CLR(t, B_SEQINIT | B_DELCRSR);
  t->bt_order = 0;
  t->bt_unique_count = BT_META(t)->m_unique_count;
  // The idle state keeps __bt_meta_prep from committing the update that is being given up. It is
  // set once more after the call, which leaves the append state behind.
  db->current_op = BT_OP_IDLE;
  int rc = __bt_meta_prep(db);
  if (rc != 0) return rc;
  db->current_op = BT_OP_IDLE;
  if (t->bt_lastcount == t->bt_segsize || t->bt_lastcount == 0) {
    // Rows above r lie in recorded trees that are not rolled back.
    if (r < t->bt_last_committed_obs) LeaveDirty(t);
    F_CLR(t, B_MODIFIED);
    return 0;
  }
  BTSEGPAGE* s = t->segpage;
  if (s->m_curindex == 0) return hs_trace_error(kMod, 91, -1);
  t->bt_segcount--;
  // F is the number of rows in the trees before the last: 4 trees of 1000 with 200 rows in the
  // last give 3000, and the last committed row has to be 3200.
  int64_t F = (int64_t)t->bt_segcount * t->bt_segsize;
  if (F + t->bt_lastcount != t->bt_last_committed_obs) return hs_trace_error(kMod, 92, -1);
  // With r at 3000 the whole last tree goes, by dropping its entry. With r at 2500, rows 2501 to
  // 3000 would remain in a full tree, so the component is left dirty.
  if (r <= F) {
    s->m_lastcount = t->bt_segsize;
    s->m_curindex--;
    uint32_t best = 0;
    uint64_t bestend = 0;
    // The dropped tree may have been the one that reaches furthest into the file, so that index is
    // worked out again from the remaining entries.
    for (uint32_t i = 0; i < s->m_curindex; i++) {
      BTSEGTREE* e = BT_SEGENT(s, i);
      uint64_t end = (uint64_t)e->m_rootpageno + e->m_treelen - 1;
      if (i == 0 || end > bestend) {
        best = i;
        bestend = end;
      }
    }
    s->m_index_filemax = best;
    if (r < F) LeaveDirty(t);
  } else {
    t->bt_root = BT_SEGENT(s, s->m_curindex - 1)->m_rootpageno;
    DBT k, d;
    int32_t ex;
    int64_t count = 0;
    int q = __bt_seq(db, &k, &d, R_FIRST, &ex);
    while (q == 0) {
      // Entries are ordered by key, not by row, so the whole tree is read to find the rows above
      // r.
      if (StoredRow(t, d.data) > r) {
        if (__bt_delete(db, nullptr, R_CURSOR) != 0) return hs_trace_error(kMod, 93, -1);
        count++;
      }
      q = __bt_seq(db, &k, &d, R_NEXT, &ex);
    }
    DropCursor(t);
    if (q < 0) return q;
    // With r at 3100, at least the 100 entries of rows 3101 to 3200 must have been found;
    // m_lastcount then becomes 100.
    if (count < t->bt_last_committed_obs - r) return hs_trace_error(kMod, 94, -1);
    s->m_lastcount = r - F;
  }
  F_SET(t, B_MODIFIED);
  t->bt_last_committed_obs = r;
  db->next_append = r + 1;
  return WriteFilling(t);
}

int __bt_truncate(DB* db, int64_t r) {
  BTREE* t = db->internal;
  if (!t->bt_mp || !t->metapage || !F_ISSET(t, B_GLOBAL) || r < 0 ||
      (db->current_op != BT_OP_IDLE && db->current_op != BT_OP_OPENED))
    return hs_trace_error(kMod, 96, -1);
  // Truncation can only shorten: a row number at or above the last committed one leaves the tree
  // as it is.
  if (r >= t->bt_last_committed_obs) return 0;
  int rc = __bt_meta_prep(db);
  db->current_op = BT_OP_IDLE;
  if (rc != 0) return rc;
  // The global tree is the one entry of the meta page's own catalog.
  BTSEGPAGE* s = t->segpage;
  // The last tree's row count must equal all committed rows, which holds when one tree has them
  // all.
  if (s != BT_METASEG(t) || s->m_curindex != 1 || t->bt_lastcount != t->bt_last_committed_obs)
    return hs_trace_error(kMod, 97, -1);
  t->bt_root = BT_SEGENT(s, 0)->m_rootpageno;
  // Entries of one key are adjacent: a key whose every entry goes is one
  // distinct key less.
  char* key = (char*)malloc(t->keylen ? t->keylen : 1);
  if (!key) return hs_trace_error(kMod, 98, -1);
  bool have = false, kept = false, dropped = false;
  DBT k, d;
  int32_t ex;
  int q = __bt_seq(db, &k, &d, R_FIRST, &ex);
  while (q == 0) {
    if (!have || BT_KCMP(t, k.data, key, t->keylen) != 0) {
      // The key before is settled when a new one begins. With r = 7, a key with rows 5 and 9 keeps
      // an entry and still counts, while a key with row 8 alone is one less.
      if (have && dropped && !kept) __bt_decrement_unique_count(db);
      memcpy(key, k.data, t->keylen);
      have = true;
      kept = dropped = false;
    }
    if (StoredRow(t, d.data) > r) {
      if (__bt_delete(db, nullptr, R_CURSOR) != 0) {
        q = hs_trace_error(kMod, 99, -1);
        break;
      }
      dropped = true;
    } else {
      kept = true;
    }
    q = __bt_seq(db, &k, &d, R_NEXT, &ex);
  }
  // No new key follows the last one, so it is settled here, and only when the walk reached its
  // end.
  if (q == 1 && have && dropped && !kept) __bt_decrement_unique_count(db);
  free(key);
  // An entry deleted at the cursor may still wait for the cursor to leave.
  if (q == 1 && F_ISSET(t, B_DELCRSR) && __bt_crsrdel(t, &t->bt_bcursor) != 0)
    q = hs_trace_error(kMod, 100, -1);
  DropCursor(t);
  if (q < 0) return q;
  // The shortened tree is written before the meta page that states the new row count.
  if ((rc = __bt_sync(db, 0)) != 0) return rc;
  s->m_lastcount = r;
  t->bt_lastcount = r;
  t->bt_last_committed_obs = r;
  db->next_append = r + 1;
  F_SET(t, B_MODIFIED);
  return bt_meta(t);
}

hs_int32_t __bt_trntbl(DB* db, unsigned char* table, int32_t mode) {
  BTREE* t = db->internal;
  if (!t->bt_mp) return IX_RC_FAIL;
  int n = hsttsiz();
  uint32_t top = t->bt_psize < BT_MAXUPPER ? t->bt_psize : BT_MAXUPPER;
  if (mode == IX_WRITE_TRNTBL) {
    // The table follows the page header and a two-byte length, and all of it must fit below the
    // upper limit of the page.
    if ((uint64_t)BT_PAGEHDR + 2 + n > top || !table) return IX_RC_FAIL;
    pgno_t pg;
    PAGE* h = (PAGE*)mpool_new(t->bt_mp, &pg);
    if (!h) return IX_RC_FAIL;
    memset(h, 0, t->bt_psize);
    h->pgno = pg;
    h->flags = P_TRNTBL;
    h->lower = (indx_t)(BT_PAGEHDR + 2 + n);
    h->upper = (indx_t)top;
    uint16_t len = (uint16_t)n;
    memcpy((char*)h + BT_PAGEHDR, &len, 2);
    memcpy((char*)h + BT_PAGEHDR + 2, table, (size_t)n);
    mpool_put(t->bt_mp, h, MPOOL_DIRTY);
    // The root is made after the table page, so the table gets the earlier number; the read below
    // looks for it on page 1.
    return nroot(t) == 0 ? 0 : IX_RC_FAIL;
  }
  if (mode == IX_READ_TRNTBL) {
    if ((uint64_t)BT_PAGEHDR + 2 + n > top || !table) return IX_RC_FAIL;
    char* buf = (char*)malloc(t->bt_psize);
    if (!buf) return IX_RC_FAIL;
    hs_int32_t rc = IX_RC_FAIL;
    if (mpool_read(t->bt_mp, buf, 1) == 0) {
      uint16_t len;
      memcpy(&len, buf + BT_PAGEHDR, 2);
      // The length must match the current table size and the page must be marked as a table page;
      // otherwise the caller's table is left untouched and the call fails.
      if (len == n && (((PAGE*)buf)->flags & P_TRNTBL)) {
        memcpy(table, buf + BT_PAGEHDR + 2, (size_t)n);
        rc = 0;
      }
    }
    free(buf);
    return rc;
  }
  // Any other mode does nothing and succeeds.
  return 0;
}

int __bt_decrement_unique_count(DB* db) {
  // Changes the count in memory; __bt_hard_rollback sets it back from the meta page.
  db->internal->bt_unique_count--;
  return 0;
}

int bt_untrusted(DB* db) { return db->internal->bt_untrusted; }

}  // extern "C"
