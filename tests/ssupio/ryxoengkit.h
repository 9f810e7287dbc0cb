// The fixture and helpers of the tests of the table engine ZAVADIZ
// (platform/engine/ryxoeng.h) loaded in process: the engine and a library
// control block of the test's own, tables of the user TESTER made in
// table storage, member opens and reads through the layer, and RunSelect,
// which runs a statement from its text to its last row.  Shared by the
// ryxoeng*_test.cpp files of this program.
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>
#include "../../platform/engine/ryxoeng.h"
#include "../../platform/engine/ryxoremote.h"
#include "../qv/qvtest.h"
#include "../qv/qvyoekit.h"
#include "../ssup/vvtest.h"
#include "ac.h"
#include "ixjdx.h"
#include "sqlpllj.h"
#include "acl.h"
#include "dagcb.h"
#include "darc.h"
#include "dauio.h"
#include "dautl.h"
#include "hsnls.h"
#include "op.h"
#include "qverr.h"
#include "qvpllib.h"
#include "sqlgcb.h"
#include "xq.h"
#include "sqlp.h"
#include "sqlpgb.h"
#include "sqlstmt.h"
#include "sqlstr.h"
#include "sqxcg.h"
#include "sqxsob.h"
#include "sqxsrc.h"
#include "sqlds.h"
#include "sqlstarint.h"
#include "sqxjndx.h"
#include "sqpdrv.h"
#include "testkit.h"
#include "tksqlite.h"
#include "tkfmtcat.h"
#include "tkwhere.h"
#include "tkworker.h"
#include "vv.h"
#include "whgs.h"
#include "xc.h"
#include "xd.h"
#include "xdskit.h"
#include "zavkit.h"
#include "xf.h"
#include "xh.h"
#include "xik.h"
#include "xl.h"
#include "xo.h"
#include "xv.h"
#include "yf.h"
#include "yp.h"
#include "sqxcmp.h"
#include "ztrans.h"
#include "../../ssql/src/plan/sqlplnint.h"
#include "hsnum.h"
#include "sqxlkupm.h"
#include "sqxval.h"
#include "../../ssql/src/parallel/sqlpllj.h"
#include "sqryxut.h"

