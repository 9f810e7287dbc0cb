// The executor's steps, step table, action-stack dispatcher and entry:
// dispatch outcomes and the statement's error bits, frame order and
// recycling, the terminate pass and the end of generated code.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "sqlgcb.h"
#include "sqltest.h"
#include "sqxcg.h"
#include "sqxgfp.h"
#include "sqlpllj.h"
#include "sqxstr.h"
#include "sqxval.h"
#include "wg.h"

namespace sqxdisp_test {

// What the test steps did, shared by the step functions (plain functions,
// as the step table holds them).
struct Call {
  SQLOP* op;
  int32_t action;
  int32_t lastrc;
};
std::vector<Call> calls;
// The result the scripted step gives, and whether it pushes itself again.
int32_t scripted_rc = 0;
bool scripted_again = false;

int32_t Record(int32_t action, SQLOP* op, int32_t lastrc) {
  calls.push_back({op, action, lastrc});
  return 0;
}

// Gives `scripted_rc`; with `scripted_again` it runs forever (one frame of
// its own pushed per call).
int32_t Scripted(int32_t action, SQLOP* op, int32_t lastrc) {
  calls.push_back({op, action, lastrc});
  auto* s = static_cast<SQSTEP*>(op->nodeinfo);
  if (scripted_again) sqxpush(s->gcb, op, action);
  return scripted_rc;
}

// A parent reading rows from its input (the step contract): on getrec it
// pushes its post-action and the input's getrec; the post-action sees the
// input's result.
SQLOP* input_node = nullptr;
int32_t rows_left = 0;

int32_t Parent(int32_t action, SQLOP* op, int32_t lastrc) {
  calls.push_back({op, action, lastrc});
  auto* s = static_cast<SQSTEP*>(op->nodeinfo);
  if (action == SQX_GETREC) {
    sqxpush(s->gcb, op, -SQX_GETREC);
    sqxpush(s->gcb, input_node, SQX_GETREC);
    return 0;
  }
  if (action == -SQX_GETREC) return lastrc;
  return 0;
}

int32_t Input(int32_t action, SQLOP* op, int32_t lastrc) {
  calls.push_back({op, action, lastrc});
  if (action != SQX_GETREC) return 0;
  if (rows_left == 0) return SQX_RC_EOF;
  --rows_left;
  return 7;  // any other non-negative result is passed on unchanged
}

class Exec : public sqltest::Statement {
 protected:
  void SetUp() override {
    sqltest::Statement::SetUp();
    calls.clear();
    scripted_rc = 0;
    scripted_again = false;
    rows_left = 0;
    input_node = nullptr;
  }

  // A step node with its linked step record and step function.
  SQLOP* Step(sqxstepfp_t fun, const char* name) {
    SQLOP* op = sqlaloc(gcb, 122);
    SQSTEP* s = sqxstep(gcb, op);
    s->fun = fun;
    memset(s->name, ' ', sizeof s->name);
    memcpy(s->name, name, strlen(name));
    return op;
  }

  // Frames on the free list.
  std::vector<SQXSTACK*> FreeFrames() const {
    std::vector<SQXSTACK*> v;
    for (auto* f = static_cast<SQXSTACK*>(gcb->stackfree); f; f = f->next) v.push_back(f);
    return v;
  }

  static std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
  }
};

// ------------------------------------------------------------ outcomes

struct Outcome {
  const char* what;
  int64_t loops;       // the LOOPS option
  int32_t rc;          // the step's result
  bool again;          // the step pushes itself again
  bool trace;          // debug bit 0x100
  int missing;         // 1: the root's step has no function, 2: the root has no step
  int32_t interrupt;   // `interrupt` before the run
  size_t frames;       // frames the step ran
  int32_t preprc;      // bits expected
  int32_t disp;        // the dispatcher's result
  int32_t lastrc;      // the last step result
  const char* logged;  // a text the log must hold ("" none)
  const char* absent;  // a text it must not hold ("" none)
};

