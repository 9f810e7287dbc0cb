// Record-level access through the scan step, driven as an outside engine
// drives it: a harness allocates the extended block, prepares a query
// over a table of the test engine, puts its own step function on the top
// node (passing the actions down, and action 24 as a getrec) and sends
// the actions through sqxexec.
#include "sqlddltest.h"
#include "sqlstmt.h"
#include "sqxesd.h"
#include "sqxsrc.h"

namespace sqlddl_test {

namespace {

// The harness's top step: every action goes to the input; 24 runs the
// input's getrec.
int32_t Top(int32_t action, SQLOP* op, int32_t lastrc) {
  SQLOP* in = sqwget(op, 0);
  auto* ui = static_cast<SQSTEP*>(in->nodeinfo);
  auto* u = static_cast<SQSTEP*>(op->nodeinfo);
  if (action == SQX_OPEN && ui->bufleng > 0 && !ui->buf) ui->buf = static_cast<char*>(sqlmem(u->gcb, ui->bufleng, 0));
  if (action == SQX_TERM) return lastrc;
  sqxpush(u->gcb, in, action == SQX_UPLAN ? SQX_GETREC : action);
  return lastrc;
}

// Counts the rows the scan delivers.
int gScanRows = 0;
sqxstepfp_t gScan = nullptr;
int32_t CountingScan(int32_t action, SQLOP* op, int32_t lastrc) {
  const int32_t rc = gScan(action, op, lastrc);
  if (action == SQX_GETREC && rc == 0) ++gScanRows;
  return rc;
}

}  // namespace

class Rla : public TstTable {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start(5)); }
  void TearDown() override {
    if (esd_) {
      SQL_GCB* gcb = &esd_->sqlgcb;
      sqxexec(gcb, 2, SQX_CLOSE);
      sqlclos(gcb, 0);
      sqlstt(gcb);
      sqlterm(gcb);
      free(esd_);
    }
    Block()->fail_open = 0;
    Block()->fail_getn = 0;
    TstTable::TearDown();
  }
  // Prepares `text` in an extended block (vieweng `eng`), puts the
  // harness's step on top, and runs init and open.
  void Prepare(const char* text, int32_t eng = SQX_VIEWENG_RECORD) {
    esd_ = static_cast<ESDCB*>(calloc(1, sizeof(ESDCB)));
    SQL_GCB* gcb = &esd_->sqlgcb;
    memcpy(gcb->yow.tag, "SQLGCB", 6);
    ASSERT_EQ(sqlinit(gcb), 0);
    ASSERT_EQ(sqlsti(gcb), 0);
    SQLPinit(gcb);
    gcb->vieweng = eng;
    std::vector<char> t(text, text + strlen(text) + 1);
    int32_t more = -1, synerr = -1;
    sqlstmt(gcb, t.data(), &more, &synerr, nullptr);
    ASSERT_EQ(synerr, 0);
    gcb->sqltree = gcb->yow.tree;
    sqlpreprw(gcb, 0);
    ASSERT_LT(gcb->preprc & ~0x1, 2) << "prepared";
    top_ = gcb->sqltree;
    static_cast<SQSTEP*>(top_->nodeinfo)->fun = Top;
    for (scan_ = sqwget(top_, 0); scan_ && scan_->code != SQL_SRC;) scan_ = sqwget(scan_, 1);
    ASSERT_NE(scan_, nullptr);
    ASSERT_GE(sqxexec(gcb, 1, SQX_INIT), 0);
    ASSERT_GE(sqxexec(gcb, 0, SQX_OPEN), 0);
  }
  int32_t Send(int32_t action) { return sqxexec(&esd_->sqlgcb, 0, action); }
  SQSTEP* Scan() const { return static_cast<SQSTEP*>(scan_->nodeinfo); }
  // The query's first step, whose row layout the row to write has.
  SQSTEP* First() const { return static_cast<SQSTEP*>(sqwget(top_, 0)->nodeinfo); }
  // The row to write: the first step's current row with C1 set to `c1`.
  void PutRow(double c1) {
    SQSTEP* s = First();
    put_.assign(s->buf, s->buf + s->bufleng);
    for (int32_t i = 0; i < s->xsymn; ++i)
      if (s->xsym[i].sym && s->xsym[i].sym->var == 1) memcpy(&put_[(size_t)s->xsym[i].buf_off], &c1, 8);
    esd_->put_rec = put_.data();
  }
  double C1() const {
    SQSTEP* s = Scan();
    for (int32_t i = 0; i < s->xsymn; ++i)
      if (s->xsym[i].sym && s->xsym[i].sym->var == 1) return Num(std::string(s->buf + s->xsym[i].buf_off, 8), 0);
    return -1;
  }

  ESDCB* esd_ = nullptr;
  SQLOP* top_ = nullptr;
  SQLOP* scan_ = nullptr;
  std::vector<char> put_;
};

