// A table with indexes for the index planner and evaluator tests: index
// descriptions the planner finds through queryidx, an index open (through
// the table's index trap) that hands out handles whose read operations
// answer from rows held in memory and record every call, and a deleted-row
// map.  Keys are built the index layer's way (ixmkkey), so key bytes can be
// compared with memcmp as an index would.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "dadmp.h"
#include "daidx.h"
#include "hsnum.h"
#include "ixbld.h"
#include "ixfw.h"
#include "tkbits.h"
#include "whtable.h"

namespace whtest {

// One recorded call of an index operation.
struct IxCall {
  std::string what;  // "initseg", "pnt", "gsetpnt", "ggetpnt", "resynch", "preevallist",
                     // "preseg", "prepnt", "preeval", "preevalpnt", "gscan"
  std::string index;
  int32_t op = -1, op2 = -1;  // compare codes (pnt, gsetpnt: low and high)
  std::string key, key2;      // key bytes (empty: no bound)
  hs_obsno_t segment = 0;
  int32_t cache = -1;
  int32_t thr = -1;
};

// One index: its description and the key of every row.
struct FakeIndexDef {
  U_SNAME name{};
  DA_KEYSTR ks{};
  std::vector<int32_t> cols;
  std::vector<DA_NAMESTR*> nstrs;
  std::string minv, maxv;
  std::vector<std::pair<std::string, hs_obsno_t>> rows;  // key, row (ascending key)
};

// Rows of a list, in order.
inline std::vector<hs_obsno_t> Rows(ix_list_t list) {
  std::vector<hs_obsno_t> out;
  // A list nothing was added to has no segment size yet: no rows (the
  // retrieval would answer its end without a count).
  if (!list || list->seg_size <= 0) return out;
  ixrwndl(list);
  hs_obsno_t buf[64];
  for (;;) {
    int32_t n = 64;
    int rc = ixrtrve(list, buf, &n);
    for (int32_t i = 0; i < n; i++) out.push_back(buf[i]);
    if (rc != 0 || n == 0) break;
  }
  return out;
}

struct IxTable;
inline IxTable*& CurTable() {
  static IxTable* t = nullptr;
  return t;
}

// An open index handle's cursor (the key-range operations).
struct FakeCursor {
  FakeIndexDef* def = nullptr;
  std::vector<hs_obsno_t> pending;
  size_t at = 0;
};

struct IxTable : FakeTable {
  std::vector<FakeIndexDef*> defs;
  std::map<int32_t, std::vector<DA_KEYSTR*>> bycol;
  std::set<hs_obsno_t> deleted;
  std::vector<IxCall> calls;
  std::mutex mu;  // guards calls and the counters (evaluation threads probe at once)
  int opens = 0, closes = 0, resynchs = 0;
  hs_int32_t fail_initseg = 0, fail_open = 0, fail_preseg = 0, fail_preeval = 0, fail_gscan = 0;
  // Candidate segments: with `seglists` the indexes answer preseg and
  // prepnt with the segments of the matching rows (row k + 1 of the list is
  // segment k) and their statistics, giving no list once the share of
  // segments exceeds `maxsegratio`; without it they keep the framework's
  // defaults (no list, as an index without this support).  A non-zero
  // `values_per_probe` is the value count each probe reports.
  bool seglists = false;
  int32_t maxsegratio = 100;
  int64_t values_per_probe = 0;
  // Pre-evaluation: with `preevals` the indexes pre-evaluate keys (the state
  // is the matching rows of the candidate segments, handed out per segment
  // by preevallist); without it the framework's defaults refuse.
  bool preevals = false;
  // Statistics scans report the keys' statistics (KeyStats below).
  bool keystats = false;
  ix_trap_t trap{};
  DA_DMP dmp{};
  std::vector<uint32_t> delbits;

  explicit IxTable(int64_t segsize = 4, int64_t numobs = 10) {
    fid.segsize = segsize;
    xoe.idxsegsize = segsize;
    xoe.numobs = numobs;
    trap.ixopen = Open;
    fid.ixtrap = &trap;
    fid.head.mt.queryidx = Query;
    fid.head.mt.getdelmap = DelMap;
    dmp.mt.readdelmap = ReadDel;
    dmp.mt.freedelmap = [](DA_DMP*) -> hs_int32_t { return 0; };
    CurTable() = this;
  }
  ~IxTable() {
    if (CurTable() == this) CurTable() = nullptr;
    for (FakeIndexDef* d : defs) delete d;
  }
  IxTable(const IxTable&) = delete;
  IxTable& operator=(const IxTable&) = delete;

