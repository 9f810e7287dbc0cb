// Materialized views read and refreshed: statements run through the native
// driver on threads of the thread service that carry a client's user
// (TESTER), over libraries of the server's own engine (ZAVADIZ).  A view
// whose sources did not change answers from its table; a changed source
// makes the query answer and one refresh thread fill the table again; the
// record, its indexes, its damaged forms, the byte-stream lock and the
// shutdown of waiting threads.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "sqlvmvkit.h"

namespace sqlvmv_test {

using sqlddl_test::Has;
using sqlvmv_kit::Ends;
using sqlvmv_kit::kCreate;
using sqlvmv_kit::Session;

class Mv : public sqlvmv_kit::MvKit {};

// Unchanged sources: the table answers (its rows, put there by hand, come
// back) and the note says so; no refresh starts.
TEST_F(Mv, UnchangedSourcesAnswerFromTheTable) {
  AsTester([&] {
    Session s(&mod_, 0);
    std::string log;
    ASSERT_EQ(s.Exec(kCreate, &log), 0) << log;
  });
  ASSERT_NO_FATAL_FAILURE(Write(".MV", {"ID:N", "NAME:C8"}, {{"7", "marked"}}));
  std::string log;
  AsTester([&] {
    Session s(&mod_, 0);
    EXPECT_EQ(s.Exec("create table mylib.o as select * from mylib.mv;", &log), 0) << log;
  });
  EXPECT_TRUE(Has(log, "RYXO_NOTE: Using Materialized View table (.MV).")) << log;
  EXPECT_EQ(Rows("O"), Rows(".MV"));
  EXPECT_EQ(Rows("O").size(), 1u);
  EXPECT_EQ(ends_.Size(), 0u);
}

// A touched source: the query answers with the new rows, exactly one
// refresh runs (two readers at once), the record is current again with a
// later modtime, the table holds the query's rows, and the next reader is
// answered by the table.
TEST_F(Mv, ATouchedSourceRefreshesOnce) {
  AsTester([&] {
    Session s(&mod_, 0);
    std::string log;
    ASSERT_EQ(s.Exec(kCreate, &log), 0) << log;
  });
  const double before = ModTime(Member("MV"));
  ASSERT_GT(before, 0);
  ASSERT_NO_FATAL_FAILURE(Touch());
  std::string logs[2];
  std::thread readers[2];
  for (int i = 0; i < 2; ++i)
    readers[i] = std::thread([&, i] {
      AsTester([&] {
        Session s(&mod_, 1);
        EXPECT_EQ(s.Exec("create table mylib.o" + std::to_string(i) + " as select * from mylib.mv;", &logs[i]), 0)
            << logs[i];
      });
    });
  for (auto& r : readers) r.join();
  ends_.Wait(1);
  EXPECT_EQ(ends_.Count(0), 1);
  EXPECT_EQ(ends_.Count(0) + ends_.Count(1), (int)ends_.Size());
  AsTester([&] {
    Session s(&mod_, 0);
    std::string log;
    EXPECT_EQ(s.Exec("create table mylib.want as select id, name from mylib.a where id > 1;", &log), 0) << log;
  });
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(Has(logs[i], "Using Materialized View")) << logs[i];
    EXPECT_EQ(Rows(("O" + std::to_string(i)).c_str()), Rows("WANT"));
  }
  const std::string m = Member("MV");
  EXPECT_EQ(Flags(m), SQLMV_CURRENT);
  EXPECT_GT(ModTime(m), before);
  EXPECT_EQ(Rows(".MV"), Rows("WANT"));
  std::string log;
  AsTester([&] {
    Session s(&mod_, 0);
    EXPECT_EQ(s.Exec("create table mylib.after as select * from mylib.mv;", &log), 0) << log;
  });
  EXPECT_TRUE(Has(log, "Using Materialized View table (.MV)")) << log;
  EXPECT_EQ(ends_.Size(), 1u + (size_t)ends_.Count(1));
}

