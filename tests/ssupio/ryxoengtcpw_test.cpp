// Tables made through the server's own table engine on a library of
// another server (platform/engine/ryxoremout.h): a real worker started by
// the parent stand-in serves the library; the same table of output cases
// run through the in-process path and through the TCP path over one
// directory gives the same statuses, the same information items and the
// same tables, as the other server's own client reads them afterwards.
// The row count of writers follows their appends and deletes on both
// paths; a connection that breaks mid-append leaves no member.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../platform/engine/ryxoeng.h"
#include "../../platform/engine/ryxoremote.h"
#include "../e2e/e2ekit.h"
#include "../qv/qvtest.h"
#include "../qv/qvyoekit.h"
#include "dacol.h"
#include "dagcb.h"
#include "dalib.h"
#include "dautl.h"
#include "hs.h"
#include "hsnls.h"
#include "rwtable.h"
#include "sqlddltest.h"
#include "testkit.h"
#include "tkopen.h"
#include "tktable.h"
#include "tcpkit.h"
#include "tkworker.h"
#include "vv.h"
#include "whgs.h"
#include "xd.h"
#include "xdskit.h"
#include "xh.h"
#include "xo.h"
#include "xq.h"
#include "xv.h"
#include "yp.h"

namespace ryxoengtcpw_test {

constexpr int32_t kRowLen = 26;  // ID (8), NAME (10), QTY (8)

// A row: ID `id`, NAME `name`, QTY id * 1.5.
std::string Row(int32_t id, const std::string& name) {
  std::string r(kRowLen, ' ');
  double v = id, qty = id * 1.5;
  memcpy(&r[0], &v, 8);
  memcpy(&r[8], name.data(), std::min<size_t>(name.size(), 10));
  memcpy(&r[18], &qty, 8);
  return r;
}

class TcpOut : public tcpkit::EngineTest {
 protected:
  // Table `name` of the user TESTER made by table storage, `rows` rows of
  // ID i, NAME "N<(i + 1) / 2>" (rows 2k - 1 and 2k share a name), QTY
  // i * 1.5; rows `del` deleted.
  void MakeTable(const char* name, int32_t rows, const std::vector<int64_t>& del) {
    segsize_ = 0;
    std::string buf;
    ASSERT_NO_FATAL_FAILURE(Eng::MakeTable(name, rows, &buf, true));
    if (!del.empty()) {
      ASSERT_NO_FATAL_FAILURE(DeleteRows(name, del));
    }
  }

 public:
  e2ekit::Ran ClientRun(const std::vector<std::string>& args) { return Client(args); }

 protected:
  // What the other server's own client says: `ryxoclient args...`.
  e2ekit::Ran Client(std::vector<std::string> args) {
    e2ekit::Ran a = e2ekit::RunClient(port_, state_.path(), {"assign", "MYLIB", dir_.path()});
    EXPECT_EQ(a.code, 0) << a.err;
    return e2ekit::RunClient(port_, state_.path(), args);
  }