  // The key of a row's values for the index's columns (numbers as doubles,
  // text blank-padded to the column).
  std::string Key(const FakeIndexDef* d, const std::vector<std::string>& vals) const {
    std::string out;
    for (size_t i = 0; i < d->cols.size(); i++) {
      const DA_NAMESTR* v = &vars[d->cols[i] - 1];
      std::string part;
      if (v->type == DA_NSCHAR) {
        part = vals[i].substr(0, (size_t)v->nlng);
        part.resize((size_t)v->nlng, ' ');
      } else {
        double x = strtod(vals[i].c_str(), nullptr);
        char b[8];
        memcpy(b, &x, 8);
        part.assign(b + 8 - v->nlng, (size_t)v->nlng);
        hscsdbl(&part[0], v->nlng);
      }
      out += part;
    }
    return out;
  }

  // Adds an index on the columns; keyflags as the planner tests them.
  FakeIndexDef* Index(const std::string& name, std::vector<int32_t> cols, uint32_t keyflags = 0x40) {
    FakeIndexDef* d = new FakeIndexDef;
    d->name.len = (int16_t)name.size();
    memset(d->name.name, ' ', sizeof d->name.name);
    memcpy(d->name.name, name.data(), name.size());
    d->cols = cols;
    int32_t len = 0;
    for (int32_t c : cols) {
      d->nstrs.push_back(&vars[c - 1]);
      len += vars[c - 1].nlng;
    }
    d->ks.name = &d->name;
    d->ks.keyflags = keyflags;
    d->ks.length = len;
    d->ks.nvar = (int32_t)cols.size();
    d->ks.nstrs = d->nstrs.data();
    d->ks.nvar0 = d->cols.data();
    defs.push_back(d);
    for (int32_t c : cols) bycol[c].push_back(&d->ks);
    return d;
  }
  // Minimum and maximum (key form) for the planner's pruning.
  void MinMax(FakeIndexDef* d, const std::string& lo, const std::string& hi) {
    d->minv = Key(d, {lo});
    d->maxv = Key(d, {hi});
    d->ks.keystat.minval = &d->minv[0];
    d->ks.keystat.maxval = &d->maxv[0];
  }
  // A row's key (values for the index's columns in order).
  void Row(FakeIndexDef* d, hs_obsno_t row, const std::vector<std::string>& vals) {
    d->rows.push_back({Key(d, vals), row});
    std::sort(d->rows.begin(), d->rows.end());
  }
  void Delete(hs_obsno_t row) {
    deleted.insert(row);
    xoe.numdelete = (int64_t)deleted.size();
  }
  std::vector<IxCall> Calls(const std::string& what) {
    std::lock_guard<std::mutex> g(mu);
    std::vector<IxCall> out;
    for (const IxCall& c : calls)
      if (c.what == what) out.push_back(c);
    return out;
  }
  void Record(IxCall c) {
    std::lock_guard<std::mutex> g(mu);
    calls.push_back(std::move(c));
  }

  // ---- storage operations
  static hs_int32_t Query(DA_FID*, int32_t varnum, int32_t* count, DA_KEYSTR*** keys) {
    IxTable* t = CurTable();
    auto it = t->bycol.find(varnum);
    *count = it == t->bycol.end() ? 0 : (int32_t)it->second.size();
    *keys = it == t->bycol.end() ? nullptr : it->second.data();
    return 0;
  }
  static hs_int32_t DelMap(DA_FID*, DA_DMP** dmp) {
    *dmp = &CurTable()->dmp;
    return 0;
  }
  static hs_int32_t ReadDel(DA_DMP*, hs_obsno_t segobs, uint32_t** bitmap, int32_t* bsize) {
    IxTable* t = CurTable();
    int64_t S = t->fid.segsize;
    t->delbits.assign((size_t)(bm_bitmap_size(S) / 4), 0);
    bool any = false;
    for (hs_obsno_t r : t->deleted) {
      if (r < segobs || r >= segobs + S) continue;
      int64_t d = r - segobs;
      t->delbits[(size_t)(d / 32)] |= 0x80000000u >> (d % 32);
      any = true;
    }
    *bitmap = any ? t->delbits.data() : nullptr;
    *bsize = any ? (int32_t)(t->delbits.size() * 4) : 0;
    return any ? 0 : DA_RC_NODELMAP;
  }