// With MVREFRESHTIME 0 the thread opens the member once; with a wait it
// closes it and opens it again.
TEST_F(Mv, NoWaitKeepsTheMemberOpen) {
  AsTester([&] {
    Session s(&mod_, 0);
    std::string log;
    ASSERT_EQ(s.Exec(kCreate, &log), 0) << log;
  });
  // The opens of a reader that the query answers (the record marked
  // refreshing: no thread starts).
  const std::string m = Member("MV");
  ASSERT_NO_FATAL_FAILURE(Store("MV", Patched(m, 8, Bytes<int32_t>(SQLMV_REFRESH))));
  int32_t start = Block()->named_opens.load();
  AsTester([&] {
    Session s(&mod_, 0);
    std::string log;
    EXPECT_EQ(s.Exec("create table mylib.n as select * from mylib.mv;", &log), 0) << log;
  });
  const int32_t reader = Block()->named_opens.load() - start;
  ASSERT_NO_FATAL_FAILURE(Store("MV", m));
  EXPECT_EQ(ends_.Size(), 0u);
  EXPECT_GE(reader, 1);
  int32_t opens[2];
  for (int32_t wait : {0, 1}) {
    ASSERT_NO_FATAL_FAILURE(Touch());
    start = Block()->named_opens.load();
    const size_t seen = ends_.Size();
    AsTester([&] {
      Session s(&mod_, wait);
      std::string log;
      EXPECT_EQ(s.Exec("create table mylib.o as select * from mylib.mv;", &log), 0) << log;
    });
    ends_.Wait(seen + 1);
    EXPECT_EQ(Flags(Member("MV")), SQLMV_CURRENT);
    // The reader's opens and the thread's.
    opens[wait] = Block()->named_opens.load() - start - reader;
  }
  // The wait closes the member and opens it again: one open more.
  EXPECT_GE(opens[0], 1);
  EXPECT_EQ(opens[1], opens[0] + 1);
  EXPECT_EQ(ends_.Count(0), 2);
}

// The recorded indexes are made again on the refreshed table in their
// order; a failing one stops the rest, and the view is current all the
// same.
TEST_F(Mv, IndexesAreMadeAgainInOrder) {
  std::string log;
  ASSERT_EQ(Run("create index name on mylib.a(name);", &log), 0) << log;
  ASSERT_EQ(Run("create index id on mylib.a(id);", &log), 0) << log;
  AsTester([&] {
    Session s(&mod_, 0);
    ASSERT_EQ(s.Exec(kCreate, &log), 0) << log;
  });
  const std::vector<std::string> indexes = Read(".MV").indexes;
  ASSERT_EQ(indexes.size(), 2u);
  ASSERT_NO_FATAL_FAILURE(Touch());
  AsTester([&] {
    Session s(&mod_, 0);
    EXPECT_EQ(s.Exec("create table mylib.o as select * from mylib.mv;", &log), 0) << log;
  });
  ends_.Wait(1);
  EXPECT_EQ(ends_.Count(0), 1);
  EXPECT_EQ(Read(".MV").indexes, indexes);
  EXPECT_EQ(Rows(".MV").size(), 2u);

  // The first index statement fails: no index, the view current.
  ASSERT_NO_FATAL_FAILURE(Touch());
  Block()->fail_ixdef.skip = 0;
  Block()->fail_ixdef.status = (int32_t)0x80000333;
  AsTester([&] {
    Session s(&mod_, 0);
    EXPECT_EQ(s.Exec("create table mylib.p as select * from mylib.mv;", &log), 0) << log;
  });
  ends_.Wait(2);
  EXPECT_EQ(ends_.Count(0), 2);
  EXPECT_TRUE(Read(".MV").indexes.empty());
  EXPECT_EQ(Flags(Member("MV")), SQLMV_CURRENT | SQLMV_INDEXES);
  {
    std::lock_guard<std::mutex> g(ends_.mu);
    EXPECT_TRUE(Has(ends_.ends.back().second, "sqlview:sqlvrfmv: create index")) << ends_.ends.back().second;
  }
}

