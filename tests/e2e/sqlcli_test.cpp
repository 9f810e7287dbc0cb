// `ryxoclient sql` against the real worker through the parent stand-in:
// a script of queries whose every result set is compared with SQLite's
// answer on the same rows, syntax errors and bad input that the shell
// survives or reports with one line and its exit code, a server that goes
// away while rows arrive, and Ctrl-C on a pseudo-terminal interrupting a
// long statement while the shell goes on.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2ekit.h"
#include "e2epty.h"
#include "sqlshell.h"
#include "tksqlite.h"
#include "tkworker.h"

namespace sqlcli_test {

using e2ekit::Pty;
using e2ekit::Ran;
using e2ekit::TheWorker;
using testkit::Process;

// The rows of the table T: id, region, qty, price, note (missing on every
// seventh row).
struct Row {
  int id;
  std::string region;
  int qty;
  double price;
  bool hasnote;
  double note;
};
std::vector<Row> Rows(int n) {
  static const char* kRegions[] = {"east", "west", "north", "south"};
  std::vector<Row> out;
  for (int i = 1; i <= n; ++i)
    out.push_back({i, kRegions[i % 4], (i * 37) % 101, (i * 13) % 50 + 0.25 * (i % 4), i % 7 != 0, i / 8.0});
  return out;
}

std::string Csv(const std::vector<Row>& rows) {
  std::string s = "id,region,qty,price,note\n";
  char b[160];
  for (const Row& r : rows) {
    snprintf(b, sizeof b, "%d,%s,%d,%.2f,", r.id, r.region.c_str(), r.qty, r.price);
    s += b;
    if (r.hasnote) {
      snprintf(b, sizeof b, "%.3f", r.note);
      s += b;
    }
    s += '\n';
  }
  return s;
}

// Waits until the process sits in poll (or ppoll) on one descriptor: the
// shell waiting for a reply (its line editor waits on two: the terminal
// and its wake-up pipe).
bool WaitForReply(pid_t pid, int ms = 60000) {
  for (int t = 0; t < ms; t += 5) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long nr = -1;
    std::string fds, nfds;
    if (in >> nr >> fds >> nfds && (nr == 7 || nr == 271) && nfds == "0x1") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The sockets a process holds open.
int Sockets(pid_t pid) {
  int n = 0;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string& f : testkit::ListDir(dir)) {
    char target[256] = {};
    ssize_t k = readlink((dir + "/" + f).c_str(), target, sizeof target - 1);
    if (k > 0 && strncmp(target, "socket:", 7) == 0) ++n;
  }
  return n;
}

// The result sets of a CSV run: empty lines part them; each is its
// heading line and its rows, split into values.
using ResultSet = std::vector<std::vector<std::string>>;
std::vector<ResultSet> ParseCsv(const std::string& out) {
  std::vector<ResultSet> sets(1);
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) {
      sets.emplace_back();
      continue;
    }
    std::vector<std::string> vals;
    std::string cur;
    bool q = false;
    for (size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (q && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        cur += '"';
        ++i;
      } else if (c == '"') {
        q = !q;
      } else if (c == ',' && !q) {
        vals.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    vals.push_back(cur);
    sets.back().push_back(vals);
  }
  if (sets.back().empty()) sets.pop_back();
  return sets;
}

class SqlShell : public e2ekit::LibraryTest {
 protected:
  // A run of the client whose output and errors never show the password.
  Ran Client(std::vector<std::string> args, int timeout_ms = testkit::kWorkerTimeoutMs) {
    Ran r = LibraryTest::Client(std::move(args), timeout_ms);
    EXPECT_EQ(r.out.find(testkit::kParentPassword), std::string::npos);
    EXPECT_EQ(r.err.find(testkit::kParentPassword), std::string::npos);
    return r;
  }
  // Makes table `name` with the columns of Row and loads `rows`.
  void Table(const std::string& name, const std::vector<Row>& rows) {
    Ran r = Client({"create", "shop." + name, "id:num:8", "region:char:10", "qty:num:8", "price:num:8", "note:num:8"});
    ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
    r = Client({"load", "shop." + name, data_.Write(name + ".csv", Csv(rows))});
    ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  }
  // The shell over a script file.
  Ran Script(const std::string& text, std::vector<std::string> more = {},
             int timeout_ms = testkit::kWorkerTimeoutMs) {
    std::vector<std::string> args = {"sql", "shop", "-f", script_.Write("s.sql", text)};
    args.insert(args.end(), more.begin(), more.end());
    return Client(args, timeout_ms);
  }

