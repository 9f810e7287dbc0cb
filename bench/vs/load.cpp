// load: the rows100 data set loaded into a table with two indexes (a hybrid
// index on the group number, 1,000 values, and one on the 8-character code,
// nearly every row its own value).
//
//   parallel  the parallel loader: rows handed over buffer by buffer
//             (plgbuf/plebuf) on --threads threads (8 by default), the keys
//             sorted into bins and merged into the index files at stop, the
//             files finished at term
//   serial    the same rows written buffer by buffer through one write
//             cursor, each buffer's keys added to both indexes row by row in
//             the same thread (the index layer's add), the files finished
//
// Both sides start from the empty table with its two empty indexes (made
// untimed) and time the open, the load, the finish and the close; the rows
// are made by the shared generator inside the time on both sides.  After the
// load the table is opened again and the indexes' statistics (rows covered,
// distinct values) are reported, which the two sides must agree on.
//
//   vs_load --side parallel|serial --dir DIR [--scale S] [--threads N]
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "benchdata.h"
#include "dacol.h"
#include "dacur.h"
#include "dalib.h"
#include "daidx.h"
#include "hsnls.h"
#include "ixbld.h"
#include "qvpllib.h"
#include "vsmain.h"
#include "vstable.h"

namespace {

using benchdata::RowStream;

constexpr uint32_t kHybrid = 0x240;
constexpr int kIndexes = 2;
const char* const kIxName[kIndexes] = {"GRP", "CODE"};
const int32_t kIxCol[kIndexes] = {2, 7};  // column numbers of grp and code
constexpr int64_t kSegsize = 8192;
constexpr int32_t kSerialBuf = 1 << 20;

U_SNAME Counted(const char* s) {
  U_SNAME n;
  memset(&n, ' ', sizeof n);
  n.len = (int16_t)strlen(s);
  memcpy(n.name, s, strlen(s));
  return n;
}

struct Store : vs::TableLib {
  Store(const std::string& dir, const benchdata::Dataset& ds) : TableLib(dir, ds, "LOADLIB ", "load") {}
  DA_FID* Open(int32_t mode) { return TableLib::Open("LOAD", mode, kSegsize, "vs_load "); }
};

void Close(DA_FID* f) {
  hs_int32_t rc = f->head.mt.closefid(f);
  if (rc != 0) vs::Fail("load: close failed: 0x%08x", (unsigned)rc);
}

// The empty table with its two empty indexes.
void Prepare(Store& st, const benchdata::Dataset& ds) {
  DA_FID* f = st.Open(DA_OMOUTPUT);
  if (f->head.mt.defvars(f, ds.ncols, st.cols.data()) != 0) vs::Fail("load: defvars failed");
  for (int i = 0; i < kIndexes; i++) {
    U_SNAME n = Counted(kIxName[i]);
    int32_t col = kIxCol[i];
    IX_FILE_T* ix = nullptr;
    hs_int32_t rc = ixcreat(f, &n, kHybrid, 1, &col, nullptr, nullptr, 1, &ix);
    if (rc != 0) vs::Fail("load: ixcreat failed: 0x%08x", (unsigned)rc);
    char mm[32] = {};
    DA_KEYSTAT ks = {};
    ks.minval = mm;
    ks.maxval = mm + 16;
    if ((rc = ix->fp.finish(ix, 0, &ks)) != 0) vs::Fail("load: finish failed: 0x%08x", (unsigned)rc);
    if ((rc = f->head.mt.setkeystat(f, &n, &ks)) != 0) vs::Fail("load: setkeystat failed");
  }
  Close(f);
}

void Parallel(Store& st, const benchdata::Dataset& ds, uint64_t seed, int64_t rows, int threads) {
  DA_FID* f = st.Open(DA_OMUPDATE);
  int intr = 0;
  PL_HANDLE* h = nullptr;
  int32_t rc = plinit(0, "LOAD", 4, f, 8, 0, threads, &intr, &h);
  if (rc != 0) vs::Fail("load: plinit failed: 0x%08x", (unsigned)rc);
  if ((rc = h->mt->plstart(h)) != 0) vs::Fail("load: plstart failed: 0x%08x", (unsigned)rc);
  RowStream rs(ds, seed, rows);
  for (;;) {
    void* buf = nullptr;
    int size = 0;
    if ((rc = h->mt->plgbuf(h, &buf, &size)) != 0) vs::Fail("load: plgbuf failed: 0x%08x", (unsigned)rc);
    size_t want = (size_t)(size / ds.rowlen) * (size_t)ds.rowlen;
    size_t n = rs.Fill(static_cast<unsigned char*>(buf), want);
    if ((rc = h->mt->plebuf(h, (int)n)) != 0) vs::Fail("load: plebuf failed: 0x%08x", (unsigned)rc);
    if (n < want) break;
  }
  if ((rc = h->mt->plstop(h)) != 0) vs::Fail("load: plstop failed: 0x%08x", (unsigned)rc);
  if ((rc = h->mt->plterm(h, 0)) != 0) vs::Fail("load: plterm failed: 0x%08x", (unsigned)rc);
  Close(f);
}

void Serial(Store& st, const benchdata::Dataset& ds, uint64_t seed, int64_t rows) {
  DA_FID* f = st.Open(DA_OMUPDATE);
  IX_FILE_T* ix[kIndexes] = {};
  U_SNAME names[kIndexes];
  for (int i = 0; i < kIndexes; i++) {
    names[i] = Counted(kIxName[i]);
    hs_int32_t rc = ixappnd(f, &names[i], 0, nullptr, 1, &ix[i]);
    if (rc < 0) vs::Fail("load: ixappnd failed: 0x%08x", (unsigned)rc);
  }
  DA_IOCB* c = nullptr;
  if (f->head.mt.getiocb(f, 0x15, &c) != 0) vs::Fail("load: no write cursor");
  int32_t per = kSerialBuf / ds.rowlen;
  std::vector<char> buf((size_t)per * (size_t)ds.rowlen);
  DA_IOB iob = {buf.data(), nullptr, 0, -1};
  if (c->mt.setbuf(c, &iob, (int32_t)buf.size()) != 0) vs::Fail("load: setbuf failed");
  RowStream rs(ds, seed, rows);
  hs_obsno_t next = 1;
  for (;;) {
    size_t n = rs.Fill((unsigned char*)buf.data(), buf.size());
    if (n == 0) break;
    int32_t k = (int32_t)(n / (size_t)ds.rowlen);
    iob.numobs = k;
    iob.locator = -1;
    hs_int32_t rc = c->mt.dawritev(c, 1);
    if (rc != 0) vs::Fail("load: write failed: 0x%08x", (unsigned)rc);
    for (int i = 0; i < kIndexes; i++) {
      int32_t m = k;
      rc = ix[i]->fp.add(ix[i], buf.data(), next, &m);
      if (rc != 0 || m != k) vs::Fail("load: index add failed: 0x%08x", (unsigned)rc);
    }
    next += k;
  }
  c->mt.freeiocb(c);
  for (int i = 0; i < kIndexes; i++) {
    char mm[32] = {};
    DA_KEYSTAT ks = {};
    ks.minval = mm;
    ks.maxval = mm + 16;
    hs_int32_t rc = ix[i]->fp.finish(ix[i], f->xoehdr->numobs, &ks);
    if (rc != 0) vs::Fail("load: finish failed: 0x%08x", (unsigned)rc);
    if (f->head.mt.setkeystat(f, &names[i], &ks) != 0) vs::Fail("load: setkeystat failed");
  }
  Close(f);
}

// The row count and each index's rows covered and distinct values.
std::string Stats(Store& st, int64_t rows) {
  DA_FID* f = st.Open(DA_OMINPUT);
  if (f->xoehdr->numobs != rows)
    vs::Fail("load: %lld rows in the table, %lld loaded", (long long)f->xoehdr->numobs, (long long)rows);
  std::string out = "rows=" + std::to_string(rows);
  for (int i = 0; i < kIndexes; i++) {
    U_SNAME n = Counted(kIxName[i]);
    DA_KEYSTR* k = nullptr;
    if (f->head.mt.queryicb(f, &n, &k) != 0 || !k) vs::Fail("load: no index %s", kIxName[i]);
    if (k->keystat.highobs != rows) vs::Fail("load: index %s covers %lld rows", kIxName[i], (long long)k->keystat.highobs);
    out += std::string(" vals_") + kIxName[i] + "=" + std::to_string(k->keystat.numvals);
  }
  Close(f);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  vs::Args args(argc, argv);
  std::string side = args.Get("side", "");
  const char* dir = args.Get("dir", nullptr);
  if ((side != "parallel" && side != "serial") || !dir)
    vs::Fail("usage: vs_load --side parallel|serial --dir DIR [--scale S] [--threads N]");
  const benchdata::Dataset& ds = benchdata::kRows100;
  double scale = args.Num("scale", 1.0);
  uint64_t seed = (uint64_t)args.Num("seed", (double)ds.seed);
  int threads = (int)args.Num("threads", 8);
  if (threads < 1 || threads > 256) vs::Fail("load: --threads out of range");
  int64_t rows = benchdata::ScaledRows(ds, scale);
  std::string sub = vs::RunDir(dir, "load-" + side);
  std::string fields;
  double sec = 0;
  {
    Store st(sub, ds);
    Prepare(st, ds);
    double t0 = vs::Now();
    if (side == "parallel")
      Parallel(st, ds, seed, rows, threads);
    else
      Serial(st, ds, seed, rows);
    sec = vs::Now() - t0;
    fields = Stats(st, rows);
  }
  vs::RemoveDir(sub);
  vs::Result(side == "parallel" ? "load.parallel" : "load.serial", sec, (double)rows, "%s", fields.c_str());
  return 0;
}