// A refresh statement that fails leaves the view refreshing: later readers
// answer from the query and start nothing.
TEST_F(Mv, AFailedRefreshStaysRefreshing) {
  AsTester([&] {
    Session s(&mod_, 0);
    std::string log;
    ASSERT_EQ(s.Exec(kCreate, &log), 0) << log;
  });
  ASSERT_NO_FATAL_FAILURE(Touch());
  Block()->fail_add.skip = 0;
  Block()->fail_add.status = (int32_t)0x80000333;
  std::string log;
  AsTester([&] {
    // Fetched, so that the only rows appended are the refresh's.
    Session s(&mod_, 0);
    EXPECT_EQ(s.Query("select * from mylib.mv;", &log), 2) << log;
  });
  ends_.Wait(1);
  Block()->fail_add.status = 0;
  ASSERT_EQ(ends_.Size(), 1u);
  EXPECT_LT(ends_.ends[0].first, 0);
  EXPECT_EQ(Flags(Member("MV")), SQLMV_REFRESH);
  AsTester([&] {
    Session s(&mod_, 0);
    EXPECT_EQ(s.Exec("create table mylib.p as select * from mylib.mv;", &log), 0) << log;
  });
  EXPECT_FALSE(Has(log, "Using Materialized View")) << log;
  EXPECT_EQ(Rows("P").size(), 2u);
  EXPECT_EQ(ends_.Size(), 1u);
}

// A thread that finds the record marked refreshing once it holds the lock
// ends without refreshing: the decision is made on the record read under
// the lock.
TEST_F(Mv, TheRecordIsReadAgainUnderTheLock) {
  AsTester([&] {
    Session s(&mod_, 0);
    std::string log;
    ASSERT_EQ(s.Exec(kCreate, &log), 0) << log;
  });
  ASSERT_NO_FATAL_FAILURE(Touch());
  std::string log;
  AsTester([&] {
    XCOPSTR opn;
    memset(&opn, 0, sizeof opn);
    opn.fn = xdskit::Name("MYLIB", "MV", "VIEW");
    opn.mode = 0x4008;
    opn.max_rc = 1;
    XC_FID* xc = nullptr;
    ASSERT_EQ(xcopen2(&xc, &opn), 0);
    ASSERT_EQ(xclock(xc, 16), 0);
    {
      Session s(&mod_, 0);
      EXPECT_EQ(s.Exec("create table mylib.o as select * from mylib.mv;", &log), 0) << log;
    }
    // The thread waits for the lock; meanwhile the record is marked
    // refreshing by "another thread".
    std::string m = Member("MV");
    int32_t refreshing = SQLMV_REFRESH;
    ASSERT_EQ(xcpoint(xc, MvOffset(m) + 8), 0);
    ASSERT_EQ(xcwrite(xc, &refreshing, 4), 0);
    ASSERT_EQ(xclock(xc, 4), 0);
    EXPECT_EQ(xcclose(xc, 0), 0);
  });
  ends_.Wait(1);
  EXPECT_EQ(ends_.Count(1), 1);
  EXPECT_EQ(ends_.Size(), 1u);
  EXPECT_EQ(Flags(Member("MV")), SQLMV_REFRESH);
  EXPECT_EQ(Rows(".MV").size(), 2u);  // as it was made: ids 2 and 3
}

// A view in a library that is not the connection's default, over sources
// in two libraries: each is checked and refreshed in its own library.
TEST_F(Mv, LibrariesOfTheViewAndItsSources) {
  testkit::TempDir libv, libb;
  std::vector<std::pair<std::string, std::string>> dirs = {{"LIBV", std::string(libv.path())},
                                                            {"LIBB", std::string(libb.path())}};
  const char* create =
      "create materialized view libv.mv as select a.id, b.lab from mylib.a, libb.b where a.id = b.id;";
  auto readB = [&](const std::vector<std::vector<std::string>>& rows) {
    AsTester(
        [&] {
          Session s(&mod_, 0);
          std::string log;
          if (rows.size() > 2) {
            EXPECT_EQ(s.Exec("drop table libb.b;", &log), 0) << log;
          }
          ASSERT_EQ(s.Exec("create table libb.b (id num, lab char(8));", &log), 0) << log;
          for (auto& r : rows)
            ASSERT_EQ(s.Exec("insert into libb.b values(" + r[0] + ", '" + r[1] + "');", &log), 0) << log;
        },
        dirs);
  };
  ASSERT_NO_FATAL_FAILURE(readB({{"1", "x"}, {"2", "y"}}));
  std::string log;
  AsTester(
      [&] {
        Session s(&mod_, 0);
        ASSERT_EQ(s.Exec(create, &log), 0) << log;
      },
      dirs);
  ASSERT_NO_FATAL_FAILURE(readB({{"1", "x"}, {"2", "y"}, {"3", "z"}}));
  AsTester(
      [&] {
        Session s(&mod_, 0);
        EXPECT_EQ(s.Exec("create table mylib.o as select * from libv.mv;", &log), 0) << log;
      },
      dirs);
  EXPECT_FALSE(Has(log, "Using Materialized View")) << log;
  EXPECT_EQ(Rows("O").size(), 3u);
  ends_.Wait(1);
  ASSERT_EQ(ends_.Count(0), 1) << (ends_.Size() ? ends_.ends[0].second : "");
  AsTester(
      [&] {
        Session s(&mod_, 0);
        EXPECT_EQ(s.Exec("create table mylib.p as select * from libv.mv;", &log), 0) << log;
      },
      dirs);
  EXPECT_TRUE(Has(log, "Using Materialized View table (.MV)")) << log;
  EXPECT_EQ(Rows("P").size(), 3u);
  // Nothing of the view landed in the connection's own library.
  EXPECT_EQ(Members(), std::vector<std::string>({"A", "O", "P"}));
}

