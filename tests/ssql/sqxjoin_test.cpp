// The merge, nested-loop, index and hash join steps, run through the
// dispatcher over scripted inputs with the statement's generated row moves:
// every join kind over a table of inputs against a join written here and
// against SQLite, the run pages (a spilled outer group, inner batches, the
// order rows leave in), key order and groups, reopn, subquery suspensions,
// SORT inputs read in place, and bad plans; for the hash join also its
// table, images, stash and partitions under small sizings, its key bytes
// and its probe cache.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../ssup/vvtest.h"
#include "../ssupio/xdskit.h"
#include "hs.h"
#include "hsnum.h"
#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqltest.h"
#include "sqxcg.h"
#include "sqxcmp.h"
#include "sqxgfp.h"
#include "sqxjhsh.h"
#include "sqxjoin.h"
#include "sqxjndx.h"
#include "sqxlmap.h"
#include "sqxkit.h"
#include "sqxsrc.h"
#include "sqxstr.h"
#include "tsteng.h"
#include "xik.h"
#include "xo.h"
#include "sqxval.h"
#include "tksqlite.h"
#include "ztrans.h"

namespace sqxjoin_test {

double Bits(uint64_t b) {
  double d;
  memcpy(&d, &b, 8);
  return d;
}
const double kUnder = Bits(Z_MISS_BITS_UNDERSCORE), kDot = Bits(Z_MISS_BITS_DOT),
             kA = Bits(Z_MISS_BITS_A), kZ = Bits(Z_MISS_BITS_Z);
bool Missing(double d) { return sqxmcode(d) != 0; }

// An input row: a number key at 0, its sequence number at 8, a character
// key at 16, padded to the input's row length.
struct In {
  double key;
  double seq;
  std::string ckey = "";
};

std::string Pack(const In& r, int64_t len, int ckeylen) {
  std::string s((size_t)len, '\0');
  memcpy(&s[0], &r.key, 8);
  memcpy(&s[8], &r.seq, 8);
  std::string c = r.ckey;
  c.resize((size_t)ckeylen, ' ');
  memcpy(&s[16], c.data(), (size_t)ckeylen);
  return s;
}

using sqxkit::Col;
using sqxkit::got;
using sqxkit::reopen_at;
using sqxkit::Said;
using sqxkit::Script;
using sqxkit::scripts;
using sqxkit::Step;

// What a fake table scan over a script was handed and gave: the IN list
// it reads under, the lists it was handed and the rows it delivered.
struct Listed {
  const SQLOP* in_list = nullptr;
  int refreshes = 0;
  size_t delivered = 0;
};
std::map<const SQLOP*, Listed> lists;
const SQLOP* watched = nullptr;  // an input whose reads the sink notes
size_t reads_at_first = 0;       // its rows read when the first row arrived
int subcalls = 0;              // runs of the fake subquery
JHSH seen;                     // a hash join's private block when its end arrived
// A fault armed when input `arm_node` is asked for its row `arm_at`.
const SQLOP* arm_node = nullptr;
size_t arm_at = 0;
std::atomic<int32_t>* arm_flag = nullptr;
int32_t arm_value = 0;
bool have_seen = false;
int sortgets = 0;              // getrecs the dispatcher sent a SORT input

// The armed fault of an input asked for its row `next`.
void Arm(const SQLOP* op, size_t next) {
  if (op == arm_node && next == arm_at && arm_flag) *arm_flag = arm_value;
}

// The sink at the input's end: a hash join's private block kept.
void AtEnd(SQSTEP* in) {
  if (in->fun == sqxjhsh && in->stephook) {
    seen = *static_cast<JHSH*>(in->stephook);
    have_seen = true;
  }
}

// The sink at a row: the watched input's rows read at the first.
void AtRow() {
  if (got.size() == 1 && watched) reads_at_first = scripts[watched].next;
}

// The fake subquery: its value (0) is ready at once.
int32_t SubX(int32_t action, SQLOP* op, int32_t lastrc) {
  if (action != SQX_SUB_X) return lastrc;
  Step(op)->nobs = 1;
  ++subcalls;
  return 0;
}

int32_t CountedSort(int32_t action, SQLOP* op, int32_t lastrc) {
  if (action == SQX_GETREC) ++sortgets;
  return sqxsort(action, op, lastrc);
}

// The inner scan of an index join, over scripted rows: it answers the
// keyed actions as the table scan does.  27 makes a one-part index on the
// inner key column, the key mapping from the outer key's address and the
// tests on the outer row; 28 finds the rows whose key equals the key the
// join built (the inner rows' keys built the same way) and counts the
// probe; getrec gives those rows.
struct Keyed {
  std::vector<std::string> rows;
  int16_t off = 0, leng = 8, type = 1;  // the inner key column
  bool none = false;        // the scan's own condition is constantly false
  bool incomplete = false;  // the key mapping is left unfinished
  int prepares = 0, probes = 0, reopens = 0;
  std::vector<size_t> hits;
  size_t at = 0;
  YVKSTR* outer_map = nullptr;
  YVKSTR* inner_map = nullptr;
};
std::map<const SQLOP*, Keyed> keyed;

int32_t KeyedScan(int32_t action, SQLOP* op, int32_t lastrc) {
  Keyed& k = keyed[op];
  SQSTEP* u = Step(op);
  auto* lk = u->step_shr ? static_cast<SQXLKUP*>(static_cast<void**>(u->step_shr)[0]) : nullptr;
  switch (action) {
    case SQX_IOPEN: {
      ++k.prepares;
      auto* nm = static_cast<NAMESTR*>(sqlmem(u->gcb, sizeof(NAMESTR), 0));
      nm->ntype = k.type;
      nm->nlng = k.leng;
      auto* key = static_cast<XIKEYSTR*>(sqlmem(u->gcb, sizeof(XIKEYSTR), 0));
      key->keyparts = 1;
      key->keylen = k.leng;
      key->kl[0].knamptr = nm;
      lk->keyptr = key;
      if (xvkdefi(nullptr, key, &k.outer_map) != 0 ||
          xvkdefd(k.outer_map, 1, 0, lk->outer_vaddr[0], lk->outer_vleng[0]) != 0 ||
          (!k.incomplete && xvkdefe(k.outer_map) != 0) || xvkdefi(nullptr, key, &k.inner_map) != 0 ||
          xvkdefd(k.inner_map, 1, k.off, nullptr, k.leng) != 0 || xvkdefe(k.inner_map) != 0)
        return SQX_RC_ERROR;
      lk->p_yvk = k.outer_map;
      auto* spec = static_cast<SPECIAL*>(sqlmem(u->gcb, 2 * sizeof(SPECIAL), 0));
      if (k.type == 2 && lk->outer_vleng[0] > k.leng)
        spec[0] = {lk->outer_vaddr[0] + k.leng, lk->outer_vleng[0] - k.leng};
      else if (k.type == 1 && lk->ansimiss)
        spec[0] = {lk->outer_vaddr[0], -lk->outer_vleng[0]};
      lk->spec = spec[0].len ? spec : nullptr;
      return k.none ? SQX_RC_EOF : lastrc;
    }
    case SQX_IPOINT: {
      ++k.probes;
      k.hits.clear();
      k.at = 0;
      std::string key((size_t)k.leng, '\0');
      for (size_t r = 0; r < k.rows.size(); ++r) {
        EXPECT_EQ(xvkput(k.inner_map, k.rows[r].data(), key.data()), 0);
        if (memcmp(key.data(), lk->kvalptr, (size_t)k.leng) == 0) k.hits.push_back(r);
      }
      return k.none ? SQX_RC_EOF : 0;
    }
    case SQX_GETREC:
      if (k.at == k.hits.size()) return SQX_RC_EOF;
      memcpy(u->buf, k.rows[k.hits[k.at++]].data(), (size_t)u->bufleng);
      return 0;
    case SQX_REOPN:
      ++k.reopens;
      return lastrc;
    case SQX_TERM:
      xvkdeft(k.outer_map);
      xvkdeft(k.inner_map);
      k.outer_map = k.inner_map = nullptr;
      return lastrc;
    default:
      return lastrc;
  }
}

// An output row as (outer seq, inner seq); -1 for a padded side.
using Pair = std::pair<double, double>;

enum class Key { Num, Chr, None };

class Joins : public sqxkit::Steps {
 protected:
  void TearDown() override {
    if (Block()) Block()->ordr_take = 0;
    sqxkit::Steps::TearDown();
    keyed.clear();
    lists.clear();
  }
  void Fresh() override {
    keyed.clear();
    lists.clear();
    watched = nullptr;
    reads_at_first = 0;
    subcalls = 0;
    sortgets = 0;
    have_seen = false;
    arm_node = nullptr;
    arm_flag = nullptr;
    sqxkit::before_get = Arm;
    sqxkit::at_end = AtEnd;
    sqxkit::at_row = AtRow;
  }
  // A scalar subquery whose value 0 comes from the fake above.
  SQLOP* Subq() {
    auto* sub = static_cast<SQSTEP*>(sqlmem(gcb, sizeof(SQSTEP), 0));
    SQLOP* subc = SubqOver(sub, static_cast<char*>(sqlmem(gcb, 8, 0)));
    sub->fun = SubX;
    memcpy(sub->name, "subq    ", 8);
    return subc;
  }
  // An assignment list of one item into the join's scratch row.
  SQLOP* Assign(SQLOP* value) {
    Link(value);
    return Node(SQL_ERLY, {Node(SQL_ASGN, {ColAt(0, 0), value})});
  }
  // A subquery in the part of the join that resume point `at` follows:
  // '1' the conditions' assignments, '2' the join condition (outer key =
  // inner key + the subquery), '3' the residual condition, '4' the output
  // assignments.
  void SubqAt(char at) {
    switch (at) {
      case '1':
        sqlset(gcb, join, 5, Assign(Node(SQL_AADD, {Subq(), Num(1)})));
        break;
      case '2':
        sqlset(gcb, join, 3, Link(Node(SQL_CEQ, {ColAt(1, 0), Node(SQL_AADD, {ColAt(2, 0), Subq()})})));
        break;
      case '3':
        sqlset(gcb, join, 2, Link(Node(SQL_CEQ, {Node(SQL_AADD, {Subq(), Num(1)}), Num(1)})));
        break;
      case '4':
        sqlset(gcb, join, 6, Assign(Node(SQL_AADD, {Subq(), Num(1)})));
        break;
    }
  }
  // An evaluation that fails in child `where` of the join: 2 and 3 the
  // conditions, 5 and 6 the assignments (the interpreter cannot evaluate a
  // trimmed comparison of numbers); 7 a join condition that fails only
  // when it completes after its subquery.
  void FailAt(int where) {
    SQLOP* bad = Node(SQL_CTEQ, {ColAt(1, 0), Num(1)});
    if (where == 2 || where == 3) sqlset(gcb, join, where, Link(bad));
    if (where == 5 || where == 6) sqlset(gcb, join, where, Assign(bad));
    if (where == 7) sqlset(gcb, join, 3, Link(Node(SQL_CTEQ, {Subq(), Num(1)})));
  }
  // A scripted input of rows of `len` bytes (0: no columns at all).
  SQLOP* Input(const std::vector<In>& rows, int64_t len = 20, int ckeylen = 4) {
    SQLOP* op = len == 0 ? MapStep(SQL_FIL, {})
                         : MapStep(SQL_FIL, {{0, 0, 8, 1, 0}, {0, 8, 8, 1, 8}, {0, 16, (int16_t)ckeylen, 2, 16}}, len);
    U(op)->fun = sqxkit::Input;
    memcpy(U(op)->name, "sqxfeed ", 8);
    for (const In& r : rows) scripts[op].rows.push_back(len == 0 ? std::string() : Pack(r, len, ckeylen));
    return op;
  }
  // A SORT step over an input, ordered by its number key, with `filter`.
  SQLOP* Sorted(SQLOP* input, SQLOP* filter) {
    SQLOP* st = MapStep(SQL_SORT, {{1, 0, 8, 1, 0}, {1, 8, 8, 1, 8}, {1, 16, 4, 2, 16}}, U(input)->bufleng);
    U(st)->fun = CountedSort;
    memcpy(U(st)->name, "sqxsort ", 8);
    sqlset(gcb, st, 1, input);
    sqlset(gcb, st, 3, Node(SQL_ORDR, {Node(SQL_ASC, {ColAt(1, 0)})}));
    if (filter) sqlset(gcb, st, 2, Link(filter));
    return st;
  }
  // The equality of the outer and inner number keys (`num`) or character
  // keys (the inner one `ickl` bytes), linked.
  SQLOP* KeyEq(bool num, int16_t ickl) {
    return Link(num ? Node(SQL_CEQ, {ColAt(1, 0), ColAt(2, 0)})
                    : Node(SQL_CEQ, {ColAt(1, 16, 4, 2), ColAt(2, 16, ickl, 2)}));
  }
  // The join columns of the one key pair `eq` compares, the outer row in
  // source entry 1, the inner in 2.
  SQXJCC* KeyPair(SQLOP* eq) {
    auto* j = static_cast<SQXJCC*>(sqlmem(gcb, sizeof(SQXJCC), 0));
    j->outer_cd = static_cast<SQLSYMLF**>(sqlmem(gcb, sizeof(SQLSYMLF*), 0));
    j->inner_cd = static_cast<SQLSYMLF**>(sqlmem(gcb, sizeof(SQLSYMLF*), 0));
    j->subclause = static_cast<SQLOP**>(sqlmem(gcb, sizeof(SQLOP*), 0));
    j->subclause[0] = eq;
    j->outer_cd[0] = &sqwget(eq, 0)->u.symleaf;
    j->inner_cd[0] = &sqwget(eq, 1)->u.symleaf;
    j->vel_cnt = j->cnt = 1;
    j->o_buf_id = 1;
    j->i_buf_id = 2;
    return j;
  }
  // Sends the join's step an action it does not serve: it says so
  // (`said`), passes the last result on and pushes nothing.
  void RefusesAction(const std::string& said) {
    gcb->stack = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(U(join)->fun(77, join, 5), 5) << "an unknown action passes the last result on";
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(said), std::string::npos) << out;
    EXPECT_EQ(gcb->stack, nullptr);
  }
  // Compiles the plan's row moves and binds them, to drive the join by
  // hand.
  void ByHand() {
    ASSERT_EQ(sqlcg(gcb), 0);
    sqxmini(gcb);
    ASSERT_EQ(sqxcgbd(gcb), 0);
  }
  // Sends the join `action` through the dispatcher: the result.
  int32_t Drive(int32_t action) {
    int32_t last = 0;
    sqxpush(gcb, join, action);
    sqxdisp(gcb, &last);
    return last;
  }
  // The join refuses to resume at each of `codes` set in `*resume`.
  void RefusesResumes(char* resume, std::initializer_list<char> codes) {
    for (char r : codes) {
      *resume = r;
      EXPECT_EQ(U(join)->fun(SQX_SUBQR, join, 0), SQX_RC_INTERNAL) << (int)r;
    }
  }
  // Runs the plan over `o` and `i` whose subquery suspends the step: it
  // still gives the rows the join written here gives (join flag `jf`).
  void RunSuspending(const std::vector<In>& o, const std::vector<In>& i, int32_t jf);
  // For each child of the join where an evaluation can fail, the plan that
  // `plan` makes over two inputs ends with an error and passes no row.
  void FailsEverywhere(const std::function<void(SQLOP*, SQLOP*)>& plan);
  // sink <- join(outer, inner).  `merge` picks the step; `key` the key
  // pair of the merge (its equality is also the join condition unless
  // `cond` is false).
  SQLOP* Plan(bool merge, int32_t joinflag, SQLOP* outer, SQLOP* inner, Key key = Key::Num,
              bool cond = true, int16_t inner_ckeylen = 4) {
    const int16_t ockl = U(outer)->bufleng ? 4 : 0;
    std::vector<Col> cols;
    if (U(outer)->bufleng) cols.insert(cols.end(), {{1, 0, 8, 1, 0}, {1, 8, 8, 1, 8}, {1, 16, ockl, 2, 16}});
    if (U(inner)->bufleng)
      cols.insert(cols.end(), {{2, 0, 8, 1, 24}, {2, 8, 8, 1, 32}, {2, 16, inner_ckeylen, 2, 40}});
    join = MapStep(joinflag ? SQL_OTRJ : SQL_JOIN, cols);
    U(join)->fun = merge ? gcb->gfp.sqxjm : gcb->gfp.sqxjsl;
    memcpy(U(join)->name, merge ? "sqxjm   " : "sqxjsl  ", 8);
    U(join)->joinflag = joinflag;
    U(join)->source[0] = static_cast<char*>(sqlmem(gcb, 16, 0));  // scratch of assignments
    sqlset(gcb, join, 1, Node(SQL_FROM, {outer, inner}));
    if (key != Key::None) {
      SQLOP* eq = KeyEq(key == Key::Num, inner_ckeylen);
      if (cond) sqlset(gcb, join, 3, eq);
      if (merge) U(join)->jcc = KeyPair(eq);
    }
    top = Top(join);
    return join;
  }
  // sink <- index join(outer, a keyed scan of `irows`) on the number key
  // or the character key (the inner one `ickl` bytes); joinflag bit 1
  // keeps the outer input's unmatched rows.  The inner table's row count
  // comes from `pfo` (none: unknown).
  SQLOP* PlanIndex(int32_t joinflag, SQLOP* outer, const std::vector<In>& irows, Key key = Key::Num,
                   int16_t ickl = 4, XO_FID* pfo = nullptr) {
    const int64_t ilen = 16 + ickl;
    SQLOP* inner = MapStep(SQL_SRC, {{0, 0, 8, 1, 0}, {0, 8, 8, 1, 8}, {0, 16, ickl, 2, 16}}, ilen);
    U(inner)->fun = KeyedScan;
    memcpy(U(inner)->name, "sqxsrc  ", 8);
    Keyed& k = keyed[inner];
    for (const In& r : irows) k.rows.push_back(Pack(r, ilen, ickl));
    const bool num = key == Key::Num;
    k.off = num ? 0 : 16;
    k.leng = num ? 8 : ickl;
    k.type = num ? 1 : 2;
    join = MapStep(joinflag & 1 ? SQL_OTRJ : SQL_JOIN, {{1, 0, 8, 1, 0},
                                                        {1, 8, 8, 1, 8},
                                                        {1, 16, 4, 2, 16},
                                                        {2, 0, 8, 1, 24},
                                                        {2, 8, 8, 1, 32},
                                                        {2, 16, ickl, 2, 40}});
    U(join)->fun = gcb->gfp.sqxjndx;
    memcpy(U(join)->name, "sqxjndx ", 8);
    U(join)->joinflag = joinflag;
    U(join)->source[0] = static_cast<char*>(sqlmem(gcb, 16, 0));
    sqlset(gcb, join, 1, Node(SQL_FROM, {outer, inner}));
    SQLOP* eq = KeyEq(num, ickl);
    sqlset(gcb, join, 3, eq);
    SQXJCC* j = KeyPair(eq);
    auto* lk = static_cast<SQXLKUP*>(sqlmem(gcb, sizeof(SQXLKUP), 0));
    lk->pfo = pfo;
    lk->keyparts = 1;
    lk->perm = static_cast<PERM*>(sqlmem(gcb, sizeof(PERM), 0));
    lk->outer_vleng = static_cast<int32_t*>(sqlmem(gcb, sizeof(int32_t), 0));
    lk->outer_vtype = static_cast<int32_t*>(sqlmem(gcb, sizeof(int32_t), 0));
    lk->outer_vleng[0] = num ? 8 : 4;
    lk->outer_vtype[0] = num ? 1 : 2;
    lk->kvalptr = lk->kmaxptr = static_cast<char*>(sqlmem(gcb, k.leng, 0));
    lk->jcc = j;
    j->jndxlkup = lk;
    U(join)->jcc = j;
    // The plan is the first word of the scan's shared block.
    auto** shr = static_cast<void**>(sqlmem(gcb, 2 * (int64_t)sizeof(void*), 0));
    shr[0] = lk;
    U(inner)->step_shr = shr;
    top = Top(join);
    return inner;
  }
  // The rows received, in order, from row `from` on.
  static std::vector<Pair> Got(size_t from = 0) {
    std::vector<Pair> v;
    for (size_t k = from; k < got.size(); ++k) {
      const std::string& s = got[k];
      double o = -1, i = -1;
      if (s.size() >= 16) memcpy(&o, s.data() + 8, 8);
      if (s.size() >= 40) memcpy(&i, s.data() + 32, 8);
      v.emplace_back(Missing(o) ? -1 : o, Missing(i) ? -1 : i);
    }
    return v;
  }
  static std::vector<Pair> Sorted(std::vector<Pair> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  SQLOP *join = nullptr, *top = nullptr;
};

// Keys are equal: the same missing kind, or equal numbers; under "nomiss"
// a missing key matches nothing.
bool Match(double a, double b, bool nomiss) {
  if (Missing(a) || Missing(b)) return !nomiss && sqxmcode(a) == sqxmcode(b);
  return a == b;
}

// The join, by brute force: joinflag bit 1 keeps unmatched inner rows,
// bit 2 both sides', bit 8 is "nomiss".
std::vector<Pair> Brute(const std::vector<In>& o, const std::vector<In>& i, int32_t jf) {
  std::vector<Pair> v;
  std::vector<bool> om(o.size()), im(i.size());
  for (size_t a = 0; a < o.size(); ++a)
    for (size_t b = 0; b < i.size(); ++b)
      if (Match(o[a].key, i[b].key, jf & 8)) {
        v.emplace_back(o[a].seq, i[b].seq);
        om[a] = im[b] = true;
      }
  if (jf & 3)
    for (size_t b = 0; b < i.size(); ++b)
      if (!im[b]) v.emplace_back(-1, i[b].seq);
  if (jf & 2)
    for (size_t a = 0; a < o.size(); ++a)
      if (!om[a]) v.emplace_back(o[a].seq, -1);
  std::sort(v.begin(), v.end());
  return v;
}

// The same join in SQLite: a missing key is one sentinel per missing kind,
// or NULL under "nomiss"; a one-sided join keeps the inner input's rows.
std::vector<Pair> Sqlite(const std::vector<In>& o, const std::vector<In>& i, int32_t jf) {
  testkit::SqlOracle db;
  db.Exec("CREATE TABLE o(k REAL, s REAL); CREATE TABLE i(k REAL, s REAL);");
  auto load = [&](const char* t, const std::vector<In>& rows) {
    for (const In& r : rows) {
      char k[64];
      if (!Missing(r.key))
        snprintf(k, sizeof k, "%.17g", r.key);
      else if (jf & 8)
        snprintf(k, sizeof k, "NULL");
      else
        snprintf(k, sizeof k, "%d", -1000000 - sqxmcode(r.key));
      db.Exec(std::string("INSERT INTO ") + t + " VALUES(" + k + ", " + std::to_string(r.seq) + ")");
    }
  };
  load("o", o);
  load("i", i);
  const char* q = (jf & 3) == 0 ? "SELECT o.s, i.s FROM o JOIN i ON o.k = i.k"
                  : (jf & 3) == 1 ? "SELECT o.s, i.s FROM i LEFT JOIN o ON o.k = i.k"
                                  : "SELECT o.s, i.s FROM o FULL JOIN i ON o.k = i.k";
  std::vector<Pair> v;
  db.Each(q, {}, [&](sqlite3_stmt* st) {
    auto col = [&](int c) { return sqlite3_column_type(st, c) == SQLITE_NULL ? -1.0 : sqlite3_column_double(st, c); };
    v.emplace_back(col(0), col(1));
  });
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<In> Keys(std::initializer_list<double> keys, double seq0) {
  std::vector<In> v;
  for (double k : keys) v.push_back({k, seq0 + (double)v.size()});
  return v;
}

// Input shapes every join is run over.
struct Shape {
  const char* name;
  std::vector<In> o, i;
};
std::vector<Shape> Shapes() {
  return {
      {"both empty", {}, {}},
      {"outer empty", {}, Keys({1, 2, 2}, 100)},
      {"inner empty", Keys({1, 2}, 0), {}},
      {"disjoint keys", Keys({1, 3, 5}, 0), Keys({2, 4, 6}, 100)},
      {"all keys equal", Keys({7, 7, 7}, 0), Keys({7, 7}, 100)},
      {"m times and n times", Keys({kDot, kDot, kA, 1, 2, 2, 2, 5}, 0),
       Keys({kUnder, kDot, kA, kA, 2, 2, 3, 5, 5}, 100)},
      {"outer ends first", Keys({-1e300, 1}, 0), Keys({1, 4, 9}, 100)},
      {"inner ends first", Keys({1, 4, 9}, 0), Keys({kZ, 4}, 100)},
  };
}

void Joins::RunSuspending(const std::vector<In>& o, const std::vector<In>& i, int32_t jf) {
  std::vector<std::string> log;
  ASSERT_EQ(Run(&log), SQX_RC_EOF) << (log.empty() ? "" : log[0]);
  EXPECT_GT(subcalls, 0);
  EXPECT_EQ(Sorted(Got()), Brute(o, i, jf));
}

void Joins::FailsEverywhere(const std::function<void(SQLOP*, SQLOP*)>& plan) {
  const std::vector<In> o = Keys({1, 2}, 0), i = Keys({1, 2}, 100);
  for (int where : {2, 3, 5, 6, 7}) {
    SCOPED_TRACE("child " + std::to_string(where));
    Again();
    plan(Input(o), Input(i));
    FailAt(where);
    EXPECT_EQ(Run(), SQX_RC_ERROR);
    EXPECT_TRUE(got.empty()) << "no row passes a failed evaluation";
  }
}

TEST_F(Joins, EveryJoinKindOverEveryInputShapeAgainstBruteForceAndSqlite) {
  for (bool merge : {true, false})
    for (int32_t jf : {0, 1, 2, 8, 10})
      for (const Shape& c : Shapes()) {
        SCOPED_TRACE(std::string(merge ? "merge " : "nested loop ") + "joinflag " + std::to_string(jf) + ", " +
                     c.name);
        Again();
        Plan(merge, jf, Input(c.o), Input(c.i));
        ASSERT_EQ(Run(), SQX_RC_EOF);
        const std::vector<Pair> want = Brute(c.o, c.i, jf);
        EXPECT_EQ(Sorted(Got()), want);
        EXPECT_EQ(Sqlite(c.o, c.i, jf), want) << "the reference join agrees with SQLite";
      }
}

TEST_F(Joins, AnEmptyOuterInputPadsTheFirstInnerRowBeforeReadingTheRest) {
  for (bool merge : {true, false}) {
    SCOPED_TRACE(merge ? "merge" : "nested loop");
    Again();
    SQLOP* inner = Input(Keys({1, 2, 3}, 100));
    Plan(merge, 1, Input({}), inner);
    watched = inner;
    ASSERT_EQ(Run(), SQX_RC_EOF);
    EXPECT_EQ(Got(), (std::vector<Pair>{{-1, 100}, {-1, 101}, {-1, 102}}));
    EXPECT_EQ(reads_at_first, 1u);
  }
}

TEST_F(Joins, TheNestedLoopKeepsItsRowsInSourceEntriesOneAndTwo) {
  // Join columns left on the step name other entries: the nested loop
  // does not read them.
  const std::vector<In> o = Keys({1, 2}, 0), i = Keys({2, 3}, 100);
  Plan(false, 2, Input(o), Input(i));
  auto* j = static_cast<SQXJCC*>(sqlmem(gcb, sizeof(SQXJCC), 0));
  j->o_buf_id = 5;
  j->i_buf_id = 6;
  U(join)->jcc = j;
  ASSERT_EQ(Run(), SQX_RC_EOF);
  EXPECT_EQ(Sorted(Got()), Brute(o, i, 2));
}

TEST_F(Joins, KeysOrderWithMissingKindsFirstAndMatchOnlyWithoutNomiss) {
  const std::vector<In> o = Keys({kUnder, kDot, kA, kZ, -1e300, 0, 1e300}, 0);
  const std::vector<In> i = Keys({kUnder, kDot, kA, kZ, -1e300, 0, 1e300}, 10);
  Plan(true, 0, Input(o), Input(i));
  ASSERT_EQ(Run(), SQX_RC_EOF);
  std::vector<Pair> want;
  for (int k = 0; k < 7; ++k) want.emplace_back(k, 10 + k);
  EXPECT_EQ(Got(), want) << "each missing kind meets its own kind, groups in key order";
  Again();
  Plan(true, 8, Input(o), Input(i));
  ASSERT_EQ(Run(), SQX_RC_EOF);
  EXPECT_EQ(Got(), (std::vector<Pair>{{4, 14}, {5, 15}, {6, 16}})) << "nomiss drops missing pairs";
  Again();
  Plan(true, 10, Input(o), Input(i));
  ASSERT_EQ(Run(), SQX_RC_EOF);
  EXPECT_EQ(Got(), (std::vector<Pair>{{-1, 10}, {0, -1}, {-1, 11}, {1, -1}, {-1, 12}, {2, -1}, {-1, 13}, {3, -1},
                                      {4, 14}, {5, 15}, {6, 16}}))
      << "nomiss full join: each missing pair's inner row then its outer row, padded";
}

TEST_F(Joins, CharacterKeysCompareBlankPaddedAndCollatedKeysFormSeparateGroups) {
  // An outer key of 4 bytes meets an inner key of 2 that differs only by
  // the trailing blanks.
  std::vector<In> o = {{0, 0, "ab"}, {0, 1, "b"}}, i = {{0, 10, "ab"}, {0, 11, "b"}};
  for (bool merge : {true, false}) {
    Again();
    Plan(merge, 0, Input(o), Input(i, 20, 2), Key::Chr, true, 2);
    ASSERT_EQ(Run(), SQX_RC_EOF);
    EXPECT_EQ(Got(), (std::vector<Pair>{{0, 10}, {1, 11}})) << (merge ? "merge" : "nested loop");
  }
  // Collating "A" and "a" equal: each outer group meets the inner group in
  // its place, not both.
  unsigned char table[512];
  for (int c = 0; c < 256; ++c) table[c] = table[256 + c] = (unsigned char)toupper(c);
  Again();
  gcb->opt.xlat = table;
  o = {{0, 0, "A"}, {0, 1, "a"}};
  i = {{0, 10, "a"}, {0, 11, "A"}};
  Plan(true, 0, Input(o), Input(i), Key::Chr, false);
  ASSERT_EQ(Run(), SQX_RC_EOF);
  gcb->opt.xlat = nullptr;
  EXPECT_EQ(Got(), (std::vector<Pair>{{0, 10}, {1, 11}}));
}

// Rows of 4,000 bytes in small pages: 8 rows a page.
class Pages : public Joins {
 protected:
  static constexpr int64_t kLen = 4000;
  void Small() {
    gcb->opt.bufsiz = 1000;
    ASSERT_EQ((sqxbsiz(gcb) - 8) / 4008, kPerPage);
  }
  static constexpr int64_t kPerPage = 8;
};

TEST_F(Pages, AnOuterGroupOfMoreThanTenPagesMeetsEachInnerPageInTurn) {
  // 100 outer rows (13 pages, spilled), 20 inner rows (3 pages), one key.
  std::vector<In> o, i;
  for (int k = 0; k < 100; ++k) o.push_back({1, (double)k});
  for (int k = 0; k < 20; ++k) i.push_back({1, 100.0 + k});
  for (bool merge : {true, false}) {
    SCOPED_TRACE(merge ? "merge" : "nested loop");
    Again();
    ASSERT_NO_FATAL_FAILURE(Small());
    Plan(merge, 0, Input(o, kLen), Input(i, kLen));
    const int32_t opens = Block()->bs_opens;
    ASSERT_EQ(Run(), SQX_RC_EOF);
    EXPECT_EQ(Block()->bs_opens, opens + 1) << "the outer group went through the dump file";
    std::vector<Pair> want;
    for (int b = 0; b < 20; b += (int)kPerPage)
      for (int a = 0; a < 100; ++a)
        for (int k = b; k < std::min(20, b + (int)kPerPage); ++k) want.emplace_back(a, 100 + k);
    EXPECT_EQ(Got(), want) << "by inner page, then outer row, then inner row";
  }
}

TEST_F(Pages, AFullJoinKeepsIndicatorsThroughSpillsAndEmitsEachPagesUnmatchedRowsAfterIt) {
  // Residual condition: outer seq = inner seq.  Inner seqs 0, 5, ..., 90 and
  // 1000; outer seqs 0..99 over 13 pages.
  std::vector<In> o, i;
  for (int k = 0; k < 100; ++k) o.push_back({1, (double)k});
  for (int k = 0; k < 19; ++k) i.push_back({1, 5.0 * k});
  i.push_back({1, 1000});
  std::vector<Pair> want;
  for (size_t b = 0; b < i.size(); b += kPerPage) {
    const size_t e = std::min(i.size(), b + kPerPage);
    for (int a = 0; a < 100; ++a)
      for (size_t k = b; k < e; ++k)
        if (i[k].seq == a) want.emplace_back(a, a);
    for (size_t k = b; k < e; ++k)
      if (i[k].seq >= 100) want.emplace_back(-1, i[k].seq);
  }
  for (int a = 0; a < 100; ++a)
    if (a % 5 != 0 || a > 90) want.emplace_back(a, -1);
  for (bool merge : {true, false}) {
    SCOPED_TRACE(merge ? "merge" : "nested loop");
    Again();
    ASSERT_NO_FATAL_FAILURE(Small());
    Plan(merge, 2, Input(o, kLen), Input(i, kLen));
    sqlset(gcb, join, 2, Link(Node(SQL_CEQ, {ColAt(1, 8), ColAt(2, 8)})));
    ASSERT_EQ(Run(), SQX_RC_EOF);
    EXPECT_EQ(Got(), want);
  }
}

TEST_F(Pages, AFullJoinWhoseConditionNeverHoldsPadsEveryInnerRowThenEveryOuterRow) {
  std::vector<In> o, i;
  for (int k = 0; k < 30; ++k) o.push_back({1, (double)k});
  for (int k = 0; k < 20; ++k) i.push_back({1, 100.0 + k});
  std::vector<Pair> want;
  for (const In& r : i) want.emplace_back(-1, r.seq);
  for (const In& r : o) want.emplace_back(r.seq, -1);
  for (bool merge : {true, false}) {
    SCOPED_TRACE(merge ? "merge" : "nested loop");
    Again();
    ASSERT_NO_FATAL_FAILURE(Small());
    Plan(merge, 2, Input(o, kLen), Input(i, kLen), merge ? Key::Num : Key::None);
    sqlset(gcb, join, 2, Link(Node(SQL_CEQ, {Num(1), Num(2)})));
    ASSERT_EQ(Run(), SQX_RC_EOF);
    EXPECT_EQ(Got(), want);
  }
}

TEST_F(Joins, RowsWithoutColumnsPairInSlotsOfTheirOwn) {
  // 3,000 outer and 3 inner rows of length 0: 9,000 rows.
  std::vector<In> o(3000), i(3);
  for (bool merge : {true, false}) {
    SCOPED_TRACE(merge ? "merge" : "nested loop");
    Again();
    Plan(merge, 0, Input(o, 0), Input(i, 0), Key::None);
    ASSERT_EQ(U(join)->bufleng, 0);
    ASSERT_EQ(Run(), SQX_RC_EOF);
    EXPECT_EQ(got.size(), 9000u);
  }
}

TEST_F(Joins, ReopnAfterAPartialReadReturnsTheWholeResultAgain) {
  const std::vector<In> o = Keys({kDot, 1, 2, 2, 2, 5}, 0), i = Keys({kDot, 2, 2, 3, 5, 5}, 100);
  for (bool merge : {true, false})
    for (int32_t jf : {0, 2}) {
      SCOPED_TRACE(std::string(merge ? "merge" : "nested loop") + " joinflag " + std::to_string(jf));
      Again();
      SQLOP* oi = Input(o);
      SQLOP* ii = Input(i);
      Plan(merge, jf, oi, ii);
      reopen_at = 3;
      ASSERT_EQ(Run(), SQX_RC_EOF);
      EXPECT_EQ(Sorted(Got(3)), Brute(o, i, jf));
      EXPECT_EQ(scripts[oi].reopens, 1);
      EXPECT_EQ(scripts[ii].reopens, 1);
    }
}

TEST_F(Joins, ASubquerySuspendingAtEachResumePointLosesAndRepeatsNoRow) {
  const std::vector<In> o = Keys({1, 2, 2, 4, 6}, 0), i = Keys({2, 2, 3, 4, 7}, 100);
  for (bool merge : {true, false})
    for (char at : {'1', '2', '3', '4'}) {
      SCOPED_TRACE(std::string(merge ? "merge" : "nested loop") + " at " + at);
      Again();
      Plan(merge, 2, Input(o), Input(i));
      SubqAt(at);
      ASSERT_NO_FATAL_FAILURE(RunSuspending(o, i, 2));
    }
}

TEST_F(Joins, ASortInputIsReadInPlaceAlsoWhenItsFilterWaitsForASubquery) {
  const std::vector<In> o = {{5, 0}, {2, 1}, {kDot, 2}, {2, 3}, {1, 4}, {9, 5}};
  std::vector<In> so = o;
  std::stable_sort(so.begin(), so.end(), [](const In& a, const In& b) {
    return sqxcmp2(&a.key, &b.key, 8, 8, 1) < 0;
  });
  const std::vector<In> i = Keys({kDot, 2, 2, 5, 8}, 100);
  for (bool subq : {false, true})
    for (int32_t jf : {0, 2}) {
      SCOPED_TRACE(std::string(subq ? "filter with a subquery" : "no filter") + " joinflag " + std::to_string(jf));
      Again();
      SQLOP* filter = subq ? Node(SQL_CEQ, {Node(SQL_AADD, {Subq(), Num(1)}), Num(1)}) : nullptr;
      Plan(true, jf, Sorted(Input(o), filter), Input(i));
      std::vector<std::string> log;
      ASSERT_EQ(Run(&log), SQX_RC_EOF) << (log.empty() ? "" : log[0]);
      EXPECT_FALSE(Said(log, "unknown resume point"));
      EXPECT_EQ(sortgets, 1) << "only the first row passes through the dispatcher";
      if (subq) {
        EXPECT_EQ(subcalls, (int)o.size()) << "each sorted row's filter waited once";
      }
      EXPECT_EQ(Sorted(Got()), Brute(so, i, jf));
    }
}

TEST_F(Joins, AnEvaluationThatFailsEndsTheStepInsteadOfPassingThePair) {
  for (bool merge : {true, false}) {
    SCOPED_TRACE(merge ? "merge" : "nested loop");
    FailsEverywhere([&](SQLOP* outer, SQLOP* inner) { Plan(merge, 2, outer, inner); });
  }
}

TEST_F(Pages, ARowLongerThanAPageFailsTheOpen) {
  for (bool merge : {true, false})
    for (bool outer : {true, false}) {
      SCOPED_TRACE(std::string(merge ? "merge " : "nested loop ") + (outer ? "outer" : "inner"));
      Again();
      ASSERT_NO_FATAL_FAILURE(Small());
      Plan(merge, 0, Input(Keys({1}, 0), outer ? 40000 : 20), Input(Keys({1}, 100), outer ? 20 : 40000));
      std::vector<std::string> log;
      EXPECT_EQ(Run(&log), SQX_RC_INTERNAL);
      const std::string side = outer ? "outer" : "inner";
      EXPECT_TRUE(Said(log, "of the " + side + " input")) << (log.empty() ? "" : log[0]);
      if (!merge) {
        EXPECT_TRUE(Said(log, std::to_string(sqxbsiz(gcb) - 8) + " usable bytes"));
      }
      EXPECT_TRUE(got.empty());
    }
}

TEST_F(Joins, AJoinFlagThatIsNoJoinKindFailsTheOpenInEveryBuild) {
  for (bool merge : {true, false})
    for (int32_t jf : {4, 3, 12, 6}) {
      SCOPED_TRACE(std::string(merge ? "merge" : "nested loop") + " joinflag " + std::to_string(jf));
      Again();
      Plan(merge, jf, Input(Keys({1}, 0)), Input(Keys({1}, 100)));
      std::vector<std::string> log;
      EXPECT_EQ(Run(&log), SQX_RC_INTERNAL);
      EXPECT_TRUE(Said(log, "which is no join kind"));
      EXPECT_TRUE(got.empty()) << "not an inner join";
    }
}

TEST_F(Joins, UnknownActionsResumePointsAndStatesAreRefused) {
  for (bool merge : {true, false}) {
    SCOPED_TRACE(merge ? "merge" : "nested loop");
    Again();
    Plan(merge, 0, Input(Keys({1, 2}, 0)), Input(Keys({2}, 100)));
    ASSERT_NO_FATAL_FAILURE(RefusesAction(merge ? "merge join step was sent action 77"
                                                : "nested-loop join step was sent action 77"));
    ASSERT_NO_FATAL_FAILURE(ByHand());
    U(join)->buf = static_cast<char*>(sqlmem(gcb, 64, 0));
    ASSERT_EQ(Drive(SQX_OPEN), 0);
    auto* jm = static_cast<JM*>(U(join)->stephook);
    ASSERT_NE(jm, nullptr);
    HookLines hook;
    RefusesResumes(&jm->resume, {'\0', '0', '5', 'A'});
    EXPECT_TRUE(Said(hook.Texts(), "unknown resume point"));
    EXPECT_EQ(jm->state, 2) << "after open";
    jm->state = 42;
    EXPECT_EQ(Drive(SQX_GETREC), SQX_RC_INTERNAL);
    EXPECT_TRUE(Said(hook.Texts(), "unknown state 42"));
    Drive(SQX_TERM);
    sqxterm(gcb, nullptr);
    sqxcgcl(gcb);
  }
}

// ------------------------------------------------------------ index join

// The index join keeps the outer input's unmatched rows: the join of the
// other steps with the inputs exchanged.
std::vector<Pair> Swapped(std::vector<Pair> v) {
  for (Pair& p : v) std::swap(p.first, p.second);
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(Joins, TheIndexJoinAgreesWithTheMergeJoinBruteForceAndSqlite) {
  for (int32_t jf : {0, 1, 8, 9})
    for (const Shape& c : Shapes()) {
      SCOPED_TRACE(std::string("joinflag ") + std::to_string(jf) + ", " + c.name);
      Again();
      PlanIndex(jf, Input(c.o), c.i);
      ASSERT_EQ(Run(), SQX_RC_EOF);
      const std::vector<Pair> index = Sorted(Got());
      EXPECT_EQ(index, Swapped(Brute(c.i, c.o, jf)));
      Again();
      Plan(true, jf, Input(c.i), Input(c.o));
      ASSERT_EQ(Run(), SQX_RC_EOF);
      EXPECT_EQ(index, Swapped(Got())) << "the merge join of the exchanged inputs";
      if (jf & 1) {
        EXPECT_EQ(index, Swapped(Sqlite(c.i, c.o, jf)));
      }
    }
}

TEST_F(Joins, TheIndexJoinProbesOncePerOuterRowThatCanMatch) {
  // A character outer key of 4 bytes against an inner column of 2: a
  // blank excess matches, any other is never probed.
  const std::vector<In> co = {{0, 0, "ab"}, {0, 1, "abc"}, {0, 2, "b"}, {0, 3, "zz"}, {0, 4, "ab x"}};
  const std::vector<In> ci = {{0, 10, "ab"}, {0, 11, "b"}, {0, 12, "ab"}};
  // Missing numeric keys: under nomiss never probed, else looked up like
  // any value (each missing kind meets its own).
  const std::vector<In> no = Keys({kDot, 1, kUnder, 2}, 0), ni = Keys({kDot, 1, kUnder, kDot}, 10);
  struct Case {
    const char* name;
    int32_t jf;
    bool chr;
    std::vector<Pair> want;
    int probes;
  } cases[] = {
      {"character, inner", 0, true, {{0, 10}, {0, 12}, {2, 11}}, 3},
      {"character, outer", 1, true, {{0, 10}, {0, 12}, {1, -1}, {2, 11}, {3, -1}, {4, -1}}, 3},
      {"missing keys, plain", 0, false, {{0, 10}, {0, 13}, {1, 11}, {2, 12}}, 4},
      {"missing keys, nomiss", 8, false, {{1, 11}}, 2},
      {"missing keys, nomiss outer", 9, false, {{0, -1}, {1, 11}, {2, -1}, {3, -1}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Again();
    SQLOP* inner = c.chr ? PlanIndex(c.jf, Input(co), ci, Key::Chr, 2) : PlanIndex(c.jf, Input(no), ni);
    ASSERT_EQ(Run(), SQX_RC_EOF);
    EXPECT_EQ(Sorted(Got()), c.want);
    EXPECT_EQ(keyed[inner].probes, c.probes);
    EXPECT_EQ(keyed[inner].prepares, 1);
  }
}

TEST_F(Joins, AnInnerTableThatCanGiveNoRowsEndsAnInnerJoinUnreadAndPadsAnOuterJoin) {
  // The inner table's row count through its open; -1 rows makes tsteng's
  // table empty.
  ASSERT_NO_FATAL_FAILURE(Make("LIBA", "T", "DATA"));
  XOPNSTR o;
  memset(&o, 0, sizeof o);
  o.name = xdskit::Name("LIBA", "T", "DATA");
  o.opnmode = XO_INPUT;
  o.maxrc = 1;
  const std::vector<In> rows = Keys({1, 2, 3}, 0);
  struct Case {
    const char* name;
    int32_t nrows;  // of the inner table's open (0: none open)
    bool none;      // the scan's condition is constantly false
  } cases[] = {{"an empty table", -1, false}, {"a false scan condition", 0, true}, {"both", -1, true}};
  for (const Case& c : cases)
    for (int32_t jf : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + (jf ? ", outer join" : ", inner join"));
      Again();
      XO_FID* f = nullptr;
      if (c.nrows) {
        Block()->nrows = c.nrows;
        ASSERT_EQ(xoopen(&f, &o), 0);
      }
      SQLOP* outer = Input(rows);
      SQLOP* inner = PlanIndex(jf, outer, Keys({1, 2}, 10), Key::Num, 4, f);
      keyed[inner].none = c.none;
      const int32_t rc = Run();
      if (f) xoclose(f, 0);
      ASSERT_EQ(rc, SQX_RC_EOF);
      EXPECT_EQ(keyed[inner].probes, 0);
      if (jf) {
        EXPECT_EQ(Got(), (std::vector<Pair>{{0, -1}, {1, -1}, {2, -1}})) << "every outer row padded";
      } else {
        EXPECT_TRUE(got.empty());
        EXPECT_EQ(scripts[outer].gets, 0) << "the outer input is not read";
      }
    }
  // A table with rows is probed as usual.
  Again();
  Block()->nrows = 3;
  XO_FID* f = nullptr;
  ASSERT_EQ(xoopen(&f, &o), 0);
  SQLOP* inner = PlanIndex(0, Input(rows), Keys({1, 2}, 10), Key::Num, 4, f);
  const int32_t rc = Run();
  xoclose(f, 0);
  ASSERT_EQ(rc, SQX_RC_EOF);
  EXPECT_EQ(Got(), (std::vector<Pair>{{0, 10}, {1, 11}}));
  EXPECT_EQ(keyed[inner].probes, 3);
  EXPECT_EQ(static_cast<JNDX*>(U(join)->stephook)->nlobs, 3);
}

TEST_F(Joins, MatchesThatTheResidualConditionRejectsLeaveOnePaddedRow) {
  // Outer key 1 has three inner matches; the residual condition keeps the
  // inner rows whose sequence number is the outer one's plus 11.
  const std::vector<In> o = Keys({1, 2, 5}, 0), i = Keys({1, 1, 1, 2, 2}, 10);
  for (int32_t jf : {0, 1}) {
    SCOPED_TRACE(jf);
    Again();
    PlanIndex(jf, Input(o), i);
    sqlset(gcb, join, 2, Link(Node(SQL_CEQ, {Node(SQL_AADD, {ColAt(1, 8), Num(11)}), ColAt(2, 8)})));
    ASSERT_EQ(Run(), SQX_RC_EOF);
    // outer 0 (key 1): seq 11 passes; outer 1 (key 2): 12 does not, 13
    // neither; outer 2 (key 5) has no match.
    std::vector<Pair> want = {{0, 11}};
    if (jf) want = {{0, 11}, {1, -1}, {2, -1}};
    EXPECT_EQ(Got(), want) << "one padded row for an outer row whose matches all fail";
  }
}

TEST_F(Joins, TheOuterTableIsAskedForItsRowsInJoinColumnOrder) {
  ASSERT_NE(Block(), nullptr);
  ASSERT_NO_FATAL_FAILURE(Make("LIBA", "T", "DATA"));
  XOPNSTR o;
  memset(&o, 0, sizeof o);
  o.name = xdskit::Name("LIBA", "T", "DATA");
  o.opnmode = XO_INPUT;
  o.maxrc = 1;
  SQLDS ds;
  memset(&ds, 0, sizeof ds);
  memcpy(ds.mem, "OUTERTAB", 8);
  ds.memlen = 8;
  struct Case {
    const char* name;
    bool on, plan, copy, scan;
    bool asked;
  } cases[] = {
      {"on, with _PLAN", true, true, false, false, true},
      {"on, the column through a copy", true, true, true, false, true},
      {"on, the table under a scan node", true, true, false, true, true},
      {"on, without _PLAN", true, false, false, false, true},
      {"off", false, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Again();
    Block()->ordr_take = 1;
    Block()->ordrs = 0;
    XO_FID* f = nullptr;
    ASSERT_EQ(xoopen(&f, &o), 0);
    ds.fid = f;
    SQLOP* outer = Input(Keys({3, 1, 2}, 0));
    SQLOP* tabl = sqlaloc(gcb, SQL_TABL);
    tabl->u.tleaf.ds = &ds;
    sqlset(gcb, outer, 1, c.scan ? Node(SQL_SRC, {sqlaloc(gcb, SQL_OBJ), tabl}) : tabl);
    PlanIndex(0, outer, Keys({1, 2}, 10));
    // The join condition names the outer table's column K (number 3).
    SQLSYM* col = sqwget(sqwget(join, 3), 0)->u.symleaf.sym;
    col->u.var.ds = &ds;
    col->var = 3;
    col->name[0] = 'K';
    if (c.copy) {
      SQLOP* ref = sqlaloc(gcb, SQL_SYM);
      ref->u.symleaf.sym = col;
      auto* copy = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
      copy->symtype = SQL_SYM_ASGN;
      copy->u.asgn.expr = ref;
      sqwget(sqwget(join, 3), 0)->u.symleaf.sym = copy;
    }
    // Options last from statement to statement.
    gcb->opt.opt = c.on ? gcb->opt.opt | 0x100000 : gcb->opt.opt & ~(uint64_t)0x100000;
    gcb->opt.dbg = c.plan ? gcb->opt.dbg | 0x20 : gcb->opt.dbg & ~(uint64_t)0x20;
    std::vector<std::string> log;
    const int32_t rc = Run(&log);
    xoclose(f, 0);
    ASSERT_EQ(rc, SQX_RC_EOF);
    EXPECT_EQ(Got(), (std::vector<Pair>{{1, 10}, {2, 11}}));
    EXPECT_EQ(Block()->ordrs, c.asked ? 1 : 0);
    if (c.asked) {
      EXPECT_EQ(Block()->last_ordr_kind, 6);
      EXPECT_EQ(Block()->last_ordr_n, 1);
      EXPECT_EQ(Block()->last_ordr_var, 3);
    }
    EXPECT_EQ(Said(log, "RYXO Implicit Sort of outer join table OUTERTAB by var K"), c.asked && c.plan)
        << (log.empty() ? "" : log[0]);
  }
  // A refused request changes nothing: the join goes on in the outer order.
  Again();
  Block()->ordr_take = 0;
  XO_FID* f = nullptr;
  ASSERT_EQ(xoopen(&f, &o), 0);
  ds.fid = f;
  SQLOP* outer = Input(Keys({3, 1, 2}, 0));
  SQLOP* tabl = sqlaloc(gcb, SQL_TABL);
  tabl->u.tleaf.ds = &ds;
  sqlset(gcb, outer, 1, tabl);
  PlanIndex(0, outer, Keys({1, 2}, 10));
  sqwget(sqwget(join, 3), 0)->u.symleaf.sym->u.var.ds = &ds;
  gcb->opt.opt |= 0x100000;
  gcb->opt.dbg |= 0x20;
  std::vector<std::string> log;
  const int32_t rc = Run(&log);
  xoclose(f, 0);
  ASSERT_EQ(rc, SQX_RC_EOF);
  EXPECT_EQ(Got(), (std::vector<Pair>{{1, 10}, {2, 11}}));
  EXPECT_FALSE(Said(log, "Implicit Sort"));
}

// The outer rows are not sorted for an inner table known to be small, or
// whose map of rows would hold it whole: its probes in any order are
// answered from memory.  An inner row count the table cannot tell, or a
// large one whose map would pass its byte bound or whose rows pass the
// map's row bound, keeps the sort.
TEST_F(Joins, TheOuterTableIsNotSortedForASmallInnerTable) {
  ASSERT_NE(Block(), nullptr);
  ASSERT_NO_FATAL_FAILURE(Make("LIBA", "T", "DATA"));
  XOPNSTR o;
  memset(&o, 0, sizeof o);
  o.name = xdskit::Name("LIBA", "T", "DATA");
  o.opnmode = XO_INPUT;
  o.maxrc = 1;
  SQLDS ds;
  memset(&ds, 0, sizeof ds);
  memcpy(ds.mem, "OUTERTAB", 8);
  ds.memlen = 8;
  struct Case {
    const char* name;
    int32_t inner_rows;  // -1: the count is not known
    int64_t bound;       // the map's bytes at most (0: the step's own)
    bool asked;
  } cases[] = {
      {"count unknown", -1, 0, true},
      {"42 rows", 0, 0, false},  // the engine's default count
      {"40000 rows", 40000, 0, false},
      {"40000 rows over the map's bound", 40000, 1 << 20, true},
      {"5000000 rows", 5000000, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Again();
    Block()->ordr_take = 1;
    Block()->ordrs = 0;
    XO_FID* f = nullptr;
    ASSERT_EQ(xoopen(&f, &o), 0);
    ds.fid = f;
    XO_FID* inner = nullptr;
    if (c.inner_rows >= 0) {
      // The count is the rows the open made, asked at the join's start.
      Block()->nrows = c.inner_rows;
      ASSERT_EQ(xoopen(&inner, &o), 0);
    }
    SQLOP* outer = Input(Keys({3, 1, 2}, 0));
    SQLOP* tabl = sqlaloc(gcb, SQL_TABL);
    tabl->u.tleaf.ds = &ds;
    sqlset(gcb, outer, 1, tabl);
    PlanIndex(0, outer, Keys({1, 2}, 10), Key::Num, 4, inner);
    SQLSYM* col = sqwget(sqwget(join, 3), 0)->u.symleaf.sym;
    col->u.var.ds = &ds;
    col->var = 3;
    gcb->opt.opt |= 0x100000;
    sqxjndxmaptest(SQX_JNDX_MAP_AUTO, c.bound);
    const int32_t rc = Run();
    sqxjndxmaptest(SQX_JNDX_MAP_AUTO, 0);
    Block()->nrows = 0;
    if (inner) xoclose(inner, 0);
    xoclose(f, 0);
    ASSERT_EQ(rc, SQX_RC_EOF);
    EXPECT_EQ(Sorted(Got()), (std::vector<Pair>{{1, 10}, {2, 11}}));
    EXPECT_EQ(Block()->ordrs, c.asked ? 1 : 0);
  }
}

TEST_F(Joins, TheIndexJoinResumesAfterASubqueryAtEachPoint) {
  const std::vector<In> o = Keys({1, 2, 2, 4, 6}, 0), i = Keys({2, 2, 3, 4, 7}, 100);
  for (int32_t jf : {0, 1})
    for (char at : {'1', '2', '3'}) {
      SCOPED_TRACE(std::string("joinflag ") + std::to_string(jf) + " at " + at);
      Again();
      PlanIndex(jf, Input(o), i);
      if (at == '1') sqlset(gcb, join, 5, Assign(Node(SQL_AADD, {Subq(), Num(1)})));
      // The residual condition: (SELECT 0) + 1 = 1.
      if (at == '2') sqlset(gcb, join, 2, Link(Node(SQL_CEQ, {Node(SQL_AADD, {Subq(), Num(1)}), Num(1)})));
      if (at == '3') sqlset(gcb, join, 6, Assign(Node(SQL_AADD, {Subq(), Num(1)})));
      std::vector<std::string> log;
      ASSERT_EQ(Run(&log), SQX_RC_EOF) << (log.empty() ? "" : log[0]);
      EXPECT_GT(subcalls, 0);
      EXPECT_EQ(Sorted(Got()), Swapped(Brute(i, o, jf)));
    }
}

TEST_F(Joins, TheIndexJoinStopsOnAFailedEvaluationOrAKeyThatCannotBeBuilt) {
  const std::vector<In> o = Keys({1, 2}, 0), i = Keys({1, 2}, 100);
  for (int where : {2, 5, 6, 0})
    for (int32_t jf : {0, 1}) {
      SCOPED_TRACE(std::string("child ") + std::to_string(where) + " joinflag " + std::to_string(jf));
      Again();
      SQLOP* inner = PlanIndex(jf, Input(o), i);
      SQLOP* bad = Node(SQL_CTEQ, {ColAt(1, 0), Num(1)});
      if (where == 2) sqlset(gcb, join, 2, Link(bad));
      if (where == 5 || where == 6) sqlset(gcb, join, where, Assign(bad));
      if (where == 0) keyed[inner].incomplete = true;  // xvkput refuses the key
      std::vector<std::string> log;
      EXPECT_EQ(Run(&log), SQX_RC_ERROR);
      EXPECT_TRUE(got.empty()) << "no row passes a failure";
      if (where == 0) {
        EXPECT_EQ(keyed[inner].probes, 0);
      }
    }
}

TEST_F(Joins, TheIndexJoinReopensOnlyItsOuterInput) {
  const std::vector<In> o = Keys({kDot, 1, 2, 2, 5}, 0), i = Keys({kDot, 2, 2, 3, 5}, 100);
  for (int32_t jf : {0, 1}) {
    SCOPED_TRACE(jf);
    Again();
    SQLOP* oi = Input(o);
    SQLOP* inner = PlanIndex(jf, oi, i);
    reopen_at = 3;
    ASSERT_EQ(Run(), SQX_RC_EOF);
    EXPECT_EQ(Sorted(Got(3)), Swapped(Brute(i, o, jf)));
    EXPECT_EQ(scripts[oi].reopens, 1);
    EXPECT_EQ(keyed[inner].reopens, 0);
    EXPECT_EQ(keyed[inner].prepares, 1);
  }
}

TEST_F(Joins, TheIndexJoinRefusesUnknownActionsAndResumePoints) {
  PlanIndex(0, Input(Keys({1}, 0)), Keys({1}, 100));
  sqxstepfp_t fun = U(join)->fun;
  ASSERT_NO_FATAL_FAILURE(ByHand());
  ASSERT_EQ(Drive(SQX_INIT), 0);
  ASSERT_NO_FATAL_FAILURE(RefusesAction("index join step was sent action 77"));
  auto* j = static_cast<JNDX*>(U(join)->stephook);
  ASSERT_NE(j, nullptr);
  HookLines hook;
  RefusesResumes(&j->resume, {'\0', '0', '4', 'A'});
  EXPECT_TRUE(Said(hook.Texts(), "index join step was resumed with the unknown resume point 52"));
  auto* j2 = U(join)->jcc;
  EXPECT_EQ(fun(SQX_TERM, join, 0), 0);
  EXPECT_EQ(j2->jndxlkup, nullptr) << "term gives the plan back";
  sqxterm(gcb, nullptr);
  sqxcgcl(gcb);
}


// ------------------------------------------------------------ hash join

// The table of a hash join plan: capacity, rows it holds before it is
// written out, table blocks and partitions.
struct Sizing {
  const char* name;
  int64_t capacity, max_recs;
  int32_t ht_blocks, out_blocks;
  bool images, parts, chunks;  // paths a spread of unique keys takes
};

class Hash : public Pages {
 protected:
  // The join compares the one key pair `eq` instead of the plan's.
  void JoinOn(SQLOP* eq) {
    sqlset(gcb, join, 3, eq);
    SQXJCC* j = U(join)->jcc;
    j->subclause[0] = eq;
    j->outer_cd[0] = &sqwget(eq, 0)->u.symleaf;
    j->inner_cd[0] = &sqwget(eq, 1)->u.symleaf;
  }
  // sink <- hash join(outer, inner) on the plan's one key part.
  SQLOP* HashPlan(SQLOP* outer, SQLOP* inner, const Sizing& z, int32_t joinflag = 0, Key key = Key::Num,
                  bool cond = true, int16_t inner_ckeylen = 4) {
    Plan(true, joinflag, outer, inner, key, cond, inner_ckeylen);
    U(join)->fun = gcb->gfp.sqxjhsh;
    memcpy(U(join)->name, "sqxjhsh ", 8);
    auto* h = static_cast<SQXJ_HASH_SHR*>(sqlmem(gcb, sizeof(SQXJ_HASH_SHR), 0));
    h->ht_reclen = (U(inner)->bufleng + 7) / 8 * 8;
    h->ht_sslen = 16;
    h->ht_capacity = z.capacity;
    h->max_ht_recs = z.max_recs;
    h->ht_size = z.capacity * (h->ht_reclen + 16);
    if (h->ht_size > 0) h->hash_table = static_cast<char*>(sqlmem(gcb, h->ht_size, 0));
    h->sig_and_status = h->hash_table ? h->hash_table + z.capacity * h->ht_reclen : nullptr;
    h->num_adj_ht_blocks = z.ht_blocks;
    h->num_output_blocks = z.out_blocks;
    h->num_mBlocks = h->num_adj_mBlocks = z.ht_blocks + z.out_blocks;
    U(join)->hash_shr = h;
    return join;
  }
  SQXJ_HASH_SHR* Shr() { return static_cast<SQXJ_HASH_SHR*>(U(join)->hash_shr); }
  // Utility members still open.
  int OpenMembers() {
    int n = 0;
    for (SQL_XCOPEN* e = gcb->xc_list; e; e = e->next) n += e->type == SQX_XC_UTILITY;
    return n;
  }
};

uint64_t BitsOf(double d) {
  uint64_t b;
  memcpy(&b, &d, 8);
  return b;
}

// Rows with keys drawn from `keys` distinct values (0 for unique keys,
// negative for every row the one key 7), every 13th key missing.
std::vector<In> Spread(int n, int keys, double seq0, uint32_t seed, bool missing = true) {
  std::vector<In> v;
  uint32_t r = seed;
  for (int k = 0; k < n; ++k) {
    r = r * 1103515245u + 12345u;
    double key = keys == 0 ? (double)((k * 7919) % 100003) : keys < 0 ? 7 : (double)((r >> 8) % (uint32_t)keys);
    if (missing && k % 13 == 5) key = (k % 2) ? kDot : kA;
    v.push_back({key, seq0 + k});
  }
  return v;
}

const std::vector<Sizing> kSizings = {
    {"table only", 1009, 716, 1, 0, false, false, false},
    {"images and stash", 31, 22, 1, 0, true, false, false},
    {"partitions", 1009, 716, 1, 4, false, true, false},
    {"partitions larger than the table", 31, 22, 1, 4, true, true, true},
    {"32 table blocks", 101, 71, 32, 5, true, false, false},
    {"partitions only", 1009, 716, 0, 3, false, true, false},
};

TEST_F(Hash, EveryPathOverGeneratedInputsAgainstBruteForceAndSqlite) {
  struct Shape {
    const char* name;
    std::vector<In> o, i;
  };
  const std::vector<Shape> shapes = {
      {"unique keys", Spread(200, 0, 0, 1), Spread(300, 0, 1000, 2)},
      {"heavy duplicates", Spread(120, 7, 0, 3), Spread(150, 7, 1000, 4)},
      {"every row one key", Spread(50, -1, 0, 5, false), Spread(40, -1, 1000, 6, false)},
  };
  for (int64_t len : {(int64_t)20, kLen})
    for (const Sizing& z : kSizings)
      for (int32_t jf : {0, 8})
        for (const Shape& sh : shapes) {
          SCOPED_TRACE(std::string(z.name) + ", " + sh.name + ", joinflag " + std::to_string(jf) + ", rows of " +
                       std::to_string(len));
          Again();
          if (len == kLen) {
            ASSERT_NO_FATAL_FAILURE(Small());
          }
          HashPlan(Input(sh.o, len), Input(sh.i, len), z, jf);
          ASSERT_EQ(Run(), SQX_RC_EOF);
          const std::vector<Pair> want = Brute(sh.o, sh.i, jf);
          ASSERT_EQ(Sorted(Got()), want);
          if (len == 20) {
            EXPECT_EQ(Sqlite(sh.o, sh.i, jf), want) << "the reference join agrees with SQLite";
          }
          ASSERT_TRUE(have_seen);
          EXPECT_EQ(OpenMembers(), 0) << "the overflow member is closed at term";
          EXPECT_EQ(Shr()->hash_table, nullptr) << "the table is freed at term";
          if (std::string(sh.name) != "unique keys") continue;
          EXPECT_EQ(seen.num_ht_writes > 0, z.images);
          EXPECT_EQ(seen.num_ht_reads, seen.num_ht_writes) << "each image is read back once";
          if (z.images) {
            EXPECT_GT(seen.num_stash_recs, 0);
          }
          bool parts = false, chunks = false;
          for (int32_t p = 0; p < z.out_blocks; ++p) {
            parts = parts || seen.inner.ctl[p];
            chunks = chunks || seen.inner.total_ob_recs[p] > z.max_recs;
          }
          EXPECT_EQ(parts, z.parts);
          EXPECT_EQ(chunks, z.chunks);
        }
}

TEST_F(Hash, AnEmptyOuterInputEndsTheJoinWithoutReadingTheInnerInput) {
  for (const Sizing& z : {kSizings[0], kSizings[3]}) {
    Again();
    SQLOP* inner = Input(Keys({1, 2, 3}, 100));
    HashPlan(Input({}), inner, z);
    ASSERT_EQ(Run(), SQX_RC_EOF);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(scripts[inner].next, 0u) << z.name;
    Again();
    HashPlan(Input(Keys({1, 2}, 0)), Input({}), z);
    ASSERT_EQ(Run(), SQX_RC_EOF);
    EXPECT_TRUE(got.empty());
    ASSERT_TRUE(have_seen);
    EXPECT_EQ(seen.num_o_probes, 0) << "an empty inner input ends the join";
  }
}

TEST(HashKey, TheHashIsTheXorOfTheKeysWords) {
  // Pinned against: x = 0; for each 8-byte little-endian word w: x ^= w.
  const char key[] = "ABCDEFGHIJKLMNOPQRSTUVWX";
  EXPECT_EQ(xform_key(key, 3), 0x405f5e5d5c5b5a59ULL);
  EXPECT_EQ(xform_key(key, 1), 0x4847464544434241ULL);
  EXPECT_EQ(xform_key(key, 0), 0u);
}

TEST_F(Hash, ZeroAndMinusZeroAndNumbersOfDifferentLengthsMeet) {
  // The inner key is stored in 4 bytes; -0 on one side meets 0 on the other.
  const std::vector<In> o = Keys({0.0, -0.0, 3, 1e6, kDot}, 0), i = Keys({-0.0, 0.0, 3, 1e6, kDot}, 100);
  for (const Sizing& z : {kSizings[0], kSizings[2]}) {
    SCOPED_TRACE(z.name);
    Again();
    SQLOP* inner = Input(i);
    for (std::string& r : scripts[inner].rows) {
      double d;
      memcpy(&d, r.data(), 8);
      ASSERT_EQ(hscftrc(d, &r[0], 4), 0);
    }
    HashPlan(Input(o), inner, z);
    JoinOn(Link(Node(SQL_CEQ, {ColAt(1, 0), ColAt(2, 0, 4)})));
    ASSERT_EQ(Run(), SQX_RC_EOF);
    EXPECT_EQ(Sorted(Got()), Brute(o, i, 0));
    ASSERT_TRUE(have_seen);
    EXPECT_EQ(seen.kplen[0], 8) << "expanded to 8 bytes";
  }
}

TEST_F(Hash, OuterRowsThatCannotMatchAreNeverProbed) {
  // Character keys: outer 4 bytes, inner 2; "abXY" has characters beyond
  // the inner length.
  std::vector<In> o = {{0, 0, "ab"}, {0, 1, "abXY"}, {0, 2, "cd"}}, i = {{0, 10, "ab"}, {0, 11, "cd"}};
  HashPlan(Input(o), Input(i, 20, 2), kSizings[0], 0, Key::Chr, true, 2);
  ASSERT_EQ(Run(), SQX_RC_EOF);
  EXPECT_EQ(Sorted(Got()), (std::vector<Pair>{{0, 10}, {2, 11}}));
  ASSERT_TRUE(have_seen);
  EXPECT_EQ(seen.num_o_disq, 1);
  EXPECT_EQ(seen.num_o_probes, 2);
  // Numbers under "nomiss": a missing outer key is dropped before any probe;
  // without it a missing key meets its own kind.  The key 2, which no
  // inner row hashes to, is dropped unprobed.
  for (int32_t jf : {0, 8}) {
    Again();
    const std::vector<In> on = Keys({kDot, 1, kA, 2}, 0), in = Keys({kDot, 1, kA}, 100);
    HashPlan(Input(on), Input(in), kSizings[0], jf);
    ASSERT_EQ(Run(), SQX_RC_EOF);
    EXPECT_EQ(Sorted(Got()), Brute(on, in, jf));
    ASSERT_TRUE(have_seen);
    EXPECT_EQ(seen.num_o_disq, jf ? 2 : 0);
    EXPECT_EQ(seen.num_o_unmet, 1);
    EXPECT_EQ(seen.num_o_probes, jf ? 1 : 3);
  }
  // Whole numbers (their low bits all zero) of which the inner side holds
  // every tenth: the other outer rows are neither probed, stashed beside an
  // image nor written to a partition, on every path of the table.
  std::vector<In> on, in;
  for (int k = 0; k < 400; ++k) on.push_back({(double)(k * 1024), (double)k});
  for (int k = 0; k < 400; k += 10) in.push_back({(double)(k * 1024), 1000.0 + k});
  for (const Sizing& z : kSizings) {
    SCOPED_TRACE(z.name);
    Again();
    HashPlan(Input(on), Input(in), z);
    ASSERT_EQ(Run(), SQX_RC_EOF);
    EXPECT_EQ(Sorted(Got()), Brute(on, in, 0));
    ASSERT_TRUE(have_seen);
    EXPECT_EQ(seen.num_o_unmet, 360);
    EXPECT_LE(seen.num_o_probes, 40 * (1 + seen.num_ht_writes)) << "once, then once a table image";
    EXPECT_LE(seen.num_stash_recs, 40);
    int64_t parted = 0;
    for (int32_t p = 0; p < z.out_blocks; ++p) parted += seen.outer.total_ob_recs[p];
    EXPECT_LE(parted, 40);
  }
}

// The bits of the inner hashes are tested for the first 4096 outer rows of
// a run; when they dropped fewer than one in 16 of them, the rest are not
// tested (nearly every row meets the table) and the answer is the same.
// Bits that drop most rows are tested for every outer row.
TEST_F(Hash, TheBitsAreNoLongerTestedWhenNearlyEveryOuterRowMeets) {
  struct Case {
    const char* name;
    int32_t every;  // the inner side holds every `every`-th outer key
    int64_t tests;  // outer rows tested against the bits
    int64_t unmet;  // of them dropped
  };
  for (const Case& c : {Case{"every row meets", 1, 4096, 0}, Case{"one row in ten meets", 10, 5000, 4500}}) {
    std::vector<In> on, in;
    for (int k = 0; k < 5000; ++k) on.push_back({(double)((k % 500) * 1024), (double)k});
    for (int k = 0; k < 500; k += c.every) in.push_back({(double)(k * 1024), 10000.0 + k});
    const std::vector<Pair> want = Brute(on, in, 0);
    for (const Sizing& z : {kSizings[0], kSizings[1], kSizings[2]}) {
      SCOPED_TRACE(std::string(c.name) + ", " + z.name);
      Again();
      HashPlan(Input(on), Input(in), z);
      ASSERT_EQ(Run(), SQX_RC_EOF);
      EXPECT_EQ(Sorted(Got()), want);
      ASSERT_TRUE(have_seen);
      EXPECT_EQ(seen.num_o_hash_tests, c.tests);
      EXPECT_EQ(seen.num_o_unmet, c.unmet);
    }
  }
}

TEST_F(Hash, TheProbeCachePlacesRowsOfOneKeyInLinearStepsAndReplacesTheOldestElement) {
  std::vector<In> i;
  for (int k = 0; k < 10000; ++k) i.push_back({5, (double)k});
  HashPlan(Input(Keys({5}, -1)), Input(i), {"big", 14107, 10015, 1, 0, false, false, false});
  ASSERT_EQ(Run(), SQX_RC_EOF);
  EXPECT_EQ(got.size(), 10000u);
  ASSERT_TRUE(have_seen);
  EXPECT_LT(seen.num_i_probe_steps, 10000) << "each row starts after the last one of its key";
  // 129 distinct keys, then the first again: the element of key 2 (the
  // least recently used then) was given to key 1.
  Again();
  std::vector<In> d;
  for (int k = 1; k <= 129; ++k) d.push_back({(double)k, (double)k});
  d.push_back({1, 1000});
  HashPlan(Input(Keys({1, 2, 129}, -5)), Input(d), kSizings[0]);
  ASSERT_EQ(Run(), SQX_RC_EOF);
  EXPECT_EQ(Sorted(Got()), Brute(Keys({1, 2, 129}, -5), d, 0));
  ASSERT_TRUE(have_seen);
  EXPECT_EQ(seen.num_in_cache, 128);
  std::map<uint64_t, int> held;
  for (const cacheElem& e : seen.cache) ++held[e.x_key];
  EXPECT_EQ(held.count(BitsOf(1)), 1u);
  EXPECT_EQ(held.count(BitsOf(2)), 0u);
  EXPECT_EQ(held.count(BitsOf(3)), 1u);
  EXPECT_EQ(held.count(BitsOf(129)), 1u);
}

TEST_F(Hash, ReopnAfterAPartialReadReturnsTheWholeResultAgain) {
  const std::vector<In> o = Spread(150, 9, 0, 7), i = Spread(120, 9, 1000, 8);
  for (const Sizing& z : kSizings) {
    SCOPED_TRACE(z.name);
    Again();
    HashPlan(Input(o), Input(i), z);
    reopen_at = 5;
    ASSERT_EQ(Run(), SQX_RC_EOF);
    EXPECT_EQ(Sorted(Got(5)), Brute(o, i, 0));
  }
}

TEST_F(Hash, ARunAfterReopnReplaysOnlyItsOwnImages) {
  // The first run writes 4 images (70 inner rows, 22 a table), the second
  // 2 (30 rows): the member still holds the first run's third and fourth.
  std::vector<In> i1, i2;
  for (int k = 0; k < 70; ++k) i1.push_back({(double)(k % 10), 1000.0 + k});
  for (int k = 0; k < 30; ++k) i2.push_back({(double)(k % 10), 2000.0 + k});
  const std::vector<In> o = Keys({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0);
  SQLOP* inner = Input(i1);
  for (const In& r : i2) scripts[inner].after_reopen.push_back(Pack(r, 20, 4));
  HashPlan(Input(o), inner, kSizings[1]);
  reopen_at = 1;
  std::vector<std::string> log;
  ASSERT_EQ(Run(&log), SQX_RC_EOF) << ::testing::PrintToString(log);
  EXPECT_EQ(Sorted(Got(1)), Brute(o, i2, 0));
  ASSERT_TRUE(have_seen);
  EXPECT_EQ(seen.num_images, 2);
  EXPECT_EQ(seen.num_ht_writes, 6);
}

TEST_F(Hash, ASubquerySuspendingAtEachResumePointLosesAndRepeatsNoRow) {
  const std::vector<In> o = Spread(40, 5, 0, 9, false), i = Spread(30, 5, 100, 10, false);
  for (const Sizing& z : {kSizings[1], kSizings[3]})
    for (char at : {'1', '2', '3', '4'}) {
      SCOPED_TRACE(std::string(z.name) + " at " + at);
      Again();
      HashPlan(Input(o), Input(i), z);
      SubqAt(at);
      ASSERT_NO_FATAL_FAILURE(RunSuspending(o, i, 0));
    }
}

TEST_F(Hash, AnEvaluationThatFailsEndsTheStepInsteadOfPassingThePair) {
  FailsEverywhere([&](SQLOP* outer, SQLOP* inner) { HashPlan(outer, inner, kSizings[0]); });
}

TEST_F(Hash, UnderACollatingTableHashAndMergeJoinsGiveTheSameRows) {
  unsigned char table[512];
  for (int c = 0; c < 256; ++c) table[c] = table[256 + c] = (unsigned char)toupper(c);
  const std::vector<In> o = {{0, 0, "ab"}, {0, 1, "Cd"}, {0, 2, "ef"}}, i = {{0, 10, "AB"}, {0, 11, "cD"}, {0, 12, "x"}};
  std::vector<Pair> rows[2];
  for (int hash : {0, 1}) {
    Again();
    gcb->opt.xlat = table;
    if (hash)
      HashPlan(Input(o), Input(i), kSizings[0], 0, Key::Chr, false);
    else
      Plan(true, 0, Input(o), Input(i), Key::Chr, false);
    ASSERT_EQ(Run(), SQX_RC_EOF);
    gcb->opt.xlat = nullptr;
    rows[hash] = Sorted(Got());
  }
  EXPECT_EQ(rows[0], (std::vector<Pair>{{0, 10}, {1, 11}}));
  EXPECT_EQ(rows[1], rows[0]);
}

TEST_F(Hash, PlansWhoseTableHasNoRoomAreRefusedAtOpen) {
  const std::vector<Sizing> bad = {
      {"capacity 1", 1, 0, 1, 0, false, false, false},
      {"capacity 0", 0, 0, 1, 0, false, false, false},
      {"no row", 7, 0, 1, 0, false, false, false},
      {"as many rows as slots", 7, 7, 1, 0, false, false, false},
      {"more rows than slots", 7, 9, 1, 0, false, false, false},
      {"no block", 7, 3, 0, 0, false, false, false},
  };
  for (const Sizing& z : bad) {
    SCOPED_TRACE(z.name);
    Again();
    HashPlan(Input(Keys({1}, 0)), Input(Keys({1}, 100)), z);
    EXPECT_EQ(Run(), SQX_RC_ERROR);
    EXPECT_EQ(gcb->srcrc, (int32_t)0x8001000f);
    EXPECT_TRUE(got.empty());
  }
}

TEST_F(Hash, FailingPagesAndImagesEndTheStepWithAnError) {
  // Rows of 4,000 bytes, 8 a page: partitions and the stash spill to the
  // dump file, images go to the overflow member; every write fails.
  const std::vector<In> o = Spread(200, 0, 0, 11, false), i = Spread(200, 0, 1000, 12, false);
  for (const Sizing& z : {kSizings[1], kSizings[2]}) {
    SCOPED_TRACE(z.name);
    Again();
    ASSERT_NO_FATAL_FAILURE(Small());
    HashPlan(Input(o, kLen), Input(i, kLen), z);
    Block()->fail_bswrite = TSTENG_RC_SHORT;
    std::vector<std::string> log;
    EXPECT_EQ(Run(&log), SQX_RC_ERROR) << ::testing::PrintToString(log);
    Block()->fail_bswrite = 0;
    EXPECT_TRUE(Said(log, "cannot write or read back a page")) << (log.empty() ? "" : log.back());
    EXPECT_EQ(OpenMembers(), 0);
  }
}

TEST_F(Hash, AStashPageThatCannotBeWrittenEndsTheStepWithAnError) {
  // The table images are written while the inner input is read; the dump
  // file fails from the outer input's second row on, when the stash (8
  // rows a page) needs its first page written out.
  const std::vector<In> o = Spread(100, 0, 0, 13, false), i = Spread(100, 0, 1000, 14, false);
  ASSERT_NO_FATAL_FAILURE(Small());
  SQLOP* outer = Input(o, kLen);
  HashPlan(outer, Input(i, kLen), kSizings[1]);
  arm_node = outer;
  arm_at = 1;
  arm_flag = &Block()->fail_bswrite;
  arm_value = TSTENG_RC_SHORT;
  std::vector<std::string> log;
  EXPECT_EQ(Run(&log), SQX_RC_ERROR) << ::testing::PrintToString(log);
  Block()->fail_bswrite = 0;
  EXPECT_TRUE(Said(log, "cannot write or read back a page"));
  EXPECT_TRUE(got.empty()) << "no row before the stash is replayed";
  EXPECT_EQ(OpenMembers(), 0);
}

TEST_F(Hash, UnknownActionsAndResumePointsAreRefused) {
  HashPlan(Input(Keys({1, 2}, 0)), Input(Keys({2}, 100)), kSizings[0]);
  ASSERT_NO_FATAL_FAILURE(RefusesAction("hash join step was sent action 77"));
  ASSERT_NO_FATAL_FAILURE(ByHand());
  ASSERT_EQ(Drive(SQX_OPEN), 0);
  auto* j = static_cast<JHSH*>(U(join)->stephook);
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->state, 2);
  HookLines hook;
  RefusesResumes(&j->resume, {'\0', '0', '5', 'A'});
  EXPECT_TRUE(Said(hook.Texts(), "unknown resume point"));
  Drive(SQX_TERM);
  sqxterm(gcb, nullptr);
  sqxcgcl(gcb);
}

// A table scan over scripted rows that takes a hash join's IN list on the
// character key at 16 (action 1028: the list in the second word of its
// shared record, the read restarted) and drops it on a reopn that finds
// none there.
int32_t FakeScan(int32_t action, SQLOP* op, int32_t lastrc) {
  Script& s = scripts[op];
  Listed& l = lists[op];
  SQSTEP* u = Step(op);
  auto listed = [&]() { return u->step_shr ? static_cast<SQLOP**>(u->step_shr)[1] : nullptr; };
  if (action == SQX_WHREFRESH) {
    l.in_list = listed();
    ++l.refreshes;
    s.next = 0;
    return lastrc;
  }
  if (action == SQX_REOPN) l.in_list = listed();
  if (action != SQX_GETREC) return sqxkit::Input(action, op, lastrc);
  for (;;) {
    const int32_t rc = sqxkit::Input(action, op, lastrc);
    if (rc != 0 || !l.in_list) {
      l.delivered += rc == 0;
      return rc;
    }
    if (l.in_list->code != SQL_IN) continue;  // the literal no row meets
    const SQLOP* set = sqwget(l.in_list, 1);
    if (sqwget(l.in_list, 0)->type < 0) {
      // A list of numbers on the number key at 0.
      double v;
      memcpy(&v, u->buf, 8);
      for (int k = 0; k < set->u.node.narg; ++k)
        if (sqwget(set, k)->u.nleaf.nbr == v) {
          ++l.delivered;
          return 0;
        }
      continue;
    }
    std::string key(u->buf + 16, 4);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    for (int k = 0; k < set->u.node.narg; ++k) {
      const SQLOP* lit = sqwget(set, k);
      if (std::string(lit->u.cleaf.c, (size_t)lit->u.cleaf.leng) == key) {
        ++l.delivered;
        return 0;
      }
    }
  }
}

// Rows whose character key is "k" and the number, and whose number key is
// the same number (so that the reference join on numbers gives the rows).
std::vector<In> Named(std::initializer_list<int> ids, int count, double seq0) {
  std::vector<In> v;
  for (int id : ids)
    for (int k = 0; k < count; ++k) v.push_back({(double)id, seq0 + (double)v.size(), "k" + std::to_string(id)});
  return v;
}
std::vector<In> NamedRange(int from, int to, double seq0) {
  std::vector<In> v;
  for (int id = from; id < to; ++id) v.push_back({(double)id, seq0 + (double)v.size(), "k" + std::to_string(id)});
  return v;
}

class Restrict : public Hash {
 protected:
  // sink <- hash join(a table scan, inner) on the character keys.
  SQLOP* ScanPlan(const std::vector<In>& o, const std::vector<In>& i, bool scan = true, Key key = Key::Chr,
                  int16_t inner_ckeylen = 4) {
    outer = Input(o);
    inner = Input(i, 16 + std::max<int64_t>(4, inner_ckeylen), inner_ckeylen);
    HashPlan(outer, inner, kSizings[0], 0, key, true, inner_ckeylen);
    if (scan) {
      outer->code = SQL_SRC;
      U(outer)->fun = FakeScan;
    }
    if (key == Key::Chr) NameKey(16, 4, 2, 2);
    return join;
  }
  // The join key's outer column named as a column of the scanned table (at
  // `npos`, `nlng` bytes, of type `ntype`), its inner one the inner step's
  // symbol number `sym`.
  void NameKey(int32_t npos, int32_t nlng, int32_t ntype, int32_t sym) {
    SQLOP* eq = U(join)->jcc->subclause[0];
    auto* nm = static_cast<NAMESTR*>(sqlmem(gcb, sizeof(NAMESTR), 0));
    nm->npos = npos;
    nm->nlng = nlng;
    nm->ntype = (unsigned char)ntype;
    sqwget(eq, 0)->u.symleaf.sym->u.var.nm = nm;
    sqwget(eq, 1)->u.symleaf.sym = U(inner)->xsym[sym].sym;
  }
  // The same on the number keys, the outer one a column of the scanned
  // table at 0.
  SQLOP* NumberScanPlan(const std::vector<In>& o, const std::vector<In>& i) {
    ScanPlan(o, i, true, Key::Num);
    NameKey(0, 8, 1, 0);
    return join;
  }
  // The numbers of the list the scan was handed, in its order.
  std::vector<double> Numbers() {
    std::vector<double> v;
    const SQLOP* in = lists[outer].in_list;
    if (!in || in->code != SQL_IN) return v;
    EXPECT_LT(sqwget(in, 0)->type, 0) << "the column is named as a number";
    const SQLOP* set = sqwget(in, 1);
    for (int k = 0; k < set->u.node.narg; ++k) {
      EXPECT_EQ(sqwget(set, k)->code, SQL_LITN);
      v.push_back(sqwget(set, k)->u.nleaf.nbr);
    }
    return v;
  }
  SQLOP *outer = nullptr, *inner = nullptr;
};

TEST_F(Restrict, UpTo200InnerValuesRestrictTheOuterScanAndA201stLiftsTheRestriction) {
  const std::vector<In> o = NamedRange(0, 400, 0);
  for (int n : {200, 201}) {
    SCOPED_TRACE(std::to_string(n) + " inner values");
    Again();
    const std::vector<In> i = NamedRange(100, 100 + n, 1000);
    ScanPlan(o, i);
    ASSERT_EQ(Run(), SQX_RC_EOF);
    EXPECT_EQ(Sorted(Got()), Brute(o, i, 0));
    const Listed& s = lists[outer];
    EXPECT_EQ(s.refreshes, n == 200 ? 1 : 0);
    // No row is read before the restriction: the restricted read alone,
    // or the whole scan once without one.
    EXPECT_EQ(s.delivered, n == 200 ? 200u : 400u) << "the restricted read, or the whole scan";
  }
}

TEST_F(Restrict, InnerValuesLongerThanTheOuterColumnLeaveAPredicateNoRowMeets) {
  std::vector<In> i = {{1, 100, "kkkkk"}, {2, 101, "abcdefgh"}};
  ScanPlan(NamedRange(0, 5, 0), i, true, Key::Chr, 8);
  ASSERT_EQ(Run(), SQX_RC_EOF);
  EXPECT_TRUE(got.empty());
  const Listed& s = lists[outer];
  EXPECT_EQ(s.refreshes, 1);
  ASSERT_NE(s.in_list, nullptr);
  EXPECT_EQ(s.in_list->code, SQL_LITN);
  EXPECT_NE(sqxmcode(s.in_list->u.nleaf.nbr), 0);
  EXPECT_EQ(s.delivered, 0u) << "no row read before the restriction";
}

TEST_F(Restrict, NoRestrictionWithoutATableScanOrACharacterKey) {
  const std::vector<In> o = NamedRange(0, 20, 0), i = NamedRange(5, 8, 100);
  for (bool scan : {false, true}) {
    SCOPED_TRACE(scan ? "number keys" : "not a table scan");
    Again();
    ScanPlan(o, i, scan, scan ? Key::Num : Key::Chr);
    ASSERT_EQ(Run(), SQX_RC_EOF);
    EXPECT_EQ(Sorted(Got()), Brute(o, i, 0));
    EXPECT_EQ(lists[outer].refreshes, 0);
    ASSERT_TRUE(have_seen);
    EXPECT_EQ(seen.extract_keys, 0);
  }
}

// Number keys restrict the scan as character keys do: the list holds each
// inner value once, ascending, zero as +0 (a -0 row meets it); up to 200
// values; a missing inner key (which the join may pair with a missing
// outer key) or a 201st value lifts the restriction.
TEST_F(Restrict, NumberKeysRestrictTheScanUnlessAnInnerKeyIsMissingOrThereAreTooMany) {
  std::vector<In> o = Keys({5, -0.0, 0.0, 2.5, -7, 1e300, kDot, kA, 3, 4}, 0);
  for (int k = 0; k < 300; ++k) o.push_back({(double)(k + 1000), 100.0 + k});
  std::vector<In> many;
  for (int k = 0; k < 201; ++k) many.push_back({(double)(1000 + 2 * k), 5000.0 + k});
  std::vector<In> exactly(many.begin(), many.end() - 1);
  struct Case {
    const char* name;
    std::vector<In> i;
    std::vector<double> list;  // empty: no restriction
  };
  std::vector<double> even;
  for (int k = 0; k < 200; ++k) even.push_back(1000 + 2 * k);
  const std::vector<Case> cases = {
      {"duplicates, zero of both signs, negative and large", Keys({2.5, 5, -0.0, 5, 0.0, -7, 1e300, 2.5}, 500),
       {-7, 0.0, 2.5, 5, 1e300}},
      {"a missing inner key", Keys({5, kDot, 3}, 500), {}},
      {"another missing kind", Keys({kA}, 500), {}},
      {"200 values", exactly, even},
      {"201 values", many, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Again();
    NumberScanPlan(o, c.i);
    ASSERT_EQ(Run(), SQX_RC_EOF);
    EXPECT_EQ(Sorted(Got()), Brute(o, c.i, 0));
    const Listed& s = lists[outer];
    EXPECT_EQ(s.refreshes, c.list.empty() ? 0 : 1);
    const std::vector<double> got_list = Numbers();
    EXPECT_EQ(got_list, c.list);
    for (double d : got_list) EXPECT_FALSE(std::signbit(d) && d == 0.0) << "zero is listed as +0";
    ASSERT_TRUE(have_seen);
    EXPECT_EQ(seen.extract_keys, 1);
  }
}

// An inner key stored in 4 bytes is listed as its expanded value: 0.1 cut
// to 4 bytes is no longer the outer 0.1, in the join as in the list.
TEST_F(Restrict, ANumberKeyOfAnotherLengthIsListedAsTheJoinComparesIt) {
  const std::vector<In> o = Keys({0.1, 2.5, 1e6, -0.0, 7}, 0), i = Keys({0.1, 2.5, 1e6, 0.0}, 100);
  NumberScanPlan(o, i);
  for (std::string& r : scripts[inner].rows) {
    double d;
    memcpy(&d, r.data(), 8);
    ASSERT_EQ(hscftrc(d, &r[0], 4), 0);
  }
  SQLOP* eq = Link(Node(SQL_CEQ, {ColAt(1, 0), ColAt(2, 0, 4)}));
  sqwget(eq, 0)->u.symleaf.sym->u.var.nm = sqwget(U(join)->jcc->subclause[0], 0)->u.symleaf.sym->u.var.nm;
  sqwget(eq, 1)->u.symleaf.sym = U(inner)->xsym[0].sym;
  JoinOn(eq);
  ASSERT_EQ(Run(), SQX_RC_EOF);
  EXPECT_EQ(Sorted(Got()), (std::vector<Pair>{{1, 101}, {2, 102}, {3, 103}}));
  double cut;
  char b[8] = {};
  ASSERT_EQ(hscftrc(0.1, b, 4), 0);
  hsrftrc(b, 4, &cut);
  EXPECT_EQ(Numbers(), (std::vector<double>{0.0, cut, 2.5, 1e6}));
}

TEST_F(Restrict, AReopnWhoseRunCollectsTooManyValuesReadsTheScanUnrestricted) {
  const std::vector<In> o = NamedRange(0, 300, 0), i1 = Named({3, 4}, 2, 1000), i2 = NamedRange(50, 251, 2000);
  ScanPlan(o, i1);
  for (const In& r : i2) scripts[inner].after_reopen.push_back(Pack(r, 20, 4));
  reopen_at = 1;
  ASSERT_EQ(Run(), SQX_RC_EOF);
  EXPECT_EQ(Sorted(Got(1)), Brute(o, i2, 0)) << "the second run's list is none, not the first run's";
  EXPECT_EQ(lists[outer].refreshes, 1);
}

// A scan answering from the rows it kept of its first read (a table read
// again on every run of a correlated subquery) is left unrestricted: an
// IN list would not shorten its read, and the outer row already taken
// from it must stay the first of the join's outer pass.
TEST_F(Restrict, AScanReadingItsKeptRowsIsNotRestricted) {
  const std::vector<In> o = NamedRange(0, 40, 0), i = Named({3, 4, 30}, 3, 1000);
  char handle = 0;
  struct Case {
    const char* name;
    int32_t valid;
    void* fd;
  };
  for (const Case& c : {Case{"rows kept", 1, nullptr}, Case{"rows being kept", 0, &handle}}) {
    SCOPED_TRACE(c.name);
    Again();
    ScanPlan(o, i);
    SRC kept{};
    kept.where.cachevalid = c.valid;
    kept.where.cachefd = c.fd;
    U(outer)->stephook = &kept;
    ASSERT_EQ(Run(), SQX_RC_EOF);
    EXPECT_EQ(Sorted(Got()), Brute(o, i, 0));
    const Listed& s = lists[outer];
    EXPECT_EQ(s.refreshes, 0);
    EXPECT_EQ(s.delivered, o.size());
    ASSERT_TRUE(have_seen);
    EXPECT_EQ(seen.extract_keys, 0);
    U(outer)->stephook = nullptr;
  }
}

// A lookup map keeps rows grouped by key in the order they came: each key
// finds its own rows, a key without rows finds none, a key met again after
// another one is refused (the rows are not grouped), and no row is taken
// beyond the map's room.
class LookupMap : public sqltest::Statement {};

TEST_F(LookupMap, KeysFindTheirRowsInTheirOrderAndUngroupedKeysAreRefused) {
  SQXLMAP* m = sqxlmapnew(gcb, 6, 4, 2);
  ASSERT_NE(m, nullptr);
  const char* keys[] = {"aa", "aa", "ab", "ba", "ba", "ba"};
  for (int i = 0; i < 6; ++i) {
    char* row = sqxlmaprow(m);
    ASSERT_NE(row, nullptr) << i;
    snprintf(row, 4, "r%d", i);
    EXPECT_EQ(sqxlmapkeep(m, keys[i]), 0) << i;
  }
  EXPECT_EQ(sqxlmaprow(m), nullptr) << "the map is full";
  struct Case {
    const char* key;
    std::vector<std::string> rows;
  } cases[] = {{"aa", {"r0", "r1"}}, {"ab", {"r2"}}, {"ba", {"r3", "r4", "r5"}}, {"bb", {}}, {"a ", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    int64_t first = -1, end = -1;
    const int32_t found = sqxlmaprange(m, c.key, &first, &end);
    EXPECT_EQ(found, c.rows.empty() ? 0 : 1);
    std::vector<std::string> got;
    for (int64_t r = first; r < end; ++r) got.emplace_back(m->rows + r * m->rowstep);
    EXPECT_EQ(got, c.rows);
  }
  sqxlmapfree(gcb, m);
  m = sqxlmapnew(gcb, 4, 4, 2);
  ASSERT_NE(m, nullptr);
  for (const char* k : {"aa", "ab"}) {
    ASSERT_NE(sqxlmaprow(m), nullptr);
    EXPECT_EQ(sqxlmapkeep(m, k), 0);
  }
  ASSERT_NE(sqxlmaprow(m), nullptr);
  EXPECT_EQ(sqxlmapkeep(m, "aa"), -1) << "aa again after ab";
  sqxlmapfree(gcb, m);
  EXPECT_EQ(sqxlmapnew(gcb, -1, 4, 2), nullptr);
  EXPECT_EQ(sqxlmapnew(gcb, 4, 0, 2), nullptr);
}

// Keys of every length the hash holds in two ways (in the slot up to 8
// bytes, by key number beyond): many keys with one to three rows each, kept
// in a map that starts small and is copied into a larger one as it fills
// (the last key's rows going on after each copy), then into one of the
// rows it holds; each key finds its rows, in order, in every map, and
// keys not kept find nothing, those that differ from a kept one only in a
// trailing blank among them.
// The numbers' own key form of a map (sqxlmapnumkey) makes two numbers one
// key exactly when their index forms (hscsdbl) are one key: minus zero is
// plus zero, each kind of missing value is a key of its own, and a map
// keyed that way finds each number's rows from either zero.
TEST_F(LookupMap, NumbersInTheirOwnFormAreOneKeyWhenTheirIndexFormsAre) {
  auto bits = [](uint64_t b) {
    double d;
    memcpy(&d, &b, 8);
    return d;
  };
  const double values[] = {0.0, -0.0, 1.0, -1.0, 1.5, -1e300, 1e-310, std::nan(""),
                           bits(0xFFFFFE0000000000ULL), bits(0xFFFFFD0000000000ULL), bits(0xFFFFFF0000000000ULL),
                           bits(0x7FF0000000000000ULL), bits(0xFFF0000000000000ULL), bits(0x8000000000000001ULL)};
  for (double a : values)
    for (double b : values) {
      char ka[8], kb[8], ia[8], ib[8];
      sqxlmapnumkey(reinterpret_cast<const char*>(&a), ka);
      sqxlmapnumkey(reinterpret_cast<const char*>(&b), kb);
      memcpy(ia, &a, 8);
      memcpy(ib, &b, 8);
      hscsdbl(ia, 8);
      hscsdbl(ib, 8);
      EXPECT_EQ(memcmp(ka, kb, 8) == 0, memcmp(ia, ib, 8) == 0) << a << " " << b;
    }
  SQXLMAP* m = sqxlmapnew(gcb, 4, 8, 8);
  ASSERT_NE(m, nullptr);
  for (double v : {-0.0, 2.0, 2.0}) {
    char k[8];
    sqxlmapnumkey(reinterpret_cast<const char*>(&v), k);
    char* row = sqxlmaprow(m);
    ASSERT_NE(row, nullptr);
    memcpy(row, &v, 8);
    ASSERT_EQ(sqxlmapkeep(m, k), 0);
  }
  struct Probe {
    double v;
    int64_t rows;
  } probes[] = {{0.0, 1}, {-0.0, 1}, {2.0, 2}, {-2.0, 0}, {bits(0xFFFFFE0000000000ULL), 0}};
  for (const Probe& p : probes) {
    char k[8];
    sqxlmapnumkey(reinterpret_cast<const char*>(&p.v), k);
    int64_t first = -1, end = -1;
    EXPECT_EQ(sqxlmaprange(m, k, &first, &end), p.rows > 0 ? 1 : 0) << p.v;
    EXPECT_EQ(end - first, p.rows) << p.v;
  }
  sqxlmapfree(gcb, m);
}

TEST_F(LookupMap, ManyKeysFindTheirRowsAfterTheMapGrowsAndShrinks) {
  struct Case {
    int32_t keylen;
    int32_t keys;
  } cases[] = {{1, 150}, {3, 700}, {7, 700}, {8, 1500}, {9, 700}, {16, 700}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keylen);
    // Key i: the digits of i in base 200 (bytes 33 to 232, neither blank
    // nor zero), high first, then blanks; rows of key i: i % 3 + 1.
    auto key = [&c](int32_t i) {
      std::string digits;
      for (int32_t v = i; v > 0 || digits.empty(); v /= 200) digits.insert(digits.begin(), (char)(33 + v % 200));
      std::string k((size_t)c.keylen, ' ');
      k.replace(0, digits.size(), digits);
      return k;
    };
    const int32_t rowlen = 12;  // rows 8-byte aligned: 16 apart
    SQXLMAP* m = sqxlmapnew(gcb, 4, rowlen, c.keylen);
    ASSERT_NE(m, nullptr);
    std::map<std::string, std::vector<std::string>> want;
    int64_t copies = 0;
    for (int32_t i = 0; i < c.keys; ++i) {
      const std::string k = key(i);
      for (int32_t r = 0; r <= i % 3; ++r) {
        char* row = sqxlmaprow(m);
        if (!row) {
          SQXLMAP* g = sqxlmapcopy(gcb, m, 2 * m->cap);
          ASSERT_NE(g, nullptr);
          sqxlmapfree(gcb, m);
          m = g;
          ++copies;
          row = sqxlmaprow(m);
          ASSERT_NE(row, nullptr);
        }
        ASSERT_EQ(reinterpret_cast<uintptr_t>(row) % 8, 0u);
        snprintf(row, (size_t)rowlen, "k%d.%d", i, r);
        ASSERT_EQ(sqxlmapkeep(m, k.data()), 0) << i;
        want[k].emplace_back(row);
      }
    }
    EXPECT_GT(copies, 5);
    EXPECT_EQ(m->nkeys, c.keys);
    SQXLMAP* shrunk = sqxlmapcopy(gcb, m, m->nrows);
    ASSERT_NE(shrunk, nullptr);
    EXPECT_LT(shrunk->memsize, m->memsize);
    EXPECT_EQ(sqxlmaprow(shrunk), nullptr) << "the copy holds the rows it was given and no more";
    for (const SQXLMAP* in : {static_cast<const SQXLMAP*>(m), static_cast<const SQXLMAP*>(shrunk)}) {
      for (const auto& [k, rows] : want) {
        int64_t first = -1, end = -1;
        ASSERT_EQ(sqxlmaprange(in, k.data(), &first, &end), 1);
        std::vector<std::string> got;
        for (int64_t r = first; r < end; ++r) got.emplace_back(in->rows + r * in->rowstep);
        ASSERT_EQ(got, rows);
      }
      // Missing: past the last key, key 1 with a zero for its last byte
      // (a blank, or its one digit), a key of zeros and one of blanks.
      std::string cut = key(1);
      cut.back() = '\0';
      for (const std::string& k : {key(c.keys), key(c.keys + 1), cut, std::string((size_t)c.keylen, '\0'),
                                   std::string((size_t)c.keylen, ' ')}) {
        int64_t first = -1, end = -1;
        EXPECT_EQ(sqxlmaprange(in, k.data(), &first, &end), 0);
        EXPECT_EQ(first, end);
      }
    }
    // A key met again after another one is refused, and the map goes on
    // as it was.
    ASSERT_NE(sqxlmaprow(m), nullptr);
    EXPECT_EQ(sqxlmapkeep(m, key(0).data()), -1);
    int64_t first = -1, end = -1;
    EXPECT_EQ(sqxlmaprange(m, key(0).data(), &first, &end), 1);
    EXPECT_EQ(end - first, 1);
    sqxlmapfree(gcb, shrunk);
    sqxlmapfree(gcb, m);
  }
  // The bytes a map takes are those sqxlmapbytes says, and sqxlmapfit gives
  // the most rows within a number of bytes.
  for (int32_t keylen : {8, 12}) {
    const int64_t b = sqxlmapbytes(1000, 30, keylen);
    ASSERT_GT(b, 0);
    EXPECT_EQ(sqxlmapfit(b, 30, keylen), 1000);
    EXPECT_EQ(sqxlmapfit(b - 1, 30, keylen), 999);
    SQXLMAP* m = sqxlmapnew(gcb, 1000, 30, keylen);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->memsize, b);
    sqxlmapfree(gcb, m);
  }
}

// The direct index of a whole map of numbers answers every lookup as the
// hash alone does (a copy of the map, which has none): keys 1..N with
// several rows to some, negative keys, keys in the index form of 8 bytes
// and of 3 (hscsdbl), the spans at their limit and one over it (the bits),
// the bits at their limit and one over (none), and no index for keys that
// are not whole numbers of at most 53 bits (the 8-byte integers' extremes,
// a half, a missing value) or for character keys.  Probes: every key, its
// neighbours and halves, both zeros, missing values, infinities, tiny
// numbers, the extremes; under the worker's floating-point traps (a
// missing value is never compared).
TEST_F(LookupMap, TheDirectIndexAnswersEveryLookupAsTheHashDoes) {
  auto bits = [](uint64_t b) {
    double d;
    memcpy(&d, &b, 8);
    return d;
  };
  const double missing = bits(0xFFFFFE0000000000ULL);
  auto key = [](int32_t form, int32_t keylen, double v, char* k) {
    if (form == SQXLMAP_KEY_NUM) {
      sqxlmapnumkey(reinterpret_cast<const char*>(&v), k);
      return;
    }
    memset(k, 0, 16);
    hscftrc(v, k, keylen);
    hscsdbl(k, keylen);
  };
  auto upto = [](double lo, double hi, double step = 1) {
    std::vector<double> v;
    for (double x = lo; x <= hi; x += step) v.push_back(x);
    return v;
  };
  // The limits of a map of 100 keys of one row of 8 bytes each.
  const int64_t mem = sqxlmapbytes(100, 8, 8);
  const int64_t spans = std::max<int64_t>(200, mem / 8), marks = mem * 8;
  auto with_last = [&upto](double last) {
    std::vector<double> v = upto(0, 98);
    v.push_back(last);
    return v;
  };
  struct Case {
    const char* what;
    int32_t form;
    int32_t keylen;
    std::vector<double> keys;  // ascending; a key's rows: 1 + its place % 3 (`repeat`), else one
    bool repeat;
    int32_t want;  // 2 spans, 1 bits, 0 none
  } cases[] = {
      {"dense", SQXLMAP_KEY_NUM, 8, upto(1, 40), true, 2},
      {"negative", SQXLMAP_KEY_NUM, 8, upto(-20, 20), true, 2},
      {"index form", SQXLMAP_KEY_IXNUM, 8, upto(-7, 60), true, 2},
      {"index form of 3 bytes", SQXLMAP_KEY_IXNUM, 3, upto(-300, 900, 3), false, 2},
      {"spans at the limit", SQXLMAP_KEY_NUM, 8, with_last((double)spans - 1), false, 2},
      {"spans one over", SQXLMAP_KEY_NUM, 8, with_last((double)spans), false, 1},
      {"bits at the limit", SQXLMAP_KEY_IXNUM, 8, with_last((double)marks - 1), false, 1},
      {"bits one over", SQXLMAP_KEY_IXNUM, 8, with_last((double)marks), false, 0},
      {"53 bits", SQXLMAP_KEY_NUM, 8, {9007199254740990.0, 9007199254740991.0, 9007199254740992.0}, false, 2},
      {"8-byte extremes", SQXLMAP_KEY_NUM, 8, {-9223372036854775808.0, 0, 9223372036854775807.0}, false, 0},
      {"a half", SQXLMAP_KEY_NUM, 8, {1, 1.5, 2}, false, 0},
      {"a missing value", SQXLMAP_KEY_IXNUM, 8, {missing, 1, 2}, false, 0},
      {"characters", SQXLMAP_KEY_BYTES, 8, upto(1, 10), false, 0},
      {"too long a key", SQXLMAP_KEY_IXNUM, 9, upto(1, 10), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int64_t rows = 0;
    for (size_t i = 0; i < c.keys.size(); ++i) rows += c.repeat ? 1 + (int64_t)i % 3 : 1;
    SQXLMAP* m = sqxlmapnew(gcb, rows + 1, 8, c.keylen);
    ASSERT_NE(m, nullptr);
    char k[16];
    for (size_t i = 0; i < c.keys.size(); ++i)
      for (int64_t r = 0; r < (c.repeat ? 1 + (int64_t)i % 3 : 1); ++r) {
        char* row = sqxlmaprow(m);
        ASSERT_NE(row, nullptr);
        memcpy(row, &c.keys[i], 8);
        memset(k, 'a' + (int)(i % 26), sizeof k);
        if (c.form != SQXLMAP_KEY_BYTES) key(c.form, c.keylen, c.keys[i], k);
        ASSERT_EQ(sqxlmapkeep(m, k), 0);
      }
    if (c.keys.size() == 100 && !c.repeat) {
      // The limits are those of a map of 100 rows (one spare here).
      SQXLMAP* exact = sqxlmapcopy(gcb, m, 100);
      ASSERT_NE(exact, nullptr);
      ASSERT_EQ(exact->memsize, mem);
      sqxlmapfree(gcb, m);
      m = exact;
    }
    EXPECT_EQ(m->ndirect, 0) << "no index before the map is whole";
    SQXLMAP* hash = sqxlmapcopy(gcb, m, m->nrows);
    ASSERT_NE(hash, nullptr);
    // The worker's floating-point traps are on: a missing value (a NaN)
    // must never be compared.
    const int traps = fegetexcept();
    feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    struct Untrap {
      int before;
      ~Untrap() {
        fedisableexcept(FE_ALL_EXCEPT);
        feenableexcept(before);
      }
    } untrap{traps};
    EXPECT_EQ(sqxlmapdirect(gcb, m, c.form), c.want);
    EXPECT_EQ(m->ndirect > 0, c.want > 0);
    EXPECT_EQ(hash->ndirect, 0);
    std::vector<double> probes = {0.0, -0.0, missing, bits(0xFFFFFD0000000000ULL), std::nan(""),
                                  -9223372036854775808.0, 9223372036854775807.0, 9007199254740992.0,
                                  -9007199254740992.0, 1e300, -1e300, 1e-310, -1e-310,
                                  bits(0x7FF0000000000000ULL), bits(0xFFF0000000000000ULL)};
    for (double v : c.keys)
      for (double d : {-1.0, -0.5, 0.0, 0.5, 1.0}) probes.push_back(v + d);
    auto same = [&](const char* probe, const std::string& what) {
      int64_t f1 = -1, e1 = -1, f2 = -1, e2 = -1;
      const int32_t r1 = sqxlmaprange(m, probe, &f1, &e1);
      const int32_t r2 = sqxlmaprange(hash, probe, &f2, &e2);
      EXPECT_EQ(r1, r2) << what;
      EXPECT_EQ(f1, f2) << what;
      EXPECT_EQ(e1, e2) << what;
      return r1;
    };
    int64_t found = 0;
    for (double v : probes) {
      if (c.form == SQXLMAP_KEY_BYTES) break;
      key(c.form, c.keylen, v, k);
      char text[64];
      snprintf(text, sizeof text, "%.17g", v);
      found += same(k, text);
    }
    if (c.form != SQXLMAP_KEY_BYTES && c.keylen <= 8) {
      EXPECT_GE(found, (int64_t)c.keys.size());
    }
    // A row kept after the index was made (the map was not whole): the
    // index is left unused, and the new key is found.
    const double after = 1e15 + 1;
    key(c.form == SQXLMAP_KEY_BYTES ? SQXLMAP_KEY_NUM : c.form, c.keylen, after, k);
    if (char* row = sqxlmaprow(m)) {
      memcpy(row, &after, 8);
      ASSERT_EQ(sqxlmapkeep(m, k), 0);
      EXPECT_EQ(m->ndirect, 0);
      int64_t first = -1, end = -1;
      EXPECT_EQ(sqxlmaprange(m, k, &first, &end), 1);
      EXPECT_EQ(end - first, 1);
      for (double v : c.keys) {
        if (c.form == SQXLMAP_KEY_BYTES) break;
        key(c.form, c.keylen, v, k);
        EXPECT_EQ(sqxlmaprange(m, k, &first, &end), 1) << v;
      }
    }
    sqxlmapfree(gcb, hash);
    sqxlmapfree(gcb, m);
  }
}

}  // namespace sqxjoin_test
