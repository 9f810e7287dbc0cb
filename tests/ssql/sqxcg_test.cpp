// Generated code of a plan: the statement's code stream (entry, row-move
// routines), its binding and the entry calls, the fall-back to the
// interpreter with assignment lists resumed where they stopped; the select
// output step and the filter step.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <algorithm>
#include <cfenv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hs.h"
#include "hsnum.h"
#include "qvsqlcap.h"
#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqltest.h"
#include "sqxexptest.h"
#include "sqxcg.h"
#include "sqxgfp.h"
#include "sqxkit.h"
#include "sqxstr.h"
#include "sqxval.h"
#include "testkit.h"
#include "vg.h"
#include "wg.h"

namespace sqxcg_test {

// One block move of a row-move routine, as emitted.
struct Move {
  bool zeros;  // from the statement's zero area
  int64_t f_off, t_off, len;
  bool operator==(const Move&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Move& m) {
  return o << "{" << (m.zeros ? "zeros" : "src") << " " << m.f_off << "->" << m.t_off
           << " len " << m.len << "}";
}

// A column of a step's row: {source slot, source offset, length, type,
// row offset}.
struct Col {
  int16_t source;
  int64_t offset;
  int16_t leng, type;
  int64_t buf_off;
};

class Code : public sqltest::Statement {
 protected:
  SQLSYM* Sym(int symtype = SQL_SYM_VAR) {
    auto* s = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
    s->symtype = (int16_t)symtype;
    s->namelen = 1;
    s->name[0] = (char)('A' + nsym++ % 26);
    return s;
  }
  // A step node of `code` whose row is the columns `cols`; its record is
  // linked.
  SQLOP* MapStep(int code, std::initializer_list<Col> cols, int symtype = SQL_SYM_VAR) {
    SQLOP* op = sqlaloc(gcb, code);
    SQSTEP* u = sqxstep(gcb, op);
    u->xsymn = (int32_t)cols.size();
    u->xsym = static_cast<SQXSYM*>(sqlmem(gcb, (int64_t)cols.size() * (int64_t)sizeof(SQXSYM) + 1, 0));
    int i = 0;
    for (const Col& c : cols) {
      u->xsym[i].sym = Sym(symtype);
      u->xsym[i].l = SQLOC{c.offset, c.source, c.leng, c.type};
      u->xsym[i].buf_off = c.buf_off;
      u->bufleng = std::max<int64_t>(u->bufleng, c.buf_off + c.leng);
      ++i;
    }
    return op;
  }
  static SQSTEP* U(const SQLOP* op) { return static_cast<SQSTEP*>(op->nodeinfo); }
  SQXCG* Cg() const { return static_cast<SQXCG*>(gcb->codegen); }

  // The stream's instructions in order.
  std::vector<PINST*> Instructions() {
    std::vector<PINST*> v;
    PINST* p = nullptr;
    for (;;) {
      EXPECT_EQ(vgnexti(Cg()->xgp, &p), 0);
      if (!p) break;
      v.push_back(p);
    }
    return v;
  }
  void Bind() {
    gcb->valstack = sqlmem(gcb, 10 * (int64_t)sizeof(VALSTACK), 0);
    gcb->val_len = 10;
    ASSERT_EQ(sqxcgbd(gcb), 0);
  }

