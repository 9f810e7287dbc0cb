// The SQLite peer: a compiled driver, so that a comparison measures the
// engine and not a shell.  It loads a data set with one prepared insert in
// one transaction (journal_mode=OFF, synchronous=OFF, a page cache as large
// as our buffers), then answers the summary query of vs_gen.
//
//   vs_sqlite --db FILE [--dataset rows100] [--scale S] [--seed N]
//             [--cache-mb N]
//
// Prints RESULT sqlite.load (work: rows) and RESULT sqlite.scan (work: rows)
// with the same fields as vs_gen --format stats.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "benchdata.h"
#include "vsmain.h"

namespace {

sqlite3* gDb = nullptr;

void Exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(gDb, sql, nullptr, nullptr, &err) != SQLITE_OK) vs::Fail("sqlite: %s: %s", sql, err ? err : "?");
}

sqlite3_stmt* Prepare(const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(gDb, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    vs::Fail("sqlite: %s: %s", sql.c_str(), sqlite3_errmsg(gDb));
  return st;
}

}  // namespace

int main(int argc, char** argv) {
  vs::Args args(argc, argv);
  const char* db = args.Get("db", nullptr);
  const benchdata::Dataset* ds = benchdata::FindDataset(args.Get("dataset", "rows100"));
  if (!db || !ds) vs::Fail("usage: vs_sqlite --db FILE [--dataset rows100] [--scale S] [--seed N]");
  double scale = args.Num("scale", 1.0);
  uint64_t seed = (uint64_t)args.Num("seed", (double)ds->seed);
  double cachemb = args.Num("cache-mb", 64);
  int64_t rows = benchdata::ScaledRows(*ds, scale);

  if (sqlite3_open(db, &gDb) != SQLITE_OK) vs::Fail("sqlite: cannot open %s", db);
  Exec("PRAGMA journal_mode=OFF");
  Exec("PRAGMA synchronous=OFF");
  std::string cache = "PRAGMA cache_size=-" + std::to_string((long long)(cachemb * 1024));
  Exec(cache.c_str());

  std::string create = "CREATE TABLE t (", insert = "INSERT INTO t VALUES (";
  for (int i = 0; i < ds->ncols; i++) {
    create += std::string(i ? ", " : "") + ds->cols[i].name + (ds->cols[i].numeric ? " REAL" : " TEXT");
    insert += i ? ", ?" : "?";
  }
  create += ")";
  insert += ")";
  Exec(create.c_str());

  std::vector<unsigned char> row((size_t)ds->rowlen);
  double t0 = vs::Now();
  Exec("BEGIN");
  sqlite3_stmt* ins = Prepare(insert);
  for (int64_t r = 1; r <= rows; r++) {
    benchdata::MakeRow(*ds, seed, r, row.data());
    const unsigned char* p = row.data();
    for (int i = 0; i < ds->ncols; i++) {
      const benchdata::Column& c = ds->cols[i];
      if (c.numeric) {
        double d;
        memcpy(&d, p, 8);
        sqlite3_bind_double(ins, i + 1, d);
      } else {
        int n = c.width;
        while (n > 0 && p[n - 1] == ' ') n--;
        sqlite3_bind_text(ins, i + 1, reinterpret_cast<const char*>(p), n, SQLITE_TRANSIENT);
      }
      p += c.width;
    }
    if (sqlite3_step(ins) != SQLITE_DONE) vs::Fail("sqlite: insert: %s", sqlite3_errmsg(gDb));
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  Exec("COMMIT");
  double tload = vs::Now() - t0;

  t0 = vs::Now();
  sqlite3_stmt* q = Prepare("SELECT count(*), sum(grp), sum(qty), sum(length(name)), max(id) FROM t");
  if (sqlite3_step(q) != SQLITE_ROW) vs::Fail("sqlite: query: %s", sqlite3_errmsg(gDb));
  long long n = sqlite3_column_int64(q, 0);
  double sgrp = sqlite3_column_double(q, 1), sqty = sqlite3_column_double(q, 2);
  long long slen = sqlite3_column_int64(q, 3);
  double maxid = sqlite3_column_double(q, 4);
  sqlite3_finalize(q);
  double tscan = vs::Now() - t0;
  sqlite3_close(gDb);

  const char* fmt = "rows=%lld sum_grp=%.0f sum_qty=%.0f sum_namelen=%lld max_id=%.0f";
  vs::Result("sqlite.load", tload, (double)rows, fmt, n, sgrp, sqty, slen, maxid);
  vs::Result("sqlite.scan", tscan, (double)rows, fmt, n, sgrp, sqty, slen, maxid);
  return 0;
}
