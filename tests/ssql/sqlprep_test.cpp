// The statement pipeline on parsed statements: the order of the passes and
// where it stops (phase flags, interrupts, errors), the phase timer, the
// unresolved-name lines, the rewrite hook, and the closing of a statement's
// tables.  Tables come from a stand-in access layer; the planner, sort
// sources, code generator and rewrite engine are counted stand-ins.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../ssup/vvtest.h"
#include "sqlds.h"
#include "sqldstest.h"
#include "sqlp.h"
#include "sqlrslv.h"
#include "sqlsem.h"
#include "sqlstmt.h"
#include "sqltest.h"
#include "sqxstr.h"
#include "xh.h"
#include "yp.h"

namespace sqlprep_test {

// The stand-in world of one test: tables, what the neighbours of the
// pipeline answer, and what they were asked.
struct World : sqldstest::Tables {
  // Neighbours: results and calls.
  int32_t plan_rc = 0, sortsrc_rc = 0, cg_rc = 0, inspect_rc = 0;
  SQL_RWE* rewrite = nullptr;  // the context the inspection leaves
  std::vector<std::string> calls;
};
World* gW = nullptr;

// The attributes are static because the caller keeps a pointer to them after the return; they
// start out zeroed, and all tables share them.
int32_t Linfo(XHLINFO* info) {
  static XHEATTR attr;
  info->attrib = &attr;
  return 0;
}
int32_t Vin(SQL_GCB*, SQLOP*, SQLDS*, XMPOOL*, void**, int32_t) { return SQL_RC_NOTVIEW; }
const SQLRSLVIO kRslv = {Vin, Linfo, sqldstest::Find, sqldstest::Name};

// A negative status hands out no context, so the pipeline's own pointer stays as it was. With a
// zero or positive status the context may still be null, which means that there is nothing to
// rewrite.
int32_t Inspect(SQL_GCB*, SQL_RWE** rwe) {
  gW->calls.push_back("inspect");
  if (gW->inspect_rc >= 0) *rwe = gW->rewrite;
  return gW->inspect_rc;
}
// Like the two functions below, it notes its name and gives the answer the test chose. The notes
// are what the tests use to prove the order of the steps and where the pipeline stopped.
int32_t Plan(SQL_GCB*) {
  gW->calls.push_back("plan");
  return gW->plan_rc;
}
int32_t SortSrc(SQL_GCB*) {
  gW->calls.push_back("sortsrc");
  return gW->sortsrc_rc;
}
int32_t Cg(SQL_GCB*) {
  gW->calls.push_back("cg");
  return gW->cg_rc;
}
// The order of the entries is the contract with the pipeline: inspection, planning, sort sources,
// code generation.
const SQLPREPIO kNeighbours = {Inspect, Plan, SortSrc, Cg};

// A rewrite context whose materialisation answers `rc` with an error text.
struct FakeRwe {
  // Has to stay the first member: the callbacks receive a pointer to it and cast that back to the
  // whole FakeRwe.
  SQL_RWE base;
  int32_t rc;
  const char* error;
  int materialized;
};
// Counts its calls as well as noting them, so a test can show that one rewrite was materialised
// exactly once.
int32_t Materialize(SQL_RWE* rwe) {
  auto* f = reinterpret_cast<FakeRwe*>(rwe);
  f->materialized++;
  gW->calls.push_back("materialize");
  return f->rc;
}
// The text is lent, not copied, and a null error is reported with length 0.
void ErrorText(SQL_RWE* rwe, const char** text, int32_t* len) {
  auto* f = reinterpret_cast<FakeRwe*>(rwe);
  *text = f->error;
  *len = f->error ? (int32_t)strlen(f->error) : 0;
}
// Frees nothing, since the context is a member of the fixture and not a heap object.
void Destroy(SQL_RWE*) {}
const SQL_RWEMT kRweOps = {Destroy, Materialize, ErrorText};

// Log lines of the calling thread while it lives; `on_line` sees each.
class Lines {
 public:
  // The hook in force is remembered and put back at the end, so these objects may be nested as
  // long as they end in reverse order. Copying is ruled out because the log holds the address of
  // this very object.
  Lines() {
    xpgetpm(&oldfp_, &olddata_);
    xpsetpm(Hook, this);
  }
  ~Lines() { xpsetpm(oldfp_, olddata_); }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;

  std::vector<std::string> text;
  // Called after the line has been stored, in the middle of whatever is logging, which lets a test
  // act at a precise point inside a pass.
  std::function<void(const std::string&)> on_line;

