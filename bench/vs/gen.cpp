// The data sets for whoever needs them outside our programs: the peers'
// loaders read them as CSV, the harness checks the generator with the
// summary.
//
//   vs_gen [--dataset rows100] [--scale S] [--seed N] --format stats|csv|raw
//
// stats prints one RESULT line: rows, bytes, the checksum of the row bytes,
// and the sums that a peer's query must answer the same (grp and qty
// summed, the lengths of name without trailing blanks summed, largest id).
#include <string>
#include <vector>

#include "benchdata.h"
#include "vsmain.h"

namespace {

struct Summary {
  int64_t rows = 0;
  double sum_grp = 0, sum_qty = 0, max_id = 0;
  int64_t sum_namelen = 0;
};

int ColumnOf(const benchdata::Dataset& ds, const char* name) {
  for (int i = 0; i < ds.ncols; i++)
    if (strcmp(ds.cols[i].name, name) == 0) return i;
  return -1;
}

int OffsetOf(const benchdata::Dataset& ds, int col) {
  int off = 0;
  for (int i = 0; i < col; i++) off += ds.cols[i].width;
  return off;
}

}  // namespace

int main(int argc, char** argv) {
  vs::Args args(argc, argv);
  const char* dsname = args.Get("dataset", "rows100");
  const benchdata::Dataset* ds = benchdata::FindDataset(dsname);
  if (!ds) vs::Fail("vs_gen: unknown data set '%s' (known: rows100)", dsname);
  std::string format = args.Get("format", "stats");
  if (format != "stats" && format != "csv" && format != "raw") vs::Fail("vs_gen: --format stats|csv|raw");
  double scale = args.Num("scale", 1.0);
  uint64_t seed = (uint64_t)args.Num("seed", (double)ds->seed);
  int64_t rows = benchdata::ScaledRows(*ds, scale);

  int cgrp = ColumnOf(*ds, "grp"), cqty = ColumnOf(*ds, "qty"), cid = ColumnOf(*ds, "id"),
      cname = ColumnOf(*ds, "name");
  int oname = OffsetOf(*ds, cname), wname = ds->cols[cname].width;
  int ogrp = OffsetOf(*ds, cgrp), oqty = OffsetOf(*ds, cqty), oid = OffsetOf(*ds, cid);

  std::vector<unsigned char> row((size_t)ds->rowlen);
  std::vector<char> out(1 << 20);
  size_t used = 0;
  benchdata::Checksum sum;
  Summary s;
  double t0 = vs::Now();
  for (int64_t r = 1; r <= rows; r++) {
    benchdata::MakeRow(*ds, seed, r, row.data());
    sum.Add(row.data(), row.size());
    double v;
    memcpy(&v, &row[(size_t)ogrp], 8);
    s.sum_grp += v;
    memcpy(&v, &row[(size_t)oqty], 8);
    s.sum_qty += v;
    memcpy(&v, &row[(size_t)oid], 8);
    if (v > s.max_id) s.max_id = v;
    int n = wname;
    while (n > 0 && row[(size_t)(oname + n - 1)] == ' ') n--;
    s.sum_namelen += n;
    s.rows++;
    if (format == "stats") continue;
    if (out.size() - used < 4096) {
      if (fwrite(out.data(), 1, used, stdout) != used) vs::Fail("vs_gen: write failed");
      used = 0;
    }
    if (format == "raw") {
      memcpy(&out[used], row.data(), row.size());
      used += row.size();
    } else {
      size_t n2 = benchdata::RowCsv(*ds, row.data(), &out[used], out.size() - used);
      if (n2 == 0) vs::Fail("vs_gen: row too long for CSV");
      used += n2;
    }
  }
  if (used && fwrite(out.data(), 1, used, stdout) != used) vs::Fail("vs_gen: write failed");
  fflush(stdout);
  if (format == "stats")
    vs::Result("gen", vs::Now() - t0, (double)rows,
               "rows=%lld bytes=%llu checksum=%016llx sum_grp=%.0f sum_qty=%.0f sum_namelen=%lld max_id=%.0f",
               (long long)s.rows, (unsigned long long)sum.bytes(), (unsigned long long)sum.Value(), s.sum_grp,
               s.sum_qty, (long long)s.sum_namelen, s.max_id);
  return 0;
}
