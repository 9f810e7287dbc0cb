// Whole statements over arbitrary texts: parse, the semantic passes, the
// rewrites, the planner, code generation and the run, on a library of the
// server's own engine (ZAVADIZ) as the statement dispatch runs them.  The
// input is split into statements at the semicolons outside quotes (at most
// kMaxStatements of them); a query is run as CREATE TABLE AS, so that its
// rows are made too.  Every input finds the library as it was made.
//
// The library (MYLIB, also the one-level names' WORK) holds table T
// (numeric A, numeric B, character C of 8; 20 rows) with an index on A,
// table U (numeric A, character D of 4; 6 rows, a missing value among
// them), view V over T and materialized view M over U.  Statements that
// could reach beyond the work directory (a path, LIBREF, FILEREF,
// pass-through, LOAD, COPY) are not run.  A statement still running after
// kStatementMs is interrupted as a client's interrupt does it, so that a
// join of many sources ends in time too.
// threads: the target starts a watchdog thread that interrupts long statements.
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dagcb.h"
#include "fuzzlib.h"
#include "fuzzutil.h"
#include "hs.h"
#include "hsnls.h"
#include "sqldisp.h"
#include "sqlgcb.h"
#include "sqlp.h"
#include "sqlstmt.h"
#include "sqxstr.h"
#include "viewlib.h"
#include "vv.h"
#include "whgs.h"
#include "xh.h"
#include "yp.h"

namespace sqlrun_fuzz {

constexpr size_t kMaxStatements = 4;
constexpr long kStatementMs = 250;

std::string g_dir;                           // the library
std::map<std::string, std::string> g_files;  // its files as every input finds them

// The statement running now, and when it started (CLOCK_MONOTONIC, ms).
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
SQL_GCB* g_running = nullptr;
long g_started = 0;

long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Interrupts the running statement once it has run kStatementMs.
void* Watchdog(void*) {
  for (;;) {
    struct timespec ts = {0, 20 * 1000000};
    nanosleep(&ts, nullptr);
    pthread_mutex_lock(&g_lock);
    if (g_running && NowMs() - g_started > kStatementMs)
      __atomic_store_n(&g_running->interrupt, SQX_INT_ASKED, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&g_lock);
  }
  return nullptr;
}

// Runs one statement text through the dispatch, as the driver's execute
// does; the status.
int32_t Run(const std::string& text) {
  SQL_GCB* gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
  if (!gcb) abort();
  memcpy(gcb->yow.tag, "SQLGCB", 6);
  if (sqlinit(gcb) != 0 || sqlsti(gcb) != 0) abort();
  SQLPinit(gcb);
  gcb->sqltext = static_cast<char*>(xmalloc(XM_THREAD_POOL, (long)text.size() + 1, XM_LENHDR));
  if (!gcb->sqltext) abort();
  memcpy(gcb->sqltext, text.c_str(), text.size() + 1);
  std::vector<char> t(text.begin(), text.end());
  t.push_back('\0');
  int32_t more = -1, synerr = -1;
  pthread_mutex_lock(&g_lock);
  g_running = gcb;
  g_started = NowMs();
  pthread_mutex_unlock(&g_lock);
  sqlstmt(gcb, t.data(), &more, &synerr, nullptr);
  int32_t rc = synerr;
  if (synerr == 0 && gcb->yow.tree) {
    gcb->sqltree = gcb->yow.tree;
    rc = exectail(gcb, nullptr, nullptr);
  }
  pthread_mutex_lock(&g_lock);
  g_running = nullptr;
  pthread_mutex_unlock(&g_lock);
  sqlclos(gcb, 0);
  sqlstt(gcb);
  sqlterm(gcb);
  free(gcb);
  return rc;
}

// Whether `s` holds `word` in any case.
bool Holds(const std::string& s, const char* word) {
  const size_t n = strlen(word);
  for (size_t i = 0; i + n <= s.size(); ++i)
    if (strncasecmp(s.c_str() + i, word, n) == 0) return true;
  return false;
}

// Whether the statement stays in the work directory: no path and no
// statement that names files, other libraries or other servers.
bool Confined(const std::string& s) {
  static const char* const kWords[] = {"/",       "\\",   "~",    "libref", "fileref", "connect", "execute",
                                       "load",    "copy", "dbq",  "engopt", "engname", "path",
                                       "include", "disc", "file", "outfile"};
  for (const char* w : kWords)
    if (Holds(s, w)) return false;
  return true;
}

// The statements of the text: split at semicolons outside quotes, each
// ending in its semicolon; a query becomes CREATE TABLE AS.
std::vector<std::string> Statements(const std::string& in) {
  std::vector<std::string> out;
  std::string cur;
  char quote = 0;
  for (char c : in) {
    cur += c;
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';') {
      out.push_back(cur);
      cur.clear();
      if (out.size() == kMaxStatements) return out;
    }
  }
  if (cur.find_first_not_of(" \t\r\n") != std::string::npos) out.push_back(cur + ";");
  for (std::string& s : out) {
    size_t at = s.find_first_not_of(" \t\r\n(");
    if (at != std::string::npos && strncasecmp(s.c_str() + at, "select", 6) == 0)
      s = "create table mylib.q as " + s;
  }
  return out;
}

