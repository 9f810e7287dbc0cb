// engine: the rows100 table read through the data-set layer over the
// server's own table engine ZAVADIZ (ryxoeng.so, loaded from the build's
// engine directory) against the get engine's in-process consumer on the
// same table in the same run.
//
//   ours   engine.consumer  the table opened by the server's open and read
//                           whole through qvgetnext, every row summed
//                           (the base line);
//          engine.read      assign through the engine, xoopen, yogetn per
//                           row (each row summed), close;
//          engine.where.8thr / engine.where.1thr  the same read with a
//                           WHERE keeping 1% of the rows (grp < 10) handed
//                           to the engine with xowset, evaluated by 8
//                           threads (xosthcnt) and by one.
// The rows of every read are checked (count and checksum; the WHERE reads
// against the generator).
//
//   vs_engine --dir DIR [--scale S] [--seed N]
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../platform/engine/ryxoeng.h"
#include "ac.h"
#include "benchdata.h"
#include "qvgcb.h"
#include "qvget.h"
#include "qvlib.h"
#include "qvtbl.h"
#include "sqlstr.h"
#include "tkwhere.h"
#include "tkdirs.h"
#include "vsmain.h"
#include "vstable.h"
#include "vv.h"
#include "xh.h"
#include "xo.h"
#include "yp.h"

