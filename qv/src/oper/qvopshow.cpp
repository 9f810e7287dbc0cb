// Operator listings: the libraries assigned on the visible connections
// (40), one library with its paths and free space (41), every open table
// (42) and the open tables of one library (43).  The records are built
// while the connection locks are held and sent once they are released.
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "ac.h"
#include "dalib.h"
#include "hs.h"
#include "qvopint.h"
#include "qvsub.h"

namespace {

using qvop::Put32;
using qvop::PutBytes;
using qvop::PutCounted;
using qvop::PutPadded;

constexpr int kGrow = 20;  // list growth of the listings

// A listed item: the connection, the library and (tables) the table.
struct Item {
  // Borrowed pointers: the handles belong to the connections, so an Item may be read only while
  // the locks taken by HoldVisible are still held.
  QVDGCB* gcb;
  QV_YHEHDL* yhe;
  // Null in the library listing, which has no table to point at.
  QV_YOEHDL* yoe;
};

// Starts as {nullptr, 0, 0}; whoever declares it frees v. The handles that the items point to are
// not freed with it.
struct Items {
  Item* v;
  int n;
  int cap;
};

// Appends one item, growing the array in steps of kGrow: capacity 0 becomes 20 on the first call
// and 40 on the 21st. False means no memory; the items already there stay intact and v is still
// the caller's to free.
bool Add(Items* items, QVDGCB* g, QV_YHEHDL* yhe, QV_YOEHDL* yoe) {
  if (items->n == items->cap) {
    int cap = items->cap + kGrow;
    // Kept in its own variable because a failed realloc leaves the old array allocated; assigning
    // straight to v would lose it.
    Item* p = static_cast<Item*>(realloc(items->v, sizeof(Item) * (size_t)cap));
    if (!p) return false;
    items->v = p;
    items->cap = cap;
  }
  items->v[items->n++] = {g, yhe, yoe};
  return true;
}

// The blocks whose yhelock a listing holds, in the order taken.
struct Held {
  QVDGCB** v;
  int n;
};

// Locks yhelock of the visible blocks, or of every block with `all`. The caller holds QVDGCBLOCK,
// so the list is the same in the counting and the locking pass and the array cannot overflow.
// False means that nothing was locked; held is set before that, so Release may follow in either
// case.
bool HoldVisible(QV_OTCB* otcb, Held* held, bool all) {
  held->v = nullptr;
  held->n = 0;
  int count = 0;
  for (QV_LIST* l = QVDGCBLIST.next; l != &QVDGCBLIST; l = l->next) ++count;
  // At least one slot, as malloc(0) may return null and an empty list would then pass for lack of
  // memory.
  held->v = static_cast<QVDGCB**>(malloc(sizeof(QVDGCB*) * (size_t)(count > 0 ? count : 1)));
  if (!held->v) return false;
  for (QV_LIST* l = QVDGCBLIST.next; l != &QVDGCBLIST; l = l->next) {
    QVDGCB* g = reinterpret_cast<QVDGCB*>(l);
    if (!all && !qvop::Visible(otcb, g)) continue;
    pthread_mutex_lock(&g->yhelock);
    held->v[held->n++] = g;
    // Record-level mode works on one selected user, so the first visible block ends the search.
    if (!all && QVDRECORD) break;
  }
  return true;
}

// Unlocks in the reverse of the order taken. Callers write their records first, since the handles
// are no longer protected afterwards.
void Release(Held* held) {
  for (int i = held->n - 1; i >= 0; --i) pthread_mutex_unlock(&held->v[i]->yhelock);
  free(held->v);
  held->v = nullptr;
  held->n = 0;
}

// These casts need the list links to lie at the very start of the handle.
QV_YHEHDL* Lib(QV_LIST* l) { return reinterpret_cast<QV_YHEHDL*>(l); }
QV_YOEHDL* Table(QV_LIST* l) { return reinterpret_cast<QV_YOEHDL*>(l); }

// Owner and rights of a library for the connection's user.
void LibOwner(QVDGCB* g, QV_YHEHDL* yhe, const char* resid, char* owner, uint32_t* rights) {
  // A library without a block or with an all-zero owner token shows a blank owner and full rights.
  const char* tok = yhe->lib ? yhe->lib->owninfo : nullptr;
  if (!tok || qvop::NoOwner(tok)) {
    memset(owner, ' ', 8);
    *rights = AC_FULL;
    return;
  }
  PSTOKEN ot;
  memcpy(ot.tok, tok, sizeof ot.tok);
  qvop::OwnerName(tok, owner);
  qvrsgtp(yhe, &g->user_token, &ot, QV_CLS_DATA, resid, rights);
}

// Hands out a pointer into the library's own block, not a copy, so it must be used under the
// locks. Without a path the result is null with length 0.
void LibPath(QV_YHEHDL* yhe, const char** path, int32_t* len) {
  *path = nullptr;
  *len = 0;
  if (yhe->lib && yhe->lib->lib.path && yhe->lib->lib.pathlen > 0) {
    *path = yhe->lib->lib.path;
    *len = yhe->lib->lib.pathlen;
  }
}

// One record of command 40.
void LibRecord(QV_OPOUT* out, const Item& it, int numlibs, int libno) {
  qv_resid_t resid;
  acmmres(&QVDLIBRES, "DATA    ", resid);
  char owner[8];
  uint32_t rights = 0;
  LibOwner(it.gcb, it.yhe, resid, owner, &rights);
  const char* path;
  int32_t plen;
  LibPath(it.yhe, &path, &plen);
  qvop::OutBegin(out, QV_OPRPL_LIB);
  Put32(out, numlibs);
  Put32(out, libno);
  PutCounted(out, path, plen);
  PutBytes(out, owner, 8);
  Put32(out, qvacldef(rights));
  PutBytes(out, it.yhe->libname, 8);
  qvop::OutEnd(out);
}

// One table record of commands 42 (with the library name) and 43.
void TableRecord(QV_OPOUT* out, const Item& it, int32_t id, int numds, int dsno) {
  char name[U_SNAMELEN];
  qvop::MemberName(&it.yoe->memname, name);
  char owner[8];
  qvop::OwnerName(it.yoe->owner_token.tok, owner);
  uint32_t rights = qvop::TableRights(it.yhe, it.gcb, &it.yoe->owner_token, it.yoe->resid);
  qvop::OutBegin(out, id);
  Put32(out, numds);
  Put32(out, dsno);
  // Only the records of command 42 span libraries, so only they carry the name. It makes them 84
  // bytes: 20 header, 4 + 4 counters, 8 library, 32 member, 8 owner, 4 rights, 4 for the last
  // field. qvshdsa relies on this fixed length.
  if (id == QV_OPRPL_DSALL) PutBytes(out, it.yhe->libname, 8);
  PutBytes(out, name, U_SNAMELEN);
  PutBytes(out, owner, 8);
  Put32(out, qvacldef(rights));
  Put32(out, qviosget(it.yoe));
  qvop::OutEnd(out);
}

// A record of the given length whose fields are all zero.
void ZeroRecord(QV_OPOUT* out, int32_t id, int32_t len) {
  // `len` includes the 20-byte header, so the body is len - 20 bytes.
  qvop::OutBegin(out, id);
  PutBytes(out, nullptr, len - (int32_t)sizeof(DS_HDR_REPLY));
  qvop::OutEnd(out);
}

// Free bytes of a group of paths over their distinct file systems.
double FreeOf(int32_t npaths, const DA_PATHINFO* paths, uint64_t* fsids, int32_t maxfs, int32_t* nfs) {
  double size = 0;
  if (npaths > 0 && paths) qvadufs(npaths, paths, nfs, fsids, maxfs, &size);
  return size;
}

int32_t KB(double bytes) {
  // Written as a negation so that a NaN also gives 0.
  if (!(bytes > 0)) return 0;
  // 9.0e18 lies just below 2^63 (about 9.22e18), which keeps the conversion to int64_t below
  // within range.
  if (bytes >= 9.0e18) return INT32_MAX;
  return qvkbytes((int64_t)bytes);
}

// The callback of command 41.
int32_t qvshlnmcb(QV_OTCB*, QVDGCB* g, QV_YHEHDL* yhe, void* arg) {
  QV_OPOUT* out = static_cast<QV_OPOUT*>(arg);
  DA_LIB* lp = yhe->lib;
  int32_t nmeta = lp ? lp->nummeta : 0, ndata = lp ? lp->numdata : 0, nidx = lp ? lp->numidx : 0,
          nwork = lp ? lp->numwork : 0;
  // Room for the worst case, each path on its own file system, plus the library's own. With 2
  // meta, 1 data, 0 index and 1 work path that is 1 + 2 + 1 + 0 + 1 = 5. Negative counts add
  // nothing.
  int64_t maxfs = 1 + (int64_t)(nmeta > 0 ? nmeta : 0) + (ndata > 0 ? ndata : 0) + (nidx > 0 ? nidx : 0) +
                  (nwork > 0 ? nwork : 0);
  uint64_t* fsids = static_cast<uint64_t*>(malloc(sizeof(uint64_t) * (size_t)maxfs));
  if (!fsids) return QV_RC_NOMEM;
  int32_t nfs = 0;
  double total = 0;
  if (lp) {
    // The list opens with the library's own file system and is carried through the three calls, so
    // one shared by several groups counts once in the total. Work paths are left out of the total.
    fsids[nfs++] = lp->lib.fsid;
    if (lp->lib.freespace > 0) total = (double)lp->lib.freespace;
    total += FreeOf(nmeta, lp->meta, fsids, (int32_t)maxfs, &nfs);
    total += FreeOf(ndata, lp->data, fsids, (int32_t)maxfs, &nfs);
    total += FreeOf(nidx, lp->idx, fsids, (int32_t)maxfs, &nfs);
  }
  double space[4] = {0, 0, 0, 0};
  if (lp) {
    const struct {
      int32_t n;
      const DA_PATHINFO* v;
    } groups[4] = {{nmeta, lp->meta}, {ndata, lp->data}, {nidx, lp->idx}, {nwork, lp->work}};
    for (int i = 0; i < 4; ++i) {
      // Each group starts with an empty list, so a file system shared by two groups shows in both
      // figures and the four need not add up to the total.
      nfs = 0;
      space[i] = FreeOf(groups[i].n, groups[i].v, fsids, (int32_t)maxfs, &nfs);
    }
  }
  free(fsids);
  char owner[8];
  uint32_t rights = 0;
  char resid[9] = "*LIBNAM*";
  LibOwner(g, yhe, resid, owner, &rights);
  const char* path;
  int32_t plen;
  LibPath(yhe, &path, &plen);
  qvop::OutBegin(out, QV_OPRPL_LIB);
  Put32(out, KB(total));
  PutCounted(out, path, plen);
  PutCounted(out, yhe->metapath, yhe->metalen);
  Put32(out, KB(space[0]));
  PutCounted(out, yhe->datapath, yhe->datalen);
  Put32(out, KB(space[1]));
  PutCounted(out, yhe->idxpath, yhe->idxlen);
  Put32(out, KB(space[2]));
  PutCounted(out, yhe->workpath, yhe->worklen);
  Put32(out, KB(space[3]));
  PutBytes(out, owner, 8);
  Put32(out, qvacldef(rights));
  qvop::OutEnd(out);
  // Passes on a failed growth of the batch, which the Put calls record only in rc.
  return out->rc;
}

}  // namespace