  testkit::TempDir state_;
};

std::string Upper(std::string s) {
  for (char& c : s) c = (char)toupper((unsigned char)c);
  return s;
}

XOPNSTR Open(const char* libref, const std::string& mem, int32_t mode) {
  XOPNSTR o;
  memset(&o, 0, sizeof o);
  o.name = xdskit::Name(libref, mem.c_str(), "DATA");
  o.opnmode = mode;
  return o;
}

using ryxoengkit::PutCol;

// The columns of member `mem` (read in process) that keep their minimum
// and maximum, each with the values kept.
std::string KeptMinmax(const char* mem) {
  XOPNSTR o = Open("INPROC", mem, XO_INPUT);
  XO_FID* f = nullptr;
  if (xoopen(&f, &o) != 0) return "(not opened)";
  void* h = nullptr;
  std::string out;
  EXPECT_EQ(xoinfo(f, 67, &h), 0);
  RYXOINFO in;
  memset(&in, 0, sizeof in);
  if (h) {
    EXPECT_EQ(ryxoinfo(h, XQ_INFOREC, &in), 0);
  }
  for (int32_t i = 1; h && i <= in.numvar; ++i) {
    DA_NAMESTR* np = nullptr;
    EXPECT_EQ(ryxogetnpp(h, i, &np), 0);
    if (!np || !(np->flags & DA_NSF_STATS)) continue;
    out += (out.empty() ? "" : " ") + std::string(np->name, (size_t)np->name_l);
    if (!np->minptr || !np->maxptr) continue;
    if (np->type == DA_NSNUM) {
      double lo = 0, hi = 0;
      memcpy(&lo, np->minptr, 8);
      memcpy(&hi, np->maxptr, 8);
      char b[64];
      snprintf(b, sizeof b, " %g %g", lo, hi);
      out += b;
    } else {
      std::string lo(static_cast<const char*>(np->minptr), (size_t)np->nlng);
      std::string hi(static_cast<const char*>(np->maxptr), (size_t)np->nlng);
      while (!lo.empty() && lo.back() == ' ') lo.pop_back();
      while (!hi.empty() && hi.back() == ' ') hi.pop_back();
      out += " " + lo + " " + hi;
    }
  }
  EXPECT_EQ(xoclose(f, 0), 0);
  return out;
}

// One output case: what the open is handed, and how it ends.
struct OutCase {
  const char* what;
  const char* member;
  bool columns = true;         // the columns are defined
  int32_t badlen = 0;          // a column of this length instead (a bad description)
  int32_t rows = 0;            // rows appended
  int32_t disposition = 0;     // of the close
  const char* type = nullptr;  // the open's data-set type and label
  const char* label = nullptr;
  bool exists = true;          // a member afterwards
  int32_t unique = 0;          // a unique index on this column, defined before the rows
  int32_t plain = 0;           // a plain index on this column, likewise
  int32_t closed = 0;          // the close's status
  const char* options = nullptr;  // data-set options of the open
};

// What a case gave: every status, the information items, and what the
// other server's client lists and reads afterwards.
struct OutOutcome {
  std::vector<int32_t> statuses;
  std::vector<int64_t> counts;  // item 2 after the columns and after the rows
  std::string info;             // item 1's facts
  bool operator==(const OutOutcome& o) const {
    return statuses == o.statuses && counts == o.counts && info == o.info;
  }
};

std::string Show(const OutOutcome& o) {
  std::string s = o.info + " statuses";
  char b[16];
  for (int32_t st : o.statuses) {
    snprintf(b, sizeof b, " %x", (unsigned)st);
    s += b;
  }
  for (int64_t n : o.counts) s += " count " + std::to_string(n);
  return s;
}

// Item 1's facts but the library and the member's prefix (IN or TC).
std::string Facts(XO_FID* f) {
  INFOSTR in;
  if (xoinfo(f, 1, &in) != 0) return "(no item 1)";
  char b[256];
  const int len = in.memname.len > 2 ? (int)in.memname.len - 2 : 0;
  snprintf(b, sizeof b, "%.*s %.8s vars %d reclen %lld rows %lld type '%.8s' label '%.*s' engine %.8s", len,
           in.memname.name + 2, in.memtype, (int)in.num_vars, (long long)in.rec_len, (long long)in.num_lrec, in.type,
           (int)in.label.len, in.label.text, in.engine);
  return std::string(b) + (in.crdate > 0 && in.modate > 0 ? " dated" : " undated");
}

OutOutcome RunOut(const char* libref, const OutCase& c, const std::string& member) {
  OutOutcome out;
  XOPNSTR o = Open(libref, member, XO_OUTPUT);
  if (c.options) {
    EXPECT_EQ(xoopt(2, c.options, &o), 0) << c.what;
  }
  if (c.type) {
    memset(o.type, ' ', 8);
    memcpy(o.type, c.type, std::min<size_t>(strlen(c.type), 8));
  }
  if (c.label) {
    o.label.len = (int16_t)strlen(c.label);
    memcpy(o.label.text, c.label, (size_t)o.label.len);
  }
  XO_FID* f = nullptr;
  out.statuses.push_back(xoopen(&f, &o));
  if (!f) return out;
  int64_t n = -1;
  if (c.columns) {
    XV_PUT* p = nullptr;
    int32_t rc = xvputi2(f, 3, 0, &p);
    NAMESTR id = PutCol("ID", 1, 8), nm = PutCol("NAME", 2, 10, "the name"), qty = PutCol("QTY", 1, 8);
    if (c.badlen != 0) qty.nlng = c.badlen;
    if (rc == 0) rc = xvputd(p, &id, 0, nullptr, 8, nullptr, nullptr);
    if (rc == 0) rc = xvputd(p, &nm, 8, nullptr, 10, nullptr, nullptr);
    if (rc == 0) rc = xvputd(p, &qty, 18, nullptr, 8, nullptr, nullptr);
    if (rc == 0) rc = xvpute(p);
    out.statuses.push_back(rc);
    if (c.unique || c.plain) {
      // A utility reopen defines the indexes empty, an update reopen goes
      // back to the rows, which fill them.
      out.statuses.push_back(xoreopn(f, XO_ATTRCHG | XO_UPDATE2 | XO_UPDATE));
      XIKEYSTR* key = nullptr;
      int32_t col = c.unique ? c.unique : c.plain;
      const char* name = col == 1 ? "ID" : col == 2 ? "NAME" : "QTY";
      out.statuses.push_back(xikdef(f, name, c.unique ? 2 : 0, 1, &col, &key, 0));
      XIKEYSTR* list = nullptr;
      out.statuses.push_back(xikobtn(f, &list));
      out.statuses.push_back(list && list == key && !key->next ? 1 : 0);
      out.statuses.push_back(xoreopn(f, XO_UPDATE2 | XO_UPDATE));
    }
    out.statuses.push_back(xoinfo(f, 2, &n));
    out.counts.push_back(n);
    for (int32_t i = 1; rc == 0 && i <= c.rows; ++i) {
      // Rows 2k - 1 and 2k share a name.
      std::string r = Row(i, "R" + std::to_string((i + 1) / 2));
      rc = xvput(p, &r[0]);
      if (rc == 0) rc = yyoadd(f, nullptr);
      if (rc != 0) out.statuses.push_back(rc);
    }
    out.statuses.push_back(xoinfo(f, 2, &n));
    out.counts.push_back(n);
  }
  out.info = Facts(f);
  void* storage = nullptr;
  // No storage handle over TCP; in process only once the columns are
  // defined.
  const int32_t st = xoinfo(f, 67, &storage);
  if (strncmp(libref, "REMOTE", 6) == 0) {
    EXPECT_EQ(st, XH_RC_NOTSUP) << c.what;
  }
  out.statuses.push_back(xoclose(f, c.disposition));
  return out;
}

// The table of output cases, through both paths: rows kept; no row; no
// column (nothing made); rows closed with disposition 1 (nothing made);
// the type and label of the open; a bad column description; an existing
// member replaced, or kept as it was by disposition 1; a unique and a
// plain index defined in a utility reopen before the rows, and a unique
// one that rows with a key twice break (nothing made).  The
// statuses, item 2 after the columns and after the rows and item 1 are
// the same on both paths, and the other server's client lists the same
// members and reads the same rows of each pair.
TEST_F(TcpOut, BothPathsMakeTheSameTables) {
  ASSERT_NO_FATAL_FAILURE(MakeTable("INOLD", 40, {}));
  ASSERT_NO_FATAL_FAILURE(MakeTable("TCOLD", 40, {}));
  ASSERT_NO_FATAL_FAILURE(MakeTable("INKEEP", 40, {}));
  ASSERT_NO_FATAL_FAILURE(MakeTable("TCKEEP", 40, {}));
  ASSERT_NO_FATAL_FAILURE(AssignBoth());
  const std::vector<OutCase> cases = {
      {"rows kept", "ROWS", true, 0, 25000},
      {"no row", "NOROW", true, 0, 0},
      {"no column", "NOCOL", false, 0, 0, 0, nullptr, nullptr, false},
      {"rows discarded", "GONE", true, 0, 300, 1, nullptr, nullptr, false},
      {"type and label", "LABEL", true, 0, 3, 0, "SALES", "the quarter's sales"},
      {"a column of no bytes", "BAD", true, -1, 3, 0, nullptr, nullptr, false},
      {"an existing member replaced", "OLD", true, 0, 5},
      {"an existing member kept", "KEEP", true, 0, 5, 1},
      {"a unique index before the rows", "UNIQ", true, 0, 4000, 0, nullptr, nullptr, true, 1},
      {"a plain index before the rows", "PLAIN", true, 0, 4000, 0, nullptr, nullptr, true, 0, 2},
      {"a unique index the rows break", "DUP", true, 0, 4000, 0, nullptr, nullptr, false, 2, 0, (int32_t)0x80000523},
      {"minima and maxima kept", "MINMAX", true, 0, 700, 0, nullptr, nullptr, true, 0, 0, 0,
       "minmaxvarlist=(qty name)"},
      {"minima and maxima of no column", "NOMM", true, 0, 7, 0, nullptr, nullptr, false, 0, 0, 0,
       "MINMAXVARLIST=(QTY NOSUCH)"},
  };
  for (const OutCase& c : cases) {
    // A member discarded before it was made has nothing to delete, and no
    // failure to delete it is logged.
    testkit::CaptureStdout log;
    const OutOutcome in = RunOut("INPROC", c, std::string("IN") + c.member);
    const std::string said = log.Finish();
    EXPECT_EQ(said.find("Unable to delete"), std::string::npos) << c.what << "\n" << said;
    const OutOutcome tcp = RunOut("REMOTE", c, std::string("TC") + c.member);
    EXPECT_TRUE(tcp == in) << c.what << "\n in process: " << Show(in) << "\n over TCP:   " << Show(tcp);
    EXPECT_EQ(in.statuses.front(), 0) << c.what;
    EXPECT_EQ(in.statuses.back(), c.closed) << c.what;
  }
  // The columns that keep their minimum and maximum, and the values kept.
  EXPECT_EQ(KeptMinmax("TCMINMAX"), KeptMinmax("INMINMAX"));
  EXPECT_EQ(KeptMinmax("TCMINMAX"), "NAME R1 R99 QTY 1.5 1050");
  EXPECT_EQ(xhldasn("INPROC  "), 0);
  EXPECT_EQ(xhldasn("REMOTE  "), 0);

  const e2ekit::Ran list = Client({"list", "MYLIB"});
  ASSERT_EQ(list.code, 0) << list.err;
  for (const OutCase& c : cases) {
    for (const char* prefix : {"IN", "TC"}) {
      const std::string name = std::string(prefix) + c.member;
      EXPECT_EQ(list.out.find(name) != std::string::npos, c.exists) << name << "\n" << list.out;
    }
    if (!c.exists) continue;
    const e2ekit::Ran a = Client({"read", std::string("MYLIB.IN") + c.member});
    const e2ekit::Ran b = Client({"read", std::string("MYLIB.TC") + c.member});
    ASSERT_EQ(a.code, 0) << a.err;
    ASSERT_EQ(b.code, 0) << b.err;
    EXPECT_EQ(b.out, a.out) << c.what;
    // The descriptions but their first line, which names the table.
    const e2ekit::Ran da = Client({"describe", std::string("MYLIB.IN") + c.member});
    const e2ekit::Ran db = Client({"describe", std::string("MYLIB.TC") + c.member});
    EXPECT_EQ(db.out.substr(db.out.find(':')), da.out.substr(da.out.find(':'))) << c.what;
  }
  // The rows are the ones written: the header and 25000 rows; the kept
  // member its 40.
  const e2ekit::Ran rows = Client({"count", "MYLIB.TCROWS"});
  EXPECT_NE(rows.out.find("25000"), std::string::npos) << rows.out;
  const e2ekit::Ran kept = Client({"count", "MYLIB.TCKEEP"});
  EXPECT_NE(kept.out.find("40"), std::string::npos) << kept.out;
  const e2ekit::Ran old = Client({"count", "MYLIB.TCOLD"});
  EXPECT_NE(old.out.find("5"), std::string::npos) << old.out;
  // The indexes made before the rows hold them.
  const e2ekit::Ran uniq = Client({"describe", "MYLIB.TCUNIQ"});
  EXPECT_NE(uniq.out.find("1 index"), std::string::npos) << uniq.out;
}

// Item 2 of an update open is the table's count as the open's appends and
// deletes changed it, on both paths alike (over TCP it was the open's
// count).
TEST_F(TcpOut, TheRowCountOfAWriterFollowsItsChanges) {
  ASSERT_NO_FATAL_FAILURE(MakeTable("INUPD", 30, {4, 9}));
  ASSERT_NO_FATAL_FAILURE(MakeTable("TCUPD", 30, {4, 9}));
  ASSERT_NO_FATAL_FAILURE(AssignBoth());
  auto run = [](const char* libref, const char* mem) {
    std::vector<int64_t> counts;
    XOPNSTR o = Open(libref, mem, XO_UPDATE);
    XO_FID* f = nullptr;
    EXPECT_EQ(xoopen(&f, &o), 0);
    if (!f) return counts;
    EXPECT_EQ(xvsele(f), 0);
    int64_t n = -1;
    auto count = [&]() {
      EXPECT_EQ(xoinfo(f, 2, &n), 0);
      counts.push_back(n);
    };
    count();
    char* rec = nullptr;
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(yogetn(f, &rec), 0);
      EXPECT_EQ(xodel(f), 0);
      count();
    }
    for (int32_t id : {100, 101}) {
      const std::string r = Row(id, "NEW");
      memcpy(f->fp.buf, r.data(), kRowLen);
      EXPECT_EQ(yyoadd(f, nullptr), 0);
      count();
    }
    EXPECT_EQ(xoclose(f, 0), 0);
    return counts;
  };
  const std::vector<int64_t> in = run("INPROC", "inupd"), tcp = run("REMOTE", "tcupd");
  EXPECT_EQ(in, (std::vector<int64_t>{28, 27, 26, 25, 26, 27}));
  EXPECT_EQ(tcp, in);
  EXPECT_EQ(xhldasn("INPROC  "), 0);
  EXPECT_EQ(xhldasn("REMOTE  "), 0);
}