TEST_F(Exec, DispatcherOutcomes) {
  const Outcome cases[] = {
      {"LOOPS 0", 0, 0, true, false, 0, 0, 0, 0x1, 3, 0, "LOOPS limit after 0 actions", ""},
      {"LOOPS 1", 1, 0, true, false, 0, 0, 1, 0x1, 3, 0, "LOOPS limit after 1 actions", ""},
      {"LOOPS 4", 4, 0, true, false, 0, 0, 4, 0x1, 3, 0, "LOOPS limit after 4 actions", ""},
      {"LOOPS above the frames", 5, 0, false, false, 0, 0, 1, 0, 0, 0, "", "LOOPS"},
      {"result -5 traced", -1, -5, false, true, 0, 0, 1, 0x8, 3, -5, "", "ended with an error"},
      {"result -7", -1, -7, false, true, 0, 0, 1, 0, 3, -7, "ended with an error", ""},
      {"result -3 traced", -1, -3, false, true, 0, 0, 1, 0x10, 3, -3,
       "The SQL step TSTEP ended with an error", ""},
      {"result -3 untraced", -1, -3, false, false, 0, 0, 1, 0x10, 3, -3, "", "ended with an error"},
      {"result -2", -1, -2, false, false, 0, 0, 1, 0x20, 3, -2,
       "SQL detected an internal inconsistency", ""},
      {"result -1", -1, -1, false, false, 0, 0, 1, 0x20, 3, -1,
       "SQL detected an internal inconsistency", ""},
      {"result 1 ends the rows", -1, 1, false, false, 0, 0, 1, 0, 0, 1, "", ""},
      {"no step function", -1, 0, false, false, 1, 0, 0, 0x4, 3, -1,
       "A step of the query plan has no step function", ""},
      {"no step record", -1, 0, false, false, 2, 0, 0, 0x4, 3, -1,
       "A step of the query plan has no step function", ""},
      {"interrupt asked", -1, 0, false, false, 0, 1, 0, 0, 3, 0, "The query was interrupted", ""},
      {"interrupt 3 skips LOOPS", 0, 0, false, false, 0, 3, 1, 0, 0, 0, "", "LOOPS"},
  };
  for (const Outcome& c : cases) {
    SCOPED_TRACE(c.what);
    sqlstt(gcb);  // each case its own statement
    ASSERT_EQ(sqlsti(gcb), 0);
    calls.clear();
    scripted_rc = c.rc;
    scripted_again = c.again;
    gcb->opt.restriction.loops = c.loops;
    gcb->opt.dbg = c.trace ? 0x100 : 0;
    gcb->interrupt = c.interrupt;
    gcb->sqltree = Step(Scripted, "TSTEP");
    if (c.missing == 1) static_cast<SQSTEP*>(gcb->sqltree->nodeinfo)->fun = nullptr;
    if (c.missing == 2) gcb->sqltree->nodeinfo = nullptr;
    HookLines hook;
    int32_t lastrc = 99;
    sqxpush(gcb, gcb->sqltree, SQX_GETREC);
    EXPECT_EQ(sqxdisp(gcb, &lastrc), c.disp);
    EXPECT_EQ(lastrc, c.lastrc);
    EXPECT_EQ(calls.size(), c.frames);
    EXPECT_EQ(gcb->preprc, c.preprc);
    EXPECT_EQ(gcb->stack, nullptr);
    EXPECT_EQ(gcb->interrupt, c.disp == 3 ? 3 : c.interrupt);
    const std::string log = Joined(hook.Texts());
    if (*c.logged) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    if (*c.absent) {
      EXPECT_EQ(log.find(c.absent), std::string::npos) << log;
    }
    if (c.trace && c.frames > 0) {
      EXPECT_NE(log.find("sqx: calling TSTEP, action = getrec(pre) 3 0."), std::string::npos) << log;
    }
    gcb->opt.restriction.loops = -1;
    gcb->opt.dbg = 0;
  }
}

