// An index built over a table's rows through the parallel multi-key sort,
// against SQLite's CREATE INDEX.
//
//   vs_ixbuild --side ours|sqlite --dir DIR [--scale S] [--threads N]
//              [--sort-mb N] [--cache-mb N]
//
// 10 million rows at scale 1 (never fewer than 100,000) of two 8-byte
// numbers: the row number and a random key (a whole number below 2^53).
// Our side writes the table untimed, then builds an index on the key (a
// hybrid index with its global B-tree, key flags 0x260) the way the index
// requests do: defined (ixcreat), filled by qvpxcre through the sort on 1
// thread and on --threads threads (8 by default), finished and its key
// statistics stored, the close of the table and an fsync of every file of
// the directory included; each build on a fresh index.  INDEX_SORTSIZE is
// --sort-mb (32 MiB, its default).  The peer loads the key column into a
// table untimed and times CREATE INDEX and an fsync of its file (journal
// off, synchronous off, --cache-mb of page cache, 64 by default, PRAGMA
// threads=--threads).
//
// Prints RESULT index.build.1thr and index.build.<N>thr (ours) or
// index.build (peer), with the rows the index holds.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "benchdata.h"
#include "vsmain.h"
#include "vstable.h"

#include "dacol.h"
#include "dacur.h"
#include "daidx.h"
#include "dalib.h"
#include "daopn.h"
#include "hsnls.h"
#include "ixbld.h"
#include "op.h"
#include "qvgcb.h"
#include "qvixh.h"
#include "qvtbl.h"
#include "vssqlite.h"