// Shutdown while a thread waits its 30 seconds: it ends within the bound,
// gives the record back (current as of its old time) and leaves no
// library assigned and no lock held.
TEST_F(Mv, ShutdownEndsAWaitingThread) {
  AsTester([&] {
    Session s(&mod_, 0);
    std::string log;
    ASSERT_EQ(s.Exec(kCreate, &log), 0) << log;
  });
  const double made = ModTime(Member("MV"));
  ASSERT_NO_FATAL_FAILURE(Touch());
  const int32_t assigns = Block()->assigns.load() - Block()->deassigns.load();
  AsTester([&] {
    Session s(&mod_, 30);
    std::string log;
    EXPECT_EQ(s.Exec("create table mylib.o as select * from mylib.mv;", &log), 0) << log;
  });
  for (int i = 0; i < 2000 && Flags(Member("MV")) != SQLMV_REFRESH; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(Flags(Member("MV")), SQLMV_REFRESH);
  EXPECT_EQ(sqlvmvrunning(), 1);
  // The end of a worker process calls the same stop.
  EXPECT_EQ(qvendhook.load(), &sqlvmvstop);
  EXPECT_EQ(sqlvmvstop(1000), 0);
  EXPECT_EQ(sqlvmvrunning(), 0);
  ASSERT_EQ(ends_.Size(), 1u);
  EXPECT_EQ(ends_.ends[0].first, 1);
  const std::string m = Member("MV");
  EXPECT_EQ(Flags(m), SQLMV_CURRENT);
  EXPECT_EQ(ModTime(m), made);
  EXPECT_EQ(Block()->assigns.load() - Block()->deassigns.load(), assigns);
  // No lock is left: it is taken at once.
  AsTester([&] {
    XCOPSTR opn;
    memset(&opn, 0, sizeof opn);
    opn.fn = xdskit::Name("MYLIB", "MV", "VIEW");
    opn.mode = 0x4008;
    opn.max_rc = 1;
    XC_FID* xc = nullptr;
    ASSERT_EQ(xcopen2(&xc, &opn), 0);
    EXPECT_EQ(xclock(xc, 16), 0);
    EXPECT_EQ(xclock(xc, 4), 0);
    EXPECT_EQ(xcclose(xc, 0), 0);
  });
  // The lock file is no member (nor is the "." table listed).
  MEMLIST* list = nullptr;
  int32_t count = 0;
  ASSERT_GE(xdname("MYLIB", "ALL", &list, &count), 0);
  std::vector<std::string> all;
  for (int32_t i = 0; i < count; ++i)
    all.push_back(std::string(list[i].mem.name, (size_t)list[i].mem.len) + "." + std::string(list[i].ext, 8));
  xdnamcl(list);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, std::vector<std::string>({"A.DATA    ", "MV.VIEW    ", "O.DATA    "}));
  // Held back: no new thread starts, the query answers.
  AsTester([&] {
    Session s(&mod_, 0);
    std::string log;
    EXPECT_EQ(s.Exec("create table mylib.p as select * from mylib.mv;", &log), 0) << log;
    EXPECT_TRUE(Has(log, "RefreshThread create failed")) << log;
  });
  EXPECT_EQ(Rows("P").size(), 2u);
  // The lock file goes with the view.
  const std::string lockfile = std::string(dir_.path()) + "/mv.view.ryxo_bslock";
  EXPECT_EQ(access(lockfile.c_str(), F_OK), 0);
  std::string log;
  ASSERT_EQ(Run("drop view mylib.mv;", &log), 0) << log;
  EXPECT_NE(access(lockfile.c_str(), F_OK), 0);
}