  int nsym = 0;
};

// ------------------------------------------------------------ row moves

struct MoveCase {
  const char* what;
  std::vector<Col> cols;
  std::vector<Move> moves;
};

constexpr unsigned kSseMasks = 0x3Fu << 7;  // the exception mask bits of MXCSR

TEST_F(Code, TheRowMoveTable) {
  const std::vector<MoveCase> cases = {
      {"two character columns back to back in one source: one move",
       {{1, 0, 3, 2, 0}, {1, 3, 4, 2, 3}},
       {{false, 0, 0, 7}}},
      {"char 3 then a number: five zero bytes between",
       {{1, 0, 3, 2, 0}, {1, 8, 8, 1, 8}},
       {{false, 0, 0, 3}, {true, 0, 3, 5}, {false, 8, 8, 8}}},
      {"adjacent places from two sources are never merged",
       {{1, 0, 4, 2, 0}, {2, 4, 4, 2, 4}},
       {{false, 0, 0, 4}, {false, 4, 4, 4}}},
      {"adjacent in the target but not in the source",
       {{1, 0, 4, 2, 0}, {1, 8, 4, 2, 4}},
       {{false, 0, 0, 4}, {false, 8, 4, 4}}},
      {"a whole row of one source: one move",
       {{1, 0, 8, 1, 0}, {1, 8, 8, 1, 8}, {1, 16, 5, 2, 16}},
       {{false, 0, 0, 21}}},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.what);
    sqlstt(gcb);
    ASSERT_EQ(sqlsti(gcb), 0);
    SQLOP* op = MapStep(SQL_FIL, {});
    SQSTEP* u = U(op);
    u->xsymn = (int32_t)c.cols.size();
    u->xsym = static_cast<SQXSYM*>(sqlmem(gcb, 8 * (int64_t)sizeof(SQXSYM), 0));
    for (size_t i = 0; i < c.cols.size(); ++i) {
      const Col& k = c.cols[i];
      u->xsym[i].sym = Sym();
      u->xsym[i].l = SQLOC{k.offset, k.source, k.leng, k.type};
      u->xsym[i].buf_off = k.buf_off;
      u->bufleng = std::max<int64_t>(u->bufleng, k.buf_off + k.leng);
    }
    ASSERT_EQ(sqlcg(gcb), 0);
    std::vector<PINST*> in = Instructions();
    ASSERT_FALSE(in.empty());
    EXPECT_EQ(in[0]->opcode, BR_) << "the entry comes first";
    // The moves as emitted (which source a move reads shows in the run;
    // the instructions go when the stream is bound).
    std::vector<Move> got;
    for (size_t i = 2; i < in.size(); ++i) {
      if (in[i]->opcode != MOVEGEN_) continue;
      const PINST* s = in[i - 2];
      const PINST* t = in[i - 1];
      EXPECT_EQ(s->r, t->r);
      const bool zeros = (s->modifier & WGALIT) && s->a == (objloc)(uintptr_t)gcb->zeros;
      got.push_back(Move{zeros, (int64_t)s->b, (int64_t)t->b, (int64_t)s->r});
    }
    ASSERT_EQ(got.size(), c.moves.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.moves[i]) << i;
    // Run the routine: the target pre-filled with 0xFF, the sources with
    // patterns; the result must be the columns in place and zeros in gaps.
    char s1[64], s2[64], out[64];
    for (int i = 0; i < 64; ++i) {
      s1[i] = (char)('a' + i % 26);
      s2[i] = (char)('A' + i % 26);
    }
    Bind();
    for (int round = 0; round < 2; ++round) {
      if (round == 1) std::swap(s1[0], s1[1]);  // sources are read at run time
      u->source[1] = s1;
      u->source[2] = s2;
      memset(out, 0xFF, sizeof out);
      sqxotb2(u, out);
      std::string want(64, '\xFF');
      for (int64_t i = 0; i < u->bufleng; ++i) want[(size_t)i] = 0;
      for (const Col& k : c.cols)
        memcpy(&want[(size_t)k.buf_off], (k.source == 1 ? s1 : s2) + k.offset, (size_t)k.leng);
      EXPECT_EQ(std::string(out, 64), want) << "round " << round;
      EXPECT_EQ(fegetexcept(), 0) << "the traps are enabled only while a routine runs";
      EXPECT_EQ(_mm_getcsr() & kSseMasks, kSseMasks) << "the SSE traps are masked again after the run";
    }
    sqxcgcl(gcb);
  }
}

TEST_F(Code, ARowCounterAloneHasNoRoutineAndNothingIsCopied) {
  SQLOP* op = MapStep(SQL_FIL, {{1, 0, 1, 2, 0}}, SQL_SYM_COUN);
  ASSERT_EQ(sqlcg(gcb), 0);
  EXPECT_EQ(U(op)->outb, nullptr);
  EXPECT_EQ(Cg()->threads, 0);
  std::vector<PINST*> in = Instructions();
  ASSERT_EQ(in.size(), 1u) << "the entry alone";
  EXPECT_EQ(in[0]->opcode, BR_);
  Bind();
  char src[8] = "x", out[8];
  memset(out, 0xFF, sizeof out);
  U(op)->source[1] = src;
  sqxotb2(U(op), out);
  EXPECT_EQ(std::string(out, 8), std::string(8, '\xFF'));
}

TEST_F(Code, RoutinesAreNumberedInStepListOrderAndScansGetNone) {
  SQLOP* first = MapStep(SQL_FIL, {{1, 0, 8, 1, 0}});
  SQLOP* scan = MapStep(SQL_SRC, {{0, 0, 8, 1, 0}});
  SQLOP* empty = MapStep(SQL_FIL, {});
  SQLOP* last = MapStep(SQL_FIL, {{1, 0, 4, 2, 0}});
  ASSERT_EQ(sqlcg(gcb), 0);
  // The step list is newest first.
  ASSERT_NE(U(last)->outb, nullptr);
  ASSERT_NE(U(first)->outb, nullptr);
  EXPECT_EQ(static_cast<SQXCG_THREAD*>(U(last)->outb)->thread, 1);
  EXPECT_EQ(static_cast<SQXCG_THREAD*>(U(first)->outb)->thread, 2);
  EXPECT_EQ(U(scan)->outb, nullptr);
  EXPECT_EQ(U(empty)->outb, nullptr);
  EXPECT_EQ(Cg()->threads, 2);
  EXPECT_EQ(memcmp(Cg()->ike, "SQXCGstr", 8), 0);
  EXPECT_EQ(Cg()->gcb, gcb);
  // The stream: entry, then label, move, end per routine.
  std::vector<int> ops;
  for (PINST* p : Instructions()) ops.push_back(p->opcode);
  EXPECT_EQ(ops, (std::vector<int>{BR_, LABEL_, IPARM_, IPARM_, MOVEGEN_, TERM_, LABEL_, IPARM_, IPARM_,
                                   MOVEGEN_, TERM_}));
  Bind();
  EXPECT_NE(static_cast<SQXCG_THREAD*>(U(last)->outb)->start, nullptr) << "bound";
  EXPECT_NE(static_cast<SQXCG_THREAD*>(U(first)->outb)->start,
            static_cast<SQXCG_THREAD*>(U(last)->outb)->start);
  sqxcgcl(gcb);
  EXPECT_EQ(gcb->codegen, nullptr);
}

TEST_F(Code, NoCodegenLeavesOnlyTheEntryAndTheRowMoves) {
  // Without the option the step's predicate gets its routine before the
  // row move; with it the predicate is interpreted and the stream is the
  // same less that routine.
  std::vector<std::vector<int>> streams;
  std::vector<int32_t> moves;
  for (uint64_t opt : {uint64_t{0}, uint64_t{0x40}}) {
    sqlstt(gcb);
    ASSERT_EQ(sqlsti(gcb), 0);
    gcb->opt.opt = opt;
    SQLOP* op = MapStep(SQL_FIL, {{1, 0, 3, 2, 0}, {1, 8, 8, 1, 8}});
    sqlset(gcb, op, 2, Node(SQL_CGT, {Num(1), Num(0)}));
    ASSERT_EQ(sqlcg(gcb), 0);
    if (opt)
      EXPECT_EQ(sqwget(op, 2)->cg, nullptr);
    else
      ASSERT_NE(sqwget(op, 2)->cg, nullptr);
    moves.push_back(static_cast<SQXCG_THREAD*>(U(op)->outb)->thread);
    std::vector<int> ops;
    for (PINST* p : Instructions()) ops.push_back(p->opcode);
    streams.push_back(ops);
    sqxcgcl(gcb);
  }
  EXPECT_EQ(moves, (std::vector<int32_t>{2, 1})) << "expression routines come first";
  // The entry, then the predicate's routine up to its last end.
  const std::vector<int> predicate = {BR_, LABEL_, BGT_, LABEL_, TERM_, LABEL_, TERM_};
  ASSERT_GT(streams[0].size(), predicate.size());
  EXPECT_EQ(std::vector<int>(streams[0].begin(), streams[0].begin() + (long)predicate.size()), predicate);
  std::vector<int> rest = {BR_};
  rest.insert(rest.end(), streams[0].begin() + (long)predicate.size(), streams[0].end());
  EXPECT_EQ(rest, streams[1]);
}

TEST_F(Code, ABlockOfAnotherTagOpensTheStreamAllTheSame) {
  memcpy(gcb->yow.tag, "OTHER!", 6);
  MapStep(SQL_FIL, {{1, 0, 8, 1, 0}});
  EXPECT_EQ(sqlcg(gcb), 0);
  memcpy(gcb->yow.tag, "SQLGCB", 6);
  EXPECT_NE(Cg(), nullptr);
}

TEST_F(Code, AFailingRunIsAnErrorNotTrue) {
  // A compiled predicate whose stream cannot run (not bound): -3, never
  // 0 (true).
  SQLOP* op = MapStep(SQL_FIL, {{1, 0, 8, 1, 0}});
  ASSERT_EQ(sqlcg(gcb), 0);
  SQLOP* cond = Node(SQL_CGT, {Num(1), Num(0)});
  cond->cg = U(op)->outb;  // any routine stands for the compiled predicate
  HookLines hook;
  EXPECT_EQ(sqxexpr(U(op), cond), SQX_RC_ERROR);
  EXPECT_FALSE(hook.lines.empty()) << "the status is logged";
}

TEST_F(Code, ABindFailureEndsTheStreamAndFailsTheStatement) {
  MapStep(SQL_FIL, {{1, 0, 8, 1, 0}});
  ASSERT_EQ(sqlcg(gcb), 0);
  Cg()->obj.fnc[3] = 0;  // not an external slot: the binding is refused
  HookLines hook;
  EXPECT_EQ(sqxcgbd(gcb), 1);
  EXPECT_EQ(Cg()->xgp, nullptr);
  EXPECT_FALSE(hook.lines.empty());
}

// Holds of the statement's code taken, entered and abandoned inside a
// hold of the same code, with `abandon` set the request abandoned there.
int32_t NestedHoldsUnderAbort(SQL_GCB* gcb, bool abandon) {
  jmp_buf jb;
  jmp_buf* old = nullptr;
  if (hssetabort(&jb, &old) != 0) return -999;
  volatile int32_t rc = setjmp(jb);
  if (rc == 0) {
    SQXCGHOLD outer, inner;
    sqxcghold(gcb, &outer);
    sqxcghold(gcb, &inner);
    sqxcgenter(&inner);
    if (abandon) hsabort(4242);
    sqxcgleave(&inner);
    sqxcgrelease(&inner);
    sqxcgrelease(&outer);
  }
  hssetabort(old, nullptr);
  return rc;
}

// A nested hold taken and entered, the request abandoned there and caught
// (inside whatever hold the caller has).
int32_t AbandonInsideANestedHold(SQL_GCB* gcb) {
  jmp_buf jb;
  jmp_buf* old = nullptr;
  if (hssetabort(&jb, &old) != 0) return -999;
  volatile int32_t rc = setjmp(jb);
  if (rc == 0) {
    SQXCGHOLD inner;
    sqxcghold(gcb, &inner);
    sqxcgenter(&inner);
    hsabort(4243);
  }
  hssetabort(old, nullptr);
  return rc;
}

// A hold of the code taken inside a hold of the same code nests in it:
// nothing of its own is held, its traps are the outer hold's (on when it
// is taken inside an entered hold, so that its leave keeps them on), its
// release with the traps on puts them back, and the outer release ends the
// stream's hold.  A request abandoned inside a nested hold puts the traps
// and the stream back; a hold after it is a hold of its own again.  Caught
// inside the outer hold, the abandon leaves that hold the innermost.
TEST_F(Code, AHoldOfTheCodeInsideAHoldOfItNestsInIt) {
  MapStep(SQL_FIL, {{1, 0, 8, 1, 0}});
  ASSERT_EQ(sqlcg(gcb), 0);
  Bind();
  const unsigned csr = _mm_getcsr();
  SQXCGHOLD outer, inner, within;
  sqxcghold(gcb, &outer);
  EXPECT_EQ(outer.nested, 0);
  EXPECT_EQ(outer.held, 1);
  EXPECT_EQ(Cg()->xgp->inuse, 1);
  sqxcghold(gcb, &inner);
  EXPECT_EQ(inner.nested, 1);
  EXPECT_EQ(inner.held, 0);
  EXPECT_EQ(inner.before, outer.before);
  EXPECT_EQ(inner.on, outer.on);
  sqxcgenter(&inner);
  EXPECT_EQ(_mm_getcsr() & kSseMasks, outer.on & kSseMasks);
  sqxcghold(gcb, &within);
  EXPECT_EQ(within.nested, 1);
  sqxcgenter(&within);
  sqxcgleave(&within);
  EXPECT_EQ(_mm_getcsr() & kSseMasks, outer.on & kSseMasks) << "the leave keeps the entered hold's traps";
  sqxcgrelease(&within);
  EXPECT_EQ(_mm_getcsr() & kSseMasks, outer.on & kSseMasks);
  sqxcgrelease(&inner);
  EXPECT_EQ(_mm_getcsr() & kSseMasks, csr & kSseMasks) << "released entered, the traps are back";
  EXPECT_EQ(Cg()->xgp->inuse, 1) << "the outer hold keeps the stream";
  sqxcgrelease(&outer);
  EXPECT_EQ(Cg()->xgp->inuse, 0);

  EXPECT_EQ(NestedHoldsUnderAbort(gcb, true), 4242);
  EXPECT_EQ(_mm_getcsr() & kSseMasks, csr & kSseMasks);
  EXPECT_EQ(Cg()->xgp->inuse, 0);
  SQXCGHOLD fresh;
  sqxcghold(gcb, &fresh);
  EXPECT_EQ(fresh.nested, 0) << "no hold is left behind";
  sqxcgrelease(&fresh);
  EXPECT_EQ(NestedHoldsUnderAbort(gcb, false), 0);
  EXPECT_EQ(_mm_getcsr() & kSseMasks, csr & kSseMasks);
  EXPECT_EQ(Cg()->xgp->inuse, 0);

  // Abandoned inside a nested hold and caught inside the outer one: the
  // outer hold is the thread's innermost again, and goes on.
  SQXCGHOLD held;
  sqxcghold(gcb, &held);
  EXPECT_EQ(AbandonInsideANestedHold(gcb), 4243);
  EXPECT_EQ(_mm_getcsr() & kSseMasks, csr & kSseMasks);
  SQXCGHOLD next;
  sqxcghold(gcb, &next);
  EXPECT_EQ(next.nested, 1);
  EXPECT_EQ(next.within, &held);
  sqxcgrelease(&next);
  EXPECT_EQ(Cg()->xgp->inuse, 1);
  sqxcgrelease(&held);
  EXPECT_EQ(Cg()->xgp->inuse, 0);
}

TEST_F(Code, TheMathFaultCallback) {
  double res = 0;
  for (int typ : {1, 2, 5}) {
    res = 0;
    EXPECT_EQ(sq_matherr(typ, &res, nullptr, nullptr, 0, nullptr), 0);
    uint64_t b;
    memcpy(&b, &res, 8);
    EXPECT_EQ(b, 0xFFFFFE0000000000ULL) << typ;
  }
  void* lbl = nullptr;
  EXPECT_EQ(sq_matherr(4, &res, nullptr, &lbl, 0, nullptr), -1) << "no running stream";
  HookLines hook;
  EXPECT_EQ(sq_matherr(9, &res, nullptr, &lbl, 0, nullptr), -1);
  ASSERT_EQ(hook.Texts().size(), 1u);
  EXPECT_EQ(hook.Texts()[0], "sq_matherr typ=9 not processed");
}

// ------------------------------------------------------------ entry calls

class Entry : public Code {
 protected:
  void SetUp() override {
    Code::SetUp();
    sqltest::Evaluating(gcb, &step);
    step.step = sqlaloc(gcb, SQL_FIL);
    step.source[0] = out;
    step.source[1] = row;
    memset(out, 0, sizeof out);
    memset(&sub, 0, sizeof sub);
    sub.gcb = gcb;
    sub.source[0] = subrow;
  }
  SQLOP* ColAt(int16_t source, int64_t off, int16_t type, int16_t leng) {
    SQLOP* n = sqlaloc(gcb, SQL_SYM);
    n->u.symleaf.sym = Sym();
    n->u.symleaf.sym->type = type;
    n->u.symleaf.sym->leng = leng;
    n->u.symleaf.d = SQLOC{off, source, leng, type};
    return n;
  }
  // Parent links inside each assigned value (whose root has none), as the
  // plan's finishing pass leaves them.
  void LinkList(SQLOP* list) {
    for (int i = 0; i < list->u.node.narg; ++i) Link(sqwget(sqwget(list, i), 1), nullptr);
  }
  void Link(SQLOP* t, SQLOP* parent) {
    if (parent && t->code != SQL_SUBC) t->nodeinfo = parent;
    if (sqlisleaf(t->code)) return;
    for (int i = 0; i < t->u.node.narg; ++i)
      if (SQLOP* k = sqwget(t, i)) Link(k, t);
  }
  double OutNum(int off) {
    double d;
    memcpy(&d, out + off, 8);
    return d;
  }
  SQSTEP step, sub;
  char out[64], row[64], subrow[64];
};

TEST_F(Entry, AnEmptyPredicateIsTrueAndLeavesAMissingValue) {
  auto* v = static_cast<VALSTACK*>(gcb->valstack);
  v->type = 2;
  EXPECT_EQ(sqxexpr(&step, nullptr), 0);
  uint64_t b;
  memcpy(&b, &v->u.nbr, 8);
  EXPECT_EQ(v->type, 1);
  EXPECT_EQ(b, 0xFFFFFE0000000000ULL);
  EXPECT_EQ(sqxasgn(&step, nullptr), 0);
}

TEST_F(Entry, AnAssignmentListSuspendedAtItsThirdResumesThere) {
  // t0 = r0; t1 = r8; t2 = (SELECT 1) + 5; t3 = r16, into the step's row.
  double r[3] = {10, 20, 30};
  memcpy(row, r, sizeof r);
  SQLOP* subc = Node(SQL_SUBC, {Leaf(SQL_NULL)});
  subc->nodeinfo = &sub;
  sub.xsym = static_cast<SQXSYM*>(sqlmem(gcb, sizeof(SQXSYM), 0));
  sub.xsymn = 1;
  sub.xsym[0].l = SQLOC{0, 0, 8, 1};
  const double one = 1;
  memcpy(subrow, &one, 8);
  SQLOP* add = Node(SQL_AADD, {subc, Num(5)});
  sub.svparent = add;
  SQLOP* list = Node(SQL_ERLY, {Node(SQL_ASGN, {ColAt(0, 0, 1, 8), ColAt(1, 0, 1, 8)}),
                                Node(SQL_ASGN, {ColAt(0, 8, 1, 8), ColAt(1, 8, 1, 8)}),
                                Node(SQL_ASGN, {ColAt(0, 16, 1, 8), add}),
                                Node(SQL_ASGN, {ColAt(0, 24, 1, 8), ColAt(1, 16, 1, 8)})});
  LinkList(list);
  ASSERT_EQ(sqxasgn(&step, list), SQX_RC_SUSPEND);
  EXPECT_EQ(step.asgn_i, 2);
  EXPECT_TRUE(step.attribs & 0x40);
  EXPECT_EQ(OutNum(0), 10);
  EXPECT_EQ(OutNum(8), 20);
  // The subquery runs on a stack of its own; meanwhile the inputs of the
  // first two assignments change: they must not be evaluated again.
  gcb->stack = nullptr;
  gcb->valstack = sqlmem(gcb, 10 * (int64_t)sizeof(VALSTACK), 0);
  sub.nobs = 1;
  r[0] = r[1] = 99;
  memcpy(row, r, sizeof r);
  EXPECT_EQ(sqxasgn(&step, list), 0);
  EXPECT_EQ(OutNum(0), 10);
  EXPECT_EQ(OutNum(8), 20);
  EXPECT_EQ(OutNum(16), 6);
  EXPECT_EQ(OutNum(24), 30);
  EXPECT_FALSE(step.attribs & 0x40);
  EXPECT_EQ(step.interp, SQX_INTERP_NONE) << "the resume clears the mark of the evaluator";
}

TEST_F(Entry, AFailingAssignmentIsReportedAndStopsTheList) {
  SQLOP* list = Node(SQL_ERLY, {Node(SQL_ASGN, {ColAt(0, 0, 1, 8), Num(4)}),
                                Node(SQL_ASGN, {ColAt(0, 8, 1, 8), Node(SQL_CTEQ, {Num(1), Num(1)})}),
                                Node(SQL_ASGN, {ColAt(0, 16, 1, 8), Num(7)})});
  LinkList(list);
  HookLines hook;
  EXPECT_EQ(sqxasgn(&step, list), SQX_RC_ERROR);
  EXPECT_EQ(OutNum(0), 4);
  EXPECT_EQ(OutNum(16), 0) << "nothing after the failing assignment";
  bool said = false;
  for (const std::string& t : hook.Texts()) said |= t.find("Assignment 2") != std::string::npos;
  EXPECT_TRUE(said);
}

TEST_F(Entry, CharacterAssignmentsArePaddedAndShortNumbersCut) {
  SQLOP* lit = Leaf(SQL_LITC);
  lit->u.cleaf.leng = 2;
  lit->u.cleaf.c = const_cast<char*>("ab");
  lit->type = 2;
  SQLOP* list = Node(SQL_ERLY, {Node(SQL_ASGN, {ColAt(0, 0, 2, 5), lit}),
                                Node(SQL_ASGN, {ColAt(0, 8, 1, 3), Num(2.0)})});
  LinkList(list);
  memset(out, 'x', 16);
  ASSERT_EQ(sqxasgn(&step, list), 0);
  EXPECT_EQ(std::string(out, 5), "ab   ");
  double d = 0;
  hsrftrc(out + 8, 3, &d);
  EXPECT_EQ(d, 2.0);
  EXPECT_EQ(out[11], 'x') << "three bytes only";
}


// ------------------------------------------------------------ SLCT and FIL

namespace steps {

// The input: rows {n: number at 0, s: 3 characters at 8} for n = 1 .. rows.
int rows = 0;
int served = 0;
std::vector<int32_t> input_actions;
int traps_on = 0;  // rows asked for with a floating-point trap switched on
// Run when the input is asked for a row after its last one, with the last
// row still in its buffer (the statement's code bound, no hold entered).
std::function<void()> at_end;

int32_t Input(int32_t action, SQLOP* op, int32_t lastrc) {
  input_actions.push_back(action);
  auto* u = static_cast<SQSTEP*>(op->nodeinfo);
  if (action == SQX_GETREC) {
    constexpr unsigned kMasks = 0x1D << 7;  // invalid, divide, overflow, underflow
    if ((_mm_getcsr() & kMasks) != kMasks) ++traps_on;
    if (served == rows) {
      if (at_end) at_end();
      return SQX_RC_EOF;
    }
    ++served;
    const double n = served;
    memcpy(u->buf, &n, 8);
    memcpy(u->buf + 8, served % 2 ? "odd" : "evn", 3);
    return 0;
  }
  return lastrc;
}

}  // namespace steps

class Select : public Code {
 protected:
  void SetUp() override {
    Code::SetUp();
    steps::rows = 0;
    steps::served = 0;
    steps::input_actions.clear();
    steps::at_end = nullptr;
    gcb->opt.restriction.outobs = -1;
    qvsqlrowtrace.store(true);
  }
  void TearDown() override {
    qvsqlrowtrace.store(true);
    Code::TearDown();
  }
  // SSEL over FIL(n, s; input; WHERE cond) over the scripted input.
  void Build(SQLOP* cond) {
    input = MapStep(SQL_SRC, {{0, 0, 8, 1, 0}, {0, 8, 3, 2, 8}});
    U(input)->fun = steps::Input;
    fil = MapStep(SQL_FIL, {{1, 0, 8, 1, 0}, {1, 8, 3, 2, 8}});
    U(fil)->fun = gcb->gfp.sqxfil;
    sqlset(gcb, fil, 1, input);
    if (cond) {
      Link(cond);
      sqlset(gcb, fil, 2, cond);
    }
    ssel = sqlaloc(gcb, SQL_SSEL);
    SQSTEP* top = sqxstep(gcb, ssel);
    top->fun = gcb->gfp.sqxslct;
    sqlset(gcb, ssel, 0, fil);
    gcb->sqltree = ssel;
  }
  static void Link(SQLOP* t, SQLOP* parent = nullptr) {
    if (t->code == SQL_SUBC) return;  // its record stays
    t->nodeinfo = parent;
    if (sqlisleaf(t->code)) return;
    for (int i = 0; i < t->u.node.narg; ++i)
      if (SQLOP* k = sqwget(t, i)) Link(k, t);
  }
  SQLOP* N() {
    SQLOP* n = sqlaloc(gcb, SQL_SYM);
    n->u.symleaf.sym = Sym();
    n->u.symleaf.sym->type = 1;
    n->u.symleaf.sym->leng = 8;
    n->u.symleaf.d = SQLOC{0, 1, 8, 1};
    return n;
  }
  // Compiles and runs the statement as a whole: its result, the printed
  // text and the log lines.
  int32_t Run(std::string* printed, std::vector<std::string>* log) {
    EXPECT_EQ(sqlcg(gcb), 0);
    HookLines hook;
    testkit::CaptureStdout out;
    const int32_t rc = sqxexec(gcb, 3, 0);
    *printed = out.Finish();
    *log = hook.Texts();
    return rc;
  }
  static int Count(const std::vector<std::string>& lines, const std::string& part) {
    int n = 0;
    for (const std::string& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }
  SQLOP *input = nullptr, *fil = nullptr, *ssel = nullptr;
};

TEST_F(Select, EveryRowIsPrintedThroughTheFilterAndTheInputIsClosed) {
  steps::rows = 3;
  Build(nullptr);
  std::string printed;
  std::vector<std::string> log;
  Run(&printed, &log);
  std::string want;
  for (int i = 1; i <= 3; ++i) {
    char line[80];
    snprintf(line, sizeof line, "TUPLE:\n  %c  %d\n  %c  '%s'\n", 'C', i, 'D', i % 2 ? "odd" : "evn");
    want += line;
  }
  EXPECT_EQ(printed, want);
  EXPECT_EQ(gcb->nobs, 3);
  EXPECT_EQ(Count(log, "No rows"), 0);
  EXPECT_EQ(steps::input_actions.back(), SQX_TERM);
  EXPECT_NE(std::find(steps::input_actions.begin(), steps::input_actions.end(), SQX_CLOSE),
            steps::input_actions.end());
}

struct SelectCase {
  const char* what;
  int rows;
  int64_t outobs;
  bool number, trace;
  int printed;            // TUPLE lines
  const char* said;       // a log line holding this, once
  const char* firsthead;  // the first heading line
};

TEST_F(Select, OutobsNumberEmptyInputAndTheRowTraceSetting) {
  const std::vector<SelectCase> cases = {
      {"empty input", 0, -1, false, true, 0, "No rows were selected", nullptr},
      {"OUTOBS 2 over 5", 5, 2, false, true, 2, "OUTOBS stopped the output after 2 rows", "TUPLE:"},
      {"OUTOBS 0", 5, 0, false, true, 0, "OUTOBS stopped the output after 0 rows", nullptr},
      {"OUTOBS 1", 5, 1, false, true, 1, "after 1 rows", "TUPLE:"},
      {"OUTOBS above the rows", 3, 7, false, true, 3, nullptr, "TUPLE:"},
      {"NUMBER", 3, -1, true, true, 3, nullptr, "TUPLE: obsno=1"},
      {"SQLROWTRACE NO", 3, -1, false, false, 0, nullptr, nullptr},
  };
  for (const SelectCase& c : cases) {
    SCOPED_TRACE(c.what);
    sqlstt(gcb);
    ASSERT_EQ(sqlsti(gcb), 0);
    steps::rows = c.rows;
    steps::served = 0;
    gcb->opt.restriction.outobs = c.outobs;
    gcb->opt.opt = c.number ? 0x8 : 0;
    qvsqlrowtrace.store(c.trace);
    Build(nullptr);
    std::string printed;
    std::vector<std::string> log;
    Run(&printed, &log);
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl; (nl = printed.find('\n', at)) != std::string::npos; at = nl + 1)
      lines.push_back(printed.substr(at, nl - at));
    EXPECT_EQ(Count(lines, "TUPLE:"), c.printed) << printed;
    if (c.firsthead) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0], c.firsthead);
    }
    if (c.number) {
      ASSERT_GE(lines.size(), 7u);
      EXPECT_EQ(lines[3 * 2], "TUPLE: obsno=3");
    }
    if (c.said) {
      EXPECT_EQ(Count(log, c.said), 1);
    }
    EXPECT_EQ(Count(log, "OUTOBS"), c.outobs >= 0 && c.outobs < c.rows ? 1 : 0);
    EXPECT_EQ(gcb->preprc & 1, c.outobs >= 0 && c.outobs < c.rows ? 1 : 0);
    if (!c.trace) {
      EXPECT_EQ(gcb->nobs, c.rows) << "the rows are counted all the same";
    }
    sqxcgcl(gcb);
  }
}