  // ---- index operations
  static FakeIndexDef* Def(IX_INDEX_T* ix) { return ((FakeCursor*)ix->ix_private)->def; }
  static std::string Bytes(const void* p, int32_t n) {
    return p && n > 0 ? std::string((const char*)p, (size_t)n) : std::string();
  }
  static bool Holds(int op, const std::string& key, const std::string& val) {
    int c = memcmp(key.data(), val.data(), val.size() < key.size() ? val.size() : key.size());
    switch (op) {
      case IX_EQ: return c == 0;
      case IX_NE: return c != 0;
      case IX_GT: return c > 0;
      case IX_GE: return c >= 0;
      case IX_LT: return c < 0;
      case IX_LE: return c <= 0;
      default: return false;
    }
  }
  static hs_int32_t Open(DA_FID*, U_SNAME* name, ix_openopt_t, int32_t, hs_nlsenv_t*,
                         IX_INDEX_T** handle) {
    IxTable* t = CurTable();
    *handle = nullptr;
    if (t->fail_open) return t->fail_open;
    FakeIndexDef* d = nullptr;
    for (FakeIndexDef* x : t->defs)
      if (x->name.len == name->len && memcmp(x->name.name, name->name, (size_t)name->len) == 0) d = x;
    if (!d) return IX_RC_FAIL;
    void* mem = calloc(1, sizeof(IX_INDEX_T));
    IX_INDEX_T* ix = new (mem) IX_INDEX_T{};
    ix->fid = &t->fid;
    FakeCursor* cur = new FakeCursor;
    cur->def = d;
    ix->ix_private = cur;
    IX_INDEXFP_T* f = &ix->fp;
    // What the framework gives every index, then the fake's own slots.
    f->count = ix_default_count;
    f->vallist = ix_dummy_vallist;
    f->minnomiss = ix_dummy_minnomiss;
    f->statval = ix_dummy_statval;
    f->trntbl = ix_default_tbl;
    f->preseg = ix_default_preseg;
    f->prepnt = ix_default_prepnt;
    f->preeval = ix_default_preeval;
    f->preevalpnt = ix_default_preevalpnt;
    f->gcount = ix_default_gcount;
    f->ggetlist = ix_default_ggetlist;
    f->gsetrng = ix_default_gsetrng;
    f->ggetrng = ix_default_ggetrng;
    f->gscan = GScan;
    if (t->seglists) {
      f->preseg = PreSeg;
      f->prepnt = PrePnt;
    }
    f->close = [](IX_INDEX_T* ix) -> hs_int32_t {
      {
        std::lock_guard<std::mutex> g(CurTable()->mu);
        CurTable()->closes++;
      }
      delete (FakeCursor*)ix->ix_private;
      ixfreeindex(ix);
      return 0;
    };
    f->initseg = InitSeg;
    f->pnt = Pnt;
    f->gsetpnt = SetPnt;
    f->ggetpnt = GetPnt;
    // Pre-evaluated rows: the state is the one row (hs_obsno_t) it found.
    f->preevallist = [](IX_INDEX_T*, IX_SEGOP_T* p, int32_t thr) -> hs_int32_t {
      IxCall c;
      c.what = "preevallist";
      c.segment = p->segment;
      c.thr = thr;
      CurTable()->Record(c);
      hs_obsno_t row = *(hs_obsno_t*)p->ixpriv;
      int64_t S = CurTable()->fid.segsize;
      if (row >= p->segment && row < p->segment + S) ixadnum(p->list, row, S);
      return 0;
    };
    if (t->preevals) {
      f->preeval = PreEval;
      f->preevalpnt = PreEvalPnt;
      f->preevallist = PreEvalList;
    }
    f->preevalcln = [](IX_INDEX_T*, void* state) -> hs_int32_t {
      IxCall c;
      c.what = "preevalcln";
      c.cache = CurTable()->closes;  // closes done by then
      CurTable()->Record(c);
      free(state);
      return 0;
    };
    f->resynch = [](IX_INDEX_T*, int32_t) -> hs_int32_t {
      std::lock_guard<std::mutex> g(CurTable()->mu);
      CurTable()->resynchs++;
      return 0;
    };
    {
      std::lock_guard<std::mutex> g(t->mu);
      t->opens++;
    }
    *handle = ix;
    return 0;
  }
  static hs_int32_t InitSeg(IX_INDEX_T* ix, IX_SEGOP_T* p, int32_t thr, int32_t cache) {
    IxTable* t = CurTable();
    FakeIndexDef* d = Def(ix);
    IxCall c;
    c.what = "initseg";
    c.index = std::string(d->name.name, (size_t)d->name.len);
    c.op = p->op;
    c.key = Bytes(p->value, p->v_length);
    c.segment = p->segment;
    c.cache = cache;
    c.thr = thr;
    t->Record(c);
    if (t->fail_initseg) return t->fail_initseg;
    int64_t S = t->fid.segsize;
    for (const auto& r : d->rows) {
      if (r.second < p->segment || r.second >= p->segment + S) continue;
      if (Holds(p->op, r.first, c.key)) ixadnum(p->list, r.second, S);
    }
    return 0;
  }
  static hs_int32_t Pnt(IX_INDEX_T* ix, IX_SEGOP_T* lo, IX_SEGOP_T* hi, int32_t thr, int32_t cache) {
    IxTable* t = CurTable();
    FakeIndexDef* d = Def(ix);
    IxCall c;
    c.what = "pnt";
    c.index = std::string(d->name.name, (size_t)d->name.len);
    c.op = lo->op;
    c.op2 = hi->op;
    c.key = Bytes(lo->value, lo->v_length);
    c.key2 = Bytes(hi->value, hi->v_length);
    c.segment = lo->segment;
    c.cache = cache;
    c.thr = thr;
    t->Record(c);
    int64_t S = t->fid.segsize;
    for (const auto& r : d->rows) {
      if (r.second < lo->segment || r.second >= lo->segment + S) continue;
      if (Holds(lo->op, r.first, c.key) && Holds(hi->op, r.first, c.key2)) ixadnum(lo->list, r.second, S);
    }
    return 0;
  }
  static hs_int32_t SetPnt(IX_INDEX_T* ix, void* lowval, int32_t lowop, int32_t lowlen, void* highval,
                           int32_t highop, int32_t highlen, hs_obsno_t) {
    IxTable* t = CurTable();
    FakeCursor* cur = (FakeCursor*)ix->ix_private;
    FakeIndexDef* d = cur->def;
    IxCall c;
    c.what = "gsetpnt";
    c.index = std::string(d->name.name, (size_t)d->name.len);
    c.op = lowval ? lowop : -1;
    c.op2 = highval ? highop : -1;
    c.key = Bytes(lowval, lowlen);
    c.key2 = Bytes(highval, highlen);
    t->Record(c);
    cur->pending.clear();
    cur->at = 0;
    for (const auto& r : d->rows) {
      if (lowval && !Holds(lowop, r.first, c.key)) continue;
      if (highval && !Holds(highop, r.first, c.key2)) continue;
      cur->pending.push_back(r.second);
    }
    return 0;
  }
  static hs_int32_t GetPnt(IX_INDEX_T* ix, IX_BOUNDS_T* bounds, void*, hs_obsno_t* rows, int32_t* size) {
    FakeCursor* cur = (FakeCursor*)ix->ix_private;
    IxCall c;
    c.what = "ggetpnt";
    c.cache = *size;
    CurTable()->Record(c);
    int32_t n = 0;
    while (n < *size && cur->at < cur->pending.size()) {
      hs_obsno_t r = cur->pending[cur->at++];
      if (bounds && (r < bounds->first || r > bounds->last)) continue;
      rows[n++] = r;
    }
    *size = n;
    return cur->at >= cur->pending.size() ? 1 : 0;
  }