// Damaged records: sizes that would read outside the member fail the
// statement; a record that may not be run refuses the refresh (logged)
// and the query answers.
TEST_F(Mv, DamagedRecords) {
  AsTester([&] {
    Session s(&mod_, 0);
    std::string log;
    ASSERT_EQ(s.Exec(kCreate, &log), 0) << log;
  });
  const std::string m = Member("MV");
  ASSERT_NO_FATAL_FAILURE(Touch());
  const int64_t mvoffset = MvOffset(m);
  std::string noNul = Patched(m, 24, std::string(4096, 'x'));
  struct Case {
    const char* what;
    std::string bytes;
    bool fails;  // the statement fails; else the refresh is refused
  } cases[] = {
      {"mvoffset beyond the member", m.substr(0, 136) + Bytes<int64_t>((int64_t)m.size() + 10) + m.substr(144), true},
      {"mvoffset inside the tree", m.substr(0, 136) + Bytes<int64_t>(330) + m.substr(144), true},
      {"numtabs beyond the member", Patched(m, 12, Bytes<int32_t>(1000)), true},
      {"numtabs negative", Patched(m, 12, Bytes<int32_t>(-5)), true},
      {"length not numtabs'", Patched(m, 0, Bytes<int32_t>(5144)), true},
      {"cut inside the record", m.substr(0, m.size() - 100), true},
      {"numindex over 25", Patched(m, 4156, Bytes<int32_t>(26)), false},
      {"ixnlen over 32", Patched(Patched(m, 4156, Bytes<int32_t>(1)), 4160, Bytes<int32_t>(33)), false},
      {"non-name index", Patched(Patched(m, 4156, Bytes<int32_t>(1)), 4160, Bytes<int32_t>(4)), false},
      {"text without NUL", noNul, false},
      {"another statement", Patched(m, 24, std::string("drop table mylib.a;", 20)), false},
      {"two statements", Patched(m, 24, std::string("create materialized table .MV as select * from mylib.a; drop "
                                                    "table mylib.a;") + std::string(1, '\0')),
       false},
      {"another table", Patched(m, 24, std::string("create materialized table .MX as select * from mylib.a;", 56)),
       false},
  };
  cases[8].bytes.replace((size_t)mvoffset + 4260, 4, "A;B ");  // ixnlen 4: "A;B "
  int k = 0;
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(Store("MV", c.bytes));
    std::string log;
    int32_t rc = 0;
    const std::string out = "O" + std::to_string(k++);
    AsTester([&] {
      Session s(&mod_, 0);
      rc = s.Exec("create table mylib." + out + " as select * from mylib.mv;", &log);
    });
    if (c.fails) {
      EXPECT_NE(rc, 0) << c.what << "\n" << log;
      EXPECT_TRUE(Has(log, "cannot be read")) << c.what << "\n" << log;
    } else {
      EXPECT_EQ(rc, 0) << c.what << "\n" << log;
      EXPECT_TRUE(Has(log, "is not refreshed: its record is damaged")) << c.what << "\n" << log;
      EXPECT_EQ(Rows(out.c_str()).size(), 2u) << c.what;
    }
  }
  EXPECT_EQ(ends_.Size(), 0u);
  EXPECT_EQ(sqlvmvrunning(), 0);
}

// sqlvmvew: a materialized view 1, a plain view 0, a missing member 0
// after message 3/609.
TEST_F(Mv, WhetherAMemberIsAMaterializedView) {
  std::string log;
  ASSERT_EQ(Run(kCreate, &log), 0) << log;
  ASSERT_EQ(Run("create view mylib.pv as select id from mylib.a;", &log), 0) << log;
  SQL_GCB* gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
  memcpy(gcb->yow.tag, "SQLGCB", 6);
  ASSERT_EQ(sqlinit(gcb), 0);
  ASSERT_EQ(sqlsti(gcb), 0);
  auto leaf = [&](const char* mem) {
    SQLOP* t = sqlaloc(gcb, SQL_TABL);
    memcpy(t->u.tleaf.lib, "MYLIB   ", 8);
    memset(t->u.tleaf.mem, ' ', 32);
    memcpy(t->u.tleaf.mem, mem, strlen(mem));
    t->u.tleaf.memlen = (int16_t)strlen(mem);
    return t;
  };
  HookLines hook;
  EXPECT_EQ(sqlvmvew(leaf("MV")), 1);
  EXPECT_EQ(sqlvmvew(leaf("PV")), 0);
  EXPECT_TRUE(hook.lines.empty());
  EXPECT_EQ(sqlvmvew(leaf("NONE")), 0);
  ASSERT_EQ(hook.Texts().size(), 1u);
  EXPECT_TRUE(Has(hook.Texts()[0], "MYLIB.NONE does not exist or is not a table")) << hook.Texts()[0];
  sqlstt(gcb);
  sqlterm(gcb);
  free(gcb);
}