extern "C" {

// Collects the libraries first and writes afterwards, because each record carries the total
// number.
int32_t qvshlal(QV_OTCB* otcb) {
  QV_OPOUT out;
  qvop::OutInit(&out);
  Items items = {nullptr, 0, 0};
  Held held;
  int32_t rc = 0;
  pthread_mutex_lock(&QVDGCBLOCK);
  if (!HoldVisible(otcb, &held, false)) {
    rc = QV_RC_NOMEM;
  } else if (QVDRECORD && held.n == 0) {
    rc = QV_RC_NORLLUSER;
  } else {
    for (int i = 0; i < held.n && rc == 0; ++i) {
      QVDGCB* g = held.v[i];
      for (QV_LIST* l = g->yhelist.next; l && l != &g->yhelist && rc == 0; l = l->next) {
        bool dup = false;
        // The first handle with a name wins. LibraryOf numbers libraries by the same rule, so the
        // k + 1 sent here is the libid that command 85 expects back; change both together.
        for (int k = 0; k < items.n && !dup; ++k) dup = memcmp(items.v[k].yhe->libname, Lib(l)->libname, 8) == 0;
        if (!dup && !Add(&items, g, Lib(l), nullptr)) rc = QV_RC_NOMEM;
      }
    }
    if (rc == 0) {
      for (int k = 0; k < items.n; ++k) LibRecord(&out, items.v[k], items.n, k + 1);
      if (items.n == 0) ZeroRecord(&out, QV_OPRPL_LIB, QV_SHLIBALL_LEN);
    }
  }
  Release(&held);
  pthread_mutex_unlock(&QVDGCBLOCK);
  free(items.v);
  // Sent with all locks released, so a slow operator connection does not hold up the clients.
  int32_t src = qvop::OutSend(otcb, &out);
  qvop::OutFree(&out);
  return rc != 0 ? rc : src;
}

int32_t qvshlnm(QV_OTCB* otcb) {
  const char* body;
  if (!qvop::Body(otcb, 8, &body)) return QV_RC_NOBODY;
  char libref[8];
  memcpy(libref, body, 8);
  QV_OPOUT out;
  qvop::OutInit(&out);
  int32_t rc = qvoplib(otcb, libref, qvshlnmcb, &out);
  int32_t src = qvop::OutSend(otcb, &out);
  qvop::OutFree(&out);
  return rc != 0 ? rc : src;
}

int32_t qvshdsa(QV_OTCB* otcb) {
  // Every connection's tables, also other users' in record-level mode:
  // there it needs the operator right.
  if (QVDRECORD && !(otcb->special & QV_OPSPECIAL)) return QV_RC_NOOPRIGHT;
  QV_OPOUT out;
  qvop::OutInit(&out);
  Held held;
  int32_t rc = 0;
  int built = 0;
  pthread_mutex_lock(&QVDGCBLOCK);
  if (!HoldVisible(otcb, &held, true)) {
    rc = QV_RC_NOMEM;
  } else {
    for (int i = 0; i < held.n; ++i) {
      QVDGCB* g = held.v[i];
      for (QV_LIST* l = g->yhelist.next; l && l != &g->yhelist; l = l->next) {
        QV_YHEHDL* yhe = Lib(l);
        pthread_mutex_lock(&yhe->yoelock);
        // No duplicates are dropped: a table open on two connections gives two records. Each is
        // written at once, so one library's table lock at a time is enough. The count is not known
        // yet and goes out as 0.
        for (QV_LIST* t = yhe->yoelist.next; t && t != &yhe->yoelist; t = t->next)
          TableRecord(&out, {g, yhe, Table(t)}, QV_OPRPL_DSALL, 0, ++built);
        pthread_mutex_unlock(&yhe->yoelock);
      }
    }
    if (built == 0) ZeroRecord(&out, QV_OPRPL_DSALL, QV_SHDSALL_LEN);
  }
  Release(&held);
  pthread_mutex_unlock(&QVDGCBLOCK);
  // The count of every record: the tables met on the walk.
  if (out.rc == 0)
    for (int64_t at = 0; built > 0 && at + QV_SHDSALL_LEN <= out.len; at += QV_SHDSALL_LEN) {
      // Overwrites the first body field of each record. With 3 tables the records start at 0, 84
      // and 168 and the count lands at 20, 104 and 188. The bytes go straight into the buffer, so
      // they are put in big-endian order here.
      uint32_t be = htonl((uint32_t)built);
      memcpy(out.buf + at + sizeof(DS_HDR_REPLY), &be, 4);
    }
  int32_t src = qvop::OutSend(otcb, &out);
  qvop::OutFree(&out);
  return rc != 0 ? rc : src;
}

int32_t qvshdsl(QV_OTCB* otcb) {
  const char* body;
  if (!qvop::Body(otcb, 8, &body)) return QV_RC_NOBODY;
  char libref[8];
  memcpy(libref, body, 8);
  QV_OPOUT out;
  qvop::OutInit(&out);
  Items items = {nullptr, 0, 0};
  Held held;
  int32_t rc = 0;
  pthread_mutex_lock(&QVDGCBLOCK);
  if (!HoldVisible(otcb, &held, false)) {
    rc = QV_RC_NOMEM;
  } else if (QVDRECORD && held.n == 0) {
    rc = QV_RC_NORLLUSER;
  } else {
    // Every library's table lock of the visible blocks, held to the end.
    for (int i = 0; i < held.n; ++i)
      for (QV_LIST* l = held.v[i]->yhelist.next; l && l != &held.v[i]->yhelist; l = l->next)
        pthread_mutex_lock(&Lib(l)->yoelock);
    // The items keep table pointers until the records are written, which is why all the table
    // locks stay held meanwhile, unlike in qvshdsa.
    for (int i = 0; i < held.n && rc == 0; ++i) {
      QVDGCB* g = held.v[i];
      for (QV_LIST* l = g->yhelist.next; l && l != &g->yhelist && rc == 0; l = l->next) {
        QV_YHEHDL* yhe = Lib(l);
        if (memcmp(yhe->libname, libref, 8) != 0) continue;
        for (QV_LIST* t = yhe->yoelist.next; t && t != &yhe->yoelist && rc == 0; t = t->next) {
          const U_SNAME& n = Table(t)->memname;
          bool dup = false;
          for (int k = 0; k < items.n && !dup; ++k) {
            const U_SNAME& m = items.v[k].yoe->memname;
            // A member open several times is listed once, with the rights and figures of the first
            // handle met. The length check bounds the comparison to the name field; a name with a
            // length out of range is never taken for a duplicate.
            dup = m.len == n.len && n.len >= 0 && n.len <= U_SNAMELEN && hscasecmp(m.name, n.name, n.len) == 0;
          }
          if (!dup && !Add(&items, g, yhe, Table(t))) rc = QV_RC_NOMEM;
        }
      }
    }
    if (rc == 0) {
      for (int k = 0; k < items.n; ++k) TableRecord(&out, items.v[k], QV_OPRPL_LIBDS, items.n, k + 1);
      if (items.n == 0) ZeroRecord(&out, QV_OPRPL_LIBDS, QV_SHLIBDSALL_LEN);
    }
    // Also runs after a failed Add. The yhelocks are still held, so walking backwards by prev
    // meets the same libraries that were locked.
    for (int i = held.n - 1; i >= 0; --i)
      for (QV_LIST* l = held.v[i]->yhelist.prev; l && l != &held.v[i]->yhelist; l = l->prev)
        pthread_mutex_unlock(&Lib(l)->yoelock);
  }
  Release(&held);
  pthread_mutex_unlock(&QVDGCBLOCK);
  free(items.v);
  int32_t src = qvop::OutSend(otcb, &out);
  qvop::OutFree(&out);
  return rc != 0 ? rc : src;
}

}  // extern "C"