namespace ryxoengkit {

// An open request of member `mem` of `libref` for input.
inline XOPNSTR Input(const char* libref, const char* mem) {
  XOPNSTR o;
  memset(&o, 0, sizeof o);
  o.name = xdskit::Name(libref, mem, "DATA");
  o.opnmode = XO_INPUT;
  return o;
}

// The bytes of `rows` rows of the columns ID (number), NAME (10
// characters) and QTY (number) laid out by `d`: row i holding i, "N<i>" (with
// `names` > 0 "N<i % names>", else with `pairs` "N<(i + 1) / 2>": rows
// 2k - 1 and 2k share a name) and i * 1.5; with `gaps`, QTY missing in
// every sixth row (".") and else in every seventh (".A").
inline std::string ItemRows(const opentest::Defs& d, int32_t rows, bool pairs = false, bool gaps = false,
                            int32_t names = 0) {
  std::string buf((size_t)rows * (size_t)d.rowlen, ' ');
  for (int32_t i = 1; i <= rows; ++i) {
    char* row = &buf[(size_t)(i - 1) * (size_t)d.rowlen];
    double id = i, qty = i * 1.5;
    if (gaps && (i % 6 == 0 || i % 7 == 0)) qty = zrtdbl(i % 6 == 0 ? ".\0\0\0\0\0\0" : "A\0\0\0\0\0\0", 8);
    memcpy(row, &id, 8);
    std::string nm = "N" + std::to_string(names > 0 ? i % names : pairs ? (i + 1) / 2 : i);
    memcpy(row + 8, nm.data(), nm.size());
    memcpy(row + 18, &qty, 8);
  }
  return buf;
}

// Table `name` of the user TESTER written by table storage in the library
// directory `dir` (made when missing): columns `d`, `rows` rows in `buf`,
// the index segment size `segsize`; `more` gets the table before its close
// (to build its indexes).
inline void WriteTable(const std::string& dir, const char* name, opentest::Defs& d, std::string& buf, int32_t rows,
                       const std::function<void(DA_FID*)>& more, int64_t segsize) {
  libtest::LibReq r(dir);
  r.create = 1;
  DA_LIB* lp = nullptr;
  ASSERT_GE(dagtlib(r.get(), &lp), 0);
  DA_OPNSTR o = testkit::DataRequest(name, DA_OMOUTPUT);
  o.idxsegsize = segsize;
  PSTOKEN owner = testkit::TestToken("tester", "staff");
  memcpy(o.owner_token, owner.tok, sizeof owner.tok);
  DA_FID* f = nullptr;
  ASSERT_EQ(lp->mt.openfid(lp, &o, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  if (rows > 0) {
    ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(f, &buf[0], (int32_t)buf.size(), rows));
  }
  if (more) {
    ASSERT_NO_FATAL_FAILURE(more(f));
  }
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  EXPECT_EQ(dafrlib(lp), 0);
}

class Eng : public ::testing::Test {
 protected:
  // The thread service's blocks are the test's own, as in the other
  // fixtures of this program: a process-wide start would be wiped (and
  // leaked) by the next fixture's vvinit.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(zavkit::Start(&held_, &saved_, &gcb_));
  }
  void TearDown() override {
    zavkit::Stop(held_, saved_, gcb_);
  }
  RYXOENG_BLOCK* Block() const { return static_cast<RYXOENG_BLOCK*>(held_->eng_id); }
  // `bits`: the server's own assignment by default, as the claims of
  // these fixtures need (the test thread serves no client).
  int32_t Assign(const char* libref, const std::string& phys, const char* options, int32_t bits = XH_ASG_SERVER) {
    return xhlasgn(libref, "ZAVADIZ ", phys.data(), (int32_t)phys.size(), bits, options);
  }

  // Table `name` of the user TESTER made in the test's directory by table storage: columns
  // ID (number), NAME (10 characters, labelled) and QTY (number), row i
  // holding i, "N<i>" (with `pairs`, "N<(i + 1) / 2>": rows 2k - 1 and 2k
  // share a name) and i * 1.5; the rows' bytes in *out.  `indexed`: with
  // a B-tree index ID and a hybrid index QTY.  `gaps`: QTY is missing in
  // every sixth row (".") and else in every seventh (".A").
  void MakeTable(const char* name, int32_t rows, std::string* out, bool pairs = false, bool indexed = false,
                 bool gaps = false) {
    opentest::Defs d({{"ID"}, {"NAME", DA_NSCHAR, 10, "the name"}, {"QTY"}});
    std::string buf = ItemRows(d, rows, pairs, gaps, names_);
    ASSERT_NO_FATAL_FAILURE(WriteTable(name, d, buf, rows, [&](DA_FID* f) {
      if (indexed) {
        ASSERT_NO_FATAL_FAILURE(qvtest::BuildIndex(f, "ID", 0x20, 1, buf, rows));
        ASSERT_NO_FATAL_FAILURE(qvtest::BuildIndex(f, "QTY", 0x240, 3, buf, rows));
      }
      if (composite_) {
        ASSERT_NO_FATAL_FAILURE(BuildComposite(f, buf, rows));
      }
    }));
    *out = buf;
  }
  // Table `name` of the user TESTER written by table storage: columns `d`,
  // `rows` rows in `buf`, the index segment size `segsize` (-1: segsize_);
  // `more` gets the table before its close (to build its indexes).
  void WriteTable(const char* name, opentest::Defs& d, std::string& buf, int32_t rows,
                  const std::function<void(DA_FID*)>& more = nullptr, int64_t segsize = -1) {
    ASSERT_NO_FATAL_FAILURE(ryxoengkit::WriteTable(dir_.path(), name, d, buf, rows, more,
                                                   segsize < 0 ? segsize_ : segsize));
  }

  // Deletes rows `del` of table `name` in table storage.
  void DeleteRows(const char* name, const std::vector<int64_t>& del) {
    libtest::LibReq r(dir_.path());
    DA_LIB* lp = nullptr;
    ASSERT_GE(dagtlib(r.get(), &lp), 0);
    DA_OPNSTR u = testkit::DataRequest(name, DA_OMUPDATE);
    DA_FID* f = nullptr;
    ASSERT_EQ(lp->mt.openfid(lp, &u, &f), 0);
    for (int64_t row : del) ASSERT_EQ(f->head.mt.delobs(f, row), 0);
    ASSERT_EQ(f->head.mt.closefid(f), 0);
    EXPECT_EQ(dafrlib(lp), 0);
  }
  int32_t AssignTester(const char* libref) {
    return Assign(libref, dir_.path(), "user=tester aclgrp=staff trust=yes");
  }
  // Member `mem` of the library MYLIB, assigned for TESTER, open for input
  // through the layer in *f, its selection set when `select`.
  void OpenTester(const char* mem, XO_FID** f, bool select = true) {
    ASSERT_EQ(AssignTester("MYLIB   "), 0);
    XOPNSTR o = Input("MYLIB", mem);
    *f = nullptr;
    ASSERT_EQ(xoopen(f, &o), 0);
    if (select) {
      ASSERT_EQ(xvsele(*f), 0);
    }
  }

  // Index IDNQ over ID, NAME and QTY of a table made by MakeTable.
  static void BuildComposite(DA_FID* f, const std::string& buf, int32_t rows) {
    U_SNAME n;
    memset(&n, 0, sizeof n);
    n.len = 4;
    memcpy(n.name, "IDNQ", 4);
    int32_t cols[3] = {1, 2, 3};
    IX_FILE_T* ix = nullptr;
    ASSERT_EQ(ixcreat(f, &n, 0x20, 3, cols, nullptr, nullptr, 1, &ix), 0);
    int32_t cnt = rows;
    ASSERT_EQ(ix->fp.add(ix, buf.data(), 1, &cnt), 0);
    char mn[26], mx[26];
    DA_KEYSTAT ks;
    memset(&ks, 0, sizeof ks);
    ks.minval = mn;
    ks.maxval = mx;
    ASSERT_EQ(ix->fp.finish(ix, rows, &ks), 0);
    ASSERT_EQ(f->head.mt.setkeystat(f, &n, &ks), 0);
  }

  bool composite_ = false;  // MakeTable adds the composite index IDNQ
  int32_t names_ = 0;       // when set, MakeTable's row i is named "N<i % names_>"
  XHETBL* held_ = nullptr;
  void* saved_ = nullptr;
  XH_GCB* gcb_ = nullptr;
  testkit::TempDir dir_;
  // The index segment size MakeTable gives its table (0: none, as table
  // storage's own creators may leave it).
  int64_t segsize_ = 64;
};

// Reads every record of `f` from the start, `len` bytes each.
inline std::vector<std::string> ReadRecords(XO_FID* f, size_t len) {
  std::vector<std::string> got;
  EXPECT_EQ(yopnt2(f), 0);
  char* rec = nullptr;
  int32_t rc = 0;
  while ((rc = yogetn(f, &rec)) == 0) got.emplace_back(rec, len);
  EXPECT_EQ(rc, XO_RC_EOD);
  return got;
}

// Every row of `f` from the start (26 bytes each, MakeTable's layout),
// ordered by ID when `sorted`, as one text.
inline std::string ReadAll(XO_FID* f, bool sorted) {
  std::vector<std::string> got = ReadRecords(f, 26);
  if (sorted)
    std::stable_sort(got.begin(), got.end(), [](const std::string& a, const std::string& b) {
      double x, y;
      memcpy(&x, a.data(), 8);
      memcpy(&y, b.data(), 8);
      return x < y;
    });
  std::string all;
  for (const std::string& r : got) all += r;
  return all;
}

// The descriptor of this process open on a file whose path holds `mark`,
// and its target's link text and status; -1 when there is none.
inline int DescriptorOf(const std::string& mark, std::string* link, struct stat* st) {
  for (int fd = 0; fd < 1024; ++fd) {
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    char text[4096];
    ssize_t n = readlink(proc.c_str(), text, sizeof text - 1);
    if (n <= 0) continue;
    text[n] = 0;
    if (std::string(text).find(mark) == std::string::npos) continue;
    *link = text;
    if (stat(proc.c_str(), st) != 0) return -1;
    return fd;
  }
  return -1;
}

// The descriptor of this process open on a work member (DescriptorOf).
inline int WorkDescriptor(std::string* link, struct stat* st) {
  return DescriptorOf("ryxowork_" + std::to_string((long)getpid()) + ".", link, st);
}

// Opens member `mem` of `libref` in `mode` through the layer; the status.
inline int32_t OpenMode(const char* libref, const char* mem, int32_t mode, XO_FID** f) {
  XOPNSTR o;
  memset(&o, 0, sizeof o);
  o.name = xdskit::Name(libref, mem, "DATA");
  o.opnmode = mode;
  *f = nullptr;
  return xoopen(f, &o);
}

// The rows of MakeTable's layout (ID, NAME, QTY; 26 bytes) for ids `ids`.
inline std::string Rows(const std::vector<int32_t>& ids) {
  std::string out;
  for (int32_t i : ids) {
    std::string r(26, ' ');
    double id = i, qty = i * 1.5;
    memcpy(&r[0], &id, 8);
    std::string nm = "N" + std::to_string(i);
    memcpy(&r[8], nm.data(), nm.size());
    memcpy(&r[18], &qty, 8);
    out += r;
  }
  return out;
}

inline FNAME3 Member(const char* libref, const char* mem) {
  XOPNSTR o;
  memset(&o, 0, sizeof o);
  o.name = xdskit::Name(libref, mem, "DATA");
  return o.name;
}

inline XIKEYSTR* IndexNamed(XO_FID* f, const std::string& name) {
  XIKEYSTR* list = nullptr;
  EXPECT_EQ(xikobtn(f, &list), 0);
  for (XIKEYSTR* k = list; k; k = k->next)
    if (std::string(k->kname, (size_t)k->knamel) == name) return k;
  return nullptr;
}

// Parses, prepares (plans and makes the code stream) and runs `text` as a
// whole, the select step printing every row: the printed text; the
// statement's row count through *nobs; with `steps`, the names of the steps
// the dispatcher called; with `routines`, the number of step expressions
// that run as generated code.
// The statement's user token of the next RunSelect (none when null).
inline const PSTOKEN* gRunUser = nullptr;
// The MAGIC option of the next RunSelect (0: the planner's own choices).
inline int64_t gRunMagic = 0;
// PLLJMAGIC of the statements RunSelect prepares.
inline int32_t gRunPlljMagic = 0;
// The control block of the statement RunSelect is running.
inline SQL_GCB* gRunGcb = nullptr;
// When set, RunSelect calls it on the prepared statement before running
// it, and leaves the run's result in gRunRc for the test to judge.
inline std::function<void(SQL_GCB*)> gBeforeRun;
inline int32_t gRunRc = 0;
// The failed run's status message as the statement's thread words it for
// the client's reply.
inline std::string gRunText;
// Option bits RunSelect clears (NOGRPSEL: 0x200), debug bits it sets
// (0x20: _PLAN), where it leaves the log lines of the preparation and
// those of the run (nowhere when null).
inline uint64_t gRunOptOff = 0;
inline uint64_t gRunDbg = 0;
// The STARMAGIC option of the next RunSelect.
inline int64_t gRunStarMagic = 0;
// The SQL connection of the next RunSelect's statement (none when null).
inline void* gRunConn = nullptr;
inline std::string* gPrepLog = nullptr;
inline std::vector<std::string>* gRunLog = nullptr;

inline std::string RunSelect(const char* query, uint64_t opt, int64_t* nobs, std::string* steps = nullptr,
                      const char* details = nullptr, int* routines = nullptr) {
  SQL_GCB* gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
  memcpy(gcb->yow.tag, "SQLGCB", 6);
  EXPECT_EQ(sqlinit(gcb), 0);
  EXPECT_EQ(sqlsti(gcb), 0);
  SQLPinit(gcb);
  gcb->sqluser = const_cast<PSTOKEN*>(gRunUser);
  gcb->opt.magic = gRunMagic;
  gcb->opt.starmagic = gRunStarMagic;
  gcb->sqpcon = gRunConn;
  gcb->opt.plljmagic = gRunPlljMagic;
  gRunGcb = gcb;
  gcb->opt.opt |= opt;
  gcb->opt.opt &= ~gRunOptOff;
  gcb->opt.dbg |= gRunDbg;
  if (details) snprintf(gcb->opt.details, sizeof gcb->opt.details, "%s", details);
  std::vector<char> text(query, query + strlen(query) + 1);
  int32_t more = -1, synerr = -1;
  HookLines hook;
  sqlstmt(gcb, text.data(), &more, &synerr, nullptr);
  EXPECT_EQ(synerr, 0);
  gcb->sqltree = gcb->yow.tree;
  const int32_t prc = sqlprep(gcb, 0);
  std::string log;
  for (const std::string& l : hook.Texts()) log += l + "\n";
  if (gPrepLog) *gPrepLog += log;
  EXPECT_EQ(prc & ~SQL_PRE_WARN, 0) << log;
  auto* cg = static_cast<SQXCG*>(gcb->codegen);
  EXPECT_NE(cg, nullptr) << log;
  if (routines) {
    // The step expressions that run as generated code.
    *routines = 0;
    for (auto* u = static_cast<SQSTEP*>(gcb->steplist); u; u = u->next)
      for (int i : {2, 3, 5, 6})
        if (SQLOP* k = u->step ? sqwget(u->step, i) : nullptr) *routines += k->cg != nullptr;
  }
  if (cg) {
    EXPECT_NE(cg->xgp, nullptr) << "the stream waits for the first run to be bound";
  }
  if (gBeforeRun) gBeforeRun(gcb);
  testkit::CaptureStdout out;
  if (steps) gcb->opt.dbg |= SQL_DBG_TRACE;
  HookLines run;
  const int32_t xrc = sqxexec(gcb, 3, 0);
  std::string printed = out.Finish();
  // The run's lines are copied out once; a traced run of a large join
  // logs two lines per step call, and the joined text is only wanted in
  // the message of a failed check.
  std::vector<std::string> texts = run.Texts();
  auto runlog = [&texts] {
    std::string log;
    for (const std::string& l : texts) log += l + "\n";
    return log;
  };
  gRunRc = xrc;
  gRunText.clear();
  if (xrc < 0 && gcb->srcrc < 0) {
    char text[512];
    const int n = xprstr(text, gcb->srcrc, (int)sizeof text - 1);
    gRunText.assign(text, (size_t)std::max(n, 0));
  }
  if (!gBeforeRun) {
    EXPECT_GE(xrc, 0) << runlog();
  }
  // Ending the steps (inside the run) reports nothing but in the log and
  // this flag.
  if (!gBeforeRun) {
    EXPECT_EQ(gcb->preprc & SQX_PRC_INTERNAL, 0) << runlog();
  }
  if (steps)
    for (const std::string& l : texts)
      if (l.rfind("sqx: calling ", 0) == 0) *steps += l.substr(13, l.find(',') - 13) + " ";
  if (gRunLog) *gRunLog = std::move(texts);
  *nobs = gcb->nobs;
  gRunGcb = nullptr;
  sqlclos(gcb, 0);
  sqlstt(gcb);
  sqlterm(gcb);
  free(gcb);
  return printed;
}

// RunSelect on a thread of the thread service whose user is TESTER, as a
// client's statement runs: the threads a join starts inherit the identity
// that their library assignments claim.  `deflib` (when not null): the
// thread's default library, as a worker's statement thread has it; in
// *returned whether the thread came back from the run.
inline std::string RunAsTester(const char* query, uint64_t opt, int64_t* n, std::string* steps = nullptr,
                               const char* details = nullptr, const char* deflib = nullptr,
                               bool* returned = nullptr) {
  struct Job {
    const char* query;
    uint64_t opt;
    int64_t* n;
    std::string* steps;
    const char* details;
    const char* deflib;
    std::string printed;
    bool returned;
  } job{query, opt, n, steps, details, deflib, {}, false};
  pthread_t tid;
  EXPECT_EQ(vvcthrl(
                nullptr, 0,
                [](void* a) -> void* {
                  Job* j = static_cast<Job*>(a);
                  PSTOKEN tok = testkit::TestToken("tester", "staff");
                  vvsetuser("TESTER  ", "STAFF   ", &tok);
                  if (j->deflib) xhdeflib(j->deflib);
                  j->printed = RunSelect(j->query, j->opt, j->n, j->steps, j->details);
                  j->returned = true;
                  return nullptr;
                },
                &job, 0, &tid, 0),
            0);
  pthread_join(tid, nullptr);
  if (returned) *returned = job.returned;
  return job.printed;
}

// The rows of a TUPLE print: the value texts of each row, quotes and
// trailing blanks dropped.
inline std::vector<std::vector<std::string>> Tuples(const std::string& printed) {
  std::vector<std::vector<std::string>> rows;
  size_t at = 0;
  while (at < printed.size()) {
    size_t end = printed.find('\n', at);
    if (end == std::string::npos) end = printed.size();
    const std::string line = printed.substr(at, end - at);
    at = end + 1;
    if (line == "TUPLE:") {
      rows.emplace_back();
      continue;
    }
    const size_t gap = line.find("  ", 2);
    if (rows.empty() || line.size() < 2 || gap == std::string::npos) continue;
    std::string v = line.substr(gap + 2);
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = v.substr(1, v.size() - 2);
    while (!v.empty() && v.back() == ' ') v.pop_back();
    rows.back().push_back(v);
  }
  return rows;
}

// The data members of library `libref`, each as "NAME DATA    ", sorted.
inline std::vector<std::string> Members(const char* libref) {
  MEMLIST* list = nullptr;
  int32_t count = 0;
  EXPECT_GE(xdname(libref, "ALL", &list, &count), 0);
  std::vector<std::string> out;
  for (int32_t i = 0; i < count; ++i)
    if (memcmp(list[i].ext, "DATA    ", 8) == 0)
      out.push_back(std::string(list[i].mem.name, (size_t)list[i].mem.len) + " " + std::string(list[i].ext, 8));
  xdnamcl(list);
  std::sort(out.begin(), out.end());
  return out;
}

// A column description for the layer's puts.
inline NAMESTR PutCol(const char* name, int type, int32_t len, const char* label = nullptr) {
  NAMESTR v;
  xvnamei(&v);
  v.name_p = const_cast<char*>(name);
  v.namelen = (int16_t)strlen(name);
  v.ntype = (unsigned char)type;
  v.nlng = len;
  if (label) {
    v.label_p = const_cast<char*>(label);
    v.nlablen = (int16_t)strlen(label);
  }
  return v;
}

// Nodes of a statement tree made by a test (as the parser would make
// them for a WHERE clause), owned here.
struct TreeNodes {
  std::vector<std::unique_ptr<SQLOP>> pool;