  // ---- candidate segments, pre-evaluation and statistics scans
  // Rows of the index whose key lies within the bounds (no value: open).
  static std::vector<const std::pair<std::string, hs_obsno_t>*> Match(FakeIndexDef* d, const IX_SEGOP_T* lo,
                                                                      const IX_SEGOP_T* hi) {
    std::vector<const std::pair<std::string, hs_obsno_t>*> out;
    std::string lk = lo ? Bytes(lo->value, lo->v_length) : "", hk = hi ? Bytes(hi->value, hi->v_length) : "";
    for (const auto& r : d->rows) {
      if (lo && lo->value && !Holds(lo->op, r.first, lk)) continue;
      if (hi && hi->value && !Holds(hi->op, r.first, hk)) continue;
      out.push_back(&r);
    }
    return out;
  }
  static IxCall Call(const char* what, IX_INDEX_T* ix, const IX_SEGOP_T* lo, const IX_SEGOP_T* hi) {
    IxCall c;
    c.what = what;
    FakeIndexDef* d = Def(ix);
    c.index = std::string(d->name.name, (size_t)d->name.len);
    c.op = lo && lo->value ? lo->op : -1;
    c.op2 = hi && hi->value ? hi->op : -1;
    c.key = lo ? Bytes(lo->value, lo->v_length) : "";
    c.key2 = hi ? Bytes(hi->value, hi->v_length) : "";
    return c;
  }
  static hs_int32_t Candidates(IX_INDEX_T* ix, IX_SEGOP_T* lo, IX_SEGOP_T* hi, IX_SEGSTATS_T* st) {
    IxTable* t = CurTable();
    if (t->fail_preseg) return t->fail_preseg;
    int64_t S = t->fid.segsize;
    int64_t tblsegs = t->xoe.numobs < 1 ? 0 : (t->xoe.numobs - 1) / S + 1;
    bool exceeded = st->segratio > t->maxsegratio;
    ix_list_t* list = &lo->hy_list;
    std::set<std::string> keys;
    std::set<hs_obsno_t> have;
    for (hs_obsno_t r : Rows(*list)) have.insert(r);
    for (const auto* r : Match(Def(ix), lo, hi)) {
      keys.insert(r->first);
      st->nrows += 1;
      if (exceeded) continue;
      if (!*list && ixgetl(list) != 0) return IX_RC_NOMEM;
      hs_obsno_t seg = (r->second - 1) / S + 1;
      if (!have.insert(seg).second) continue;
      ixadnum(*list, seg, S);
      st->nsegs += 1;
      st->segratio = tblsegs ? (int32_t)(st->nsegs * 100 / tblsegs) : 100;
      exceeded = st->segratio > t->maxsegratio;
    }
    st->nvalues += t->values_per_probe ? t->values_per_probe : (int64_t)keys.size();
    if (exceeded) {
      ixfreel(*list);
      *list = nullptr;
    } else if (!*list && ixgetl(list) != 0) {
      return IX_RC_NOMEM;
    }
    st->maxsegratio = t->maxsegratio;
    return 0;
  }
  static void Bounds(const IX_SEGOP_T* p, IX_SEGOP_T* lo, IX_SEGOP_T* hi) {
    *lo = *p;
    *hi = *p;
    switch (p->op) {
      case IX_LT: case IX_LE: lo->value = nullptr; break;
      case IX_GT: case IX_GE: hi->value = nullptr; break;
      default: lo->op = IX_GE; hi->op = IX_LE; break;
    }
  }
  static hs_int32_t PreSeg(IX_INDEX_T* ix, IX_SEGOP_T* p, int32_t, IX_SEGSTATS_T* st) {
    CurTable()->Record(Call("preseg", ix, p, nullptr));
    IX_SEGOP_T lo, hi;
    Bounds(p, &lo, &hi);
    hs_int32_t rc = Candidates(ix, &lo, &hi, st);
    p->hy_list = lo.hy_list;
    return rc;
  }
  static hs_int32_t PrePnt(IX_INDEX_T* ix, IX_SEGOP_T* lo, IX_SEGOP_T* hi, int32_t, IX_SEGSTATS_T* st) {
    CurTable()->Record(Call("prepnt", ix, lo, hi));
    return Candidates(ix, lo, hi, st);
  }
  // The state: a count, then the rows found within the candidate segments.
  static hs_int32_t PreRows(IX_INDEX_T* ix, IX_SEGOP_T* lo, IX_SEGOP_T* hi) {
    IxTable* t = CurTable();
    if (t->fail_preeval) return t->fail_preeval;
    int64_t S = t->fid.segsize;
    std::set<hs_obsno_t> segs;
    if (lo->list)
      for (hs_obsno_t r : Rows(lo->list)) segs.insert(r - 1);
    std::vector<hs_obsno_t> rows;
    hs_obsno_t* old = (hs_obsno_t*)lo->ixpriv;
    if (old) rows.assign(old + 1, old + 1 + old[0]);
    free(old);
    for (const auto* r : Match(Def(ix), lo, hi))
      if (!lo->list || segs.count((r->second - 1) / S)) rows.push_back(r->second);
    hs_obsno_t* st = (hs_obsno_t*)malloc((rows.size() + 1) * sizeof(hs_obsno_t));
    st[0] = (hs_obsno_t)rows.size();
    std::copy(rows.begin(), rows.end(), st + 1);
    lo->ixpriv = st;
    return 0;
  }
  static hs_int32_t PreEval(IX_INDEX_T* ix, IX_SEGOP_T* p) {
    CurTable()->Record(Call("preeval", ix, p, nullptr));
    IX_SEGOP_T lo, hi;
    Bounds(p, &lo, &hi);
    hs_int32_t rc = PreRows(ix, &lo, &hi);
    p->ixpriv = lo.ixpriv;
    return rc;
  }
  static hs_int32_t PreEvalPnt(IX_INDEX_T* ix, IX_SEGOP_T* lo, IX_SEGOP_T* hi) {
    CurTable()->Record(Call("preevalpnt", ix, lo, hi));
    return PreRows(ix, lo, hi);
  }
  static hs_int32_t PreEvalList(IX_INDEX_T*, IX_SEGOP_T* p, int32_t thr) {
    IxCall c;
    c.what = "preevallist";
    c.segment = p->segment;
    c.thr = thr;
    CurTable()->Record(c);
    const hs_obsno_t* st = (const hs_obsno_t*)p->ixpriv;
    int64_t S = CurTable()->fid.segsize;
    for (hs_obsno_t i = 0; st && i < st[0]; i++)
      if (st[i + 1] >= p->segment && st[i + 1] < p->segment + S) ixadnum(p->list, st[i + 1], S);
    return 0;
  }
  // Counts the rows of the range (into `count`) and adds their row numbers
  // (into `sum`); with `keystats` the statistics of the keys themselves
  // (the first key column, numeric), as `stats` asks for them.
  static hs_int32_t GScan(IX_INDEX_T* ix, IX_SEGOP_T* lo, IX_SEGOP_T* hi, IX_GSCAN* scan) {
    IxTable* t = CurTable();
    t->Record(Call("gscan", ix, lo, hi));
    if (t->fail_gscan) return t->fail_gscan;
    if (t->keystats) return KeyStats(ix, lo, hi, scan);
    for (const auto* r : Match(Def(ix), lo, hi)) {
      scan->count += 1;
      scan->sum += (double)r->second;
    }
    return 0;
  }
  static hs_int32_t KeyStats(IX_INDEX_T* ix, IX_SEGOP_T* lo, IX_SEGOP_T* hi, IX_GSCAN* g) {
    FakeIndexDef* d = Def(ix);
    int32_t len = d->nstrs[0]->nlng;
    std::set<double> distinct;
    for (const auto* r : Match(d, lo, hi)) {
      std::string k = r->first.substr(0, (size_t)len);
      hsrsdbl(&k[0], len);
      double x = 0;
      hsrftrc(k.data(), len, &x);
      if ((testkit::BitsOf(x) >> 48) == 0xFFFF) {
        g->nmiss += 1;
        continue;
      }
      uint64_t mb;
      memcpy(&mb, &g->min, 8);
      if ((g->stats & 0x1) && ((mb >> 48) == 0xFFFF || x < g->min)) g->min = x;
      memcpy(&mb, &g->max, 8);
      if ((g->stats & 0x2) && ((mb >> 48) == 0xFFFF || x > g->max)) g->max = x;
      g->count += 1;
      g->sum += x;
      g->uss += x * x;
      distinct.insert(x);
    }
    for (double x : distinct) {
      g->countd += 1;
      g->sumd += x;
      g->ussd += x * x;
    }
    return 0;
  }
};

// The 8-byte key of a number.
inline std::string NumKey(double d) {
  std::string s((const char*)&d, 8);
  hscsdbl(&s[0], 8);
  return s;
}

}  // namespace whtest