void Setup(const char* text) {
  if (Run(text) != 0) {
    fprintf(stderr, "sqlrun: set-up statement failed: %s\n", text);
    abort();
  }
}

}  // namespace sqlrun_fuzz

using namespace sqlrun_fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // FUZZ_TRACE set: the statements' messages stay on the standard output.
  if (!getenv("FUZZ_TRACE")) fuzzutil::QuietStdout();
  signal(SIGPIPE, SIG_IGN);
  viewlib::StartEngine("sqlrun");
  g_dir = fuzzutil::WorkDir() + "/lib";
  if (mkdir(g_dir.c_str(), 0700) != 0) abort();
  atexit([] { fuzzlib::RemoveDir(g_dir); });
  for (const char* lib : {"MYLIB   ", "WORK    "})
    if (xhlasgn(lib, "ZAVADIZ ", g_dir.data(), (int32_t)g_dir.size(), XH_ASG_SERVER,
                "user=fuzz aclgrp=staff trust=yes") != 0)
      abort();
  Setup("create table mylib.t (a num, b num, c char(8));");
  std::string rows = "insert into mylib.t values (1, 1, 'row1')";
  for (int i = 2; i <= 20; ++i)
    rows += " values (" + std::to_string(i) + ", " + std::to_string(i % 4) + ", 'row" + std::to_string(i) + "')";
  Setup((rows + ";").c_str());
  Setup("create index a on mylib.t (a);");
  Setup("create table mylib.u (a num, d char(4));");
  Setup("insert into mylib.u values (1, 'x') values (2, 'y') values (3, 'z') values (., 'm') values (5, '') "
        "values (2, 'w');");
  Setup("create view mylib.v as select a, b, c from mylib.t where b > 0;");
  Setup("create materialized view mylib.m as select a, d from mylib.u;");
  g_files = fuzzlib::DirFiles(g_dir);
  pthread_t tid;
  if (pthread_create(&tid, nullptr, Watchdog, nullptr) != 0) abort();
  pthread_detach(tid);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  in = in.substr(0, in.find('\0'));
  std::vector<std::string> stmts = Statements(in);
  bool any = false;
  for (const std::string& s : stmts) any |= Confined(s);
  if (!any) return -1;  // nothing to run: not kept in the corpus
  fuzzlib::RestoreDir(g_dir, g_files);
  static const bool trace = getenv("FUZZ_TRACE") != nullptr;
  for (const std::string& s : stmts) {
    if (!Confined(s)) continue;
    if (trace) printf("sqlrun: %s\n", s.c_str());
    Run(s);
  }
  return 0;
}