// An update of a row that no longer meets the query's WHERE is refused
// with 0x8004006B and rewrites nothing; one that does is written.
TEST_F(Rla, UpdatesAreTestedAgainstTheWhere) {
  ASSERT_NO_FATAL_FAILURE(Prepare("select c1, c2 from liba.x where c1 > 2;"));
  ASSERT_EQ(Send(SQX_UOPEN), 0);
  ASSERT_EQ(esd_->esrc, 0);
  EXPECT_EQ(Block()->last_reopen, 0x4408);
  ASSERT_EQ(Send(SQX_GETREC), 0);
  ASSERT_EQ(C1(), 3);
  const int32_t upds = Block()->upds;
  struct Case {
    double c1;
    int32_t esrc;
    int rewrites;
  } cases[] = {{1, SQX_ESD_ROWFAILS, 0}, {2, SQX_ESD_ROWFAILS, 0}, {30, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.c1);
    PutRow(c.c1);
    EXPECT_EQ(Send(SQX_UPDATE), 0);
    EXPECT_EQ(esd_->esrc, c.esrc);
    EXPECT_EQ(Block()->upds - upds, c.rewrites);
  }
  // An add is checked the same way.
  const int32_t adds = Block()->adds;
  PutRow(0);
  EXPECT_EQ(Send(SQX_ADD), 0);
  EXPECT_EQ(esd_->esrc, SQX_ESD_ROWFAILS);
  EXPECT_EQ(Block()->adds, adds);
}

// In record-level mode a failing read is left in the scan status, not
// logged, and the next getrec answers the end at once.
TEST_F(Rla, AFailedReadEndsTheRows) {
  ASSERT_NO_FATAL_FAILURE(Prepare("select c1, c2 from liba.x;"));
  ASSERT_EQ(Send(SQX_GETREC), 0);
  Block()->fail_getn = (int32_t)0x80001234;
  HookLines hook;
  EXPECT_EQ(Send(SQX_GETREC), SQX_RC_ERROR);
  EXPECT_EQ(esd_->sqlgcb.srcrc, (int32_t)0x80001234);
  const int32_t gets = Block()->getns;
  EXPECT_EQ(Send(SQX_GETREC), SQX_RC_EOF);
  EXPECT_EQ(Block()->getns, gets) << "no further read";
  for (const std::string& t : hook.Texts()) EXPECT_EQ(t.find("1234"), std::string::npos) << t;
}

// Outside a block of the record-level engine the scan serves none of the
// actions: message 484 for each, nothing reopened, read past or changed.
TEST_F(Rla, OtherStatementsAreNotServed) {
  ASSERT_NO_FATAL_FAILURE(Prepare("select c1, c2 from liba.x where c1 > 2;", 0));
  ASSERT_EQ(Send(SQX_GETREC), 0);
  const int32_t reopens = Block()->reopens, upds = Block()->upds, dels = Block()->dels;
  for (int32_t action : {(int32_t)SQX_UOPEN, (int32_t)SQX_UPDATE, (int32_t)SQX_ADD, (int32_t)SQX_DELETE, 25, 26}) {
    SCOPED_TRACE(action);
    HookLines hook;
    EXPECT_EQ(Send(action), 0);
    ASSERT_EQ(hook.Texts().size(), 1u);
    EXPECT_NE(hook.Texts()[0].find("was sent action " + std::to_string(action)), std::string::npos);
  }
  EXPECT_EQ(Block()->reopens, reopens);
  EXPECT_EQ(Block()->upds, upds);
  EXPECT_EQ(Block()->dels, dels);
}

// uopen checks the WRITE right as an open for update does: refused, the
// table is not reopened, `update` is cleared and esrc tells why.
TEST_F(Rla, UopenChecksTheWriteRight) {
  ASSERT_NO_FATAL_FAILURE(Prepare("select c1, c2 from liba.x;"));
  const int32_t reopens = Block()->reopens;
  esd_->update = 1;
  Block()->fail_open = (int32_t)0x80000321;
  EXPECT_EQ(Send(SQX_UOPEN), 0);
  Block()->fail_open = 0;
  EXPECT_EQ(esd_->esrc, (int32_t)0x80000321);
  EXPECT_EQ(esd_->update, 0);
  EXPECT_EQ(Block()->reopens, reopens);
  EXPECT_EQ(Send(SQX_UOPEN), 0);
  EXPECT_EQ(esd_->esrc, 0);
  EXPECT_EQ(Block()->reopens, reopens + 1);
}