TEST_F(Exec, TheDebugProgramTracesOnDetailsTokens) {
  scripted_rc = SQX_RC_ERROR;
  gcb->sqltree = Step(Scripted, "TSTEP");
  memcpy(gcb->opt.details, "xdisp$", 6);
  HookLines hook;
  sqxexec(gcb, 0, SQX_GETREC);
  EXPECT_TRUE(hook.lines.empty()) << "the optimized program reads no tokens";
  hsdebugbuild = 1;
  sqxexec(gcb, 0, SQX_GETREC);
  memcpy(gcb->opt.details, "trace$", 6);
  sqxexec(gcb, 0, SQX_GETREC);
  hsdebugbuild = 0;
  EXPECT_EQ(hook.Texts(), (std::vector<std::string>{"sqx: calling TSTEP, action = getrec(pre) 3 0.",
                                                    "After action: lastrc=-3",
                                                    "RYXO_ERROR: The SQL step TSTEP ended with an error.",
                                                    "RYXO_ERROR: The SQL step TSTEP ended with an error."}));
}

TEST_F(Exec, AnEmptyStackAnswersZeroAndStoresZero) {
  int32_t lastrc = 5;
  EXPECT_EQ(sqxdisp(gcb, &lastrc), 0);
  EXPECT_EQ(lastrc, 0);
  EXPECT_EQ(gcb->nloops, 0);
}

TEST_F(Exec, OutOfMemoryFromAStepUnwindsTheStatement) {
  scripted_rc = SQX_RC_NOMEM;
  gcb->sqltree = Step(Scripted, "TSTEP");
  int rc = sqltest::UnderAbort([](void* g) { sqxexec(static_cast<SQL_GCB*>(g), 0, SQX_GETREC); }, gcb);
  EXPECT_EQ(rc, (int)0x80010003);
  EXPECT_EQ(gcb->preprc, 0x10);
}

// ------------------------------------------------------------ frames

TEST_F(Exec, APostActionReceivesItsInputsResult) {
  input_node = Step(Input, "IN");
  gcb->sqltree = Step(Parent, "OUT");
  rows_left = 1;
  EXPECT_EQ(sqxexec(gcb, 0, SQX_GETREC), 7);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].op, gcb->sqltree);
  EXPECT_EQ(calls[1].op, input_node) << "the frame pushed last runs first";
  EXPECT_EQ(calls[1].action, SQX_GETREC);
  EXPECT_EQ(calls[2].op, gcb->sqltree);
  EXPECT_EQ(calls[2].action, -SQX_GETREC);
  EXPECT_EQ(calls[2].lastrc, 7);
  EXPECT_EQ(sqxexec(gcb, 0, SQX_GETREC), 1) << "the input's end of rows";
  EXPECT_EQ(calls.back().lastrc, 1);
  EXPECT_EQ(gcb->nloops, 6);
}

TEST_F(Exec, ARunOfAThousandRowsTakesNoFramesAfterTheFirstTen) {
  input_node = Step(Input, "IN");
  gcb->sqltree = Step(Parent, "OUT");
  rows_left = 1000;
  ASSERT_EQ(sqxexec(gcb, 0, SQX_GETREC), 7);
  const std::vector<SQXSTACK*> first = FreeFrames();
  ASSERT_EQ(first.size(), 10u);
  const std::set<SQXSTACK*> batch(first.begin(), first.end());
  for (int i = 1; i < 1000; ++i) ASSERT_EQ(sqxexec(gcb, 0, SQX_GETREC), 7) << i;
  EXPECT_EQ(sqxexec(gcb, 0, SQX_GETREC), 1);
  const std::vector<SQXSTACK*> after = FreeFrames();
  EXPECT_EQ(after.size(), 10u);
  EXPECT_EQ(std::set<SQXSTACK*>(after.begin(), after.end()), batch);
}

