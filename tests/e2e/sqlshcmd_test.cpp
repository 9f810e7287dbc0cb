// `ryxoclient sql` as a person or a script uses it, against the real
// worker: the exit status of -c, -f and piped scripts, the shell's own
// line about a failed statement (its line, its kind, the status's words
// from the message catalog), the shell's commands (quit, help, \d), and
// the progress note of a statement that has had no row for a while on a
// terminal (and the note's own timing).
// threads: these tests start the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2ekit.h"
#include "e2epty.h"
#include "msgwords.h"
#include "progress.h"
#include "sqlshell.h"
#include "tkworker.h"

namespace sqlshcmd_test {

using e2ekit::Ran;

// How the shell gets its statements.
enum class Way { kCommand, kFile, kPipe };
const char* Name(Way w) { return w == Way::kCommand ? "-c" : w == Way::kFile ? "-f" : "pipe"; }

class SqlShellUse : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(&parent_, {}, {"SQLROWTRACE=NO"}, &port_));
    ASSERT_EQ(Client({"assign", "shop", data_.path()}).code, 0);
    Ran r = Client({"sql", "shop", "--stop-on-error", "-c",
                    "create table f1 (a num, b char(4)); insert into f1 values (1, 'one') values (2, 'two');"
                    "create index a on f1 (a);"});
    ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
  }
  void TearDown() override {
    ASSERT_TRUE(parent_.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(parent_.WaitExit(&status)) << parent_.Log();
  }
  Ran Client(std::vector<std::string> args, const std::string& piped = "", const std::vector<std::string>& env = {}) {
    return e2ekit::RunClient(port_, state_.path(), std::move(args), testkit::kWorkerTimeoutMs, piped, env);
  }
  // The shell over `script` given as -c TEXT, as -f FILE, or on a pipe.
  Ran Shell(Way way, const std::string& script, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"sql", "shop"};
    args.insert(args.end(), more.begin(), more.end());
    const std::string file = scripts_.Write("s.sql", script);
    switch (way) {
      case Way::kCommand:
        args.insert(args.end(), {"-c", script});
        return Client(args);
      case Way::kFile:
        args.insert(args.end(), {"-f", file});
        return Client(args);
      case Way::kPipe:
        return Client(args, file);
    }
    return Ran();
  }

  testkit::TempDir state_, data_, scripts_;
  testkit::Process parent_;
  int port_ = 0;
};

// 0 only when every statement succeeded; 1 when one failed, the others
// still run; --stop-on-error ends at the failure.
TEST_F(SqlShellUse, ExitStatusSaysWhetherEveryStatementSucceeded) {
  const struct {
    const char* script;
    bool stop;
    int code;
    int sets;  // result sets printed
  } cases[] = {
      {"SELECT a FROM f1;\nSELECT b FROM f1 WHERE a = 2;\n", false, 0, 2},
      {"SELEC 1;\nSELECT a FROM f1;\n", false, 1, 1},
      {"SELECT a FROM f1;\nSELECT nosuch FROM f1;\n", false, 1, 1},
      {"UPDATE nosuch SET a = 1;\nSELECT a FROM f1;\n", false, 1, 1},
      {"SELEC 1;\nSELECT a FROM f1;\n", true, 1, 0},
      // A statement the client refuses counts as well.
      {"SELECT a FROM f1;\nSELECT 'x\x01' FROM f1;\n", false, 1, 1},
  };
  for (Way way : {Way::kCommand, Way::kFile, Way::kPipe}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(Name(way)) + (c.stop ? " --stop-on-error: " : ": ") + c.script);
      Ran r = Shell(way, c.script, c.stop ? std::vector<std::string>{"--stop-on-error"} : std::vector<std::string>{});
      EXPECT_EQ(r.code, c.code) << r.out << r.err << parent_.Log();
      size_t sets = 0;
      for (size_t at = r.out.find(" row"); at != std::string::npos; at = r.out.find(" row", at + 1)) ++sets;
      EXPECT_EQ(sets, (size_t)c.sets) << r.out;
    }
  }
  // A script whose last statement lacks its ';' did not all run.
  Ran r = Shell(Way::kFile, "SELECT a FROM f1;\nSELECT a FROM f1");
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("line 2: the statement is not ended by ';'"), std::string::npos) << r.err;
}

