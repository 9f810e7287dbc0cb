// The tables of a statement over a stand-in access layer: open modes,
// numbers and tag bits up to 32, refusals and what they leave behind, sort
// orders, row counts, and passwords that never reach the log.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../ssup/vvtest.h"
#include "../ssupio/xdskit.h"
#include "sqlds.h"
#include "sqlstmt.h"
#include "sqltest.h"

namespace sqlds_test {

// What the stand-in layer answers and what it was asked.
struct Fake {
  // Open, and Info for items 56 and 26, stop before writing any result when their status is
  // negative; Opt, Allv and Reopen do their bookkeeping first and then hand theirs back.
  int32_t opt_rc = 0;
  int32_t open_rc = 0;
  int32_t sort_rc = 0;
  int32_t allv_rc = 0;
  int32_t nvars = 3;
  XO_SORT_ORDER sort{};
  std::map<int32_t, int64_t> items;  // 64-bit row-count items
  XHSHRSTR shr{};
  int32_t shr_rc = 0;
  int32_t reopen_rc = 0;
  int32_t grant = 2;  // the share flags a reopen leaves in force
  // Records.
  std::vector<int32_t> modes;
  std::vector<int32_t> opt_envs;
  std::string last_auth;
  std::string last_lib;
  // opens counts granted opens, since a refused one returns before the increment; modes gets an
  // entry either way.
  int opens = 0, closes = 0, allvs = 0, seles = 0, reopens = 0, shr_writes = 0;
  // The elements serve as distinct handles. Open takes them in turn and wraps after 40, so a test
  // may hold up to 40 open tables before two share an address.
  XO_FID fids[40]{};
};
// The layer's functions have no context argument, so they reach the running test's Fake through
// this pointer. It is set between SetUp and TearDown.
Fake* gFake = nullptr;

int32_t Open(XO_FID** fid, XOPNSTR* opn) {
  gFake->modes.push_back(opn->opnmode);
  // Copies the whole auth array as one string, starting at its first password, so a test can
  // compare all 24 bytes at once.
  gFake->last_auth.assign(opn->auth[0].pw, sizeof opn->auth);
  gFake->last_lib.assign(opn->name.lib.libref, 8);
  if (gFake->open_rc < 0) return gFake->open_rc;
  // A granted open changes the library name, which lets a test tell whether the table kept WORK or
  // took over what the layer answered.
  memcpy(opn->name.lib.libref, "REAL    ", 8);
  *fid = &gFake->fids[gFake->opens++ % 40];
  return 0;
}
int32_t Opt(int32_t env, const char*, XOPNSTR*) {
  gFake->opt_envs.push_back(env);
  return gFake->opt_rc;
}
// Items 4, 28, 35 and 9 are answered as 4-byte numbers, and those kept in the items map as 8-byte
// ones; the width copied has to match what the caller passes in.
int32_t Info(XO_FID*, int32_t item, void* where) {
  switch (item) {
    case 4:
      memcpy(where, &gFake->nvars, 4);
      return 0;
    case 56:
      if (gFake->sort_rc < 0) return gFake->sort_rc;
      memcpy(where, &gFake->sort, sizeof gFake->sort);
      return 0;
    case 26:
      if (gFake->shr_rc < 0) return gFake->shr_rc;
      memcpy(where, &gFake->shr, sizeof gFake->shr);
      return 0;
    case 27:
      gFake->shr_writes++;
      return 0;
    case 28:
    case 35:
    case 9: {
      int32_t v = item == 28 ? 1 : item == 9 ? 16 : 0;
      memcpy(where, &v, 4);
      return 0;
    }
    default: {
      auto it = gFake->items.find(item);
      // An item the test has not listed answers -1 and leaves the caller's buffer untouched.
      if (it == gFake->items.end()) return -1;
      memcpy(where, &it->second, 8);
      return 0;
    }
  }
}
int32_t Allv(XO_FID*, int32_t* count) {
  gFake->allvs++;
  *count = 3;
  return gFake->allv_rc;
}
int32_t Sele(XO_FID*) {
  gFake->seles++;
  return 0;
}
int32_t Keys(XO_FID*, XIKEYSTR** list) {
  *list = nullptr;
  return 0;
}
int32_t Stat(XO_FID*, XIKEYSTR*, XIKSTAT*) { return 0; }
int32_t Reopen(XO_FID*, int32_t) {
  gFake->reopens++;
  // The granted flags go into shr itself, so a read of item 26 after the reopen sees them in place
  // of the flags the test started with.
  gFake->shr.shr1 = (int16_t)gFake->grant;
  return gFake->reopen_rc;
}
int32_t Close(XO_FID*, int32_t) {
  gFake->closes++;
  return 0;
}
// The entries are matched to SQLDSIO's members by position, so their order must follow that
// struct.
const SQLDSIO kFake = {Open, Opt, Info, Allv, Sele, Keys, Stat, Reopen, Close};

class Ds : public sqltest::Statement {
 protected:
  void SetUp() override {
    sqltest::Statement::SetUp();
    gFake = &fake;
    // By default there are 100 rows, 90 of them logical, none deleted, no OBS= limit (-1),
    // FIRSTOBS 1 and a record length of 24.
    fake.items = {{2, 100}, {3, 90}, {5, 0}, {41, -1}, {42, 1}, {8, 24}};
    // The call returns the layer in force until now, which TearDown puts back.
    saved = sqldsio(&kFake);
  }
  void TearDown() override {
    // The former layer returns before gFake is cleared; in the other order a call in between would
    // go through a null pointer.
    sqldsio(saved);
    gFake = nullptr;
    sqltest::Statement::TearDown();
  }
  // Describes a member of WORK without opening it, so a test can add options or a password first.
  // The memory comes from the statement, and the tests do not free it.
  SQLDS* Table(const char* mem) {
    auto* ds = static_cast<SQLDS*>(sqlmem(gcb, sizeof(SQLDS), 0));
    memcpy(ds->lib, "WORK    ", 8);
    size_t n = strlen(mem);
    memcpy(ds->mem, mem, n);
    ds->memlen = (int16_t)n;
    return ds;
  }
  // Returns the table whether or not the open succeeded; the caller checks fid, num or preprc.
  SQLDS* Opened(const char* mem, int32_t code = SQL_SSEL) {
    SQLDS* ds = Table(mem);
    sqldsopen(gcb, ds, code);
    return ds;
  }
  // Follows the links instead of trusting numds, because the two can differ: a refused table may
  // use up a number without joining the list.
  int Listed() const {
    int n = 0;
    for (SQLDS* d = gcb->sqlds.list; d; d = d->next) ++n;
    return n;
  }
  Fake fake;
  const SQLDSIO* saved = nullptr;
};

TEST_F(Ds, ThirtyTwoTablesAreNumberedAndTheThirtyThirdIsRefusedOnce) {
  HookLines hook;
  for (int i = 1; i <= 32; ++i) {
    SQLDS* ds = Opened("T");
    ASSERT_EQ(ds->num, i);
    // Table i owns bit i - 1: table 1 has tag 1, table 4 has 8 and table 32 has 0x80000000. The
    // shift is done in an unsigned type because the last one needs the top bit.
    ASSERT_EQ(ds->tag, uint32_t{1} << (i - 1));
  }
  EXPECT_EQ(gcb->sqlds.last->tag, 0x80000000u);
  EXPECT_EQ(gcb->preprc, 0);
  size_t before = hook.lines.size();
  SQLDS* d33 = Opened("T33");
  size_t after33 = hook.lines.size();
  EXPECT_EQ(after33, before + 1) << "one message for the 33rd";
  EXPECT_EQ(d33->fid, nullptr) << "closed again";
  EXPECT_EQ(d33->num, 0);
  EXPECT_EQ(d33->tag, 0u);
  // The layer did grant the 33rd open; the table is refused afterwards, so its handle has to be
  // closed again.
  EXPECT_EQ(fake.closes, 1);
  EXPECT_EQ(gcb->preprc, SQL_PRE_STOP | SQL_PRE_ERROR | SQL_PRE_TABLES);
  SQLDS* d34 = Opened("T34");
  EXPECT_EQ(hook.lines.size(), after33) << "no second message for the 34th";
  EXPECT_EQ(d34->fid, nullptr);
  EXPECT_EQ(fake.closes, 2);
  EXPECT_EQ(Listed(), 32);
  EXPECT_EQ(gcb->sqlds.numds, 32);
}

// A number stays taken while its table is open: closing a table that is
// not the newest gives nothing back, closing the newest gives back its own.
TEST_F(Ds, ClosingATableNeverLetsAnOpenTablesNumberBeHandedOutAgain) {
  SQLDS* first = Opened("A");
  SQLDS* second = Opened("B");
  SQLDS* third = Opened("C");
  ASSERT_EQ(third->num, 3);
  sqldsclose(gcb, second);
  EXPECT_EQ(second->fid, nullptr);
  // A, B and C hold 1, 2 and 3. If closing B had lowered the count to 2, D would get number 3 and
  // share tag 4 with C.
  SQLDS* fourth = Opened("D");
  EXPECT_EQ(fourth->num, 4);
  EXPECT_EQ(fourth->tag, 0x8u);
  for (const SQLDS* open : {first, third})
    EXPECT_EQ(fourth->tag & open->tag, 0u) << "tag of " << open->num << " shared";
  sqldsclose(gcb, fourth);
  SQLDS* fifth = Opened("E");
  EXPECT_EQ(fifth->num, 4) << "the newest table's number is given back";
  EXPECT_EQ(fifth->tag & (first->tag | third->tag), 0u);
  EXPECT_EQ(gcb->preprc, 0);
}

// SELECT, CREATE and DESCRIBE open with mode 1 and pass 1 as the options' environment; UPDATE,
// DELETE and INSERT use 0x4008 and 3. The mode is also kept in the table's type.
TEST_F(Ds, TheOpenModeFollowsTheStatement) {
  struct Case {
    int32_t code;
    int32_t mode;
    int32_t env;
  } cases[] = {{SQL_SSEL, 1, 1}, {SQL_SUPD, 0x4008, 3}, {SQL_SDEL, 0x4008, 3},
               {SQL_SINS, 0x4008, 3}, {SQL_SCRE, 1, 1},  {SQL_SDES, 1, 1}};
  for (const Case& c : cases) {
    fake.modes.clear();
    fake.opt_envs.clear();
    SQLDS* ds = Table("SALES");
    ds->opt = const_cast<char*>("OBS=5");
    ds->optlen = 5;
    sqldsopen(gcb, ds, c.code);
    ASSERT_EQ(fake.modes.size(), 1u);
    EXPECT_EQ(fake.modes[0], c.mode) << c.code;
    EXPECT_EQ(ds->type, c.mode) << c.code;
    ASSERT_EQ(fake.opt_envs.size(), 1u);
    EXPECT_EQ(fake.opt_envs[0], c.env) << c.code;
  }
  // allvs is not reset between the cases, so this is the total over all six statements.
  EXPECT_EQ(fake.allvs, 1) << "all columns asked for under INSERT only";
  EXPECT_EQ(gcb->preprc, 0);
  EXPECT_EQ(memcmp(gcb->sqlds.list->lib, "REAL    ", 8), 0) << "the layer's library reference";
}

TEST_F(Ds, RefusalsLeaveTheTableClosedUnnumberedAndTheStatementFailed) {
  struct Case {
    const char* what;
    int32_t opt_rc, open_rc, sort_rc, allv_rc;
    int32_t code;
    int64_t sqlrc;  // word 0 of freespace afterwards
    // Zero when the options or the open were refused, as there was no handle yet; one when a later
    // step failed on a table already open.
    int closes;
  } cases[] = {
      {"missing member", 0, (int32_t)0x8004000A, 0, 0, SQL_SSEL, -1, 0},
      {"missing member, other top byte", 0, (int32_t)0x9904000A, 0, 0, SQL_SSEL, -1, 0},
      {"other refusal", 0, (int32_t)0x80040007, 0, 0, SQL_SSEL, 7, 0},
      {"options refused", (int32_t)0x80040065, 0, 0, 0, SQL_SSEL, 7, 0},
      {"sort order unreadable", 0, 0, (int32_t)0x80077704, 0, SQL_SSEL, 7, 1},
      {"columns refused under INSERT", 0, 0, 0, (int32_t)0x80040066, SQL_SINS, 7, 1},
  };
  for (const Case& c : cases) {
    gcb->preprc = 0;
    // 7 is a marker: it survives an ordinary refusal, while a missing member replaces it with -1.
    // 0x8004000A and 0x9904000A both count as missing, so the top byte does not matter.
    gcb->freespace[0] = 7;
    fake.opt_rc = c.opt_rc;
    fake.open_rc = c.open_rc;
    fake.sort_rc = c.sort_rc;
    fake.allv_rc = c.allv_rc;
    fake.closes = 0;
    int32_t numds = gcb->sqlds.numds;
    HookLines hook;
    SQLDS* ds = Table("GONE");
    ds->opt = const_cast<char*>("BAD=1");
    ds->optlen = 5;
    sqldsopen(gcb, ds, c.code);
    EXPECT_EQ(gcb->preprc, SQL_PRE_ERROR | SQL_PRE_TABLES) << c.what;
    EXPECT_EQ(ds->fid, nullptr) << c.what;
    EXPECT_EQ(ds->tag, 0u) << c.what;
    EXPECT_EQ(gcb->freespace[0], c.sqlrc) << c.what;
    EXPECT_EQ(fake.closes, c.closes) << c.what;
    EXPECT_EQ(hook.lines.size(), 1u) << c.what << ": logged once";
    EXPECT_EQ(Listed(), 0) << c.what;
    // A number taken by a table that is then refused is not given back.
    EXPECT_LE(gcb->sqlds.numds - numds, 1) << c.what;
  }
}

// Flag 4 wins over flag 2: flags 6 with two sort columns leave the table unmarked, where flags 2
// alone give SORTED and SORTB. A count of 0 also leaves it unmarked.
TEST_F(Ds, TheSortOrderMarksTheTableSorted) {
  struct Case {
    int32_t flags, count;
    int64_t want;
  } cases[] = {{0, 2, SQL_DSF_SORTED | SQL_DSF_SORTA},
               {2, 1, SQL_DSF_SORTED | SQL_DSF_SORTB},
               {4, 2, 0},
               {6, 2, 0},
               {0, 0, 0}};
  for (const Case& c : cases) {
    // Clearing the record also zeroes the collation, which the table must then show as eight
    // blanks.
    fake.sort = {};
    fake.sort.flags = c.flags;
    fake.sort.count = c.count;
    SQLDS* ds = Opened("S");
    EXPECT_EQ(ds->flags, c.want) << c.flags << "/" << c.count;
    ASSERT_NE(ds->sort_order, nullptr);
    EXPECT_EQ(std::string(ds->sort_order->collate, 8), "        ") << "a missing collation is blanks";
  }
  memcpy(fake.sort.collate, "DANISH  ", 8);
  // The flags and count are still 0 from the last case, so a collation is kept even when the table
  // is not marked sorted.
  EXPECT_EQ(std::string(Opened("S")->sort_order->collate, 8), "DANISH  ");
}

TEST_F(Ds, ATableWithoutColumnsIsReportedAndStaysOpen) {
  fake.nvars = 0;
  HookLines hook;
  SQLDS* ds = Opened("EMPTY");
  // Only the error flag is set here, without SQL_PRE_TABLES, in contrast to a refused open; the
  // table keeps its handle, number and place on the list.
  EXPECT_EQ(gcb->preprc, SQL_PRE_ERROR);
  EXPECT_NE(ds->fid, nullptr);
  EXPECT_EQ(ds->num, 1);
  EXPECT_EQ(Listed(), 1);
  ASSERT_EQ(hook.lines.size(), 1u);
  EXPECT_NE(hook.Texts()[0].find("REAL.EMPTY"), std::string::npos) << hook.Texts()[0];
}

// A limit matters only once rows are deleted. With 4 deleted, 90 logical rows and OBS=5, nobs
// becomes -1 for unknown while maxobs stays 90; with none deleted, OBS=5 and FIRSTOBS=3 still give
// 90 for both.
TEST_F(Ds, RowCountsFollowDeletedRowsAndTheObsLimit) {
  struct Case {
    const char* what;
    int64_t ndel, obs, fobs, nl;
    int64_t nobs, maxobs;
  } cases[] = {
      {"no deleted rows", 0, 5, 3, 90, 90, 90},
      {"deleted rows, no limits", 4, -1, 1, 90, 90, 90},
      {"deleted rows and OBS=", 4, 5, 1, 90, -1, 90},
      {"deleted rows and FIRSTOBS=", 4, -1, 2, 90, -1, 90},
      {"deleted rows, OBS= and no logical count", 4, 5, 1, -1, -1, -1},
  };
  for (const Case& c : cases) {
    // The counts have to be in place before the table is opened and finished, as both steps may
    // ask the layer.
    fake.items[5] = c.ndel;
    fake.items[41] = c.obs;
    fake.items[42] = c.fobs;
    fake.items[3] = c.nl;
    SQLDS* ds = Opened("R");
    sqldsfin(gcb, ds);
    EXPECT_EQ(ds->nobs, c.nobs) << c.what;
    EXPECT_EQ(ds->maxobs, c.maxobs) << c.what;
    EXPECT_EQ(ds->lrecl, 24) << c.what;
    EXPECT_EQ(ds->ridlen, 16) << c.what;
  }
}

TEST_F(Ds, TheTracesNameTheTableAndItsCounts) {
  int saved_build = hsdebugbuild;
  hsdebugbuild = 1;
  strcpy(gcb->opt.details, "rslv$ rslv_nobs");
  fake.items[5] = 4;
  fake.items[41] = 5;
  HookLines hook;
  SQLDS* ds = Opened("ORDERS", SQL_SDEL);
  sqldsfin(gcb, ds);
  // The global switch is put back before the first ASSERT, which would otherwise leave the test
  // early and keep debug tracing on for later tests.
  hsdebugbuild = saved_build;
  std::vector<std::string> t = hook.Texts();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_NE(t[0].find("REAL.ORDERS"), std::string::npos) << t[0];
  // A DELETE opens its table in the updating mode, and the trace calls that UPDATE.
  EXPECT_NE(t[0].find("UPDATE"), std::string::npos) << t[0];
  EXPECT_EQ(t[1], "NOBS: REAL.ORDERS nobs,nlobs,ndel 100, 90, 4");
  EXPECT_EQ(t[2], "NOBS: REAL.ORDERS obs,fobs,wh     5, 1, 0");
  EXPECT_EQ(t[3], "NOBS: REAL.ORDERS maxobs,nobs     90, -1");
}

TEST_F(Ds, FinishingWalksTheListInOrder) {
  Opened("A");
  Opened("B");
  SQLDS* failed = Table("C");
  fake.open_rc = (int32_t)0x8004000A;
  sqldsopen(gcb, failed, SQL_SSEL);
  rslv_dsfin(gcb);
  // Finishing selects columns once for each listed table, here A and B.
  EXPECT_EQ(fake.seles, 2) << "the failed table is not on the list";
  for (SQLDS* d = gcb->sqlds.list; d; d = d->next) EXPECT_EQ(d->nobs, 90);
}

TEST_F(Ds, PasswordsReachTheLayerButNeverTheLog) {
  static char pw[24];
  // The three 8-byte passwords fill the array with no terminator, so it must be handled by length.
  // Each contains SECRET, so a single search finds any of them in a log line.
  memcpy(pw, "SECRETRDSECRETWRSECRETAL", 24);
  gcb->opt.dbg = ~uint64_t{0};
  strcpy(gcb->opt.details, "$all$");
  int saved_build = hsdebugbuild;
  hsdebugbuild = 1;
  HookLines hook;
  SQLDS* ok = Table("LOCKED");
  ok->pw = pw;
  sqldsopen(gcb, ok, SQL_SUPD);
  EXPECT_EQ(fake.last_auth, std::string(pw, 24));
  sqldsfin(gcb, ok);
  // The second open is refused to bring the error message into the search as well as the traces.
  fake.open_rc = (int32_t)0x80000315;
  SQLDS* bad = Table("LOCKED");
  bad->pw = pw;
  sqldsopen(gcb, bad, SQL_SSEL);
  hsdebugbuild = saved_build;
  // Without this check the loop below would also pass if nothing had been logged.
  EXPECT_GE(hook.lines.size(), 3u) << "traces and the refusal were logged";
  for (const std::string& t : hook.Texts()) EXPECT_EQ(t.find("SECRET"), std::string::npos) << t;
}

// A table that is not yet exclusive is reopened, and the flags then in force decide the answer: a
// grant of 2 gives 1, a grant of 8 gives 0. CNTLLEV in either case, followed by = with or without
// blanks between, prevents the attempt; the bare word does not.
TEST_F(Ds, ExclusiveControlIsAskedForUnlessTheControlLevelIsGiven) {
  struct Case {
    const char* what;
    const char* opt;
    int16_t shr1;
    int32_t grant;
    int32_t want;
    int reopens;
  } cases[] = {
      {"already exclusive", nullptr, 1, 0, 1, 0},
      {"granted", nullptr, 8, 2, 1, 1},
      {"not granted", nullptr, 8, 8, 0, 1},
      {"CNTLLEV= given", "CNTLLEV=REC", 8, 2, 0, 0},
      {"CNTLLEV = given with blanks", "OBS=5 CNTLLEV  = MEM", 8, 2, 0, 0},
      {"lower-case cntllev= given", "cntllev=rec", 8, 2, 0, 0},
      {"the word without =", "LABEL='CNTLLEV' OBS=3", 8, 2, 1, 1},
      {"the word at the end", "CNTLLEV", 8, 2, 1, 1},
  };
  for (const Case& c : cases) {
    SQLDS* ds = Opened("X");
    ds->opt = const_cast<char*>(c.opt);
    ds->optlen = (int16_t)(c.opt ? strlen(c.opt) : 0);
    fake.shr.shr1 = c.shr1;
    fake.grant = c.grant;
    fake.reopens = 0;
    fake.shr_writes = 0;
    EXPECT_EQ(sqlexcl(gcb, ds), c.want) << c.what;
    EXPECT_EQ(fake.reopens, c.reopens) << c.what;
    // Each reopen is preceded or followed by exactly one write of the share flags, and no reopen
    // means no write.
    EXPECT_EQ(fake.shr_writes, c.reopens) << c.what;
  }
  SQLDS* ds = Opened("Y");
  fake.shr_rc = -5;
  EXPECT_EQ(sqlexcl(gcb, ds), 0) << "unreadable share flags";
}

// The same through the access layer and the test engine.
class LayerDs : public xdskit::XdsEnv {
 protected:
  void SetUp() override {
    // A fatal failure inside a called function returns from that function alone; the wrapper makes
    // this SetUp stop too.
    ASSERT_NO_FATAL_FAILURE(xdskit::XdsEnv::SetUp());
    ASSERT_NO_FATAL_FAILURE(Make("LIBA", "SALES", "DATA"));
    gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
    memcpy(gcb->yow.tag, "SQLGCB", 6);
    ASSERT_EQ(sqlinit(gcb), 0);
    ASSERT_EQ(sqlsti(gcb), 0);
  }
  void TearDown() override {
    // The handles are closed while the list can still be walked, since its tables live in memory
    // taken from the statement that sqlstt and sqlterm then end.
    for (SQLDS* d = gcb->sqlds.list; d; d = d->next) xoclose(static_cast<XO_FID*>(d->fid), 0);
    sqlstt(gcb);
    sqlterm(gcb);
    free(gcb);
    xdskit::XdsEnv::TearDown();
  }
  SQLDS* Table(const char* mem) {
    auto* ds = static_cast<SQLDS*>(sqlmem(gcb, sizeof(SQLDS), 0));
    memcpy(ds->lib, "LIBA    ", 8);
    memcpy(ds->mem, mem, strlen(mem));
    ds->memlen = (int16_t)strlen(mem);
    return ds;
  }
  SQL_GCB* gcb = nullptr;
};

TEST_F(LayerDs, TablesAreOpenedNumberedAndTheThirtyThirdClosedAgain) {
  // The table needs columns, because one without any sets the error flag and preprc is expected to
  // stay 0.
  Block()->ncols = 2;
  for (int i = 1; i <= 32; ++i) {
    SQLDS* ds = Table("SALES");
    // The first table is opened for UPDATE and the rest for SELECT, so both modes go through the
    // real layer.
    sqldsopen(gcb, ds, i == 1 ? SQL_SUPD : SQL_SSEL);
    ASSERT_NE(ds->fid, nullptr) << i;
    ASSERT_EQ(ds->num, i);
  }
  EXPECT_EQ(gcb->sqlds.list->type, 0x4008);
  EXPECT_EQ(gcb->sqlds.last->tag, 0x80000000u);
  EXPECT_EQ(gcb->preprc, 0);
  // Taken after the 32 opens, so that the difference counts the closing of the 33rd alone.
  int32_t closes = Block()->ds_closes;
  HookLines hook;
  SQLDS* over = Table("SALES");
  sqldsopen(gcb, over, SQL_SSEL);
  EXPECT_EQ(over->fid, nullptr);
  EXPECT_EQ(Block()->ds_closes, closes + 1) << "the 33rd is closed in the engine";
  EXPECT_EQ(hook.lines.size(), 1u);
  static char pw[25] = "SECRETRDSECRETWRSECRETAL";
  SQLDS* gone = Table("NOSUCH");
  // The missing member gets a password too, so that the refusal's message is among the lines
  // searched for it.
  gone->pw = pw;
  sqldsopen(gcb, gone, SQL_SSEL);
  EXPECT_EQ(gone->fid, nullptr);
  EXPECT_EQ(hook.lines.size(), 2u) << "the refusal is logged";
  for (const std::string& t : hook.Texts()) EXPECT_EQ(t.find("SECRET"), std::string::npos) << t;
  EXPECT_EQ(gcb->preprc, SQL_PRE_STOP | SQL_PRE_ERROR | SQL_PRE_TABLES);
}

}  // namespace sqlds_test