// A parent may run a table scan's row read or index point itself, as
// sqxcall, only where the dispatcher would run that frame at once: no
// LOOPS limit, no dispatch trace (option bit or, in the debug program,
// a DETAILS token), no interrupt asked; never another action, another
// step, or a filter that has not said it reads its rows so.
TEST_F(Exec, AParentRunsAScansRowReadItselfOnlyWhereTheDispatcherWouldRunItAtOnce) {
  // The table: the scan's function is Input, the filter's Record.
  gcb->gfp.sqxsrc = Input;
  gcb->gfp.sqxfil = Record;
  SQLOP* scan = Step(Input, "SCAN");
  SQLOP* other = Step(Parent, "OTHER");
  SQLOP* fil = Step(Record, "FIL");
  struct Case {
    const char* what;
    SQLOP* kid;
    int32_t action;
    int64_t loops;
    uint64_t dbg;
    const char* details;  // in the debug program
    int32_t interrupt;
    bool direct;
  } cases[] = {
      {"getrec", scan, SQX_GETREC, -1, 0, "", 0, true},
      {"index point", scan, SQX_IPOINT, -1, 0, "", 0, true},
      {"after a stop", scan, SQX_GETREC, -1, 0, "", SQX_INT_STOPPED, true},
      {"open", scan, SQX_OPEN, -1, 0, "", 0, false},
      {"a post-action", scan, -SQX_GETREC, -1, 0, "", 0, false},
      {"LOOPS", scan, SQX_GETREC, 1000000, 0, "", 0, false},
      {"LOOPS 0", scan, SQX_GETREC, 0, 0, "", 0, false},
      {"the trace bit", scan, SQX_GETREC, -1, 0x100, "", 0, false},
      {"xdisp$", scan, SQX_GETREC, -1, 0, "xdisp$", 0, false},
      {"trace$", scan, SQX_GETREC, -1, 0, "trace$", 0, false},
      {"an interrupt asked", scan, SQX_GETREC, -1, 0, "", SQX_INT_ASKED, false},
      {"another step", other, SQX_GETREC, -1, 0, "", 0, false},
      {"a filter not opened", fil, SQX_GETREC, -1, 0, "", 0, false},
      {"no node", nullptr, SQX_GETREC, -1, 0, "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gcb->opt.restriction.loops = c.loops;
    gcb->opt.dbg = c.dbg;
    memset(gcb->opt.details, 0, sizeof gcb->opt.details);
    memcpy(gcb->opt.details, c.details, strlen(c.details));
    gcb->interrupt = c.interrupt;
    hsdebugbuild = 1;
    EXPECT_EQ(sqxdirect(gcb, c.kid, c.action), c.direct);
    hsdebugbuild = 0;
  }
  gcb->opt.restriction.loops = -1;
  gcb->opt.dbg = 0;
  memset(gcb->opt.details, 0, sizeof gcb->opt.details);
  gcb->interrupt = 0;
  // Run so, the action is the frame's: the step's function with the
  // result given, counted as a dispatched frame.
  rows_left = 1;
  const int64_t before = gcb->nloops;
  EXPECT_EQ(sqxcall(gcb, scan, SQX_GETREC, 0), 7);
  EXPECT_EQ(sqxcall(gcb, scan, SQX_GETREC, 0), SQX_RC_EOF);
  EXPECT_EQ(gcb->nloops, before + 2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, scan);
  EXPECT_EQ(calls[0].action, SQX_GETREC);
  EXPECT_EQ(gcb->stack, nullptr) << "no frame";
}

TEST_F(Exec, FramesLeftByAStopJoinTheFreeList) {
  gcb->sqltree = Step(Scripted, "TSTEP");
  scripted_rc = SQX_RC_ERROR;
  for (int i = 0; i < 4; ++i) sqxpush(gcb, gcb->sqltree, SQX_GETREC);
  EXPECT_EQ(sqxdisp(gcb, nullptr), 3);
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(gcb->stack, nullptr);
  EXPECT_EQ(FreeFrames().size(), 10u);
}

// ------------------------------------------------------------ steps

TEST_F(Exec, StepRecordsAndTheStepList) {
  SQLOP* a = sqlaloc(gcb, 122);
  SQLOP* b = sqlaloc(gcb, 123);
  SQLOP* f = sqlaloc(gcb, 124);
  SQLOP* c = sqlaloc(gcb, 125);
  SQSTEP* sa = sqxstep(gcb, a);
  SQSTEP* sb = sqxstep(gcb, b);
  SQSTEP* sf = sqxfstep(gcb, f);
  SQSTEP* sc = sqxstepaloc(gcb, c);
  EXPECT_EQ(std::string(sa->tag, 4), "QxSt");
  EXPECT_EQ(std::string(sf->tag, 4), "FxSt");
  EXPECT_EQ(std::string(sc->tag, 4), "QxSt");
  EXPECT_EQ(a->nodeinfo, sa);
  EXPECT_EQ(f->nodeinfo, sf);
  EXPECT_EQ(sa->gcb, gcb);
  EXPECT_EQ(sb->step, b);
  EXPECT_EQ(gcb->steplist, sb) << "newest first";
  EXPECT_EQ(sb->next, sa);
  EXPECT_EQ(sa->next, nullptr);
  sqxsteplnk(c);
  EXPECT_EQ(gcb->steplist, sc);
  EXPECT_EQ(sc->next, sb);
  for (auto* s = static_cast<SQSTEP*>(gcb->steplist); s; s = s->next) EXPECT_NE(s, sf);
  sqxsswi(gcb, a, 1);
  EXPECT_EQ(sa->swit_src, 0);
  sqxsswi(gcb, a, 2);
  EXPECT_EQ(sa->swit_src, 1);
}

TEST_F(Exec, TheStepTableHoldsItsTwentySevenFunctions) {
  const SQXGFP& t = gcb->gfp;
  const sqxstepfp_t filled[] = {t.sqxsob,  t.sqxcrta, t.sqxdlt,  t.sqxfil,  t.sqxins,  t.sqxjhsh, t.sqxjm,
                                t.sqxjndx, t.sqxjsl,  t.sqxnall, t.sqxotru, t.sqxreps, t.sqxslct, t.sqxsort,
                                t.sqxstj,  t.sqxsrc,  t.sqxsubq, t.sqxsuba, t.sqxsumg, t.sqxsumn, t.sqxuall,
                                t.sqxuniq, t.sqxupd,  t.sqxxall, t.sqxextr, t.sqxjtre, t.sqxjpll};
  std::set<sqxstepfp_t> distinct;
  for (sqxstepfp_t f : filled) {
    EXPECT_NE(f, nullptr);
    distinct.insert(f);
  }
  EXPECT_EQ(distinct.size(), 27u);
  EXPECT_EQ(t.sqxsrc, sqxsrc);
  EXPECT_EQ(t.sqxjpll, sqxjpll);
  const sqxstepfp_t empty[] = {t.sqxxpgb, t.sqxxstj, t.sqxxpjn, t.fillb, t.fill4,
                               t.fill3,   t.fill2,   t.fill1,   t.fill0};
  for (sqxstepfp_t f : empty) EXPECT_EQ(f, nullptr);
}

TEST_F(Exec, AnActionAStepDoesNotHandleGivesItsMessage) {
  SQLOP* op = sqlaloc(gcb, 122);
  // The parallel join's step refuses an action outside its protocol.
  SQSTEP* u = sqxstep(gcb, op);
  u->fun = gcb->gfp.sqxjpll;
  auto* pllj = static_cast<SQXPLLJ*>(sqlmem(gcb, sizeof(SQXPLLJ), 0));
  pllj->gcb = gcb;
  u->stephook = pllj;
  gcb->sqltree = op;
  HookLines hook;
  EXPECT_EQ(sqxexec(gcb, 0, 77), SQX_RC_ERROR);
  EXPECT_NE(Joined(hook.Texts()).find("sqxjpll"), std::string::npos);
  EXPECT_EQ(gcb->preprc, 0x10);
}

// ------------------------------------------------------------ entry and end

TEST_F(Exec, TheTerminatePassSendsTermOncePerLinkedStepWithAFunction) {
  SQLOP* first = Step(Record, "FIRST");
  SQLOP* second = Step(Record, "SECOND");
  SQLOP* nofun = Step(Record, "NOFUN");
  static_cast<SQSTEP*>(nofun->nodeinfo)->fun = nullptr;
  SQLOP* loose = sqlaloc(gcb, 130);
  sqxfstep(gcb, loose)->fun = Record;
  gcb->sqltree = first;
  // A code stream stands for the statement's generated code.
  auto* cg = static_cast<SQXCG*>(sqlmem(gcb, sizeof(SQXCG), 0));
  memcpy(cg->ike, "SQXCGstr", 8);
  ASSERT_EQ(wgopen(&cg->xgp, 0x43, nullptr, 0), 0);
  gcb->codegen = cg;

  EXPECT_EQ(sqxexec(gcb, 2, SQX_CLOSE), 0);
  std::vector<std::pair<SQLOP*, int32_t>> seen;
  for (const Call& c : calls) seen.emplace_back(c.op, c.action);
  EXPECT_EQ(seen, (std::vector<std::pair<SQLOP*, int32_t>>{
                      {first, SQX_CLOSE}, {second, SQX_TERM}, {first, SQX_TERM}}))
      << "term goes newest first, to steps with a function only, never to a free-standing step";
  EXPECT_EQ(cg->xgp, nullptr) << "the stream ended";
  sqxterm(gcb, nullptr);  // a second end does nothing
  EXPECT_EQ(gcb->codegen, cg);
}

TEST_F(Exec, InitialisationMakesTheValueStackAndRunsTheRootWithInit) {
  SQLOP* root = Step(Record, "ROOT");
  gcb->sqltree = root;
  EXPECT_EQ(sqxexec(gcb, 1, 0), 0);
  ASSERT_NE(gcb->valstack, nullptr);
  EXPECT_EQ(gcb->val_len, 10);
  auto* v = static_cast<VALSTACK*>(gcb->valstack);
  v[9].type = 1;  // all ten entries are the statement's
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].action, SQX_INIT);
}