// What the other server's client describes of member `mem` but its first
// line (which names it).
std::string Described(TcpOut* t, const std::string& mem);

// The stored sort order of member `mem` of INPROC: its columns, "-" after
// a descending one.
std::string StoredOrder(const char* mem) {
  XOPNSTR o = Open("INPROC", mem, XO_INPUT);
  XO_FID* f = nullptr;
  if (xoopen(&f, &o) != 0) return "(not opened)";
  XO_SORT_ORDER so;
  std::string out;
  if (xoinfo(f, 56, &so) == 0)
    for (int32_t i = 0; i < so.count; ++i) {
      const int32_t c = static_cast<const int32_t*>(so.list)[i];
      out += std::to_string(c < 0 ? -c : c) + (c < 0 ? "-" : "") + " ";
    }
  EXPECT_EQ(xoclose(f, 0), 0);
  return out.empty() ? out : out.substr(0, out.size() - 1);
}

// The loader's statements into a library over TCP: COPY TABLE and LOAD
// TABLE (the target's storage handle, item 67, does not exist there, so
// the rows go through the layer's append) make the same table as into the
// library in process, with the same status and the same log but for the
// names.
TEST_F(TcpOut, TheLoadersStatementsFillARemoteTarget) {
  ASSERT_NO_FATAL_FAILURE(MakeTable("SRC", 3000, {17, 2500}));
  ASSERT_NO_FATAL_FAILURE(AssignBoth());
  // The copies make the source's indexes on their target, before its rows.
  for (const char* text : {"create unique index id on inproc.src (id);", "create index name on inproc.src (name);"}) {
    std::string log;
    ASSERT_EQ(sqlddl_test::RunSql(text, &log, nullptr, 0), 0) << log;
  }
  struct Stmt {
    const char* what;
    const char* text;    // %s: the target's library and I or T
    const char* target;  // its name but the I or T
  } cases[] = {
      {"copy", "copy table %s.copied%s from inproc.src;", "COPIED"},
      {"copy without indexes", "copy table %s.bare%s from inproc.src without indexes;", "BARE"},
      {"copy of some rows", "copy table %s.window%s from inproc.src[firstobs=10 obs=2600];", "WINDOW"},
      {"copy in order", "copy table %s.sorted%s from inproc.src[obs=300] order by name desc;", "SORTED"},
      {"load", "load table %s.loaded%s as select name, id * 10 as x, qty from inproc.src where id > 1000;",
       "LOADED"},
  };
  for (const Stmt& c : cases) {
    char in[256], tcp[256];
    snprintf(in, sizeof in, c.text, "inproc", "i");
    snprintf(tcp, sizeof tcp, c.text, "remote", "t");
    std::string login, logtcp;
    const int32_t rin = sqlddl_test::RunSql(in, &login, nullptr, 0);
    const int32_t rtcp = sqlddl_test::RunSql(tcp, &logtcp, nullptr, 0);
    EXPECT_EQ(rin, 0) << c.what << "\n" << login;
    EXPECT_EQ(rtcp, rin) << c.what << "\n" << logtcp;
    const std::string ti = std::string(c.target) + "I", tt = std::string(c.target) + "T";
    for (std::string* l : {&login, &logtcp})
      for (const std::string& name : {std::string("INPROC"), std::string("REMOTE"), ti, tt})
        for (size_t at; (at = l->find(name)) != std::string::npos;) l->replace(at, name.size(), "NAME");
    EXPECT_EQ(logtcp, login) << c.what;
    // The same stored sort order.
    EXPECT_EQ(StoredOrder(ti.c_str()), StoredOrder(tt.c_str())) << c.what;
  }
  EXPECT_EQ(StoredOrder("SORTEDT"), "2-");
  EXPECT_EQ(xhldasn("INPROC  "), 0);
  EXPECT_EQ(xhldasn("REMOTE  "), 0);
  // The tables are what the other server's client reads.
  for (const Stmt& c : cases) {
    const e2ekit::Ran a = Client({"read", std::string("MYLIB.") + c.target + "I"});
    const e2ekit::Ran b = Client({"read", std::string("MYLIB.") + c.target + "T"});
    ASSERT_EQ(a.code, 0) << a.err;
    ASSERT_EQ(b.code, 0) << b.err;
    EXPECT_EQ(b.out, a.out) << c.what;
    EXPECT_GT(std::count(a.out.begin(), a.out.end(), '\n'), 10) << c.what;
    EXPECT_EQ(Described(this, std::string(c.target) + "T"), Described(this, std::string(c.target) + "I")) << c.what;
  }
  EXPECT_NE(Described(this, "COPIEDT").find("2 indexes"), std::string::npos) << Described(this, "COPIEDT");
}

