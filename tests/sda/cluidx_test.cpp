// Cluster indexes: the definition chain and key tables, the build through
// the index trap (batches split at member boundaries, sorted batches with
// the global part, the finish's combination), the cluster read handle and
// the point and range lookups checked against a sort of every member's
// (key, cluster row) pairs made here.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <algorithm>
#include <map>
#include <tuple>

#include "dacix.h"
#include "dacur.h"
#include "damem.h"
#include "datbl.h"
#include "clutest.h"
#include "opentest.h"
#include "zdate.h"

namespace cluidx_test {

using namespace metatest;
using clutest::Append;
using clutest::Fcb;
using clutest::Name;
using clutest::Open;
using clutest::OpenAs;
using clutest::Row;
using opentest::Col;
using opentest::Defs;

class CluIdx : public Meta {};

constexpr uint32_t kHybrid = 0x240;  // main and hybrid components
constexpr uint32_t kRows = DA_IOBYOBS | DA_IOSEQ;

double Month(int m) { return ziddmdy(m, 10, 2021); }

std::vector<Row> ReadAll(DA_FID* f) {
  std::vector<Row> out;
  DA_IOCB* c = nullptr;
  EXPECT_EQ(f->head.mt.getiocb(f, kRows, &c), 0);
  std::vector<Row> buf(64);
  DA_IOB iob{(char*)buf.data(), nullptr, 0, -1};
  EXPECT_EQ(c->mt.setbuf(c, &iob, f->xoehdr->ioreclen * 64), 0);
  for (int guard = 0; guard < 1000; guard++) {
    hs_int32_t rc = c->mt.dareadv(c, 1);
    if (rc != 0) {
      EXPECT_EQ(rc, DA_RC_EOF);
      break;
    }
    out.insert(out.end(), buf.begin(), buf.begin() + iob.numobs);
  }
  EXPECT_EQ(c->mt.freeiocb(c), 0);
  return out;
}

// A monthly cluster with one generation per non-empty entry of gens (an
// empty entry leaves its slot empty), made with the columns key and other.
void MakeGens(Lib& lib, const char* name, const std::vector<std::vector<Row>>& gens) {
  Defs d({Col("key"), Col("other")});
  DA_OPNSTR r = Request(name, DA_OMOUTPUT);
  r.flags = DA_OF_CLUSTER | CD_OF_MONTH;
  r.gennum_max = (int32_t)gens.size() + 1;
  r.gendate = Month(1);
  r.moddate = 12345.0;
  r.idxsegsize = 16;
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  ASSERT_EQ(Append(f, gens[0]), 0);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  for (size_t g = 1; g < gens.size(); g++) {
    if (gens[g].empty()) continue;
    f = OpenAs(lib, name, DA_OMUPDATE, Month((int)g + 1));
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(Append(f, gens[g]), 0);
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
}

// Builds a hybrid index on column 1 of the cluster through the index trap,
// feeding every row in one batch (which spans the members).
void BuildIndex(Lib& lib, const char* cl, const char* ix, uint32_t flags = kHybrid) {
  DA_FID* f = OpenAs(lib, cl, DA_OMUTIL);
  ASSERT_NE(f, nullptr);
  std::vector<Row> rows = ReadAll(f);
  U_SNAME n = Name(ix);
  int32_t col = 1;
  IX_FILE_T* h = nullptr;
  ASSERT_EQ(ixcreat(f, &n, flags, 1, &col, nullptr, nullptr, 1, &h), 0);
  ASSERT_NE(h, nullptr);
  int32_t cnt = (int32_t)rows.size();
  ASSERT_EQ(h->fp.add(h, rows.data(), 1, &cnt), 0);
  EXPECT_EQ(cnt, (int32_t)rows.size());
  char mm[16] = {};
  DA_KEYSTAT ks = {};
  ks.minval = mm;
  ks.maxval = mm + 8;
  ASSERT_EQ(h->fp.finish(h, (hs_obsno_t)rows.size(), &ks), 0);
  EXPECT_EQ(ks.highobs, (int64_t)rows.size());
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

// The key bytes of a value, as the index stores them.
std::string Key(DA_FID* f, const char* ix, double v) {
  U_SNAME n = Name(ix);
  DA_KEYSTR* k = nullptr;
  EXPECT_EQ(f->head.mt.queryicb(f, &n, &k), 0);
  SKB_KEY* skb = k->skb;
  std::vector<char> buf((size_t)skb->info.reclen + 8);
  Row r{v, 0};
  int nkey = 0, missing = 0;
  EXPECT_GE(skb->mt.makekey(skb, &r, 1, buf.data(), &nkey, &missing), 0);
  return std::string(buf.data(), (size_t)skb->info.colkeylen);
}

// What the cluster answers, and what the oracle expects.
typedef std::vector<std::pair<std::string, hs_obsno_t>> Pairs;

Pairs Oracle(const std::vector<std::pair<std::string, hs_obsno_t>>& all, const std::string* lo,
             int loop, const std::string* hi, int hiop) {
  auto ok = [](const std::string& k, const std::string* b, int op) {
    if (!b) return true;
    int c = memcmp(k.data(), b->data(), k.size());
    switch (op) {
      case IX_GT: return c > 0;
      case IX_GE: return c >= 0;
      case IX_LT: return c < 0;
      case IX_LE: return c <= 0;
      default: return c == 0;
    }
  };
  Pairs out;
  for (auto& p : all)
    if (ok(p.first, lo, loop) && ok(p.first, hi, hiop)) out.push_back(p);
  std::stable_sort(out.begin(), out.end());
  return out;
}

// Drains a point lookup in gets of `per` rows.
Pairs Drain(IX_INDEX_T* ix, int32_t per, int32_t L) {
  Pairs out;
  std::vector<char> vals((size_t)per * L);
  std::vector<hs_obsno_t> rows((size_t)per);
  for (int guard = 0; guard < 10000; guard++) {
    int32_t n = per;
    EXPECT_EQ(ix->fp.ggetpnt(ix, nullptr, vals.data(), rows.data(), &n), 0);
    for (int32_t i = 0; i < n; i++)
      out.emplace_back(std::string(vals.data() + (size_t)i * L, (size_t)L), rows[(size_t)i]);
    if (n < per) break;
  }
  return out;
}

// Takes exactly n rows of a point lookup in one get.
Pairs Take(IX_INDEX_T* ix, int32_t n, int32_t L) {
  Pairs out;
  std::vector<char> vals((size_t)n * L);
  std::vector<hs_obsno_t> rows((size_t)n);
  int32_t got = n;
  EXPECT_EQ(ix->fp.ggetpnt(ix, nullptr, vals.data(), rows.data(), &got), 0);
  for (int32_t i = 0; i < got; i++)
    out.emplace_back(std::string(vals.data() + (size_t)i * L, (size_t)L), rows[(size_t)i]);
  return out;
}

// Slot 0: 100 rows, rows 3..9 holding 7; slot 1 empty; slot 2: 20 rows,
// rows 1 and 2 holding 7.
std::vector<std::vector<Row>> Data() {
  std::vector<Row> a, c;
  for (int r = 1; r <= 100; r++) a.push_back({r >= 3 && r <= 9 ? 7.0 : (double)((r * 37) % 50 + 10), (double)r});
  for (int r = 1; r <= 20; r++) c.push_back({r <= 2 ? 7.0 : (double)((r * 13) % 30 + 10), (double)r});
  return {a, {}, c};
}

TEST_F(CluIdx, LookupsAgreeWithASortOfTheMembersRows) {
  Lib lib;
  auto gens = Data();
  MakeGens(lib, "orc", gens);
  BuildIndex(lib, "orc", "k");
  DA_FID* f = OpenAs(lib, "orc", DA_OMINPUT);
  ASSERT_NE(f, nullptr);
  CD_FCB* fcb = Fcb(f);
  ASSERT_EQ(fcb->memvec[2].minobs, 101);  // the empty slot 1 lies between
  std::vector<std::pair<std::string, hs_obsno_t>> all;
  hs_obsno_t row = 1;
  for (auto& g : gens)
    for (auto& r : g) all.emplace_back(Key(f, "k", r.key), row++);
  U_SNAME n = Name("k");
  IX_INDEX_T* ix = nullptr;
  ASSERT_EQ(ixopen(f, &n, 0, 1, nullptr, &ix), 0);
  ASSERT_NE(ix, nullptr);
  CD_INDEX* cd = (CD_INDEX*)ix->ix_private;
  EXPECT_NE(cd->ixps[0], nullptr);
  EXPECT_EQ(cd->ixps[1], nullptr);
  EXPECT_NE(cd->ixps[2], nullptr);
  std::string k7 = Key(f, "k", 7), k20 = Key(f, "k", 20), k30 = Key(f, "k", 30);
  struct Case {
    const char* what;
    const std::string* lo;
    int loop;
    const std::string* hi;
    int hiop;
    bool merged;
  } cases[] = {
      {"one value: member after member", &k7, IX_GE, &k7, IX_LE, false},
      {"greater than: merged", &k20, IX_GT, &k30, IX_LE, true},
      {"everything: merged", nullptr, IX_GE, nullptr, IX_LE, true},
      {"below: merged", nullptr, IX_GE, &k20, IX_LT, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pairs want = Oracle(all, c.lo, c.loop, c.hi, c.hiop);
    ASSERT_GT(want.size(), 8u);
    for (int32_t per : {3, 10, 500}) {
      ASSERT_EQ(ix->fp.gsetpnt(ix, c.lo ? (void*)c.lo->data() : nullptr, c.loop, 8,
                               c.hi ? (void*)c.hi->data() : nullptr, c.hiop, 8, 0),
                0);
      ASSERT_NE(cd->gpntp, nullptr);
      EXPECT_EQ(cd->gpntp->singlepoint != 0, !c.merged);
      EXPECT_EQ(Drain(ix, per, 8), want) << per;
      EXPECT_EQ(cd->gpntp == nullptr || cd->gpntp->run_cb_data.tree == nullptr, true);
    }
    // A get for 10 rows when 7 remain gives 7, then 0.
    ASSERT_EQ(ix->fp.gsetpnt(ix, c.lo ? (void*)c.lo->data() : nullptr, c.loop, 8,
                             c.hi ? (void*)c.hi->data() : nullptr, c.hiop, 8, 0),
              0);
    Pairs head = Take(ix, (int32_t)want.size() - 7, 8);
    ASSERT_EQ(head.size(), want.size() - 7);
    std::vector<hs_obsno_t> rows(10);
    int32_t cnt = 10;
    EXPECT_EQ(ix->fp.ggetpnt(ix, nullptr, nullptr, rows.data(), &cnt), 0);
    EXPECT_EQ(cnt, 7);
    for (int i = 0; i < 7 && i < cnt; i++) EXPECT_EQ(rows[(size_t)i], want[want.size() - 7 + (size_t)i].second);
    cnt = 10;
    EXPECT_EQ(ix->fp.ggetpnt(ix, nullptr, nullptr, rows.data(), &cnt), 0);
    EXPECT_EQ(cnt, 0);
  }
  // Equal keys come in slot order: value 7 in rows 3..9, then 101, 102.
  ASSERT_EQ(ix->fp.gsetpnt(ix, (void*)k7.data(), IX_GE, 8, (void*)k7.data(), IX_LE, 8, 0), 0);
  Pairs sevens = Drain(ix, 100, 8);
  std::vector<hs_obsno_t> r7;
  for (auto& p : sevens) r7.push_back(p.second);
  EXPECT_EQ(r7, (std::vector<hs_obsno_t>{3, 4, 5, 6, 7, 8, 9, 101, 102}));
  // Row bounds are cluster rows, member after member and merged.
  IX_BOUNDS_T bd{5, 101};
  auto bounded = [&](const std::string* lo, int loop, const std::string* hi, int hiop) {
    std::vector<hs_obsno_t> got;
    EXPECT_EQ(ix->fp.gsetpnt(ix, lo ? (void*)lo->data() : nullptr, loop, 8,
                             hi ? (void*)hi->data() : nullptr, hiop, 8, 0),
              0);
    hs_obsno_t rows[4];
    for (int guard = 0; guard < 1000; guard++) {
      int32_t cnt = 4;
      EXPECT_EQ(ix->fp.ggetpnt(ix, &bd, nullptr, rows, &cnt), 0);
      got.insert(got.end(), rows, rows + cnt);
      if (cnt < 4) break;
    }
    return got;
  };
  EXPECT_EQ(bounded(&k7, IX_GE, &k7, IX_LE), (std::vector<hs_obsno_t>{5, 6, 7, 8, 9, 101}));
  std::vector<hs_obsno_t> want;
  for (auto& p : Oracle(all, &k20, IX_GT, nullptr, IX_LE))
    if (p.second >= 5 && p.second <= 101) want.push_back(p.second);
  EXPECT_EQ(bounded(&k20, IX_GT, nullptr, IX_LE), want);

  // Range lookups: one group per value with the lowest and highest cluster
  // row and the summed count.
  std::map<std::string, std::tuple<hs_obsno_t, hs_obsno_t, int64_t>> groups;
  for (auto& p : Oracle(all, &k7, IX_GE, &k30, IX_LE)) {
    auto it = groups.find(p.first);
    if (it == groups.end())
      groups[p.first] = {p.second, p.second, 1};
    else
      it->second = {std::min(std::get<0>(it->second), p.second),
                    std::max(std::get<1>(it->second), p.second), std::get<2>(it->second) + 1};
  }
  ASSERT_EQ(ix->fp.gsetrng(ix, (void*)k7.data(), IX_GE, (void*)k30.data(), IX_LE, 8), 0);
  auto it = groups.begin();
  for (int guard = 0; guard < 1000; guard++) {
    char v[8];
    int64_t lo = 0, hi = 0, cnt = 0;
    ASSERT_EQ(ix->fp.ggetrng(ix, 1, v, &lo, &hi, &cnt), 0);
    if (cnt == 0) break;
    ASSERT_NE(it, groups.end());
    EXPECT_EQ(std::string(v, 8), it->first);
    EXPECT_EQ(std::make_tuple(lo, hi, cnt), it->second);
    if (it == groups.begin()) {
      EXPECT_EQ(std::make_tuple(lo, hi, cnt), std::make_tuple((int64_t)3, (int64_t)102, (int64_t)9));
    }
    ++it;
  }
  EXPECT_EQ(it, groups.end());
  int64_t lo = 0, hi = 0, cnt = 5;
  char v[8];
  EXPECT_EQ(ix->fp.ggetrng(ix, 0, v, &lo, &hi, &cnt), 0);
  EXPECT_EQ(cnt, 0);
  // A range without values answers count 0 at once.
  std::string k1 = Key(f, "k", 1), k2 = Key(f, "k", 2);
  ASSERT_EQ(ix->fp.gsetrng(ix, (void*)k1.data(), IX_GE, (void*)k2.data(), IX_LE, 8), 0);
  cnt = 5;
  EXPECT_EQ(ix->fp.ggetrng(ix, 0, v, &lo, &hi, &cnt), 0);
  EXPECT_EQ(cnt, 0);

  // The smallest non-missing value and the counts over the members.
  char mn[8] = {};
  int64_t nmiss = -1, nvals = -1;
  EXPECT_EQ(ix->fp.minnomiss(ix, mn, 8, &nmiss, &nvals), 0);
  EXPECT_EQ(std::string(mn, 8), k7);
  EXPECT_EQ(nmiss, 0);
  EXPECT_EQ(nvals, 0);
  // The statistics scan gathers every member into one record.
  IX_GSCAN gs = {};
  gs.stats = 0x3;
  ASSERT_EQ(ix->fp.gscan(ix, nullptr, nullptr, &gs), 0);
  double top = 0;
  for (auto& g : gens)
    for (auto& r : g) top = std::max(top, r.key);
  EXPECT_EQ(gs.count, 120);
  EXPECT_EQ(gs.nmiss, 0);
  EXPECT_EQ(gs.min, 7);
  EXPECT_EQ(gs.max, top);
  // Operations a cluster index does not offer.
  int32_t one = 0;
  EXPECT_EQ(ix->fp.count(ix, nullptr, 0, &one), DA_RC_NOTSUPP);
  EXPECT_EQ(ix->fp.resynch(ix, 0), DA_RC_NOTSUPP);
  int64_t nv = 5;
  int32_t vl = 0;
  EXPECT_EQ(ix->fp.vallist(ix, 0, &nv, &vl), nullptr);
  EXPECT_EQ(ix->fp.gcount, nullptr);
  EXPECT_EQ(ix_common_close(ix), 0);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(CluIdx, NewGenerationsCarryTheIndexAndAppendsReachThem) {
  Lib lib;
  MakeGens(lib, "gen", {{{5, 1}, {6, 2}}});
  BuildIndex(lib, "gen", "k");
  // A new generation is made with the index, and an append through the
  // trap adds its rows there, split from the first member's.
  DA_FID* f = OpenAs(lib, "gen", DA_OMUPDATE, Month(2));
  ASSERT_NE(f, nullptr);
  CD_FCB* fcb = Fcb(f);
  ASSERT_EQ(fcb->nmemopen, 1);
  ASSERT_EQ(Append(f, {{5, 3}, {9, 4}}), 0);
  U_SNAME n = Name("k");
  IX_FILE_T* h = nullptr;
  ASSERT_EQ(ixappnd(f, &n, 0, nullptr, 1, &h), 0);
  std::vector<Row> rows = {{5, 3}, {9, 4}};
  int32_t cnt = 2;
  ASSERT_EQ(h->fp.add(h, rows.data(), 1, &cnt), 0);
  char mm[16];
  DA_KEYSTAT ks = {};
  ks.minval = mm;
  ks.maxval = mm + 8;
  ASSERT_EQ(h->fp.finish(h, 2, &ks), 0);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  f = OpenAs(lib, "gen", DA_OMINPUT);
  ASSERT_NE(f, nullptr);
  IX_INDEX_T* ix = nullptr;
  ASSERT_EQ(ixopen(f, &n, 0, 1, nullptr, &ix), 0);
  std::string k5 = Key(f, "k", 5);
  ASSERT_EQ(ix->fp.gsetpnt(ix, (void*)k5.data(), IX_GE, 8, (void*)k5.data(), IX_LE, 8, 0), 0);
  Pairs got = Drain(ix, 10, 8);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].second, 1);
  EXPECT_EQ(got[1].second, 3);
  EXPECT_EQ(ix_common_close(ix), 0);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(CluIdx, DefinitionChainAndKeyTables) {
  Lib lib;
  MakeGens(lib, "def", {{{1, 2}}});
  DA_FID* f = OpenAs(lib, "def", DA_OMUTIL);
  ASSERT_NE(f, nullptr);
  CD_FCB* fcb = Fcb(f);
  U_SNAME a = Name("a"), b = Name("ab");
  int32_t c1 = 1, c12[2] = {1, 2};
  ASSERT_EQ(f->head.mt.addidx(f, &a, 0x40, 1, &c1), 0);
  ASSERT_EQ(f->head.mt.addidx(f, &b, 0x40, 2, c12), 0);
  EXPECT_EQ(f->head.mt.addidx(f, &a, 0x40, 1, &c1), DA_RC_EXISTS);
  int32_t bad = 3;
  U_SNAME c = Name("c");
  EXPECT_EQ(f->head.mt.addidx(f, &c, 0x40, 1, &bad), DA_RC_INVALID);
  EXPECT_EQ(*f->numindex, 2);
  ASSERT_NE(f->indexes, nullptr);
  EXPECT_EQ(std::string(f->indexes[1].name, 2), "ab");
  CD_ICB* ia = dacfindindex(fcb, &a);
  CD_ICB* ib = dacfindindex(fcb, &b);
  ASSERT_TRUE(ia && ib);
  EXPECT_EQ(fcb->dshdr.links[CD_LINK_IDX], ia->headOff);
  EXPECT_EQ(ia->head->nextOff, ib->headOff);
  EXPECT_EQ(ib->head->nextOff, -1);
  EXPECT_EQ(ia->kstr.type, DA_KEYNUM);
  EXPECT_EQ(ib->kstr.type, DA_KEYCOMP);
  EXPECT_EQ(ib->kstr.length, 16);
  EXPECT_EQ(ib->head->ods.length, 208);
  int32_t nk = 0;
  DA_KEYSTR** kv = nullptr;
  ASSERT_EQ(f->head.mt.queryidx(f, 1, &nk, &kv), 0);
  EXPECT_EQ(nk, 2);
  EXPECT_EQ(fcb->keytab[0]->numcomp, 1);
  EXPECT_EQ(fcb->keysum.maxkeylen, 16);
  EXPECT_EQ(f->head.mt.queryidx(f, 3, &nk, &kv), DA_RC_INVALID);
  DA_KEYSTR* ks = nullptr;
  EXPECT_EQ(f->head.mt.queryicb(f, &c, &ks), DA_RC_NOTFOUND);
  DA_KEYSTAT st = {};
  EXPECT_EQ(f->head.mt.setkeystat(f, &a, &st), 0);
  EXPECT_EQ(f->head.mt.closefid(f), 0);

  // Read back: the same chain; dropping the two-column key leaves the
  // column's one key and no composite.
  f = OpenAs(lib, "def", DA_OMUTIL);
  ASSERT_NE(f, nullptr);
  fcb = Fcb(f);
  EXPECT_EQ(fcb->xoe.xoe.nindexes, 2);
  ASSERT_NE(dacfindindex(fcb, &b), nullptr);
  EXPECT_EQ(fcb->keytab[1]->numused, 1);
  // Dropping the first moves the header link to the second record.
  int64_t second = dacfindindex(fcb, &b)->headOff;
  ASSERT_EQ(f->head.mt.dropidx(f, &a, 0x40), 0);
  EXPECT_EQ(fcb->dshdr.links[CD_LINK_IDX], second);
  EXPECT_EQ(fcb->keytab[0]->numused, 1);
  EXPECT_EQ(fcb->keytab[0]->numcomp, 1);
  EXPECT_EQ(f->head.mt.dropidx(f, &a, 0x40), DA_RC_NOTFOUND);
  ASSERT_EQ(f->head.mt.addidx(f, &a, 0x40, 1, &c1), 0);
  // Dropping the (now first) two-column key: the single key stays.
  ASSERT_EQ(f->head.mt.dropidx(f, &b, 0x40), 0);
  CD_ICB* na = dacfindindex(fcb, &a);
  ASSERT_NE(na, nullptr);
  EXPECT_EQ(fcb->dshdr.links[CD_LINK_IDX], na->headOff);
  EXPECT_EQ(na->head->nextOff, -1);
  EXPECT_EQ(fcb->keytab[0]->numused, 1);
  EXPECT_EQ(fcb->keytab[0]->numcomp, 0);
  EXPECT_EQ(fcb->keytab[1], nullptr);
  EXPECT_EQ(fcb->keysum.maxkeylen, 8);
  // A record whose length does not match its column count stops the load.
  na->head->nvar = 2;
  na->flags |= CD_ICB_CHANGED;
  fcb->flags |= CD_IDX;
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  DA_OPNSTR r = Request("def", DA_OMINPUT);
  testkit::CaptureStdout log;
  EXPECT_EQ(Open(lib, &r, &f), DA_RC_DAMAGED);
  EXPECT_NE(log.Finish().find("Table def is damaged: its definition file does not hold together"),
            std::string::npos);
}

TEST_F(CluIdx, AColumnViewKeepsTheIndexesOfItsColumns) {
  Lib lib;
  MakeGens(lib, "cv", {{{1, 2}}});
  DA_FID* f = OpenAs(lib, "cv", DA_OMUTIL);
  ASSERT_NE(f, nullptr);
  U_SNAME a = Name("a"), b = Name("b");
  int32_t c1 = 1, c2 = 2;
  ASSERT_EQ(f->head.mt.addidx(f, &a, 0x40, 1, &c1), 0);
  ASSERT_EQ(f->head.mt.addidx(f, &b, 0x40, 1, &c2), 0);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  f = OpenAs(lib, "cv", DA_OMINPUT);
  ASSERT_NE(f, nullptr);
  int32_t hide = 1;
  ASSERT_EQ(f->head.mt.dropvars(f, 1, &hide), 0);
  EXPECT_EQ(*f->numvar, 1);
  ASSERT_EQ(*f->numindex, 1);
  EXPECT_EQ(std::string(f->indexes[0].name, 1), "b");
  // The key moved with its column, from 2 to 1.
  ASSERT_NE(f->keytab, nullptr);
  ASSERT_NE(f->keytab[0], nullptr);
  ASSERT_EQ(f->keytab[0]->numused, 1);
  EXPECT_EQ(f->keytab[0]->keys[0]->nvar0[0], 1);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(CluIdx, DefinitionOnlyAndUniqueCreates) {
  Lib lib;
  MakeGens(lib, "uq", {{{1, 2}}});
  DA_FID* f = OpenAs(lib, "uq", DA_OMUTIL);
  ASSERT_NE(f, nullptr);
  CD_FCB* fcb = Fcb(f);
  U_SNAME n = Name("u");
  int32_t col = 1;
  IX_FILE_T* h = nullptr;
  // Unique keys are not checked across the members of a generation cluster.
  EXPECT_EQ(ixcreat(f, &n, kHybrid | 0x1, 1, &col, nullptr, nullptr, 1, &h), DA_RC_INVALID);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(fcb->xoe.xoe.nindexes, 0);
  DA_KEYSTR* k = nullptr;
  EXPECT_EQ(fcb->memvec[0].fid->head.mt.queryicb(fcb->memvec[0].fid, &n, &k), DA_RC_NOTFOUND);
  // Flag 0x1000: the definition alone, nothing on the members.
  ASSERT_EQ(ixcreat(f, &n, kHybrid | 0x1000, 1, &col, nullptr, nullptr, 1, &h), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->fp.getfile(h, 0), nullptr);
  EXPECT_EQ(fcb->memvec[0].fid->head.mt.queryicb(fcb->memvec[0].fid, &n, &k), DA_RC_NOTFOUND);
  DA_KEYSTAT ks = {};
  EXPECT_EQ(h->fp.finish(h, 1, &ks), 0);
  EXPECT_EQ(fcb->xoe.xoe.nindexes, 1);
  // A duplicate name refuses, and leaves the definition that was there.
  EXPECT_EQ(ixcreat(f, &n, kHybrid, 1, &col, nullptr, nullptr, 1, &h), DA_RC_EXISTS);
  EXPECT_NE(dacfindindex(fcb, &n), nullptr);
  // Unknown indexes.
  U_SNAME x = Name("x");
  IX_INDEX_T* ix = nullptr;
  EXPECT_EQ(ixopen(f, &x, 0, 1, nullptr, &ix), DA_RC_NOTFOUND);
  EXPECT_EQ(ixappnd(f, &x, 0, nullptr, 1, &h), DA_RC_NOTFOUND);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(CluIdx, AMemberWithoutHybridComponentEndsTheLookup) {
  Lib lib;
  MakeGens(lib, "bt", {{{1, 1}, {2, 2}}, {{3, 3}}});
  BuildIndex(lib, "bt", "b", 0x40 | 0x10);
  DA_FID* f = OpenAs(lib, "bt", DA_OMINPUT);
  ASSERT_NE(f, nullptr);
  U_SNAME n = Name("b");
  IX_INDEX_T* ix = nullptr;
  ASSERT_EQ(ixopen(f, &n, 0, 1, nullptr, &ix), 0);
  EXPECT_EQ(ix->fp.gsetrng(ix, nullptr, IX_GE, nullptr, IX_LE, 8), IX_RC_FAIL);
  EXPECT_EQ(((CD_INDEX*)ix->ix_private)->gpntp, nullptr);
  int32_t cnt = 4;
  hs_obsno_t rows[4];
  EXPECT_EQ(ix->fp.ggetpnt(ix, nullptr, nullptr, rows, &cnt), 0);
  EXPECT_EQ(cnt, 0);
  EXPECT_EQ(ix_common_close(ix), 0);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

// Stand-in member and global build handles that record what they get.
struct Fake {
  IX_FILE_T f{};
  std::vector<hs_obsno_t> rows;
  std::vector<double> keys;
  hs_obsno_t last = -1;
  DA_KEYSTAT out{};
  std::string lo, hi;
  hs_int32_t rc = 0;
  int aborted = 0;
};

Fake* Of(IX_FILE_T* f) { return reinterpret_cast<Fake*>(f); }

void MakeFake(Fake* k) {
  k->f.fp.srtadd = [](IX_SORTCRE* sc, const void* recs, hs_obsno_t, int32_t n) -> hs_int32_t {
    Fake* fk = Of(sc->fp);
    const unsigned char* p = (const unsigned char*)recs;
    for (int32_t i = 0; i < n; i++) {
      uint64_t v = 0;
      for (int b = 0; b < 8; b++) v = (v << 8) | p[(size_t)i * 16 + 8 + (size_t)b];
      fk->rows.push_back((hs_obsno_t)v);
    }
    return fk->rc;
  };
  k->f.fp.finish = [](IX_FILE_T* f, hs_obsno_t last, DA_KEYSTAT* st) -> hs_int32_t {
    Fake* fk = Of(f);
    fk->last = last;
    void* mn = st->minval;
    void* mx = st->maxval;
    *st = fk->out;
    st->minval = mn;
    st->maxval = mx;
    if (mn) memcpy(mn, fk->lo.data(), 8);
    if (mx) memcpy(mx, fk->hi.data(), 8);
    return fk->rc;
  };
  k->f.fp.add = [](IX_FILE_T* f, const void* rows, hs_obsno_t first, int32_t* n) -> hs_int32_t {
    Fake* fk = Of(f);
    const Row* r = (const Row*)rows;
    for (int32_t i = 0; i < *n; i++) {
      fk->rows.push_back(first + i);
      fk->keys.push_back(r[i].key);
    }
    return fk->rc;
  };
  k->f.fp.abort = [](IX_FILE_T* f) -> hs_int32_t {
    Of(f)->aborted++;
    return 0;
  };
}

// A definition-only index on a cluster of two members (100 and 5 rows) whose
// build handle gets stand-ins for its member and global handles.
struct Stand {
  Lib lib;
  DA_FID* f = nullptr;
  IX_FILE_T* h = nullptr;
  Fake m0, m1, g;
  CD_IXFILE* cx = nullptr;
  Stand(int32_t rows0, int32_t rows1) {
    std::vector<Row> a, b;
    for (int32_t i = 0; i < rows0; i++) a.push_back({(double)i, 0});
    for (int32_t i = 0; i < rows1; i++) b.push_back({(double)i, 0});
    MakeGens(lib, "st", {a, b});
    f = OpenAs(lib, "st", DA_OMUTIL);
    U_SNAME n = Name("s");
    int32_t col = 1;
    EXPECT_EQ(ixcreat(f, &n, kHybrid, 1, &col, nullptr, nullptr, 1, &h), 0);
    cx = (CD_IXFILE*)h->ix_private;
    // The members carry the index; their builds give way to the stand-ins.
    for (int i = 0; i < 2; i++) EXPECT_EQ(cx->ixfps[i]->fp.abort(cx->ixfps[i]), 0);
    for (Fake* k : {&m0, &m1, &g}) MakeFake(k);
    cx->ixfps[0] = &m0.f;
    cx->ixfps[1] = &m1.f;
    cx->gixfp = &g.f;
  }
  ~Stand() {
    if (h) {
      cx->ixfps[0] = cx->ixfps[1] = cx->gixfp = nullptr;
      h->fp.abort(h);
    }
    if (f) f->head.mt.closefid(f);
  }
};

std::vector<unsigned char> Records(const std::vector<hs_obsno_t>& rows) {
  std::vector<unsigned char> out(rows.size() * 16, 0);
  for (size_t i = 0; i < rows.size(); i++)
    for (int b = 0; b < 8; b++) out[i * 16 + 8 + (size_t)b] = (unsigned char)((uint64_t)rows[i] >> (56 - 8 * b));
  return out;
}

TEST_F(CluIdx, SortedBatchesGoToOneMemberAndTheGlobalPart) {
  Stand s(100, 5);
  ASSERT_NE(s.h, nullptr);
  SKB_KEY skb;
  ASSERT_EQ(skbmeminit(&skb, 8, 16), 0);
  IX_SORTCRE sc = {};
  sc.fp = s.h;
  sc.skb = &skb;
  auto recs = Records({101, 102});
  ASSERT_EQ(s.h->fp.srtadd(&sc, recs.data(), 0, 2), 0);
  EXPECT_EQ(sc.fp, s.h);
  EXPECT_EQ(s.g.rows, (std::vector<hs_obsno_t>{101, 102}));
  EXPECT_EQ(s.m1.rows, (std::vector<hs_obsno_t>{1, 2}));
  EXPECT_TRUE(s.m0.rows.empty());
  EXPECT_EQ(recs, Records({1, 2}));
  // A batch over two members is refused and left as it came.
  auto span = Records({100, 101});
  EXPECT_EQ(s.h->fp.srtadd(&sc, span.data(), 0, 2), DA_RC_NOTSUPP);
  EXPECT_EQ(span, Records({100, 101}));
  EXPECT_EQ(s.g.rows.size(), 2u);
  // A failing global part is reported, though the member took the rows.
  s.g.rc = IX_RC_FAIL;
  auto more = Records({5});
  EXPECT_EQ(s.h->fp.srtadd(&sc, more.data(), 0, 1), IX_RC_FAIL);
  EXPECT_EQ(s.m0.rows, (std::vector<hs_obsno_t>{5}));
  EXPECT_EQ(s.h->fp.srtadd(&sc, more.data(), 0, 0), 0);
  skb.mt.destroy(&skb);
}

TEST_F(CluIdx, RowBatchesSplitAtMemberBoundaries) {
  Stand s(100, 5);
  ASSERT_NE(s.h, nullptr);
  std::vector<Row> rows = {{99, 0}, {100, 0}, {101, 0}, {102, 0}};
  int32_t n = 4;
  ASSERT_EQ(s.h->fp.add(s.h, rows.data(), 99, &n), 0);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(s.m0.rows, (std::vector<hs_obsno_t>{99, 100}));
  EXPECT_EQ(s.m1.rows, (std::vector<hs_obsno_t>{1, 2}));
  EXPECT_EQ(s.m1.keys, (std::vector<double>{101, 102}));
  // The global part gets the rows too, under cluster row numbers.
  EXPECT_EQ(s.g.rows, (std::vector<hs_obsno_t>{99, 100, 101, 102}));
  EXPECT_EQ(s.g.keys, (std::vector<double>{99, 100, 101, 102}));
  // Rows beyond the last member are refused.
  n = 1;
  EXPECT_EQ(s.h->fp.add(s.h, rows.data(), 106, &n), DA_RC_NOTSUPP);
  EXPECT_EQ(n, 0);
  // A failing member stops the batch and is reported.
  s.m0.rc = IX_RC_FAIL;
  n = 2;
  EXPECT_EQ(s.h->fp.add(s.h, rows.data(), 1, &n), IX_RC_FAIL);
}

TEST_F(CluIdx, FinishCombinesTheMembersStatistics) {
  Stand s(10, 20);
  ASSERT_NE(s.h, nullptr);
  s.m0.out.numvals = 4;
  s.m0.out.nummiss = 1;
  s.m0.out.highobs = 10;
  s.m0.lo = std::string("\x01\0\0\0\0\0\0\0", 8);
  s.m0.hi = std::string("\x05\0\0\0\0\0\0\0", 8);
  s.m1.out.numvals = 9;
  s.m1.out.nummiss = 2;
  s.m1.out.highobs = 20;
  s.m1.lo = std::string("\x02\0\0\0\0\0\0\0", 8);
  s.m1.hi = std::string("\x09\0\0\0\0\0\0\0", 8);
  s.g.lo = s.g.hi = std::string(8, '\0');
  char mm[16] = {};
  DA_KEYSTAT ks = {};
  ks.minval = mm;
  ks.maxval = mm + 8;
  IX_FILE_T* h = s.h;
  s.h = nullptr;  // finish releases it
  EXPECT_EQ(h->fp.finish(h, 30, &ks), 0);
  EXPECT_EQ(s.m0.last, 10);
  EXPECT_EQ(s.m1.last, 20);
  EXPECT_EQ(s.g.last, 30);
  EXPECT_EQ(ks.numvals, 9);
  EXPECT_EQ(ks.nummiss, 3);
  EXPECT_EQ(ks.highobs, 30);
  EXPECT_EQ(mm[0], 1);
  EXPECT_EQ(mm[8], 9);
}

TEST_F(CluIdx, FinishReportsAFailingMember) {
  Stand s(10, 20);
  ASSERT_NE(s.h, nullptr);
  s.m0.lo = s.m0.hi = s.m1.lo = s.m1.hi = s.g.lo = s.g.hi = std::string(8, '\0');
  s.m1.rc = IX_RC_FAIL;
  s.m1.out.finstat = IX_RC_FAIL;
  char mm[16] = {};
  DA_KEYSTAT ks = {};
  ks.minval = mm;
  ks.maxval = mm + 8;
  IX_FILE_T* h = s.h;
  s.h = nullptr;
  EXPECT_EQ(h->fp.finish(h, 30, &ks), IX_RC_FAIL);
  EXPECT_EQ(ks.finstat, IX_RC_FAIL);
  EXPECT_EQ(s.g.last, 0);  // the global part was still finished
}

TEST_F(CluIdx, AbortReachesTheGlobalPart) {
  Stand s(3, 3);
  ASSERT_NE(s.h, nullptr);
  IX_FILE_T* h = s.h;
  s.h = nullptr;
  EXPECT_EQ(h->fp.abort(h), 0);
  EXPECT_EQ(s.m0.aborted, 1);
  EXPECT_EQ(s.m1.aborted, 1);
  EXPECT_EQ(s.g.aborted, 1);
}

// A plain table of the rows with a hybrid index "k" on column 1.
void MakeTable(Lib& lib, const char* name, const std::vector<Row>& rows) {
  Defs d({Col("key"), Col("other")});
  DA_OPNSTR r = Request(name, DA_OMOUTPUT);
  r.idxsegsize = 16;
  DA_FID* f = nullptr;
  ASSERT_EQ(daropen(&lib.lib->pub, &r, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  ASSERT_EQ(Append(f, rows), 0);
  U_SNAME n = Name("k");
  int32_t col = 1;
  IX_FILE_T* h = nullptr;
  ASSERT_EQ(ixcreat(f, &n, kHybrid, 1, &col, nullptr, nullptr, 1, &h), 0);
  int32_t cnt = (int32_t)rows.size();
  std::vector<Row> buf(rows);
  ASSERT_EQ(h->fp.add(h, buf.data(), 1, &cnt), 0);
  char mm[16];
  DA_KEYSTAT ks = {};
  ks.minval = mm;
  ks.maxval = mm + 8;
  ASSERT_EQ(h->fp.finish(h, cnt, &ks), 0);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(CluIdx, AMemberListGetsAGlobalPart) {
  Lib lib;
  std::vector<Row> a = {{4, 1}, {2, 2}, {4, 3}}, b = {{2, 1}, {3, 2}};
  MakeTable(lib, "t1", a);
  MakeTable(lib, "t2", b);
  Defs d({Col("key"), Col("other")});
  DA_OPNSTR r = Request("lc", DA_OMOUTPUT);
  r.flags = DA_OF_CLUSTER | CD_OF_LIST;
  r.gennum_max = 2;
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  CD_FCB* fcb = Fcb(f);
  for (int i = 0; i < 2; i++) {
    DA_OPNSTR t = Request(i == 0 ? "t1" : "t2", DA_OMUPDATE);
    DA_FID* m = nullptr;
    ASSERT_EQ(daropen(&lib.lib->pub, &t, &m), 0);
    ASSERT_EQ(AppendMember(fcb, m, i), 0);
  }
  fcb->flags |= CD_CDF;
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  // The members carry the index already: the definition alone.
  U_SNAME n = Name("k");
  int32_t col = 1;
  IX_FILE_T* h = nullptr;
  ASSERT_EQ(ixcreat(f, &n, kHybrid | 0x1000, 1, &col, nullptr, nullptr, 1, &h), 0);
  DA_KEYSTAT ks = {};
  ASSERT_EQ(h->fp.finish(h, 0, &ks), 0);
  ASSERT_EQ(f->head.mt.closefid(f), 0);

  f = OpenAs(lib, "lc", DA_OMUTIL);
  ASSERT_NE(f, nullptr);
  fcb = Fcb(f);
  ASSERT_EQ(fcb->memvec[1].minobs, 4);
  // Creating a unique index on a member list in utility mode is refused.
  EXPECT_EQ(ixcreat(f, &n, kHybrid, 1, &col, nullptr, nullptr, 1, &h), DA_RC_NOTSUPP);
  ASSERT_EQ(dacixgcreat(f, &n, 1), 0);
  ASSERT_NE(fcb->glbmem, nullptr);
  ASSERT_NE(fcb->glbmem->fid, nullptr);
  // The member's creation and its reopen for utility work leave its
  // metadata file at revision 3; the global-part build raises it once more.
  EXPECT_EQ(reinterpret_cast<DA_FIDP*>(fcb->glbmem->fid)->fcb->mdfd->revision, 4);
  EXPECT_NE(dacfindindex(fcb, &n)->kstr.keyflags & CD_KF_GLOBAL, 0u);
  EXPECT_EQ(dacfindindex(fcb, &n)->kstr.keyflags & CD_KF_DEFONLY, 0u);
  EXPECT_EQ(f->head.mt.closefid(f), 0);

  // Reads go to the global part, which holds cluster rows.
  f = OpenAs(lib, "lc", DA_OMINPUT);
  ASSERT_NE(f, nullptr);
  fcb = Fcb(f);
  ASSERT_NE(fcb->glbmem->fid, nullptr);
  IX_INDEX_T* ix = nullptr;
  ASSERT_EQ(ixopen(f, &n, 0, 1, nullptr, &ix), 0);
  CD_INDEX* cd = (CD_INDEX*)ix->ix_private;
  ASSERT_NE(cd->glbixp, nullptr);
  std::vector<std::pair<std::string, hs_obsno_t>> all;
  hs_obsno_t row = 1;
  for (auto* v : {&a, &b})
    for (auto& x : *v) all.emplace_back(Key(f, "k", x.key), row++);
  ASSERT_EQ(ix->fp.gsetpnt(ix, nullptr, IX_GE, 8, nullptr, IX_LE, 8, 0), 0);
  EXPECT_EQ(cd->gpntp, nullptr);
  EXPECT_EQ(Drain(ix, 2, 8), Oracle(all, nullptr, IX_GE, nullptr, IX_LE));
  EXPECT_EQ(ix_common_close(ix), 0);
  EXPECT_EQ(f->head.mt.closefid(f), 0);

  // Dropping the only index removes the global member too.
  f = OpenAs(lib, "lc", DA_OMUTIL);
  ASSERT_NE(f, nullptr);
  fcb = Fcb(f);
  U_SNAME g = fcb->glbmem->name;
  ASSERT_EQ(f->head.mt.dropidx(f, &n, 0x240), 0);
  EXPECT_EQ(fcb->glbmem->fid, nullptr);
  EXPECT_EQ(fcb->xoe.xoe.nindexes, 0);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  DA_OPNSTR q = Request(std::string(g.name, (size_t)g.len).c_str(), DA_OMINPUT);
  DA_FID* gone = nullptr;
  EXPECT_EQ(daropen(&lib.lib->pub, &q, &gone), DA_RC_NOTFOUND);
}

}  // namespace cluidx_test