TEST_F(Exec, CodeThatCannotBeBoundFailsTheInitialisation) {
  gcb->sqltree = Step(Record, "ROOT");
  auto* cg = static_cast<SQXCG*>(sqlmem(gcb, sizeof(SQXCG), 0));
  ASSERT_EQ(wgopen(&cg->xgp, 0x43, nullptr, 0), 0);
  gcb->codegen = cg;
  HookLines hook;
  EXPECT_EQ(sqxexec(gcb, 1, 0), -3);
  EXPECT_TRUE(calls.empty()) << "nothing is pushed";
  EXPECT_EQ(gcb->stack, nullptr);
  EXPECT_EQ(cg->xgp, nullptr) << "the stream is ended";
  EXPECT_FALSE(hook.lines.empty());
}

TEST_F(Exec, TheTraceNamesOfActions) {
  EXPECT_STREQ(sqxactnm(1), "init");
  EXPECT_STREQ(sqxactnm(-3), "getrec");
  EXPECT_STREQ(sqxactnm(21), "delete");
  EXPECT_STREQ(sqxactnm(22), "????");
  EXPECT_STREQ(sqxactnm(1028), "????");
  HookLines hook;
  do_trace("sqxsrc", -9, 1);
  EXPECT_EQ(hook.Texts(), (std::vector<std::string>{"sqx: calling sqxsrc, action = reopn(post) -9 1."}));
}

}  // namespace sqxdisp_test