// Index statements over both paths, each on a table of its path: indexes
// created (plain, unique, on two columns), a unique one over a column
// with duplicates refused, one of a name taken refused, one dropped, one
// that does not exist dropped (a warning); the same statuses and the same
// log, and the other server's client describes the same indexes.  The
// statistics a utility open tells of the indexes it found are the
// in-process path's.
TEST_F(TcpOut, IndexesAreDefinedAndDroppedAsInProcess) {
  ASSERT_NO_FATAL_FAILURE(MakeTable("IXI", 500, {3}));
  ASSERT_NO_FATAL_FAILURE(MakeTable("IXT", 500, {3}));
  ASSERT_NO_FATAL_FAILURE(AssignBoth());
  const char* statements[] = {
      "create index qty on %s.%s (qty);",
      "create unique index id on %s.%s (id);",
      "create index nq on %s.%s (name, qty);",
      "create unique index name on %s.%s (name);",
      "create index id on %s.%s (id);",
      "drop index qty from %s.%s;",
      "drop index nosuch from %s.%s;",
      "create index name on %s.%s (name);",
  };
  for (const char* text : statements) {
    char in[256], tcp[256];
    snprintf(in, sizeof in, text, "inproc", "ixi");
    snprintf(tcp, sizeof tcp, text, "remote", "ixt");
    std::string login, logtcp;
    const int32_t rin = sqlddl_test::RunSql(in, &login, nullptr, 0);
    const int32_t rtcp = sqlddl_test::RunSql(tcp, &logtcp, nullptr, 0);
    EXPECT_EQ(rtcp, rin) << text << "\n" << login << logtcp;
    for (std::string* l : {&login, &logtcp})
      for (const std::string name : {"INPROC", "REMOTE", "IXI", "IXT"})
        for (size_t at; (at = l->find(name)) != std::string::npos;) l->replace(at, name.size(), "NAME");
    EXPECT_EQ(logtcp, login) << text;
  }
  // Index statistics as a utility open of either path tells them.
  auto stats = [](const char* libref, const char* mem) {
    std::vector<std::string> out;
    XOPNSTR o = Open(libref, mem, XO_ATTRCHG | XO_UPDATE2 | XO_UPDATE);
    XO_FID* f = nullptr;
    EXPECT_EQ(xoopen(&f, &o), 0) << libref;
    if (!f) return out;
    XIKEYSTR* keys = nullptr;
    EXPECT_EQ(xikobtn(f, &keys), 0);
    for (XIKEYSTR* k = keys; k; k = k->next) {
      XIKSTAT st;
      memset(&st, 0, sizeof st);
      EXPECT_EQ(xikstat(f, k, &st), 0);
      std::string s = std::string(k->kname, (size_t)k->knamel) + " parts " + std::to_string(k->keyparts) + " len " +
                      std::to_string(k->keylen) + " flags " + std::to_string(k->keyflags) + " type " +
                      std::to_string(k->keytype) + " values " + std::to_string(st.numvals);
      if (st.minval && st.maxval)
        s += " min " + std::string(static_cast<char*>(st.minval), (size_t)k->keylen) + " max " +
             std::string(static_cast<char*>(st.maxval), (size_t)k->keylen);
      out.push_back(s);
    }
    EXPECT_EQ(xoclose(f, 0), 0);
    return out;
  };
  const std::vector<std::string> in = stats("INPROC", "ixi"), tcp = stats("REMOTE", "ixt");
  // A key of a utility open over TCP is not read by: it says so.
  {
    XOPNSTR o = Open("REMOTE", "ixt", XO_ATTRCHG | XO_UPDATE2 | XO_UPDATE);
    XO_FID* f = nullptr;
    ASSERT_EQ(xoopen(&f, &o), 0);
    XIKEYSTR* keys = nullptr;
    ASSERT_EQ(xikobtn(f, &keys), 0);
    ASSERT_NE(keys, nullptr);
    double id = 5;
    char rec[kRowLen];
    EXPECT_EQ(xikpnt(f, keys, &id, 8, nullptr, 0), XH_RC_NOTSUP);
    EXPECT_EQ(xikget(f, keys, &id, rec), XH_RC_NOTSUP);
    EXPECT_EQ(xoclose(f, 0), 0);
  }
  EXPECT_EQ(in.size(), 3u);
  EXPECT_EQ(tcp, in);
  EXPECT_EQ(xhldasn("INPROC  "), 0);
  EXPECT_EQ(xhldasn("REMOTE  "), 0);
  const std::string din = Described(this, "IXI"), dtcp = Described(this, "IXT");
  EXPECT_EQ(dtcp, din);
  EXPECT_NE(din.find("NAME"), std::string::npos) << din;
}