namespace {

constexpr uint64_t kSeed = 0x1DB0054;
constexpr uint32_t kKeyFlags = 0x260;

int64_t KeyOf(int64_t r) { return (int64_t)(benchdata::Rand(kSeed, (uint64_t)r, 5) >> 11); }

U_SNAME Name(const char* s) {
  U_SNAME n;
  memset(&n, ' ', sizeof n);
  n.len = (int16_t)strlen(s);
  memcpy(n.name, s, strlen(s));
  return n;
}

// The table's two numbers: the row number and the key.
const benchdata::Column kCols[2] = {{"ID", true, 8, benchdata::Dist::kRowNumber, 0, 0},
                                    {"K", true, 8, benchdata::Dist::kUniform, 0, 0}};
const benchdata::Dataset kTable = {"ixbuild", 0, kSeed, 2, kCols, 16};

DA_FID* Open(vs::TableLib& st, int32_t mode) { return st.Open("IXB", mode, 8192, "vs_ixb  "); }

void WriteTable(vs::TableLib& st, int64_t rows) {
  // A table of an earlier run goes first.
  U_SNAME n = Name("IXB");
  st.lib->mt.delete_(st.lib, &n, "DATA    ");
  DA_FID* f = Open(st, DA_OMOUTPUT);
  if (f->head.mt.defvars(f, 2, st.cols.data()) != 0) vs::Fail("ixbuild: defvars failed");
  DA_IOCB* c = nullptr;
  if (f->head.mt.getiocb(f, DA_IOSEQ | DA_IOBYOBS, &c) != 0) vs::Fail("ixbuild: no write cursor");
  int32_t per = c->obsperbuf;
  std::vector<double> buf((size_t)per * 2);
  DA_IOB iob = {reinterpret_cast<char*>(buf.data()), nullptr, 0, -1};
  if (c->mt.setbuf(c, &iob, c->bufsize) != 0) vs::Fail("ixbuild: setbuf failed");
  for (int64_t r = 1; r <= rows;) {
    int32_t n = 0;
    for (; n < per && r <= rows; n++, r++) {
      buf[(size_t)n * 2] = (double)r;
      buf[(size_t)n * 2 + 1] = (double)KeyOf(r);
    }
    iob.numobs = n;
    if (c->mt.dawritev(c, 1) != 0) vs::Fail("ixbuild: write failed");
  }
  c->mt.freeiocb(c);
  if (f->head.mt.closefid(f) != 0) vs::Fail("ixbuild: close failed");
}

// One build of index `name` on K with `threads` sort threads: its time,
// and the rows it holds in *held.
double Build(vs::TableLib& st, const std::string& dir, QVDGCB* gcb, const char* name, int32_t threads, int64_t* held) {
  double t0 = vs::Now();
  QV_YOEHDL yoe;
  memset(&yoe, 0, sizeof yoe);
  yoe.gcb = gcb;
  yoe.memname = Name("IXB");
  yoe.fid = Open(st, DA_OMUTIL);
  yoe.wr.ixthreads = threads;
  yoe.rd.iobufsize = 1 << 20;
  hslinit(&yoe.wr.ixs);
  U_SNAME n = Name(name);
  int32_t col = 2;
  IX_FILE_T* fp = nullptr;
  hs_int32_t rc = ixcreat(yoe.fid, &n, kKeyFlags, 1, &col, nullptr, nullptr, 1, &fp);
  if (rc != 0) vs::Fail("ixbuild: ixcreat failed: 0x%08x", (unsigned)rc);
  QV_IXHDL* ix = nullptr;
  if (qvgetix(&yoe, &n, &ix) != 0) vs::Fail("ixbuild: no index handle");
  ix->fp = fp;
  rc = qvpxcre(&yoe, ix);
  if (rc != 0) vs::Fail("ixbuild: qvpxcre failed: 0x%08x", (unsigned)rc);
  if (fp->fp.finish(fp, yoe.fid->xoehdr->numobs, &ix->keystat) != 0) vs::Fail("ixbuild: finish failed");
  if (yoe.fid->head.mt.setkeystat(yoe.fid, &n, &ix->keystat) != 0) vs::Fail("ixbuild: setkeystat failed");
  if (yoe.fid->head.mt.closefid(yoe.fid) != 0) vs::Fail("ixbuild: close failed");
  vs::SyncDir(dir);
  double t = vs::Now() - t0;
  *held = ix->numobs;
  free(ix);
  return t;
}

int Ours(const std::string& dir, int64_t rows, int32_t threads, double sortmb) {
  vs::TableLib st(dir, kTable, "IXBLIB  ", "ixbuild");
  WriteTable(st, rows);
  std::vector<char> opts((size_t)optini1());
  if (optini2(opts.data()) != 0 || optini3(opts.data()) != 0) vs::Fail("ixbuild: option block");
  double sortsize = sortmb * 1024 * 1024;
  if (opsetop(opts.data(), "INDEX_SORTSIZE", &sortsize, sizeof sortsize) != 0) vs::Fail("INDEX_SORTSIZE");
  QVDGCB* gcb = static_cast<QVDGCB*>(calloc(1, sizeof(QVDGCB)));
  gcb->shmoptr = opts.data();
  gcb->seqiobufmin = 65536;
  int64_t h1 = 0, hn = 0;
  double t1 = Build(st, dir, gcb, "K1", 1, &h1);
  double tn = Build(st, dir, gcb, "KN", threads, &hn);
  vs::Result("index.build.1thr", t1, (double)rows, "rows=%lld", (long long)h1);
  std::string m = "index.build." + std::to_string(threads) + "thr";
  vs::Result(m.c_str(), tn, (double)rows, "rows=%lld", (long long)hn);
  free(gcb);
  return 0;
}

#ifdef RYXO_BENCH_SQLITE
int Peer(const std::string& dir, int64_t rows, uint32_t cache, int threads) {
  std::string path = dir + "/ixbuild.sqlite";
  sqlite3* db = vs::SqlOpenFresh(path, cache, threads);
  vs::SqlFillInts(db, "k", rows, [](int64_t r) { return KeyOf(r); });
  double t0 = vs::Now();
  vs::SqlExec(db, "CREATE INDEX i ON t (k)");
  vs::SyncFile(path);
  double t = vs::Now() - t0;
  sqlite3_stmt* q = vs::SqlPrepare(db, "SELECT count(*) FROM t INDEXED BY i WHERE k >= 0");
  if (sqlite3_step(q) != SQLITE_ROW) vs::Fail("sqlite: count");
  int64_t held = sqlite3_column_int64(q, 0);
  sqlite3_finalize(q);
  sqlite3_close(db);
  unlink(path.c_str());
  vs::Result("index.build", t, (double)rows, "rows=%lld", (long long)held);
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  vs::Args args(argc, argv);
  std::string side = args.Get("side", "ours");
  const char* dir = args.Get("dir", nullptr);
  double scale = args.Num("scale", 1.0);
  int64_t rows = std::max<int64_t>(100000, (int64_t)(10e6 * scale));
  if (!dir) vs::Fail("usage: vs_ixbuild --side ours|sqlite --dir DIR [--scale S] [--threads N] [--sort-mb N]");
  if (side == "sqlite") {
#ifdef RYXO_BENCH_SQLITE
    return Peer(dir, rows, (uint32_t)(args.Num("cache-mb", 64) * 1024 * 1024), (int)args.Num("threads", 8));
#else
    printf("UNAVAILABLE SQLite library not found at build time\n");
    return 0;
#endif
  }
  return Ours(dir, rows, (int32_t)args.Num("threads", 8), args.Num("sort-mb", 32));
}