TEST_F(Select, AFilterFalseForEveryRowEndsAfterTheLastInputRow) {
  steps::rows = 4;
  Build(Node(SQL_CGT, {N(), Num(10)}));
  std::string printed;
  std::vector<std::string> log;
  Run(&printed, &log);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(steps::served, 4);
  EXPECT_EQ(Count(log, "No rows were selected"), 1);
  // Directly: the input's end gives 1.
  EXPECT_EQ(sqxfil(-SQX_GETREC, fil, SQX_RC_EOF), SQX_RC_EOF);
}

TEST_F(Select, TheFilterDeliversTheRowsItsConditionHoldsWithAndWithoutCodegen) {
  std::vector<std::string> runs;
  for (uint64_t opt : {uint64_t{0}, uint64_t{0x40}}) {
    sqlstt(gcb);
    ASSERT_EQ(sqlsti(gcb), 0);
    steps::rows = 5;
    steps::served = 0;
    nsym = 0;
    gcb->opt.restriction.outobs = -1;
    gcb->opt.opt = opt;
    Build(Node(SQL_CGT, {N(), Num(2)}));
    std::string printed;
    std::vector<std::string> log;
    Run(&printed, &log);
    EXPECT_EQ(gcb->nobs, 3);
    EXPECT_NE(printed.find("  3\n  E  'odd'"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("  2\n"), std::string::npos) << printed;
    runs.push_back(printed);
    sqxcgcl(gcb);
  }
  EXPECT_EQ(runs[0], runs[1]);
}

// A filter whose condition is compiled runs it for each row under one hold
// of the statement's code: the rows it passes are the interpreter's, the
// division by zero of the row of n = 3 making that row's condition false
// (a missing value) and no other; the input is asked for its rows with the
// thread's own traps, and the thread's traps are as before after the
// statement.
TEST_F(Select, ACompiledFilterTestsEachRowUnderOneHoldAndReadsWithTheThreadsTraps) {
  std::vector<std::string> runs;
  for (uint64_t opt : {uint64_t{0}, uint64_t{0x40}}) {
    SCOPED_TRACE(opt ? "interpreted" : "compiled");
    sqlstt(gcb);
    ASSERT_EQ(sqlsti(gcb), 0);
    steps::rows = 6;
    steps::served = 0;
    steps::traps_on = 0;
    nsym = 0;
    gcb->opt.restriction.outobs = -1;
    gcb->opt.opt = opt;
    // 1 / (n - 3) > 0.4: true for n = 4 and 5 only.
    Build(Node(SQL_CGT, {Node(SQL_ADIV, {Num(1), Node(SQL_ASUB, {N(), Num(3)})}), Num(0.4)}));
    const unsigned csr = _mm_getcsr();
    std::string printed;
    std::vector<std::string> log;
    Run(&printed, &log);
    EXPECT_EQ(_mm_getcsr() & ~0x3Fu, csr & ~0x3Fu);
    EXPECT_EQ(steps::traps_on, 0);
    EXPECT_EQ(gcb->nobs, 2);
    EXPECT_NE(printed.find("  4\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("  5\n"), std::string::npos) << printed;
    runs.push_back(printed);
    sqxcgcl(gcb);
  }
  EXPECT_EQ(runs[0], runs[1]);
}

// The code generator marks the routine of a condition that only compares
// columns and literals: run outside a hold, it leaves the thread's traps
// as they are, without switching them around it; one that divides keeps
// its switch.  Both answer as the interpreter, and the thread's traps are
// as before.
TEST_F(Select, ARoutineThatOnlyComparesRunsWithoutSwitchingTheTraps) {
  struct Case {
    const char* name;
    bool nofault;
  };
  for (const Case& c : {Case{"n > 2 and n <= 5", true}, Case{"1 / (n - 3) > 0.4", false}}) {
    SCOPED_TRACE(c.name);
    sqlstt(gcb);
    ASSERT_EQ(sqlsti(gcb), 0);
    steps::rows = 5;
    steps::served = 0;
    nsym = 0;
    gcb->opt.restriction.outobs = -1;
    gcb->opt.opt = 0;
    Build(c.nofault ? Node(SQL_LAND, {Node(SQL_CGT, {N(), Num(2)}), Node(SQL_CLE, {N(), Num(5)})})
                    : Node(SQL_CGT, {Node(SQL_ADIV, {Num(1), Node(SQL_ASUB, {N(), Num(3)})}), Num(0.4)}));
    // The condition run once more on the last row (n = 5, true either
    // way), by itself, once the input has no more rows.
    int32_t rc = -99;
    uint64_t switches = 99;
    unsigned csr = 0, after = 0;
    steps::at_end = [&] {
      SQLOP* cond = sqwget(fil, 2);
      csr = _mm_getcsr();
      const uint64_t before = sqxcgswitches();
      rc = sqxexpr(U(fil), cond);
      switches = sqxcgswitches() - before;
      after = _mm_getcsr();
    };
    std::string printed;
    std::vector<std::string> log;
    Run(&printed, &log);
    steps::at_end = nullptr;
    EXPECT_EQ(gcb->nobs, c.nofault ? 3 : 2);
    SQLOP* cond = sqwget(fil, 2);
    ASSERT_NE(cond, nullptr);
    const auto* t = static_cast<const SQXCG_THREAD*>(cond->cg);
    ASSERT_NE(t, nullptr) << "the condition is compiled";
    EXPECT_EQ(t->nofault != 0, c.nofault);
    EXPECT_EQ(sqxcgnofault(cond), c.nofault);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(switches, c.nofault ? 0u : 1u);
    EXPECT_EQ(after & ~0x3Fu, csr & ~0x3Fu);
    sqxcgcl(gcb);
  }
}

TEST_F(Select, AConditionThatFailsStopsTheStatementInsteadOfPassingTheRow) {
  steps::rows = 3;
  Build(Node(SQL_CTEQ, {N(), Num(1)}));  // the interpreter cannot evaluate it
  std::string printed;
  std::vector<std::string> log;
  EXPECT_EQ(Run(&printed, &log), SQX_RC_ERROR);
  EXPECT_EQ(printed, "") << "no row passes a failed condition";
  EXPECT_EQ(steps::served, 1);
}

TEST_F(Select, FilterActionsPassedDownAndRefused) {
  steps::rows = 0;
  Build(nullptr);
  ASSERT_EQ(sqlcg(gcb), 0);
  gcb->stack = nullptr;
  for (int32_t a : {14, 15, 16, 17, 18, 19, 20, 21, 23, 27, 28}) {
    EXPECT_EQ(sqxfil(a, fil, 0), 0) << a;
    auto* f = static_cast<SQXSTACK*>(gcb->stack);
    ASSERT_NE(f, nullptr) << a;
    EXPECT_EQ(f->op, input) << a;
    EXPECT_EQ(f->action, a);
    EXPECT_EQ(f->next, nullptr) << "no post-action for " << a;
    gcb->stack = nullptr;
  }
  EXPECT_EQ(sqxfil(25, fil, 0), 0);
  auto* f = static_cast<SQXSTACK*>(gcb->stack);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->action, 25);
  ASSERT_NE(f->next, nullptr);
  EXPECT_EQ(f->next->op, fil);
  EXPECT_EQ(f->next->action, -25);
  gcb->stack = nullptr;
  HookLines hook;
  EXPECT_EQ(sqxfil(SQX_UREOPN, fil, 5), 5);
  EXPECT_EQ(gcb->stack, nullptr);
  EXPECT_EQ(sqxslct(99, ssel, 6), 6);
  EXPECT_EQ(sqxfil(SQX_SUBQR, fil, 0), SQX_RC_INTERNAL) << "nothing suspended";
  std::vector<std::string> t = hook.Texts();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_NE(t[0].find("action 13"), std::string::npos) << t[0];
  EXPECT_NE(t[1].find("action 99"), std::string::npos) << t[1];
  EXPECT_NE(t[2].find("resume point"), std::string::npos) << t[2];
}

TEST_F(Select, AConditionStoppedAtASubqueryContinuesOnResume) {
  // n > (SELECT v): the input row has n = 5; v is 3, then 7.
  SQSTEP sub;
  char subrow[8];
  SQLOP* subc = sqxkit::SubqOver(gcb, &sub, subrow);
  SQLOP* cond = Node(SQL_CGT, {N(), subc});
  sub.svparent = cond;
  Build(cond);
  ASSERT_EQ(sqlcg(gcb), 0);
  Bind();
  char out[16];
  U(fil)->buf = out;
  sqxfil(SQX_OPEN, fil, 0);
  sqxfil(-SQX_OPEN, fil, 0);
  gcb->stack = nullptr;
  ASSERT_NE(U(input)->buf, nullptr);
  const double n = 5;
  memcpy(U(input)->buf, &n, 8);
  memcpy(U(input)->buf + 8, "abc", 3);
  for (double v : {3.0, 7.0}) {
    SCOPED_TRACE(v);
    memcpy(subrow, &v, 8);
    memset(out, 0, sizeof out);
    gcb->valstack = sqlmem(gcb, 10 * (int64_t)sizeof(VALSTACK), 0);
    ASSERT_EQ(sqxfil(-SQX_GETREC, fil, 0), SQX_RC_SUSPEND);
    auto* f = static_cast<SQXSTACK*>(gcb->stack);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->op, subc);
    EXPECT_EQ(f->action, SQX_SUB_X);
    ASSERT_NE(f->next, nullptr);
    EXPECT_EQ(f->next->op, fil);
    EXPECT_EQ(f->next->action, SQX_SUBQR);
    gcb->stack = nullptr;
    gcb->valstack = sqlmem(gcb, 10 * (int64_t)sizeof(VALSTACK), 0);  // the subquery's own
    sub.nobs = 1;
    EXPECT_EQ(sqxfil(SQX_SUBQR, fil, 1), 0) << "a row is ready, or the next is asked for";
    double got = 0;
    memcpy(&got, out, 8);
    if (v < n) {
      EXPECT_EQ(got, 5) << "the row passes and is moved";
      EXPECT_EQ(std::string(out + 8, 3), "abc");
      EXPECT_EQ(gcb->stack, nullptr);
    } else {
      EXPECT_EQ(got, 0) << "the row is skipped";
      auto* next = static_cast<SQXSTACK*>(gcb->stack);
      ASSERT_NE(next, nullptr);
      EXPECT_EQ(next->op, input);
      EXPECT_EQ(next->action, SQX_GETREC);
    }
    EXPECT_EQ(U(fil)->interp, SQX_INTERP_NONE);
    gcb->stack = nullptr;
  }
}

}  // namespace sqxcg_test