// The record check and the index statements, case by case.
TEST(MvRecord, ChecksAndIndexStatements) {
  std::vector<uint64_t> store(SQLMV_RECLEN / 8 + 1);
  auto* mv = reinterpret_cast<SQLMV_HDR*>(store.data());
  auto reset = [&] {
    memset(mv, 0, SQLMV_RECLEN);
    strcpy(mv->text, "create materialized table .MV as select a from lib.t where b = ';x';");
    mv->mvname.len = 3;
    memcpy(mv->mvname.name, ".MV", 3);
    mv->numindex = 2;
    mv->ixnlen[0] = 1;
    memcpy(mv->ixname[0], "A", 1);
    mv->ixnlen[1] = 32;
    memset(mv->ixname[1], 'B', 32);
  };
  reset();
  const char* why = nullptr;
  EXPECT_EQ(sqlvmvcheck(mv, "mv", 2, &why), 0) << why;
  char ix[125];
  ASSERT_EQ(CreateIndexText(mv, 0, ix), 0);
  EXPECT_STREQ(ix, "create index A on .MV(A);");
  ASSERT_EQ(CreateIndexText(mv, 1, ix), 0);
  EXPECT_EQ(std::string(ix), "create index " + std::string(32, 'B') + " on .MV(" + std::string(32, 'B') + ");");
  EXPECT_EQ(CreateIndexText(mv, 2, ix), -1);
  EXPECT_EQ(CreateIndexText(mv, -1, ix), -1);

  struct Case {
    const char* what;
    std::function<void()> damage;
  } cases[] = {
      {"other view", [&] {}},
      {"numindex 26", [&] { mv->numindex = 26; }},
      {"numindex negative", [&] { mv->numindex = -1; }},
      {"ixnlen 0", [&] { mv->ixnlen[1] = 0; }},
      {"ixnlen 33", [&] { mv->ixnlen[1] = 33; }},
      {"name with a blank", [&] { mv->ixname[1][3] = ' '; }},
      {"name with a parenthesis", [&] { mv->ixname[0][0] = ')'; }},
      {"name beginning with a digit", [&] { mv->ixname[0][0] = '1'; }},
      {"no NUL", [&] { memset(mv->text, 'x', sizeof mv->text); }},
      {"second statement", [&] { strcpy(mv->text, "create materialized table .MV as select 1 from t; drop table t;"); }},
      {"other table", [&] { strcpy(mv->text, "create materialized table .MW as select a from t;"); }},
      {"longer table name", [&] { strcpy(mv->text, "create materialized table .MVX as select a from t;"); }},
      {"not the head", [&] { strcpy(mv->text, "create table .MV as select a from t;"); }},
      {"control byte", [&] { strcpy(mv->text, "create materialized table .MV as select a from t\x01;"); }},
      {"mvname other", [&] { memcpy(mv->mvname.name, ".MW", 3); }},
      {"mvname without dot", [&] { mv->mvname.name[0] = 'X'; }},
  };
  bool first = true;
  for (const Case& c : cases) {
    reset();
    c.damage();
    why = nullptr;
    EXPECT_EQ(sqlvmvcheck(mv, first ? "MX" : "MV", 2, &why), SQL_RC_MVBAD) << c.what;
    EXPECT_NE(why, nullptr) << c.what;
    first = false;
  }
  // The index statement refuses what the check refuses.
  reset();
  mv->ixnlen[0] = 40;
  EXPECT_EQ(CreateIndexText(mv, 0, ix), -1);
  reset();
  mv->ixname[0][0] = '(';
  EXPECT_EQ(CreateIndexText(mv, 0, ix), -1);
}

}  // namespace sqlvmv_test