  testkit::TempDir script_;
};

// The values of SQLite's answer as the shell prints them: numbers in the
// BEST form of width 12, NULL as the missing value ".".
std::vector<std::vector<std::string>> Oracle(testkit::SqlOracle& db, const std::string& sql) {
  std::vector<std::vector<std::string>> out;
  db.Each(sql, {}, [&](sqlite3_stmt* st) {
    std::vector<std::string> vals;
    for (int k = 0; k < sqlite3_column_count(st); ++k) {
      switch (sqlite3_column_type(st, k)) {
        case SQLITE_NULL: vals.push_back("."); break;
        case SQLITE_TEXT: vals.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, k))); break;
        default: vals.push_back(sqlsh::Best(sqlite3_column_double(st, k), 12));
      }
    }
    out.push_back(vals);
  });
  return out;
}

// Every query of the script answers what SQLite answers on the same rows
// (sorted: no query has an ORDER BY); the result sets come in the order of
// the statements, and a syntax error between them changes nothing.
TEST_F(SqlShell, ResultsAreSqlitesAnswers) {
  const std::vector<Row> rows = Rows(120);
  ASSERT_NO_FATAL_FAILURE(Table("T", rows));
  testkit::SqlOracle db;
  db.Exec("CREATE TABLE T(id REAL, region TEXT, qty REAL, price REAL, note REAL)");
  for (const Row& r : rows) {
    char b[256];
    snprintf(b, sizeof b, "INSERT INTO T VALUES(%d,'%s',%d,%.2f,%s)", r.id, r.region.c_str(), r.qty, r.price,
             r.hasnote ? std::to_string(r.note).c_str() : "NULL");
    db.Exec(b);
  }
  const std::vector<std::string> queries = {
      "SELECT * FROM T",
      "SELECT id, region FROM T WHERE qty > 40",
      "SELECT id, qty * 2 AS dbl, price + qty AS s FROM T WHERE region = 'east'",
      "SELECT id FROM T WHERE (qty >= 10 AND qty < 20) OR region = 'west'",
      "SELECT region, id, price, note FROM T WHERE id = 14",
      "SELECT id, price / 4 AS q, -qty AS neg FROM T WHERE price BETWEEN 10 AND 20",
      "SELECT id, note FROM T WHERE region IN ('north', 'south') AND qty <> 7",
      "SELECT id, region FROM T WHERE region LIKE 'e%'",
      "SELECT id FROM T WHERE id < 0",
      "SELECT region FROM T WHERE qty > 40 UNION SELECT region FROM T WHERE id < 10",
      "SELECT region, qty FROM T WHERE id < 30 UNION ALL SELECT region, qty FROM T WHERE id > 100",
      "SELECT qty FROM T WHERE id > 20 EXCEPT SELECT qty FROM T WHERE region = 'east'",
      "SELECT region, qty FROM T INTERSECT SELECT region, qty FROM T WHERE price < 30",
  };
  std::string script;
  for (size_t k = 0; k < queries.size(); ++k) {
    script += queries[k] + ";\n";
    if (k == 2) script += "SELEC id FROM T;\n";  // refused by the server: the shell goes on
  }
  Ran r = Script(script, {"--csv"});
  ASSERT_EQ(r.code, 1) << r.err << parent_.Log();  // one statement failed
  std::vector<ResultSet> sets = ParseCsv(r.out);
  ASSERT_EQ(sets.size(), queries.size()) << r.out << r.err;
  for (size_t k = 0; k < queries.size(); ++k) {
    SCOPED_TRACE(queries[k]);
    ASSERT_FALSE(sets[k].empty());
    std::vector<std::vector<std::string>> got(sets[k].begin() + 1, sets[k].end());
    std::vector<std::vector<std::string>> want = Oracle(db, queries[k]);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
  EXPECT_EQ(sets[0][0], (std::vector<std::string>{"ID", "REGION", "QTY", "PRICE", "NOTE"}));
  // The refused statement: the server's own text with its position (the
  // statement shown with '#' where the error lies), then the shell's line.
  size_t pos = r.err.find("#SELEC id FROM T");
  EXPECT_NE(pos, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("line 4: SELEC failed: ", pos), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(0 rows)"), std::string::npos) << r.err;
}

// The table form: headings, a rule, numbers to the right, the row count.
TEST_F(SqlShell, TableOutputAndStopOnError) {
  ASSERT_NO_FATAL_FAILURE(Table("T", Rows(20)));
  Ran r = Client({"sql", "shop", "-c", "SELECT id, region FROM T WHERE id <= 2 ; SELECT id FROM T WHERE id = 3"});
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  EXPECT_NE(r.out.find("(2 rows)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(1 row)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("-----"), std::string::npos) << r.out;

  // --stop-on-error: the first failed statement ends the shell with 1.
  r = Client({"sql", "shop", "--stop-on-error", "-c", "SELECT nosuch FROM T; SELECT id FROM T WHERE id = 3;"});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_EQ(r.out.find("(1 row)"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("line 1: SELECT failed: "), std::string::npos) << r.err;
}

// A table made, filled, changed and dropped through the shell: each
// statement's rows as a SELECT reads them back.
TEST_F(SqlShell, DefinitionsAndChangesRunThroughTheShell) {
  ASSERT_NO_FATAL_FAILURE(Table("T", Rows(3)));
  Ran r = Client({"sql", "shop", "--csv", "--stop-on-error", "-c",
                  "CREATE TABLE k (id num, name char(5));"
                  "INSERT INTO k VALUES (1, 'ann') VALUES (2, 'bob') VALUES (3, 'cy');"
                  "UPDATE k SET name = 'dee' WHERE id = 2;"
                  "DELETE FROM k WHERE id = 3;"
                  "SELECT id, name FROM k ORDER BY id;"
                  "DROP TABLE k;"});
  ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
  std::vector<ResultSet> sets = ParseCsv(r.out);
  ASSERT_EQ(sets.size(), 1u) << r.out << r.err;
  EXPECT_EQ(sets[0], (ResultSet{{"id", "name"}, {"1", "ann"}, {"2", "dee"}})) << r.out;
  // The rows each change touched, on standard error beside the CSV.
  EXPECT_NE(r.err.find("(3 rows)"), std::string::npos) << r.err;
  // The table is gone.
  r = Client({"sql", "shop", "--stop-on-error", "-c", "SELECT id FROM k;"});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
}

// Statements change a table made and loaded by the client through the
// server's engine (rows appended, rewritten and deleted by its update
// opens); a read over the wire afterwards, on another connection, sees
// every change, in stored order.
TEST_F(SqlShell, ChangesThroughTheEngineAreSeenByAReadOverTheWire) {
  Ran r = Client({"create", "shop.w", "id:num:8", "name:char:5"});
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  r = Client({"load", "shop.w", data_.Write("w.csv", "id,name\n1,ann\n2,bob\n3,cy\n4,dee\n")});
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  r = Client({"sql", "shop", "--stop-on-error", "-c",
              "INSERT INTO w VALUES (5, 'eve') VALUES (6, 'fay');"
              "UPDATE w SET name = 'BOB' WHERE id = 2;"
              "UPDATE w SET id = 40 WHERE name = 'dee';"
              "DELETE FROM w WHERE id = 3 OR id = 6;"});
  ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
  r = Client({"read", "shop.w"});
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  EXPECT_EQ(r.out, "ID,NAME\n1,ann\n2,BOB\n40,dee\n5,eve\n");
  r = Client({"count", "shop.w", "--where", "id >= 5 AND id < 40"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "1\n");
}

// Tables named with their library: every library the shell assigned (the
// first one, the connection's own, and another) answers as LIB.TABLE; a
// table outside the connection's own library needs its library's name,
// and a library the shell did not assign is not reached.
TEST_F(SqlShell, TablesNamedWithTheirLibrary) {
  ASSERT_NO_FATAL_FAILURE(Table("T", Rows(20)));
  testkit::TempDir other;
  ASSERT_EQ(Client({"assign", "other", other.path()}).code, 0);
  Ran r = Client({"create", "other.u", "id:num:8", "name:char:4"});
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  r = Client({"load", "other.u", data_.Write("u.csv", "id,name\n7,ann\n8,bob\n9,cy\n")});
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  r = Client({"sql", "shop", "other", "--csv", "-c",
              "SELECT id, name FROM other.u WHERE id >= 8; SELECT id, region FROM shop.T WHERE id = 3;"
              "SELECT id FROM u WHERE id = 9"});
  ASSERT_EQ(r.code, 1) << r.err << parent_.Log();  // the last one failed
  std::vector<ResultSet> sets = ParseCsv(r.out);
  ASSERT_EQ(sets.size(), 2u) << r.out << r.err;
  EXPECT_EQ(sets[0], (ResultSet{{"ID", "NAME"}, {"8", "bob"}, {"9", "cy"}})) << r.out;
  EXPECT_EQ(sets[1], (ResultSet{{"ID", "REGION"}, {"3", Rows(3)[2].region}})) << r.out;
  // u is not in the connection's own library.
  EXPECT_NE(r.err.find("line 1: SELECT failed: "), std::string::npos) << r.err;

  // Named in the other order: other is the connection's own library now.
  r = Client({"sql", "other", "shop", "--csv", "-c", "SELECT id FROM shop.T WHERE id = 4; SELECT id FROM u WHERE id = 7"});
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  sets = ParseCsv(r.out);
  EXPECT_EQ(sets, (std::vector<ResultSet>{{{"ID"}, {"4"}}, {{"ID"}, {"7"}}})) << r.out << r.err;

  r = Client({"sql", "shop", "--stop-on-error", "-c", "SELECT id FROM other.u"});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("line 1: SELECT failed: "), std::string::npos) << r.err;
}

// Bad input: one line each; the shell goes on (its exit code 1 all the
// same), or ends there with 1 under --stop-on-error.
TEST_F(SqlShell, BadInputGivesOneLineAndTheExitCode) {
  ASSERT_NO_FATAL_FAILURE(Table("T", Rows(10)));
  const std::string next = "SELECT id FROM T WHERE id = 3;\n";
  struct Case {
    std::string script;
    std::string line;   // in the error output
    bool next_runs;     // the statement after it runs without --stop-on-error
  } cases[] = {
      {next + "SELECT id FROM T WHERE id = 4", "line 2: the statement is not ended by ';' at the end of the input",
       false},
      {std::string("SELECT id\x01 FROM T;\n") + next, "line 1: the statement holds the byte 0x01 at its position 10",
       true},
      {std::string("SELECT id FROM T WHERE region = '\0';\n", 37) + next, "holds the byte 0x00 at its position 34",
       true},
      {"SELECT '" + std::string(64u * 1024 * 1024, 'a') + "' FROM T;\n" + next,
       "line 1: the statement is " + std::to_string(16 + 64u * 1024 * 1024) +
           " bytes long, over the server's limit of " + std::to_string(64u * 1024 * 1024 - 28) + "; not sent",
       true},
  };
  // The 64 MiB script takes the client well over the usual limit to read
  // and check under the sanitizers on a busy machine.
  constexpr int kLongScriptMs = 300000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Ran r = Script(c.script, {}, kLongScriptMs);
    EXPECT_EQ(r.code, 1) << r.err;  // the statements after it ran, but not all succeeded
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.out.find("(1 row)"), std::string::npos) << r.out;
    r = Script(c.script, {"--stop-on-error"}, kLongScriptMs);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("(1 row)") != std::string::npos, !c.next_runs) << r.out;
  }
}

TEST_F(SqlShell, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"sql", "-c"}, "-c needs a text"},
      {{"sql", "-c", "SELECT 1", "-f", "x.sql"}, "sql takes one of -c and -f, once"},
      {{"sql", "-f", "/nonexistent/x.sql"}, "cannot read /nonexistent/x.sql"},
      {{"sql", "9lib"}, "'9lib' is not a library name"},
      {{"sql", "nolib", "-c", "SELECT 1"}, "library NOLIB is not assigned"},
  };
  for (const Case& c : cases) {
    Ran r = Client(c.args);
    EXPECT_EQ(r.code, 2) << c.line << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
  }
}

