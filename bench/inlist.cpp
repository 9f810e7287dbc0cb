// Long IN lists end to end: a statement with an IN list of 1,000 to
// 200,000 numeric literals sent through the real worker's SQL requests
// (parse, compile, sort of the list, and the read of a 2,000-row table
// whose every row is looked up in the list), as
//
//   CREATE TABLE r AS SELECT id FROM t WHERE k IN (v1, v2, ...)
//
// interpreted (the list is looked up by binary search); and two such lists
// joined by OR.  The aim: 100,000 literals well under a second.  The table
// r is dropped between runs, outside the time.
//
//   bench_inlist [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "testkit.h"
#include "tksql.h"
#include "vssqlw.h"

namespace {

constexpr int kRows = 2000;
constexpr int kWaitMs = 600 * 1000;

class Server {
 public:
  Server() : sw_(dir_.path(), "bench", "inlist", kWaitMs) {
    std::string ins = "insert into t";
    for (int i = 1; i <= kRows; ++i)
      ins += " values (" + std::to_string(i) + "," + std::to_string((int64_t)i * 7919 % 300000) + ")";
    Run("create table t (id num, k num)", true);
    Run(ins, true);
    Run("reset nocodegen", true);
  }
  // Runs a statement; a failure ends the program when `must`.
  bool Run(const std::string& text, bool must) {
    testkit::SqlClient sql(sw_.worker().client(), kWaitMs);
    testkit::SqlExecuteReply x;
    const bool ok = sql.Execute(sw_.con(), text, &x) && x.status() == 0;
    if (!ok && must) vs::Fail("inlist: %.60s: %s 0x%x %s", text.c_str(), x.why.c_str(), (unsigned)x.status(),
                              x.log.c_str());
    return ok;
  }

 private:
  testkit::TempDir dir_;
  vs::SqlWorker sw_;
};

Server& TheServer() {
  static Server* s = new Server();
  return *s;
}

// n values of the form i * step modulo 300,000, separated by commas.
std::string Values(int n, int64_t step) {
  std::string text;
  for (int i = 0; i < n; ++i) text += (i ? "," : "") + std::to_string((int64_t)i * step % 300000);
  return text;
}

// Times the statement `text` (a CREATE TABLE r AS ...), the table dropped
// untimed before each run; `items` values a run.
void TimeCreate(benchmark::State& state, const std::string& text, int64_t items) {
  Server& s = TheServer();
  for (auto _ : state) {
    state.PauseTiming();
    s.Run("drop table r", false);
    state.ResumeTiming();
    s.Run(text, true);
  }
  state.SetItemsProcessed(state.iterations() * items);
}

void BM_InList(benchmark::State& state) {
  const int n = (int)state.range(0);
  TimeCreate(state, "create table r as select id from t where k in (" + Values(n, 7) + ")", n);
}
BENCHMARK(BM_InList)->Arg(1000)->Arg(32768)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two lists of n values each on one column joined by OR, which the SQL
// engine makes one list (their union, in order, without duplicates).
void BM_InListOr(benchmark::State& state) {
  const int n = (int)state.range(0);
  TimeCreate(state,
             "create table r as select id from t where k in (" + Values(n, 7) + ") or k in (" + Values(n, 11) + ")",
             2 * (int64_t)n);
}
BENCHMARK(BM_InListOr)->Arg(1000)->Arg(8000)->Arg(32768)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
