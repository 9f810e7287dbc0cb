// COPY TABLE of a table of the server's own engine, unsorted and with
// ORDER BY, against the same rows copied one by one through the data-set
// layer and against PostgreSQL's CREATE TABLE AS.
//
//   vs_copy --side storage|sorted|layer [--scale S] [--dir D]
//   vs_copy --side csv [--scale S]
//   vs_copy --side query [--sorted 1]
//
// At scale 1 the source s has 2 million rows of 24 bytes: K (an 8-byte
// double, (r * 7919 + 13) mod n, every value once in scrambled order), P
// (r * 3) and C (8 characters).  Our side writes s untimed through table
// storage, assigns its directory through the server's engine and times
//   storage  "COPY TABLE t FROM s": the source's partition files read
//            straight into the target's loader buffers
//   sorted   "COPY TABLE t FROM s ORDER BY k": the parallel sort of the
//            source stores its rows into the target
//   layer    the rows read and added one at a time through the data-set
//            layer (the road of an engine that hands out no storage)
// then reads t back untimed: RESULT copy.<side> carries its rows and the
// sum of P (and, sorted, that K ascends).  The peer loads what --side csv
// writes (untimed) and times --side query (the server's time).
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ac.h"
#include "dagcb.h"
#include "hs.h"
#include "hsnls.h"
#include "sqldisp.h"
#include "sqlgcb.h"
#include "sqlp.h"
#include "sqlstmt.h"
#include "sqlstr.h"
#include "sqpdrv.h"
#include "tkdirs.h"
#include "vsinproc.h"
#include "vsmain.h"
#include "vstable.h"
#include "vv.h"
#include "xh.h"
#include "xo.h"
#include "xv.h"

namespace {

constexpr int32_t kRowLen = 24;

int64_t Rows(double scale) { return std::max<int64_t>(1000, (int64_t)(2e6 * scale)); }
double Key(int64_t r, int64_t n) { return (double)((r * 7919 + 13) % n); }

struct Run {
  std::string side;
  double secs = 0;
  std::string error;
};

XOPNSTR Request(const char* mem, int32_t mode) {
  XOPNSTR o;
  memset(&o, 0, sizeof o);
  memcpy(o.name.lib.libref, "CP      ", 8);
  memset(o.name.mem.name, ' ', sizeof o.name.mem.name);
  o.name.mem.len = (int16_t)strlen(mem);
  memcpy(o.name.mem.name, mem, strlen(mem));
  memcpy(o.name.type, "DATA    ", 8);
  o.opnmode = mode;
  o.obs = -1;
  o.maxrc = 1;
  return o;
}

// The rows of s added to t one at a time through the layer, the columns
// packed as COPY packs them: 0 or the status.
int32_t LayerCopy() {
  XOPNSTR si = Request("S", XO_INPUT), to = Request("T", XO_OUTPUT);
  XO_FID *src = nullptr, *out = nullptr;
  int32_t rc = xoopen(&src, &si);
  if (rc < 0) return rc;
  rc = xoopen(&out, &to);
  if (rc < 0) {
    xoclose(src, 0);
    return rc;
  }
  int32_t nvar = 0;
  XV_GET* get = nullptr;
  XV_PUT* put = nullptr;
  rc = xvallv(src, &nvar);
  if (rc == 0) rc = xvgeti(src, nvar, &get);
  if (rc == 0) rc = xvputi(out, nvar, 0, &put);
  int64_t width = 0;
  for (int32_t i = 1; i <= nvar && rc == 0; ++i) {
    NAMESTR* v = nullptr;
    rc = xvname(src, i, &v);
    if (rc != 0 || !v) break;
    NAMESTR nam = *v;
    rc = xvgetd(get, i, width, nullptr, nam.nlng, 0, nullptr, nullptr);
    if (rc == 0) rc = xvputd(put, &nam, width, nullptr, nam.nlng, nullptr, nullptr);
    width += nam.nlng;
  }
  if (rc == 0) rc = xvgete(get);
  if (rc == 0) rc = xvpute(put);
  if (rc == 0) rc = xvsele(src);
  std::vector<char> stage((size_t)std::max<int64_t>(width, 1));
  while (rc == 0) {
    char* rec = nullptr;
    rc = yogetn(src, &rec);
    if (rc == XO_RC_EOD) {
      rc = 0;
      break;
    }
    if (rc == 0) rc = xvget(get, stage.data());
    if (rc == 0) rc = xvput(put, stage.data());
    if (rc == 0) rc = yyoadd(out, nullptr);
    if (rc > 0) rc = 0;
  }
  if (put) xvputt(put);
  if (get) xvgett(get);
  const int32_t crc = xoclose(out, rc != 0 ? 1 : 0);
  xoclose(src, 0);
  return rc != 0 ? rc : crc;
}

// The statement on a thread of the thread service with the user BENCH.
void* Statement(void* arg) {
  Run* run = static_cast<Run*>(arg);
  if (!vs::ActAsBench(&run->error)) return nullptr;
  const auto t0 = std::chrono::steady_clock::now();
  if (run->side == "layer") {
    const int32_t rc = LayerCopy();
    run->secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) run->error = "the layer copy failed: status 0x" + std::to_string((unsigned)rc);
    return nullptr;
  }
  SQL_GCB* gcb = vs::NewStatement(nullptr, &run->error);
  if (!gcb) return nullptr;
  std::string text = run->side == "sorted" ? "copy table cp.t from cp.s order by k;" : "copy table cp.t from cp.s;";
  int32_t more = -1, synerr = -1;
  sqlstmt(gcb, text.data(), &more, &synerr, nullptr);
  gcb->sqltree = gcb->yow.tree;
  int32_t rc = synerr != 0 ? synerr : exectail(gcb, nullptr, nullptr);
  run->secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (rc != 0) run->error = "the copy failed: status 0x" + std::to_string((unsigned)rc);
  sqlclos(gcb, 0);
  sqlstt(gcb);
  sqlterm(gcb);
  free(gcb);
  return nullptr;
}