// A table big enough that its rows take a while to arrive.
constexpr int kBigRows = 400000;

// Waits until the client holds its data connection beside its request
// connection: true when it does within the time.
bool WaitDataConnection(pid_t client, int ms = 60000) {
  for (int t = 0; t < ms; t += 5) {
    if (Sockets(client) >= 2) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The worker dies while rows arrive: one line, exit 1.
TEST_F(SqlShell, ServerGoneMidFetch) {
  ASSERT_NO_FATAL_FAILURE(Table("BIG", Rows(kBigRows)));
  Process p;
  p.SplitStderr();
  std::string why;
  ASSERT_TRUE(p.Start({testkit::BuildDir() + "/ryxoclient", "--port", std::to_string(port_), "sql", "shop", "-c",
                       "SELECT * FROM BIG"},
                      &why, {},
                      {"RYXOCLIENT_LIBS=" + state_.path() + "/libs", std::string("RYXO_USER=") + testkit::kParentUser,
                       std::string("RYXO_PASSWORD=") + testkit::kParentPassword}))
      << why;
  ASSERT_TRUE(WaitDataConnection(p.pid())) << parent_.Log();
  pid_t worker = TheWorker(parent_.pid());
  ASSERT_GT(worker, 0);
  kill(worker, SIGKILL);
  int status = 0;
  ASSERT_TRUE(p.WaitExit(&status));
  const std::string err = p.Err();
  EXPECT_EQ(testkit::ExitCode(status), 1) << err;
  EXPECT_NE(err.find("the connection to the server broke: the server went away: the rows stopped after"),
            std::string::npos)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// Ctrl-C while the rows of a long query arrive: the statement is
// interrupted, the shell stays, and the next statement runs.
TEST_F(SqlShell, CtrlCInterruptsTheRunningStatementOnly) {
  ASSERT_NO_FATAL_FAILURE(Table("BIG", Rows(kBigRows)));
  Pty t;
  ASSERT_TRUE(t.Start({testkit::BuildDir() + "/ryxoclient", "--port", std::to_string(port_), "sql", "shop"},
                      {"RYXOCLIENT_LIBS=" + state_.path() + "/libs", std::string("RYXO_USER=") + testkit::kParentUser,
                       std::string("RYXO_PASSWORD=") + testkit::kParentPassword, "HOME=" + state_.path(),
                       "TERM=dumb"}));
  ASSERT_TRUE(t.WaitFor("ryxo> ")) << t.text();
  pid_t worker = TheWorker(parent_.pid());
  ASSERT_GT(worker, 0);
  // An executed statement: the interrupt goes to the server on the request
  // connection, and the replies stay in step (the next statement runs).
  // The worker is held while the key goes in: the statement cannot end
  // before the shell has the interrupt.
  size_t at = t.text().size();
  kill(worker, SIGSTOP);
  t.Send("RESET NOPRINT;\r");
  ASSERT_TRUE(WaitForReply(t.pid())) << t.text();
  t.Send("\x03");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(worker, SIGCONT);
  ASSERT_TRUE(t.WaitFor("line 1: interrupted", at)) << t.text();
  ASSERT_TRUE(t.WaitFor("ryxo> ", at)) << t.text();
  at = t.text().size();
  t.Send("SET OPTION NOPRINT;\r");
  ASSERT_TRUE(t.WaitFor("ryxo> ", at)) << t.text();
  EXPECT_EQ(t.text().find("ryxoclient:", at), std::string::npos) << t.text();

  // A query: the data connection is closed under the rows.  The shell is
  // held, not the worker: the rows may all fit the sockets' buffers, and a
  // shell left running could read them to their end before the key.  Held,
  // it takes the interrupt before it reads on.
  at = t.text().size();
  t.Send("SELECT * FROM BIG;\r");
  ASSERT_TRUE(WaitDataConnection(t.pid())) << t.text() << parent_.Log();
  kill(t.pid(), SIGSTOP);
  t.Send("\x03");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(t.pid(), SIGCONT);
  ASSERT_TRUE(t.WaitFor("line 3: interrupted", at)) << t.text();
  EXPECT_EQ(t.text().find("rows)", at), std::string::npos) << t.text();
  ASSERT_TRUE(t.WaitFor("ryxo> ", at)) << t.text();
  at = t.text().size();
  t.Send("SELECT id, region FROM BIG WHERE id = 3;\r");
  ASSERT_TRUE(t.WaitFor("(1 row)", at)) << t.text();
  EXPECT_NE(t.text().find(" 3  south", at), std::string::npos) << t.text();
  ASSERT_TRUE(t.WaitFor("ryxo> ", at)) << t.text();
  // Ctrl-C at the prompt drops what is typed; Ctrl-D leaves.
  at = t.text().size();
  t.Send("SELECT id FROM BIG");
  ASSERT_TRUE(t.WaitFor("SELECT id FROM BIG", at)) << t.text();  // the line is being typed
  t.Send("\x03");
  ASSERT_TRUE(t.WaitFor("ryxo> ", at)) << t.text();
  int status = 0;
  ASSERT_TRUE(t.Leave(&status)) << t.text();
  EXPECT_EQ(testkit::ExitCode(status), 0) << t.text();
  EXPECT_EQ(t.text().find("not ended", at), std::string::npos) << t.text();
  EXPECT_EQ(t.text().find(testkit::kParentPassword), std::string::npos);
}

// Without a password in the environment the shell asks for it on the
// terminal, which does not echo it; nothing prints it.
TEST_F(SqlShell, PasswordAskedOnTheTerminalIsNotEchoed) {
  Pty t;
  ASSERT_TRUE(t.Start({testkit::BuildDir() + "/ryxoclient", "--port", std::to_string(port_), "sql", "shop"},
                      {"RYXOCLIENT_LIBS=" + state_.path() + "/libs", std::string("RYXO_USER=") + testkit::kParentUser,
                       "HOME=" + state_.path(), "TERM=dumb"}));
  ASSERT_TRUE(t.WaitFor("password of tester: ")) << t.text();
  t.Send(std::string(testkit::kParentPassword) + "\r");
  ASSERT_TRUE(t.WaitFor("ryxo> ")) << t.text();
  int status = 0;
  ASSERT_TRUE(t.Leave(&status)) << t.text();
  EXPECT_EQ(testkit::ExitCode(status), 0) << t.text();
  EXPECT_EQ(t.text().find(testkit::kParentPassword), std::string::npos) << t.text();
}

}  // namespace sqlcli_test