  bool Has(const std::string& part) const {
    for (const auto& l : text)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  // Every line, for a failure's message.
  std::string All() const {
    std::string s;
    for (const auto& l : text) s += l + "\n";
    return s;
  }
  // The labels of the phase timer's lines, in order.
  std::vector<std::string> Phases() const {
    // Cuts out what stands between "Timing of " and ": CPU", so "Timing of plan: CPU" gives
    // "plan". Blanks inside the label are kept, which is why one expected label is "dfr " with a
    // trailing blank.
    std::vector<std::string> out;
    const std::string head = "Timing of ";
    for (const auto& l : text) {
      size_t at = l.find(head);
      if (at == std::string::npos) continue;
      size_t end = l.find(": CPU", at);
      out.push_back(l.substr(at + head.size(), end - at - head.size()));
    }
    return out;
  }

 private:
  // Static, because the log wants a plain function; the object comes back through data. The first
  // byte of a line is not part of its text and is dropped, and a line with no length counts as an
  // empty line instead of being skipped.
  static int Hook(void* data, long, char* buf, long len) {
    auto* self = static_cast<Lines*>(data);
    std::string s = len > 0 ? std::string(buf + 1, (size_t)len - 1) : "";
    self->text.push_back(s);
    if (self->on_line) self->on_line(s);
    return 0;
  }
  xppmfp_t oldfp_ = nullptr;
  void* olddata_ = nullptr;
};

// This and the next two are bits of gcb->opt.opt, apart from the debug bits, which live in
// gcb->opt.dbg.
constexpr uint64_t kStimer = 0x10;
constexpr uint64_t kQrwEnable = 0x8000;
constexpr uint64_t kFeedback = 0x4;

// The labels of a complete run in the order the timer prints them. Sort sources have no entry of
// their own, although that step runs between planning and code generation.
const std::vector<std::string> kAllPhases = {"rslv", "trn1", "asgn", "type", "aggr",
                                             "subq", "dfr ", "trn2", "plan", "cdgn"};

class Prep : public sqltest::Statement {
 protected:
  void SetUp() override {
    sqltest::Statement::SetUp();
    SQLPinit(gcb);
    // The world is reset and published before the layers are installed, so no callback can run
    // against a null pointer.
    world = World();
    gW = &world;
    sqldstest::gTables = &world;
    world.tables = {{"T", {{"x", 1, 8}, {"y", 2, 4}}}, {"U", {{"x", 1, 8}, {"z", 1, 8}}}};
    // The install calls return what was there before; it is kept so that TearDown can restore it
    // for other suites in the same program.
    saved_layer = sqldsio(&sqldstest::kLayer);
    saved_rslv = sqlrslvio(&kRslv);
    saved_io = sqlprepio(&kNeighbours);
  }
  void TearDown() override {
    sqlclos(gcb, 0);
    sqlprepio(saved_io);
    sqlrslvio(saved_rslv);
    sqldsio(saved_layer);
    gW = nullptr;
    sqldstest::gTables = nullptr;
    sqltest::Statement::TearDown();
  }

  // Parses `text` into the statement; the parser's status.
  int Parse(const char* text) {
    // The parser wants writable text, so the literal is copied, its closing zero included.
    buf.assign(text, text + strlen(text) + 1);
    int32_t more = -1, synerr = -1;
    // The last argument is null, which makes sqlstmt log a syntax error instead of handing the
    // text back.
    sqlstmt(gcb, buf.data(), &more, &synerr, nullptr);
    // The parser leaves its tree in yow, but the passes work on sqltree, so without this step
    // sqlprep would not see the statement.
    gcb->sqltree = gcb->yow.tree;
    return synerr;
  }
  // Parses and compiles `text` under `flags`; the pipeline's result.
  int32_t Prepare(const char* text, int32_t flags = 0) {
    // EXPECT and not ASSERT, because a function that returns a value cannot use the fatal form.
    EXPECT_EQ(Parse(text), 0) << text;
    return sqlprep(gcb, flags);
  }
  // The statement tree as the tree printer draws it, without addresses.
  std::string Drawn() {
    Lines lines;
    uint64_t dbg = gcb->opt.dbg;
    // The generic bit suppresses node addresses. They differ from run to run, and with them two
    // drawings could not be compared. The old debug bits are put back afterwards.
    gcb->opt.dbg |= SQL_DBG_GENERIC;
    sqltrep(gcb, gcb->sqltree);
    gcb->opt.dbg = dbg;
    std::string s;
    for (const auto& l : lines.text) s += l + "\n";
    return s;
  }
  // Ends the statement and starts the next one on the same block.
  void NextStatement() {
    // Closing has to come before the restart. A test that runs several cases calls this between
    // them, and it returns void so that ASSERT can be used.
    sqlclos(gcb, 0);
    sqlstt(gcb);
    ASSERT_EQ(sqlsti(gcb), 0);
  }