// Reads t back: its rows, the sum of P, and whether K ascends.
void* Check(void* arg) {
  auto* out = static_cast<std::vector<double>*>(arg);
  PSTOKEN tok;
  if (acupncr("BENCH   ", "STAFF   ", &tok) != 0) return nullptr;
  vvsetuser("BENCH   ", "STAFF   ", &tok);
  XOPNSTR o = Request("T", XO_INPUT);
  XO_FID* f = nullptr;
  if (xoopen(&f, &o) < 0) return nullptr;
  double rows = 0, sum = 0, ascends = 1, last = -1;
  for (;;) {
    char* rec = nullptr;
    if (yogetn(f, &rec) != 0 || !rec) break;
    double k, p;
    memcpy(&k, rec, 8);
    memcpy(&p, rec + 8, 8);
    if (k < last) ascends = 0;
    last = k;
    sum += p;
    ++rows;
  }
  xoclose(f, 0);
  *out = {rows, sum, ascends};
  return nullptr;
}

int Ours(double scale, const std::string& side, const std::string& top) {
  if (side != "storage" && side != "sorted" && side != "layer") vs::Fail("copy: no side %s", side.c_str());
  const int64_t n = Rows(scale);
  const std::string dir = vs::RunDir(top, "vs_copy");
  {
    static const benchdata::Column kCols[] = {
        {"K", true, 8, {}, 0, 0}, {"P", true, 8, {}, 0, 0}, {"C", false, 8, {}, 0, 0}};
    const benchdata::Dataset ds = {"copy", 0, 0, 3, kCols, kRowLen};
    vs::TableLib tl(dir, ds, "CP      ", "copy");
    PSTOKEN owner;
    if (acupncr("BENCH   ", "STAFF   ", &owner) != 0) vs::Fail("copy: no user token");
    DA_FID* f = tl.Open("S", DA_OMOUTPUT, 0, "VS_COPY ", owner.tok, sizeof owner.tok);
    vs::WriteRows(&tl, f, ds, n, [&](int64_t r, char* out) {
      const double k = Key(r - 1, n), p = (double)(r - 1) * 3;
      memcpy(out, &k, 8);
      memcpy(out + 8, &p, 8);
      char c[16];
      snprintf(c, sizeof c, "c%07lld", (long long)((r - 1) % 10000000));
      memcpy(out + 16, c, 8);
    });
  }
  vs::StartInProcess("copy", tkdirs::Build(), "CP      ", dir);
  Run run;
  run.side = side;
  pthread_t tid;
  if (vvcthrl(nullptr, 0, Statement, &run, 0, &tid, 0) != 0) vs::Fail("copy: thread");
  pthread_join(tid, nullptr);
  std::vector<double> got;
  if (run.error.empty()) {
    if (vvcthrl(nullptr, 0, Check, &got, 0, &tid, 0) != 0) vs::Fail("copy: thread");
    pthread_join(tid, nullptr);
  }
  xhldasn("CP      ");
  vs::RemoveDir(dir);
  if (!run.error.empty()) vs::Fail("copy: %s", run.error.c_str());
  if (got.size() != 3 || got[0] != (double)n) vs::Fail("copy: the target does not hold the source's rows");
  if (side == "sorted" && got[2] != 1) vs::Fail("copy: the sorted target is out of order");
  vs::Result(("copy." + side).c_str(), run.secs, got[0], "rows=%.0f sum=%.0f", got[0], got[1]);
  return 0;
}

int Csv(double scale) {
  const int64_t n = Rows(scale);
  for (int64_t r = 0; r < n; ++r)
    printf("%.0f,%.0f,c%07lld\n", Key(r, n), (double)r * 3, (long long)(r % 10000000));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vs::Args args(argc, argv);
  const std::string side = args.Get("side", "storage");
  const double scale = args.Num("scale", 1.0);
  if (side == "query") {
    printf("CREATE TABLE t AS SELECT * FROM s%s\n", args.Num("sorted", 0) != 0 ? " ORDER BY k" : "");
    return 0;
  }
  if (side == "csv") return Csv(scale);
  const char* top = getenv("RYXO_BENCH_DIR");
  return Ours(scale, side, args.Get("dir", top && *top ? top : "/tmp"));
}