std::string Described(TcpOut* t, const std::string& mem) {
  const e2ekit::Ran d = t->ClientRun({"describe", "MYLIB." + mem});
  EXPECT_EQ(d.code, 0) << d.err;
  return d.out.substr(d.out.find(':'));
}

// Cuts this process's connections to the server at `port` (both ways),
// as a network that fails would: the library's connection, not its data
// connections (they go to ports of their own).
int CutConnectionsTo(int port) {
  int cut = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return 0;
  while (struct dirent* e = readdir(d)) {
    const int fd = atoi(e->d_name);
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (fd <= 2 || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET)
      continue;
    if (ntohs(peer.sin_port) == port && shutdown(fd, SHUT_RDWR) == 0) ++cut;
  }
  closedir(d);
  return cut;
}

// The files of directory `dir` whose names start with `prefix` (any case).
std::vector<std::string> FilesOf(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (struct dirent* e = readdir(d))
    if (strncasecmp(e->d_name, prefix.c_str(), prefix.size()) == 0) out.push_back(e->d_name);
  closedir(d);
  return out;
}

// A connection that breaks in the middle of an append, the worker killed
// or the connection cut: the appends (or the close) answer the broken
// connection's status, never success; the member being made is not in
// place on the other server afterwards (and when the worker saw its
// connection end, it deleted what it had made); the deassignment still
// frees what the engine held.
TEST_F(TcpOut, AConnectionThatBreaksMidAppendLeavesNoMember) {
  const std::string remote = "tcp=yes port=" + std::to_string(port_) + " user=" + testkit::kParentUser +
                             " password='" + testkit::kParentPassword + "'";
  for (const bool kill_worker : {false, true}) {
    SCOPED_TRACE(kill_worker ? "the worker killed" : "the connection cut");
    const std::string member = kill_worker ? "killed" : "cut";
    ASSERT_EQ(Assign("REMOTE  ", remote), 0);
    XOPNSTR o = Open("REMOTE", member, XO_OUTPUT);
    XO_FID* f = nullptr;
    ASSERT_EQ(xoopen(&f, &o), 0);
    XV_PUT* p = nullptr;
    ASSERT_EQ(xvputi2(f, 3, 0, &p), 0);
    NAMESTR id = PutCol("ID", 1, 8), nm = PutCol("NAME", 2, 10), qty = PutCol("QTY", 1, 8);
    ASSERT_EQ(xvputd(p, &id, 0, nullptr, 8, nullptr, nullptr), 0);
    ASSERT_EQ(xvputd(p, &nm, 8, nullptr, 10, nullptr, nullptr), 0);
    ASSERT_EQ(xvputd(p, &qty, 18, nullptr, 8, nullptr, nullptr), 0);
    ASSERT_EQ(xvpute(p), 0);
    int32_t rc = 0;
    int32_t i = 1;
    // More rows than the sockets between the two processes hold.
    for (; rc == 0 && i <= 2000000; ++i) {
      if (i == 30000) {
        if (kill_worker) {
          const pid_t worker = tcpkit::WorkerOf(parent_.pid());
          ASSERT_GT(worker, 0);
          ASSERT_EQ(kill(worker, SIGKILL), 0);
        } else {
          ASSERT_EQ(CutConnectionsTo(port_), 1);
        }
      }
      std::string r = Row(i, "HALF");
      rc = xvput(p, &r[0]);
      if (rc == 0) rc = yyoadd(f, nullptr);
    }
    EXPECT_EQ(rc, RYXOENG_RC_BROKEN) << i;
    EXPECT_EQ(xoclose(f, 0), RYXOENG_RC_BROKEN);
    EXPECT_EQ(xhldasn("REMOTE  "), 0);
    const e2ekit::Ran list = Client({"list", "MYLIB"});
    ASSERT_EQ(list.code, 0) << list.err;
    EXPECT_EQ(list.out.find(Upper(member)), std::string::npos) << list.out;
    if (!kill_worker) {
      // The worker deletes the incomplete output when its connection ends.
      for (int wait = 0; wait < 200 && !FilesOf(dir_.path(), member).empty(); ++wait) usleep(50000);
      EXPECT_TRUE(FilesOf(dir_.path(), member).empty()) << FilesOf(dir_.path(), member)[0];
    }
  }
}