namespace {

using benchdata::Checksum;

constexpr int32_t kSegSize = 65536;
constexpr double kWhereBelow = 10;  // grp < 10: 1% of the rows
const char kOptions[] = "user=bench aclgrp=staff trust=yes";

// The base line: the server's open and the in-process consumer, on a
// connection block of the bench's own.
double ConsumerRead(const std::string& dir, const PSTOKEN& user, const benchdata::Dataset& ds, Checksum* sum,
                    int64_t* nrows) {
  double t0 = vs::Now();
  QVDGCB* g = qvalgcb();
  memcpy(g->eye, "QVGC", 4);
  g->master = g;
  if (qvinit(g) != 0) vs::Fail("engine: the connection block did not start");
  g->maxwhthreads = 8;
  g->seqiobufmin = 65536;
  g->raniobufmin = 4096;
  g->maxobsbuf = 1048576;
  g->user_token = user;
  DS_YHELASG a;
  memset(&a, 0, sizeof a);
  memcpy(a.libname, "BASELIB ", 8);
  a.phys = dir.c_str();
  a.physlen = (int32_t)dir.size();
  QV_YHEHDL* yhe = nullptr;
  if (qvyhelasg(g, &a, &yhe) < 0) vs::Fail("engine: the base line's assign failed");
  DS_YOEOPEN o;
  memset(&o, 0, sizeof o);
  memset(o.memname, ' ', sizeof o.memname);
  memcpy(o.memname, "ROWS", 4);
  memcpy(o.memtype, "DATA    ", 8);
  memset(o.type, ' ', 8);
  memset(o.diskcomp, ' ', 8);
  memset(o.effuser, ' ', 8);
  memset(o.effgrp, ' ', 8);
  memset(o.user, ' ', 8);
  o.opnmode = QV_OPNM_INPUT;
  o.blocksize = 256 * 1024;
  o.maxsegratio = -1;
  o.gennum = -1000;
  QV_YOEHDL* y = nullptr;
  char* err = nullptr;
  int32_t rc = qvyoeopen(yhe, &o, &y, &err);
  free(err);
  if (rc < 0) vs::Fail("engine: the base line's open failed: 0x%08x", (unsigned)rc);
  if (qvgetstart(y, QV_GCP_TUNNEL, 0) != 0) vs::Fail("engine: the base line's read did not start");
  for (;;) {
    unsigned char* rows = nullptr;
    int32_t n = 0, len = 0, off = 0;
    rc = qvgetnext(y, &rows, &n, &len, &off);
    if (!rows) break;
    for (int32_t i = 0; i < n; ++i) sum->Add(rows + (size_t)i * (size_t)len + off, (size_t)ds.rowlen);
    *nrows += n;
  }
  if (rc != 0 || qvgetterm(y) != 0) vs::Fail("engine: the base line's read failed: 0x%08x", (unsigned)rc);
  qvfryoe(y, 0);
  qvfrgcb(g);  // the library with it
  return vs::Now() - t0;
}

// One read through the layer: open, the thread count and WHERE when given,
// yogetn per row (each row summed), close.
double LayerRead(const benchdata::Dataset& ds, const std::string* clause, int32_t threads, Checksum* sum,
                 int64_t* nrows) {
  double t0 = vs::Now();
  XOPNSTR o;
  memset(&o, 0, sizeof o);
  memset(o.name.lib.libref, ' ', 8);
  memcpy(o.name.lib.libref, "ENGLIB", 6);
  o.name.mem.len = 4;
  memset(o.name.mem.name, ' ', sizeof o.name.mem.name);
  memcpy(o.name.mem.name, "ROWS", 4);
  memcpy(o.name.type, "DATA    ", 8);
  o.opnmode = XO_INPUT;
  XO_FID* f = nullptr;
  int32_t rc = xoopen(&f, &o);
  if (rc != 0) vs::Fail("engine: xoopen failed: 0x%08x", (unsigned)rc);
  if (clause) {
    RYXOENG_WHERE w = {{'R', 'X', 'W', 'H'}, (int32_t)clause->size(), clause->data()};
    if (xosthcnt(f, threads) != 0) vs::Fail("engine: xosthcnt failed");
    rc = xowset(f, reinterpret_cast<XOWOP*>(&w));
    if (rc != 0) vs::Fail("engine: xowset failed: 0x%08x", (unsigned)rc);
  }
  if (xvsele(f) != 0) vs::Fail("engine: xvsele failed");
  char* rec = nullptr;
  while ((rc = yogetn(f, &rec)) == 0) {
    sum->Add(rec, (size_t)ds.rowlen);
    ++*nrows;
  }
  if (rc != XO_RC_EOD) vs::Fail("engine: the read ended with 0x%08x", (unsigned)rc);
  if (xoclose(f, 0) != 0) vs::Fail("engine: xoclose failed");
  return vs::Now() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  vs::Args a(argc, argv);
  const benchdata::Dataset& ds = benchdata::kRows100;
  const double scale = a.Num("scale", 1);
  const uint64_t seed = (uint64_t)a.Num("seed", (double)ds.seed);
  const std::string top = a.Get("dir", "");
  if (top.empty()) vs::Fail("engine: --dir is required");
  const std::string dir = vs::RunDir(top, "engine");
  const int64_t rows = benchdata::ScaledRows(ds, scale);
  {
    vs::TableLib tl(dir, ds, "ENGLIB  ", "engine");
    if (vvinit() != 0) vs::Fail("engine: host support did not start");
    QVDRECORD = 0;
    // The table's owner is the user of the assignments below.
    PSTOKEN user;
    if (acupncr("BENCH   ", "STAFF   ", &user) != 0) vs::Fail("engine: no user token");
    vs::WriteTable(&tl, tl.Open("ROWS", DA_OMOUTPUT, kSegSize, "vs_eng  ", user.tok, sizeof user.tok), ds, seed, rows);
    // The writer's storage library goes before the server's assignments.
    if (tl.lib) dafrlib(tl.lib);
    tl.lib = nullptr;
    setenv("ENGINEPATH", (std::string(tkdirs::Build()) + "/engines").c_str(), 1);
    setenv("ENGINELIST", "ZAVADIZ", 1);
    XH_GCB* lcb = xhinit();
    if (!lcb) vs::Fail("engine: no library block");
    vvsvlcb(2, lcb);
    // In process with no client: the harness assigns as the server does.
    if (xhlasgn("ENGLIB  ", "ZAVADIZ ", dir.data(), (int32_t)dir.size(), XH_ASG_SERVER, kOptions) != 0)
      vs::Fail("engine: the assignment through the engine failed");

    Checksum base;
    int64_t nbase = 0;
    double bsec = ConsumerRead(dir, user, ds, &base, &nbase);
    if (nbase != rows) vs::Fail("engine: the base line read %lld rows, not %lld", (long long)nbase, (long long)rows);
    vs::Result("engine.consumer", bsec, (double)base.bytes(), "rows=%lld checksum=%016llx", (long long)nbase,
               (unsigned long long)base.Value());

    Checksum full;
    int64_t nfull = 0;
    double fsec = LayerRead(ds, nullptr, 0, &full, &nfull);
    if (nfull != rows || full.Value() != base.Value()) vs::Fail("engine: the layer's rows differ from the table's");
    vs::Result("engine.read", fsec, (double)full.bytes(), "rows=%lld checksum=%016llx", (long long)nfull,
               (unsigned long long)full.Value());

    int64_t want = 0;
    for (int64_t r = 1; r <= rows; r++)
      if (benchdata::NumValue(ds, seed, r, 1) < kWhereBelow) want++;
    const std::string clause = testkit::WhEncode(
        testkit::WhOp(SQL_CLT, {testkit::WhName("grp", 8, 2), testkit::WhNum(kWhereBelow)}));
    for (int32_t threads : {8, 1}) {
      Checksum s;
      int64_t n = 0;
      double sec = LayerRead(ds, &clause, threads, &s, &n);
      if (n != want) vs::Fail("engine: the WHERE read kept %lld rows, not %lld", (long long)n, (long long)want);
      std::string name = "engine.where." + std::to_string(threads) + "thr";
      vs::Result(name.c_str(), sec, (double)rows * ds.rowlen, "rows=%lld threads=%d", (long long)n, threads);
    }
    xhldasn("ENGLIB  ");
  }
  vs::RemoveDir(dir);
  return 0;
}