  SQLOP* Make(int16_t code) {
    pool.push_back(std::make_unique<SQLOP>());
    SQLOP* n = pool.back().get();
    memset(n, 0, sizeof *n);
    n->code = code;
    return n;
  }
  // Column `name`, number `nvar0` of the table.
  SQLOP* Column(const char* name, int32_t nvar0) {
    SQLOP* n = Make(SQL_NAME);
    memcpy(n->u.vleaf.name, name, strlen(name));
    n->u.vleaf.namelen = (int16_t)strlen(name);
    n->u.vleaf.nvar0 = nvar0;
    return n;
  }
  SQLOP* Number(double v) {
    SQLOP* n = Make(SQL_LITN);
    n->u.nleaf.nbr = v;
    n->type = -8;
    return n;
  }
  SQLOP* Op(int16_t code, SQLOP* a, SQLOP* b) {
    SQLOP* n = Make(code);
    n->u.node.arg[0] = a;
    n->u.node.arg[1] = b;
    n->u.node.narg = 2;
    return n;
  }
};

// The records of the user format CODES (1 is "ONE", anything else
// "OTHER"), as an entry of a catalog holds them.
inline std::vector<std::pair<uint16_t, std::string>> CodesFormat() {
  tkfmt::Head h = tkfmt::Head::Of(YF_T_NUM, 1, 2, 2);
  h.name = "CODES";
  h.range_group = 1;
  std::vector<std::pair<uint16_t, std::string>> recs;
  for (const tkfmt::Rec& r : {tkfmt::Header(h), tkfmt::NumValue(1, 1), tkfmt::Text("ONE"), tkfmt::Text("OTHER")})
    recs.push_back({0, r});
  return recs;
}

// A thread of the thread service, as a connection's of the user TESTER
// (group STAFF), that has the format loader find the format CODES and
// applies it to 1 and 2.  With `options` the thread first assigns its
// format library 1$$$FFFF to ZAVADIZ over `dir` itself; either way it
// releases that library at its end (the status in `released`).
struct FormatRun {
  std::string options, dir;
  int32_t assigned = -1, rc = -1, none = -1, released = -1;
  std::string one, two;
};

inline void* FormatThread(void* arg) {
  FormatRun* run = static_cast<FormatRun*>(arg);
  PSTOKEN tok;
  if (acupncr("TESTER  ", "STAFF   ", &tok) != 0) return nullptr;
  vvsetuser("TESTER  ", "STAFF   ", &tok);
  if (!run->options.empty()) {
    run->assigned = xhlasgn("1$$$FFFF", "ZAVADIZ ", run->dir.data(), (int32_t)run->dir.size(), XH_ASG_SERVER,
                            run->options.c_str());
    if (run->assigned != 0) return nullptr;
  }
  long code = -1, none = -1;
  FATTRSTR a;
  run->rc = xfname("CODES", 5, 'F', &a, &code);
  run->none = xfname("NOSUCH", 6, 'F', &a, &none);
  if (run->rc == 0) {
    for (double v : {1.0, 2.0}) {
      std::string out(5, '?');
      xffmt(nullptr, &v, 8, 5, 0, out.data(), 5, code);
      (v == 1.0 ? run->one : run->two) = out;
    }
  }
  run->released = xhldasn("1$$$FFFF");
  return nullptr;
}

// The format CODES found and applied to 1 and 2, NOSUCH not found, and
// the format library released at the thread's end.
inline void ExpectCodesApplied(const FormatRun& run) {
  EXPECT_EQ(run.rc, 0);
  EXPECT_EQ(run.one, "ONE  ");
  EXPECT_EQ(run.two, "OTHER");
  EXPECT_EQ(run.none, 1);
  EXPECT_EQ(run.released, 0);
}

// Runs FormatThread to its end; what it prints is dropped.
inline void RunFormatThread(FormatRun* run) {
  pthread_t tid;
  testing::internal::CaptureStdout();
  ASSERT_EQ(vvcthrl(nullptr, 0, FormatThread, run, 0, &tid, VV_OWNLIBREF), 0);
  pthread_join(tid, nullptr);
  testing::internal::GetCapturedStdout();
}

// SQLite's rows of `sql` as the select step prints their values: a text
// as it stands, a number in its shortest form, NULL as the missing value.
inline std::vector<std::vector<std::string>> LiteRows(testkit::SqlOracle& lite, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  lite.Each(sql, {}, [&](sqlite3_stmt* st) {
    std::vector<std::string> row;
    for (int k = 0; k < sqlite3_column_count(st); ++k) {
      char num[40];
      if (sqlite3_column_type(st, k) == SQLITE_TEXT) {
        row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, k)));
      } else if (sqlite3_column_type(st, k) == SQLITE_NULL) {
        row.emplace_back(".");
      } else {
        snprintf(num, sizeof num, "%g", sqlite3_column_double(st, k));
        row.emplace_back(num);
      }
    }
    rows.push_back(row);
  });
  return rows;
}