std::string BE(std::initializer_list<int32_t> words) {
  std::string out;
  for (int32_t w : words) ryxowire::PutBE32(&out, w);
  return out;
}

// The bodies of a table being made, byte for byte as the server's request
// handlers read them: a column definition (its label counted, the fields
// behind it shifted by the label), the close that discards and the one
// that stores a sort order, an append frame and the end of the data (host
// order), the index definition (columns in host order) and drop, and an
// output open's settings at their places in the open request.
TEST(TcpOutWire, BodiesAreLaidOutAsTheServerReadsThem) {
  ryxowire::ColumnDef c;
  c.name = "QTY";
  c.type = 1;
  c.justify = 1;
  c.label = "the qty";
  c.npos = 18;
  c.length = 8;
  c.format = "BEST";
  c.fl = 12;
  c.fd = 2;
  c.informat = "COMMA";
  c.ifl = 9;
  const std::string b = ryxowire::ColumnDefineBody(7, 26, 3, 3, c);
  const size_t t = 64 + 7;  // behind the label
  ASSERT_EQ(b.size(), t + 123);
  EXPECT_TRUE(b.substr(0, 16) == BE({7, 26, 3, 3}));
  EXPECT_EQ(b.substr(16, 4), "NAME");
  EXPECT_EQ(b.substr(20, 32), ryxowire::PadText("QTY", 32));
  EXPECT_EQ(b[52], 1);
  EXPECT_EQ(b[58], 1);
  EXPECT_TRUE(b.substr(60, 11) == BE({7}) + "the qty");
  EXPECT_TRUE(b.substr(t, 8) == BE({0, 18}));
  EXPECT_TRUE(b.substr(t + 8, 2) == std::string("\0\x08", 2));
  EXPECT_TRUE(b.substr(t + 10, 4) == BE({3}));
  EXPECT_EQ(b.substr(t + 14, 32), ryxowire::PadText("BEST", 32));
  EXPECT_TRUE(b.substr(t + 46, 4) == std::string("\0\x0c\0\x02", 4));
  EXPECT_EQ(b.substr(t + 50, 32), ryxowire::PadText("COMMA", 32));
  EXPECT_TRUE(b.substr(t + 82, 4) == std::string("\0\x09\0\0", 4));

  EXPECT_TRUE(ryxowire::CloseBody(9, 1) == BE({9, 1}) + "ASCII   " + std::string(2, '\0') + BE({-1, 0}) +
                                               std::string(8, '\0') + BE({0}));
  ryxowire::CloseSort sort;
  sort.collate = "ASCII   ";
  sort.flags = 2;
  sort.cols = {2, -3};
  EXPECT_TRUE(ryxowire::CloseBody(9, 0, &sort) == BE({9, 0}) + "ASCII   " + std::string("\0\x02", 2) +
                                                       BE({2, 8, 2, -3}) + std::string(8, '\0') + BE({0}));
  std::string frame;
  ryxowire::PutLE32(&frame, -52);
  ryxowire::PutLE32(&frame, 0);
  EXPECT_TRUE(ryxowire::AppendFrame(std::string(52, 'x')) == frame + std::string(52, 'x'));
  EXPECT_TRUE(ryxowire::AppendFrame("") == std::string(8, '\0'));

  std::string ixdef = BE({7}) + ryxowire::PadText("ID", 32) + BE({0x105, 2, 8});
  ryxowire::PutLE32(&ixdef, 1);
  ryxowire::PutLE32(&ixdef, 3);
  EXPECT_TRUE(ryxowire::IndexDefineBody(7, "ID", 0x105, {1, 3}) == ixdef);
  EXPECT_TRUE(ryxowire::IndexDropBody(7, "ID") == BE({7}) + ryxowire::PadText("ID", 32));

  int32_t per = 0, len = 0;
  EXPECT_TRUE(ryxowire::ParseLoadReply(BE({100, 26}), &per, &len));
  EXPECT_EQ(per, 100);
  EXPECT_EQ(len, 26);
  EXPECT_FALSE(ryxowire::ParseLoadReply(BE({100}), &per, &len));
  int64_t rows = 0;
  EXPECT_TRUE(ryxowire::ParseDataStatus(BE({0, 0, 42}), &rows));
  EXPECT_EQ(rows, 42);
  EXPECT_FALSE(ryxowire::ParseDataStatus(BE({3}) + "abc" + BE({0}), &rows));
  EXPECT_FALSE(ryxowire::ParseDataStatus(BE({40, 0, 0}), &rows));

  // The open request: type at 56, the counted label at 64, then the
  // user (8), the dates, and the segment and I/O block sizes.
  ryxowire::OpenReq o;
  o.name = "T";
  o.mode = ryxowire::kOpenOutput;
  o.type = "SALES";
  o.label = "lbl";
  o.cdate = 2.5;
  o.segsize = 64;
  o.ioblocksize = 8192;
  const std::string ob = ryxowire::OpenBody(o);
  EXPECT_EQ(ob.substr(56, 8), "SALES   ");
  EXPECT_TRUE(ob.substr(64, 7) == BE({3}) + "lbl");
  double d = 0;
  std::string be = ob.substr(79, 8);
  int64_t u = 0;
  for (char ch : be) u = u << 8 | (unsigned char)ch;
  memcpy(&d, &u, 8);
  EXPECT_EQ(d, 2.5);
  EXPECT_TRUE(ob.substr(95, 8) == BE({0, 64}));
  EXPECT_TRUE(ob.substr(111, 4) == BE({8192}));
}

}  // namespace ryxoengtcpw_test