// The line after a failed statement: its line, its kind, the status's
// words and the status in parentheses; the server's own messages before it.
TEST_F(SqlShellUse, AFailedStatementIsNamedInWords) {
  const std::string script =
      "SELECT a FROM f1;\n"
      "\n"
      "SELEC a\n"
      "  FROM f1;\n"
      "drop table nosuch;\n"
      "  insert into nosuch values (1);\n";
  const std::string words = "The SQL statement has errors and was not run.";
  for (const std::vector<std::string>& env :
       {std::vector<std::string>{}, std::vector<std::string>{"MSGPATH="}}) {  // the catalog beside the program
    SCOPED_TRACE(env.empty() ? "MSGPATH" : "beside the program");
    Ran r = Client({"sql", "shop", "-f", scripts_.Write("w.sql", script)}, "", env);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("ryxoclient: line 3: SELEC failed: " + words + " (0x80040070)\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("ryxoclient: line 5: DROP TABLE failed: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ryxoclient: line 6: INSERT failed: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(": error 0x"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("MESSAGE"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("%"), std::string::npos) << r.err;
  }
  // No catalog: the status alone.
  Ran r = Client({"sql", "shop", "-c", "SELEC 1"}, "", {"MSGPATH=" + scripts_.path()});
  EXPECT_NE(r.err.find("ryxoclient: line 1: SELEC failed (0x80040070)\n"), std::string::npos) << r.err;
}

// Texts with arguments take them from the server's line of the same
// message; without one the arguments are left out.
TEST(StatusWords, CatalogTextsAndTheirArguments) {
  testkit::TempDir cat;
  cat.Write("a.m", "; Message group 4.  Some words.\n# 39 %1zColumn %s was not found in %s.\n"
                   "#nothing 40 Two\n! lines.\n#label Implicit next.\n");
  cat.Write("b.m", "; Message group 3.\n# 5 %2zOther group.\n");
  cat.Write("notes.txt", "; Message group 4.\n# 39 wrong file\n");
  const std::vector<std::string> dirs = {cat.path() + "/nosuch", cat.path()};
  const struct {
    uint32_t rc;
    const char* log;
    const char* want;
  } cases[] = {
      {0x80040027u, "", "Column ... was not found in ...."},
      {0x80040027u, "NOTE: x\nERROR: Column NAME was not found in SHOP.F1.\n", "Column NAME was not found in SHOP.F1."},
      {0x80040027u, "ERROR: Column NAME was found.\n", "Column ... was not found in ...."},
      {0x80040028u, "", "Two lines."},
      {0x80040029u, "", "Implicit next."},
      {0x00030005u, "", "Other group."},
      {0x80030027u, "", ""},
      {0x80070001u, "", ""},
      {0x80040000u, "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sqlsh::StatusWords(dirs, (int32_t)c.rc, c.log), c.want) << std::hex << c.rc;
}

// Which lines are commands, and the kind a statement's line names.
TEST(SqlCommand, LinesAndKinds) {
  using sqlsh::Command;
  const struct {
    const char* line;
    Command want;
    const char* arg;
  } cases[] = {
      {"quit\n", Command::kQuit, ""},       {"  EXIT ; \r\n", Command::kQuit, ""},
      {"\\q", Command::kQuit, ""},          {"help;", Command::kHelp, ""},
      {"\\?\n", Command::kHelp, ""},        {"\\d\n", Command::kTables, ""},
      {"\\d orders;\n", Command::kDescribe, "orders"},
      {"\\d  shop.orders \n", Command::kDescribe, "shop.orders"},
      {"quit;;\n", Command::kNone, ""},     {"quit now\n", Command::kNone, ""},
      {"\\d a b\n", Command::kNone, ""},    {"\\d a'b\n", Command::kNone, ""},
      {"\\dt\n", Command::kNone, ""},       {"SELECT 1;\n", Command::kNone, ""},
      {"\n", Command::kNone, ""},           {";\n", Command::kNone, ""},
  };
  for (const auto& c : cases) {
    std::string arg;
    EXPECT_EQ(sqlsh::ParseCommand(c.line, &arg), c.want) << c.line;
    EXPECT_EQ(arg, c.arg) << c.line;
  }
  const struct {
    const char* text;
    const char* kind;
  } kinds[] = {
      {"select 1", "SELECT"},
      {"  (SELECT a FROM t) UNION SELECT 2", "SELECT"},
      {"create table t (a num)", "CREATE TABLE"},
      {"Create Unique Index i on t (a)", "CREATE UNIQUE INDEX"},
      {"create materialized view v as select 1", "CREATE MATERIALIZED VIEW"},
      {"drop view v", "DROP VIEW"},
      {"describe table t", "DESCRIBE TABLE"},
      {"insert into t values (1)", "INSERT"},
      {"create", "CREATE"},
      {"'x'", "statement"},
  };
  for (const auto& k : kinds) EXPECT_EQ(sqlsh::StatementKind(k.text), k.kind) << k.text;
}

// quit, exit, \q leave; help and \? print the help; \d lists the tables,
// \d TABLE describes one; each only where a statement starts.
TEST_F(SqlShellUse, CommandsAtTheStartOfAStatement) {
  Ran r = Shell(Way::kFile,
                "\\d\n"
                "SELECT a FROM f1 WHERE a = 1;\n"
                "  \\d f1;\n"
                "help\n"
                "\\?\n"
                "SELEC 1;\n"
                "quit\n"
                "SELECT b FROM f1 WHERE a = 2;\n");
  EXPECT_EQ(r.code, 1) << r.err;  // SELEC failed
  EXPECT_NE(r.err.find("line 6: SELEC failed"), std::string::npos) << r.err;
  // \d: the library's tables.
  EXPECT_NE(r.out.find("SHOP     F1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(1 row)"), std::string::npos) << r.out;
  // \d f1: the table's definition with its index, as DESCRIBE TABLE writes it.
  EXPECT_NE(r.err.find("create table"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("create index"), std::string::npos) << r.err;
  // help twice.
  size_t help = r.out.find("Statements end with ';'");
  ASSERT_NE(help, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Statements end with ';'", help + 1), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("DICTIONARY.TABLES"), std::string::npos) << r.out;
  // Nothing after quit ran.
  EXPECT_EQ(r.out.find("two"), std::string::npos) << r.out;

  // The commands in each form, with and without ';', end the shell; the
  // words inside a statement are SQL.
  for (const char* quit : {"quit", "exit;", "\\q", "  QUIT ;  "}) {
    SCOPED_TRACE(quit);
    r = Shell(Way::kPipe, std::string("SELECT a FROM f1;\n") + quit + "\nSELEC 1;\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("SELEC"), std::string::npos) << r.err;
    r = Shell(Way::kCommand, std::string(quit) + "\nSELEC 1");
    EXPECT_EQ(r.code, 0) << r.err;
  }
  for (const char* sql : {"SELECT a FROM f1; quit", "SELECT a FROM f1 WHERE a =\nquit\n;", "quit now;", "\\d f1 f1;"}) {
    SCOPED_TRACE(sql);
    r = Shell(Way::kCommand, sql);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("failed"), std::string::npos) << r.err;
  }
}

// On a terminal: a statement without a row for 2 s shows how long it has
// run on one line of standard error, erased when the rows come; the
// commands work at the prompt.
TEST_F(SqlShellUse, ProgressNoteOnATerminal) {
  e2ekit::Pty t;
  ASSERT_TRUE(t.Start({testkit::BuildDir() + "/ryxoclient", "--port", std::to_string(port_), "sql", "shop"},
                      {"RYXOCLIENT_LIBS=" + state_.path() + "/libs", std::string("RYXO_USER=") + testkit::kParentUser,
                       std::string("RYXO_PASSWORD=") + testkit::kParentPassword, "HOME=" + state_.path(),
                       "TERM=dumb"}));
  ASSERT_TRUE(t.WaitFor("ryxo> ")) << t.text();
  pid_t worker = e2ekit::TheWorker(parent_.pid());
  ASSERT_GT(worker, 0);
  // The worker held: the statement has no row until it goes on.
  size_t at = t.text().size();
  kill(worker, SIGSTOP);
  t.Send("SELECT b FROM f1 WHERE a = 2;\r");
  const bool shown = t.WaitFor("running for 3 s", at, 30000);
  kill(worker, SIGCONT);
  ASSERT_TRUE(shown) << t.text();
  ASSERT_TRUE(t.WaitFor("(1 row)", at)) << t.text();
  const std::string out = t.text().substr(at);
  const size_t note = out.find("\rrunning for ");
  ASSERT_NE(note, std::string::npos) << out;
  // Erased (blanks over it, the cursor back) before the rows print.
  const std::string blank = std::string(std::string("running for 3 s").size(), ' ') + "\r";
  const size_t erased = out.find(blank, note);
  ASSERT_NE(erased, std::string::npos) << out;
  EXPECT_LT(erased, out.find("two")) << out;
  // A quick statement shows none.
  ASSERT_TRUE(t.WaitFor("ryxo> ", at)) << t.text();
  at = t.text().size();
  t.Send("SELECT a FROM f1 WHERE a = 1;\r");
  ASSERT_TRUE(t.WaitFor("(1 row)", at)) << t.text();
  EXPECT_EQ(t.text().find("running for", at), std::string::npos) << t.text();
  // A failed statement at the prompt leaves the exit status alone; \q
  // leaves.
  ASSERT_TRUE(t.WaitFor("ryxo> ", at)) << t.text();
  at = t.text().size();
  t.Send("SELEC 1;\r");
  ASSERT_TRUE(t.WaitFor("SELEC failed", at)) << t.text();
  ASSERT_TRUE(t.WaitFor("ryxo> ", at)) << t.text();
  ASSERT_TRUE(t.Editing()) << t.text();
  t.Send("\\q\r");
  int status = 0;
  ASSERT_TRUE(t.Wait(&status)) << t.text();
  EXPECT_EQ(testkit::ExitCode(status), 0) << t.text();
}

// The note's own timing on a terminal of its own: shown once nothing came
// for a while, erased when rows come, shown again with the rows so far,
// erased at the end.
TEST(ProgressNote, ShownErasedAndShownWithTheRows) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::string seen;
  auto wait_for = [&](const std::string& what, size_t from) {
    for (int t = 0; t < 10000; t += 10) {
      if (seen.find(what, from) != std::string::npos) return true;
      struct pollfd p = {master, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        char b[256];
        ssize_t n = read(master, b, sizeof b);
        if (n > 0) seen.append(b, (size_t)n);
      }
    }
    return seen.find(what, from) != std::string::npos;
  };
  const std::string erased = std::string(15, ' ') + "\r";
  {
    progress::Watch w(0.3, slave);
    const double t0 = progress::Seconds();
    w.Start(t0, t0);
    ASSERT_TRUE(wait_for("\rrunning for 0 s", 0)) << seen;
    EXPECT_EQ(seen.find("rows"), std::string::npos) << seen;
    size_t at = seen.size();
    w.rows() = 7;
    ASSERT_TRUE(wait_for(erased, at)) << seen;
    at = seen.size();
    ASSERT_TRUE(wait_for(" s, 7 rows so far", at)) << seen;
    at = seen.size();
    w.Stop();
    ASSERT_TRUE(wait_for(std::string(25, ' ') + "\r", at)) << seen;
  }
  EXPECT_EQ(progress::Watch::Text(3.7, 0), "running for 3 s");
  EXPECT_EQ(progress::Watch::Text(12, 1), "running for 12 s, 1 row so far");
  close(master);
  close(slave);
}

}  // namespace sqlshcmd_test
