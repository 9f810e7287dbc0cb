// The indexes of a remote data set and its keyed reads, over the other
// server's requests (see ryxoremint.h and ryxoremote.h).
//
// The index list is made from the index replies of the open, as the
// in-process engine makes it from the table's index records: each key
// part names its column's description and its offset in the key.  A key
// range is the other server's key-range request (29), answered with its
// positioning status as the in-process positioning answers; the rows of
// the range come on the data connection a frame at a time.  A point on
// the index whose read is still running there (no request on the table
// since) positions that read again on the data connection, as the
// in-process engine keeps its keyed context; any other point goes through
// the table's connection, and the read after it dials the data connection
// again.
//
// Locking: none; a data set belongs to its caller (the library's
// connection is locked by SetAsk).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "daidx.h"
#include "whgs.h"
#include "rwire.h"
#include "rwtable.h"
#include "ryxoeng.h"
#include "ryxoremint.h"
#include "ryxoremote.h"
#include "xh.h"
#include "xik.h"
#include "xo.h"

namespace ryxoremote {

namespace {

namespace rw = ryxowire;

// Whether `key` is one of the descriptions listed for `d` (not a copy).
bool Listed(const RSet* d, const XIKEYSTR* key) {
  for (const XIKEYSTR* k = d->kx.list; k; k = k->next)
    if (k == key) return true;
  return false;
}

constexpr int kFrameMs = 120000;  // how long a reply or a frame on the data connection may take
constexpr int64_t kLastRow = INT64_MAX / 4;  // no last row: the table's end

// The index's name as the other server knows it, kept behind its links.
U_SNAME* KeyName(XIKEYSTR* k) { return static_cast<U_SNAME*>(k->yitoken); }

// The room behind a key's name for its least and greatest key.
char* StatRoom(XIKEYSTR* k) { return reinterpret_cast<char*>(KeyName(k) + 1); }

void FreeList(XIKEYSTR* k) {
  while (k) {
    XIKEYSTR* next = k->next;
    free(k);
    k = next;
  }
}

// The layer's description of index `ix` of `d` in *out: 0, or the status
// of an index reply whose columns do not lie in the table.
int32_t MakeKey(RSet* d, const rw::IndexInfo& ix, XIKEYSTR** out) {
  *out = nullptr;
  const int32_t parts = (int32_t)ix.cols.size();
  if (parts < 1 || parts > d->ncols || ix.keylen < 1 || ix.name.empty() || ix.name.size() > 32) return SetDead(d);
  size_t links = offsetof(XIKEYSTR, kl) + (size_t)parts * sizeof(XIKLINK);
  links = (links + alignof(U_SNAME) - 1) / alignof(U_SNAME) * alignof(U_SNAME);
  XIKEYSTR* k = static_cast<XIKEYSTR*>(calloc(1, links + sizeof(U_SNAME) + 2 * (size_t)ix.keylen));
  if (!k) return XH_RC_NOMEM;
  *out = k;
  U_SNAME* name = reinterpret_cast<U_SNAME*>(reinterpret_cast<char*>(k) + links);
  name->len = (int16_t)ix.name.size();
  memcpy(name->name, ix.name.data(), ix.name.size());
  memcpy(k->kid, "KEY ", 4);
  memset(k->kname, ' ', sizeof k->kname);
  memcpy(k->kname, ix.name.data(), ix.name.size());
  k->knamel = (int16_t)ix.name.size();
  k->keytype = (int16_t)(parts > 1 ? DA_KEYCOMP : (ix.flags & rw::kIndexNumeric) ? DA_KEYNUM : DA_KEYCHAR);
  // The layer's key flags: 2 a unique index.
  k->keyflags = (int16_t)((ix.flags & rw::kIndexUnique) ? 0x2 : 0);
  k->keylen = ix.keylen;
  k->keyparts = parts;
  k->yitoken = name;
  k->kengptr = d;
  int64_t off = 0;
  for (int32_t j = 0; j < parts; ++j) {
    const int32_t c = ix.cols[(size_t)j];
    if (c < 1 || c > d->ncols) return SetDead(d);
    NAMESTR* col = &d->cols[c - 1];
    *xikpart(k, j) = {col, nullptr, k, c, off};
    off += col->nlng;
  }
  return off > k->keylen ? SetDead(d) : 0;
}

// Whether the keyed read of `d` still runs on the other server: started,
// and no request sent on the library since (any request on the table ends
// it).
bool Alive(const RSet* d) { return d->kx.live && !d->dead && d->lib->asks == d->kx.asks; }

// The key-range request of the range kept, on the table's connection: 0
// (the range positioned; empty told), or the status.
int32_t Position(RSet* d) {
  RKeys& kx = d->kx;
  rw::Reply r;
  const int32_t rc = SetAsk(d, rw::kReqKeyRange,
                            rw::KeyRangeBody(d->t.info.id, std::string(kx.on->kname, (size_t)kx.on->knamel), kx.loc,
                                             kx.lov, kx.hic, kx.hiv),
                            &r);
  // The request ends a keyed read still running there.
  kx.live = false;
  if (rc != 0) return rc;
  bool none = false;
  if (r.hdr.id != rw::kKeyRangeReplyId || !rw::ParseKeyRangeReply(r.body, &none)) return SetBroken(d);
  kx.empty = none;
  kx.positioned = true;
  return 0;
}

// The range positioned again on the data connection of the read that
// runs there: its reply, then (unless the range holds no row) its first
// frame, read by the next get.
int32_t Reposition(RSet* d) {
  RKeys& kx = d->kx;
  const std::string req =
      rw::Request(rw::kReqKeyRange, rw::KeyRangeBody(d->t.info.id, std::string(kx.on->kname, (size_t)kx.on->knamel),
                                                     kx.loc, kx.lov, kx.hic, kx.hiv));
  rw::Reply r;
  // A positioning that fails there ends the read and the data connection
  // without a reply: the table's status tells why.
  if (!d->data.Write(req, kFrameMs) || !rw::ReadReply(d->data, &r, kFrameMs)) return SetReadFailed(d);
  bool none = false;
  if (r.hdr.id != rw::kKeyRangeReplyId || !rw::ParseKeyRangeReply(r.body, &none)) {
    d->dead = true;
    d->data.Close();
    return SetDead(d);
  }
  if (r.hdr.rcode < 0) return rw::ServerStatus(r.hdr.rcode);
  kx.empty = none;
  kx.pending = !none;
  return 0;
}

// Starts a read of the range: on the data connection of the read still
// running there, else positioned (unless the point left it so) and
// started by the get start, the data connection dialled again when an
// earlier keyed read ended it.
int32_t Start(RSet* d) {
  RKeys& kx = d->kx;
  int32_t rc = 0;
  if (Alive(d)) {
    rc = Reposition(d);
    if (rc != 0) return rc;
  } else {
    if (!kx.positioned && (rc = Position(d)) != 0) return rc;
    if (kx.spent && (rc = Redial(d)) != 0) return rc;
    rw::Reply r;
    rc = SetAsk(d, rw::kReqGetStart, rw::GetStartBody(d->t.info.id), &r);
    if (rc != 0) return rc;
    if (!rw::ParseGetStart(r.body, &d->numbered)) return SetBroken(d);
    kx.live = true;
    kx.spent = true;
    kx.asks = d->lib->asks;
    // The read sends its first frame at once, unless the positioning found
    // no row (then it waits for requests).
    kx.pending = !kx.empty;
  }
  kx.positioned = false;
  d->reading = true;
  d->frame = rw::DataFrame();
  d->at = 0;
  d->cur = 0;
  return 0;
}

// The end of the range: the read there waits for the next request.
int32_t Ended(RSet* d) {
  d->reading = false;
  d->ended = true;
  d->frame = rw::DataFrame();
  d->at = 0;
  d->cur = 0;
  return XO_RC_EOD;
}

}  // namespace

int32_t KeyList(RSet* d, XIKEYSTR** list) {
  *list = nullptr;
  if (d->kx.listed) {
    *list = d->kx.list;
    return 0;
  }
  XIKEYSTR* head = nullptr;
  XIKEYSTR** tail = &head;
  for (const rw::IndexInfo& ix : d->t.indexes) {
    const int32_t rc = MakeKey(d, ix, tail);
    if (*tail) tail = &(*tail)->next;
    if (rc != 0) {
      // Nothing half made stays behind.
      FreeList(head);
      return rc;
    }
  }
  d->kx.list = *list = head;
  d->kx.listed = true;
  return 0;
}

bool KeyOwner(XIKEYSTR* key, bool (*live)(const void* p), RSet** d) {
  if (!key || memcmp(key->kid, "KEY ", 4) != 0 || !live(key->kengptr)) return false;
  *d = static_cast<RSet*>(key->kengptr);
  return true;
}

int32_t KeySelect(RSet* d, XIKEYSTR* key) {
  if (key) return Listed(d, key) ? 0 : XH_RC_BADARG;
  // No index: the whole table again.  A WHERE set (the clause in force,
  // none after a positioning) is the request that drops the other
  // server's key range.
  SetStop(d);
  d->cur = 0;
  if (!d->kx.on) return 0;
  d->kx.on = nullptr;
  d->kx.positioned = false;
  rw::Reply r;
  return SetAsk(d, rw::kReqWhereSet, rw::WhereBody(d->t.info.id, d->where), &r);
}

int32_t KeyPoint(RSet* d, XIKEYSTR* key, void* low, int32_t loc, void* high, int32_t hic) {
  if (!Listed(d, key)) return XH_RC_BADARG;
  if (Updating(d)) return XO_RC_MODE;
  RKeys& kx = d->kx;
  const size_t kl = (size_t)key->keylen;
  // A point on the index whose read still runs there positions that read
  // again when the next read starts; what it delivered is given up.
  const bool again = kx.on == key && Alive(d);
  if (again) {
    d->reading = false;
    d->frame = rw::DataFrame();
    d->at = 0;
  } else {
    SetStop(d);
  }
  kx.on = key;
  kx.loc = loc;
  kx.hic = hic;
  kx.lov.assign(low ? static_cast<const char*>(low) : "", low ? kl : 0);
  kx.hiv.assign(high ? static_cast<const char*>(high) : "", high ? kl : 0);
  d->cur = 0;
  d->ended = false;
  if (again) {
    kx.positioned = false;
    return 0;
  }
  const int32_t rc = Position(d);
  // The key range replaced the clause and the order of the table.
  d->where.clear();
  d->order.clear();
  if (rc != 0) kx.on = nullptr;
  return rc;
}

bool KeyReading(const RSet* d) { return d->kx.on != nullptr && !Updating(d); }

int32_t KeyNext(RSet* d, char** rec) {
  *rec = d->buf;
  if (d->dead) return SetDead(d);
  RKeys& kx = d->kx;
  if (!d->reading) {
    if (d->ended) return XO_RC_EOD;
    const int32_t rc = Start(d);
    if (rc != 0) return rc;
    if (kx.empty) return Ended(d);
  }
  const size_t rowlen = (size_t)d->reclen + (d->numbered ? 8 : 0);
  if (d->at >= d->frame.data.size()) {
    d->at = 0;
    // The first frame of a read comes by itself; each further one is asked
    // for.
    if (!kx.pending && !d->data.Write(rw::Request(rw::kReqKeyNext), kFrameMs)) return SetReadFailed(d);
    kx.pending = false;
    if (!rw::ReadDataFrame(d->data, &d->frame, kFrameMs)) return SetReadFailed(d);
    if (d->frame.end()) return Ended(d);
    if (d->frame.compressed() || rowlen == 0 || d->frame.data.size() % rowlen != 0) return SetReadFailed(d);
  }
  TakeRow(d, d, rowlen);
  return 0;
}

int32_t KeyGet(RSet* d, XIKEYSTR* key, void*, void* rid) {
  if (!rid || !Listed(d, key)) return XH_RC_BADARG;
  if (d->kx.on != key) return XO_RC_NOCUR;
  char* rec = nullptr;
  const int32_t rc = KeyNext(d, &rec);
  if (rc != 0) return rc;
  SetRid(d->cur, static_cast<char*>(rid));
  return 0;
}

int32_t KeyStat(RSet* d, XIKEYSTR* key, XIKSTAT* stat) {
  if (!stat || !Listed(d, key)) return XH_RC_BADARG;
  const std::string name(key->kname, (size_t)key->knamel);
  for (const rw::IndexInfo& ix : d->t.indexes) {
    if (ix.name != name) continue;
    if (ix.keylen != key->keylen) return SetDead(d);
    memset(stat, 0, sizeof *stat);
    char* room = StatRoom(key);
    memcpy(room, ix.minval.data(), (size_t)ix.keylen);
    memcpy(room + ix.keylen, ix.maxval.data(), (size_t)ix.keylen);
    stat->minval = room;
    stat->maxval = room + ix.keylen;
    stat->numvals = ix.values;
    return 0;
  }
  return XH_RC_BADARG;
}

bool KeyStop(RSet* d) {
  d->resume = 0;
  if (RSet* p = d->probe; p && p->reading) SetStop(p);
  if (!KeyReading(d) || !d->reading) return false;
  // Nothing is in flight: the read there sends a frame only when asked.
  d->reading = false;
  d->ended = false;
  d->frame = rw::DataFrame();
  d->at = 0;
  d->kx.pending = false;
  return true;
}

void KeyDrop(RSet* d) {
  if (!d->kx.on) return;
  d->kx.on = nullptr;
  d->kx.positioned = false;
  // A WHERE set (none is in force under a key range) drops the range
  // there whatever becomes of the request that follows.
  rw::Reply r;
  SetAsk(d, rw::kReqWhereSet, rw::WhereBody(d->t.info.id, d->where), &r);
}

void KeyReopened(RSet* d) {
  d->kx.live = false;
  d->kx.spent = false;
  d->kx.positioned = false;
  d->kx.pending = false;
  if (d->grouplen > 0 && !d->dead) {
    // The grouping first: the clause sent after it is planned with it.
    d->group.openid = d->t.info.id;
    rw::Reply r;
    if (SetAsk(d, rw::kReqGroup, rw::GroupBody(d->group), &r, rw::GroupFrames(d->group)) != 0) d->grouplen = 0;
  }
}

void KeyFree(RSet* d) {
  FreeList(d->kx.list);
  d->kx.list = nullptr;
  d->kx.listed = false;
  d->kx.on = nullptr;
  if (RSet* p = d->probe) {
    d->probe = nullptr;
    SetClose(p);
    delete p;
  }
}

// ------------------------------------------------------------ row numbers
// A read by row number under a WHERE clause reads the one-row range n..n
// through the get start, so that the clause (and the keep list) apply to
// the row as they do to every row read.  The other server keeps a range's
// first row for the open's later reads, and it only ever grows, so the
// range is read on a second open of the table of its own (opened at the
// first such read, again when a lower row is asked), which carries the
// data set's clause and keep list.

namespace {

// The second open, made or opened again for row n, its clause and keep
// list the data set's: 0 or the status (nothing left open).
int32_t Probe(RSet* d, int64_t n, RSet** out) {
  RSet* p = d->probe;
  if (p && (p->dead || n < d->probefirst)) {
    d->probe = nullptr;
    SetClose(p);
    delete p;
    p = nullptr;
  }
  if (!p) {
    p = new (std::nothrow) RSet();
    if (!p) return XH_RC_NOMEM;
    p->lib = d->lib;
    p->mode = d->mode;
    p->req = d->req;
    p->req.firstobs = p->req.lastobs = 0;  // the data set's bounds are checked before
    p->req.whthreads = 1;                  // one row: no threads to start
    const int32_t rc = SetOpen(p);
    if (rc != 0) {
      delete p;
      return rc;
    }
    if (p->t.info.nvar != d->t.info.nvar || p->t.info.obslen != d->t.info.obslen) {
      // The table changed meanwhile: its rows no longer fit the description.
      SetClose(p);
      delete p;
      return SetDead(d);
    }
    d->probe = p;
    d->probefirst = 0;
  }
  rw::Reply r;
  int32_t rc = 0;
  if (p->where != d->where) {
    p->where.clear();
    rc = SetAsk(p, rw::kReqWhereSet, rw::WhereBody(p->t.info.id, d->where), &r);
    if (rc == 0) p->where = d->where;
  }
  const bool samekeep = p->kept.size() == d->kept.size() &&
                        std::equal(p->kept.begin(), p->kept.end(), d->kept.begin(),
                                   [](const rw::KeepEntry& a, const rw::KeepEntry& b) {
                                     return a.npos == b.npos && a.column == b.column;
                                   });
  if (rc == 0 && !samekeep) {
    p->kept.clear();
    int32_t reclen = -1;
    rc = SetAsk(p, rw::kReqKeep, rw::KeepBody(p->t.info.id, d->kept), &r);
    if (rc == 0 && (!rw::ParseKeepReply(r.body, &reclen) || reclen != d->reclen)) rc = SetBroken(d);
    if (rc == 0) p->kept = d->kept;
  }
  if (rc != 0) return rc;
  *out = p;
  return 0;
}

// Answers a frame of the probe's acknowledged read (0: go on, else stop).
bool Answer(RSet* p, char b) { return p->data.Write(std::string(1, b), kFrameMs); }

}  // namespace

int32_t NumberWhere(RSet* d, int64_t n) {
  RSet* p = nullptr;
  int32_t rc = Probe(d, n, &p);
  if (rc != 0) return rc;
  rw::Reply r;
  rc = SetAsk(p, rw::kReqGetStart, rw::GetStartBody(p->t.info.id, rw::kGetAcked, n, n), &r);
  if (rc != 0) return rc;
  d->probefirst = n;
  bool numbered = true;
  if (!rw::ParseGetStart(r.body, &numbered)) return SetBroken(d);
  const size_t rowlen = (size_t)d->reclen + (numbered ? 8 : 0);
  bool found = false;
  // Every frame is answered: the rows of the range, then its end.
  for (;;) {
    rw::DataFrame f;
    if (!rw::ReadDataFrame(p->data, &f, kFrameMs)) return SetReadFailed(p);
    if (f.end()) {
      if (!Answer(p, 1)) return SetReadFailed(p);
      break;
    }
    if (f.compressed() || rowlen == 0 || f.data.size() % rowlen != 0 || f.data.size() > rowlen || found) {
      p->dead = true;
      p->data.Close();
      return SetDead(d);
    }
    if (!f.data.empty()) {
      memcpy(d->buf, f.data.data() + (numbered ? 8 : 0), (size_t)d->reclen);
      found = true;
    }
    if (!Answer(p, 0)) return SetReadFailed(p);
  }
  if (!found) return XO_RC_EOD;
  d->cur = n;
  d->resume = n;
  return 0;
}

bool Resuming(const RSet* d) {
  const RSet* p = d->probe;
  return (d->resume > 0 || (p && p->reading)) && d->order.empty() && !d->kx.on && d->grouplen == 0;
}

int32_t ResumeNext(RSet* d, char** rec) {
  *rec = d->buf;
  if (d->dead) return SetDead(d);
  RSet* p = d->probe;
  if (!p || !p->reading) {
    // The read of the rows after it, to the open's last row.
    const int64_t from = d->resume + 1;
    const int64_t last = d->req.lastobs > 0 ? d->req.lastobs : kLastRow;
    d->resume = 0;
    if (from > last) return Ended(d);
    int32_t rc = Probe(d, from, &p);
    if (rc != 0) return rc;
    rw::Reply r;
    rc = SetAsk(p, rw::kReqGetStart, rw::GetStartBody(p->t.info.id, rw::kGetAcked, from, last), &r);
    if (rc != 0) return rc;
    d->probefirst = from;
    if (!rw::ParseGetStart(r.body, &p->numbered)) return SetBroken(d);
    p->reading = true;
    p->holding = false;
    p->frame = rw::DataFrame();
    p->at = 0;
  }
  const size_t rowlen = (size_t)d->reclen + (p->numbered ? 8 : 0);
  if (p->at >= p->frame.data.size()) {
    p->at = 0;
    // Each frame is answered (0: go on) before the next is read; the end
    // of the data with a stop.
    if (p->holding) {
      p->holding = false;
      if (!Answer(p, 0)) return SetReadFailed(p);
    }
    if (!rw::ReadDataFrame(p->data, &p->frame, kFrameMs)) return SetReadFailed(p);
    if (p->frame.end()) {
      p->reading = false;
      p->frame = rw::DataFrame();
      if (!Answer(p, 1)) return SetReadFailed(p);
      return Ended(d);
    }
    p->holding = true;
    if (p->frame.compressed() || p->frame.data.size() % rowlen != 0) return SetReadFailed(p);
  }
  TakeRow(p, d, rowlen);
  return 0;
}

// ------------------------------------------------------------ grouped reads
// A grouped read is the other server's grouped selection (79) with the
// select columns as frames after it, then the WHERE clause (a statement's
// tree, set as xowset sets it: taken only when the other server plans all
// of it); its records come on the data connection as rows do.  A HAVING
// clause is a tree of the grouped record's columns, which has no
// transport form here: such a grouping is declined (XH_RC_NOTSUP, nothing
// set), and the caller reads the rows itself.

namespace {

// Ends a grouped selection there (a request without columns).
void EndGroup(RSet* d) {
  rw::GroupReq none;
  none.openid = d->t.info.id;
  rw::Reply r;
  SetAsk(d, rw::kReqGroup, rw::GroupBody(none), &r);
}

}  // namespace

int32_t GroupSet(RSet* d, void* mainrec, void* coldesc, void* grpbycols, void* ordbycols, void* where,
                 void* having) {
  if (Updating(d)) return XH_RC_NOTSUP;
  auto* m = static_cast<const GS_MainRec_t*>(mainrec);
  if (!m || !coldesc || m->ncols < 1 || m->nproj < 1 || m->nproj > m->ncols || m->projlen < 1 ||
      m->ncols > WHGS_MAXCOLS || m->ngroupby < 0 || m->norderby < 0 || (m->ngroupby > 0 && !grpbycols) ||
      (m->norderby > 0 && !ordbycols))
    return XH_RC_BADARG;
  SetStop(d);
  d->cur = 0;
  const bool grouped = d->grouplen > 0;
  d->grouplen = 0;
  // The grouping replaces a key range there.
  d->kx.on = nullptr;
  d->kx.positioned = false;
  if (having) {
    if (grouped) EndGroup(d);
    return XH_RC_NOTSUP;
  }
  rw::GroupReq g;
  g.openid = d->t.info.id;
  g.reclen = m->reclen;
  g.nproj = m->nproj;
  g.projlen = m->projlen;
  g.flags = m->flags & ~(GS_MF_HAVTREE | GS_MF_JOIN | GS_MF_HAVING);
  const auto* cols = static_cast<const GS_ColDesc_t*>(coldesc);
  for (int32_t i = 0; i < m->ncols; ++i) {
    const GS_ColDesc_t& c = cols[i];
    rw::GroupColumn w;
    w.func.assign(c.func, 8);
    w.nvar0 = c.nvar0[0];
    w.weight = c.nvar0[1];
    w.off = c.off;
    w.len = c.len;
    w.ntype = (unsigned char)c.ntype;
    const int32_t fl = c.pgbfmt.fmtname.len;
    if (fl < 0 || fl > 32) return XH_RC_BADARG;
    w.format.assign(c.pgbfmt.fmtname.name, (size_t)fl);
    w.wid = c.pgbfmt.wid;
    w.ndec = c.pgbfmt.ndec;
    g.cols.push_back(w);
  }
  if (m->ngroupby > 0) g.groupby.assign(static_cast<int32_t*>(grpbycols), static_cast<int32_t*>(grpbycols) + m->ngroupby);
  if (m->norderby > 0) g.orderby.assign(static_cast<int32_t*>(ordbycols), static_cast<int32_t*>(ordbycols) + m->norderby);
  rw::Reply r;
  int32_t rc = SetAsk(d, rw::kReqGroup, rw::GroupBody(g), &r, rw::GroupFrames(g));
  int32_t blkfac = 0;
  if (rc == 0 && (r.hdr.id != rw::kGroupReplyId || !rw::ParseGroupReply(r.body, &blkfac))) return SetBroken(d);
  if (rc != 0) {
    // A refusal there leaves an earlier grouping; none stays, as in process.
    if (grouped) EndGroup(d);
    return rc;
  }
  // The WHERE clause is planned with the grouping in place; an earlier
  // one does not stay.
  rc = SetWhere(d, static_cast<XOWOP*>(where));
  if (rc < 0) {
    EndGroup(d);
    return rc;
  }
  d->group = std::move(g);
  d->grouplen = m->projlen;
  d->grouprec.assign((size_t)m->projlen, '\0');
  return 0;
}

int32_t GroupGet(RSet* d, char** rec) {
  *rec = nullptr;
  if (d->grouplen <= 0) return XH_RC_NOTSUP;
  if (d->dead) return SetDead(d);
  if (!d->reading) {
    if (d->ended) return XO_RC_EOD;
    if (d->kx.spent) {
      if (int32_t rc = Redial(d)) return rc;
    }
    rw::Reply r;
    const int32_t rc = SetAsk(d, rw::kReqGetStart, rw::GetStartBody(d->t.info.id, rw::kGetAcked), &r);
    if (rc != 0) return rc;
    if (!rw::ParseGetStart(r.body, &d->numbered)) return SetBroken(d);
    d->reading = true;
    d->holding = false;
    d->frame = rw::DataFrame();
    d->at = 0;
  }
  const size_t len = (size_t)d->grouplen, rowlen = len + (d->numbered ? 8 : 0);
  if (d->at >= d->frame.data.size()) {
    d->at = 0;
    // Each frame is answered (0: go on) before the next is read; the end
    // of the data with a stop.
    if (d->holding) {
      d->holding = false;
      if (!Answer(d, 0)) return SetReadFailed(d);
    }
    if (!rw::ReadDataFrame(d->data, &d->frame, kFrameMs)) return SetReadFailed(d);
    if (d->frame.end()) {
      if (!Answer(d, 1)) return SetReadFailed(d);
      d->reading = false;
      d->ended = true;
      d->frame = rw::DataFrame();
      return XO_RC_EOD;
    }
    d->holding = true;
    if (d->frame.compressed() || d->frame.data.size() % rowlen != 0) return SetReadFailed(d);
  }
  memcpy(&d->grouprec[0], d->frame.data.data() + d->at + (d->numbered ? 8 : 0), len);
  d->at += rowlen;
  *rec = &d->grouprec[0];
  return 0;
}

// ------------------------------------------------------------ row locks
// An update open of a record-level server reads each row through
// get-by-number, which locks it (and lets the row read before go).  The
// server answers a row another client holds at once (it would wait for it
// holding the table's read share, which keeps the holder from writing the
// row it holds); so the open asks again, a little later each time, until
// the holder lets the row go: it waits for the row as the in-process path
// there does, and never past the reply time limit.

int32_t RowAsk(RSet* d, int64_t n, int32_t ridtype, rw::Reply* r) {
  constexpr int32_t kRcWaitTimedOut = (int32_t)0x80000370;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFrameMs);
  int sleepus = 200;
  for (;;) {
    const int32_t rc = SetAsk(d, rw::kReqGetRow, rw::GetRowBody(d->t.info.id, n, ridtype), r);
    if (rc != 0 || r->hdr.rcode != rw::kRowHeld || !d->lib->record) return rc;
    if (std::chrono::steady_clock::now() >= until) return kRcWaitTimedOut;
    std::this_thread::sleep_for(std::chrono::microseconds(sleepus));
    sleepus = sleepus < 50000 ? sleepus * 2 : 50000;
  }
}

}  // namespace ryxoremote