// Positioning and row ids: a point request with a number sign before its
// kind, row ids noted and turned into numbers and back.
TEST_F(Rla, PointsAndRowIds) {
  ASSERT_NO_FATAL_FAILURE(Prepare("select c1, c2 from liba.x;"));
  ASSERT_EQ(Send(SQX_UOPEN), 0);
  char point[16] = "#d";
  esd_->rid = point;
  ASSERT_EQ(Send(SQX_UPOINT), 0);
  EXPECT_EQ(esd_->esrc, 0);
  EXPECT_EQ(Block()->last_rid_code, 'd');
  ASSERT_EQ(Send(SQX_GETREC), 0);
  ASSERT_EQ(Send(SQX_GETREC), 0);
  EXPECT_EQ(C1(), 2);
  char id[16] = {};
  esd_->prid = id;
  ASSERT_EQ(Send(SQX_UNOTE), 0);
  EXPECT_EQ(esd_->esrc, 0);
  ASSERT_EQ(Send(SQX_URID2N), 0);
  EXPECT_EQ(esd_->esrc, 0);
  EXPECT_EQ(esd_->pobs, 2);
  char back[16] = {};
  esd_->rid = back;
  esd_->obs = 4;
  ASSERT_EQ(Send(SQX_UN2RID), 0);
  EXPECT_EQ(esd_->esrc, 0);
  int64_t n = 0;
  memcpy(&n, back + 8, 8);
  EXPECT_EQ(n, 4);
}

// With a WHERE elsewhere in the plan a candidate row runs through the
// whole plan (action 24): the scan hands it over exactly once; a row the
// plan rejects is not added (0x8004006B), one it accepts is.
TEST_F(Rla, AddsRunThroughThePlan) {
  ASSERT_NO_FATAL_FAILURE(Prepare("select c1, c1 * 2 as d from liba.x where calculated d > 4;"));
  ASSERT_EQ(Send(SQX_GETREC), 0);
  ASSERT_EQ(C1(), 3);
  ASSERT_EQ(Send(SQX_UOPEN), 0);
  ASSERT_EQ(esd_->esrc, 0);
  EXPECT_EQ(esd_->where_other, 1);
  gScan = Scan()->fun;
  Scan()->fun = CountingScan;
  struct Case {
    double c1;
    int32_t esrc;
    int added;
  } cases[] = {{1, SQX_ESD_ROWFAILS, 0}, {2, SQX_ESD_ROWFAILS, 0}, {10, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.c1);
    const int32_t adds = Block()->adds;
    gScanRows = 0;
    PutRow(c.c1);
    EXPECT_EQ(Send(SQX_ADD), 0);
    EXPECT_EQ(esd_->esrc, c.esrc);
    EXPECT_EQ(gScanRows, 1) << "the candidate row, once";
    EXPECT_EQ(Block()->adds - adds, c.added);
    EXPECT_EQ(esd_->fake_get, 0);
  }
  EXPECT_EQ(Num(std::string(Block()->last_row, 8), 0), 10) << "the row added, its C1 first";
}

// Action 25 through the filter: the row to write goes into the scan's
// buffer column by column, the filter computes its row from it, and the
// scan takes that row back as the row to write (26); a point with a WHERE
// elsewhere in the plan tells its direction.
TEST_F(Rla, RowsBetweenTheStepsAndPointDirections) {
  ASSERT_NO_FATAL_FAILURE(Prepare("select c1, c1 * 2 as d from liba.x where calculated d > 4;"));
  ASSERT_EQ(Send(SQX_GETREC), 0);
  ASSERT_EQ(Send(SQX_UOPEN), 0);
  SQSTEP* f = First();
  ASSERT_EQ(f->xsymn, 2);
  PutRow(7);
  memset(&put_[(size_t)f->xsym[1].buf_off], 0, 8);
  ASSERT_EQ(Send(SQX_UTOBUF), 0);
  EXPECT_EQ(C1(), 7);
  EXPECT_EQ(Num(std::string(put_.data() + f->xsym[1].buf_off, 8), 0), 14) << "d computed from the row to write";
  struct Case {
    const char* point;
    char flag;
  } cases[] = {{"#d", 'n'}, {"n", 'n'}, {"p", 'p'}, {"@", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    char point[16] = {};
    memcpy(point, c.point, strlen(c.point));
    esd_->rid = point;
    esd_->where_found = 0;
    ASSERT_EQ(Send(SQX_UPOINT), 0);
    EXPECT_EQ(esd_->rid_flag, c.flag);
    EXPECT_EQ(esd_->where_found, 1);
  }
}

}  // namespace sqlddl_test