// ITEMS as MakeTable makes it with `rows`, pairs and gaps, in SQLite: a
// missing QTY is NULL there.
inline void LiteGappedItems(testkit::SqlOracle& lite, int rows) {
  lite.Exec("create table items(id integer, name text, qty real)");
  for (int i = 1; i <= rows; ++i) {
    const bool gap = i % 6 == 0 || i % 7 == 0;
    lite.Exec("insert into items values(" + std::to_string(i) + ", 'N" + std::to_string((i + 1) / 2) + "', " +
              (gap ? std::string("null") : std::to_string(i * 1.5)) + ")");
  }
}

// Tuples of a print, a missing number (which the row printer shows as
// "nan" or "-nan") read as the missing value ".".
inline std::vector<std::vector<std::string>> DotTuples(const std::string& printed) {
  auto rows = Tuples(printed);
  for (auto& row : rows)
    for (std::string& v : row)
      if (v == "-nan" || v == "nan") v = ".";
  return rows;
}

// The bytes of utility member `name` of `type` in table storage of `dir`
// ("" when there is none), the open's status in *rc; `write` replaces
// them first (the member made when missing); `create` makes the library's
// storage when it has none.
inline std::string UtilityBytes(const std::string& dir, const std::string& name, const char* type,
                                const std::string* write, int32_t* rc, bool create = false) {
  *rc = -1;
  libtest::LibReq r(dir);
  r.create = create ? 1 : 0;
  DA_LIB* lp = nullptr;
  EXPECT_GE(dagtlib(r.get(), &lp), 0);
  if (!lp) return "";
  U_SNAME n;
  memset(&n, 0, sizeof n);
  n.len = (int16_t)name.size();
  memcpy(n.name, name.data(), name.size());
  PSTOKEN owner = testkit::TestToken("tester", "staff");
  char tok[28];
  memcpy(tok, owner.tok, 28);
  DA_UF* uf = nullptr;
  // Read only, or for update (made when missing).
  *rc = lp->mt.openutl(lp, &n, type, tok, write ? 0x2105 : 0x2002, &uf);
  if (*rc == DA_RC_EXISTS) *rc = lp->mt.openutl(lp, &n, type, tok, 0x2101, &uf);
  std::string out;
  if (*rc == 0 && uf) {
    if (write) {
      EXPECT_EQ(uf->mt.utltrunc(uf, 0), 0);
      if (!write->empty()) {
        EXPECT_EQ(uf->mt.utlwrite(uf, write->data(), (int32_t)write->size(), 0), 0);
      }
    }
    out.resize((size_t)*uf->filesize);
    int32_t got = 0;
    if (!out.empty()) {
      EXPECT_EQ(uf->mt.utlread(uf, &out[0], (int32_t)out.size(), 0, &got), 0);
    }
    out.resize((size_t)got);
    uf->mt.utlclose(uf, 0);
  }
  EXPECT_EQ(dafrlib(lp), 0);
  return out;
}

}  // namespace ryxoengkit