  // One object per test, so the answers and call notes of one test cannot leak into another.
  World world;
  // The rewrite context a test hands out: it lives as long as the
  // statement, which destroys it at its end.
  FakeRwe rwe{{&kRweOps, nullptr}, 0, nullptr, 0};
  std::vector<char> buf;
  const SQLDSIO* saved_layer = nullptr;
  const SQLRSLVIO* saved_rslv = nullptr;
  const SQLPREPIO* saved_io = nullptr;
};

// Either switch alone must stay silent. The calls to the neighbours are the same in all three
// cases, so timing does not change what the pipeline does.
TEST_F(Prep, TheTimerReportsEveryPhaseOnlyWithStimerAndVerbose) {
  struct Case {
    uint64_t opt, dbg;
    bool timed;
  };
  const Case cases[] = {{kStimer, SQL_DBG_VERBOSE, true}, {kStimer, 0, false}, {0, SQL_DBG_VERBOSE, false}};
  for (const Case& c : cases) {
    // Clears the timer bit before setting the case's value, so the other options survive and no
    // bit is left over from the case before.
    gcb->opt.opt = (gcb->opt.opt & ~kStimer) | c.opt;
    gcb->opt.dbg = c.dbg;
    Lines lines;
    EXPECT_EQ(Prepare("select x, y from t where x = 1;"), 0);
    EXPECT_EQ(lines.Phases(), c.timed ? kAllPhases : std::vector<std::string>{}) << c.opt << " " << c.dbg;
    EXPECT_EQ(world.calls, (std::vector<std::string>{"plan", "sortsrc", "cg"}));
    world.calls.clear();
    NextStatement();
  }
}

// Tables are numbered in the order of the FROM clause. U was written without a library, so nothing
// stands before the dot in its line.
TEST_F(Prep, VerboseListsTheTablesOfTheStatement) {
  gcb->opt.dbg = SQL_DBG_VERBOSE;
  Lines lines;
  EXPECT_EQ(Prepare("select t.x from work.t, u where t.x = u.z;"), 0);
  EXPECT_TRUE(lines.Has("The tables of the statement:")) << lines.All();
  EXPECT_TRUE(lines.Has(" WORK.T number 1, tag 00000001, 10 rows")) << lines.All();
  EXPECT_TRUE(lines.Has(" .U number 2, tag 00000002, 10 rows")) << lines.All();
}

// The interrupt is raised from within the typing pass. It may finish that pass and report its
// time, but must end the pipeline with 4 before the aggregate pass and before any neighbour is
// asked.
TEST_F(Prep, AnInterruptDuringTypingEndsBeforeTheAggregatePass) {
  gcb->opt.opt |= kStimer;
  gcb->opt.dbg = SQL_DBG_VERBOSE;
  // Asks for the traces of the type pass; together with the debug-build flag set below, they give
  // the hook a line to react to.
  strcpy(gcb->opt.details, "type_step");
  int saved = hsdebugbuild;
  hsdebugbuild = 1;
  Lines lines;
  // Sets the flag when the typing trace appears, so the moment depends on the pass and not on a
  // clock or a second thread.
  lines.on_line = [this](const std::string& l) {
    if (l.find("Tree before type_step") != std::string::npos) gcb->interrupt = 1;
  };
  int32_t rc = Prepare("select x, count(*) from t group by x;");
  // A global switch, so it is restored before the checks.
  hsdebugbuild = saved;
  EXPECT_EQ(rc, 4);
  EXPECT_EQ(lines.Phases(), (std::vector<std::string>{"rslv", "trn1", "asgn", "type"}));
  EXPECT_TRUE(world.calls.empty());
}

// The pipeline may be run in two halves. TOAGGR ends after the aggregate pass without asking a
// neighbour, FROMSUBQ picks up at the subquery pass, and together they must yield the same phases
// and the same tree as one run.
TEST_F(Prep, AggregatesThenTheRestGivesTheTreeOfOneRun) {
  const char* text = "select x, count(*) as n from t where y = 'a' group by x order by x;";
  gcb->opt.opt |= kStimer;
  gcb->opt.dbg = SQL_DBG_VERBOSE;
  std::string whole, split;
  std::vector<std::string> phases_whole, phases_split;
  {
    // The scope ends the capture before the tree is drawn, so the drawing's lines do not mix with
    // the phase lines.
    Lines lines;
    EXPECT_EQ(Prepare(text, 0), 0);
    phases_whole = lines.Phases();
  }
  // Drawn before the statement is closed, because the tree belongs to the statement.
  whole = Drawn();
  NextStatement();
  world.calls.clear();
  {
    Lines lines;
    EXPECT_EQ(Prepare(text, SQL_PREP_TOAGGR), 0);
    EXPECT_TRUE(world.calls.empty());
    EXPECT_EQ(sqlprep(gcb, SQL_PREP_FROMSUBQ), 0);
    phases_split = lines.Phases();
  }
  split = Drawn();
  EXPECT_EQ(phases_whole, kAllPhases);
  EXPECT_EQ(phases_split, kAllPhases);
  EXPECT_EQ(split, whole);
  // The passes after typing did their work: a grouped read over the table.
  EXPECT_NE(whole.find("-AGGR"), std::string::npos) << whole;
  EXPECT_NE(whole.find("-SRC"), std::string::npos) << whole;
}

// With TYPEONLY the phase list lacks trn1 and ends at type, so callers that want just types see
// neither a rewritten tree nor any planning.
TEST_F(Prep, TypeOnlySkipsTheFirstNormalisationAndStillListsUnresolvedNames) {
  gcb->opt.opt |= kStimer;
  gcb->opt.dbg = SQL_DBG_VERBOSE;
  Lines lines;
  ASSERT_EQ(Parse("select x from t where x = 1;"), 0);
  // The query itself resolves, so a name is put on the list by hand; 6 is its length. The message
  // must come out even on this shortened path.
  sqlursv(gcb, "nosuch", 6, &gcb->unresolved);  // as a pass listing it would
  sqlprep(gcb, SQL_PREP_TYPEONLY);
  EXPECT_EQ(lines.Phases(), (std::vector<std::string>{"rslv", "asgn", "type"}));
  EXPECT_TRUE(lines.Has("The following columns were not found in the tables of the query: nosuch."))
      << lines.All();
  EXPECT_TRUE(world.calls.empty());
}

// Missing names are gathered over the whole statement and reported together. They appear as "a, b"
// although the query names b first, and x is left out because T has it.
TEST_F(Prep, UnresolvedNamesAreListedOnOneLine) {
  Lines lines;
  int32_t rc = Prepare("select b, x, a from t;");
  EXPECT_TRUE(rc & SQL_PRE_ERROR);
  EXPECT_TRUE(lines.Has("The following columns were not found in the tables of the query: a, b.")) << lines.All();
  // An error before the subquery pass: nothing is planned.
  EXPECT_TRUE(world.calls.empty());
}

// A name after CALCULATED is looked up among the query's own computed columns, not in the tables.
// Here a is defined and q is not, so q goes into the separate message.
TEST_F(Prep, AnUnknownCalculatedColumnIsListedWith637) {
  Lines lines;
  int32_t rc = Prepare("select x as a, calculated q as b from t;");
  EXPECT_TRUE(rc & SQL_PRE_ERROR);
  EXPECT_TRUE(lines.Has("The following columns were not found as CALCULATED columns: q.")) << lines.All();
}

// Resolution stops at the table, so x is never looked up and must not be blamed as missing.
TEST_F(Prep, AnUnresolvableTableEndsWithTheErrorAndNoNameLine) {
  Lines lines;
  int32_t rc = Prepare("select x from nosuch;");
  EXPECT_EQ(rc, SQL_PRE_ERROR);
  EXPECT_FALSE(lines.Has("were not found"));
  EXPECT_TRUE(world.calls.empty());
}

// A plan that failed leaves nothing to build on, so neither of the two later steps may be called.
TEST_F(Prep, AFailedPlanIsNeitherSortedNorCompiled) {
  world.plan_rc = 1;
  int32_t rc = Prepare("select x from t order by x;");
  EXPECT_EQ(rc, SQL_PRE_ERROR);
  EXPECT_EQ(world.calls, (std::vector<std::string>{"plan"}));
}

// Unlike a failed plan, a failure in the sort-source step does not stop the sequence: code
// generation is still called, as the notes show for both cases, and the result is the error all
// the same.
TEST_F(Prep, SortSourceAndCodeGenerationFailuresAreErrors) {
  struct Case {
    int32_t sortsrc, cg;
  };
  for (Case c : {Case{1, 0}, Case{0, 1}}) {
    world.sortsrc_rc = c.sortsrc;
    world.cg_rc = c.cg;
    world.calls.clear();
    EXPECT_EQ(Prepare("select x from t;"), SQL_PRE_ERROR);
    EXPECT_EQ(world.calls, (std::vector<std::string>{"plan", "sortsrc", "cg"}));
    NextStatement();
  }
}

// Skips the subquery, deferred and second normalisation passes that FROMSUBQ would run. The first
// part of the pipeline runs beforehand, under its own capture, so its phase lines do not count.
TEST_F(Prep, FromPlanningRunsOnlyThePlanSteps) {
  gcb->opt.opt |= kStimer;
  gcb->opt.dbg = SQL_DBG_VERBOSE;
  {
    Lines quiet;
    ASSERT_EQ(Prepare("select x from t;", SQL_PREP_TOAGGR), 0);
  }
  Lines lines;
  EXPECT_EQ(sqlprep(gcb, SQL_PREP_FROMPLAN), 0);
  EXPECT_EQ(lines.Phases(), (std::vector<std::string>{"plan", "cdgn"}));
  EXPECT_EQ(world.calls, (std::vector<std::string>{"plan", "sortsrc", "cg"}));
}

TEST_F(Prep, TheRewriteEngineIsAskedOnlyWhenEnabled) {
  struct Case {
    bool qrw;
    int32_t flags;
    bool asked;
  };
  const Case cases[] = {{true, 0, true}, {false, 0, false}};
  for (const Case& c : cases) {
    // Switches just the rewrite bit and keeps the other options.
    gcb->opt.opt = c.qrw ? gcb->opt.opt | kQrwEnable : gcb->opt.opt & ~kQrwEnable;
    world.calls.clear();
    ASSERT_EQ(Parse("select x from t;"), 0);
    EXPECT_EQ(sqlpreprw(gcb, c.flags), 0);
    // The list is tested for content before its first entry is read. When the engine is not asked,
    // the first note is "plan"; the context it leaves is null in this test, so the statement goes
    // on to a plain plan and 0.
    EXPECT_EQ(!world.calls.empty() && world.calls[0] == "inspect", c.asked) << c.qrw;
    NextStatement();
  }
  // Through sqlpreprw with flag 2 the engine is not consulted, even later.
  gcb->opt.opt |= kQrwEnable;
  world.calls.clear();
  ASSERT_EQ(Parse("select x from t;"), 0);
  EXPECT_EQ(sqlpreprw(gcb, SQL_PREP_TOAGGR), 0);
  EXPECT_EQ(sqlprep(gcb, SQL_PREP_FROMSUBQ), 0);
  EXPECT_EQ(world.calls, (std::vector<std::string>{"plan", "sortsrc", "cg"}));
}

// As a signed 32-bit number 0x80010005 is negative, so the inspection hands out no context. The
// result is the pipeline's general error, while the engine's own status is kept in srcrc for the
// caller.
TEST_F(Prep, AFatalRewriteErrorEndsWithTheErrorAndItsStatus) {
  gcb->opt.opt |= kQrwEnable;
  world.inspect_rc = (int32_t)0x80010005;
  Lines lines;
  ASSERT_EQ(Parse("select x from t;"), 0);
  EXPECT_EQ(sqlpreprw(gcb, 0), SQL_PRE_ERROR);
  EXPECT_EQ(gcb->srcrc, (int32_t)0x80010005);
  EXPECT_TRUE(lines.Has("SQL rewrite fatal error")) << lines.All();
  EXPECT_EQ(world.calls, (std::vector<std::string>{"inspect"}));
}

// Shows how the two entry points share the work: sqlprep asks the engine and stops at the
// replacement, and sqlpreprw also materialises it and then plans the new statement.
TEST_F(Prep, ARewriteIsMaterialisedAndPlanned) {
  gcb->opt.opt |= kQrwEnable;
  world.rewrite = &rwe.base;
  ASSERT_EQ(Parse("select x from t;"), 0);
  // sqlprep alone stops with the replacement made.
  gcb->rweenable = 1;
  // Called directly, sqlprep is given the enable flag by hand. Its answer SQL_PRE_REWRITE is a
  // request to go on, not a failure, and nothing has been materialised or planned yet.
  EXPECT_EQ(sqlprep(gcb, 0), SQL_PRE_REWRITE);
  EXPECT_EQ(world.calls, (std::vector<std::string>{"inspect"}));
  NextStatement();
  world.calls.clear();
  ASSERT_EQ(Parse("select x from t;"), 0);
  // Here the option bit is enough. The order of the notes matters: the replacement's data must
  // exist before it is planned.
  EXPECT_EQ(sqlpreprw(gcb, 0), 0);
  EXPECT_EQ(world.calls, (std::vector<std::string>{"inspect", "materialize", "plan", "sortsrc", "cg"}));
  EXPECT_EQ(rwe.materialized, 1);
}

// A rewrite that was accepted but cannot be materialised ends with STOP, unlike the ERROR of a
// failed inspection. There is no fallback to the original query, so no plan follows, and the
// engine's text reaches the log along with its status in srcrc.
TEST_F(Prep, AFailedMaterialisationStopsWithItsText) {
  gcb->opt.opt |= kQrwEnable;
  rwe.rc = (int32_t)0x80010007;
  rwe.error = "no room for the view";
  world.rewrite = &rwe.base;
  Lines lines;
  ASSERT_EQ(Parse("select x from t;"), 0);
  EXPECT_EQ(sqlpreprw(gcb, 0), SQL_PRE_STOP);
  EXPECT_EQ(gcb->srcrc, (int32_t)0x80010007);
  EXPECT_TRUE(lines.Has("Error materializing RWE context")) << lines.All();
  EXPECT_TRUE(lines.Has("no room for the view")) << lines.All();
  EXPECT_EQ(world.calls, (std::vector<std::string>{"inspect", "materialize"}));
}

TEST_F(Prep, FeedbackWritesTheStatementHeading) {
  gcb->opt.opt |= kFeedback;
  Lines lines;
  EXPECT_EQ(Prepare("select x from t;"), 0);
  EXPECT_TRUE(lines.Has("The statement is carried out as:")) << lines.All();
}

// The last argument of sqlstmt decides where the marked text goes: with null it is logged, with a
// pointer it is handed to the caller and kept out of the log.
TEST_F(Prep, AParseErrorIsLoggedUnlessTheCallerTakesTheText) {
  {
    Lines lines;
    EXPECT_NE(Parse("select x from ;"), 0);
    EXPECT_TRUE(lines.Has("select x from #;")) << (lines.text.empty() ? "" : lines.text[0]);
  }
  {
    Lines lines;
    const char bad[] = "select x from ;";
    // sizeof counts the closing zero, which the parser needs in the copy.
    buf.assign(bad, bad + sizeof bad);
    int32_t more = -1, synerr = 0;
    char* text = nullptr;
    // Cleared first, so that the null check at the end speaks about this failed parse and not an
    // earlier one.
    gcb->yow.tree = nullptr;
    sqlstmt(gcb, buf.data(), &more, &synerr, &text);
    EXPECT_NE(synerr, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "select x from #;");
    EXPECT_FALSE(lines.Has("select x from #;"));
    EXPECT_EQ(gcb->yow.tree, nullptr);
  }
}

TEST_F(Prep, TheTreeOptionDrawsTheParse) {
  gcb->opt.dbg = 0x1000;
  Lines lines;
  ASSERT_EQ(Parse("select x from t;"), 0);
  EXPECT_TRUE(lines.Has("SQL tree after parsing:")) << lines.All();
  EXPECT_GT(lines.text.size(), 2u);
}

TEST_F(Prep, MethodsArePrintedForEachPlanStep) {
  // A statement step over a join of two table reads, as a plan leaves it.
  auto step = [this](SQLOP* t, const char* name) {
    // Taken from the statement's memory, so it goes away with the statement and needs no free. The
    // name field is eight characters padded with blanks.
    auto* s = static_cast<SQSTEP*>(sqlmem(gcb, sizeof(SQSTEP), 0));
    memcpy(s->tag, "QxSt", 4);
    memset(s->name, ' ', 8);
    memcpy(s->name, name, strlen(name));
    t->nodeinfo = s;
    return t;
  };
  // lib must be given as eight characters, blanks included, because that many are copied; the
  // member and alias are copied as they are, with their lengths kept beside them.
  auto read = [&](const char* lib, const char* mem, const char* alias) {
    auto* ds = static_cast<SQLDS*>(sqlmem(gcb, sizeof(SQLDS), 0));
    memcpy(ds->lib, lib, 8);
    memcpy(ds->mem, mem, strlen(mem));
    ds->memlen = (int16_t)strlen(mem);
    memcpy(ds->alias, alias, strlen(alias));
    ds->aliaslen = (int16_t)strlen(alias);
    SQLOP* tabl = Leaf(SQL_TABL);
    tabl->u.tleaf.ds = ds;
    return step(Node(SQL_SRC, {Leaf(SQL_OBJ), tabl}), "sqxsrc");
  };
  // The first table has no alias and the second has one, which covers both forms of the printed
  // table name. Names are indented by 3 columns at the root and 4 more per level, so the join
  // starts at column 7 and the reads at column 11.
  SQLOP* join = step(Node(SQL_JOIN, {Leaf(SQL_OBJ), read("WORK    ", "T", ""), read("LIB1    ", "U", "B")}), "sqxjndx");
  SQLOP* root = step(Node(SQL_SSEL, {join}), "sqxslct");
  struct Case {
    uint64_t dbg;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {SQL_DBG_GENERIC,
       {"", "RYXO_NOTE: SQL execution methods chosen are:", "", "   sqxslct", "       sqxjndx",
        "           sqxsrc ( [WORK].T )", "           sqxsrc ([LIB1].U (alias = B) )"}},
      {0, {}},
  };
  for (const Case& c : cases) {
    gcb->opt.dbg = c.dbg;
    Lines lines;
    say_method(gcb, root, 0);
    if (!c.want.empty()) {
      EXPECT_EQ(lines.text, c.want) << lines.All();
    } else {
      // With addresses: each step line starts with its node's address and
      // the name moves 20 columns right.
      ASSERT_EQ(lines.text.size(), 7u) << lines.All();
      char addr[40];
      snprintf(addr, sizeof addr, "<0x%016llX>", (unsigned long long)(uintptr_t)join);
      EXPECT_EQ(lines.text[4].find(addr), 0u) << lines.All();
      EXPECT_NE(lines.text[4].find("sqxjndx"), std::string::npos) << lines.All();
      // The address takes 20 characters: an angle bracket, 0x, sixteen digits and the closing
      // bracket. The name therefore moves from column 7 to column 27.
      EXPECT_EQ(lines.text[4].find("sqxjndx"), 7u + 20u) << lines.All();
    }
  }
}

// ------------------------------------------------------------ closing
class Close : public Prep {
 protected:
  // Appends a hand-made data set to the statement's list the way an open would. A null fid stands
  // for a table that is known but not open; otherwise the file slot is picked by the count before
  // it is raised, so the first table uses slot 0.
  SQLDS* Ds(const char* lib, const char* mem, bool open) {
    auto* ds = static_cast<SQLDS*>(sqlmem(gcb, sizeof(SQLDS), 0));
    memcpy(ds->lib, lib, 8);
    memcpy(ds->mem, mem, strlen(mem));
    ds->memlen = (int16_t)strlen(mem);
    ds->fid = open ? &world.fids[gcb->sqlds.numds] : nullptr;
    if (gcb->sqlds.last)
      gcb->sqlds.last->next = ds;
    else
      gcb->sqlds.list = ds;
    // For an empty list both ends have to be set, as closing relies on list and last agreeing.
    gcb->sqlds.last = ds;
    ds->num = ++gcb->sqlds.numds;
    ds->tag = sqldstag(ds->num);
    return ds;
  }
  std::vector<SQLDS*> List() const {
    std::vector<SQLDS*> v;
    for (SQLDS* d = gcb->sqlds.list; d; d = d->next) v.push_back(d);
    return v;
  }
  // The library is eight characters with blanks, and the member is padded with blanks while its
  // real length goes into len.
  FNAME3 Name3(const char* lib, const char* mem) {
    FNAME3 f{};
    memcpy(f.lib.libref, lib, 8);
    memset(f.mem.name, ' ', sizeof f.mem.name);
    memcpy(f.mem.name, mem, strlen(mem));
    f.mem.len = (int16_t)strlen(mem);
    return f;
  }
};

// The stranger is not in the list and must change nothing, not even the close count. Then a
// middle, a last and the sole remaining entry are closed, which covers the three ways of
// unlinking.
TEST_F(Close, ClosingUnlinksTheDataSetAndKeepsTheListWhole) {
  SQLDS* a = Ds("WORK    ", "A", true);
  SQLDS* b = Ds("WORK    ", "B", true);
  SQLDS* c = Ds("WORK    ", "C", true);
  SQLDS stranger{};
  sqldsclose(gcb, &stranger);
  EXPECT_EQ(List(), (std::vector<SQLDS*>{a, b, c}));
  EXPECT_EQ(gcb->sqlds.numds, 3);
  EXPECT_EQ(world.closes, 0);
  sqldsclose(gcb, b);
  EXPECT_EQ(List(), (std::vector<SQLDS*>{a, c}));
  EXPECT_EQ(b->fid, nullptr);
  // numds is the highest number given out, not the number of entries. After b goes it stays 3, or
  // the next table would get c's number; closing c brings it down to 2.
  EXPECT_EQ(gcb->sqlds.numds, 3) << "c still holds number 3";
  sqldsclose(gcb, c);
  EXPECT_EQ(gcb->sqlds.last, a);
  EXPECT_EQ(gcb->sqlds.numds, 2) << "the newest number is given back";
  sqldsclose(gcb, a);
  EXPECT_EQ(gcb->sqlds.list, nullptr);
  EXPECT_EQ(gcb->sqlds.last, nullptr);
  EXPECT_EQ(world.closes, 3);
}

// sqlclos drops the open files but leaves the entries linked, unlike sqldsclose, which unlinks the
// one it closes.
TEST_F(Close, CloseAllClosesOpenTablesAndExternalOpensAndKeepsTheLists) {
  SQLDS* a = Ds("WORK    ", "A", true);
  SQLDS* b = Ds("WORK    ", "B", false);
  // Slot 30 keeps clear of the slots that Ds gives out from 0 upward.
  SQL_XCOPEN pass{nullptr, 4, &world.fids[30]};
  SQL_XCOPEN done{&pass, 3, nullptr};
  gcb->xc_list = &done;
  sqlclos(gcb, 0);
  // One close is counted, for table a. Ending the external open shows in its type going from 4 to
  // 3 and its fid turning null, not in this counter.
  EXPECT_EQ(world.closes, 1);
  EXPECT_EQ(a->fid, nullptr);
  EXPECT_EQ(b->fid, nullptr);
  EXPECT_EQ(List(), (std::vector<SQLDS*>{a, b}));
  EXPECT_EQ(gcb->xc_list, &done);
  EXPECT_EQ(pass.type, 3);
  EXPECT_EQ(pass.fid, nullptr);
  // The entries are locals of this test, so the list must let go of them before TearDown calls
  // sqlclos again.
  gcb->xc_list = nullptr;
}

// The closed ORDERS comes first in the list with the same name as the open one, so a search that
// stopped at the first match by name would return the wrong entry.
TEST_F(Close, CheckFindsOnlyAnOpenTableOfTheLibraryByNameInAnyCase) {
  char deflib[8];
  xhgetdeflib(deflib);
  SQLDS* closed = Ds("LIB1    ", "ORDERS", false);
  SQLDS* open = Ds("LIB1    ", "ORDERS", true);
  SQLDS* other = Ds(deflib, "ITEMS", true);
  (void)closed;
  FNAME3 f = Name3("LIB1    ", "orders");
  EXPECT_EQ(sqldscheck(gcb, &f), open);
  f = Name3("LIB2    ", "ORDERS");
  EXPECT_EQ(sqldscheck(gcb, &f), nullptr);
  // A shorter name that is a prefix of ORDERS must not match, so the lengths have to agree as well
  // as the characters.
  f = Name3("LIB1    ", "ORDER");
  EXPECT_EQ(sqldscheck(gcb, &f), nullptr);
  // A blank library stands for the default one, so the request finds ITEMS, which was entered
  // under the default library's name.
  f = Name3("        ", "Items");
  EXPECT_EQ(sqldscheck(gcb, &f), other);
  f = Name3("LIB1    ", "ORDERS");
  f.mem.len = 300;  // a length beyond the name: nothing, never an overread
  EXPECT_EQ(sqldscheck(gcb, &f), nullptr);
  // Empties the list, so TearDown's close finds none of these hand-made tables.
  gcb->sqlds = SQLDSE{};
}

}  // namespace sqlprep_test

namespace sqlprep_test {

// The debug build's traces of the passes the pipeline runs.
TEST_F(Prep, DebugTracesOfTheAssignmentAndTypePasses) {
  int saved = hsdebugbuild;
  hsdebugbuild = 1;
  // Names two passes in one string with a blank between them, which turns on the traces of both.
  strcpy(gcb->opt.details, "asgn$ type_step");
  Lines lines;
  int32_t rc = Prepare("select x from t where x in (select z from u);", SQL_PREP_TYPEONLY);
  hsdebugbuild = saved;
  EXPECT_EQ(rc, 0);
  // Two steps: the inner query first, each subtree drawn before it is handled.
  EXPECT_TRUE(lines.Has("Sub-Tree before pass 0.")) << lines.All();
  EXPECT_TRUE(lines.Has("Sub-Tree before pass 1.")) << lines.All();
  int before = 0, after = 0;
  // Whole lines are compared here, not parts of them, so each trace line is counted once and the
  // totals equal the number of typing steps: one for the inner select and one for the outer.
  for (const auto& l : lines.text) {
    before += l == "Tree before type_step";
    after += l == "Tree after type_step";
  }
  EXPECT_EQ(before, 2) << lines.All();
  EXPECT_EQ(after, 2);
}

}  // namespace sqlprep_test
